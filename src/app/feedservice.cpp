/*
 * Converts feed posts between JSON and Post, and sets up the feed store. Reading goes through one
 * Json::Reader that gathers failures, and writing mirrors the same keys. The store's constructor
 * only takes a pointer to the shared API client, which it does not delete.
 */
#include "app/feedservice.h"

#include <QJsonArray>

#include "platform/json.h"
#include "session/apiclient.h"

std::optional<Post> Post::fromJson(const Json::Value& value, QString* error) {
    if (!value.isObject()) {
        if (error) *error = QStringLiteral("not an object");
        return std::nullopt;
    }
    // Fields are read without a check after each one; r.ok() below decides for the whole record,
    // so a partly filled Post is never returned.
    Json::Reader r(value, Json::Reader::KeysAsIs);
    Post p;
    p.id = r.string("id");
    p.authorId = r.optString("authorId");
    p.authorName = r.string("authorName");
    p.authorUsername = r.optString("authorUsername");
    p.authorAvatarUrl = r.optString("authorAvatarUrl");
    p.text = r.string("text");
    // Each media item is parsed with the same key mode as the post.
    p.media = r.list<MediaItem>("media", [](const Json::Value& v, QString* why) {
        return MediaItem::fromJson(v, why, Json::Reader::KeysAsIs);
    });
    p.editedAt = r.optString("editedAt");
    p.createdAt = r.string("createdAt");
    p.likes = r.int64("likes");
    p.likedByMe = r.boolean("likedByMe");
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return p;
}

QJsonObject Post::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    if (authorId) o.insert(QStringLiteral("authorId"), *authorId);
    o.insert(QStringLiteral("authorName"), authorName);
    if (authorUsername) o.insert(QStringLiteral("authorUsername"), *authorUsername);
    if (authorAvatarUrl) o.insert(QStringLiteral("authorAvatarUrl"), *authorAvatarUrl);
    o.insert(QStringLiteral("text"), text);
    QJsonArray items;
    for (const MediaItem& m : media)
        items.append(m.toJson());
    // Written even when empty, unlike the optional fields, because fromJson reads media as a
    // required list.
    o.insert(QStringLiteral("media"), items);
    if (editedAt) o.insert(QStringLiteral("editedAt"), *editedAt);
    o.insert(QStringLiteral("createdAt"), createdAt);
    o.insert(QStringLiteral("likes"), likes);
    o.insert(QStringLiteral("likedByMe"), likedByMe);
    return o;
}

FeedService::FeedService(QObject* parent) : QObject(parent), m_api(&APIClient::shared()) {}
