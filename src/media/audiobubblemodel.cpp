#include "media/audiobubblemodel.h"

#include <algorithm>
#include <cmath>

#include "media/mediapaths.h"
#include "media/voiceplayer.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"

AudioBubbleModel::AudioBubbleModel(QObject* parent) : QObject(parent) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(VoicePlayer::changedNotification(), this, [this](const QVariantMap& i) { playbackChanged(i); });
    center.observe(VoicePlayer::loadingNotification(), this, [this](const QVariantMap& i) { loadingChanged(i); });
}

double AudioBubbleModel::scrubFraction(double x, double width) {
    if (!(width > 0))
        return 0;
    const double f = x / width;
    if (std::isnan(f))
        return 0;
    return std::clamp(f, 0.0, 1.0);
}

void AudioBubbleModel::bind(qint64 messageId, const QString& urlString, double duration) {
    ++m_generation;
    m_messageId = messageId;
    m_urlString = urlString;
    // Empty while the track is being sent.
    m_unavailable = !urlString.isEmpty() && !MediaPaths::fetchable(urlString);
    m_messageDuration = duration > 0 ? duration : 0;
    m_totalDuration = duration;
    m_isScrubbing = false;
    // The player goes by the message's length while the engine cannot tell.
    VoicePlayer::shared().registerDuration(messageId, urlString, duration);
    emit boundChanged();
}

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

bool AudioBubbleModel::isMine(const QVariantMap& info) const {
    const QVariant url = info.value(QStringLiteral("url"));
    const QVariant id = info.value(QStringLiteral("messageId"));
    return url.typeId() == QMetaType::QString && url.toString() == m_urlString &&
           id.typeId() == QMetaType::LongLong && id.toLongLong() == m_messageId;
}

void AudioBubbleModel::loadingChanged(const QVariantMap& info) {
    if (!isMine(info))
        return;
    const QVariant loading = info.value(QStringLiteral("loading"));
    setLoading(loading.typeId() == QMetaType::Bool && loading.toBool());
}

void AudioBubbleModel::playbackChanged(const QVariantMap& info) {
    if (info.value(QStringLiteral("url")).typeId() != QMetaType::QString)
        return;
    if (isMine(info)) {
        auto number = [&](const char* key) {
            const QVariant v = info.value(QLatin1String(key));
            return v.typeId() == QMetaType::Double ? v.toDouble() : 0.0;
        };
        const QVariant playing = info.value(QStringLiteral("playing"));
        const QVariant duration = info.value(QStringLiteral("duration"));
        if (m_messageDuration <= 0 && duration.typeId() == QMetaType::Double && duration.toDouble() > 0)
            m_totalDuration = duration.toDouble();
        showPlayback(playing.typeId() == QMetaType::Bool && playing.toBool(), number("progress"), number("current"));
        return;
    }
    if (isCurrentTrack())
        return;
    showIdle();
}

void AudioBubbleModel::setOwnerPlays(bool on) {
    if (on == m_ownerPlays)
        return;
    m_ownerPlays = on;
    emit ownerPlaysChanged();
}

QString AudioBubbleModel::durationText() const {
    return m_unavailable ? qtTrId("media_unavailable") : m_durationText;
}

void AudioBubbleModel::playTapped() {
    if (m_urlString.isEmpty() || m_unavailable)
        return;
    if (m_onPlayTapped)
        m_onPlayTapped(m_messageId, m_urlString);
    else if (m_ownerPlays)
        emit playRequested(m_messageId, m_urlString);
    else
        VoicePlayer::shared().toggle(m_messageId, m_urlString);
}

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
    showScrub(f);
    ensureQueueIfStartingNew();
    VoicePlayer::shared().seek(m_messageId, m_urlString, f);
}

void AudioBubbleModel::panChanged(double x, double width) {
    if (m_urlString.isEmpty())
        return;
    if (!m_isScrubbing) {
        m_isScrubbing = true;
        emit lookChanged();
    }
    showScrub(scrubFraction(x, width));
}

void AudioBubbleModel::panEnded(double x, double width) {
    if (m_urlString.isEmpty())
        return;
    m_isScrubbing = false;
    emit lookChanged();
    ensureQueueIfStartingNew();
    VoicePlayer::shared().seek(m_messageId, m_urlString, scrubFraction(x, width));
}

void AudioBubbleModel::panCancelled() {
    if (m_urlString.isEmpty())
        return;
    m_isScrubbing = false;
    emit lookChanged();
}
