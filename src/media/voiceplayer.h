#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "media/mediabytes.h"
#include "media/mediafiles.h"
#include "media/mediaprocess.h"

// What a bubble hears of its own track, and only of it (VoicePlayer::observeTrack).
class TrackObserver {
public:
    virtual ~TrackObserver() = default;
    // The track's state, as "VoicePlaybackChanged" tells it.
    virtual void trackChanged(const QVariantMap& info) = 0;
    virtual void trackLoading(bool loading) = 0;
    // Another track is the player's now: this one, the last current, is idle.
    virtual void trackIdle() = 0;
};

// The one audio player of the application: voice notes and music attachments,
// one track at a time, each track's bytes downloaded once and kept while they
// fit the cache's budget, a queue supplied by the conversation screen. The
// tracks are played by the media process (MediaProcess), never decoded in
// this one: a file whose kind is not one voice notes and songs come in is
// refused from its first bytes. Every change is announced by
// "VoicePlaybackChanged" and "VoicePlaybackLoading", and to the observers of
// the track it concerns.
//
// A track is named by its key: the message id in decimal, ":", and the audio
// address exactly as the message carries it.
class VoicePlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canPlayNext READ canPlayNext NOTIFY stateChanged)
    Q_PROPERTY(bool canPlayPrevious READ canPlayPrevious NOTIFY stateChanged)
    Q_PROPERTY(QString currentURLString READ currentURLStringOrEmpty NOTIFY stateChanged)
    Q_PROPERTY(qint64 currentMessageId READ currentMessageIdOrZero NOTIFY stateChanged)
    Q_PROPERTY(bool hasCurrentTrack READ hasCurrentTrack NOTIFY stateChanged)
public:
    struct QueueTrack {
        qint64 messageId = 0;
        QString url;
        QString title;
        std::optional<QString> artist;
        // The length the message gives, in seconds; 0 when it gives none.
        double duration = 0;
        // A music attachment rather than a voice note: its download may be
        // as large as a song's (MediaLimits).
        bool song = false;
        // Who sent it, as the chat shows them: what names the track when it
        // fails where the user did not pick it.
        QString sender;
        QString key() const { return trackKey(messageId, url); }
        bool operator==(const QueueTrack&) const = default;
    };
    struct TrackInfo {
        std::optional<QString> title;
        std::optional<QString> artist;
    };

    static VoicePlayer& shared();
    static QString trackKey(qint64 messageId, const QString& urlString);

    void setQueue(const QList<QueueTrack>& queue);
    QList<QueueTrack> queue() const { return m_queue; }
    Q_INVOKABLE void toggle(qint64 messageId, const QString& urlString);
    Q_INVOKABLE void seek(qint64 messageId, const QString& urlString, double fraction);
    void registerTrack(qint64 messageId, const QString& urlString, const QString& title,
                       const std::optional<QString>& artist);
    // The length a message gives its track (seconds, ignored unless above
    // 0): progress, seeks and the notifications go by it until the file's
    // own is measured. The engine's length is only an estimate (a headerless
    // MP3 has none, a VBR one without a length header or an Ogg stream an
    // average's guess) and never takes its place. A queue's entries give
    // theirs too.
    void registerDuration(qint64 messageId, const QString& urlString, double seconds);
    // The length a track is shown and sought by, from the message's and the
    // file's own (once measured): the file's when the message gives none or
    // it differs from the message's by more than a second, else the
    // message's; 0 when neither is known.
    static double shownLength(double message, std::optional<double> file);
    Q_INVOKABLE bool isLoading(qint64 messageId, const QString& urlString) const;
    Q_INVOKABLE bool isPlaying(qint64 messageId, const QString& urlString) const;
    Q_INVOKABLE double progress(qint64 messageId, const QString& urlString) const;
    Q_INVOKABLE double duration(qint64 messageId, const QString& urlString) const;
    bool canPlayNext() const;
    bool canPlayPrevious() const;
    Q_INVOKABLE void playNext();
    Q_INVOKABLE void playPrevious();
    Q_INVOKABLE void cycleRate();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void stop();

    // The observer hears of the track's state and loading until it stops
    // observing (before it is destroyed).
    void observeTrack(const QString& key, TrackObserver* observer);
    void unobserveTrack(const QString& key, TrackObserver* observer);

    // The length a file itself has, in seconds, once it is measured: by its
    // waveform's decode, by the media process as a playback of a track that
    // nothing else gives a length starts, or by a playback that played it
    // from its start to its end without a seek (a position after a seek is the engine's guess
    // where the file gives no length). Never the engine's estimate.
    void noteFileDuration(const QString& urlString, double seconds);
    std::optional<double> fileDuration(const QString& urlString) const;

    // The queue's entry for the track, with the title it is shown by (a
    // song's own tags, once known); none when the queue does not hold it.
    std::optional<QueueTrack> queueEntry(qint64 messageId, const QString& urlString) const;
    // The file is known not to play: its address is not one of the service's
    // media, or it failed in the media process this session (its bubble says
    // "Can't be played"). The queue passes over such tracks.
    static bool knownUnplayable(const QString& urlString);

    std::optional<QString> currentURLString() const { return m_currentURLString; }
    std::optional<qint64> currentMessageId() const { return m_currentMessageId; }
    std::optional<QString> currentTitle() const { return m_currentTitle; }
    std::optional<QString> currentArtist() const { return m_currentArtist; }
    std::optional<QString> currentKey() const;
    float playbackRate() const { return m_playbackRate; }
    bool isMuted() const { return m_isMuted; }
    bool hasCurrentTrack() const { return m_currentURLString && m_currentMessageId; }
    QString currentURLStringOrEmpty() const { return m_currentURLString.value_or(QString()); }
    qint64 currentMessageIdOrZero() const { return m_currentMessageId.value_or(0); }

    // How many bytes of downloaded tracks are kept (MediaFiles, shared with
    // the waveforms and tags): a few songs, or hours of voice notes.
    static constexpr qint64 kCacheBytes = MediaFiles::kKeptBytes;
    // How long a track set playing may take until its sound flows; past it
    // the track failed (the sound output takes no audio).
    static constexpr double kStartSeconds = 8.0;
    // How far a started track's position moves on before its sound counts
    // as flowing: past what an output takes in at once when it opens.
    static constexpr double kFlowingSeconds = 0.25;
    // How long a track started at a position waits for its own length to
    // be measured when nothing else tells it (real time: a bound on the
    // media process); past it the track starts at once, and goes to the
    // position once the length comes.
    static constexpr double kLengthWaitSeconds = 5.0;
    qint64 cachedBytes() const { return MediaFiles::keptBytes(); }
    bool isCached(const QString& urlString) const { return MediaFiles::isKept(urlString); }
    void setCacheBudgetForTests(qint64 bytes) { MediaFiles::setBudgetForTests(bytes); }

    static const QString& changedNotification();
    static const QString& loadingNotification();

signals:
    // For QML bindings: the current track, the queue position or a flag changed.
    void stateChanged();
    // A track asked for could not be played: its download failed, it could
    // not be decoded, or (noOutput) there is no sound output to play it on.
    // The cause itself is logged. `byQueue`: the queue went to the track by
    // itself (the one before it ended), so the user did not pick it.
    void playbackFailed(qint64 messageId, const QString& urlString, bool noOutput, bool byQueue);
    // A file's own length became known (fileDuration).
    void fileDurationKnown(const QString& urlString);

private:
    VoicePlayer();
    struct Track {
        qint64 messageId = 0;
        QString url;
        QString key() const { return trackKey(messageId, url); }
    };
    bool isCurrent(qint64 messageId, const QString& urlString) const;
    std::optional<int> queueIndex(const std::optional<QString>& key) const;
    // Starts a track from its bytes: a player is prepared off the main
    // thread and set playing, and the track becomes the current one once
    // its sound flows (its position moves on); until then it is loading.
    void startPlaying(const MediaBytes& data, qint64 messageId, const QString& urlString);
    // A track that cannot be played: said in the log and to the screens.
    void refuseTrack(qint64 messageId, const QString& urlString, const QString& why);
    // Says that the track failed; when the queue had gone to it by itself and
    // the file is now known not to play, the queue goes on past it.
    void fail(qint64 messageId, const QString& urlString, bool noOutput);
    // The first entry after (step 1) or before (step -1) the queue's index
    // that is not known to be unplayable.
    std::optional<int> playableFrom(int index, int step) const;
    // The queue goes to the entry by itself: a failure of it names it.
    void advanceTo(const QueueTrack& track);
    void onPrepared(bool ok, const QString& error, bool noOutput);
    // Sets the prepared track playing, at the position asked for when its
    // length is known.
    void beginStart();
    // The media process measured the track's own length (0: it could not):
    // it is noted, and a position asked for before any length was known is
    // gone to.
    void onLengthMeasured(RemotePlayback* player, const QString& urlString, double seconds);
    // Goes to the position asked for the track of `player` (the one
    // starting or the current one), when a length to find it by is known.
    void applyPendingSeek(RemotePlayback* player, const QString& key, const QString& urlString);
    // The engine's estimate of a playback's length, none (0) while the
    // file's own is being measured: a guess is never shown only to be
    // withdrawn.
    static double estimateOf(const RemotePlayback& player);
    void watchStart();
    void becomeCurrent();
    void failStart(const QString& error, bool noOutput);
    // Drops a track still starting (the loading mark it holds goes with it).
    void dropStart();
    // The current track's length as shown (shownLength), never short of
    // where it is; while neither the message nor a measure gives one, the
    // engine's estimate (estimateOf: none while a measure is coming). 0 when
    // none is known.
    double currentDuration() const;
    // The length a track is sought by: shownLength, else the engine's
    // estimate while the track has not played past it.
    double lengthOf(const QString& key, const QString& urlString, double estimate, double position) const;
    void startTimer();
    void stopTimer();
    void postState(bool playing);
    void postStopped(qint64 messageId, const QString& urlString);
    void setLoading(const std::optional<Track>& track);
    void download(qint64 messageId, const QString& urlString);
    void trackEnded();
    void clearCurrent();

    void notifyTrack(const QString& key, const QVariantMap& info);
    void notifyLoading(const QString& key, bool loading);

    std::unique_ptr<RemotePlayback> m_player;
    // The track being started, and its player while it is prepared and
    // until its sound flows.
    struct Start {
        std::unique_ptr<RemotePlayback> player;
        Track track;
        double from = 0;  // where it starts, in seconds
        double lastLook = -1;  // its position at the last look
        bool playing = false;
        bool seeked = false;  // started at a position asked for
        // Prepared, and waiting for its length to start at a position.
        bool awaitingLength = false;
    };
    std::optional<Start> m_start;
    QTimer m_startWatch;  // looks at a started track's position
    QTimer m_startLimit;  // how long its sound may take to come
    QTimer m_lengthWait;  // how long a start at a position waits for a length
    std::optional<QString> m_currentURLString;
    std::optional<qint64> m_currentMessageId;
    std::optional<Track> m_loadingTrack;
    QTimer m_timer;
    QSet<QString> m_downloading;  // addresses whose download runs
    QHash<QString, TrackInfo> m_trackInfo;
    QHash<QString, double> m_messageDurations;  // by track key
    // Tracks whose title and artist a bubble registered (a song's own tags):
    // a queue's own titles do not replace them.
    QSet<QString> m_registeredInfo;
    // Tracks known to be songs, by key: registered by their bubble, or so
    // named by a queue. Any other track downloads within a voice note's limit.
    QSet<QString> m_songs;
    std::optional<QString> m_currentTitle;
    std::optional<QString> m_currentArtist;
    float m_playbackRate = 1.0f;
    bool m_isMuted = false;
    QList<QueueTrack> m_queue;
    // The position to start at, and the track it was asked for.
    std::optional<std::pair<QString, double>> m_pendingSeek;
    // The track the user asked for last; a download that finishes plays only
    // while its track is still this one.
    std::optional<QString> m_lastRequested;
    QMultiHash<QString, TrackObserver*> m_observers;
    // The track last announced as stopped, told that it is idle once
    // another track's state goes out.
    std::optional<QString> m_stoppedKey;
    QHash<QString, double> m_fileDurations;  // measured, by address
    // The current playback left its course from the start (a seek, or a start
    // at a position): where it ends measures nothing.
    bool m_currentSeeked = false;
    // The track the queue went to by itself, until the user picks another.
    std::optional<QString> m_queueReached;
};
