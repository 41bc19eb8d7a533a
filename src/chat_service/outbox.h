#pragma once
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "chat_model/messagerecords.h"

class MessageStore;

// What the outgoing side of the chat service needs of it: the cache, whether
// the socket takes frames, whether it is open (handshake done), and a
// way to write one frame on it. The chat service hands its own; tests hand a
// recording fake.
class ChatLink {
public:
    virtual ~ChatLink() = default;
    virtual MessageStore& messageStore() = 0;
    // The socket has been started and not reported lost.
    virtual bool linkConnected() const = 0;
    // The current socket has finished its handshake.
    virtual bool linkOpen() const = 0;
    // One frame on the current socket; dropped silently without one.
    virtual void writeFrame(const QJsonObject& frame) = 0;
};

// The sends of this device: every message goes out as one "send_message"
// frame under its client id. The outbox keeps, per client id, how to send it
// again, and a 12 s timer that marks it failed in the cache when the service
// does not acknowledge it. Failed messages are sent again when the user
// retries and each time the socket starts; those of an earlier run are
// rebuilt from their cached copies.
//
// Closures and timers belong to one account: reset() forgets them when
// another account connects. Main thread only.
class Outbox : public QObject {
    Q_OBJECT
public:
    using Closure = std::function<void()>;
    static constexpr double kAckTimeout = 12.0;

    explicit Outbox(ChatLink& link, QObject* parent = nullptr);
    ~Outbox() override;

    // Builds the frame, keeps its send closure under the client id (a new
    // UUID when none is given) and runs it once. Returns the client id.
    QString sendMessage(const QString& chatId, const std::optional<QString>& text,
                        const std::optional<QJsonArray>& media, std::optional<qint64> replyToMessageId,
                        bool silent, const std::optional<QString>& forwardedFromName,
                        const std::optional<QString>& forwardedFromId,
                        const std::optional<QString>& clientId = std::nullopt);

    // Keeps a closure that repeats a whole send (the media sends, before
    // their upload has finished), replacing any closure held for the id.
    void setRetry(const QString& clientId, Closure closure);

    // The service stored the message: stop its timer and forget its closure.
    void acknowledge(const QString& clientId);
    // The user gave the message up: forget it and delete its optimistic copy.
    void cancelSend(const QString& clientId, const QString& chatId);
    // The user's retry of one failed message. A message that cannot be sent
    // (no closure, and a cached copy that cannot be rebuilt) stays failed.
    void retrySend(const QString& clientId, const QString& chatId);
    // Rebuilds a failed message's frame from its cached copy (looked up when
    // not given) and sends it; false when there is nothing to send.
    bool rebuildRetryFromStore(const QString& clientId, const QString& chatId,
                               const std::optional<Message>& message = std::nullopt);
    // Every held closure, then every failed cached message without one.
    void retryAllPending();

    // Another account connected: every closure and timer is forgotten, and
    // work still under way for the previous account must not send.
    void reset();
    quint64 epoch() const { return m_epoch; }

    bool hasPending(const QString& clientId) const { return m_pending.contains(clientId); }
    QList<QString> pendingClientIds() const;  // oldest first
    bool hasFailTimer(const QString& clientId) const { return m_failTimers.contains(clientId); }

    // The "send_message" frame.
    static QJsonObject sendFrame(const QString& chatId, const QString& clientId, const std::optional<QString>& text,
                                 const std::optional<QJsonArray>& media, std::optional<qint64> replyToMessageId,
                                 bool silent, const std::optional<QString>& forwardedFromName,
                                 const std::optional<QString>& forwardedFromId);
    // A cached attachment as a frame's media object ("duration" only when asked).
    static QJsonObject mediaObject(const MediaItem& item, bool withDuration = true);
    // A new client id: a random UUID in upper case with hyphens.
    static QString newClientId();

    // Marker URL of an attachment whose upload has not finished.
    static const QString uploadingUrl;

private:
    struct Entry {
        quint64 seq = 0;
        Closure run;
    };
    Closure frameClosure(const QJsonObject& frame, const QString& clientId, const QString& chatId);
    void keep(const QString& clientId, Closure closure);
    void armFailTimer(const QString& clientId, const QString& chatId, double timeout);
    void stopTimer(const QString& clientId);

    ChatLink& m_link;
    QHash<QString, Entry> m_pending;               // client id -> send closure
    QHash<QString, QPointer<QTimer>> m_failTimers;  // client id -> timer (kept after firing)
    quint64 m_seq = 0;
    quint64 m_epoch = 0;
};
