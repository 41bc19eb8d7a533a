#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "chat_model/chatrecords.h"
#include "chat_model/messagerecords.h"

// The row forms of the local chat cache (schema 1.0.0). Chat rows, messages
// and scroll positions all belong to one signed-in account, their owner.

// One cached chat row of one account.
struct CachedChat {
    QString ownerId;
    QString id;
    QString type;
    std::optional<QString> title;
    std::optional<QString> avatarUrl;
    qint64 messageSeq = 0;
    std::optional<QString> lastMessageAt;
    std::optional<QString> lastMessagePreview;
    std::optional<QString> lastMessageSenderName;
    QString createdAt;
    qint64 unreadCount = 0;
    std::optional<QString> mutedUntil;
    qint64 lastReadId = 0;
    std::optional<QString> otherUserId;
    std::optional<QString> otherUserUsername;
    std::optional<QString> otherUserFirstName;
    std::optional<QString> otherUserLastName;
    std::optional<QString> otherUserAvatarUrl;
    bool otherUserIsOnline = false;
    qint64 otherUserLastReadId = 0;
    qint64 otherUserLastDeliveredId = 0;
    QDateTime updatedAt;  // order key of the chat list
    std::optional<QString> pinnedAt;
    std::optional<QString> archivedAt;

    // The row written for a chat of the list. The two pinned message ids and
    // the peer's last-seen data are not kept.
    static CachedChat from(const ChatListItem& chat, const QString& ownerId, const QDateTime& updatedAt);
    // The chat as the chat list shows it: pinned and archived as it was, and
    // a peer without last-seen data.
    ChatListItem toChatListItem() const;
};

// One cached message of one account: a message of the service (positive id)
// or an optimistic copy of a send from this device (negative id, client id).
struct CachedMessage {
    QString ownerId;
    qint64 messageId = 0;
    QString chatId;
    std::optional<QString> senderId;
    std::optional<QString> text;
    std::optional<QByteArray> mediaData;  // the attachments as a JSON array
    qint64 replyToMessageId = 0;          // 0 when it replies to nothing
    std::optional<ReplyTo> replyTo;       // the quote shown above the text
    std::optional<QString> forwardedFromName;
    std::optional<QString> forwardedFromId;
    std::optional<QString> editedAt;
    std::optional<QString> deletedAt;
    std::optional<QString> senderUsername;
    std::optional<QString> senderFirstName;
    std::optional<QString> senderLastName;
    std::optional<QString> senderAvatarUrl;
    QString createdAt;
    std::optional<QString> clientId;
    bool sendFailed = false;
    bool deleted = false;  // the message's own deletion mark

    // A new row for the message under the owner; not failed.
    static CachedMessage from(const Message& message, const QString& ownerId);
    Message toMessage() const;

    // The cache's form of an attachment list, and back. An empty list has no
    // stored form; unreadable bytes give an empty list.
    static std::optional<QByteArray> encodeMedia(const QList<MediaItem>& media);
    static QList<MediaItem> decodeMedia(const QByteArray& data);
};

// The saved scroll offset of one chat's message list, with the message at
// the top of its view and that message's distance below the view's top.
struct CachedScrollPosition {
    QString ownerId;
    QString chatId;
    double offsetY = 0;
    std::optional<qint64> anchorId;
    double anchorOffset = 0;
};
