#include "media/voiceplayer.h"

#include <QFutureWatcher>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <cmath>

#include "media/mediafiles.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"

namespace {
constexpr double kTick = 0.05;
}

const QString& VoicePlayer::changedNotification() { return NotificationName::voicePlaybackChanged; }
const QString& VoicePlayer::loadingNotification() { return NotificationName::voicePlaybackLoading; }

VoicePlayer& VoicePlayer::shared() {
    static VoicePlayer* player = new VoicePlayer;
    return *player;
}

VoicePlayer::VoicePlayer() {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { postState(true); });
    connect(&m_startWatch, &QTimer::timeout, this, &VoicePlayer::watchStart);
    m_startLimit.setSingleShot(true);
    connect(&m_startLimit, &QTimer::timeout, this, [this] {
        if (m_start)
            failStart(QStringLiteral("the sound output took no audio"), false);
    });
    m_lengthWait.setSingleShot(true);
    connect(&m_lengthWait, &QTimer::timeout, this, [this] {
        if (m_start && m_start->awaitingLength)
            beginStart();
    });
}

QString VoicePlayer::trackKey(qint64 messageId, const QString& urlString) {
    return QString::number(messageId) + QLatin1Char(':') + urlString;
}

std::optional<QString> VoicePlayer::currentKey() const {
    if (!m_currentMessageId || !m_currentURLString)
        return std::nullopt;
    return trackKey(*m_currentMessageId, *m_currentURLString);
}

bool VoicePlayer::isCurrent(qint64 messageId, const QString& urlString) const {
    const std::optional<QString> key = currentKey();
    return key && *key == trackKey(messageId, urlString);
}

std::optional<int> VoicePlayer::queueIndex(const std::optional<QString>& key) const {
    if (!key)
        return std::nullopt;
    for (int i = 0; i < m_queue.size(); ++i)
        if (m_queue[i].key() == *key)
            return i;
    return std::nullopt;
}

void VoicePlayer::setQueue(const QList<QueueTrack>& queue) {
    m_queue = queue;
    for (const QueueTrack& t : queue) {
        const QString key = t.key();
        // A queue built again (in another interface language, say) renews
        // its own titles.
        if (!m_registeredInfo.contains(key))
            m_trackInfo.insert(key, TrackInfo{t.title, t.artist});
        if (t.song)
            m_songs.insert(key);
        registerDuration(t.messageId, t.url, t.duration);
    }
    emit stateChanged();
}

void VoicePlayer::registerTrack(qint64 messageId, const QString& urlString, const QString& title,
                                const std::optional<QString>& artist) {
    m_trackInfo.insert(trackKey(messageId, urlString), TrackInfo{title, artist});
    m_registeredInfo.insert(trackKey(messageId, urlString));
    m_songs.insert(trackKey(messageId, urlString));
    if (isCurrent(messageId, urlString)) {
        m_currentTitle = title;
        m_currentArtist = artist;
        postState(m_player && m_player->isPlaying());
    }
}

void VoicePlayer::registerDuration(qint64 messageId, const QString& urlString, double seconds) {
    if (seconds > 0)
        m_messageDurations.insert(trackKey(messageId, urlString), seconds);
}

double VoicePlayer::shownLength(double message, std::optional<double> file) {
    if (file && *file > 0 && (!(message > 0) || std::abs(*file - message) > 1.0))
        return *file;
    return message > 0 ? message : 0.0;
}

double VoicePlayer::lengthOf(const QString& key, const QString& urlString, double estimate, double position) const {
    if (const double shown = shownLength(m_messageDurations.value(key, 0.0), fileDuration(urlString)); shown > 0)
        return shown;
    // Nothing else tells it: the engine's guess, while the track has not
    // played past it.
    return estimate > 0 && position <= estimate + 0.5 ? estimate : 0.0;
}

double VoicePlayer::estimateOf(const RemotePlayback& player) {
    return player.measuringLength() ? 0.0 : player.duration();
}

double VoicePlayer::currentDuration() const {
    const std::optional<QString> key = currentKey();
    if (!m_player || !key)
        return 0;
    const double position = m_player->position();
    const double length = lengthOf(*key, *m_currentURLString, estimateOf(*m_player), position);
    // A length that falls short of the track never reads less than the time played.
    return length > 0 ? std::max(length, position) : 0.0;
}

bool VoicePlayer::isLoading(qint64 messageId, const QString& urlString) const {
    return m_loadingTrack && m_loadingTrack->key() == trackKey(messageId, urlString);
}

bool VoicePlayer::isPlaying(qint64 messageId, const QString& urlString) const {
    return isCurrent(messageId, urlString) && m_player && m_player->isPlaying();
}

double VoicePlayer::progress(qint64 messageId, const QString& urlString) const {
    if (!isCurrent(messageId, urlString) || !m_player)
        return 0;
    const double d = currentDuration();
    // A message's length can fall short of the track's.
    return d > 0 ? std::min(m_player->position() / d, 1.0) : 0;
}

double VoicePlayer::duration(qint64 messageId, const QString& urlString) const {
    return isCurrent(messageId, urlString) ? currentDuration() : 0;
}

bool VoicePlayer::canPlayNext() const {
    const std::optional<int> i = queueIndex(currentKey());
    return i && playableFrom(*i, 1);
}

bool VoicePlayer::canPlayPrevious() const {
    const std::optional<int> i = queueIndex(currentKey());
    return i && playableFrom(*i, -1);
}

bool VoicePlayer::knownUnplayable(const QString& urlString) {
    return !MediaPaths::fetchable(urlString) ||
           !MediaProcess::shared().failure(MediaProcess::fileKey(urlString)).isEmpty();
}

std::optional<int> VoicePlayer::playableFrom(int index, int step) const {
    for (int i = index + step; i >= 0 && i < m_queue.size(); i += step)
        if (!knownUnplayable(m_queue[i].url))
            return i;
    return std::nullopt;
}

std::optional<VoicePlayer::QueueTrack> VoicePlayer::queueEntry(qint64 messageId, const QString& urlString) const {
    const std::optional<int> i = queueIndex(trackKey(messageId, urlString));
    if (!i)
        return std::nullopt;
    QueueTrack entry = m_queue[*i];
    if (const auto info = m_trackInfo.constFind(entry.key()); info != m_trackInfo.constEnd() && info->title)
        entry.title = *info->title;
    return entry;
}

void VoicePlayer::playNext() {
    const std::optional<int> i = queueIndex(currentKey());
    const std::optional<int> next = i ? playableFrom(*i, 1) : std::nullopt;
    if (!next)
        return;
    const QueueTrack track = m_queue[*next];
    toggle(track.messageId, track.url);
}

void VoicePlayer::playPrevious() {
    const std::optional<int> i = queueIndex(currentKey());
    const std::optional<int> previous = i ? playableFrom(*i, -1) : std::nullopt;
    if (!previous)
        return;
    const QueueTrack track = m_queue[*previous];
    toggle(track.messageId, track.url);
}

void VoicePlayer::advanceTo(const QueueTrack& track) {
    toggle(track.messageId, track.url);
    // Its failures come later (the queue never goes to a track known not to
    // play, the only ones refused at once).
    m_queueReached = track.key();
}

void VoicePlayer::cycleRate() {
    if (m_playbackRate < 1.5f)
        m_playbackRate = 1.5f;
    else if (m_playbackRate < 2.0f)
        m_playbackRate = 2.0f;
    else
        m_playbackRate = 1.0f;
    for (RemotePlayback* p : {m_player.get(), m_start ? m_start->player.get() : nullptr})
        if (p)
            p->setRate(m_playbackRate);
    postState(m_player && m_player->isPlaying());
    emit stateChanged();
}

void VoicePlayer::toggleMute() {
    m_isMuted = !m_isMuted;
    for (RemotePlayback* p : {m_player.get(), m_start ? m_start->player.get() : nullptr})
        if (p)
            p->setVolume(m_isMuted ? 0.0 : 1.0);
    postState(m_player && m_player->isPlaying());
    emit stateChanged();
}

void VoicePlayer::toggle(qint64 messageId, const QString& urlString) {
    if (isCurrent(messageId, urlString) && m_player) {
        if (m_player->isPlaying()) {
            m_player->pause();
            stopTimer();
            postState(false);
        } else {
            m_player->play();
            startTimer();
            postState(true);
        }
        emit stateChanged();
        return;
    }
    stop();
    const QString key = trackKey(messageId, urlString);
    m_lastRequested = key;
    // The user's pick, unless the queue went to it (advanceTo).
    m_queueReached.reset();
    // A position asked for another track does not carry over to this one.
    if (m_pendingSeek && m_pendingSeek->first != key)
        m_pendingSeek.reset();
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url) {
        Log::ui().error(QStringLiteral("VoicePlayer: address not fetched (%1)").arg(QUrl(urlString).scheme()));
        m_pendingSeek.reset();
        fail(messageId, urlString, false);
        return;
    }
    // A file found unplayable this session is not tried again.
    if (const QString failed = MediaProcess::shared().failure(MediaProcess::fileKey(urlString)); !failed.isEmpty()) {
        m_pendingSeek.reset();
        refuseTrack(messageId, urlString, failed);
        return;
    }
    setLoading(Track{messageId, urlString});
    if (const std::optional<MediaFiles::File> kept = MediaFiles::kept(urlString)) {
        startPlaying(kept->bytes, messageId, urlString);
        return;
    }
    download(messageId, urlString);
}

void VoicePlayer::download(qint64 messageId, const QString& urlString) {
    // A download of the same address already running serves this track too.
    if (m_downloading.contains(urlString))
        return;
    m_downloading.insert(urlString);
    // A song is known by its bubble or by the queue that holds it, also when
    // its bubble was never drawn; any other track is a voice note.
    const qint64 limit =
        m_songs.contains(trackKey(messageId, urlString)) ? MediaLimits::kMusicBytes : MediaLimits::kVoiceBytes;
    // The file is fetched and sealed once for every lane (the waveform may
    // have fetched it already, or be fetching it).
    QFuture<MediaFiles::File> future = MediaFiles::get(urlString, limit);
    auto* watcher = new QFutureWatcher<MediaFiles::File>(this);
    connect(watcher, &QFutureWatcher<MediaFiles::File>::finished, this, [this, watcher, urlString] {
        watcher->deleteLater();
        m_downloading.remove(urlString);
        // A download that ended without a result (cancelled) failed.
        const MediaFiles::File file = watcher->future().resultCount() > 0
                                          ? watcher->future().resultAt(0)
                                          : MediaFiles::File{{}, QStringLiteral("download ended without a result"), std::nullopt, false};
        const bool ownsMark = m_loadingTrack && m_loadingTrack->url == urlString;
        // The track this download was for did not come: its loading mark and
        // the position asked for go, and the user hears of it when it is the
        // track asked for last.
        auto failed = [this, ownsMark](const std::function<void(const Track&)>& say) {
            if (!ownsMark)
                return;
            const Track track = *m_loadingTrack;
            if (m_pendingSeek && m_pendingSeek->first == track.key())
                m_pendingSeek.reset();
            setLoading(std::nullopt);
            if (m_lastRequested && *m_lastRequested == track.key())
                say(track);
        };
        if (!file.ok()) {
            const QString why = file.error;
            if (file.refused)
                failed([this, why](const Track& track) { refuseTrack(track.messageId, track.url, why); });
            else {
                Log::ui().error(QStringLiteral("VoicePlayer: download error %1").arg(why));
                failed([this](const Track& track) { fail(track.messageId, track.url, false); });
            }
            return;
        }
        if (!ownsMark)
            return;
        const Track track = *m_loadingTrack;
        // Already started from bytes kept meanwhile: that start keeps the
        // mark until its sound flows.
        if (m_start && m_start->track.key() == track.key())
            return;
        // The mark stays on while the track starts.
        if (m_lastRequested && *m_lastRequested == track.key() && !isCurrent(track.messageId, track.url))
            startPlaying(file.bytes, track.messageId, track.url);
        else
            setLoading(std::nullopt);
    });
    watcher->setFuture(future);
}

void VoicePlayer::startPlaying(const MediaBytes& data, qint64 messageId, const QString& urlString) {
    dropStart();
    const Track track{messageId, urlString};
    if (!m_loadingTrack || m_loadingTrack->key() != track.key())
        setLoading(track);
    // Nothing tells the track's length (its message gives none, and it was
    // not measured yet): the media process measures it, and until then the
    // track has none, never the engine's guess.
    const bool measure = !(shownLength(m_messageDurations.value(track.key(), 0.0), fileDuration(urlString)) > 0);
    m_start = Start{MediaProcess::shared().prepare(MediaProcess::fileKey(urlString), data, MediaSettings::audioSink(),
                                                   measure),
                    track};
    RemotePlayback* player = m_start->player.get();
    connect(player, &RemotePlayback::prepared, this, &VoicePlayer::onPrepared);
    if (measure)
        connect(player, &RemotePlayback::lengthMeasured, this,
                [this, player, urlString](double seconds) { onLengthMeasured(player, urlString, seconds); });
}

void VoicePlayer::refuseTrack(qint64 messageId, const QString& urlString, const QString& why) {
    Log::ui().error(QStringLiteral("VoicePlayer: play error %1").arg(why));
    fail(messageId, urlString, false);
}

void VoicePlayer::fail(qint64 messageId, const QString& urlString, bool noOutput) {
    const QString key = trackKey(messageId, urlString);
    const bool byQueue = m_queueReached && *m_queueReached == key;
    emit playbackFailed(messageId, urlString, noOutput, byQueue);
    // A file that cannot be played is passed over, as the queue passes over
    // the rows it knew of; anything else (no output, a fetch that failed)
    // would stop the next track as well: the listening ends here.
    if (!byQueue || noOutput || !knownUnplayable(urlString))
        return;
    QMetaObject::invokeMethod(
        this,
        [this, key] {
            // Unless something else was asked for meanwhile.
            if (m_lastRequested != key || m_start || m_player || m_loadingTrack)
                return;
            const std::optional<int> i = queueIndex(key);
            if (const std::optional<int> next = i ? playableFrom(*i, 1) : std::nullopt)
                advanceTo(m_queue[*next]);
        },
        Qt::QueuedConnection);
}

void VoicePlayer::onPrepared(bool ok, const QString& error, bool noOutput) {
    if (!m_start || m_start->player.get() != sender())
        return;
    if (!ok) {
        failStart(error, noOutput);
        return;
    }
    RemotePlayback* player = m_start->player.get();
    const QString key = m_start->track.key();
    player->setRate(m_playbackRate);
    player->setVolume(m_isMuted ? 0.0 : 1.0);
    connect(player, &RemotePlayback::finished, this, [this, player](const QString& playError) {
        if (m_start && m_start->player.get() == player) {
            // Ended before its sound was seen to flow: an error, or a clip
            // too short to tell.
            if (!playError.isEmpty()) {
                failStart(playError, false);
                return;
            }
            becomeCurrent();
        }
        if (m_player.get() != player)
            return;
        const qint64 messageId = m_currentMessageId.value_or(0);
        const QString urlString = m_currentURLString.value_or(QString());
        // Played from its start to its end: where it got to is the file's
        // length.
        if (playError.isEmpty() && !m_currentSeeked)
            noteFileDuration(urlString, player->duration());
        // Broken off while it played: the queue goes on, and says why.
        const bool byQueue = m_queueReached && *m_queueReached == trackKey(messageId, urlString);
        if (!playError.isEmpty())
            Log::ui().error(QStringLiteral("VoicePlayer: play error %1").arg(playError));
        trackEnded();
        if (!playError.isEmpty())
            emit playbackFailed(messageId, urlString, false, byQueue);
    });
    // A position asked for before any length is known is found once the
    // track's own is measured: it does not start at 0:00 meanwhile.
    if (m_pendingSeek && m_pendingSeek->first == key && m_pendingSeek->second > 0 &&
        !(lengthOf(key, m_start->track.url, estimateOf(*player), 0) > 0) && player->measuringLength()) {
        m_start->awaitingLength = true;
        m_lengthWait.start(int(kLengthWaitSeconds * 1000));
        return;
    }
    beginStart();
}

void VoicePlayer::beginStart() {
    m_lengthWait.stop();
    RemotePlayback* player = m_start->player.get();
    const QString key = m_start->track.key();
    m_start->awaitingLength = false;
    applyPendingSeek(player, key, m_start->track.url);
    m_start->from = player->position();
    m_start->playing = true;
    player->play();
    m_startWatch.start(Clock::scaledMs(kTick));
    // Real time, like the wait for a pipeline: a bound on the sound output,
    // not a wait of the application's own.
    m_startLimit.start(int(kStartSeconds * 1000));
}

void VoicePlayer::applyPendingSeek(RemotePlayback* player, const QString& key, const QString& urlString) {
    if (!m_pendingSeek || m_pendingSeek->first != key)
        return;
    const double fraction = m_pendingSeek->second;
    const bool current = m_player.get() == player;
    const double length = current ? currentDuration() : lengthOf(key, urlString, estimateOf(*player), 0);
    // No length yet, while one is being measured: the position waits for it.
    if (fraction > 0 && !(length > 0) && player->measuringLength())
        return;
    m_pendingSeek.reset();
    // None at all: the track plays on from where it is.
    if (!(length > 0))
        return;
    player->setPosition(fraction * length);
    if (current)
        m_currentSeeked = m_currentSeeked || fraction > 0;
    else if (m_start && m_start->player.get() == player)
        m_start->seeked = m_start->seeked || fraction > 0;
}

void VoicePlayer::onLengthMeasured(RemotePlayback* player, const QString& urlString, double seconds) {
    noteFileDuration(urlString, seconds);
    if (m_start && m_start->player.get() == player) {
        // Not prepared yet (the length came before its output took its
        // first sound): onPrepared finds the position by the length noted.
        if (m_start->awaitingLength)
            beginStart();
        else if (m_start->playing)
            applyPendingSeek(player, m_start->track.key(), urlString);
        return;
    }
    if (m_player.get() != player || !currentKey())
        return;
    applyPendingSeek(player, *currentKey(), urlString);
    postState(m_player->isPlaying());
}

void VoicePlayer::watchStart() {
    if (!m_start || !m_start->playing)
        return;
    // Sound flows once the position has moved on by more than the output's
    // first fill and is still moving: an output that takes nothing leaves
    // it about where it began (its clock may guess a little ahead of what
    // it took, and then stands).
    const double position = m_start->player->position();
    const double before = std::exchange(m_start->lastLook, position);
    if (position >= m_start->from + kFlowingSeconds && position > before)
        becomeCurrent();
}

void VoicePlayer::becomeCurrent() {
    m_startWatch.stop();
    m_startLimit.stop();
    m_lengthWait.stop();
    Start start = std::move(*m_start);
    m_start.reset();
    if (m_loadingTrack && m_loadingTrack->key() == start.track.key())
        setLoading(std::nullopt);
    // A track still current here is replaced: it is announced as stopped.
    if (const std::optional<qint64> id = m_currentMessageId; id && m_currentURLString) {
        const QString url = *m_currentURLString;
        clearCurrent();
        postStopped(*id, url);
    }
    m_player = std::move(start.player);
    m_currentSeeked = start.seeked;
    m_currentURLString = start.track.url;
    m_currentMessageId = start.track.messageId;
    const auto info = m_trackInfo.constFind(start.track.key());
    m_currentTitle = info != m_trackInfo.constEnd() ? info->title : std::nullopt;
    m_currentArtist = info != m_trackInfo.constEnd() ? info->artist : std::nullopt;
    startTimer();
    postState(true);
    emit stateChanged();
}

void VoicePlayer::failStart(const QString& error, bool noOutput) {
    m_startWatch.stop();
    m_startLimit.stop();
    m_lengthWait.stop();
    Start start = std::move(*m_start);
    m_start.reset();
    // Released after this hand-over returns: its signal may still be running.
    start.player.release()->deleteLater();
    if (m_loadingTrack && m_loadingTrack->key() == start.track.key())
        setLoading(std::nullopt);
    Log::ui().error(QStringLiteral("VoicePlayer: play error %1").arg(error));
    if (m_pendingSeek && m_pendingSeek->first == start.track.key())
        m_pendingSeek.reset();
    fail(start.track.messageId, start.track.url, noOutput);
}

void VoicePlayer::dropStart() {
    m_startWatch.stop();
    m_startLimit.stop();
    m_lengthWait.stop();
    if (!m_start)
        return;
    const Track track = m_start->track;
    m_start.reset();
    if (m_loadingTrack && m_loadingTrack->key() == track.key())
        setLoading(std::nullopt);
}

void VoicePlayer::seek(qint64 messageId, const QString& urlString, double fraction) {
    fraction = std::min(fraction, 1.0);
    if (!(fraction >= 0))
        fraction = 0;
    if (isCurrent(messageId, urlString) && m_player) {
        const double length = currentDuration();
        if (!(length > 0) && fraction > 0 && m_player->measuringLength()) {
            // No length to find the place by yet: it is gone to once the
            // track's own is measured (onLengthMeasured).
            m_pendingSeek = std::make_pair(trackKey(messageId, urlString), fraction);
        } else {
            m_pendingSeek.reset();
            m_player->setPosition(fraction * length);
            m_currentSeeked = true;
        }
        if (!m_player->isPlaying()) {
            m_player->play();
            startTimer();
        }
        postState(m_player->isPlaying());
        emit stateChanged();
        return;
    }
    m_pendingSeek = std::make_pair(trackKey(messageId, urlString), fraction);
    toggle(messageId, urlString);
}

void VoicePlayer::startTimer() {
    m_timer.start(Clock::scaledMs(kTick));
}

void VoicePlayer::stopTimer() { m_timer.stop(); }

void VoicePlayer::postState(bool playing) {
    if (!m_currentURLString || !m_currentMessageId || !m_player)
        return;
    const double d = currentDuration();
    const double pos = m_player->position();
    QVariantMap info;
    info.insert(QStringLiteral("url"), *m_currentURLString);
    info.insert(QStringLiteral("messageId"), QVariant::fromValue<qint64>(*m_currentMessageId));
    info.insert(QStringLiteral("playing"), playing);
    info.insert(QStringLiteral("progress"), d > 0 ? std::min(pos / d, 1.0) : 0.0);
    info.insert(QStringLiteral("current"), pos);
    info.insert(QStringLiteral("duration"), d);
    const QString key = trackKey(*m_currentMessageId, *m_currentURLString);
    if (m_stoppedKey && *m_stoppedKey != key) {
        const QString stopped = *m_stoppedKey;
        m_stoppedKey.reset();
        const QList<TrackObserver*> observers = m_observers.values(stopped);
        for (TrackObserver* o : observers)
            if (m_observers.contains(stopped, o))
                o->trackIdle();
    }
    notifyTrack(key, info);
    NotificationCenter::defaultCenter().post(changedNotification(), info);
}

void VoicePlayer::postStopped(qint64 messageId, const QString& urlString) {
    QVariantMap info;
    info.insert(QStringLiteral("url"), urlString);
    info.insert(QStringLiteral("messageId"), QVariant::fromValue<qint64>(messageId));
    info.insert(QStringLiteral("playing"), false);
    info.insert(QStringLiteral("progress"), 0.0);
    info.insert(QStringLiteral("current"), 0.0);
    info.insert(QStringLiteral("duration"), 0.0);
    m_stoppedKey = trackKey(messageId, urlString);
    notifyTrack(*m_stoppedKey, info);
    NotificationCenter::defaultCenter().post(changedNotification(), info);
}

void VoicePlayer::clearCurrent() {
    // A position that waited for the current track's length goes with it.
    if (m_pendingSeek && m_pendingSeek->first == currentKey())
        m_pendingSeek.reset();
    m_player.reset();
    m_currentSeeked = false;
    stopTimer();
    m_currentURLString.reset();
    m_currentMessageId.reset();
    m_currentTitle.reset();
    m_currentArtist.reset();
}

void VoicePlayer::stop() {
    const std::optional<qint64> id = m_currentMessageId;
    const std::optional<QString> url = m_currentURLString;
    dropStart();
    clearCurrent();
    if (id && url)
        postStopped(*id, *url);
    emit stateChanged();
}

void VoicePlayer::trackEnded() {
    // The queue goes on with its next entry that is not known to be
    // unplayable: those rows say so themselves.
    const std::optional<int> index = queueIndex(currentKey());
    std::optional<QueueTrack> next;
    if (const std::optional<int> i = index ? playableFrom(*index, 1) : std::nullopt)
        next = m_queue[*i];
    const std::optional<qint64> id = m_currentMessageId;
    const std::optional<QString> url = m_currentURLString;
    // Released after this hand-over returns: the finished signal is still running.
    if (m_player)
        m_player.release()->deleteLater();
    clearCurrent();
    if (id && url)
        postStopped(*id, *url);
    emit stateChanged();
    if (next)
        advanceTo(*next);
}

void VoicePlayer::setLoading(const std::optional<Track>& track) {
    const std::optional<Track> old = m_loadingTrack;
    m_loadingTrack = track;
    auto post = [this](const Track& t, bool loading) {
        notifyLoading(t.key(), loading);
        QVariantMap info;
        info.insert(QStringLiteral("url"), t.url);
        info.insert(QStringLiteral("messageId"), QVariant::fromValue<qint64>(t.messageId));
        info.insert(QStringLiteral("loading"), loading);
        NotificationCenter::defaultCenter().post(loadingNotification(), info);
    };
    if (old && (!track || track->key() != old->key()))
        post(*old, false);
    if (track)
        post(*track, true);
}

void VoicePlayer::observeTrack(const QString& key, TrackObserver* observer) { m_observers.insert(key, observer); }

void VoicePlayer::unobserveTrack(const QString& key, TrackObserver* observer) { m_observers.remove(key, observer); }

void VoicePlayer::notifyTrack(const QString& key, const QVariantMap& info) {
    // A copy: an observer may stop observing while it hears.
    const QList<TrackObserver*> observers = m_observers.values(key);
    for (TrackObserver* o : observers)
        if (m_observers.contains(key, o))
            o->trackChanged(info);
}

void VoicePlayer::notifyLoading(const QString& key, bool loading) {
    const QList<TrackObserver*> observers = m_observers.values(key);
    for (TrackObserver* o : observers)
        if (m_observers.contains(key, o))
            o->trackLoading(loading);
}

void VoicePlayer::noteFileDuration(const QString& urlString, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds))
        return;
    const auto it = m_fileDurations.constFind(urlString);
    if (it != m_fileDurations.constEnd() && std::abs(*it - seconds) < 0.01)
        return;
    m_fileDurations.insert(urlString, seconds);
    emit fileDurationKnown(urlString);
}

std::optional<double> VoicePlayer::fileDuration(const QString& urlString) const {
    const auto it = m_fileDurations.constFind(urlString);
    return it == m_fileDurations.constEnd() ? std::nullopt : std::optional<double>(*it);
}
