/*
 * Flattens live chats and messages into rows for the local cache and rebuilds them when the rows
 * are read back. Optional parts, such as the other person in a chat or the sender of a message,
 * are spread over separate fields, so the way back decides from certain fields whether the part
 * was there at all. Attachments take another route and are packed into one JSON value. The owner
 * is stamped on a row from outside and is not carried back, so a reader has to pick the rows of
 * the right account before converting them.
 */
#include "chat_model/cachedmodels.h"

#include <QJsonArray>
#include <QJsonDocument>

CachedChat CachedChat::from(const ChatListItem& chat, const QString& ownerId, const QDateTime& updatedAt) {
    CachedChat row;
    row.ownerId = ownerId;
    row.id = chat.id;
    row.type = chat.type;
    row.title = chat.title;
    row.avatarUrl = chat.avatarUrl;
    row.messageSeq = chat.messageSeq;
    row.lastMessageAt = chat.lastMessageAt;
    row.lastMessagePreview = chat.lastMessagePreview;
    row.lastMessageSenderName = chat.lastMessageSenderName;
    row.createdAt = chat.createdAt;
    row.unreadCount = chat.unreadCount;
    row.mutedUntil = chat.mutedUntil;
    row.lastReadId = chat.lastReadId;
    // Without a peer the otherUser fields keep their defaults, and the unset otherUserId later
    // tells toChatListItem that there was none.
    if (const std::optional<OtherUser>& peer = chat.otherUser) {
        row.otherUserId = peer->id;
        row.otherUserUsername = peer->username;
        row.otherUserFirstName = peer->firstName;
        row.otherUserLastName = peer->lastName;
        row.otherUserAvatarUrl = peer->avatarUrl;
        row.otherUserIsOnline = peer->isOnline;
        row.otherUserLastReadId = peer->lastReadId;
        row.otherUserLastDeliveredId = peer->lastDeliveredId;
    }
    row.updatedAt = updatedAt;
    row.pinnedAt = chat.pinnedAt;
    row.archivedAt = chat.archivedAt;
    return row;
}

ChatListItem CachedChat::toChatListItem() const {
    ChatListItem chat;
    chat.id = id;
    chat.type = type;
    chat.title = title;
    chat.avatarUrl = avatarUrl;
    chat.messageSeq = messageSeq;
    chat.lastMessageAt = lastMessageAt;
    chat.lastMessagePreview = lastMessagePreview;
    chat.lastMessageSenderName = lastMessageSenderName;
    chat.createdAt = createdAt;
    chat.unreadCount = unreadCount;
    chat.mutedUntil = mutedUntil;
    chat.lastReadId = lastReadId;
    chat.pinnedAt = pinnedAt;
    chat.archivedAt = archivedAt;
    // The id alone decides whether a peer is rebuilt: one with an id but no names still comes
    // back, with its names unset.
    if (otherUserId) {
        OtherUser peer;
        peer.id = *otherUserId;
        peer.username = otherUserUsername;
        peer.firstName = otherUserFirstName;
        peer.lastName = otherUserLastName;
        peer.avatarUrl = otherUserAvatarUrl;
        peer.isOnline = otherUserIsOnline;
        peer.lastReadId = otherUserLastReadId;
        peer.lastDeliveredId = otherUserLastDeliveredId;
        chat.otherUser = std::move(peer);
    }
    return chat;
}

CachedMessage CachedMessage::from(const Message& m, const QString& ownerId) {
    CachedMessage row;
    row.ownerId = ownerId;
    row.mediaData = encodeMedia(m.media);
    row.messageId = m.id;
    row.chatId = m.chatId;
    row.senderId = m.senderId;
    row.text = m.text;
    row.forwardedFromName = m.forwardedFromName;
    row.forwardedFromId = m.forwardedFromId;
    row.editedAt = m.editedAt;
    row.deletedAt = m.deletedAt;
    row.createdAt = m.createdAt;
    // An absent reply id is stored as 0, which toMessage turns back into an unset one.
    row.replyToMessageId = m.replyToMessageId.value_or(0);
    row.replyTo = m.replyTo;
    if (m.sender) {
        row.senderUsername = m.sender->username;
        row.senderFirstName = m.sender->firstName;
        row.senderLastName = m.sender->lastName;
        row.senderAvatarUrl = m.sender->avatarUrl;
    }
    row.clientId = m.clientId;
    row.deleted = m.deleted.value_or(false);
    return row;
}

Message CachedMessage::toMessage() const {
    Message m;
    if (mediaData)
        m.media = decodeMedia(*mediaData);
    // Any one of the three names is enough to rebuild the sender; an avatar URL alone is not.
    if (senderUsername || senderFirstName || senderLastName)
        m.sender = MessageSender{senderUsername, senderFirstName, senderLastName, senderAvatarUrl};
    m.id = messageId;
    m.chatId = chatId;
    m.senderId = senderId;
    m.text = text;
    m.forwardedFromName = forwardedFromName;
    m.forwardedFromId = forwardedFromId;
    m.editedAt = editedAt;
    m.deletedAt = deletedAt;
    m.createdAt = createdAt;
    m.clientId = clientId;
    // Only ids from 1 up are restored: 42 comes back as 42, while 0 leaves the field unset. The
    // quote in replyTo is restored separately and does not depend on this id.
    if (replyToMessageId >= 1)
        m.replyToMessageId = replyToMessageId;
    m.replyTo = replyTo;
    // The row holds two states where the message has three, so a mark of false comes back unset.
    // Code that reads the message should treat unset and false alike.
    if (deleted)
        m.deleted = true;
    return m;
}

std::optional<QByteArray> CachedMessage::encodeMedia(const QList<MediaItem>& media) {
    // Storing nothing, rather than an empty array, lets toMessage skip decoding for a message
    // without attachments.
    if (media.isEmpty())
        return std::nullopt;
    QJsonArray list;
    for (const MediaItem& item : media)
        list.append(item.toJson());
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

QList<MediaItem> CachedMessage::decodeMedia(const QByteArray& data) {
    const std::optional<Json::Value> doc = Json::Value::parse(data);
    if (!doc || !doc->isArray())
        return {};
    // The keys have to match what toJson wrote in encodeMedia. If the list cannot be decoded the
    // result is empty, so the message still loads with its other fields.
    const std::optional<QList<MediaItem>> media = Json::decodeList<MediaItem>(
        *doc, [](const Json::Value& v, QString* why) { return MediaItem::fromJson(v, why, Json::Reader::KeysAsIs); });
    return media.value_or(QList<MediaItem>());
}
