#pragma once
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "chat_service/mediasends.h"
#include "chat_service/outbox.h"

// Read positions of the signed-in user, sent in batches: every position
// recorded within 2 s of the first goes out in one flush, one "read_receipt"
// per chat. Positions are written only on an open socket; without one they
// stay pending and go out as soon as a socket opens. Main thread only.
class ReadReceiptBatch : public QObject {
    Q_OBJECT
public:
    static constexpr double kBatchDelay = 2.0;

    explicit ReadReceiptBatch(ChatLink& link, QObject* parent = nullptr);

    // Keeps the highest position of the chat and starts the batch if idle.
    void record(const QString& chatId, qint64 messageId);
    // Writes every pending position when the socket is open; keeps them otherwise.
    void flush();
    // The socket has opened: pending positions go out now, unless a batch is
    // already waiting (it takes them).
    void socketOpened();
    // Another account connected: forget every pending position.
    void reset();

    const QHash<QString, qint64>& pending() const { return m_pending; }
    bool batchScheduled() const { return !m_timer.isNull(); }

private:
    ChatLink& m_link;
    QHash<QString, qint64> m_pending;
    QPointer<QTimer> m_timer;
};

// The frames about messages other than sends.
namespace MessageFrames {
QJsonObject edit(const QString& chatId, qint64 messageId, const QString& text);
QJsonObject remove(const QString& chatId, qint64 messageId);
// "message_id" is null when the pin is removed.
QJsonObject pin(const QString& chatId, const std::optional<qint64>& messageId, const QString& scope);
QJsonObject typing(const QString& chatId);
QJsonObject readReceipt(const QString& chatId, qint64 messageId);
// The body of a scheduled message.
QJsonObject scheduled(const QString& sendAt, const QString& clientId, const std::optional<QString>& text,
                      std::optional<qint64> replyToMessageId, bool silent);
}  // namespace MessageFrames

class ChatService;

// The outgoing side of one chat service: its link to the service, the
// outbox, the read-receipt batch and the media sends, plus the little state
// the chat operations keep.
struct ChatServiceOperations {
    explicit ChatServiceOperations(ChatService& service);
    ~ChatServiceOperations();

    std::unique_ptr<ChatLink> link;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<ReadReceiptBatch> readReceipts;
    std::unique_ptr<MediaSends> media;
    std::optional<QString> lastCreateChatError;
    std::unique_ptr<QObject> context;  // owns the connections to the service's signals
};
