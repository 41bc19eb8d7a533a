/*
 * Keeps the pages of the chats tab in step with the chat service, the signed-in user, the search
 * and the edit mode. Their changes lead to scheduleRefresh(), and refreshNow() then hands each
 * existing page its filtered chats, the people found and its settings. In the other direction a
 * page's signals come here, and the view model asks the service to act or emits a push signal for
 * the navigator. The fetches and the user search are coroutines that carry a generation number and
 * stop after a wait once that number has moved on. appear() fetches nothing without a chat
 * service, so that is set first.
 */
#include "chat_list/chatslistviewmodel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <utility>
#include <vector>

#include "chat_list/chatlistactions.h"
#include "chat_service/chatservice.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "platform/log.h"
#include "platform/saturating.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "session/authservice.h"

namespace {
const QString kAll = QStringLiteral("all");
}

ChatsListViewModel::ChatsListViewModel(QObject* parent) : QObject(parent) {
    m_refreshTimer = new QTimer(this);
    // Single shot with interval 0: it fires once control is back in the event loop, so a burst of
    // signals costs one refresh.
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(0);
    QObject::connect(m_refreshTimer, &QTimer::timeout, this, &ChatsListViewModel::refreshNow);
    QObject::connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
        if (SettingKeys::allFolderPosition.is(key))
            scheduleRefresh();
    });
    QObject::connect(&L10n::shared(), &L10n::languageChanged, this, &ChatsListViewModel::scheduleRefresh);
    // The bars and buttons follow changed at once, while the rows wait for the timer, as they need
    // a refresh of the pages.
    QObject::connect(&m_editMode, &ChatListEditMode::changed, this, &ChatsListViewModel::stateChanged);
    QObject::connect(&m_editMode, &ChatListEditMode::rowsChanged, this, &ChatsListViewModel::scheduleRefresh);
}

ChatsListViewModel::~ChatsListViewModel() = default;

// ---- inputs

void ChatsListViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    // Dropped one by one because some of them come from the service's models, which a disconnect
    // from the service alone would leave attached.
    for (const auto& c : std::as_const(m_serviceConnections))
        QObject::disconnect(c);
    m_serviceConnections.clear();
    m_chatService = service;
    m_editMode.setChatService(service);
    if (service) {
        watchModel(service->chatsModel());
        watchModel(service->archivedChatsModel());
        watchModel(service->foldersModel());
        m_serviceConnections << QObject::connect(service, &ChatService::chatListKnownChanged, this,
                                                 &ChatsListViewModel::scheduleRefresh);
        // Another account is shown (a switch, a sign-out that moves on to the
        // next account): its folders and archive come in; the shell fetches
        // its chats. Queued, so the fetches start once the switch is done.
        m_serviceConnections << QObject::connect(service, &ChatService::accountReset, this,
                                                 &ChatsListViewModel::fetchAccountLists, Qt::QueuedConnection);
    }
    emit chatServiceChanged();
    // The pages show the service's rows from the first frame on.
    refreshNow();
}

// Each kind of change leads to the same full refresh. The signals' row numbers are not used, as
// applyState() finds the differences for each page itself. The connections join
// m_serviceConnections so that a change of service removes them too.
void ChatsListViewModel::watchModel(QObject* model) {
    auto* m = qobject_cast<QAbstractItemModel*>(model);
    if (!m)
        return;
    const auto refresh = [this] { scheduleRefresh(); };
    m_serviceConnections << QObject::connect(m, &QAbstractItemModel::rowsInserted, this, refresh)
                         << QObject::connect(m, &QAbstractItemModel::rowsRemoved, this, refresh)
                         << QObject::connect(m, &QAbstractItemModel::rowsMoved, this, refresh)
                         << QObject::connect(m, &QAbstractItemModel::dataChanged, this, refresh)
                         << QObject::connect(m, &QAbstractItemModel::modelReset, this, refresh)
                         << QObject::connect(m, &QAbstractItemModel::layoutChanged, this, refresh);
}

void ChatsListViewModel::setAuthService(AuthService* service) {
    if (service == m_authService)
        return;
    if (m_authService)
        QObject::disconnect(m_authService, nullptr, this, nullptr);
    m_authService = service;
    if (service) {
        QObject::connect(service, &AuthService::currentUserChanged, this, &ChatsListViewModel::scheduleRefresh);
        QObject::connect(service, &AuthService::storedSessionReadChanged, this, [this] {
            // While the session is still being read, the first test fails and m_fetchWhenRead
            // stays set. Once it is read, the exchange clears the flag even when nobody is signed
            // in, so a waiting appear() leads to one fetch at most.
            if (m_authService && !m_authService->isReadingStoredSession() && std::exchange(m_fetchWhenRead, false) &&
                m_authService->isAuthenticated())
                fetchAll(m_appearGeneration);
        });
    }
    emit authServiceChanged();
    scheduleRefresh();
}

void ChatsListViewModel::setHasNavigator(bool has) {
    if (has == m_hasNavigator)
        return;
    m_hasNavigator = has;
    emit hasNavigatorChanged();
}

void ChatsListViewModel::setSearchText(const QString& text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // Before the first appear() the text only filters the chats; the search for people, which asks
    // the service, starts from then on.
    if (m_appeared)
        scheduleUserSearch(text);
    scheduleRefresh();
}

void ChatsListViewModel::setSearchScope(const QString& scope) {
    if (scope == m_searchScope)
        return;
    m_searchScope = scope;
    emit searchScopeChanged();
    scheduleRefresh();
}

void ChatsListViewModel::setSearching(bool searching) {
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    emit isSearchingChanged();
    if (m_appeared && !searching) {
        ++m_searchGeneration;  // the pending search is cancelled
        // The people go with the search, and since the generation has moved on, a late answer
        // cannot bring them back.
        m_foundUsers.clear();
    }
    scheduleRefresh();
}

void ChatsListViewModel::setProfilePushRequest(int request) {
    if (request == m_profilePushRequest)
        return;
    m_profilePushRequest = request;
    emit profilePushRequestChanged();
    // The number is only a trigger: a new value pushes the profile whose id is set at that moment.
    // The id therefore has to be set first, as setProfilePushUserId() pushes nothing itself.
    if (m_appeared && m_hasNavigator && !m_profilePushUserId.isEmpty())
        emit pushUserProfile(m_profilePushUserId);
}

void ChatsListViewModel::setProfilePushUserId(const QString& id) {
    if (id == m_profilePushUserId)
        return;
    m_profilePushUserId = id;
    emit profilePushRequestChanged();
}

// ---- derived state

QString ChatsListViewModel::currentUserId() const {
    // The auth service's answer counts even when it is empty; the chat service is asked only when
    // no auth service is set.
    if (m_authService)
        return m_authService->currentUserId();
    return m_chatService ? m_chatService->currentUserId().value_or(QString()) : QString();
}

// Without a service the result is "empty". A search text skips the check for an empty list, so
// people found can be shown to a user who has no chats yet. Folders decide between one list and
// the pager.
QString ChatsListViewModel::content() const {
    // No chats: the empty state once the list is known to be empty; until
    // then (a first start, the service not yet answered) nothing.
    if (!m_chatService || (m_chatService->chats().isEmpty() && m_searchText.isEmpty()))
        return m_chatService && !m_chatService->chatListKnown() ? QStringLiteral("loading") : QStringLiteral("empty");
    return m_chatService->folders().isEmpty() ? QStringLiteral("list") : QStringLiteral("pager");
}

// The bulk bar wins over the folder pills: with folders present and one chat selected in edit mode
// the answer is "bulk", and it returns to "pills" once the selection is empty, unless a search is
// on.
QString ChatsListViewModel::bottomBar() const {
    if (m_editMode.showBulkBar())
        return QStringLiteral("bulk");
    if (m_chatService && !m_chatService->folders().isEmpty() && !m_isSearching)
        return QStringLiteral("pills");
    return QStringLiteral("none");
}

bool ChatsListViewModel::showFolderEditButton() const {
    return m_chatService && !m_chatService->folders().isEmpty() && !m_editMode.isEditing();
}

bool ChatsListViewModel::showArchiveButton() const {
    if (!m_chatService || m_editMode.isEditing())
        return false;
    // Wherever the archive row shows, and over the empty state while
    // something is archived, so the archive stays reachable.
    if (content() == QLatin1String("empty"))
        return !m_chatService->archivedChats().isEmpty();
    return folderSelection() == kAll;
}

int ChatsListViewModel::archivedUnread() const {
    if (!m_chatService)
        return 0;
    // Summed in 64 bits and cut to the int range at the end. Negative counts add nothing: 3, -1
    // and 5 give 8.
    qint64 sum = 0;
    for (const ChatListItem& chat : m_chatService->archivedChats())
        sum = Saturating::add(sum, std::max<qint64>(chat.unreadCount, 0));
    return int(std::min<qint64>(sum, std::numeric_limits<int>::max()));
}

// ---- search

QList<ChatListItem> ChatsListViewModel::applySearch(const QList<ChatListItem>& chats) const {
    const QString& query = m_searchText;
    if (query.isEmpty())
        return chats;
    // The scope "messages" turns titles off and "chats" turns previews off; with another value
    // both are searched. The text is used as typed here, spaces included, whereas the search for
    // people trims it.
    const bool titles = m_searchScope != QLatin1String("messages");
    const bool previews = m_searchScope != QLatin1String("chats");
    const QString uid = currentUserId();
    QList<ChatListItem> kept;
    for (const ChatListItem& chat : chats) {
        const bool byTitle = titles && chat.displayName(uid).contains(query, Qt::CaseInsensitive);
        const bool byPreview = previews && !byTitle && chat.lastMessagePreview &&
                               chat.lastMessagePreview->contains(query, Qt::CaseInsensitive);
        if (byTitle || byPreview)
            kept.append(chat);
    }
    return kept;
}

// Leaves out people who already appear as the other user of a chat in the shown rows. It works on
// the filtered chats, so someone whose chat the search has hidden is still listed as a person.
QList<PublicUser> ChatsListViewModel::peopleResults(const QList<ChatListItem>& shown) const {
    if (m_searchText.trimmed().isEmpty() || m_searchScope == QLatin1String("messages"))
        return {};
    QSet<QString> peers;
    for (const ChatListItem& chat : shown)
        if (chat.otherUser)
            peers.insert(chat.otherUser->id);
    QList<PublicUser> people;
    for (const PublicUser& user : m_foundUsers)
        if (!peers.contains(user.id))
            people.append(user);
    return people;
}

void ChatsListViewModel::scheduleUserSearch(const QString& text) {
    // The number is raised even for an empty text, so clearing the field also stops a search that
    // is waiting or under way.
    const quint64 generation = ++m_searchGeneration;  // cancels the previous one
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        if (!m_foundUsers.isEmpty()) {
            m_foundUsers.clear();
            emit stateChanged();
            scheduleRefresh();
        }
        return;
    }
    runUserSearch(trimmed, generation);
}

// The text is taken by value because the coroutine outlives the call that started it. The wait of
// 0.3 seconds keeps quick typing from asking the service for each letter: "an" followed by "ann"
// within that time sends only "ann".
QCoro::Task<> ChatsListViewModel::runUserSearch(QString trimmed, quint64 generation) {
    QPointer<ChatsListViewModel> self(this);
    co_await Clock::sleep(0.3);
    // self is tested first, since the generation and the service are members of an object that may
    // be gone after the wait.
    if (!self || generation != m_searchGeneration || !m_chatService)
        co_return;
    auto search = m_chatService->searchUsers(trimmed);
    const QList<PublicUser> users = co_await search;
    // Tested again because a newer text may have been typed during the request; without this an
    // old answer arriving late would replace the newer one.
    if (!self || generation != m_searchGeneration)
        co_return;
    const QString uid = currentUserId();
    QList<PublicUser> found;
    for (const PublicUser& user : users)
        if (user.id != uid)
            found.append(user);
    m_foundUsers = found;
    emit stateChanged();
    scheduleRefresh();
}

void ChatsListViewModel::openChat(const PublicUser& user) {
    if (!m_chatService)
        return;
    const QString name = user.displayName();
    QPointer<ChatsListViewModel> self(this);
    QPointer<ChatService> service(m_chatService);
    // Everything the coroutine needs comes in as a parameter and not as a capture: captures live
    // in the lambda object, which is gone when openChat() returns, while parameters are copied
    // into the coroutine's own frame.
    auto run = [](QPointer<ChatsListViewModel> self, QPointer<ChatService> service, QString userId,
                  QString name) -> QCoro::Task<> {
        auto create = service->createChat({userId}, QStringLiteral("private"), std::nullopt);
        const std::optional<ChatListItem> chat = co_await create;
        if (!self || !chat)
            co_return;
        if (self->m_hasNavigator)
            emit self->pushChat(chat->id, name);
    };
    run(self, service, user.id, name);
}

// ---- folder tabs

QList<ChatsListViewModel::FolderTab> ChatsListViewModel::tabs() const {
    QList<FolderTab> result;
    if (m_chatService)
        for (const ChatFolder& folder : m_chatService->folders())
            result.append({folder.id, folder.title, folder});
    // The stored position may be out of date, so it is held within the list. With three folders, 5
    // puts the "All" tab last at 3 and -1 puts it first.
    const int at = std::clamp(allFolderPosition(), 0, int(result.size()));
    result.insert(at, {kAll, qtTrId("all"), std::nullopt});
    return result;
}

QVariantList ChatsListViewModel::folderTabs() const {
    QVariantList list;
    for (const FolderTab& tab : tabs())
        // A folder's own name is the user's and isolated; the "All" tab's is ours.
        list.append(QVariantMap{{QStringLiteral("id"), tab.id},
                                {QStringLiteral("title"), tab.folder ? Bidi::isolate(tab.title) : tab.title}});
    return list;
}

int ChatsListViewModel::allFolderPosition() const {
    const qint64 stored = SettingKeys::allFolderPosition.get();
    return int(std::clamp<qint64>(stored, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void ChatsListViewModel::setFolderSelection(const QString& id) {
    // "all" and an empty id both mean the "All" tab and are stored as no id, so switching between
    // the two is no change.
    const std::optional<QString> next = id == kAll || id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    if (next == m_selectedFolderId)
        return;
    m_selectedFolderId = next;
    emit stateChanged();
    scheduleRefresh();
}

// refreshPage() puts the result of this search into the page, which is how the page still has a
// copy to hand back after the service has dropped the folder.
std::optional<ChatFolder> ChatsListViewModel::folderFor(const QString& tabId) const {
    if (tabId == kAll || !m_chatService)
        return std::nullopt;
    for (const ChatFolder& folder : m_chatService->folders())
        if (folder.id == tabId)
            return folder;
    // A folder that is gone keeps the copy its page was made from.
    if (const auto it = m_pages.constFind(tabId); it != m_pages.constEnd() && (*it)->folder())
        return (*it)->folder();
    return std::nullopt;
}

QString ChatsListViewModel::pageIdentity(const QString& tabId) const {
    if (tabId == kAll)
        return kAll;
    const std::optional<ChatFolder> folder = folderFor(tabId);
    if (!folder)
        return tabId;
    // Sorted so that the same chats in another order give the same identity. Folder f1 with b and
    // a included, none excluded and c pinned gives "f1|a,b||c"; a change of members or pins gives
    // another text, a new title does not.
    auto joined = [](QStringList ids) {
        ids.sort();
        return ids.join(QLatin1Char(','));
    };
    return folder->id + QLatin1Char('|') + joined(folder->includedChatIds) + QLatin1Char('|') +
           joined(folder->excludedChatIds) + QLatin1Char('|') + joined(folder->pinnedChatIds);
}

QList<ChatListItem> ChatsListViewModel::chatsForTab(const QString& tabId) const {
    if (!m_chatService)
        return {};
    if (tabId == kAll)
        return m_chatService->chats();
    const std::optional<ChatFolder> folder = folderFor(tabId);
    return folder ? m_chatService->chats(*folder, currentUserId()) : QList<ChatListItem>();
}

// Pages are made when first asked for. An existing one is returned as it is, because refreshNow()
// keeps it up to date; a new one is filled before it is returned, so it does not start out empty.
ChatListController* ChatsListViewModel::page(const QString& tabId) {
    if (ChatListController* existing = m_pages.value(tabId))
        return existing;
    auto* controller = new ChatListController(this);
    m_pages.insert(tabId, controller);
    QObject::connect(controller, &ChatListController::chatTapped, this, [this](const ChatListItem& chat) {
        // In edit mode a tap selects or deselects the chat in place of opening it.
        if (m_editMode.isEditing())
            m_editMode.toggle(chat.id);
        else
            requestChat(chat);
    });
    QObject::connect(controller, &ChatListController::userTapped, this,
                     [this](const PublicUser& user) { openChat(user); });
    QObject::connect(controller, &ChatListController::archiveTapped, this, [this] {
        if (m_hasNavigator)
            emit pushArchive();
    });
    QObject::connect(controller, &ChatListController::actionRequested, this, &ChatsListViewModel::rowAction);
    refreshPage(tabId, controller, tabs());
    return controller;
}

void ChatsListViewModel::requestChat(const ChatListItem& chat) {
    if (m_hasNavigator)
        emit pushChat(chat.id, chat.displayName(currentUserId()));
}

void ChatsListViewModel::reorder(const QStringList& ids) {
    // The place of "all" among the tabs is also the number of folders before it: f1, all, f2
    // stores 1 and sends the folders as f1, f2. If "all" is missing, indexOf() gives -1 and 0 is
    // stored.
    const int position = std::max<int>(0, int(ids.indexOf(kAll)));
    SettingKeys::allFolderPosition.set(position);
    QStringList folderIds = ids;
    folderIds.removeAll(kAll);
    if (m_chatService)
        m_chatService->reorderFolders(folderIds);  // the result is not looked at
    pushAllFolderPosition(position);
    emit stateChanged();
    scheduleRefresh();
}

// Sends the position to the server. A failure is only logged, and the position already stored on
// this device stays in use. No member is touched after the wait, so the view model may go
// meanwhile.
QCoro::Task<> ChatsListViewModel::pushAllFolderPosition(int position) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("chats_folder_all_position"), position}}).toJson(QJsonDocument::Compact);
    auto put = APIClient::shared().putAuthRaw(QStringLiteral("/api/settings"), body);
    const Outcome<ApiReply> reply = co_await put;
    if (!reply)
        Log::api().error(QStringLiteral("pushAllFolderPosition failed: %1").arg(reply.error().description()));
    else if (reply->status < 200 || reply->status > 299)
        Log::api().error(QStringLiteral("pushAllFolderPosition failed: HTTP %1").arg(reply->status));
}

// ---- row actions

void ChatsListViewModel::setShowNewChat(bool show) {
    if (show == m_showNewChat)
        return;
    m_showNewChat = show;
    emit stateChanged();
}

QString ChatsListViewModel::folderPickerChatName() const {
    return m_folderPickerChat ? Bidi::isolate(m_folderPickerChat->displayName(currentUserId())) : QString();
}

// Delete and the folder picker only remember the chat and let the view ask; confirmDelete() or
// closeFolderPicker() carries on from there. The other actions run at once.
void ChatsListViewModel::rowAction(const QString& action, const ChatListItem& chat) {
    if (action == QLatin1String("delete")) {
        m_chatToDelete = chat;
        emit stateChanged();
    } else if (action == QLatin1String("add_to_folder")) {
        m_folderPickerChat = chat;
        emit stateChanged();
    } else {
        runAction(action, chat);
    }
}

QCoro::Task<> ChatsListViewModel::runAction(QString action, ChatListItem chat) {
    // The guarded pointer turns null if the service goes during a wait, which is why it is tested
    // once more before the refetch below. An action name not handled here does nothing.
    QPointer<ChatService> service(m_chatService);
    if (!service)
        co_return;
    if (action == QLatin1String("archive")) {
        auto run = ChatListActions::runOne(service, chat.id, [](ChatService& s, const QString& id) {
            return s.archiveChat(id);
        });
        co_await run;
    } else if (action == QLatin1String("pin")) {
        auto call = service->pinChat(chat.id);
        co_await call;
    } else if (action == QLatin1String("unpin")) {
        auto call = service->unpinChat(chat.id);
        co_await call;
    } else if (action == QLatin1String("mute") || action == QLatin1String("unmute")) {
        auto call = action == QLatin1String("mute") ? service->muteChat(chat.id, QStringLiteral("8h"))
                                                    : service->unmuteChat(chat.id);
        // Accepted: the row's list is fetched again so the mute shows at once.
        if ((co_await call) && service) {
            auto refetch = service->fetchChats();
            co_await refetch;
        }
    }
}

void ChatsListViewModel::confirmDelete() {
    if (!m_chatToDelete)
        return;
    // Copied before the reset, because the leave still needs the chat after m_chatToDelete is
    // empty.
    const ChatListItem chat = *m_chatToDelete;
    m_chatToDelete.reset();  // the alert closes at once
    emit stateChanged();
    runLeave(chat);
}

QCoro::Task<> ChatsListViewModel::runLeave(ChatListItem chat) {
    auto run = ChatListActions::runOne(m_chatService, chat.id, [](ChatService& s, const QString& id) {
        return s.leaveChat(id);
    });
    co_await run;
}

void ChatsListViewModel::cancelDelete() {
    if (!m_chatToDelete)
        return;
    m_chatToDelete.reset();
    emit stateChanged();
}

void ChatsListViewModel::closeFolderPicker() {
    if (!m_folderPickerChat)
        return;
    m_folderPickerChat.reset();
    emit stateChanged();
    if (m_chatService)
        m_chatService->fetchFolders();  // whatever changed in the sheet
}

void ChatsListViewModel::newChatCreated(const QString& chatId, const QString& title) {
    setShowNewChat(false);
    if (m_hasNavigator)
        emit pushChat(chatId, title);
}

void ChatsListViewModel::openChatById(const QString& chatId) {
    if (chatId.isEmpty() || !m_hasNavigator)
        return;
    if (m_chatService) {
        // Both lists are searched, as an archived chat can be opened by id too. The pointers avoid
        // copying the lists.
        for (const QList<ChatListItem>* list : {&m_chatService->chats(), &m_chatService->archivedChats()})
            for (const ChatListItem& chat : *list)
                if (chat.id == chatId) {
                    emit pushChat(chat.id, chat.displayName(currentUserId()));
                    return;
                }
    }
    // A chat in neither list is opened all the same, with an empty title.
    emit pushChat(chatId, QString());
}

// ---- lifecycle

void ChatsListViewModel::appear() {
    m_appeared = true;
    // A new number ends a chain of fetches left over from an earlier appearance, so two do not run
    // on side by side.
    const quint64 generation = ++m_appearGeneration;
    // Nothing is asked of the service before the account's token has been
    // read (at a start, the keyring may first have to be unlocked).
    if (m_authService && m_authService->isReadingStoredSession())
        m_fetchWhenRead = true;
    else
        fetchAll(generation);
    scheduleRefresh();
}

void ChatsListViewModel::disappear() {
    // Stops the chain before its next fetch; a request already sent still finishes. m_appeared
    // stays true, so searches and account changes are still acted on.
    ++m_appearGeneration;
}

// Fetches the chats, then the folders, then the archive, each only after the one before has ended.
// After each of the first two waits the chain stops if the view model or the service is gone or
// the generation has changed.
QCoro::Task<> ChatsListViewModel::fetchAll(quint64 generation) {
    QPointer<ChatsListViewModel> self(this);
    QPointer<ChatService> service(m_chatService);
    if (!service)
        co_return;
    auto chats = service->fetchChats();
    co_await chats;
    if (!self || !service || generation != m_appearGeneration)
        co_return;
    auto folders = service->fetchFolders();
    co_await folders;
    if (!self || !service || generation != m_appearGeneration)
        co_return;
    auto archived = service->fetchArchivedChats();
    co_await archived;
}

void ChatsListViewModel::fetchAccountLists() {
    if (!m_appeared)
        return;
    // The raised number also stops a fetchAll() still running for the account shown before.
    accountLists(++m_appearGeneration);
}

QCoro::Task<> ChatsListViewModel::accountLists(quint64 generation) {
    QPointer<ChatsListViewModel> self(this);
    QPointer<ChatService> service(m_chatService);
    if (!service)
        co_return;
    auto folders = service->fetchFolders();
    co_await folders;
    if (!self || !service || generation != m_appearGeneration)
        co_return;
    auto archived = service->fetchArchivedChats();
    co_await archived;
}

// A timer already running is left alone, so further calls join the refresh that is due.
void ChatsListViewModel::scheduleRefresh() {
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void ChatsListViewModel::refreshNow() {
    // A refresh still due is covered by this one, so the timer is stopped to avoid doing the work
    // twice.
    m_refreshTimer->stop();
    const QList<FolderTab> all = tabs();
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
        refreshPage(it.key(), it.value(), all);
    emit stateChanged();
}

void ChatsListViewModel::refreshPage(const QString& tabId, ChatListController* controller,
                                     const QList<FolderTab>& tabs) {
    Q_UNUSED(tabs);
    const bool all = tabId == kAll;
    // The people are later compared with these filtered chats, so the search has to be applied
    // first.
    const QList<ChatListItem> shown = applySearch(chatsForTab(tabId));
    controller->setCurrentUserId(currentUserId());
    controller->setAllScope(all);
    controller->setEditingFolders(m_editMode.isEditing());
    controller->setSelectedChatIds(m_editMode.selectedIds());
    controller->setFolder(folderFor(tabId));
    // Comes after the settings so that rows announced here are drawn with the current user,
    // selection and pins. The archive row belongs to the "All" page alone and is absent in edit
    // mode.
    controller->applyState(shown, peopleResults(shown), archivedUnread(), all && !m_editMode.isEditing());
}
