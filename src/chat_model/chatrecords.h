#pragma once
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

#include "platform/json.h"

// The chat list's records as the service sends them: one ChatListItem per
// chat, the peer of a one-to-one chat (OtherUser) and the members of a group
// (ChatMember). Decoding is strict: a required field that is missing, null or
// of another JSON type fails the record; optional fields may be missing or
// null. Keys arrive in snake_case ("avatar_url").

struct OtherUser {
    QString id;
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> avatarUrl;
    std::optional<QString> lastSeenAt;
    std::optional<QString> lastSeenApprox;
    bool isOnline = false;
    qint64 lastReadId = 0;
    qint64 lastDeliveredId = 0;

    static std::optional<OtherUser> fromJson(const Json::Value& value, QString* error = nullptr);

    // User name when not empty, else first and last name joined, else "User".
    QString displayName() const;

    friend bool operator==(const OtherUser&, const OtherUser&) = default;
};
size_t qHash(const OtherUser& user, size_t seed = 0) noexcept;

struct ChatListItem {
    QString id;
    QString type;  // "private", "group" or "saved"
    std::optional<QString> title;
    std::optional<QString> avatarUrl;
    qint64 messageSeq = 0;
    std::optional<qint64> pinnedMessageId;
    std::optional<qint64> myPinnedMessageId;
    std::optional<QString> lastMessageAt;
    std::optional<QString> lastMessagePreview;
    std::optional<QString> lastMessageSenderName;
    QString createdAt;
    qint64 unreadCount = 0;
    std::optional<QString> mutedUntil;
    std::optional<QString> pinnedAt;
    std::optional<QString> archivedAt;
    qint64 lastReadId = 0;
    std::optional<OtherUser> otherUser;

    static std::optional<ChatListItem> fromJson(const Json::Value& value, QString* error = nullptr);
    // A whole chat list; one bad row fails the list.
    static std::optional<QList<ChatListItem>> listFromJson(const Json::Value& value, QString* error = nullptr);

    // The title the row is shown under. currentUserId takes no part in it.
    QString displayName(const QString& currentUserId,
                        const std::optional<QString>& savedMessagesTitle = std::nullopt) const;

    // Equal when every field but createdAt is equal.
    friend bool operator==(const ChatListItem& a, const ChatListItem& b);
};
// From the id alone, so rows that compare equal hash alike.
size_t qHash(const ChatListItem& chat, size_t seed = 0) noexcept;

struct ChatMember {
    QString userId;
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> avatarUrl;
    QString role;  // "admin" or "member"
    std::optional<bool> isOnline;
    std::optional<qint64> lastReadId;
    std::optional<QString> joinedAt;

    static std::optional<ChatMember> fromJson(const Json::Value& value, QString* error = nullptr);
    static std::optional<QList<ChatMember>> listFromJson(const Json::Value& value, QString* error = nullptr);

    QString displayName() const;
};
