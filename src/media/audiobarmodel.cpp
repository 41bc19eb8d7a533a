/*
 * Mirrors the voice player into properties for the now-playing bar and rows for the queue sheet. A
 * change notice from the player leads to refresh(), which copies the current track's state,
 * replaces the queue rows when their keys differ, and starts a cover load when none is cached.
 * Controls go the other way, to the player, and their effect comes back through the next refresh.
 * A failed track arrives by its own signal and becomes a timed notice, unless a living screen has
 * said it tells failures itself.
 */
#include "media/audiobarmodel.h"

#include <QPointer>

#include "media/audioartwork.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"

// ---- PlaybackQueueModel ----

int PlaybackQueueModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a row asked for children has none.
    return parent.isValid() ? 0 : static_cast<int>(m_tracks.size());
}

QVariant PlaybackQueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_tracks.size())
        return {};
    const VoicePlayer::QueueTrack& t = m_tracks[index.row()];
    switch (role) {
    case TitleRole:
        return t.title.isEmpty() ? t.url : t.title;
    case ArtistRole:
        return t.artist.value_or(QString());
    case UrlRole:
        return t.url;
    case MessageIdRole:
        return t.messageId;
    case CurrentRole:
        // value() gives false for a row without a mark yet, which is the case while setTracks() is
        // filling the marks.
        return m_current.value(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> PlaybackQueueModel::roleNames() const {
    return {{TitleRole, "title"}, {ArtistRole, "artist"}, {UrlRole, "url"}, {MessageIdRole, "messageId"},
            {CurrentRole, "current"}};
}

// The row must be within m_tracks, as it is not checked here. With no current track no row is
// marked.
bool PlaybackQueueModel::isCurrent(int row) const {
    const std::optional<QString> key = VoicePlayer::shared().currentKey();
    return key && m_tracks[row].key() == *key;
}

// Swaps the whole list as one removal and one insertion. Either step is skipped for an empty list,
// since its last row would be -1 and Qt wants a last row no smaller than the first.
void PlaybackQueueModel::setTracks(const QList<VoicePlayer::QueueTrack>& tracks) {
    if (!m_tracks.isEmpty()) {
        beginRemoveRows({}, 0, static_cast<int>(m_tracks.size()) - 1);
        m_tracks.clear();
        m_current.clear();
        endRemoveRows();
    }
    if (!tracks.isEmpty()) {
        beginInsertRows({}, 0, static_cast<int>(tracks.size()) - 1);
        m_tracks = tracks;
        m_current.clear();
        // The marks are complete before endInsertRows(), when views start to read the new rows.
        for (int i = 0; i < m_tracks.size(); ++i)
            m_current.append(isCurrent(i));
        endInsertRows();
    }
}

// Tells only of rows whose mark flipped: a move from row 2 to row 5 gives two dataChanged signals,
// and an unchanged track gives none.
void PlaybackQueueModel::refreshCurrent() {
    for (int i = 0; i < m_tracks.size(); ++i) {
        const bool now = isCurrent(i);
        if (m_current[i] != now) {
            m_current[i] = now;
            emit dataChanged(index(i), index(i), {CurrentRole});
        }
    }
}

// ---- AudioBarModel ----

AudioBarModel& AudioBarModel::shared() {
    // Made on first use and never deleted, so no destructor of it runs at exit.
    static AudioBarModel* model = new AudioBarModel;
    return *model;
}

AudioBarModel::AudioBarModel() {
    NotificationCenter::defaultCenter().observe(VoicePlayer::changedNotification(), this,
                                                [this](const QVariantMap& info) {
                                                    // A notice without a progress of type double passes
                                                    // nothing, and refresh() then asks the player for
                                                    // it.
                                                    const QVariant p = info.value(QStringLiteral("progress"));
                                                    refresh(p.typeId() == QMetaType::Double
                                                                ? std::optional<double>(p.toDouble())
                                                                : std::nullopt);
                                                });
    connect(&VoicePlayer::shared(), &VoicePlayer::playbackFailed, this,
            [this](qint64 messageId, const QString& urlString, bool noOutput, bool byQueue) {
                onPlaybackFailed(failureText(messageId, urlString, noOutput, byQueue));
            });
}

QString AudioBarModel::failureText(qint64 messageId, const QString& urlString, bool noOutput, bool byQueue) {
    const L10n& l10n = L10n::shared();
    if (noOutput)
        return l10n.localized(QStringLiteral("audio_no_output"));
    if (byQueue) {
        // Names from the network stay inside their own isolates.
        const std::optional<VoicePlayer::QueueTrack> track = VoicePlayer::shared().queueEntry(messageId, urlString);
        const QString title = track ? Bidi::isolate(track->title) : QString();
        const QString sender = track ? Bidi::isolate(track->sender) : QString();
        // Both names go into one arg() call, so a "%2" inside a title stays text and is not filled
        // with the sender. An entry no longer in the queue gets the general text.
        if (!title.isEmpty() && !sender.isEmpty())
            return l10n.localized(QStringLiteral("audio_track_failed")).arg(title, sender);
    }
    return l10n.localized(QStringLiteral("audio_playback_failed"));
}

void AudioBarModel::setSaysFailures(QObject* screen, bool onView) {
    // Taking the screen out first keeps one entry for it, however often it reports being on view.
    // Destroyed screens go at the same time.
    m_failureSayers.removeIf([screen](const QPointer<QObject>& s) { return !s || s == screen; });
    if (onView && screen)
        m_failureSayers.append(screen);
}

void AudioBarModel::onPlaybackFailed(const QString& text) {
    // A screen on view says it (the conversation's alert).
    m_failureSayers.removeIf([](const QPointer<QObject>& s) { return !s; });
    if (!m_failureSayers.isEmpty())
        return;
    setFailureNotice(text);
    // The earlier timer must go before the new one starts, or it would clear the new text. With
    // failures at 0 and 3 seconds the notice goes at 7, not at 4 (unscaled).
    stopFailureTimer();
    m_failureTimer = Clock::singleShot(kFailureNoticeSeconds, this, [this] { setFailureNotice(QString()); });
}

void AudioBarModel::dismissFailureNotice() {
    stopFailureTimer();
    setFailureNotice(QString());
}

// The pointer is a QPointer, so it reads null once the timer object has been deleted.
void AudioBarModel::stopFailureTimer() {
    if (!m_failureTimer)
        return;
    m_failureTimer->stop();
    m_failureTimer->deleteLater();
}

void AudioBarModel::setFailureNotice(const QString& text) {
    if (text == m_failureNotice)
        return;
    m_failureNotice = text;
    emit failureNoticeChanged();
}

void AudioBarModel::setVisible(bool visible) {
    if (m_visible == visible)
        return;
    m_visible = visible;
    emit changed();
}

QString AudioBarModel::speedText() const { return QString::number(static_cast<double>(m_speed), 'f', 1) + QLatin1Char('x'); }

void AudioBarModel::refresh(std::optional<double> progress) {
    VoicePlayer& player = VoicePlayer::shared();
    // Done before the return below, so the marks follow the player even when the bar hides.
    m_queueModel.refreshCurrent();
    if (!player.currentTitle() || !player.currentURLString() || !player.currentMessageId()) {
        setVisible(false);
        return;
    }
    const qint64 id = *player.currentMessageId();
    const QString url = *player.currentURLString();
    m_title = *player.currentTitle();
    m_artist = player.currentArtist().value_or(QString());
    m_playing = player.isPlaying(id, url);
    const double newProgress = progress ? *progress : player.progress(id, url);
    m_speed = player.playbackRate();
    m_muted = player.isMuted();
    m_canNext = player.canPlayNext();
    m_canPrev = player.canPlayPrevious();

    const QList<VoicePlayer::QueueTrack> queue = player.queue();
    // Keys are compared in order, so a reordering counts as a change: A, B, C against A, C, B
    // stops at the second entry.
    bool same = queue.size() == m_queueTracks.size();
    for (qsizetype i = 0; same && i < queue.size(); ++i)
        same = queue[i].key() == m_queueTracks[i].key();
    if (!same) {
        m_queueTracks = queue;
        m_queueModel.setTracks(queue);
        emit queueTracksChanged();
    }

    if (std::optional<QImage> art = AudioArtwork::cached(url)) {
        m_artwork = art;
        emit artworkChanged();
    } else if (m_artworkLoading != url) {
        // One fetch per address: the art stays as it is while its load runs.
        m_artwork.reset();
        emit artworkChanged();
        loadArtwork(url);
    }
    // Set directly, because changed() at the end is emitted in any case.
    m_visible = true;
    if (newProgress != m_progress) {
        m_progress = newProgress;
        emit progressChanged();
    }
    emit changed();
}

void AudioBarModel::loadArtwork(const QString& urlString) {
    // Marked before the coroutine starts: it runs at once up to its first wait, and clears the
    // mark when it ends.
    m_artworkLoading = urlString;
    // The lambda captures nothing and takes its values as parameters, which live in the
    // coroutine's frame. Captures would be gone with the lambda when this method returns.
    auto run = [](QPointer<AudioBarModel> self, QString url) -> QCoro::Task<> {
        QCoro::Task<std::optional<QImage>> loading =
            AudioArtwork::load(url, [url] { return VoicePlayer::shared().currentURLString() == url; });
        const std::optional<QImage> art = co_await loading;
        if (!self)
            co_return;
        // A later track may have put its own address here. If A's load ends while B's runs, B's
        // mark stays, so B is not asked for twice.
        if (self->m_artworkLoading == url)
            self->m_artworkLoading.clear();
        if (art && VoicePlayer::shared().currentURLString() == url) {
            self->m_artwork = art;
            emit self->artworkChanged();
        }
    };
    // The task is dropped, not awaited; QCoro lets the coroutine run on to its end.
    QCoro::Task<> task = run(QPointer<AudioBarModel>(this), urlString);
    Q_UNUSED(task);
}

// Never pauses: the current track is toggled only while it is not playing, and any other track is
// toggled to start it.
void AudioBarModel::play(const VoicePlayer::QueueTrack& track) {
    VoicePlayer& player = VoicePlayer::shared();
    const std::optional<QString> current = player.currentKey();
    if (!current || *current != track.key()) {
        player.toggle(track.messageId, track.url);
        return;
    }
    if (!player.isPlaying(track.messageId, track.url))
        player.toggle(track.messageId, track.url);
}

void AudioBarModel::playRow(int row) {
    if (row < 0 || row >= m_queueTracks.size())
        return;
    play(m_queueTracks[row]);
}

void AudioBarModel::togglePlayback() {
    VoicePlayer& player = VoicePlayer::shared();
    if (player.currentMessageId() && player.currentURLString())
        player.toggle(*player.currentMessageId(), *player.currentURLString());
}

void AudioBarModel::close() {
    VoicePlayer::shared().stop();
    setVisible(false);
}
