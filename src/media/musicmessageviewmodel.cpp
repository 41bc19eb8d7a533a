/*
 * Fills a music bubble with what is known at once and completes it as slower answers come in.
 * configure() binds the bubble to a message, shows the given title and any cached cover or tags,
 * and starts a coroutine for whichever of the two is not cached. Their results pass through
 * showArtwork() and applyInfo() if the bubble is still bound to the same message. Playback, idle
 * and scrub updates then redraw the symbol, the progress and the time text.
 */
#include "media/musicmessageviewmodel.h"

#include <QPointer>

#include "media/audioartwork.h"
#include <QImage>
#include "media/voiceplayer.h"
#include "media/voicerecorder.h"

void MusicMessageViewModel::updateIcon(bool playing, bool active) {
    // The order decides: playing wins over everything, and the note is left for a track that is
    // neither active nor has a cover, so an idle bubble with artwork shows the play symbol.
    if (playing)
        m_symbol = QStringLiteral("pause.fill");
    else if (active || m_hasArtwork)
        m_symbol = QStringLiteral("play.fill");
    else
        m_symbol = QStringLiteral("music.note");
    emit lookChanged();
}

void MusicMessageViewModel::showArtwork() {
    m_hasArtwork = true;
    emit artworkChanged();
}

void MusicMessageViewModel::applyInfo(const std::optional<QString>& title, const std::optional<QString>& artist,
                                      const QString& fallbackTitle) {
    // A missing or empty title tag falls back to the message's title, while a missing or empty
    // artist leaves m_artist as it was.
    m_title = title && !title->isEmpty() ? *title : fallbackTitle;
    if (artist && !artist->isEmpty())
        m_artist = *artist;
    emit lookChanged();
    VoicePlayer::shared().registerTrack(messageId(), urlString(), m_title, artist);
}

// With a total of 180 s and 185 s played, both halves show 185 s. Without a known total only the
// time played is shown.
QString MusicMessageViewModel::pairText(double current) const {
    // A length that fell short (a message's, or an estimate) never reads
    // less than the time played.
    if (totalDuration() > 0)
        return formatVoiceDuration(current) + QStringLiteral(" / ") +
               formatVoiceDuration(std::max(totalDuration(), current));
    return formatVoiceDuration(current);
}

void MusicMessageViewModel::configure(qint64 messageId, const QString& urlString, double duration,
                                      const QString& title) {
    bind(messageId, urlString, duration);
    VoicePlayer& player = VoicePlayer::shared();
    m_title = title;
    m_artist.clear();
    setLoading(player.isLoading(messageId, urlString));
    player.registerTrack(messageId, urlString, title, std::nullopt);

    // Read after bind(), so that both loads below carry the number of this binding and can tell
    // when the bubble has moved on to another message.
    const quint64 gen = generation();
    QPointer<MusicMessageViewModel> self(this);
    if (AudioArtwork::cached(urlString)) {
        m_hasArtwork = true;
    } else {
        m_hasArtwork = false;
        // The lambda captures nothing and takes all it needs as parameters: those are copied into
        // the coroutine's frame, whereas captures would die with the lambda at the end of this
        // block, while the load is still waiting.
        auto run = [](QPointer<MusicMessageViewModel> self, quint64 gen, qint64 id, QString url) -> QCoro::Task<> {
            QCoro::Task<std::optional<QImage>> loading =
                AudioArtwork::load(url, [self, gen, id, url] { return self && self->stillBound(gen, id, url); });
            const std::optional<QImage> art = co_await loading;
            // The bubble may have been destroyed or bound anew during the wait, so both are
            // checked again before it is touched.
            if (art && self && self->stillBound(gen, id, url))
                self->showArtwork();
        };
        QCoro::Task<> task = run(self, gen, messageId, urlString);
        Q_UNUSED(task);
    }
    emit artworkChanged();

    if (std::optional<AudioArtwork::TrackInfo> info = AudioArtwork::cachedInfo(urlString)) {
        applyInfo(info->title, info->artist, title);
    } else {
        auto run = [](QPointer<MusicMessageViewModel> self, quint64 gen, qint64 id, QString url,
                      QString fallback) -> QCoro::Task<> {
            QCoro::Task<std::optional<AudioArtwork::TrackInfo>> loading =
                AudioArtwork::loadInfo(url, [self, gen, id, url] { return self && self->stillBound(gen, id, url); });
            const std::optional<AudioArtwork::TrackInfo> info = co_await loading;
            if (info && self && self->stillBound(gen, id, url))
                self->applyInfo(info->title, info->artist, fallback);
        };
        QCoro::Task<> task = run(self, gen, messageId, urlString, title);
        Q_UNUSED(task);
    }

    const bool playing = player.isPlaying(messageId, urlString);
    const double progress = player.progress(messageId, urlString);
    const bool active = isCurrentTrack();
    updateIcon(playing, active);
    setProgress(progress);
    // Progress is a fraction of the player's own duration: 0.25 of 200 s gives 50 s as the time
    // played.
    if (active && progress > 0)
        setDurationText(pairText(progress * player.duration(messageId, urlString)));
    else
        setDurationText(totalDuration() > 0 ? formatVoiceDuration(totalDuration()) : QString());
    emit lookChanged();
}

void MusicMessageViewModel::reset() {
    unbind();
    m_hasArtwork = false;
    emit artworkChanged();
    setProgress(0);
    m_title.clear();
    m_artist.clear();
    setDurationText(QString());
    setLoading(false);
    // Kept last: its lookChanged also announces the title and artist cleared above, and with
    // m_hasArtwork already false it picks the note.
    updateIcon(false, false);
}

void MusicMessageViewModel::showPlayback(bool playing, double progress, double current) {
    updateIcon(playing, true);
    // During a scrub only the symbol follows the player; progress and time stay where the user's
    // drag has put them.
    if (isScrubbing())
        return;
    setProgress(progress);
    if (progress > 0)
        setDurationText(pairText(current));
    else
        setDurationText(totalDuration() > 0 ? formatVoiceDuration(totalDuration()) : QString());
}

void MusicMessageViewModel::showIdle() {
    updateIcon(false, false);
    setProgress(0);
    setDurationText(totalDuration() > 0 ? formatVoiceDuration(totalDuration()) : QString());
}

void MusicMessageViewModel::showScrub(double fraction) {
    setProgress(fraction);
    if (totalDuration() > 0)
        setDurationText(pairText(totalDuration() * fraction));
}
