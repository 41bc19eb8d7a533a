#pragma once
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "chat_model/cachedmodels.h"
#include "chat_model/chatrecords.h"
#include "chat_model/messagechange.h"
#include "chat_model/messagerecords.h"

// The on-device cache of the chat service: each account's chat rows, the
// recent messages of every chat, optimistic and failed sends, scroll
// positions and the messages hidden on this device.
//
// One SQLite file (schema 1.0.0, WAL). Every write runs in one transaction and
// is saved before the call returns; change notifications are posted after the
// save. Chat rows are read and written for an explicit owner; messages,
// failed sends and scroll positions belong to the current owner, the account
// the chat service connected. Main thread only. Every message notice says
// which ids it stored, removed or replaced (MessageChange).
class MessageStore : public QObject {
    Q_OBJECT
public:
    static const QString schemaVersion;  // "1.0.0"
    static const QString hiddenKey;      // user default "brelo_hidden_messages"
    static const QString chatIdKey;      // "chatId" of the change notifications
    static const QString scrollChatIdKey;     // "chat_id" of "ChatScrollToMessage"
    static const QString scrollMessageIdKey;  // "message_id" of "ChatScrollToMessage"

    // The store file in the application's data folder.
    static QString defaultPath();

    // Opens (or creates) the store file. A file that is no store (SQLite
    // finds no database in it, or a damaged one, or tables of a schema this
    // version does not read) is deleted with its "-wal" and "-shm" companions
    // and created afresh. A file that cannot be opened for any other reason
    // (a full disk, an I/O error, a lock held elsewhere, no right to write it)
    // is left as it is and opened again at the next start. Either way, when
    // no file opens, the store runs in memory for this run.
    explicit MessageStore(QObject* parent = nullptr);
    explicit MessageStore(const QString& databasePath, QObject* parent = nullptr);
    ~MessageStore() override;

    QString databasePath() const;
    bool isInMemory() const;

    // The account whose messages, failed sends and scroll positions the
    // operations below address.
    void setCurrentOwner(const QString& ownerId);
    QString currentOwner() const;

    // ---- chat rows per account
    // The owner's rows, newest activity first; every owner's rows when absent.
    // Rows keep their pin and archive times, so the list can be shown in its
    // own order before the service answers.
    QList<ChatListItem> chats(const std::optional<QString>& ownerId) const;
    // Adds or refreshes each row under the owner; removes nothing.
    void saveChats(const QList<ChatListItem>& chats, const QString& ownerId);
    // The owner's folder list as last saved (the service's JSON array form).
    std::optional<QByteArray> folderList(const QString& ownerId) const;
    void saveFolderList(const QByteArray& json, const QString& ownerId);
    // Forgets everything the owner has cached: chat rows, folders, messages,
    // scroll positions, and the hidden marks of chats no other account holds.
    void purge(const QString& ownerId);

    // ---- messages (current owner)
    // The newest `limit` service messages in ascending id order, then the
    // optimistic copies by creation time; deleted and hidden ones left out.
    // Absent only when the cache cannot be read.
    std::optional<QList<Message>> messagesOrNil(const QString& chatId, int limit);
    // A save that is no page of older messages keeps the newest 100 service
    // messages (or the retained window, when larger). With `replaceOlder` the
    // chat's service messages older than the saved ones go first: the newest
    // page did not reach back to them, so what lies between is unknown.
    void saveMessages(const QList<Message>& messages, const QString& chatId, bool isPagination,
                      bool replaceOlder = false);
    // An open list shows this many of the chat's newest messages: saves keep
    // them all. 0 releases the chat.
    void retainWindow(const QString& chatId, int rows);
    // An open list reaches back to this id: saves keep every service message
    // from it on. Absent releases the chat.
    void retainFrom(const QString& chatId, std::optional<qint64> lowestId);

    // Service messages next to a given id, as an open list reads them when it
    // extends its rows: in ascending id order, deleted and hidden ones left
    // out; `reachedEnd` when the cache holds nothing further that way.
    struct Span {
        QList<Message> messages;
        bool reachedEnd = false;
    };
    // The newest `limit` older than `beforeId`.
    std::optional<Span> messagesBefore(const QString& chatId, qint64 beforeId, int limit);
    // The oldest `limit` newer than `afterId`.
    std::optional<Span> messagesAfter(const QString& chatId, qint64 afterId, int limit);
    // The optimistic copies by creation time, deleted and hidden ones left out.
    std::optional<QList<Message>> optimisticMessages(const QString& chatId);
    // The cached messages with these ids that are shown (not deleted, not
    // hidden), in no particular order.
    std::optional<QList<Message>> messagesWithIds(const QString& chatId, const QList<qint64>& ids);
    void insertMessage(const Message& message);
    void replaceOptimistic(const QString& clientId, const Message& real);
    void editMessage(const QString& chatId, qint64 messageId, const QString& text,
                     const std::optional<QString>& editedAt);
    // A message deleted for everyone (the service's deletion, or the user's
    // own for everyone): it goes, and the replies quoting it keep no text of
    // it, their quote names a deleted message (ReplyTo::deleted).
    void deleteMessage(qint64 id, const QString& chatId);
    // The highest cached id of the chat; 0 when none.
    qint64 lastMessageSeq(const QString& chatId);
    // Tells the read marks to refresh; stores nothing.
    void markReadUpTo(const QString& chatId, qint64 messageId);

    // ---- scroll positions (current owner) and hidden messages
    // A list's offset, and the message at the top of its view with how far
    // that message's top stood below the view's top (negative: partly above).
    struct ScrollAnchor {
        qint64 messageId = 0;
        double offset = 0;
    };
    std::optional<double> scrollPosition(const QString& chatId);
    // The message the list was left at; none when it was saved without one.
    std::optional<ScrollAnchor> scrollAnchor(const QString& chatId);
    void saveScrollPosition(double offset, const QString& chatId, std::optional<ScrollAnchor> anchor = std::nullopt);
    void clearScrollPosition(const QString& chatId);
    void hideMessage(qint64 id, const QString& chatId);

    // ---- failed and optimistic messages (current owner)
    void markFailed(const QString& clientId, const QString& chatId);
    void clearFailed(const QString& clientId, const QString& chatId);
    void deleteOptimisticMessage(const QString& clientId, const QString& chatId);
    QList<Message> allFailed();
    QSet<QString> failedClientIds(const QString& chatId);
    void markOrphanedOptimisticsFailed();
    void purgeStaleOptimistics(const QString& chatId, double olderThanSeconds);

    // ---- conversions
    static Message toMessage(const CachedMessage& cached);
    CachedMessage toCached(const Message& message) const;  // under the current owner

    // userInfo of "ChatScrollToMessage".
    static QVariantMap scrollToMessageUserInfo(const QString& chatId, qint64 messageId);

private:
    // Takes one message out of the cache, its quotes left as they are (a
    // message hidden on this device only).
    void removeMessage(qint64 id, const QString& chatId);

    struct Impl;
    std::unique_ptr<Impl> d;
};
