/*
 * Builds the chat list's records from JSON and gives them the titles, equality and hashes that
 * lists and hash containers use. Each record's fromJson turns away a value that is no object,
 * reads its fields through one Json::Reader and passes reader and record to finish; the list forms
 * run that same function over the rows. Titles are worked out on demand, so a custom name set
 * through ContactNames shows without decoding the chat again.
 */
#include "chat_model/chatrecords.h"

#include <QHash>

#include "platform/l10n.h"
#include "chat_model/recordsupport.h"
#include "chat_model/contactnames.h"
#include "session/displayname.h"

using RecordSupport::finish;

namespace {
// Mixes in whether there is a value before the value itself, so an absent text and an empty one
// take different paths: absent adds one step (false), empty adds two (true, then the empty text).
size_t mixOptional(size_t seed, const std::optional<QString>& v) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, v.has_value());
    return v ? combine(seed, *v) : seed;
}
}  // namespace

// ---- OtherUser

std::optional<OtherUser> OtherUser::fromJson(const Json::Value& value, QString* error) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    Json::Reader r(value);
    OtherUser u;
    // Reads are not checked one by one: a bad field lets the later reads run, and the failure only
    // surfaces when finish gets the reader. The names are in camel case while the keys arrive as
    // "first_name", so matching them is the reader's work.
    u.id = r.string("id");
    u.username = r.optString("username");
    u.firstName = r.optString("firstName");
    u.lastName = r.optString("lastName");
    u.avatarUrl = r.optString("avatarUrl");
    u.lastSeenAt = r.optString("lastSeenAt");
    u.lastSeenApprox = r.optString("lastSeenApprox");
    u.isOnline = r.boolean("isOnline");
    u.lastReadId = r.int64("lastReadId");
    u.lastDeliveredId = r.int64("lastDeliveredId");
    return finish(r, std::move(u), error);
}

QString OtherUser::displayName() const { return personDisplayName(username, firstName, lastName); }

// Covers the same ten fields as the defaulted operator==. A field left out here would only cost
// collisions, but mixing in something that equality ignores would let equal users hash differently
// and break lookups.
size_t qHash(const OtherUser& u, size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, u.id);
    seed = mixOptional(seed, u.username);
    seed = mixOptional(seed, u.firstName);
    seed = mixOptional(seed, u.lastName);
    seed = mixOptional(seed, u.avatarUrl);
    seed = mixOptional(seed, u.lastSeenAt);
    seed = mixOptional(seed, u.lastSeenApprox);
    seed = combine(seed, u.isOnline);
    seed = combine(seed, u.lastReadId);
    return combine(seed, u.lastDeliveredId);
}

// ---- ChatListItem

std::optional<ChatListItem> ChatListItem::fromJson(const Json::Value& value, QString* error) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    Json::Reader r(value);
    ChatListItem c;
    c.id = r.string("id");
    c.type = r.string("type");
    c.title = r.optString("title");
    c.avatarUrl = r.optString("avatarUrl");
    c.messageSeq = r.int64("messageSeq");
    c.pinnedMessageId = r.optInt64("pinnedMessageId");
    c.myPinnedMessageId = r.optInt64("myPinnedMessageId");
    c.lastMessageAt = r.optString("lastMessageAt");
    c.lastMessagePreview = r.optString("lastMessagePreview");
    c.lastMessageSenderName = r.optString("lastMessageSenderName");
    c.createdAt = r.string("createdAt");
    c.unreadCount = r.int64("unreadCount");
    c.mutedUntil = r.optString("mutedUntil");
    c.pinnedAt = r.optString("pinnedAt");
    c.archivedAt = r.optString("archivedAt");
    c.lastReadId = r.int64("lastReadId");
    c.otherUser = r.optRecord<OtherUser>("otherUser", &OtherUser::fromJson);
    return finish(r, std::move(c), error);
}

std::optional<QList<ChatListItem>> ChatListItem::listFromJson(const Json::Value& value, QString* error) {
    return Json::decodeList<ChatListItem>(value, &ChatListItem::fromJson, error);
}

// A private chat titled "Team" whose peer has the custom name "Ann" shows "Ann"; without the
// custom name it shows "Team", with an empty title the peer's own name, and without a peer the
// translated "chat".
QString ChatListItem::displayName(const QString& currentUserId,
                                  const std::optional<QString>& savedMessagesTitle) const {
    Q_UNUSED(currentUserId);
    // Tested first so that no custom name or stored title can replace it. A title passed in is
    // used as it is, even when empty.
    if (type == QLatin1String("saved"))
        return savedMessagesTitle ? *savedMessagesTitle : qtTrId("saved_messages");
    if (otherUser) {
        // customName never returns a blank text, so being present is enough. The move takes the
        // text out of the local optional, which a plain return of *custom would copy.
        if (std::optional<QString> custom = ContactNames::customName(otherUser->id))
            return std::move(*custom);
    }
    if (title && !title->isEmpty())
        return *title;
    if (otherUser)
        return otherUser->displayName();
    return qtTrId("chat");
}

// Written out by hand, so a new field takes part only once it is added here. The peer is compared
// whole: one who comes online makes the row unequal.
bool operator==(const ChatListItem& a, const ChatListItem& b) {
    return a.id == b.id && a.type == b.type && a.title == b.title && a.avatarUrl == b.avatarUrl &&
           a.messageSeq == b.messageSeq && a.pinnedMessageId == b.pinnedMessageId &&
           a.myPinnedMessageId == b.myPinnedMessageId && a.lastMessageAt == b.lastMessageAt &&
           a.lastMessagePreview == b.lastMessagePreview && a.lastMessageSenderName == b.lastMessageSenderName &&
           a.unreadCount == b.unreadCount && a.mutedUntil == b.mutedUntil && a.pinnedAt == b.pinnedAt &&
           a.archivedAt == b.archivedAt && a.lastReadId == b.lastReadId && a.otherUser == b.otherUser;
}

size_t qHash(const ChatListItem& chat, size_t seed) noexcept { return qHash(chat.id, seed); }

// ---- ChatMember

std::optional<ChatMember> ChatMember::fromJson(const Json::Value& value, QString* error) {
    if (!RecordSupport::isObject(value, error))
        return std::nullopt;
    Json::Reader r(value);
    ChatMember m;
    m.userId = r.string("userId");
    m.username = r.optString("username");
    m.firstName = r.optString("firstName");
    m.lastName = r.optString("lastName");
    m.avatarUrl = r.optString("avatarUrl");
    m.role = r.string("role");
    // Optional here but required in OtherUser: a member sent without the flag stays distinct from
    // one who is offline.
    m.isOnline = r.optBool("isOnline");
    m.lastReadId = r.optInt64("lastReadId");
    m.joinedAt = r.optString("joinedAt");
    return finish(r, std::move(m), error);
}

std::optional<QList<ChatMember>> ChatMember::listFromJson(const Json::Value& value, QString* error) {
    return Json::decodeList<ChatMember>(value, &ChatMember::fromJson, error);
}

QString ChatMember::displayName() const { return personDisplayName(username, firstName, lastName); }
