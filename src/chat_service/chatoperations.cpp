// The chat operations of the chat service: each sends one request, tests the
// status itself and never throws. Archive and unarchive move the row before
// the request and keep the move when it fails; every other change is made
// only after a successful reply.
#include "chat_service/chatoperations.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>

#include "chat_service/chatservice.h"
#include "chat_service/messageoperations.h"
#include "platform/apipath.h"
#include "platform/iso8601.h"
#include "platform/json.h"
#include "platform/log.h"

namespace {
const QString kChats = QStringLiteral("/api/chats");

// Without a tail the path names the chat itself, as updateChat needs; the other callers add a part
// such as "/leave".
QString chatPath(const QString& chatId, const char* tail = "") { return ApiPath("/api/chats").id(chatId).add(tail); }

// An optional text member of a reply whose keys are taken as written.
std::optional<QString> optionalMember(const QByteArray& body, const char* key, bool* decoded) {
    // The result is none in two cases that decoded keeps apart: the reply could not be read, or it
    // was read and holds no such value.
    const std::optional<QJsonObject> obj = Json::parseObject(body);
    if (!obj) {
        *decoded = false;
        return std::nullopt;
    }
    Json::Reader r(*obj, Json::Reader::KeysAsIs);
    std::optional<QString> value = r.optString(Json::Field(key));
    *decoded = r.ok();
    return *decoded ? value : std::nullopt;
}
}  // namespace

namespace ChatOperations {
// Checks the type at each level, so an unexpected body gives none. {"error": {"code": "x"}} gives
// x, while {"error": "x"} stops because error is not an object.
std::optional<QString> errorCode(const QByteArray& body) {
    const std::optional<QJsonObject> obj = Json::parseObject(body);
    if (!obj)
        return std::nullopt;
    const QJsonValue error = obj->value(QStringLiteral("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue code = error.toObject().value(QStringLiteral("code"));
    if (!code.isString())
        return std::nullopt;
    return code.toString();
}
}  // namespace ChatOperations

// Holds a value only when the last createChat got a status other than 200 or 201 with a readable
// code. A failed request or an undecodable reply leaves it empty.
std::optional<QString> ChatService::lastCreateChatError() const { return m_operations->lastCreateChatError; }

// The arguments are taken by value, here and in the other coroutines, because the caller's own
// objects may be gone when the function resumes after a co_await.
QCoro::Task<std::optional<ChatListItem>> ChatService::createChat(QStringList memberIds, QString type,
                                                                 std::optional<QString> title) {
    // The service may be destroyed while the request runs. self then turns null, and no member may
    // be touched after the wait until it has been tested.
    QPointer<ChatService> self(this);
    m_operations->lastCreateChatError.reset();
    QJsonObject body{{QStringLiteral("member_ids"), QJsonArray::fromStringList(memberIds)},
                     {QStringLiteral("type"), type}};
    // Without a title the key is left out of the request, not sent as null.
    if (title)
        body.insert(QStringLiteral("title"), *title);
    const Outcome<ApiReply> reply = co_await apiPost(kChats, body);
    if (!self)
        co_return std::nullopt;
    if (!reply) {
        Log::api().error(QStringLiteral("createChat: %1").arg(reply.error().description()));
        co_return std::nullopt;
    }
    if (reply->status != 200 && reply->status != 201) {
        m_operations->lastCreateChatError = ChatOperations::errorCode(reply->data);
        co_return std::nullopt;
    }
    QString why;
    const std::optional<QJsonDocument> doc = Json::parse(reply->data, &why);
    std::optional<ChatListItem> chat;
    // why takes the reason from whichever step fails, the parse or the decoding, so one log line
    // below serves both.
    if (doc)
        chat = ChatListItem::fromJson(doc->isObject() ? QJsonValue(doc->object()) : QJsonValue(), &why);
    if (!chat) {
        Log::api().error(QStringLiteral("createChat: %1").arg(why));
        co_return std::nullopt;
    }
    // The new row arrives with the refetched list.
    co_await fetchChats();
    // This is the chat decoded from the reply, whatever the refetch brought. No member is used
    // after that wait, so self needs no second test.
    co_return chat;
}

QCoro::Task<bool> ChatService::leaveChat(QString chatId) {
    QPointer<ChatService> self(this);
    const Outcome<ApiReply> reply = co_await apiPost(chatPath(chatId, "/leave"), QJsonObject());
    if (!self || !reply || reply->status != 200)
        co_return false;
    // The chat is gone wherever it was listed, the archive included.
    removeChat(chatId);
    removeArchivedChat(chatId);
    co_return true;
}

QCoro::Task<bool> ChatService::archiveChat(QString chatId) {
    QPointer<ChatService> self(this);
    const int row = m_chats.indexOf(chatId);
    if (row < 0)
        co_return false;
    // Must be a copy: at() returns a reference into m_chats, and removeChat below deletes that
    // row.
    ChatListItem archived = m_chats.at(row);
    // The pin is dropped with the move, so a chat restored from this row comes back unpinned and
    // sorts by its activity.
    archived.pinnedAt.reset();
    // A local time that stands until the reply's archived_at replaces it, and stays if the reply
    // has none that can be read.
    archived.archivedAt = Iso8601::now();
    removeChat(chatId);
    // Clears any archived row with the same id, so the insert cannot leave two. Row 0 fits the
    // archive order, which puts the latest archivedAt first.
    removeArchivedChat(chatId);
    insertArchivedChat(0, archived);

    const Outcome<ApiReply> reply = co_await apiPost(chatPath(chatId, "/archive"), QJsonObject());
    if (!self || !reply || reply->status != 200)
        co_return false;
    bool decoded = false;
    const std::optional<QString> at = optionalMember(reply->data, "archived_at", &decoded);
    if (decoded && at)
        modifyArchivedChat(chatId, [&at](ChatListItem& c) { c.archivedAt = at; });
    co_return true;
}

QCoro::Task<bool> ChatService::unarchiveChat(QString chatId) {
    QPointer<ChatService> self(this);
    const int row = m_archivedChats.indexOf(chatId);
    if (row < 0)
        co_return false;
    // Copied before the removal for the same reason as in archiveChat.
    ChatListItem restored = m_archivedChats.at(row);
    restored.archivedAt.reset();
    removeArchivedChat(chatId);
    removeChat(chatId);
    // Appended first and then moved to its place by the sort; removing any live row with this id
    // beforehand prevents a duplicate.
    m_chats.append(restored);
    sortChats();

    const Outcome<ApiReply> reply = co_await apiDelete(chatPath(chatId, "/archive"));
    // No member is used here; self is tested only so that a destroyed service reports false.
    co_return self && reply && reply->status == 200;
}

// The row's mutedUntil is not changed here, by muting or unmuting. As no member is used after the
// wait, no QPointer is needed.
QCoro::Task<bool> ChatService::muteChat(QString chatId, QString duration) {
    const QJsonObject body{{QStringLiteral("duration"), duration}};
    const Outcome<ApiReply> reply = co_await apiPost(chatPath(chatId, "/mute"), body);
    co_return reply && reply->status == 200;
}

QCoro::Task<bool> ChatService::unmuteChat(QString chatId) {
    const Outcome<ApiReply> reply = co_await apiDelete(chatPath(chatId, "/mute"));
    co_return reply && reply->status == 200;
}

QCoro::Task<bool> ChatService::pinChat(QString chatId) {
    QPointer<ChatService> self(this);
    const Outcome<ApiReply> reply = co_await apiPost(chatPath(chatId, "/pin"), QJsonObject());
    if (!self || !reply || reply->status != 200)
        co_return false;
    bool decoded = false;
    const std::optional<QString> at = optionalMember(reply->data, "pinned_at", &decoded);
    // Without a readable pinned_at the local time is used, so the chat still counts as pinned and
    // sorts among the pinned ones.
    applyPinChange(chatId, at ? *at : Iso8601::now());
    co_return true;
}

QCoro::Task<bool> ChatService::unpinChat(QString chatId) {
    QPointer<ChatService> self(this);
    const Outcome<ApiReply> reply = co_await apiDelete(chatPath(chatId, "/pin"));
    if (!self || !reply || reply->status != 200)
        co_return false;
    applyPinChange(chatId, std::nullopt);
    co_return true;
}

// The order depends on pinnedAt, so the sort follows the change, and saving last stores the rows
// in their new order.
void ChatService::applyPinChange(const QString& chatId, const std::optional<QString>& pinnedAt) {
    modifyChat(chatId, [&pinnedAt](ChatListItem& c) { c.pinnedAt = pinnedAt; });
    sortChats();
    saveChats();
}

// Only the values given are sent and later copied to the row. An empty text that is present counts
// as given.
QCoro::Task<bool> ChatService::updateChat(QString chatId, std::optional<QString> title,
                                          std::optional<QString> avatarUrl) {
    QPointer<ChatService> self(this);
    QJsonObject body;
    if (title)
        body.insert(QStringLiteral("title"), *title);
    if (avatarUrl)
        body.insert(QStringLiteral("avatar_url"), *avatarUrl);
    const Outcome<ApiReply> reply = co_await apiPatch(chatPath(chatId), body);
    if (!self || !reply || reply->status != 200)
        co_return false;
    // A chat that is not in the live list still counts as updated; there is just no row to change
    // or save.
    if (m_chats.indexOf(chatId) < 0)
        co_return true;
    // Capturing by reference is fine because modifyChat runs the callback before it returns.
    modifyChat(chatId, [&](ChatListItem& c) {
        if (title)
            c.title = title;
        if (avatarUrl)
            c.avatarUrl = avatarUrl;
    });
    saveChats();
    co_return true;
}

QCoro::Task<std::optional<QString>> ChatService::uploadGroupAvatar(QString chatId, QByteArray imageData) {
    QPointer<ChatService> self(this);
    // Name and type are fixed and the bytes go out unconverted, so the caller must pass JPEG data.
    const QString fileName = QStringLiteral("avatar.jpg");
    const QString mimeType = QStringLiteral("image/jpeg");
    const Outcome<ApiReply> reply = co_await apiUpload(chatPath(chatId, "/avatar"), imageData, fileName, mimeType);
    if (!self)
        co_return std::nullopt;
    if (!reply) {
        Log::api().error(QStringLiteral("uploadGroupAvatar: %1").arg(reply.error().description()));
        co_return std::nullopt;
    }
    if (reply->status != 200)
        co_return std::nullopt;
    QString why;
    const std::optional<QJsonObject> obj = Json::parseObject(reply->data, &why);
    std::optional<QString> url;
    if (obj) {
        Json::Reader r(*obj);
        const QString value = r.string("avatarUrl");
        if (r.ok())
            url = value;
        else
            why = r.error();
    } else if (why.isEmpty()) {
        // Keeps the log line from ending without a reason when parseObject gave none.
        why = QStringLiteral("reply is not an object");
    }
    if (!url) {
        Log::api().error(QStringLiteral("uploadGroupAvatar: %1").arg(why));
        co_return std::nullopt;
    }
    // Saves only if a live row was changed; the caller gets the address either way.
    if (modifyChat(chatId, [&url](ChatListItem& c) { c.avatarUrl = url; }))
        saveChats();
    co_return url;
}
