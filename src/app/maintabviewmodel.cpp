/*
 * Resolves a pending profile user name into a request to open that profile, and derives the
 * address of the signed-in user's picture. resolvePendingDeepLink() is the gate: appear() and the
 * change signals of both the auth service and the app state lead to it, and it passes a name on
 * once all its conditions hold. resolve() then does the asynchronous look-up and writes the answer
 * back to the app state.
 */
#include "app/maintabviewmodel.h"

#include "chat_service/chatservice.h"
#include "platform/log.h"
#include "platform/mediaurl.h"

MainTabViewModel::MainTabViewModel(QObject* parent) : QObject(parent) {}

void MainTabViewModel::setAuthService(AuthService* service) {
    if (m_auth == service)
        return;
    // Without this the replaced service would keep triggering avatar updates and look-ups here.
    if (m_auth)
        m_auth->disconnect(this);
    m_auth = service;
    if (service) {
        connect(service, &AuthService::currentUserChanged, this, &MainTabViewModel::profileAvatarUrlChanged);
        connect(service, &AuthService::isAuthenticatedChanged, this, &MainTabViewModel::resolvePendingDeepLink);
    }
    emit authServiceChanged();
    emit profileAvatarUrlChanged();
}

void MainTabViewModel::setAppState(AppState* state) {
    if (m_appState == state)
        return;
    if (m_appState)
        m_appState->disconnect(this);
    m_appState = state;
    if (state)
        connect(state, &AppState::pendingProfileUsernameChanged, this, &MainTabViewModel::resolvePendingDeepLink);
    emit appStateChanged();
}

void MainTabViewModel::setChatService(ShellChatService* service) {
    if (m_chat == service)
        return;
    m_chat = service;
    emit chatServiceChanged();
}

void MainTabViewModel::setFeedService(FeedService* feed) {
    if (m_feed == feed)
        return;
    m_feed = feed;
    emit feedServiceChanged();
}

QString MainTabViewModel::profileAvatarUrl(const QString& avatarUrl) {
    if (avatarUrl.isEmpty())
        return QString();
    // An avatar address "a/b" is asked for as "a/b/480.jpg".
    const QUrl url = MediaURL::picture(avatarUrl + QStringLiteral("/480.jpg"));
    return url.isEmpty() ? QString() : url.toString();
}

QString MainTabViewModel::profileAvatarUrl() const {
    if (!m_auth || !m_auth->hasCurrentUser())
        return {};
    return profileAvatarUrl(m_auth->currentUserAvatarUrl());
}

void MainTabViewModel::appear() {
    m_appeared = true;
    resolvePendingDeepLink();
}

void MainTabViewModel::resolvePendingDeepLink() {
    if (!m_appeared || !m_auth || !m_appState || !m_auth->isAuthenticated())
        return;
    const QString name = m_appState->pendingProfileUsername();
    if (name.isEmpty())
        return;
    resolve(name);
}

// The name is taken by value: the caller's string is gone once this coroutine suspends.
QCoro::Task<> MainTabViewModel::resolve(QString username) {
    // Looking names up needs the full ChatService. With none set, or another kind of shell
    // service, the name stays pending.
    auto* chat = qobject_cast<ChatService*>(m_chat.data());
    if (!chat) {
        Log::ui().error(QStringLiteral("Profile link: no chat service to look the user name up"));
        co_return;
    }
    ++m_lookups;
    QPointer<MainTabViewModel> self(this);
    const std::optional<PublicUser> user = co_await chat->resolveUsername(username);
    // The view model or the app state may have been destroyed during the wait, so members are
    // reached through `self` from here on.
    if (!self || !self->m_appState)
        co_return;
    AppState* state = self->m_appState;
    // A name that arrived while this one was looked up stays for its own turn.
    if (state->pendingProfileUsername() == username)
        state->clearPendingProfileUsername();
    const QString userId = user ? user->id : QString();
    if (user)
        state->requestOpenUserProfile(userId);
    emit self->pendingLinkResolved(username, userId);
}
