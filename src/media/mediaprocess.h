#pragma once
#include <QCborMap>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "media/mediabytes.h"

class QProcess;
class QSocketNotifier;
class RemotePlayback;
namespace MediaWire {
class Channel;
}

// The application's media process (brelo-media, src/mediaworker): every
// parse of another person's audio file (typefinding, demuxing, decoding for
// the waveform and for playback, tags and covers) runs there, never in the
// window's process, so nothing in a file can crash, freeze or swell the
// window. Each kind of job has a process of its own (a lane), started on
// first need, ended when idle for a while, started anew after it ends. A
// lane takes one job at a time (a playback lasts as long as it plays) and
// hands back only small results: levels, a title and an artist cut short,
// a cover scaled to the tile, a playback's position.
//
// A job whose process crashes, passes its deadline or its memory is the
// file's failure: the file cannot be played, nothing asks again for it in
// this session (failure()), the log says why, and the next job runs in a new
// process. The window never waits for the media process: jobs are written
// to a socket and their results come back through the event loop.
class MediaProcess : public QObject {
    Q_OBJECT
public:
    enum class Lane { Levels, Tags, Play };
    static constexpr int kLanes = 3;

    static MediaProcess& shared();
    ~MediaProcess() override;

    // The name a file's failures go by: the address fetched for it, so that
    // spellings of one file share them.
    static QString fileKey(const QString& urlString);

    struct LevelsResult {
        bool ok = false;
        QList<float> levels;
        double seconds = 0;  // the recording's length as decoded; 0 when not known
        QString error;
    };
    // The waveform's levels of a voice note's bytes, in `buckets` windows.
    QFuture<LevelsResult> levels(const QString& fileKey, const MediaBytes& bytes, int buckets);

    struct InfoResult {
        bool ok = false;
        std::optional<QString> title;
        std::optional<QString> artist;
        QString error;
    };
    struct TagsJob {
        QFuture<InfoResult> info;
        QFuture<QImage> cover;  // null image: none
    };
    // A song's title and artist, then its cover, scaled to the music tile.
    TagsJob tags(const QString& fileKey, const MediaBytes& bytes, int coverBudgetMs);

    // A playback of the bytes on the output the settings name (a GStreamer
    // sink description), driven from here; see RemotePlayback.
    std::unique_ptr<RemotePlayback> prepare(const QString& fileKey, const MediaBytes& bytes,
                                            const QString& sinkDescription);

    // A fetched file made ready for the media process: its first bytes
    // looked at (AudioKind) and, when it is of a kind voice notes and songs
    // come in, copied into sealed memory. Null, with `why` set, when it is
    // refused (recorded as the file's failure) or no such memory is had.
    MediaBytes handOver(const QString& fileKey, const QByteArray& bytes, QString* why = nullptr);

    // Why a file cannot be played, as found out this session (its kind was
    // refused, or a job on it failed); empty while nothing is known against it.
    QString failure(const QString& fileKey) const { return m_failures.value(fileKey); }
    // Records that a file cannot be played, and why.
    void refuse(const QString& fileKey, const QString& why);

    // Ends every media process at once (the application quits).
    void endAll();
    // The process of a lane, 0 when none runs.
    qint64 processId(Lane lane) const;
    // How many jobs have been handed to the media process so far.
    qint64 jobsStarted() const { return m_jobsStarted; }

    // How long a lane's process may stay without a job before it ends.
    static constexpr double kIdleSeconds = 10.0;
    // What a lane's process may hold in memory of its own (resident, not
    // counting the files it reads, which are shared with this process).
    static constexpr std::array<qint64, kLanes> kMemoryBytes{256LL << 20, 256LL << 20, 384LL << 20};
    // Its address space, a backstop for what a look at its memory misses.
    static constexpr qint64 kAddressSpaceBytes = 4LL << 30;
    static constexpr int kOpenFiles = 256;
    // How long a job may take (real time: a bound on the engine): a
    // waveform's decode, a song's tags and cover, a playback's preparation;
    // and how long a playing playback may stay silent on the socket.
    static constexpr std::array<int, kLanes> kDeadlineMs{40000, 20000, 15000};
    static constexpr int kPlayingSilenceMs = 15000;
    void setDeadlineForTests(Lane lane, int ms) { m_deadlineMs[size_t(lane)] = ms; }
    void setMemoryForTests(Lane lane, qint64 bytes) { m_memoryBytes[size_t(lane)] = bytes; }
    void forgetFailuresForTests() { m_failures.clear(); }

signals:
    // A file was found unplayable (refused, or a job on it failed).
    void fileFailed(const QString& fileKey, const QString& why);

private:
    friend class RemotePlayback;
    MediaProcess();

    struct Job {
        qint64 id = 0;
        Lane lane = Lane::Levels;
        QString fileKey;
        QCborMap frame;
        MediaBytes bytes;
        // Handed each frame the process sends for the job; true when the job is done.
        std::function<bool(const QCborMap&)> onFrame;
        // The job ends without its answers: why (and whether that is the file's failure).
        std::function<void(const QString& why)> onLost;
        // Whether the process is to speak of the job many times a second (a playing playback).
        std::function<bool()> speaking;
        bool started = false;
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
    void processEnded(Lane which, const QString& why);
    void watch(Lane which);
    void endProcess(Lane which, const QString& why, bool kill);
    void armIdle(Lane which);
    void send(Lane which, const QCborMap& frame, int fd = -1);
    void finishJob(Lane which, qint64 id);
    void loseJobs(Lane which, const QString& why);
    QString workerPath() const;

    std::array<std::unique_ptr<Lane_>, kLanes> m_lanes;
    std::array<int, kLanes> m_deadlineMs = kDeadlineMs;
    std::array<qint64, kLanes> m_memoryBytes = kMemoryBytes;
    QHash<QString, QString> m_failures;
    qint64 m_nextJob = 1;
    qint64 m_jobsStarted = 0;
    bool m_quitting = false;
};

// A track played by the media process under this process's commands, with
// the same face as a playback of its own: prepared (or not, and why) first,
// then play, pause, seek, rate and volume; its position and length as the
// media process last told them. Destroying it releases the playback there.
class RemotePlayback : public QObject {
    Q_OBJECT
public:
    ~RemotePlayback() override;
    bool isReady() const { return m_ready; }
    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    double position() const { return m_position; }
    // Seconds; 0 while the engine cannot tell. Once the track has ended,
    // how far it played when that is further (a header told too little).
    double duration() const { return m_duration; }
    void setPosition(double seconds);
    void setRate(double rate);
    void setVolume(double volume);

signals:
    // The outcome of the preparation: ready to play, or why not; `noOutput`
    // when it failed for want of a sound output.
    void prepared(bool ok, const QString& error, bool noOutput);
    // The end of the track, or an error while it played (also the media
    // process ending under it).
    void finished(const QString& error);

private:
    friend class MediaProcess;
    RemotePlayback() = default;
    void command(const char* type, const QCborMap& extra = {});
    bool onFrame(const QCborMap& frame);
    void onLost(const QString& why);

    qint64 m_job = 0;
    qint64 m_seq = 0;
    bool m_ready = false;
    bool m_ended = false;
    bool m_playing = false;
    double m_position = 0;
    double m_furthest = 0;
    double m_duration = 0;
    double m_rate = 1.0;
};
