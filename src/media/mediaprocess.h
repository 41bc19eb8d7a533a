#pragma once
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "media/mediabytes.h"
#include "media/mediawire.h"

class QProcess;
class QSocketNotifier;
class RemotePlayback;
class PcmPlayout;

// The application's media process (brelo-media, src/mediaworker): every
// parse of another person's audio file (typefinding, demuxing, decoding for
// the waveform and for playback, tags and covers) runs there, never in the
// window's process, so nothing in a file can crash, freeze or swell the
// window. Each kind of job has a process of its own (a lane), started on
// first need, ended when idle for a while, started anew after it ends. A
// lane takes one job at a time (a playback lasts as long as it plays) and
// hands back only small results (MediaWire): levels, a title and an artist
// cut short, a cover scaled to the tile, a playback's decoded sound, which
// this process plays (RemotePlayback).
//
// Whatever the media process says is checked before use: a frame that does
// not decode, is larger than its kind, is of a kind its lane does not send,
// answers no job of the lane, carries a descriptor, or sends more sound than
// it was asked for ends that process, and the file is refused as for a
// crash. A job whose process crashes, passes its deadline or its memory is
// the file's failure: the file cannot be played, nothing asks again for it
// in this session (failure()), the log says why, and the next job runs in a
// new process; a file that ended its process is remembered by its content
// across starts and is not handed over again. The window never waits for
// the media process, and reads a bounded amount of what it says at a time.
class MediaProcess : public QObject {
    Q_OBJECT
public:
    using Lane = MediaWire::Lane;
    using Failure = MediaWire::Failure;
    static constexpr int kLanes = MediaWire::kLanes;

    static MediaProcess& shared();
    ~MediaProcess() override;

    // The name a file's failures go by: the address fetched for it, so that
    // spellings of one file share them.
    static QString fileKey(const QString& urlString);

    // A fetched file made ready for the media process, off the window's
    // thread: its first bytes looked at (AudioKind) and, when it is of a
    // kind voice notes and songs come in and did not end a media process
    // before, copied into sealed memory.
    struct Handed {
        MediaBytes bytes;                  // null when refused or no such memory is had
        std::optional<Failure> refused;    // why it was refused (recorded as the file's failure)
        QString why;                       // for the log
        bool mayHoldCover = false;         // its bytes show a picture's marks
    };
    QFuture<Handed> handOver(const QString& fileKey, const QByteArray& bytes);

    // Whether a job is still wanted: asked while it waits its turn; one no
    // longer wanted is withdrawn unrun (its future finishes without a result).
    using Wanted = std::function<bool()>;

    struct LevelsResult {
        bool ok = false;
        QList<float> levels;
        double seconds = 0;  // the recording's length as decoded; 0 when not known
        std::optional<Failure> failure;
    };
    // The waveform's levels of a voice note's bytes, in `buckets` windows.
    QFuture<LevelsResult> levels(const QString& fileKey, const MediaBytes& bytes, int buckets, Wanted wanted = {});

    struct InfoResult {
        bool ok = false;
        std::optional<QString> title;
        std::optional<QString> artist;
        std::optional<Failure> failure;
    };
    struct TagsJob {
        QFuture<InfoResult> info;
        QFuture<QImage> cover;  // null image: none
    };
    // A song's title and artist, then its cover, scaled to the music tile.
    TagsJob tags(const QString& fileKey, const MediaBytes& bytes, int coverBudgetMs, Wanted wanted = {});

    // A playback of the bytes, decoded by the media process and played here
    // on the output the settings name (a GStreamer sink description).
    // `measureLength`: the track's own length is wanted (nothing else gives
    // it): the media process decodes the whole track beside the playback
    // and tells it (RemotePlayback::lengthMeasured).
    std::unique_ptr<RemotePlayback> prepare(const QString& fileKey, const MediaBytes& bytes,
                                            const QString& sinkDescription, bool measureLength = false);

    // Why a file cannot be played, as found out (its kind was refused, or a
    // job on it failed); none while nothing is known against it.
    std::optional<Failure> failureOf(const QString& fileKey) const;
    // The same, for the log and for tests; empty while nothing is known.
    QString failure(const QString& fileKey) const;
    // Records that a file cannot be played, and why.
    void refuse(const QString& fileKey, Failure why, const QString& detail = {});

    // Keeps a playback process ready while held (a chat showing audio is
    // open), so a tap sounds as soon as with a process at work; the process
    // ends `kIdleSeconds` after the last hold and job are gone.
    class WarmHold {
    public:
        WarmHold();
        ~WarmHold();
        WarmHold(const WarmHold&) = delete;
        WarmHold& operator=(const WarmHold&) = delete;
    };

    // Ends every media process at once (the application quits).
    void endAll();
    // The process of a lane, 0 when none runs.
    qint64 processId(Lane lane) const;
    // How many jobs have been handed to the media process so far.
    qint64 jobsStarted() const { return m_jobsStarted; }
    // How many jobs wait their turn in a lane.
    int waitingJobs(Lane lane) const;

    // How long a lane's process may stay without a job before it ends.
    static constexpr double kIdleSeconds = 10.0;
    // What a lane's process may hold in memory of its own (resident, not
    // counting the files it reads, which are shared with this process).
    static constexpr std::array<qint64, kLanes> kMemoryBytes{256LL << 20, 256LL << 20, 384LL << 20};
    // Its address space, a backstop for what a look at its memory misses.
    static constexpr qint64 kAddressSpaceBytes = 4LL << 30;
    static constexpr int kOpenFiles = 256;
    // How long a job may take (real time: a bound on the engine): a
    // waveform's decode, a song's tags and cover, a playback until its first
    // sound is ready here; and how long a playing playback that waits for
    // sound may stay silent on the socket.
    static constexpr std::array<int, kLanes> kDeadlineMs{40000, 20000, 15000};
    static constexpr int kPlayingSilenceMs = 15000;
    // How much of what a process says is read at one wake-up.
    static constexpr qint64 kReadBudgetBytes = 256 * 1024;
    // The lanes whose work is no one's wait (waveforms, tags) run at a
    // lower priority than playback and the window.
    static constexpr int kBackgroundNice = 10;
    void setDeadlineForTests(Lane lane, int ms) { m_deadlineMs[size_t(lane)] = ms; }
    void setMemoryForTests(Lane lane, qint64 bytes) { m_memoryBytes[size_t(lane)] = bytes; }
    void forgetFailuresForTests();
    // As at a new start: what this session found is forgotten, what was
    // kept across starts is read again.
    void newSessionForTests();
    // Runs `program` with `arguments` as the media process (a stand-in of a
    // test's); empty: the real one.
    void setProgramForTests(const QString& program, const QStringList& arguments = {});

signals:
    // A file was found unplayable (refused, or a job on it failed).
    void fileFailed(const QString& fileKey);

private:
    friend class RemotePlayback;
    MediaProcess();

    // What a handler makes of a message of its job.
    enum class Verdict { More, Done, Broken };
    struct Job {
        qint64 id = 0;
        Lane lane = Lane::Levels;
        QString fileKey;
        MediaWire::Message request;
        MediaBytes bytes;
        std::function<Verdict(const MediaWire::Message&)> onMessage;
        // The job ends without its answers: why.
        std::function<void(Failure)> onLost;
        // Withdrawn unrun (no longer wanted, or the lane was told to drop it).
        std::function<void()> onWithdrawn;
        Wanted wanted;
        // Whether it waits for the process to speak (sound it asked for).
        std::function<bool()> waiting;
        bool needsDeadline = true;
        QElapsedTimer sentAt;
    };
    struct Lane_;
    Lane_& lane(Lane which) { return *m_lanes[size_t(which)]; }
    const Lane_& lane(Lane which) const { return *m_lanes[size_t(which)]; }
    qint64 submit(Job job);
    void pump(Lane which);
    bool startProcess(Lane which);
    void readable(Lane which);
    Verdict dispatch(Lane which, const MediaWire::Message& message);
    void processEnded(Lane which, Failure why);
    void watch(Lane which);
    void endProcess(Lane which, Failure why, bool kill, const QString& detail = {});
    void armIdle(Lane which);
    void send(Lane which, const MediaWire::Message& message, int fd = -1);
    void finishJob(Lane which, qint64 id);
    void withdraw(Lane which, qint64 id);
    void loseJobs(Lane which, Failure why, const QString& detail);
    void noteProcessFailure(const Job& job, Failure why);
    QString workerPath() const;
    void hold(int delta);

    std::array<std::unique_ptr<Lane_>, kLanes> m_lanes;
    std::array<int, kLanes> m_deadlineMs = kDeadlineMs;
    std::array<qint64, kLanes> m_memoryBytes = kMemoryBytes;
    QHash<QString, Failure> m_failures;
    qint64 m_nextJob = 1;
    qint64 m_jobsStarted = 0;
    int m_holds = 0;
    bool m_quitting = false;
    QString m_programForTests;
    QStringList m_argumentsForTests;
};

// A track decoded by the media process under this process's commands and
// played here (PcmPlayout), with the face of any playback: prepared (or not,
// and why) first, then play, pause, seek, rate and volume; its position as
// the output plays it. Destroying it releases the decode there.
class RemotePlayback : public QObject {
    Q_OBJECT
public:
    ~RemotePlayback() override;
    bool isReady() const { return m_ready; }
    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    double position() const;
    // Seconds; the engine's estimate while it plays (0 while it cannot
    // tell); once the track has ended, where its sound ended.
    double duration() const { return m_duration; }
    // Whether duration() is where the track's sound ended (measured) rather
    // than the engine's estimate.
    bool durationMeasured() const { return m_measured; }
    // Whether the track's own length was asked for (prepare's
    // measureLength) and has not been told yet (lengthMeasured).
    bool measuringLength() const { return m_measuring; }
    void setPosition(double seconds);
    void setRate(double rate);
    void setVolume(double volume);

    // How much decoded sound is kept ahead of the output.
    static constexpr double kAheadSeconds = 1.0;
    // How long the output may take to take the first sound once it is
    // decoded (real time: a bound on the sound server); past it the
    // playback failed, which says nothing of the file.
    static constexpr int kOutputStartMs = 8000;

signals:
    // The outcome of the preparation: ready to play, or why not; `noOutput`
    // when it failed for want of a sound output.
    void prepared(bool ok, const QString& error, bool noOutput);
    // The end of the track, or an error while it played (also the media
    // process ending under it).
    void finished(const QString& error);
    // The track's own length as the media process decoded it, in seconds,
    // for a playback prepared to measure it; 0 when it could not be
    // measured. Once, after prepared(true).
    void lengthMeasured(double seconds);

private:
    friend class MediaProcess;
    RemotePlayback() = default;
    MediaProcess::Verdict onMessage(const MediaWire::Message& message);
    void onLost(MediaProcess::Failure why);
    void onPlayoutReady(bool ok, const QString& error, bool noOutput);
    void becomeReady();
    void fail(const QString& error, bool noOutput);
    void grant();
    qint64 aheadBytes() const;

    std::unique_ptr<PcmPlayout> m_playout;
    QTimer m_outputLimit;
    QString m_fileKey;
    qint64 m_job = 0;
    bool m_preparedThere = false;  // the media process has decoded its first sound
    bool m_prerolled = false;      // and the output here has taken it
    bool m_ready = false;
    bool m_ended = false;
    bool m_playing = false;
    bool m_measured = false;
    bool m_measuring = false;  // its length was asked for and not yet told
    bool m_endHeard = false;  // the track's sound was all sent, for this start
    double m_duration = 0;
    qint64 m_allowed = 0;   // bytes of sound the media process may have sent in all
    qint64 m_received = 0;  // and has sent
};
