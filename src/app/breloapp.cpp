#include "app/breloapp.h"

#include <QWindow>
#include <utility>

#include "app/appstate.h"
#include "platform/heapwarmth.h"
#include "platform/l10n.h"
#include "app/thememanager.h"
#include "platform/clock.h"
#include "platform/network.h"
#include "platform/notificationcenter.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "session/authservice.h"
#include "settings/passcodemanager.h"

namespace {
constexpr double kSettingsDebounceSeconds = 2.0;

QCoro::Task<> fetchChatsOf(QPointer<ShellChatService> chat) {
    if (chat)
        co_await chat->fetchChats();
}
}  // namespace

BreloApp::BreloApp(ShellChatService* chatService, QObject* parent) : QObject(parent), m_chatService(chatService) {
    // Screens built, dropped and built again reuse the heap they had.
    HeapWarmth::tune();
    // The TLS settings every connection needs are built meanwhile on a worker
    // thread.
    Network::prepareTls();
    // The long-lived services, in this order; the session restore starts as
    // the authentication service is created.
    m_authService = new AuthService(this);
    m_appState = new AppState(this);
    m_l10n = &L10n::shared();
    m_themeManager = &ThemeManager::shared();
    m_accountManager = &AccountManager::shared();

    m_locked = passcodeIsSet();
    m_wasAuthenticated = m_authService->isAuthenticated();

    connect(m_authService, &AuthService::isAuthenticatedChanged, this, &BreloApp::onSignedInChanged);
    for (auto signal : {&AuthService::isAuthenticatedChanged, &AuthService::isRestoringSessionChanged,
                        &AuthService::needsUsernameChanged})
        connect(m_authService, signal, this, &BreloApp::rootContentChanged);
    connect(m_authService, &AuthService::isAuthenticatedChanged, this, &BreloApp::lockedChanged);
    connect(&PasscodeManager::shared(), &PasscodeManager::isSetChanged, this, &BreloApp::lockedChanged);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::accountWillSignOut, this,
                   [this](const QVariantMap& info) { onAccountWillSignOut(info); });
    center.observe(NotificationName::accountDidSwitch, this, [this](const QVariantMap&) { onAccountDidSwitch(); });
    center.observe(NotificationName::settingsDidChange, this, [this](const QVariantMap&) { onSettingsDidChange(); });

    // Last: the one network manager, which serves media-host addresses from
    // the service host, is in place before any screen loads a picture.
    Network::manager();

    // Signed in from the saved record already: the chat service publishes the
    // cached rows now, before the window's first frame; the session's
    // follow-ups start once that frame is drawn.
    if (m_wasAuthenticated)
        startSignedInSession(/*followUpsLater=*/true);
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
    return RootContent::SignIn;
}

bool BreloApp::lockOverlayVisible() const {
    return m_locked && m_authService->isAuthenticated() && passcodeIsSet();
}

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
    emit firstShown();
    // A session that started with the app reads the settings and asks for
    // notifications in its own follow-ups.
    if (m_followUpsPending)
        startFollowUps();
    else if (m_authService->isAuthenticated() && !m_startedSignedIn)
        emit shownSignedIn();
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
    if (phase != ScenePhase::Active || !m_authService->isAuthenticated())
        return;
    if (m_chatService && !m_chatService->isConnected())
        connectChat();
    startFetchChats();
}

void BreloApp::connectChat() {
    if (!m_chatService)
        return;
    const std::optional<QString> token = APIClient::loadAccessToken();
    if (token && m_authService->hasCurrentUser())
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
    if (signedIn && startSignedInSession(false))
        return;
    emit sessionWillChange();
    if (m_chatService)
        m_chatService->disconnect();
}

bool BreloApp::startSignedInSession(bool followUpsLater) {
    const std::optional<QString> token = APIClient::loadAccessToken();
    if (!token || !m_authService->hasCurrentUser())
        return false;
    if (m_chatService)
        m_chatService->connect(*token, m_authService->currentUserId());
    if (!followUpsLater) {
        startFetchChats();
        emit sessionStarted();
        return true;
    }
    // The requests start once the window's first frame, which needs only the
    // cached rows the connection just published, is drawn.
    m_startedSignedIn = true;
    m_followUpsPending = true;
    return true;
}

void BreloApp::startFollowUps() {
    if (!std::exchange(m_followUpsPending, false) || !m_authService->isAuthenticated())
        return;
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
    const std::optional<QString> token = APIClient::loadAccessToken();
    if (!token || !m_authService->hasCurrentUser())
        return;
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
