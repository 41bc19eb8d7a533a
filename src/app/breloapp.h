#pragma once
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "app/deeplink.h"
#include "app/feedservice.h"
#include "chat_service/shellchatservice.h"
#include "platform/appstate.h"
#include "platform/l10n.h"
#include "session/accountmanager.h"
#include "session/authservice.h"
#include "style/thememanager.h"

// The application object: creates the long-lived services in order and holds
// the shell's reactions to the session. The window (QML) reads its properties
// and reports the window's state and opened links; nothing here needs a window.
class BreloApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(AuthService* authService READ authService CONSTANT)
    Q_PROPERTY(AppState* appState READ appState CONSTANT)
    Q_PROPERTY(L10n* l10n READ l10n CONSTANT)
    Q_PROPERTY(ThemeManager* themeManager READ themeManager CONSTANT)
    Q_PROPERTY(ShellChatService* chatService READ chatService CONSTANT)
    Q_PROPERTY(AccountManager* accountManager READ accountManager CONSTANT)
    // The feed's store, which no screen shows yet: the main tabs hold it.
    Q_PROPERTY(FeedService* feedService READ feedService CONSTANT)
    Q_PROPERTY(RootContent rootContent READ rootContent NOTIFY rootContentChanged)
    // The passcode lock: set on going to the background while a passcode is
    // set; the overlay shows only while a passcode is set and a user is signed in.
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(bool lockOverlayVisible READ lockOverlayVisible NOTIFY lockedChanged)
    // Signed in while it is not known yet whether the lock is on: the saved
    // settings do not record whether a passcode is set, and the passcode's
    // item has not been read. Nothing of the account shows meanwhile (the
    // window shows only its background), since a lock may still come.
    Q_PROPERTY(bool lockPending READ lockPending NOTIFY lockedChanged)
    Q_PROPERTY(ScenePhase scenePhase READ scenePhase NOTIFY scenePhaseChanged)

public:
    // What the window shows under its overlays, first match wins.
    enum class RootContent {
        Restoring,     // only the theme background
        MainTabs,      // signed in
        UsernameStep,  // the sign-in screen at its user-name step, over the particles
        KeyringLocked, // the saved account's session waits for the keyring to be unlocked
        SignIn,        // the sign-in screen at its e-mail step
    };
    Q_ENUM(RootContent)
    enum class ScenePhase { Active, Inactive, Background };
    Q_ENUM(ScenePhase)

    // `chatService` may be null until the chat engine exists; the app then
    // connects nothing. The app does not take ownership of it.
    explicit BreloApp(ShellChatService* chatService = nullptr, QObject* parent = nullptr);
    ~BreloApp() override;

    AuthService* authService() const { return m_authService; }
    AppState* appState() const { return m_appState; }
    L10n* l10n() const { return m_l10n; }
    ThemeManager* themeManager() const { return m_themeManager; }
    ShellChatService* chatService() const { return m_chatService.data(); }
    AccountManager* accountManager() const { return m_accountManager; }
    FeedService* feedService() const { return m_feedService; }

    RootContent rootContent() const;
    bool locked() const { return m_locked; }
    bool lockOverlayVisible() const;
    bool lockPending() const;
    ScenePhase scenePhase() const { return m_scenePhase; }

    // The window's state: minimised or hidden is the background, shown is
    // active; a mere loss of focus is not reported here.
    Q_INVOKABLE void windowVisibilityChanged(int visibility);  // QWindow::Visibility
    Q_INVOKABLE void setScenePhase(ScenePhase phase);
    // An opened link (command line, another instance, a web activity).
    // True when it carried a request.
    Q_INVOKABLE bool openUrl(const QUrl& url);
    // The same for a link as text (a command-line argument); keeps the case
    // of a user id, which a parsed address would lower.
    Q_INVOKABLE bool openLink(const QString& link);
    // The lock screen reports a successful unlock.
    Q_INVOKABLE void unlock();
    // The window's content came on screen (once per window): its first frame
    // was drawn. The secret items (the access token, the passcode) are read
    // from here on, never before.
    Q_INVOKABLE void windowShown();
    bool wasShown() const { return m_shown; }

    static bool passcodeIsSet();

signals:
    void rootContentChanged();
    void lockedChanged();
    void scenePhaseChanged();
    // Follow-ups of the session for the services that own them:
    // the user became signed in and the chat service was connected (the
    // settings document, the contact store and notification permission follow);
    void sessionStarted();
    // the chat service reconnected as a switched-to account (the settings
    // document follows; the contact store reloads by itself);
    void accountSwitched();
    // the signed-in session is about to end or change accounts, with the
    // leaving account's socket still open (a running call ends over it);
    void sessionWillChange();
    // the window came on screen with a user signed in (the settings document,
    // then notification permission).
    void shownSignedIn();
    // The window came on screen, signed in or not: what the first frame did
    // not need starts now (the notification service's probe).
    void firstShown();

private:
    void onSignedInChanged();
    void onAccountWillSignOut(const QVariantMap& userInfo);
    void onAccountDidSwitch();
    void onSettingsDidChange();
    void onPasscodeRead(bool unrecorded);
    void onStoredSessionRead();
    bool handleLink(const std::optional<DeepLink>& link);
    void startFetchChats();
    // Each reads the access token off the window's thread first; a session
    // that ended or changed meanwhile (`generation`) is left alone.
    // Connects the chat service of the signed-in user, fetches the chat list
    // and announces the session; without a token or a user it disconnects.
    QCoro::Task<> startSignedInSession(quint64 generation);
    // Connects the chat service again when it is not connected.
    QCoro::Task<> reconnectChat(quint64 generation);
    // After an account switch: connects the chat service as that account.
    QCoro::Task<> connectSwitchedAccount(quint64 generation);

    AuthService* m_authService = nullptr;
    AppState* m_appState = nullptr;
    L10n* m_l10n = nullptr;
    ThemeManager* m_themeManager = nullptr;
    QPointer<ShellChatService> m_chatService;
    AccountManager* m_accountManager = nullptr;
    FeedService* m_feedService = nullptr;
    bool m_locked = false;
    bool m_shown = false;
    bool m_wasAuthenticated = false;
    // The app started with the user signed in (from the saved record).
    bool m_startedSignedIn = false;
    // Its session (the token, the connection, the follow-ups) waits for the
    // window's first frame.
    bool m_followUpsPending = false;
    // Bumped whenever the signed-in session starts, ends or changes account.
    quint64 m_sessionGeneration = 0;
    // ... and the saved settings did not say whether a passcode is set.
    bool m_lockUnknown = false;
    ScenePhase m_scenePhase = ScenePhase::Inactive;
    QPointer<QTimer> m_settingsDebounce;
};
