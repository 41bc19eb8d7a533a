#pragma once
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

#include "platform/json.h"

// One attachment of a message.
struct MediaItem {
    QString url;
    std::optional<QString> thumbUrl;
    QString type;  // MIME type
    std::optional<QString> name;
    std::optional<qint64> size;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<double> duration;

    // The service's form (snake_case keys). The cache's own form uses the
    // field names as they stand; pass KeysAsIs to read that.
    static std::optional<MediaItem> fromJson(const Json::Value& value, QString* error = nullptr,
                                             Json::Reader::KeyStyle keys = Json::Reader::ConvertFromSnakeCase);
    // The cache's form: "url", "thumbUrl", "type", "name", "size", "width",
    // "height", "duration"; absent fields left out.
    QJsonObject toJson() const;

    // Lower-case extension of the name, or of the URL's last path component.
    QString fileExtension() const;
    // An audio MIME type or a known audio file extension.
    bool isAudioType() const;
    // A voice note rather than a music track.
    bool isVoice() const;
    // The title of a music attachment: its file name without extension.
    QString trackName() const;
    // The file name shown for the attachment.
    QString displayName() const;

    friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

// The sender summary embedded in a message.
struct MessageSender {
    std::optional<QString> username;
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> avatarUrl;

    static std::optional<MessageSender> fromJson(const Json::Value& value, QString* error = nullptr);
    QString displayName() const;

    friend bool operator==(const MessageSender&, const MessageSender&) = default;
};

// The quoted message of a reply.
struct ReplyTo {
    qint64 id = 0;
    std::optional<QString> text;
    std::optional<QString> senderName;
    // The quoted message was deleted for everyone: the quote keeps no text of
    // it. Known on this device only (the cache marks it); never in the JSON.
    bool deleted = false;

    static std::optional<ReplyTo> fromJson(const Json::Value& value, QString* error = nullptr);

    friend bool operator==(const ReplyTo&, const ReplyTo&) = default;
};

// One message. Its id is negative while it is an optimistic copy of a send
// from this device. forwardedFromId and clientId exist only on this device:
// they never come from the service's JSON.
struct Message {
    qint64 id = 0;
    QString chatId;
    std::optional<QString> senderId;
    std::optional<QString> text;
    QList<MediaItem> media;
    std::optional<qint64> replyToMessageId;
    std::optional<ReplyTo> replyTo;
    std::optional<QString> forwardedFromName;
    std::optional<QString> forwardedFromId;
    std::optional<QString> editedAt;
    std::optional<QString> deletedAt;
    std::optional<bool> deleted;
    std::optional<MessageSender> sender;
    QString createdAt;
    std::optional<QString> clientId;

    static std::optional<Message> fromJson(const Json::Value& value, QString* error = nullptr);
    // A whole page; one bad message fails the page.
    static std::optional<QList<Message>> listFromJson(const Json::Value& value, QString* error = nullptr);

    // Deleted by its mark or by a deletion time (any value).
    bool isDeleted() const { return deleted.value_or(false) || deletedAt.has_value(); }
    // The one-line preview of the chat list.
    QString listPreview() const;
    // The text a bubble shows.
    QString displayText() const;

    friend bool operator==(const Message&, const Message&) = default;
};
