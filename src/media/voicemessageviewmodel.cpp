/*
 * Feeds a voice message bubble with its play state, time text and waveform bars. configure binds a
 * message, copies the shared player's current state and then finds the bars: cached ones, flat
 * ones, or a placeholder that a background load may replace. After that the show methods keep the
 * bubble in step with playback and dragging.
 */
#include "media/voicemessageviewmodel.h"

#include <QPointer>

#include "media/voiceplayer.h"
#include "media/voicerecorder.h"
#include "media/voicewaveform.h"

namespace {
// Applies to the placeholder only; loaded levels keep their own count.
constexpr int kBars = 48;
}

void VoiceMessageViewModel::setPlaying(bool playing) {
    if (m_playing == playing)
        return;
    m_playing = playing;
    emit lookChanged();
}

void VoiceMessageViewModel::setLevels(const QList<float>& levels) {
    m_levels.clear();
    for (float v : levels)
        m_levels.append(v);
    emit levelsChanged();
}

void VoiceMessageViewModel::configure(qint64 messageId, const QString& urlString, double duration,
                                      const QString& title) {
    bind(messageId, urlString, duration);
    VoicePlayer& player = VoicePlayer::shared();
    m_title = title;
    setLoading(player.isLoading(messageId, urlString));
    // Set directly, as the single lookChanged below covers the title, the button and the play
    // state together.
    m_playing = player.isPlaying(messageId, urlString);
    const double progress = player.progress(messageId, urlString);
    setProgress(progress);
    // A started track shows the time played: progress 0.25 of 40 seconds reads as 10 seconds.
    if (progress > 0)
        setDurationText(formatVoiceDuration(progress * player.duration(messageId, urlString)));
    else
        setDurationText(totalDuration() > 0 ? formatVoiceDuration(totalDuration()) : QString());
    emit lookChanged();

    // Asked before the unplayable check, so a waveform already known is still drawn.
    if (std::optional<QList<float>> levels = VoiceWaveform::cached(urlString)) {
        setLevels(*levels);
        return;
    }
    if (unplayable()) {
        showUnplayable();
        return;
    }
    setLevels(VoiceWaveform::placeholder(messageId, kBars));
    // Without an address, or with a title, the placeholder stays and nothing is loaded.
    if (urlString.isEmpty() || !title.isEmpty())
        return;
    // Everything is passed as parameters, which are copied into the coroutine; captures would die
    // with the lambda when configure returns.
    auto run = [](QPointer<VoiceMessageViewModel> self, quint64 generation, qint64 id,
                  QString url) -> QCoro::Task<> {
        // Wanted while this bubble shows the note: a row scrolled away or
        // bound to another message withdraws it.
        QCoro::Task<std::optional<QList<float>>> loading = VoiceWaveform::load(url, [self, generation, id, url] {
            return self && self->stillBound(generation, id, url);
        });
        // The model may be destroyed or bound anew during this wait, so both are checked
        // afterwards.
        const std::optional<QList<float>> levels = co_await loading;
        // A result for an earlier binding is dropped.
        if (!levels || !self || !self->stillBound(generation, id, url))
            co_return;
        self->setLevels(*levels);
    };
    // Dropping the task does not stop the coroutine; it runs on by itself.
    QCoro::Task<> task = run(QPointer<VoiceMessageViewModel>(this), generation(), messageId, urlString);
    Q_UNUSED(task);
}

void VoiceMessageViewModel::reset() {
    unbind();
    m_title.clear();
    m_playing = false;
    setLoading(false);
    setProgress(0);
    setDurationText(QString());
    setLevels({});
    emit lookChanged();
}

void VoiceMessageViewModel::showPlayback(bool playing, double progress, double current) {
    setPlaying(playing);
    // While the user drags, only the button follows the player; position and time belong to the
    // drag.
    if (isScrubbing())
        return;
    setProgress(progress);
    setDurationText(progress > 0 ? formatVoiceDuration(current) : formatVoiceDuration(totalDuration()));
}

void VoiceMessageViewModel::showIdle() {
    setPlaying(false);
    setProgress(0);
    setDurationText(totalDuration() > 0 ? formatVoiceDuration(totalDuration()) : QString());
}

void VoiceMessageViewModel::showScrub(double fraction) {
    setProgress(fraction);
    // With no known total the text is left as it was.
    if (totalDuration() > 0)
        setDurationText(formatVoiceDuration(totalDuration() * fraction));
}
