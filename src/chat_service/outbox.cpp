/*
 * Turns each outgoing message into one JSON frame and a repeatable closure that writes it, held
 * under the client id until the message is acknowledged, cancelled or dropped by a reset. A send,
 * a retry and a rebuild from the cache go through the same closure: it writes the frame, then
 * either arms the acknowledgement timer or queues a failed mark. The entry outlives a failure, so
 * a later retry can run it again. An epoch number, copied into closures and timers and raised by a
 * reset, turns those of an earlier account into no-ops.
 */
#include "chat_service/outbox.h"

#include <QUuid>
#include <algorithm>

#include "chat_model/messagestore.h"
#include "platform/clock.h"

const QString Outbox::uploadingUrl = QStringLiteral("uploading");

Outbox::Outbox(ChatLink& link, QObject* parent) : QObject(parent), m_link(link) {}

Outbox::~Outbox() = default;

QString Outbox::newClientId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// The type, chat id and client id are present in every frame. An optional key is left out, not
// sent as null, when its value is unset; empty text, an empty media list and empty forward fields
// count as unset too. A reply id is tested only for presence, so 0 would be written.
QJsonObject Outbox::sendFrame(const QString& chatId, const QString& clientId, const std::optional<QString>& text,
                              const std::optional<QJsonArray>& media, std::optional<qint64> replyToMessageId,
                              bool silent, const std::optional<QString>& forwardedFromName,
                              const std::optional<QString>& forwardedFromId) {
    QJsonObject frame{{QStringLiteral("type"), QStringLiteral("send_message")},
                      {QStringLiteral("chat_id"), chatId},
                      {QStringLiteral("client_id"), clientId}};
    if (text && !text->isEmpty())
        frame.insert(QStringLiteral("text"), *text);
    if (media && !media->isEmpty())
        frame.insert(QStringLiteral("media"), *media);
    if (replyToMessageId)
        frame.insert(QStringLiteral("reply_to_message_id"), *replyToMessageId);
    if (silent)
        frame.insert(QStringLiteral("silent"), true);
    if (forwardedFromName && !forwardedFromName->isEmpty())
        frame.insert(QStringLiteral("forwarded_from_name"), *forwardedFromName);
    if (forwardedFromId && !forwardedFromId->isEmpty())
        frame.insert(QStringLiteral("forwarded_from_id"), *forwardedFromId);
    return frame;
}

QJsonObject Outbox::mediaObject(const MediaItem& item, bool withDuration) {
    QJsonObject o{{QStringLiteral("url"), item.url}, {QStringLiteral("type"), item.type}};
    if (item.thumbUrl)
        o.insert(QStringLiteral("thumb_url"), *item.thumbUrl);
    if (item.name)
        o.insert(QStringLiteral("name"), *item.name);
    if (item.size)
        o.insert(QStringLiteral("size"), *item.size);
    if (item.width)
        o.insert(QStringLiteral("width"), *item.width);
    if (item.height)
        o.insert(QStringLiteral("height"), *item.height);
    if (withDuration && item.duration)
        o.insert(QStringLiteral("duration"), *item.duration);
    return o;
}

// ---- sending

Outbox::Closure Outbox::frameClosure(const QJsonObject& frame, const QString& clientId, const QString& chatId) {
    // The closure can be copied and run later, so it holds a guarded pointer and the epoch of its
    // making instead of relying on this object. Made in epoch 3 and run after a reset to 4, it
    // returns before it writes anything.
    QPointer<Outbox> self(this);
    const quint64 epoch = m_epoch;
    return [self, epoch, frame, clientId, chatId] {
        if (!self || self->m_epoch != epoch)
            return;
        self->m_link.writeFrame(frame);
        // The write reports no result, so the link state decides what follows. On a connected link
        // the timer covers a frame that gets no acknowledgement; otherwise waiting 12 s would be
        // pointless.
        if (self->m_link.linkConnected()) {
            self->armFailTimer(clientId, chatId, kAckTimeout);
            return;
        }
        // Not connected: failed at once, but in the next turn of the event
        // loop, so that the optimistic copy the caller inserts right after
        // this send is there to be marked.
        QMetaObject::invokeMethod(
            self.data(),
            [self, epoch, clientId, chatId] {
                // Checked again because a reset or the destruction of the outbox can come between
                // queueing this call and its delivery.
                if (self && self->m_epoch == epoch)
                    self->m_link.messageStore().markFailed(clientId, chatId);
            },
            Qt::QueuedConnection);
    };
}

void Outbox::keep(const QString& clientId, Closure closure) {
    // Inserting replaces the entry held for the id and gives it a fresh sequence number, which
    // moves it to the end of the resend order. With A at 1 and B at 2, keeping A again gives it 3,
    // so B then goes before A.
    m_pending.insert(clientId, Entry{++m_seq, std::move(closure)});
}

QString Outbox::sendMessage(const QString& chatId, const std::optional<QString>& text,
                            const std::optional<QJsonArray>& media, std::optional<qint64> replyToMessageId, bool silent,
                            const std::optional<QString>& forwardedFromName,
                            const std::optional<QString>& forwardedFromId, const std::optional<QString>& clientId) {
    const QString id = clientId.value_or(newClientId());
    const QJsonObject frame =
        sendFrame(chatId, id, text, media, replyToMessageId, silent, forwardedFromName, forwardedFromId);
    Closure closure = frameClosure(frame, id, chatId);
    // Kept before it runs, because the fail timer that the run arms marks the message only while
    // an entry for the id exists.
    keep(id, closure);
    closure();
    return id;
}

void Outbox::setRetry(const QString& clientId, Closure closure) { keep(clientId, std::move(closure)); }

// ---- acknowledgement timer

void Outbox::armFailTimer(const QString& clientId, const QString& chatId, double timeout) {
    // A resend must get its full waiting time. Without this stop, a retry 10 s after the first
    // send would be marked failed 2 s later by the earlier timer.
    stopTimer(clientId);
    const quint64 epoch = m_epoch;
    QTimer* timer = Clock::singleShot(timeout, this, [this, epoch, clientId, chatId] {
        // Firing removes nothing: a later retry resends the same frame.
        if (m_epoch != epoch || !m_pending.contains(clientId))
            return;
        m_link.messageStore().markFailed(clientId, chatId);
    });
    m_failTimers.insert(clientId, timer);
}

// Leaves the map entry in place; callers replace or remove it. The guarded pointer reads as null
// once the timer object is gone, so stopping an id whose timer no longer exists does nothing.
void Outbox::stopTimer(const QString& clientId) {
    const auto it = m_failTimers.constFind(clientId);
    if (it == m_failTimers.cend())
        return;
    if (QTimer* timer = it.value().data()) {
        timer->stop();
        timer->deleteLater();
    }
}

void Outbox::acknowledge(const QString& clientId) {
    stopTimer(clientId);
    m_failTimers.remove(clientId);
    m_pending.remove(clientId);
}

void Outbox::cancelSend(const QString& clientId, const QString& chatId) {
    stopTimer(clientId);
    m_failTimers.remove(clientId);
    m_pending.remove(clientId);
    m_link.messageStore().deleteOptimisticMessage(clientId, chatId);
}

// ---- retries

void Outbox::retrySend(const QString& clientId, const QString& chatId) {
    const auto it = m_pending.constFind(clientId);
    if (it != m_pending.cend()) {
        const Closure run = it->run;  // the closure may replace its own entry
        // Cleared before the run, so that a failed mark set as a result of this new attempt is not
        // wiped out.
        m_link.messageStore().clearFailed(clientId, chatId);
        run();
        return;
    }
    // The rebuild clears the failed mark only when it has something to send.
    rebuildRetryFromStore(clientId, chatId);
}

bool Outbox::rebuildRetryFromStore(const QString& clientId, const QString& chatId,
                                   const std::optional<Message>& given) {
    std::optional<Message> message = given;
    if (!message) {
        const QList<Message> failed = m_link.messageStore().allFailed();
        const auto found = std::find_if(failed.cbegin(), failed.cend(),
                                        [&](const Message& m) { return m.clientId == clientId; });
        if (found == failed.cend())
            return false;
        message = *found;
    }
    // One unfinished attachment stops the whole message, before the failed mark is cleared or an
    // entry is kept, so the message stays visibly failed.
    for (const MediaItem& item : message->media) {
        if (item.url == uploadingUrl)
            return false;  // the upload never finished: nothing to send
    }
    QJsonArray media;
    for (const MediaItem& item : message->media)
        media.append(mediaObject(item));

    m_link.messageStore().clearFailed(clientId, chatId);
    const QJsonObject frame = sendFrame(chatId, clientId, message->text,
                                        media.isEmpty() ? std::nullopt : std::optional<QJsonArray>(media),
                                        message->replyToMessageId, false, message->forwardedFromName,
                                        message->forwardedFromId);
    // From here the rebuilt message is like a fresh send under its old client id: later retries
    // find the closure and need no second rebuild.
    Closure closure = frameClosure(frame, clientId, chatId);
    keep(clientId, closure);
    closure();
    return true;
}

QList<QString> Outbox::pendingClientIds() const {
    // The hash has no useful order, so the ids are sorted by sequence number. The numbers are
    // unique, so the id in the pair never decides the order.
    QList<std::pair<quint64, QString>> order;
    order.reserve(m_pending.size());
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        order.push_back({it->seq, it.key()});
    std::sort(order.begin(), order.end());
    QList<QString> out;
    out.reserve(order.size());
    for (const auto& [seq, id] : order)
        out.push_back(id);
    return out;
}

void Outbox::retryAllPending() {
    const quint64 epoch = m_epoch;
    // A snapshot, oldest send first: running a closure may replace entries.
    for (const QString& clientId : pendingClientIds()) {
        const auto it = m_pending.constFind(clientId);
        if (it == m_pending.cend())
            continue;
        // Copied out first, since the run may replace or remove the entry and so destroy the
        // closure while it executes.
        const Closure run = it->run;
        run();
        // A run that led to a reset ends the whole pass: the remaining ids were collected for the
        // previous account.
        if (m_epoch != epoch)
            return;
    }
    const QList<Message> failed = m_link.messageStore().allFailed();
    for (const Message& message : failed) {
        // An id with an entry is left to its closure; rebuilding it as well would send the same
        // message twice in one pass. A message without a client id has nothing to be sent under.
        if (!message.clientId || m_pending.contains(*message.clientId))
            continue;
        rebuildRetryFromStore(*message.clientId, message.chatId, message);
    }
}

void Outbox::reset() {
    // Raising the epoch disables copies of closures and queued calls that clearing the maps cannot
    // reach.
    ++m_epoch;
    for (auto it = m_failTimers.cbegin(); it != m_failTimers.cend(); ++it) {
        if (QTimer* timer = it.value().data()) {
            timer->stop();
            timer->deleteLater();
        }
    }
    m_failTimers.clear();
    m_pending.clear();
}
