/*
 * Backs three contact screens: the contact list, the sheet that adds a contact, and the sheet that
 * starts a private chat or a group. The property setters ignore an unchanged value and otherwise
 * store it and emit its signal. Marks on search rows come from a callback that reads the view
 * model's own state, so a change to that state has to be followed by refreshStates(). Requests run
 * in coroutines whose task object is dropped at once; they carry on without it, and check a
 * QPointer to the view model after the co_await before touching it.
 */
#include "contacts/contactsviewmodels.h"

#include "chat_service/chatservice.h"

namespace {
QString atName(const std::optional<QString>& username) {
    return username ? QStringLiteral("@") + *username : QString();
}
}  // namespace

// ---- ContactsViewModel

ContactsViewModel::ContactsViewModel(QObject* parent) : QObject(parent) {}

void ContactsViewModel::setStore(ContactsStore* store) {
    if (store == m_store)
        return;
    // Cut first, so that later changes in the old store no longer reach this object.
    disconnect(m_countConnection);
    m_store = store;
    if (store)
        m_countConnection = connect(store, &ContactsStore::contactsChanged, this, [this] {
            // Compared with the last announced value: going from 1 contact to 2 emits nothing,
            // going from 1 to 0 does.
            if (isEmpty() != m_wasEmpty) {
                m_wasEmpty = isEmpty();
                emit isEmptyChanged();
            }
        });
    emit storeChanged();
    // The swap can change emptiness without any contactsChanged: replacing a store of 3 contacts
    // with null turns isEmpty() true while m_wasEmpty is still false.
    if (isEmpty() != m_wasEmpty) {
        m_wasEmpty = isEmpty();
        emit isEmptyChanged();
    }
}

void ContactsViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    m_chatService = service;
    emit chatServiceChanged();
}

void ContactsViewModel::setRenameText(const QString& text) {
    if (text == m_renameText)
        return;
    m_renameText = text;
    emit renameTextChanged();
}

void ContactsViewModel::beginRename(const QString& userId) {
    const Contact* c = m_store ? m_store->contact(userId) : nullptr;
    if (!c)
        return;
    // A contact without a custom name starts with an empty field. Text and message are filled
    // before renamingChanged, so the dialog finds them ready when it opens.
    setRenameText(c->customName.value_or(QString()));
    m_renamingUserId = userId;
    m_renameMessage = atName(c->user.username);
    emit renamingChanged();
}

void ContactsViewModel::confirmRename() {
    if (m_renamingUserId.isEmpty())
        return;
    // Must precede cancelRename(), which clears the id. The text is handed over as typed, empty
    // included.
    if (m_store)
        m_store->rename(m_renamingUserId, m_renameText);
    cancelRename();
}

// Also the closing step of confirmRename(). The text is left in place; the next successful
// beginRename() overwrites it.
void ContactsViewModel::cancelRename() {
    if (m_renamingUserId.isEmpty())
        return;
    m_renamingUserId.clear();
    m_renameMessage.clear();
    emit renamingChanged();
}

void ContactsViewModel::remove(const QString& userId) {
    if (m_store)
        m_store->remove(userId);
}

void ContactsViewModel::openChat(const QString& userId) {
    const Contact* c = m_store ? m_store->contact(userId) : nullptr;
    if (!c || !m_chatService)
        return;
    // The user is copied into the coroutine, because the store's contact may change or go away
    // while the request runs.
    auto task = createChat(c->user);
    Q_UNUSED(task);
}

QCoro::Task<> ContactsViewModel::createChat(PublicUser user) {
    QPointer<ContactsViewModel> self = this;
    QPointer<ChatService> service = m_chatService;
    // The chat opens under the user's own name, not the contact's custom one.
    const QString name = user.displayName();
    auto request = service->createChat({user.id}, QStringLiteral("private"), std::nullopt);
    const std::optional<ChatListItem> chat = co_await request;
    if (!self || !chat)
        co_return;
    emit self->chatOpened(chat->id, name);
}

// ---- AddContactViewModel

AddContactViewModel::AddContactViewModel(QObject* parent) : QObject(parent) {
    m_search.results()->setStateOf([this](const PublicUser& u) {
        // Without a store nobody counts as a contact, so rows read "add".
        return m_store && m_store->contains(u.id) ? QStringLiteral("contact") : QStringLiteral("add");
    });
}

void AddContactViewModel::setStore(ContactsStore* store) {
    if (store == m_store)
        return;
    disconnect(m_storeConnection);
    m_store = store;
    if (store)
        m_storeConnection = connect(store, &ContactsStore::contactsChanged, this,
                                    [this] { m_search.results()->refreshStates(); });
    // Marks computed against the previous store are stale now, and the new one may not signal a
    // change for a while.
    m_search.results()->refreshStates();
    emit storeChanged();
}

void AddContactViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    m_chatService = service;
    m_search.setChatService(service);
    emit chatServiceChanged();
}

void AddContactViewModel::setCurrentUserId(const QString& id) {
    if (id == m_currentUserId)
        return;
    m_currentUserId = id;
    m_search.setExcludedUserId(id);
    emit currentUserIdChanged();
}

QString AddContactViewModel::pendingMessage() const { return m_pendingUser ? atName(m_pendingUser->username) : QString(); }

void AddContactViewModel::setContactName(const QString& name) {
    if (name == m_contactName)
        return;
    m_contactName = name;
    emit contactNameChanged();
}

void AddContactViewModel::requestAdd(const QString& userId) {
    const PublicUser* u = m_search.results()->user(userId);
    // Without a store the contact check is skipped and the dialog still opens.
    if (!u || (m_store && m_store->contains(userId)))
        return;
    const QString username = u->username.value_or(QString());
    // An empty username is treated like a missing one: both fall back to the display name.
    setContactName(username.isEmpty() ? u->displayName() : username);
    // Copied, so confirmAdd() still has the user after the search results have moved on.
    m_pendingUser = *u;
    emit pendingChanged();
}

void AddContactViewModel::confirmAdd() {
    if (!m_pendingUser)
        return;
    // The pending user is read here, so cancelAdd() has to come after.
    if (m_store)
        m_store->add(*m_pendingUser, m_contactName);
    cancelAdd();
}

void AddContactViewModel::cancelAdd() {
    if (!m_pendingUser)
        return;
    m_pendingUser.reset();
    emit pendingChanged();
}

// ---- NewChatViewModel

NewChatViewModel::NewChatViewModel(QObject* parent) : QObject(parent) {
    m_search.results()->setStateOf([this](const PublicUser& u) {
        // An empty state leaves the row unmarked.
        return m_selectedIds.contains(u.id) ? QStringLiteral("selected") : QString();
    });
}

void NewChatViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    m_chatService = service;
    m_search.setChatService(service);
    emit chatServiceChanged();
}

void NewChatViewModel::setCurrentUserId(const QString& id) {
    if (id == m_currentUserId)
        return;
    m_currentUserId = id;
    emit currentUserIdChanged();
}

void NewChatViewModel::setMode(Mode mode) {
    if (mode == m_mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void NewChatViewModel::setGroupName(const QString& name) {
    if (name == m_groupName)
        return;
    m_groupName = name;
    emit groupNameChanged();
    updateCanCreate();
}

// A name of blanks alone, such as "   ", does not count, since it trims to nothing.
bool NewChatViewModel::canCreateGroup() const { return !m_selectedIds.isEmpty() && !m_groupName.trimmed().isEmpty(); }

// Has to follow each change to the selection or the group name; m_canCreate remembers the last
// announced answer, so typing a second letter emits nothing.
void NewChatViewModel::updateCanCreate() {
    if (canCreateGroup() == m_canCreate)
        return;
    m_canCreate = canCreateGroup();
    emit canCreateGroupChanged();
}

void NewChatViewModel::setShowPrivacyBlocked(bool show) {
    if (show == m_showPrivacyBlocked)
        return;
    m_showPrivacyBlocked = show;
    emit showPrivacyBlockedChanged();
}

void NewChatViewModel::setCreating(bool creating) {
    if (creating == m_isCreating)
        return;
    m_isCreating = creating;
    emit isCreatingChanged();
}

void NewChatViewModel::setStartingChat(bool starting) {
    if (starting == m_isStartingChat)
        return;
    m_isStartingChat = starting;
    emit isStartingChatChanged();
}

void NewChatViewModel::tap(const QString& userId) {
    if (m_mode == Mode::Group)
        toggleSelection(userId);
    else
        startChat(userId);
}

void NewChatViewModel::toggleSelection(const QString& userId) {
    // removeOne() reports whether the id was there, which makes this a toggle that keeps the order
    // of selection: tapping a, b, a leaves just b.
    if (!m_selectedIds.removeOne(userId))
        m_selectedIds.push_back(userId);
    emit selectionChanged();
    m_search.results()->refreshStates();
    updateCanCreate();
}

void NewChatViewModel::startChat(const QString& userId) {
    const PublicUser* u = m_search.results()->user(userId);
    if (!u || !m_chatService || m_closed || m_isStartingChat)
        return;
    // Raised before the coroutine starts, so a second tap during the request is turned away by the
    // check above.
    setStartingChat(true);
    auto task = runStartChat(*u);
    Q_UNUSED(task);
}

QCoro::Task<> NewChatViewModel::runStartChat(PublicUser user) {
    QPointer<NewChatViewModel> self = this;
    const QString name = user.displayName();
    auto request = m_chatService->createChat({user.id}, QStringLiteral("private"), std::nullopt);
    const std::optional<ChatListItem> chat = co_await request;
    if (!self)
        co_return;
    // Lowered before the result is looked at, so a failed request lets the user tap again.
    self->setStartingChat(false);
    if (!chat || self->m_closed)
        co_return;
    emit self->chatCreated(chat->id, name);
    self->close();
    emit self->dismissRequested();
}

void NewChatViewModel::createGroup() {
    if (!canCreateGroup() || m_isCreating || !m_chatService || m_closed)
        return;
    setShowPrivacyBlocked(false);
    setCreating(true);
    // Selection and trimmed name are passed by value: edits made while the request runs do not
    // alter the group being created.
    auto task = runCreateGroup(m_selectedIds, m_groupName.trimmed());
    Q_UNUSED(task);
}

QCoro::Task<> NewChatViewModel::runCreateGroup(QStringList memberIds, QString title) {
    QPointer<NewChatViewModel> self = this;
    QPointer<ChatService> service = m_chatService;
    auto request = service->createChat(memberIds, QStringLiteral("group"), title);
    const std::optional<ChatListItem> chat = co_await request;
    if (!self)
        co_return;
    self->setCreating(false);
    // A group that arrives after close() is not announced, though the request itself was not
    // cancelled.
    if (self->m_closed)
        co_return;
    if (chat) {
        emit self->chatCreated(chat->id, chat->displayName(self->m_currentUserId));
        self->close();
        emit self->dismissRequested();
        co_return;
    }
    // The service may have gone during the wait, hence the second check. Other errors just end the
    // creating state, without a notice.
    if (service && service->lastCreateChatError() == QStringLiteral("GROUPS_RESTRICTED"))
        self->setShowPrivacyBlocked(true);
}

void NewChatViewModel::close() {
    // Final for this object: nothing sets m_closed back, and startChat() and createGroup() refuse
    // from here on.
    m_closed = true;
    m_search.stop();
}
