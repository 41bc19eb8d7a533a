/*
 * Keeps one account's published chat state and its lifecycle. connect shows the cached lists
 * before it opens the socket, so there is something on screen while the network works; disconnect
 * ends the socket but keeps the lists. Changing to another user first empties what was held for
 * the former one. Changes to the lists pass through small wrappers around the models, and those
 * that replace a chat list whole also trim the set of online users to people still known. Requests
 * go out through the shared APIClient.
 */
#include "chat_service/chatservice.h"

#include <QWebSocket>
#include <algorithm>

#include "chat_model/chatordering.h"
#include "chat_model/contactnames.h"
#include "platform/json.h"
#include "platform/log.h"
#include "session/apiclient.h"

namespace {
NullChatNotifier& nullNotifier() {
    static NullChatNotifier n;
    return n;
}
NullChatFeedback& nullFeedback() {
    static NullChatFeedback f;
    return f;
}
}  // namespace

ChatService::ChatService(QObject* parent)
    : ShellChatService(parent), m_store(std::make_unique<MessageStore>()) {
    init();
}

ChatService::ChatService(const QString& storePath, QObject* parent)
    : ShellChatService(parent), m_store(std::make_unique<MessageStore>(storePath)) {
    init();
}

ChatService::~ChatService() {
    // The socket is a child and goes with the service; none of its signals
    // may reach a half-destroyed service.
    if (m_socket)
        m_socket->disconnect(this);
}

void ChatService::init() {
    // Set before anything can use them; together with the setters' fallback, this means calls
    // through the two pointers need no null test.
    m_notifier = &nullNotifier();
    m_feedback = &nullFeedback();
    // Contacts count as known users, so a change to them can drop someone from the online set. The
    // call is qualified because ChatService::connect hides QObject's.
    QObject::connect(ContactNames::notifier(), &ContactNamesNotifier::changed, this, &ChatService::trimOnlineUsers);
}

// Null puts the shared no-op object back.
void ChatService::setNotifier(ChatNotifier* notifier) { m_notifier = notifier ? notifier : &nullNotifier(); }
void ChatService::setFeedback(ChatFeedback* feedback) { m_feedback = feedback ? feedback : &nullFeedback(); }

void ChatService::setConnected(bool connected) {
    if (m_isConnected == connected)
        return;
    m_isConnected = connected;
    emit isConnectedChanged();
}

// ---- lifecycle

void ChatService::connect(const QString& token, const QString& userId) {
    Q_UNUSED(token);  // every opening of the socket asks for a fresh token itself
    Log::ws().error(QStringLiteral("Connect: userId=%1").arg(userId));
    // Taken before showCachedChats, which overwrites m_currentUserId; afterwards the comparison
    // would always be true.
    const bool sameUser = m_currentUserId == std::optional<QString>(userId);
    showCachedChats(userId);
    m_shouldReconnect = true;
    // Not connected yet only because its handshake runs: a new socket would
    // start that over, and the sends it carries are still on their way.
    if (sameUser && m_socket && !m_socketLost && !m_socketOpen)
        return;
    m_store->markOrphanedOptimisticsFailed();
    openWebSocket();
}

// The former account's rows are cleared before the new owner is set, so two accounts do not mix.
// The first user, or the same one again, causes no reset.
void ChatService::showCachedChats(const QString& userId) {
    if (m_currentUserId && *m_currentUserId != userId)
        resetAccountState();
    m_currentUserId = userId;
    m_store->setCurrentOwner(userId);
    showCachedLists(userId);
}

void ChatService::showCachedLists(const QString& userId) {
    // The cached rows in the list's own order (pinned first) and the cached
    // folders, so the first frame of the chat list is the one the service's
    // answer will confirm.
    const QList<ChatListItem> cached = m_store->chats(userId);
    // An empty cache does not prove that the user has no chats, so the list is then left alone and
    // not marked as known.
    if (!cached.isEmpty()) {
        QList<ChatListItem> live;
        QList<ChatListItem> archived;
        for (const ChatListItem& c : cached)
            (c.archivedAt ? archived : live).push_back(c);
        ChatOrdering::sortChatList(live);
        setChats(live);
        // The live list is replaced by the cached one, but an archive that already has rows is
        // kept.
        if (!archived.isEmpty() && archivedChats().isEmpty()) {
            ChatOrdering::sortArchive(archived);
            setArchivedChats(archived);
        }
        setChatListKnown(true);
    }
    // Folders already present win over the cache. Cached JSON that cannot be parsed or decoded is
    // passed over, and the folders stay empty.
    if (folders().isEmpty()) {
        if (const std::optional<QByteArray> json = m_store->folderList(userId)) {
            QString why;
            std::optional<QJsonDocument> doc = Json::parse(*json, &why);
            std::optional<QList<ChatFolder>> list =
                doc ? ChatFolder::listFromJson(doc->isArray() ? QJsonValue(doc->array()) : QJsonValue(), &why)
                    : std::nullopt;
            if (list) {
                ChatOrdering::sortFolders(*list);
                setFolders(*list);
            }
        }
    }
}

void ChatService::setChatListKnown(bool known) {
    if (m_chatListKnown == known)
        return;
    m_chatListKnown = known;
    emit chatListKnownChanged();
}

// Writes the folders as the JSON array that showCachedLists reads back. Without a current user
// there is no owner to store it under.
void ChatService::cacheFolders() {
    if (!m_currentUserId)
        return;
    QJsonArray list;
    for (const ChatFolder& f : folders())
        list.append(f.toJson());
    m_store->saveFolderList(Json::compact(list), *m_currentUserId);
}

// Empties everything tied to the account. accountReset comes last, so its listeners find the state
// already cleared.
void ChatService::resetAccountState() {
    ++m_accountEpoch;
    m_chatsRefetchQueued = false;
    setChatListKnown(false);
    setChats({});
    setArchivedChats({});
    setFolders({});
    m_typingTokens.clear();
    if (!m_typingUsers.isEmpty()) {
        m_typingUsers.clear();
        emit typingUsersChanged();
    }
    // The list setters above have trimmed this set already: with both chat lists empty, only
    // contacts can be left in it. The signal is sent only if there were some.
    if (!m_onlineUsers.isEmpty()) {
        m_onlineUsers.clear();
        emit onlineUsersChanged();
    }
    m_groupReadState.clear();
    m_pushedDuringFetch.clear();
    m_readsDuringFetch.clear();
    m_behind = false;
    m_catchUpOwed = false;
    m_heldUpTo.clear();
    m_fillingGaps.clear();
    emit accountReset();
}

void ChatService::disconnect() {
    // Cleared first, so that nothing run by the teardown below finds reconnecting still wanted.
    m_shouldReconnect = false;
    stopPing();
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
        // deleteLater lets this run even from the timer's own signal; the null pointer makes a
        // second call skip the block.
        m_reconnectTimer->deleteLater();
        m_reconnectTimer = nullptr;
    }
    ++m_generation;  // a socket still waiting for its token is abandoned
    releaseSocket(true);
    setConnected(false);
    // Emitted on each call, even when there was no connection, unlike isConnectedChanged.
    emit didDisconnect();
}

// Empties the live list only; the archive, the folders and the known flag stay.
void ChatService::clearChats() { setChats({}); }

void ChatService::purgeStore(const QString& ownerId) { m_store->purge(ownerId); }

// ---- published state

QVariantMap ChatService::typingUsersMap() const {
    QVariantMap out;
    for (auto it = m_typingUsers.cbegin(); it != m_typingUsers.cend(); ++it) {
        // A hash set has no fixed order, so the names are sorted to give the same list for the
        // same users.
        QStringList users(it.value().cbegin(), it.value().cend());
        users.sort();
        out.insert(it.key(), users);
    }
    return out;
}

QStringList ChatService::onlineUsersList() const {
    QStringList out(m_onlineUsers.cbegin(), m_onlineUsers.cend());
    out.sort();
    return out;
}

void ChatService::setChats(const QList<ChatListItem>& chats) {
    m_chats.setItems(chats);
    trimOnlineUsers();
}
void ChatService::setArchivedChats(const QList<ChatListItem>& chats) {
    m_archivedChats.setItems(chats);
    trimOnlineUsers();
}

// Known means the other user of a live or archived chat, or a contact. trimOnlineUsers applies the
// same rule, and the two must stay in step.
bool ChatService::isKnownUser(const QString& userId) const {
    for (const ChatListModel* list : {&m_chats, &m_archivedChats})
        for (const ChatListItem& c : list->items())
            if (c.otherUser && c.otherUser->id == userId)
                return true;
    return ContactNames::isContact(userId);
}

void ChatService::trimOnlineUsers() {
    if (m_onlineUsers.isEmpty())
        return;
    // Collected once, so that testing each online user does not walk both lists again.
    QSet<QString> known;
    for (const ChatListModel* list : {&m_chats, &m_archivedChats})
        for (const ChatListItem& c : list->items())
            if (c.otherUser)
                known.insert(c.otherUser->id);
    const qsizetype before = m_onlineUsers.size();
    m_onlineUsers.removeIf([&known](const QString& id) { return !known.contains(id) && !ContactNames::isContact(id); });
    // Users are only taken out above, so an equal size means an unchanged set.
    if (m_onlineUsers.size() != before)
        emit onlineUsersChanged();
}
void ChatService::setFolders(const QList<ChatFolder>& folders) { m_folders.setItems(folders); }

bool ChatService::modifyChat(const QString& chatId, const std::function<void(ChatListItem&)>& change) {
    return m_chats.modify(chatId, change);
}
bool ChatService::modifyArchivedChat(const QString& chatId, const std::function<void(ChatListItem&)>& change) {
    return m_archivedChats.modify(chatId, change);
}
bool ChatService::modifyFolder(const QString& folderId, const std::function<void(ChatFolder&)>& change) {
    return m_folders.modify(folderId, change);
}

// Unlike setChats, this does not trim the online users; someone known only through the removed
// chat stays until the next trim.
int ChatService::removeChat(const QString& chatId) { return m_chats.removeAll(chatId); }
int ChatService::removeArchivedChat(const QString& chatId) { return m_archivedChats.removeAll(chatId); }
int ChatService::removeFolder(const QString& folderId) { return m_folders.removeAll(folderId); }
void ChatService::insertChat(int row, const ChatListItem& chat) { m_chats.insert(row, chat); }
void ChatService::insertArchivedChat(int row, const ChatListItem& chat) { m_archivedChats.insert(row, chat); }
void ChatService::insertFolder(int row, const ChatFolder& folder) { m_folders.insert(row, folder); }

namespace {
// The chat-list and archive orders of ChatOrdering, as comparisons on rows in
// place, so a re-sort moves row numbers instead of whole rows (the event path
// re-sorts after every message). tst_chatservice checks that both agree with
// ChatOrdering::sortChatList and ::sortArchive.
const QString& activityKey(const ChatListItem& c) { return c.lastMessageAt ? *c.lastMessageAt : c.createdAt; }

// Pinned chats come first, latest pin on top; the others go by latest activity. Times are compared
// as text, so a later time must also be the greater text. Equal keys give false, as
// std::stable_sort requires.
bool chatListBefore(const ChatListItem& a, const ChatListItem& b) {
    if (a.pinnedAt.has_value() != b.pinnedAt.has_value())
        return a.pinnedAt.has_value();
    if (a.pinnedAt)
        return ChatOrdering::compareCodePoints(*a.pinnedAt, *b.pinnedAt) > 0;
    return ChatOrdering::compareCodePoints(activityKey(a), activityKey(b)) > 0;
}

// A row without archivedAt is compared as an empty text and so sinks below the rows that have a
// time.
bool archiveBefore(const ChatListItem& a, const ChatListItem& b) {
    static const QString none;
    return ChatOrdering::compareCodePoints(a.archivedAt ? *a.archivedAt : none, b.archivedAt ? *b.archivedAt : none) > 0;
}

// The stable order of the rows as a permutation (order[i]: the row that goes to i).
QList<int> sortedOrder(const QList<ChatListItem>& rows, bool (*before)(const ChatListItem&, const ChatListItem&)) {
    QList<int> order(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        order[i] = int(i);
    // Rows with equal keys keep their present order, so they cause no moves. With activity keys 1,
    // 3, 2 the result is {1, 2, 0}: row 1 goes to the top, then row 2, then row 0.
    std::stable_sort(order.begin(), order.end(), [&rows, before](int x, int y) { return before(rows[x], rows[y]); });
    return order;
}
}  // namespace

// A list already in order gives the identity permutation, for which reorder announces nothing.
void ChatService::sortChats() { m_chats.reorder(sortedOrder(m_chats.items(), &chatListBefore)); }
void ChatService::sortArchivedChats() { m_archivedChats.reorder(sortedOrder(m_archivedChats.items(), &archiveBefore)); }
// Folders are sorted as a copy of the whole list, not through a permutation.
void ChatService::sortFolders() { m_folders.sort(&ChatOrdering::sortFolders); }

// Rows are stored under their owner, so nothing is written while no user is set.
void ChatService::saveChats() {
    if (m_currentUserId)
        m_store->saveChats(chats(), *m_currentUserId);
}

QList<ChatListItem> ChatService::chats(const ChatFolder& folder, const QString& currentUserId) const {
    Q_UNUSED(currentUserId);
    return ChatOrdering::chatsMatching(chats(), folder);
}

// ---- REST through this instance's account

QCoro::Task<Outcome<ApiReply>> ChatService::apiGet(QString path) {
    // With m_accountId set, the request is made for that account; otherwise the client's plain
    // authenticated call is used. apiPost chooses the same way.
    if (m_accountId)
        co_return co_await APIClient::shared().getAuthFor(path, *m_accountId);
    co_return co_await APIClient::shared().getAuth(path);
}

QCoro::Task<Outcome<ApiReply>> ChatService::apiPost(QString path, QJsonObject body) {
    if (m_accountId)
        co_return co_await APIClient::shared().postAuthFor(path, body, *m_accountId);
    co_return co_await APIClient::shared().postAuth(path, body);
}

// The Outcome is passed on as it comes: callers first test whether the request failed and then
// look at the HTTP status themselves.
QCoro::Task<Outcome<ApiReply>> ChatService::apiPatch(QString path, QJsonObject body) {
    co_return co_await APIClient::shared().patchAuth(path, body);
}

QCoro::Task<Outcome<ApiReply>> ChatService::apiDelete(QString path) {
    co_return co_await APIClient::shared().deleteAuth(path);
}

QCoro::Task<Outcome<ApiReply>> ChatService::apiUpload(QString path, QByteArray data, QString fileName,
                                                      QString mimeType) {
    co_return co_await APIClient::shared().uploadMultipart(path, data, fileName, mimeType);
}
