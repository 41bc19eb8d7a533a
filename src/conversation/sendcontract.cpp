/*
 * Sends a text, photo, file or voice note through the chat service and puts a local copy of it
 * into the message store without waiting for the send to finish. Each send function makes one
 * client id and gives it both to the service call and to the copy built by optimisticMessage, so
 * the two can be matched; the copy's own random id is not passed to the send. sendText returns
 * straight away, while the other three are coroutines that report the awaited result of the
 * service.
 */
#include "conversation/sendcontract.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QBuffer>
#include <QMimeDatabase>
#include <QPointer>
#include <QRandomGenerator>

#include "chat_service/chatservice.h"
#include "chat_service/outbox.h"
#include "platform/iso8601.h"

namespace {
constexpr qint64 kOptimisticRange = 4611686018427387903LL;  // 2^62 - 1
// Width and height, in pixels, given to a photo whose bytes cannot be decoded, so its attachment
// still has a size.
constexpr int kUndecodableSide = 240;

QString trimmed(const QString& text) { return text.trimmed(); }

// Does not trim: an empty caption becomes none, but a caption of one space is kept.
std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

void insert(ChatService& service, const Message& message) { service.store().insertMessage(message); }
}  // namespace

namespace SendContract {

// The upper limit of bounded() is excluded, so r = 0 gives -1 and the largest r, 2^62 - 2, gives
// -(2^62 - 1). The result is below zero in each case and cannot overflow.
qint64 newOptimisticId() {
    const qint64 r = qint64(QRandomGenerator::global()->bounded(quint64(kOptimisticRange)));
    return -(1 + r);
}

QString mimeTypeForFileName(const QString& fileName) {
    // By the extension alone: whole names such as "README" say nothing.
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.isEmpty())
        return QStringLiteral("application/octet-stream");
    // Only the last extension counts: "a.tar.gz" is looked up as "file.gz". MatchExtension goes by
    // the name, so no such file has to exist on disk.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + suffix, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("application/octet-stream");
    return type.name();
}

Message optimisticMessage(const QString& chatId, const std::optional<QString>& senderId,
                          const std::optional<QString>& text, const QList<MediaItem>& media,
                          std::optional<qint64> replyToMessageId, const std::optional<ReplyTo>& replyTo,
                          const QString& clientId) {
    Message m;
    m.id = newOptimisticId();
    m.chatId = chatId;
    m.senderId = senderId;
    m.text = text;
    m.media = media;
    m.replyToMessageId = replyToMessageId;
    m.replyTo = replyTo;
    m.createdAt = Iso8601::now();
    m.clientId = clientId;
    return m;
}

std::optional<QString> sendText(ChatService& service, const QString& chatId, const QString& text,
                                std::optional<qint64> replyToMessageId, const std::optional<ReplyTo>& replyTo,
                                bool silent) {
    const QString body = trimmed(text);
    if (body.isEmpty())
        return std::nullopt;
    // Local copies have negative ids, so a reply to one of them, say -5, goes out without a
    // target, while 7 is passed on unchanged.
    const std::optional<qint64> target =
        replyToMessageId && *replyToMessageId >= 1 ? replyToMessageId : std::nullopt;
    const QString clientId = Outbox::newClientId();
    service.sendMessage(chatId, body, std::nullopt, target, silent, std::nullopt, std::nullopt, clientId);
    // Only now: a send made offline marks this copy failed in the next turn.
    // The copy keeps its quote even when the target is not sent (an unsent message).
    insert(service, optimisticMessage(chatId, service.currentUserId(), body, {}, target, replyTo, clientId));
    return clientId;
}

// The arguments are taken by value because the coroutine still needs them after the caller's own
// variables may be gone.
QCoro::Task<bool> sendPhoto(ChatService* servicePtr, QString chatId, QByteArray imageData, QString caption,
                            QString* clientIdOut) {
    // The service can be destroyed while the upload is awaited; the guarded pointer then turns
    // null and is tested before its next use.
    QPointer<ChatService> service(servicePtr);
    const QString clientId = Outbox::newClientId();
    // Written before the first co_await. A QCoro task runs at once up to that point, so the caller
    // has the id as soon as the call returns, and the pointer is not used after the wait.
    if (clientIdOut)
        *clientIdOut = clientId;
    QSize size(kUndecodableSide, kUndecodableSide);
    {
        // The inner block frees the reader, the buffer and the decoded picture before the
        // coroutine suspends.
        QBuffer buffer;
        buffer.setData(imageData);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        // Applies the orientation stored in the picture, so the size is the one seen upright: 4000
        // x 3000 stored with a quarter turn gives 3000 x 4000. The size is therefore taken from
        // the decoded image.
        reader.setAutoTransform(true);
        const QImage picture = reader.read();
        if (!picture.isNull())
            size = picture.size();
    }
    MediaItem item;
    item.url = Outbox::uploadingUrl;
    item.type = QStringLiteral("image/jpeg");
    item.width = size.width();
    item.height = size.height();
    const std::optional<QString> text = nonEmpty(caption);
    // Stored ahead of the copy, so that whatever reacts to the new message can already find the
    // bytes under its client id.
    service->localImageData().insert(clientId, imageData);
    insert(*service, optimisticMessage(chatId, service->currentUserId(), text, {item}, std::nullopt, std::nullopt,
                                       clientId));
    const bool sent = co_await service->sendMediaMessage(chatId, imageData, text, clientId);
    // A failed send leaves the bytes in place under the client id.
    if (sent && service)
        service->localImageData().remove(clientId);
    co_return sent;
}

QCoro::Task<bool> sendFile(ChatService* servicePtr, QString chatId, QByteArray fileData, QString fileName,
                           QString caption, QString* clientIdOut) {
    QPointer<ChatService> service(servicePtr);
    const QString clientId = Outbox::newClientId();
    if (clientIdOut)
        *clientIdOut = clientId;
    // The same type goes into the local attachment and to the service, so both describe the file
    // alike.
    const QString mimeType = mimeTypeForFileName(fileName);
    MediaItem item;
    item.url = Outbox::uploadingUrl;
    item.type = mimeType;
    item.name = fileName;
    item.size = fileData.size();
    const std::optional<QString> text = nonEmpty(caption);
    insert(*service, optimisticMessage(chatId, service->currentUserId(), text, {item}, std::nullopt, std::nullopt,
                                       clientId));
    // The service is not touched after this wait, so the pointer needs no further test here.
    co_return co_await service->sendFileMessage(chatId, fileData, fileName, mimeType, text, clientId);
}

QCoro::Task<bool> sendVoice(ChatService* servicePtr, QString chatId, QByteArray audioData, double duration,
                            QString* clientIdOut) {
    QPointer<ChatService> service(servicePtr);
    const QString clientId = Outbox::newClientId();
    if (clientIdOut)
        *clientIdOut = clientId;
    // Name and type are fixed for voice notes; the duration is stored as given and also passed to
    // the service.
    MediaItem item;
    item.url = Outbox::uploadingUrl;
    item.type = QStringLiteral("audio/m4a");
    item.name = QStringLiteral("voice.m4a");
    item.size = audioData.size();
    item.duration = duration;
    insert(*service, optimisticMessage(chatId, service->currentUserId(), std::nullopt, {item}, std::nullopt,
                                       std::nullopt, clientId));
    co_return co_await service->sendVoiceMessage(chatId, audioData, duration, clientId);
}

}  // namespace SendContract
