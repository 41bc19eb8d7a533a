// The outbox and the message operations of the chat service: sends with
// acknowledgement and retry, edits, deletions, pins, typing, scheduled
// messages and batched read receipts.
#include "chat_service/messageoperations.h"

#include <QDateTime>
#include <QJsonArray>
#include <QWebSocket>

#include "chat_model/messagestore.h"
#include "chat_service/chatservice.h"
#include "platform/apipath.h"
#include "platform/clock.h"
#include "platform/iso8601.h"
#include "platform/log.h"

// ---- ReadReceiptBatch

ReadReceiptBatch::ReadReceiptBatch(ChatLink& link, QObject* parent) : QObject(parent), m_link(link) {}

// Keeps one number per chat, the highest seen: 5, 9 and 7 recorded in a row leave 9. The first
// value is raised to at least 0, so a negative id, as unsent messages have, is not reported.
void ReadReceiptBatch::record(const QString& chatId, qint64 messageId) {
    const auto it = m_pending.find(chatId);
    if (it == m_pending.end())
        m_pending.insert(chatId, std::max<qint64>(0, messageId));
    else
        it.value() = std::max(it.value(), messageId);
    // A running timer is not restarted, so steady reading cannot put the receipts off: they are
    // due one delay after the first record of the batch.
    if (m_timer)
        return;
    m_timer = Clock::singleShot(kBatchDelay, this, [this] {
        // Cleared before the flush, since a set m_timer means that a flush is still to come;
        // otherwise later records would start no timer and socketOpened() would hold back.
        m_timer = nullptr;
        flush();
    });
}

void ReadReceiptBatch::flush() {
    if (m_pending.isEmpty() || !m_link.linkOpen())
        return;  // kept until a socket is open
    // The table is emptied before the first frame is written, so a receipt recorded meanwhile
    // belongs to the next batch and is not lost.
    const QHash<QString, qint64> receipts = std::exchange(m_pending, {});
    for (auto it = receipts.cbegin(); it != receipts.cend(); ++it)
        m_link.writeFrame(MessageFrames::readReceipt(it.key(), it.value()));
}

// Sends what an earlier flush had to keep because the link was closed. While a timer is running it
// does nothing, as that timer will flush the whole batch anyway.
void ReadReceiptBatch::socketOpened() {
    if (!m_timer)
        flush();
}

// Drops the waiting receipts without sending them. The timer is stopped as well, or it would still
// fire and cut short the batch that follows.
void ReadReceiptBatch::reset() {
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_pending.clear();
}

// ---- frames

namespace MessageFrames {
QJsonObject edit(const QString& chatId, qint64 messageId, const QString& text) {
    return {{QStringLiteral("type"), QStringLiteral("edit_message")},
            {QStringLiteral("chat_id"), chatId},
            {QStringLiteral("message_id"), messageId},
            {QStringLiteral("text"), text}};
}

QJsonObject remove(const QString& chatId, qint64 messageId) {
    return {{QStringLiteral("type"), QStringLiteral("delete_message")},
            {QStringLiteral("chat_id"), chatId},
            {QStringLiteral("message_id"), messageId}};
}

// Without a message id the key is still present with an explicit JSON null, unlike the optional
// keys in scheduled(), which are left out.
QJsonObject pin(const QString& chatId, const std::optional<qint64>& messageId, const QString& scope) {
    return {{QStringLiteral("type"), QStringLiteral("pin_message")},
            {QStringLiteral("chat_id"), chatId},
            {QStringLiteral("message_id"), messageId ? QJsonValue(*messageId) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("scope"), scope}};
}

QJsonObject typing(const QString& chatId) {
    return {{QStringLiteral("type"), QStringLiteral("typing")}, {QStringLiteral("chat_id"), chatId}};
}

QJsonObject readReceipt(const QString& chatId, qint64 messageId) {
    return {{QStringLiteral("type"), QStringLiteral("read_receipt")},
            {QStringLiteral("chat_id"), chatId},
            {QStringLiteral("message_id"), messageId}};
}

// Body of an HTTP request, not a socket frame, so it has neither a type nor a chat id;
// scheduleMessage puts the chat into the path. An empty text is treated like a missing one, and
// silent is written only when true.
QJsonObject scheduled(const QString& sendAt, const QString& clientId, const std::optional<QString>& text,
                      std::optional<qint64> replyToMessageId, bool silent) {
    QJsonObject body{{QStringLiteral("send_at"), sendAt}, {QStringLiteral("client_id"), clientId}};
    if (text && !text->isEmpty())
        body.insert(QStringLiteral("text"), *text);
    if (replyToMessageId)
        body.insert(QStringLiteral("reply_to_message_id"), *replyToMessageId);
    if (silent)
        body.insert(QStringLiteral("silent"), true);
    return body;
}
}  // namespace MessageFrames

// ---- the chat service's side

namespace {
// Lets the outbox, the receipts and the media sends reach the store and the socket through the
// ChatLink interface, without knowing ChatService. It holds a plain reference, so it must not
// outlive the service.
class ServiceLink final : public ChatLink {
public:
    explicit ServiceLink(ChatService& service) : m_service(service) {}
    MessageStore& messageStore() override { return m_service.store(); }
    // Two separate questions: whether the socket takes frames, and whether it is open. Read
    // receipts wait for the second.
    bool linkConnected() const override { return m_service.socketTakesFrames(); }
    bool linkOpen() const override { return m_service.socketIsOpen(); }
    void writeFrame(const QJsonObject& frame) override { m_service.sendFrame(frame); }

private:
    ChatService& m_service;
};
}  // namespace

// The outbox, the receipts and the media sends are built from *link, and the media sends from
// *outbox too. Members are initialised in the order of their declaration, so the class must
// declare link first and outbox before media.
ChatServiceOperations::ChatServiceOperations(ChatService& service)
    : link(std::make_unique<ServiceLink>(service)),
      outbox(std::make_unique<Outbox>(*link)),
      readReceipts(std::make_unique<ReadReceiptBatch>(*link)),
      media(std::make_unique<MediaSends>(*outbox, *link)),
      context(std::make_unique<QObject>()) {
    ChatService* s = &service;
    // The receiver object for the connections below: destroying it cuts them all at once, although
    // the service that emits the signals lives on.
    QObject* ctx = context.get();
    // Every socket start resends what is pending or failed; once it has
    // opened, held read receipts go out.
    QObject::connect(s, &ChatService::socketStarted, ctx, [s] {
        s->watchSocketOpening();
        s->retryAllPending();
    });
    // Only the client id matters for settling the outbox entry, so the message that comes with the
    // signal is ignored.
    QObject::connect(s, &ChatService::messageAcknowledged, ctx,
                     [this](const QString& clientId, const Message&) { outbox->acknowledge(clientId); });
    // Another account: nothing of the previous one is sent on its socket.
    QObject::connect(s, &ChatService::accountReset, ctx, [this] {
        outbox->reset();
        readReceipts->reset();
        // Advances the epoch, so an upload still under way gives up at its next check and does not
        // reach the new account's outbox.
        media->reset();
    });
}

ChatServiceOperations::~ChatServiceOperations() {
    // The connections go first, so nothing reaches the parts while they go.
    context.reset();
}

// The caller owns the returned object and has to give it back through destroyOperations.
ChatServiceOperations* ChatService::createOperations(ChatService* service) {
    return new ChatServiceOperations(*service);
}

void ChatService::destroyOperations(ChatServiceOperations* operations) { delete operations; }

// These accessors hand out references into m_operations, valid only as long as that object exists.
Outbox& ChatService::outbox() { return *m_operations->outbox; }
ReadReceiptBatch& ChatService::readReceipts() { return *m_operations->readReceipts; }
MediaSends& ChatService::mediaSends() { return *m_operations->media; }

// Called at a socket start, so each new socket gets its own connection; the context object as
// receiver ends it together with the operations.
void ChatService::watchSocketOpening() {
    QWebSocket* socket = m_socket;
    if (!socket)
        return;
    // Connected after the service's own handler, which marks the socket open.
    QObject::connect(socket, &QWebSocket::connected, m_operations->context.get(), [this, socket] {
        // The socket may have been replaced before its signal arrives; one that is no longer
        // current must not release the receipts.
        if (socket == m_socket && socketIsOpen())
            m_operations->readReceipts->socketOpened();
    });
}

// ---- outbox

QString ChatService::sendMessage(const QString& chatId, const std::optional<QString>& text,
                                 const std::optional<QJsonArray>& media, std::optional<qint64> replyToMessageId,
                                 bool silent, const std::optional<QString>& forwardedFromName,
                                 const std::optional<QString>& forwardedFromId,
                                 const std::optional<QString>& clientId) {
    return m_operations->outbox->sendMessage(chatId, text, media, replyToMessageId, silent, forwardedFromName,
                                             forwardedFromId, clientId);
}

void ChatService::cancelSend(const QString& clientId, const QString& chatId) {
    m_operations->outbox->cancelSend(clientId, chatId);
}

void ChatService::retrySend(const QString& clientId, const QString& chatId) {
    m_operations->outbox->retrySend(clientId, chatId);
}

void ChatService::retryAllPending() { m_operations->outbox->retryAllPending(); }

// Leaves the clean-up to the store unless a copy belongs to a send that is still pending, since
// the store's rule knows nothing of the outbox. In that case the copies are examined one by one
// here.
void ChatService::purgeStaleOptimistics(const QString& chatId, double olderThanSeconds) {
    const Outbox& outbox = *m_operations->outbox;
    const std::optional<QList<Message>> messages = m_store->messagesOrNil(chatId, 1);
    bool anyAlive = false;
    if (messages) {
        for (const Message& m : *messages) {
            // Unsent copies have negative ids, so a message with an id from the service is passed
            // over even if it has a client id.
            if (m.id < 0 && m.clientId && outbox.hasPending(*m.clientId)) {
                anyAlive = true;
                break;
            }
        }
    }
    // Also covers a chat without a loaded list: anyAlive is then still false, so the code below
    // can rely on `messages` having a value.
    if (!anyAlive) {
        m_store->purgeStaleOptimistics(chatId, olderThanSeconds);
        return;
    }
    // Some copies stand for sends still alive in this run (a long upload,
    // a frame waiting for its acknowledgement): those stay, whatever their
    // age; the rest follow the store's rule.
    const QSet<QString> failed = m_store->failedClientIds(chatId);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The loop runs over its own list value, so deleting from the store on the way does not
    // disturb it.
    for (const Message& m : *messages) {
        if (m.id >= 0 || !m.clientId || outbox.hasPending(*m.clientId) || failed.contains(*m.clientId))
            continue;
        const std::optional<QDateTime> created = Iso8601::parseWithoutFraction(m.createdAt);
        // The age is compared in seconds with fractions: a copy made 90.5 seconds ago goes at a
        // limit of 60, while one of exactly 60 stays. A copy whose date cannot be parsed is kept.
        if (created && double(created->msecsTo(now)) / 1000.0 > olderThanSeconds)
            m_store->deleteOptimisticMessage(*m.clientId, chatId);
    }
}

// ---- message operations

void ChatService::editMessage(const QString& chatId, qint64 messageId, const QString& text) {
    // Only sends the request; the stored message is not changed here, and the same holds for
    // deleteMessage.
    sendFrame(MessageFrames::edit(chatId, messageId, text));
}

void ChatService::deleteMessage(const QString& chatId, qint64 messageId) {
    sendFrame(MessageFrames::remove(chatId, messageId));
}

void ChatService::pinMessage(const QString& chatId, const std::optional<qint64>& messageId, const QString& scope) {
    // Applied locally before the frame is sent, so the pin shows without waiting for the service.
    applyPinned(chatId, messageId, scope);
    sendFrame(MessageFrames::pin(chatId, messageId, scope));
}

void ChatService::sendTyping(const QString& chatId) {
    Log::ws().error(QStringLiteral("SendTyping: chat=%1").arg(chatId));
    sendFrame(MessageFrames::typing(chatId));
}

QCoro::Task<bool> ChatService::scheduleMessage(QString chatId, std::optional<QString> text,
                                               std::optional<qint64> replyToMessageId, QDateTime sendAt,
                                               bool silent) {
    const QString stamp = Iso8601::stamp(sendAt);
    const QJsonObject body =
        MessageFrames::scheduled(stamp, Outbox::newClientId(), text, replyToMessageId, silent);
    const QString path = ApiPath("/api/chats").id(chatId).add("/scheduled");
    const Outcome<ApiReply> reply = co_await apiPost(path, body);
    // After the wait only the reply, a local value, is used, so this coroutine needs no check that
    // the service still exists.
    if (!reply) {
        Log::api().error(QStringLiteral("scheduleMessage: error %1").arg(reply.error().description()));
        co_return false;
    }
    // Only 201 counts as scheduled; another status, even 200, returns false without a log line.
    co_return reply->status == 201;
}

void ChatService::markRead(const QString& chatId, qint64 lastMessageId) {
    // The receipt for the service is merely queued and goes out with the next batch, while the
    // chat's unread count and last read id change at once below.
    m_operations->readReceipts->record(chatId, lastMessageId);
    noteReadDuringFetch(chatId, lastMessageId);
    modifyChat(chatId, [lastMessageId](ChatListItem& c) {
        c.unreadCount = 0;
        c.lastReadId = lastMessageId;
    });
}

void ChatService::flushReadReceipts() { m_operations->readReceipts->flush(); }

QHash<QString, QByteArray>& ChatService::localImageData() { return m_operations->media->localImageData(); }

// ---- media sends

QCoro::Task<bool> ChatService::sendMediaMessage(QString chatId, QByteArray imageData, std::optional<QString> caption,
                                                std::optional<QString> clientId) {
    QPointer<MediaSends> media(m_operations->media.get());
    // Nothing of the service is used after the wait. Without a client id, MediaSends makes a new
    // one; passing an existing id ties the send to that message.
    co_return co_await media->sendPhoto(chatId, imageData, caption, clientId);
}

QCoro::Task<bool> ChatService::sendFileMessage(QString chatId, QByteArray fileData, QString fileName,
                                               QString mimeType, std::optional<QString> caption,
                                               std::optional<QString> clientId) {
    QPointer<MediaSends> media(m_operations->media.get());
    // The arguments are taken by value because the coroutine may run on long after the caller's
    // own variables are gone.
    co_return co_await media->sendFile(chatId, fileData, fileName, mimeType, caption, clientId);
}

QCoro::Task<bool> ChatService::sendVoiceMessage(QString chatId, QByteArray audioData, double duration,
                                                std::optional<QString> clientId) {
    QPointer<MediaSends> media(m_operations->media.get());
    // A voice message has no caption parameter; uploadAndSend is given an empty one for it.
    co_return co_await media->sendVoice(chatId, audioData, duration, clientId);
}
