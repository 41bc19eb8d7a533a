// The message list's file attachments (tap, download alerts, opening) and the
// playback queues of the chat's voice notes and music.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QUrl>

#include "chat_service/outbox.h"
#include "conversation/chathistorylistcontroller.h"
#include "media/desktopopener.h"
#include "media/filetransfer.h"
#include "platform/l10n.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "platform/timeformat.h"

namespace {
// Handles taps on file attachments, the downloads they start, and the play queues built from the
// loaded messages. A tap opens a local copy, cancels a running transfer or starts a new one; the
// outcome comes back through the notification set up by observeFileTransfers(). The set
// m_downloads ties the two halves together: a finished transfer is acted on only if its address is
// in there, and it is taken out at that moment. The audio half rebuilds a queue from m_messages at
// each request, so no queue has to be kept in step with the list.
bool isUploading(const MediaItem& item) { return item.url == Outbox::uploadingUrl; }
bool isMusic(const MediaItem& item) { return item.isAudioType() && !item.isVoice(); }
bool isImage(const MediaItem& item) { return item.type.startsWith(QLatin1String("image/")); }
}  // namespace

// Returns a reference to one function object shared by the whole process, so assigning to the
// result replaces the opener for all the lists at once.
std::function<bool(const QUrl&, QString*)>& ChatHistoryListController::urlOpener() {
    static std::function<bool(const QUrl&, QString*)> opener = &DesktopOpener::open;
    return opener;
}

// ---- files

void ChatHistoryListController::fileTapped(int r) {
    // The row comes from outside and may no longer exist after a removal, so both ends are checked
    // before m_messages is indexed.
    if (r < 0 || r >= int(m_messages.size()))
        return;
    for (const MediaItem& item : m_messages[r].media) {
        // Only the first item that is neither picture nor audio gets the tap. With a picture, a
        // PDF and a zip in one message, the PDF is handled and the zip is not reached.
        if (!isImage(item) && !item.isAudioType()) {
            handleFileTap(item);
            return;
        }
    }
}

// One tap has three outcomes, tried in this order: a local copy is opened, a running download is
// cancelled, and otherwise a download begins. An item without an address, or one still being sent,
// ignores the tap.
void ChatHistoryListController::handleFileTap(const MediaItem& media) {
    if (media.url.isEmpty() || isUploading(media))
        return;
    FileTransfer& transfer = FileTransfer::shared();
    if (const std::optional<QUrl> local = transfer.localURL(media.url)) {
        openLocalFile(*local);
        return;
    }
    if (transfer.isDownloading(media.url)) {
        // Forgotten before the cancel, so that the "cancelled" notification finds no entry and
        // fileTransferChanged() drops it.
        m_downloads.remove(media.url);
        transfer.cancel(media.url);
        return;
    }
    // Entered before start(), so even a notification posted from inside that call would be
    // recognised as this list's own.
    m_downloads.insert(media.url);
    transfer.start(media.url, media.displayName(), true);
}

// Tells whether a file may be handed to its application, or only its folder shown. The type by
// extension must be on the list, and the type by content must then agree with it. Anything
// missing, unknown, empty or contradictory gives false.
bool ChatHistoryListController::opensDirectly(const QString& path) {
    // Exact names: a type made from an allowed one may well run (a .docm is
    // a .docx with macros, an .html is plain text to the type database).
    static const QSet<QString> showable{
        // pictures (not SVG: it holds scripts and opens in a browser)
        QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
        QStringLiteral("image/webp"), QStringLiteral("image/bmp"), QStringLiteral("image/tiff"),
        QStringLiteral("image/heif"), QStringLiteral("image/avif"),
        // PDF and plain text
        QStringLiteral("application/pdf"), QStringLiteral("text/plain"), QStringLiteral("text/csv"),
        // audio (no playlists: they point the player elsewhere)
        QStringLiteral("audio/mpeg"), QStringLiteral("audio/mp4"), QStringLiteral("audio/ogg"),
        QStringLiteral("audio/flac"), QStringLiteral("audio/x-wav"), QStringLiteral("audio/aac"),
        QStringLiteral("audio/webm"), QStringLiteral("audio/x-aiff"), QStringLiteral("audio/x-vorbis+ogg"),
        QStringLiteral("audio/x-opus+ogg"),
        // video
        QStringLiteral("video/mp4"), QStringLiteral("video/webm"), QStringLiteral("video/x-matroska"),
        QStringLiteral("video/quicktime"), QStringLiteral("video/x-msvideo"), QStringLiteral("video/ogg"),
        QStringLiteral("video/mpeg"), QStringLiteral("video/3gpp"),
        // office documents without macros
        QStringLiteral("application/msword"), QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.oasis.opendocument.text"),
        QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.oasis.opendocument.presentation"), QStringLiteral("application/rtf")};
    // isFile() is false for folders and missing paths, so neither gets as far as the type lookup.
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const QMimeDatabase types;
    // Looks at the extension alone; the content is asked separately below, so that the two answers
    // can be compared.
    const QMimeType byName = types.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    if (!byName.isValid() || !showable.contains(byName.name()))
        return false;
    // Content the database does not recognise says nothing: no agreement.
    const QMimeType byContent = types.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    // isDefault() is the database's "application/octet-stream", its answer for bytes it cannot
    // place. An empty file has its own type and is refused as well.
    if (!byContent.isValid() || byContent.isDefault() ||
        byContent.name() == QLatin1String("application/x-zerosize"))
        return false;
    // The content may also name a finer allowed type ("audio/x-vorbis+ogg"
    // for a .ogg), never a finer one that is not allowed (HTML in a .txt).
    return byName == byContent || byName.inherits(byContent.name()) ||
           (byContent.inherits(byName.name()) && showable.contains(byContent.name()));
}

// Opens the file itself if opensDirectly() agrees, else the folder that holds it, where the user
// can decide what to do. A failure of either is logged with the bare file name and reported
// through onInfo, if that is set.
void ChatHistoryListController::openLocalFile(const QUrl& url) {
    const QString path = url.toLocalFile();
    const QUrl target = opensDirectly(path) ? url : QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QString error;
    if (urlOpener()(target, &error))
        return;
    Log::ui().error(QStringLiteral("openFile: %1: %2").arg(QFileInfo(path).fileName(), error));
    if (onInfo)
        onInfo(qtTrId("file_no_app"));
}

void ChatHistoryListController::observeFileTransfers() {
    NotificationCenter::defaultCenter().observe(FileTransfer::changedNotification(), this,
                                                [this](const QVariantMap& info) { fileTransferChanged(info); });
}

// Acts on the end of a transfer. Both fields must really be strings, and progress states leave
// before m_downloads is touched; otherwise the first progress report would use up the entry and
// the final "done" would be ignored. "cancelled" only clears the entry.
void ChatHistoryListController::fileTransferChanged(const QVariantMap& info) {
    const QVariant url = info.value(QStringLiteral("url"));
    const QVariant state = info.value(QStringLiteral("state"));
    if (url.typeId() != QMetaType::QString || state.typeId() != QMetaType::QString)
        return;
    const QString address = url.toString();
    const QString what = state.toString();
    if (what != QLatin1String("done") && what != QLatin1String("failed") && what != QLatin1String("cancelled"))
        return;
    // Only downloads this list started: another open chat must not open
    // the same file again or raise a second alert.
    if (!m_downloads.remove(address))
        return;
    if (what == QLatin1String("done")) {
        const QVariant open = info.value(QStringLiteral("open"));
        // Opening needs an explicit true in the notification and a local copy that can still be
        // found; without either the download ends quietly.
        if (open.typeId() == QMetaType::Bool && open.toBool()) {
            if (const std::optional<QUrl> local = FileTransfer::shared().localURL(address))
                openLocalFile(*local);
        }
    } else if (what == QLatin1String("failed")) {
        const QVariant name = info.value(QStringLiteral("name"));
        presentFileDownloadError(address, name.typeId() == QMetaType::QString
                                              ? std::optional<QString>(name.toString())
                                              : std::nullopt);
    }
}

// Holds one error at a time. A failure that arrives while another is shown, or while m_presenting
// is on, is dropped and not queued.
void ChatHistoryListController::presentFileDownloadError(const QString& urlString,
                                                         const std::optional<QString>& fileName) {
    if (m_presenting || m_downloadError)
        return;
    m_downloadError = DownloadError{urlString, fileName};
    emit downloadErrorChanged();
}

// Gives the texts for the alert, or an empty map when there is no error. A missing file name
// becomes an empty string here.
QVariantMap ChatHistoryListController::downloadError() const {
    if (!m_downloadError)
        return {};
    return {{QStringLiteral("title"), systemLocaleText(QStringLiteral("file_download_failed_title"))},
            {QStringLiteral("message"), systemLocaleText(QStringLiteral("file_download_failed_message"))},
            {QStringLiteral("retry"), systemLocaleText(QStringLiteral("retry"))},
            {QStringLiteral("cancel"), systemLocaleText(QStringLiteral("cancel"))},
            {QStringLiteral("name"), m_downloadError->name.value_or(QString())}};
}

void ChatHistoryListController::retryDownload() {
    if (!m_downloadError)
        return;
    // Copied first, because reset() destroys the stored error whose address and name are still
    // needed for the new start.
    const DownloadError error = *m_downloadError;
    m_downloadError.reset();
    emit downloadErrorChanged();
    // The failed notification took the address out of m_downloads, so it has to go in again or the
    // retry's result would be ignored.
    m_downloads.insert(error.url);
    FileTransfer::shared().start(error.url, error.name.value_or(QString()), true);
}

void ChatHistoryListController::dismissDownloadError() {
    if (!m_downloadError)
        return;
    m_downloadError.reset();
    emit downloadErrorChanged();
}

// While this is on, presentFileDownloadError() drops new failures. Turning it off does not bring
// them back.
void ChatHistoryListController::setPresenting(bool on) {
    if (on == m_presenting)
        return;
    m_presenting = on;
    emit presentingChanged();
}

// ---- playback queues

QString ChatHistoryListController::queueSender(const Message& m) const {
    if (m.senderId && *m.senderId == m_myId)
        return qtTrId("you");
    if (!m.sender)
        return m_chat && m_chat->otherUser ? m_chat->otherUser->displayName() : qtTrId("interlocutor");
    return m.sender->displayName();
}

// Collects the music of all loaded messages in list order. Items still being uploaded are left
// out, since their url is only the uploading marker. A missing duration counts as 0.
QList<VoicePlayer::QueueTrack> ChatHistoryListController::musicQueue() const {
    QList<VoicePlayer::QueueTrack> tracks;
    for (const Message& m : m_messages)
        for (const MediaItem& item : m.media)
            if (isMusic(item) && !isUploading(item))
                tracks.append(
                    {m.id, item.url, item.trackName(), std::nullopt, item.duration.value_or(0), true, queueSender(m)});
    return tracks;
}

QList<VoicePlayer::QueueTrack> ChatHistoryListController::voiceQueue() const {
    QList<VoicePlayer::QueueTrack> tracks;
    const QString title = qtTrId("voice_message");
    for (const Message& m : m_messages) {
        const QString sender = queueSender(m);
        // The artist line joins sender and time, for instance "You · 10:07", because all voice
        // notes share one title. The sender is also passed by itself as the last field.
        const QString artist = sender + QStringLiteral(" · ") + TimeFormat::clock(m.createdAt);
        for (const MediaItem& item : m.media)
            if (item.isVoice() && !isUploading(item))
                tracks.append({m.id, item.url, title, artist, item.duration.value_or(0), false, sender});
    }
    return tracks;
}

// Finds the row's first audio item that is not uploading. The pointer leads into m_messages, so it
// must not be kept across a change to the list.
const MediaItem* ChatHistoryListController::audioOf(int r) const {
    if (r < 0 || r >= int(m_messages.size()))
        return nullptr;
    for (const MediaItem& item : m_messages[r].media)
        if (item.isAudioType() && !isUploading(item))
            return &item;
    return nullptr;
}

// The kind of the row's first audio decides the queue: voice notes and music are never mixed. A
// row without playable audio leaves the player's queue as it was.
void ChatHistoryListController::ensureQueue(int r) {
    if (const MediaItem* item = audioOf(r))
        VoicePlayer::shared().setQueue(item->isVoice() ? voiceQueue() : musicQueue());
}

void ChatHistoryListController::playAudio(int r) {
    const MediaItem* item = audioOf(r);
    if (!item)
        return;
    // The queue is set before toggle(), so the player already has the tracks around this one when
    // it is told which to toggle.
    ensureQueue(r);
    VoicePlayer::shared().toggle(m_messages[r].id, item->url);
}
