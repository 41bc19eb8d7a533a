#include "app/breloapp.h"

#include <QWindow>
#include <utility>

#include "platform/appstate.h"
#include "platform/l10n.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "platform/notificationcenter.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "session/authservice.h"
#include "style/thememanager.h"
#include "settings/passcodemanager.h"

namespace {
constexpr double kSettingsDebounceSeconds = 2.0;

QCoro::Task<> fetchChatsOf(QPointer<ShellChatService> chat) {
    if (chat)
        co_await chat->fetchChats();
}
}  // namespace

BreloApp::BreloApp(ShellChatService* chatService, QObject* parent) : QObject(parent), m_chatService(chatService) {
    // The long-lived services, in this order. The authentication service
    // takes the signed-in account from its saved record; the stored session
    // is read and checked once the window is on screen.
    m_authService = new AuthService(AuthService::StoredSession::ReadWhenAsked, this);
    // The TLS settings every connection needs are built on a worker thread:
    // meanwhile for an account that was signed in (its requests go out right
    // after the first frame), after the first frame for a start to the
    // sign-in screen, which sends nothing before the user types, so that the
    // work does not compete with its first frame on a small machine.
    if (m_authService->isAuthenticated())
        Network::prepareTls();
    m_appState = new AppState(this);
    m_l10n = &L10n::shared();
    m_themeManager = &ThemeManager::shared();
    m_feedService = new FeedService(this);
    m_accountManager = &AccountManager::shared();

    // From the saved settings: the passcode's item is read after the first
    // frame, and locks then if the settings did not know of it. Settings that
    // do not say either way show nothing of the account until it is read.
    m_locked = passcodeIsSet();
    m_lockUnknown = !PasscodeManager::shared().isRecorded();
    m_wasAuthenticated = m_authService->isAuthenticated();

    connect(m_authService, &AuthService::isAuthenticatedChanged, this, &BreloApp::onSignedInChanged);
    for (auto signal : {&AuthService::isAuthenticatedChanged, &AuthService::isRestoringSessionChanged,
                        &AuthService::needsUsernameChanged, &AuthService::keyringLockedChanged})
        connect(m_authService, signal, this, &BreloApp::rootContentChanged);
    connect(m_authService, &AuthService::isAuthenticatedChanged, this, &BreloApp::lockedChanged);
    connect(m_authService, &AuthService::storedSessionReadChanged, this, &BreloApp::onStoredSessionRead);
    connect(&PasscodeManager::shared(), &PasscodeManager::isSetChanged, this, &BreloApp::lockedChanged);
    // Screens below the shell see the lock through the app state.
    m_appState->setLockOverlayVisible(lockOverlayVisible());
    connect(this, &BreloApp::lockedChanged, m_appState,
            [this] { m_appState->setLockOverlayVisible(lockOverlayVisible()); });
    connect(&PasscodeManager::shared(), &PasscodeManager::recordLoaded, this, &BreloApp::onPasscodeRead);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::accountWillSignOut, this,
                   [this](const QVariantMap& info) { onAccountWillSignOut(info); });
    center.observe(NotificationName::accountDidSwitch, this, [this](const QVariantMap&) { onAccountDidSwitch(); });
    center.observe(NotificationName::settingsDidChange, this, [this](const QVariantMap&) { onSettingsDidChange(); });

    // Last: the one network manager, which serves media-host addresses from
    // the service host, is in place before any screen loads a picture.
    Network::manager();

    // Signed in from the saved record already: the chat service publishes the
    // cached rows now, before the window's first frame; the token, the
    // connection and the session's follow-ups come once that frame is drawn.
    if (m_wasAuthenticated && m_authService->hasCurrentUser()) {
        if (m_chatService)
            m_chatService->showCachedChats(m_authService->currentUserId());
        m_startedSignedIn = true;
        m_followUpsPending = true;
    }
}

BreloApp::~BreloApp() = default;

bool BreloApp::passcodeIsSet() { return PasscodeManager::shared().isSet(); }

BreloApp::RootContent BreloApp::rootContent() const {
    if (m_authService->isRestoringSession())
        return RootContent::Restoring;
    if (m_authService->isAuthenticated())
        return RootContent::MainTabs;
    if (m_authService->needsUsername())
        return RootContent::UsernameStep;
    if (m_authService->isKeyringLocked())
        return RootContent::KeyringLocked;
    return RootContent::SignIn;
}

bool BreloApp::lockOverlayVisible() const {
    return m_locked && m_authService->isAuthenticated() && passcodeIsSet();
}

bool BreloApp::lockPending() const { return m_lockUnknown && m_authService->isAuthenticated(); }

void BreloApp::unlock() {
    if (!m_locked)
        return;
    m_locked = false;
    emit lockedChanged();
}

void BreloApp::windowShown() {
    if (m_shown)
        return;
    m_shown = true;
    Network::prepareTls();
    emit firstShown();
    // The secrets, now that the first frame is drawn: neither read waits on
    // the window's thread.
    PasscodeManager::shared().readRecord();
    m_authService->readStoredSession();
    // A session that started with the app reads the settings and asks for
    // notifications in its own follow-ups, once its token has been read (an
    // unlock of the keyring included).
    if (m_followUpsPending) {
        onStoredSessionRead();
    } else if (m_authService->isAuthenticated() && !m_startedSignedIn) {
        emit shownSignedIn();
    }
}

void BreloApp::onStoredSessionRead() {
    if (!m_shown || !m_followUpsPending || m_authService->isReadingStoredSession())
        return;
    m_followUpsPending = false;
    if (m_authService->isAuthenticated())
        startSignedInSession(m_sessionGeneration);
}

void BreloApp::onPasscodeRead(bool unrecorded) {
    // A read found a passcode the saved settings did not know of (at the
    // start, or once a locked keyring was opened): the lock comes now, at
    // the start in the same change that lets the account show, so nothing of
    // it is drawn unlocked in between.
    const bool lockNow = unrecorded && passcodeIsSet() && !m_locked;
    const bool wasUnknown = std::exchange(m_lockUnknown, false);
    if (lockNow)
        m_locked = true;
    if (lockNow || wasUnknown)
        emit lockedChanged();
}

void BreloApp::windowVisibilityChanged(int visibility) {
    switch (static_cast<QWindow::Visibility>(visibility)) {
    case QWindow::Hidden:
    case QWindow::Minimized: setScenePhase(ScenePhase::Background); break;
    default: setScenePhase(ScenePhase::Active); break;
    }
}

void BreloApp::setScenePhase(ScenePhase phase) {
    if (m_scenePhase == phase)
        return;
    m_scenePhase = phase;
    emit scenePhaseChanged();
    if (phase == ScenePhase::Background) {
        if (passcodeIsSet() && !m_locked) {
            m_locked = true;
            emit lockedChanged();
        }
        return;
    }
    // The start's own session connects and fetches once the window is on screen.
    if (phase != ScenePhase::Active || !m_authService->isAuthenticated() || m_followUpsPending)
        return;
    if (m_chatService && !m_chatService->isConnected())
        reconnectChat(m_sessionGeneration);
    startFetchChats();
}

QCoro::Task<> BreloApp::reconnectChat(quint64 generation) {
    QPointer<BreloApp> self(this);
    const std::optional<QString> token = co_await APIClient::loadAccessTokenAsync();
    if (!self || generation != m_sessionGeneration || !m_chatService || m_chatService->isConnected())
        co_return;
    if (token && m_authService->isAuthenticated() && m_authService->hasCurrentUser())
        m_chatService->connect(*token, m_authService->currentUserId());
}

void BreloApp::startFetchChats() { fetchChatsOf(m_chatService); }

void BreloApp::onSignedInChanged() {
    const bool signedIn = m_authService->isAuthenticated();
    if (signedIn == m_wasAuthenticated)
        return;
    m_wasAuthenticated = signedIn;
    // Follow-ups still waiting belong to the session that just ended.
    m_followUpsPending = false;
    const quint64 generation = ++m_sessionGeneration;
    if (signedIn) {
        startSignedInSession(generation);
        return;
    }
    emit sessionWillChange();
    if (m_chatService)
        m_chatService->disconnect();
}

QCoro::Task<> BreloApp::startSignedInSession(quint64 generation) {
    QPointer<BreloApp> self(this);
    const std::optional<QString> token = co_await APIClient::loadAccessTokenAsync();
    if (!self || generation != m_sessionGeneration || !m_authService->isAuthenticated())
        co_return;
    if (!token || !m_authService->hasCurrentUser()) {
        emit sessionWillChange();
        if (m_chatService)
            m_chatService->disconnect();
        co_return;
    }
    if (m_chatService)
        m_chatService->connect(*token, m_authService->currentUserId());
    startFetchChats();
    emit sessionStarted();
}

void BreloApp::onAccountWillSignOut(const QVariantMap& userInfo) {
    const QVariant owner = userInfo.value(QStringLiteral("ownerId"));
    if (owner.typeId() != QMetaType::QString || !m_chatService)
        return;
    m_chatService->purgeStore(owner.toString());
}

void BreloApp::onAccountDidSwitch() {
    emit sessionWillChange();
    if (m_chatService) {
        m_chatService->disconnect();
        m_chatService->clearChats();
    }
    m_followUpsPending = false;
    connectSwitchedAccount(++m_sessionGeneration);
}

QCoro::Task<> BreloApp::connectSwitchedAccount(quint64 generation) {
    QPointer<BreloApp> self(this);
    const std::optional<QString> token = co_await APIClient::loadAccessTokenAsync();
    if (!self || generation != m_sessionGeneration || !token || !m_authService->hasCurrentUser())
        co_return;
    if (m_chatService) {
        m_chatService->connect(*token, m_authService->currentUserId());
        startFetchChats();
    }
    emit accountSwitched();
}

void BreloApp::onSettingsDidChange() {
    // A burst of changes yields one sync request, 2 s after the last one.
    if (m_settingsDebounce) {
        m_settingsDebounce->stop();
        m_settingsDebounce->deleteLater();
    }
    m_settingsDebounce = Clock::singleShot(kSettingsDebounceSeconds, this, [this] {
        if (m_authService->isAuthenticated())
            m_themeManager->scheduleSync();
    });
}

bool BreloApp::openUrl(const QUrl& url) { return handleLink(DeepLink::parse(url)); }

bool BreloApp::openLink(const QString& text) { return handleLink(DeepLink::parse(text)); }

bool BreloApp::handleLink(const std::optional<DeepLink>& link) {
    if (!link)
        return false;
    switch (link->kind) {
    case DeepLink::Kind::UserId: m_appState->requestOpenUserProfile(link->value); break;
    case DeepLink::Kind::Username: m_appState->setPendingProfileUsername(link->value); break;
    }
    return true;
}
