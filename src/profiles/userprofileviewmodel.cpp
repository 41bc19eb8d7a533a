/*
 * Drives the profile screen of another user: the fetched profile, the items shared in the private
 * chat, and the message and contact buttons. appear() starts a load that fetches the profile and
 * scans the local message cache; applyShared turns the scan into three row models and the list of
 * tabs. Change signals of the services are passed on as this object's own, and values such as
 * isContact are worked out when read. Coroutines hold guarded pointers, because the screen may be
 * gone when an answer arrives.
 */
#include "profiles/userprofileviewmodel.h"

#include "chat_service/chatservice.h"
#include "contacts/contactsstore.h"
#include "conversation/messagecell.h"
#include "media/imagecache.h"
#include "media/mediapresenter.h"
#include "platform/bidi.h"
#include "platform/l10n.h"
#include "profiles/profilefields.h"
#include "session/authservice.h"

// ---- SharedItemsModel

QVariant SharedItemsModel::data(const QModelIndex& index, int role) const {
    // A stale index past the end gives an empty value, as an unknown role does below.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case UrlRole: return row.url;
    case TitleRole: return row.title;
    case SubtitleRole: return row.subtitle;
    case IconRole: return row.icon;
    default: return {};
    }
}

QHash<int, QByteArray> SharedItemsModel::roleNames() const {
    return {{UrlRole, "url"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}, {IconRole, "icon"}};
}

void SharedItemsModel::setRows(const QList<Row>& rows) {
    // An unchanged scan must not reset the model, since a reset makes attached views rebuild their
    // items.
    if (rows == m_rows)
        return;
    // Compared before the rows are replaced, but announced after the reset has ended, so listeners
    // see the new list.
    const bool countChanges = rows.size() != m_rows.size();
    // A scan replaces the whole list; it runs when the screen appears.
    beginResetModel();
    m_rows = rows;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

// ---- UserProfileViewModel

UserProfileViewModel::UserProfileViewModel(QObject* parent) : QObject(parent) {
    // The presence text is translated, so it has to be read again along with the user's other
    // values.
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        emit userChanged();
        applyShared(m_shared);  // sizes follow the language's number format
    });
}

void UserProfileViewModel::setChatService(ChatService* service) {
    if (service == m_chatService)
        return;
    // Entries that were never connected are empty handles, for which disconnect does nothing.
    for (auto& c : m_chatConnections)
        disconnect(c);
    m_chatService = service;
    if (service) {
        // Any change to the chat list may add or remove the private chat, so each one makes
        // hasExistingChat and the button key be read again.
        auto changed = [this] { emit existingChatChanged(); };
        ChatListModel* chats = service->chatsModel();
        m_chatConnections[0] = connect(chats, &QAbstractItemModel::rowsInserted, this, changed);
        m_chatConnections[1] = connect(chats, &QAbstractItemModel::rowsRemoved, this, changed);
        m_chatConnections[2] = connect(chats, &QAbstractItemModel::dataChanged, this, changed);
        m_chatConnections[3] = connect(chats, &QAbstractItemModel::modelReset, this, changed);
    }
    emit servicesChanged();
    emit existingChatChanged();
}

void UserProfileViewModel::setAuthService(AuthService* auth) {
    if (auth == m_auth)
        return;
    disconnect(m_authConnection);
    m_auth = auth;
    if (auth)
        m_authConnection = connect(auth, &AuthService::currentUserChanged, this, &UserProfileViewModel::selfChanged);
    emit servicesChanged();
    emit selfChanged();
}

void UserProfileViewModel::setContacts(ContactsStore* store) {
    if (store == m_contacts)
        return;
    disconnect(m_contactsConnection);
    m_contacts = store;
    if (store)
        m_contactsConnection =
            connect(store, &ContactsStore::contactsChanged, this, &UserProfileViewModel::isContactChanged);
    emit servicesChanged();
    emit isContactChanged();
}

// Announces what is computed from the id but fetches nothing: the held profile and shared items
// stay until appear() is called.
void UserProfileViewModel::setUserId(const QString& id) {
    if (id == m_userId)
        return;
    m_userId = id;
    emit userIdChanged();
    emit selfChanged();
    emit existingChatChanged();
    emit isContactChanged();
}

void UserProfileViewModel::setHasNavigator(bool has) {
    if (has == m_hasNavigator)
        return;
    m_hasNavigator = has;
    emit hasNavigatorChanged();
}

void UserProfileViewModel::setNavigator(QObject* navigator) {
    if (navigator == m_navigator)
        return;
    m_navigator = navigator;
    emit navigatorChanged();
}

void UserProfileViewModel::setChatScreen(QQmlComponent* screen) {
    if (screen == m_chatScreen)
        return;
    m_chatScreen = screen;
    // The screen component has no signal of its own and shares the navigator's.
    emit navigatorChanged();
}

// Isolated so that a name in the other writing direction does not reorder the text around it.
QString UserProfileViewModel::displayName() const { return m_user ? Bidi::isolate(m_user->displayName()) : QString(); }

QString UserProfileViewModel::initialOf(const QString& displayName) {
    // Trimmed first, so a name of spaces alone gives "?" and a leading space does not hide the
    // letter.
    return ProfileFields::initial(displayName.trimmed(), QStringLiteral("?"));
}

QString UserProfileViewModel::initial() const { return initialOf(m_user ? m_user->displayName() : QString()); }
QString UserProfileViewModel::username() const { return m_user ? m_user->username.value_or(QString()) : QString(); }
QString UserProfileViewModel::bio() const { return m_user ? m_user->bio.value_or(QString()) : QString(); }
QUrl UserProfileViewModel::avatarUrl() const {
    return m_user ? ProfileFields::pictureUrl(m_user->avatarUrl, QStringLiteral("/480.jpg")) : QUrl();
}
QUrl UserProfileViewModel::bannerUrl() const {
    return m_user ? ProfileFields::pictureUrl(m_user->bannerUrl, QStringLiteral("/lg.jpg")) : QUrl();
}
// An unknown online state counts as offline.
bool UserProfileViewModel::isOnline() const { return m_user && m_user->isOnline.value_or(false); }

QString UserProfileViewModel::presenceText() const {
    if (!m_user)
        return {};
    // Being online takes precedence over the last-seen time, which is used only when the user is
    // not online.
    if (isOnline())
        return qtTrId("online_status");
    return LastSeenStatus::text(m_user->lastSeenAt, m_user->lastSeenApprox, L10n::shared());
}

bool UserProfileViewModel::isSelf() const {
    // False as well when nobody is signed in.
    return m_auth && m_auth->currentUser() && m_auth->currentUser()->id == m_userId;
}

bool UserProfileViewModel::hasExistingChat() const {
    return m_chatService && SharedMedia::existingChat(m_chatService->chats(), m_userId).has_value();
}

QString UserProfileViewModel::messageButtonKey() const {
    return hasExistingChat() ? QStringLiteral("message") : QStringLiteral("write_message");
}

bool UserProfileViewModel::isContact() const { return m_contacts && m_contacts->contains(m_userId); }

// The order matters: currentTab() falls back to the first entry, so media comes before files, and
// files before links.
QStringList UserProfileViewModel::sharedTabs() const {
    QStringList tabs;
    if (!m_shared.photos.isEmpty())
        tabs << QStringLiteral("media");
    if (!m_shared.files.isEmpty())
        tabs << QStringLiteral("files");
    if (!m_shared.links.isEmpty())
        tabs << QStringLiteral("links");
    return tabs;
}

// If "links" was chosen and a new scan finds only files, this gives "files". The choice itself is
// kept, so "links" is current again once links return. With no tabs the result is empty.
QString UserProfileViewModel::currentTab() const {
    const QStringList tabs = sharedTabs();
    if (tabs.contains(m_chosenTab))
        return m_chosenTab;
    return tabs.value(0);
}

void UserProfileViewModel::selectTab(const QString& tab) {
    if (tab == m_chosenTab || !sharedTabs().contains(tab))
        return;
    m_chosenTab = tab;
    emit sharedChanged();
}

void UserProfileViewModel::appear() {
    // Each call takes a new number, which makes the loads still waiting out of date.
    auto task = load(++m_loadGeneration);
    Q_UNUSED(task);
}

QCoro::Task<> UserProfileViewModel::load(quint64 generation) {
    QPointer<UserProfileViewModel> self(this);
    QPointer<ChatService> service = m_chatService;
    if (!service)
        co_return;
    // The fetch runs while the cache is scanned.
    auto fetch = service->fetchUser(m_userId);
    loadMedia();
    const std::optional<PublicUser> user = co_await fetch;
    // After two calls of appear(), the answer to load 1 is dropped even if it comes last, because
    // the generation is then 2. The pointer is tested first, since the generation is a member.
    if (!self || generation != self->m_loadGeneration)
        co_return;
    // A failed later load keeps what is shown: only a profile never shown
    // becomes "user not found".
    if (user) {
        self->m_user = user;
        emit self->userChanged();
    }
    // Cleared for a failed fetch too, so the screen stops waiting and can show that no user was
    // found.
    if (self->m_isLoading) {
        self->m_isLoading = false;
        emit self->isLoadingChanged();
    }
    emit self->loaded();
}

void UserProfileViewModel::loadMedia() {
    if (!m_chatService)
        return;
    applyShared(SharedMedia::loadMedia(m_chatService->chats(), m_chatService->store(), m_userId));
}

void UserProfileViewModel::applyShared(const SharedMedia::Lists& lists) {
    // Both are derived from m_shared, so they must be taken before it is replaced for the
    // comparison at the end to mean anything.
    const QStringList tabsBefore = sharedTabs();
    const QString tabBefore = currentTab();
    // On a language change the argument is m_shared itself; the lists stay as they are and only
    // the row texts are rebuilt.
    m_shared = lists;
    const QString language = L10n::shared().language();
    QList<SharedItemsModel::Row> photos, files, links;
    for (const QUrl& url : lists.photos)
        photos.append({url, {}, {}, {}});
    for (const MediaItem& item : lists.files) {
        const QString name = item.displayName();
        // A missing size becomes 0, which leaves the subtitle empty instead of showing a size of
        // nothing.
        const qint64 size = item.size.value_or(0);
        // A malformed address gives an invalid URL: the row is still listed, but openAddress will
        // not open it.
        files.append({QUrl(item.url, QUrl::StrictMode), Bidi::isolate(name),
                      size > 0 ? SharedMedia::sizeText(size, language) : QString(),
                      MessageCell::iconSymbol(item.type, name)});
    }
    for (const QUrl& url : lists.links)
        links.append({url, SharedMedia::linkTitle(url), url.toString(), QStringLiteral("link")});
    m_photos.setRows(photos);
    m_files.setRows(files);
    m_links.setRows(links);
    // Covers the tabs only; changed rows are announced by the models themselves.
    if (sharedTabs() != tabsBefore || currentTab() != tabBefore)
        emit sharedChanged();
}

QString UserProfileViewModel::chatTitle(const ChatListItem& chat, const AuthService* auth) {
    // The chat is given the own user's id for choosing its name, or an empty id when nobody is
    // signed in.
    return chat.displayName(auth && auth->currentUser() ? auth->currentUser()->id : QString());
}

// Uses nothing of the view model, because createChat may call it after that has been destroyed.
// Does nothing when the navigator or screen is missing.
void UserProfileViewModel::pushChat(QObject* navigator, QQmlComponent* screen, const QString& chatId,
                                    const QString& name) {
    if (!navigator || !screen)
        return;
    const QVariantMap properties{{QStringLiteral("chatId"), chatId}, {QStringLiteral("chatName"), name}};
    // The method is looked up by name at run time, so a changed name or argument list in the
    // navigator shows up as a failed call and not as a build error.
    QMetaObject::invokeMethod(navigator, "push", Q_ARG(QQmlComponent*, screen), Q_ARG(QVariantMap, properties),
                              Q_ARG(QString, QStringLiteral("chat:") + chatId), Q_ARG(bool, true), Q_ARG(bool, true));
}

void UserProfileViewModel::setOpeningChat(bool opening) {
    if (opening == m_isOpeningChat)
        return;
    m_isOpeningChat = opening;
    emit isOpeningChatChanged();
}

void UserProfileViewModel::openChat() {
    // While a chat is being created further taps are ignored, so they do not send a second
    // creation request.
    if (!m_hasNavigator || !m_chatService || m_isOpeningChat)
        return;
    if (const std::optional<ChatListItem> chat = SharedMedia::existingChat(m_chatService->chats(), m_userId)) {
        const QString name = chatTitle(*chat, m_auth);
        // The signal is sent even when no navigator object or chat screen was set, a case in which
        // pushChat does nothing.
        emit pushChatRequested(chat->id, name);
        pushChat(m_navigator, m_chatScreen, chat->id, name);
        return;
    }
    auto task = createChat();
    Q_UNUSED(task);
}

QCoro::Task<> UserProfileViewModel::createChat() {
    QPointer<UserProfileViewModel> self(this);
    // The creation is not bound to the screen: what the push needs is held
    // here, so a chat that comes back after the profile was left still opens.
    QPointer<QObject> navigator = m_navigator;
    QPointer<QQmlComponent> screen = m_chatScreen;
    QPointer<AuthService> auth = m_auth;
    setOpeningChat(true);
    // The service is not tested here; openChat has done so just before, and nothing waits in
    // between.
    auto request = m_chatService->createChat({m_userId}, QStringLiteral("private"), std::nullopt);
    const std::optional<ChatListItem> chat = co_await request;
    // Reset before the result is looked at, so the button works again after a failed creation.
    if (self)
        self->setOpeningChat(false);
    if (!chat)
        co_return;
    // The guarded pointer is null if the service went away during the wait, which chatTitle
    // accepts.
    const QString name = chatTitle(*chat, auth);
    if (self)
        emit self->pushChatRequested(chat->id, name);
    pushChat(navigator, screen, chat->id, name);
}

// Removing takes effect at once, while adding first asks for a name and is finished by addContact.
// The own profile is ignored.
void UserProfileViewModel::contactButtonTapped() {
    if (!m_user || !m_contacts || isSelf())
        return;
    if (m_contacts->contains(m_user->id)) {
        m_contacts->remove(m_user->id);
        return;
    }
    // Suggests the user name where there is one, else the display name.
    emit contactNameRequested(m_user->username ? *m_user->username : m_user->displayName());
}

void UserProfileViewModel::addContact(const QString& name) {
    // Checked again because this call arrives separately, after the name has been entered.
    if (!m_user || !m_contacts)
        return;
    m_contacts->add(*m_user, name);
}

void UserProfileViewModel::openPhoto(int row) {
    // The row indexes the scanned list, which has the same order as the photo model built from it.
    if (row < 0 || row >= m_shared.photos.size())
        return;
    auto task = loadFullImage(m_shared.photos.at(row));
    Q_UNUSED(task);
}

// The address is taken by value: a reference into the photo list could dangle if a new scan
// replaced that list during the wait.
QCoro::Task<> UserProfileViewModel::loadFullImage(QUrl url) {
    QPointer<UserProfileViewModel> self(this);
    auto request = ImageCache::shared().image(url);
    const QImage image = co_await request;
    // Nothing is shown when the picture cannot be had, or the screen has gone.
    if (!self || image.isNull())
        co_return;
    MediaPresenter::shared().presentImage(image);
}

// Files and links both pass through here, so an address that is not http or https with a host is
// dropped without a signal.
void UserProfileViewModel::openAddress(const QUrl& url) {
    if (SharedMedia::isOpenable(url))
        emit openUrlRequested(url);
}

void UserProfileViewModel::openFile(int row) {
    // The rows may have been replaced since the view was drawn, so the index is checked against
    // the current ones.
    if (row >= 0 && row < m_files.rows().size())
        openAddress(m_files.rows().at(row).url);
}

void UserProfileViewModel::openLink(int row) {
    if (row >= 0 && row < m_links.rows().size())
        openAddress(m_links.rows().at(row).url);
}
