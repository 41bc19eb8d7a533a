// The folder operations of the chat service. Toggling a chat and reordering
// change the published folders before the request and keep the change when
// it fails; create, update and delete change them only after a success.
#include "chat_service/folderoperations.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>

#include "chat_model/chatordering.h"
#include "chat_service/chatservice.h"
#include "platform/apipath.h"
#include "platform/json.h"
#include "platform/log.h"

namespace {
// Listing and creating use this path as it is, and reorderFolders appends its suffix to it. The
// calls for a single folder build theirs through ApiPath instead, with the id as a part of its
// own.
const QString kFolders = QStringLiteral("/api/folders");

// Gives the folder in a reply body, or nothing with the reason in `why`. A body that parses but
// holds an array is passed on as a null value, so ChatFolder::fromJson decides what to make of it.
std::optional<ChatFolder> decodeFolder(const QByteArray& data, QString* why) {
    const std::optional<QJsonDocument> doc = Json::parse(data, why);
    if (!doc)
        return std::nullopt;
    return ChatFolder::fromJson(doc->isObject() ? QJsonValue(doc->object()) : QJsonValue(), why);
}
}  // namespace

namespace FolderOperations {
// Works in two passes: first the ids in their order, then the folders not yet placed. With folders
// A, B, C and ids C, X, A, C the result is C at 0, A at 2 and B at 4: X matches nothing and the
// second C is skipped, but both still use up an index.
QList<ChatFolder> reordered(const QList<ChatFolder>& folders, const QStringList& ids) {
    QList<ChatFolder> out;
    QSet<QString> placed;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (placed.contains(ids[i]))
            continue;
        for (const ChatFolder& f : folders) {
            if (f.id == ids[i]) {
                ChatFolder copy = f;
                copy.position = i;
                out.push_back(copy);
                placed.insert(f.id);
                break;
            }
        }
    }
    // Counting on from the number of ids, not from the number of folders placed, keeps these
    // positions above the index positions of the first pass even when some ids were unknown or
    // repeated.
    qint64 next = ids.size();
    for (const ChatFolder& f : folders) {
        if (placed.contains(f.id))
            continue;
        ChatFolder copy = f;
        copy.position = next++;
        out.push_back(copy);
        // Noting the id here too means that a second folder with the same id in the input is
        // dropped, so ids are unique in the result.
        placed.insert(f.id);
    }
    return out;
}

// One pass both removes the chat and drops duplicates. From a, b, a, toggling a leaves b, while
// toggling c gives a, b, c.
QStringList toggled(const QStringList& includedChatIds, const QString& chatId) {
    QStringList out;
    bool removed = false;
    for (const QString& id : includedChatIds) {
        if (id == chatId) {
            removed = true;
            continue;
        }
        if (!out.contains(id))
            out.push_back(id);
    }
    // The chat was not in the list, so this toggle is an addition, and it goes to the end.
    if (!removed)
        out.push_back(chatId);
    return out;
}
}  // namespace FolderOperations

// Replaces the folders only after the whole reply has been decoded; any failure on the way leaves
// the present list and its cache as they were.
QCoro::Task<> ChatService::fetchFolders() {
    QPointer<ChatService> self(this);
    // An answer for the account shown before a switch is not this account's.
    const quint64 epoch = m_accountEpoch;
    const Outcome<ApiReply> reply = co_await apiGet(kFolders);
    // The pointer is tested first because reading m_accountEpoch needs a living service, which may
    // have been destroyed during the wait.
    if (!self || epoch != m_accountEpoch)
        co_return;
    if (!reply) {
        Log::api().error(QStringLiteral("fetchFolders: %1").arg(reply.error().description()));
        co_return;
    }
    if (reply->status != 200) {
        Log::api().error(QStringLiteral("fetchFolders: http %1").arg(reply->status));
        co_return;
    }
    QString why;
    std::optional<QList<ChatFolder>> folders;
    if (const std::optional<QJsonObject> obj = Json::parseObject(reply->data, &why)) {
        Json::Reader r(*obj);
        QList<ChatFolder> list = r.list<ChatFolder>("folders", &ChatFolder::fromJson);
        // The reader gathers errors while it reads, so the list counts only once ok() has been
        // asked; a list with a faulty entry is not taken in part.
        if (r.ok())
            folders = std::move(list);
        else
            why = r.error();
    } else if (why.isEmpty()) {
        why = QStringLiteral("reply is not an object");
    }
    if (!folders) {
        Log::api().error(QStringLiteral("fetchFolders: %1").arg(why));
        co_return;
    }
    // Sorted before it is handed to setFolders, so the list is already in order when it is
    // published.
    ChatOrdering::sortFolders(*folders);
    setFolders(*folders);
    cacheFolders();
    Log::api().error(QStringLiteral("fetchFolders: loaded %1 folders").arg(this->folders().size()));
}

QCoro::Task<std::optional<ChatFolder>> ChatService::createFolder(ChatFolderInput input) {
    QPointer<ChatService> self(this);
    const Outcome<ApiReply> reply = co_await apiPost(kFolders, input.asDictionary());
    if (!self)
        co_return std::nullopt;
    if (!reply) {
        Log::api().error(QStringLiteral("createFolder: %1").arg(reply.error().description()));
        co_return std::nullopt;
    }
    // Another status ends the call without a log line; the caller sees only the empty result.
    if (reply->status != 200 && reply->status != 201)
        co_return std::nullopt;
    QString why;
    const std::optional<ChatFolder> folder = decodeFolder(reply->data, &why);
    if (!folder) {
        Log::api().error(QStringLiteral("createFolder: %1").arg(why));
        co_return std::nullopt;
    }
    // Added at the end for the moment; the sort that follows moves it to its proper place before
    // the cache is written.
    insertFolder(int(folders().size()), *folder);
    sortFolders();
    cacheFolders();
    co_return folder;
}

QCoro::Task<std::optional<ChatFolder>> ChatService::updateFolder(QString id, ChatFolderInput input) {
    QPointer<ChatService> self(this);
    const Outcome<ApiReply> reply = co_await apiPatch(ApiPath("/api/folders").id(id), input.asDictionary());
    if (!self)
        co_return std::nullopt;
    if (!reply) {
        Log::api().error(QStringLiteral("updateFolder: %1").arg(reply.error().description()));
        co_return std::nullopt;
    }
    if (reply->status != 200)
        co_return std::nullopt;
    QString why;
    const std::optional<ChatFolder> folder = decodeFolder(reply->data, &why);
    if (!folder) {
        Log::api().error(QStringLiteral("updateFolder: %1").arg(why));
        co_return std::nullopt;
    }
    // If there is no folder to modify, the service's answer is added as a new entry, so an
    // accepted update still ends up in the list.
    if (!modifyFolder(id, [&folder](ChatFolder& f) { f = *folder; }))
        insertFolder(int(folders().size()), *folder);
    sortFolders();
    cacheFolders();
    co_return folder;
}

QCoro::Task<bool> ChatService::toggleChatInFolder(QString chatId, QString folderId) {
    QPointer<ChatService> self(this);
    const int row = m_folders.indexOf(folderId);
    if (row < 0)
        co_return false;
    // Taken as a copy because the list entry is modified just below, while the title and icon are
    // still needed for the request.
    const ChatFolder folder = m_folders.at(row);
    const QStringList included = FolderOperations::toggled(folder.includedChatIds, chatId);
    modifyFolder(folderId, [&included](ChatFolder& f) { f.includedChatIds = included; });

    // The request repeats the present title and icon beside the new chat list, so a toggle changes
    // nothing but the chats.
    ChatFolderInput input;
    input.title = folder.title;
    input.icon = folder.icon;
    input.includedChatIds = included;
    const std::optional<ChatFolder> updated = co_await updateFolder(folderId, input);
    // updateFolder has already put the service's answer into the list, so only success is left to
    // report.
    co_return self && updated.has_value();
}

QCoro::Task<bool> ChatService::deleteFolder(QString id) {
    QPointer<ChatService> self(this);
    const Outcome<ApiReply> reply = co_await apiDelete(ApiPath("/api/folders").id(id));
    if (!self)
        co_return false;
    if (!reply) {
        Log::api().error(QStringLiteral("deleteFolder: %1").arg(reply.error().description()));
        co_return false;
    }
    // Both 204 and 200 count as deleted. With another status, 404 included, the folder stays in
    // the list.
    if (reply->status != 204 && reply->status != 200)
        co_return false;
    removeFolder(id);
    cacheFolders();
    co_return true;
}

QCoro::Task<bool> ChatService::reorderFolders(QStringList ids) {
    QPointer<ChatService> self(this);
    setFolders(FolderOperations::reordered(folders(), ids));
    cacheFolders();  // kept like the local order, whatever the service answers
    const QString path = kFolders + QStringLiteral("/reorder");
    // The ids go out just as the caller gave them, with repeated or unknown ones still among them;
    // only the local list is tidied by reordered().
    const QJsonObject body{{QStringLiteral("ids"), QJsonArray::fromStringList(ids)}};
    const Outcome<ApiReply> reply = co_await apiPost(path, body);
    if (!self)
        co_return false;
    if (!reply) {
        Log::api().error(QStringLiteral("reorderFolders: %1").arg(reply.error().description()));
        co_return false;
    }
    // Tells only whether the service accepted the order; the local list is not touched again here.
    co_return reply->status == 200;
}
