/*
 * Moves folders between the service's JSON and the program's records. ChatFolder goes both ways,
 * as fromJson can read what toJson writes, while ChatFolderInput only goes out, as a request body.
 * The two writers treat absence differently: a folder writes all its fields but an unset icon, a
 * request leaves out whatever optional field was not set.
 */
#include "chat_model/folderrecords.h"

#include <QHash>
#include <QJsonArray>

#include "chat_model/recordsupport.h"

std::optional<ChatFolder> ChatFolder::fromJson(const Json::Value& value, QString* error) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    Json::Reader r(value);
    ChatFolder f;
    f.id = r.string("id");
    f.userId = r.string("userId");
    f.title = r.string("title");
    f.icon = r.optString("icon");
    // Required like the flags below: a folder without a position fails instead of landing at 0.
    f.position = r.int64("position");
    f.includePrivate = r.boolean("includePrivate");
    f.includeGroups = r.boolean("includeGroups");
    f.excludeMuted = r.boolean("excludeMuted");
    f.excludeRead = r.boolean("excludeRead");
    f.excludeArchived = r.boolean("excludeArchived");
    f.createdAt = r.string("createdAt");
    f.updatedAt = r.string("updatedAt");
    // The three lists must be present even when they are empty. Their order is kept, which matters
    // for the pinned ids, since a folder shows its pinned chats in the order of this list.
    f.includedChatIds = r.stringList("includedChatIds");
    f.excludedChatIds = r.stringList("excludedChatIds");
    f.pinnedChatIds = r.stringList("pinnedChatIds");
    return RecordSupport::finish(r, std::move(f), error);
}

std::optional<QList<ChatFolder>> ChatFolder::listFromJson(const Json::Value& value, QString* error) {
    return Json::decodeList<ChatFolder>(value, &ChatFolder::fromJson, error);
}

QJsonObject ChatFolder::toJson() const {
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("title"), title},
        {QStringLiteral("position"), position},
        {QStringLiteral("include_private"), includePrivate},
        {QStringLiteral("include_groups"), includeGroups},
        {QStringLiteral("exclude_muted"), excludeMuted},
        {QStringLiteral("exclude_read"), excludeRead},
        {QStringLiteral("exclude_archived"), excludeArchived},
        {QStringLiteral("created_at"), createdAt},
        {QStringLiteral("updated_at"), updatedAt},
        {QStringLiteral("included_chat_ids"), QJsonArray::fromStringList(includedChatIds)},
        {QStringLiteral("excluded_chat_ids"), QJsonArray::fromStringList(excludedChatIds)},
        {QStringLiteral("pinned_chat_ids"), QJsonArray::fromStringList(pinnedChatIds)},
    };
    // Left out instead of written as null; fromJson reads the missing key back as no icon.
    if (icon)
        o.insert(QStringLiteral("icon"), *icon);
    return o;
}

// Uses the id alone because operator== does. With the title mixed in, a renamed folder would equal
// its old copy yet hash differently.
size_t qHash(const ChatFolder& folder, size_t seed) noexcept { return qHash(folder.id, seed); }

// The tests below ask whether a field was set, not what it holds: excludeMuted set to false
// travels as "exclude_muted": false, and only an unset one leaves the key out.
QJsonObject ChatFolderInput::asDictionary() const {
    QJsonObject body;
    body.insert(QStringLiteral("title"), title);
    if (icon)
        body.insert(QStringLiteral("icon"), *icon);
    // A position of 0 is sent too, as the optional is tested and not the number.
    if (position)
        body.insert(QStringLiteral("position"), *position);
    if (includePrivate)
        body.insert(QStringLiteral("include_private"), *includePrivate);
    if (includeGroups)
        body.insert(QStringLiteral("include_groups"), *includeGroups);
    if (excludeMuted)
        body.insert(QStringLiteral("exclude_muted"), *excludeMuted);
    if (excludeRead)
        body.insert(QStringLiteral("exclude_read"), *excludeRead);
    if (excludeArchived)
        body.insert(QStringLiteral("exclude_archived"), *excludeArchived);
    // A list that is set but empty travels as [], which is different from sending no list at all.
    if (includedChatIds)
        body.insert(QStringLiteral("included_chat_ids"), QJsonArray::fromStringList(*includedChatIds));
    if (excludedChatIds)
        body.insert(QStringLiteral("excluded_chat_ids"), QJsonArray::fromStringList(*excludedChatIds));
    if (pinnedChatIds)
        body.insert(QStringLiteral("pinned_chat_ids"), QJsonArray::fromStringList(*pinnedChatIds));
    return body;
}
