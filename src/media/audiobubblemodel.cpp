/*
 * Keeps a bubble in step with one track at a time. bind() leaves the old track, takes the new one
 * and registers the model as its observer; the player then reports that track's playback, which
 * reaches the derived bubble through the show functions. File lengths and file failures come as
 * signals for any file and are filtered by address or file key. Taps and drags go back to the
 * player as toggles and seeks, with the list given the chance to install its queue first.
 */
#include "media/audiobubblemodel.h"

#include <algorithm>
#include <cmath>
#include <QVariant>

#include "media/mediapaths.h"
#include "media/mediaprocess.h"
#include "media/voiceplayer.h"
#include "platform/l10n.h"

AudioBubbleModel::AudioBubbleModel(QObject* parent) : QObject(parent) {
    connect(&VoicePlayer::shared(), &VoicePlayer::fileDurationKnown, this, &AudioBubbleModel::fileDurationKnown);
    connect(&MediaProcess::shared(), &MediaProcess::fileFailed, this, &AudioBubbleModel::fileFailed);
}

// m_observedKey is set just while the model is registered with the player, which must not go on
// calling a destroyed observer.
AudioBubbleModel::~AudioBubbleModel() {
    if (!m_observedKey.isEmpty())
        VoicePlayer::shared().unobserveTrack(m_observedKey, this);
}

double AudioBubbleModel::scrubFraction(double x, double width) {
    // Written as a negation so that a width that is not a number is caught along with zero and
    // negative ones.
    if (!(width > 0))
        return 0;
    const double f = x / width;
    if (std::isnan(f))
        return 0;
    // A place outside the strip lands on its nearer end: x 30 of width 120 gives 0.25, x 150 gives
    // 1.
    return std::clamp(f, 0.0, 1.0);
}

void AudioBubbleModel::bind(qint64 messageId, const QString& urlString, double duration) {
    // Work begun for an earlier binding fails stillBound() from here on, even if the same track is
    // bound again.
    ++m_generation;
    VoicePlayer& player = VoicePlayer::shared();
    // Must come before m_observedKey is overwritten, as the old key is needed to leave the old
    // track.
    if (!m_observedKey.isEmpty())
        player.unobserveTrack(m_observedKey, this);
    m_messageId = messageId;
    m_urlString = urlString;
    // Empty while the track is being sent.
    m_unavailable = !urlString.isEmpty() && !MediaPaths::fetchable(urlString);
    m_observedKey = urlString.isEmpty() ? QString() : VoicePlayer::trackKey(messageId, urlString);
    if (!m_observedKey.isEmpty())
        player.observeTrack(m_observedKey, this);
    m_fileKey = urlString.isEmpty() ? QString() : MediaProcess::fileKey(urlString);
    // Catches a failure from before this binding; later ones come through fileFailed().
    m_unplayable = !m_fileKey.isEmpty() && !MediaProcess::shared().failure(m_fileKey).isEmpty();
    // A hold is kept when one playable track follows another, so reuse of a bubble does not
    // release and retake it.
    if (urlString.isEmpty() || m_unavailable || m_unplayable)
        m_warm.reset();
    else if (!m_warm)
        m_warm = std::make_unique<MediaProcess::WarmHold>();
    m_messageDuration = duration > 0 ? duration : 0;
    // The engine's length of the track playing now, 0 for any other.
    m_engineDuration = urlString.isEmpty() ? 0.0 : player.duration(messageId, urlString);
    m_isScrubbing = false;
    // Reads the address and both lengths set above, so it has to follow them.
    updateTotal();
    // The player goes by the message's length while the engine cannot tell.
    player.registerDuration(messageId, urlString, duration);
    emit boundChanged();
}

void AudioBubbleModel::updateTotal() {
    // The player's rule, so that the bar's place and a seek agree with it.
    const std::optional<double> file =
        m_urlString.isEmpty() ? std::nullopt : VoicePlayer::shared().fileDuration(m_urlString);
    const double shown = VoicePlayer::shownLength(m_messageDuration, file);
    // The engine's length is the last resort: with nothing from the message or the file, an engine
    // length of 42 seconds is the total.
    m_totalDuration = shown > 0 ? shown : m_engineDuration;
}

// Compares the address alone, as the length belongs to the file and holds for every message that
// carries it.
void AudioBubbleModel::fileDurationKnown(const QString& urlString) {
    if (urlString != m_urlString || m_urlString.isEmpty())
        return;
    const double before = m_totalDuration;
    updateTotal();
    // During a drag the new total is kept but not drawn, so the strip stays under the finger.
    if (m_totalDuration == before || m_isScrubbing)
        return;
    VoicePlayer& player = VoicePlayer::shared();
    if (isCurrentTrack()) {
        // The place in seconds is worked out from the fraction: 0.25 of 80 seconds is 20.
        const double progress = player.progress(m_messageId, m_urlString);
        showPlayback(player.isPlaying(m_messageId, m_urlString), progress,
                     progress * player.duration(m_messageId, m_urlString));
    } else {
        showIdle();
    }
    emit lookChanged();
}

void AudioBubbleModel::fileFailed(const QString& fileKey) {
    if (fileKey != m_fileKey || m_unplayable || m_fileKey.isEmpty())
        return;
    m_unplayable = true;
    showUnplayable();
    emit lookChanged();
}

// Binding an empty address leaves the observed track, drops the warm hold and makes pending work
// stale.
void AudioBubbleModel::unbind() { bind(0, QString(), 0); }

bool AudioBubbleModel::stillBound(quint64 generation, qint64 messageId, const QString& urlString) const {
    return generation == m_generation && messageId == m_messageId && urlString == m_urlString;
}

bool AudioBubbleModel::isCurrentTrack() const {
    const std::optional<QString> key = VoicePlayer::shared().currentKey();
    return key && *key == VoicePlayer::trackKey(m_messageId, m_urlString);
}

void AudioBubbleModel::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit lookChanged();
}

void AudioBubbleModel::setProgress(double progress) {
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void AudioBubbleModel::setDurationText(const QString& text) {
    if (m_durationText == text)
        return;
    m_durationText = text;
    emit lookChanged();
}

// The types must match exactly: an id stored as a plain int, or a missing entry, counts as another
// track's.
bool AudioBubbleModel::isMine(const QVariantMap& info) const {
    const QVariant url = info.value(QStringLiteral("url"));
    const QVariant id = info.value(QStringLiteral("messageId"));
    return url.typeId() == QMetaType::QString && url.toString() == m_urlString &&
           id.typeId() == QMetaType::LongLong && id.toLongLong() == m_messageId;
}

void AudioBubbleModel::trackLoading(bool loading) { setLoading(loading); }

void AudioBubbleModel::trackChanged(const QVariantMap& info) {
    if (!isMine(info))
        return;
    auto number = [&](const char* key) {
        const QVariant v = info.value(QLatin1String(key));
        return v.typeId() == QMetaType::Double ? v.toDouble() : 0.0;
    };
    const QVariant playing = info.value(QStringLiteral("playing"));
    const QVariant duration = info.value(QStringLiteral("duration"));
    // A zero or missing duration does not wipe a length the engine gave before.
    if (duration.typeId() == QMetaType::Double && duration.toDouble() > 0) {
        m_engineDuration = duration.toDouble();
        // Comes before showPlayback(), so a bubble that reads the total while drawing gets the new
        // one.
        updateTotal();
    }
    showPlayback(playing.typeId() == QMetaType::Bool && playing.toBool(), number("progress"), number("current"));
}

// Another track became the player's: this one, played last, shows its idle look.
void AudioBubbleModel::trackIdle() {
    if (!isCurrentTrack())
        showIdle();
}

void AudioBubbleModel::setOwnerPlays(bool on) {
    if (on == m_ownerPlays)
        return;
    m_ownerPlays = on;
    emit ownerPlaysChanged();
}

QString AudioBubbleModel::durationText() const {
    // Being unavailable is said ahead of being unplayable. The stored length text stays underneath
    // in both cases.
    if (m_unavailable)
        return qtTrId("media_unavailable");
    return m_unplayable ? qtTrId("audio_unplayable") : m_durationText;
}

void AudioBubbleModel::playTapped() {
    if (m_urlString.isEmpty() || m_unavailable)
        return;
    // Exactly one of the three acts: the callback if set, else the list, else the player.
    if (m_onPlayTapped)
        m_onPlayTapped(m_messageId, m_urlString);
    else if (m_ownerPlays)
        emit playRequested(m_messageId, m_urlString);
    else
        VoicePlayer::shared().toggle(m_messageId, m_urlString);
}

// Has to run before the seek, which may start this track. For the current track the queue is left
// as it is.
void AudioBubbleModel::ensureQueueIfStartingNew() {
    if (isCurrentTrack())
        return;
    if (m_onEnsureQueue)
        m_onEnsureQueue();
    else if (m_ownerPlays)
        emit queueRequested();
}

void AudioBubbleModel::tapAt(double x, double width) {
    if (m_urlString.isEmpty())
        return;
    const double f = scrubFraction(x, width);
    // Drawn at once, without waiting for the player to report the new place.
    showScrub(f);
    ensureQueueIfStartingNew();
    VoicePlayer::shared().seek(m_messageId, m_urlString, f);
}

void AudioBubbleModel::panChanged(double x, double width) {
    if (m_urlString.isEmpty())
        return;
    // lookChanged() is told at the first move only; later moves just redraw. The player is not
    // asked to seek until the drag ends.
    if (!m_isScrubbing) {
        m_isScrubbing = true;
        emit lookChanged();
    }
    showScrub(scrubFraction(x, width));
}

void AudioBubbleModel::panEnded(double x, double width) {
    if (m_urlString.isEmpty())
        return;
    // Cleared before the seek, so that whatever the seek reports back finds the drag over.
    m_isScrubbing = false;
    emit lookChanged();
    ensureQueueIfStartingNew();
    VoicePlayer::shared().seek(m_messageId, m_urlString, scrubFraction(x, width));
}

void AudioBubbleModel::panCancelled() {
    if (m_urlString.isEmpty())
        return;
    // Ends the drag without a seek, so the player keeps its place.
    m_isScrubbing = false;
    emit lookChanged();
}
