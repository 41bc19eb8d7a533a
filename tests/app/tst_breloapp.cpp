#include <QtTest>
#include <QWindow>

#include <memory>

#include "app/breloapp.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "platform/keychain.h"
#include "settings/passcodemanager.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

namespace {
QString accessOf(const QString& id) {
    return Keychain::load(QStringLiteral("com.brelo.auth.access.") + id).value_or(QString());
}

// Stands in for the chat engine and records what the shell asks of it.
class FakeChat : public ShellChatService {
public:
    QStringList calls;
    bool connected = false;
    QString userId;

    bool isConnected() const override { return connected; }
    void showCachedChats(const QString& user) override {
        calls << QStringLiteral("cached");
        userId = user;
    }
    void connect(const QString& token, const QString& user) override {
        calls << QStringLiteral("connect");
        lastToken = token;
        userId = user;
        connected = true;
    }
    void disconnect() override {
        calls << QStringLiteral("disconnect");
        connected = false;
    }
    QCoro::Task<> fetchChats() override {
        calls << QStringLiteral("fetch");
        co_return;
    }
    void clearChats() override { calls << QStringLiteral("clear"); }
    void purgeStore(const QString& owner) override { calls << QStringLiteral("purge:") + owner; }
    QString lastToken;
};
}  // namespace

class TestBreloApp : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

    // An app whose window is on screen (the stored session is read from
    // then on) and whose session check has ended.
    std::unique_ptr<BreloApp> startApp(FakeChat& chat) {
        auto app = std::make_unique<BreloApp>(&chat);
        app->windowShown();
        [&] { QTRY_VERIFY(app->rootContent() != BreloApp::RootContent::Restoring); }();
        return app;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.01);
    }
    void init() {
        server.reset();
        env.reset();
        AccountManager::shared().reload();
    }

    void restoredSessionConnects() {
        const QString id = signIn(server, QStringLiteral("shell"))["id"].toString();
        FakeChat chat;
        BreloApp app(&chat);
        QSignalSpy started(&app, &BreloApp::sessionStarted);
        QSignalSpy shown(&app, &BreloApp::shownSignedIn);
        // No saved record: the sign-in screen until the window is on screen
        // and the stored token has been read.
        QCOMPARE(app.rootContent(), BreloApp::RootContent::SignIn);
        QTest::qWait(50);
        QCOMPARE(app.rootContent(), BreloApp::RootContent::SignIn);
        QVERIFY(chat.calls.isEmpty());
        QCOMPARE(server.journal().size(), 0);
        app.windowShown();  // the token is found: the restore starts, nobody signed in yet
        QCOMPARE(app.rootContent(), BreloApp::RootContent::Restoring);
        QTRY_COMPARE(app.rootContent(), BreloApp::RootContent::MainTabs);
        QCOMPARE(chat.calls, (QStringList{"connect", "fetch"}));
        QCOMPARE(started.count(), 1);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(chat.userId, id);
        QCOMPARE(chat.lastToken, accessOf(id));
        QCOMPARE(app.chatService(), &chat);
        QCOMPARE(app.accountManager(), &AccountManager::shared());
    }

    // An account saved on an earlier run: the main tabs and the chat service's
    // cached rows from the start, before any request or secret; the token,
    // the connection, the chat-list fetch and the session's follow-ups once,
    // when the window comes on screen, and not again as the first
    // appearance's own. A refusal then signs out.
    void savedAccountStartsSignedIn_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("session confirmed") << false;
        QTest::newRow("session refused") << true;
    }
    void savedAccountStartsSignedIn() {
        QFETCH(bool, refused);
        const QJsonObject user = signIn(server, QStringLiteral("saved"));
        AccountManager::shared().addOrUpdate(*BreloUser::fromJson(user));
        server.inject("GET", QStringLiteral("/api/users/profile"), refused ? QList<int>{401, 401} : QList<int>{0}, 300);
        FakeChat chat;
        BreloApp app(&chat);
        QSignalSpy started(&app, &BreloApp::sessionStarted);
        QSignalSpy shown(&app, &BreloApp::shownSignedIn);
        QSignalSpy ending(&app, &BreloApp::sessionWillChange);
        QCOMPARE(app.rootContent(), BreloApp::RootContent::MainTabs);
        QCOMPARE(chat.calls, QStringList{"cached"});  // before any request
        QCOMPARE(chat.userId, user["id"].toString());
        // The scene's first activation leaves the start's session to the
        // window's first frame; the requests and the socket wait for it.
        app.setScenePhase(BreloApp::ScenePhase::Active);
        QTest::qWait(50);
        QCOMPARE(started.count(), 0);
        QCOMPARE(chat.calls, QStringList{"cached"});
        QCOMPARE(server.journal().size(), 0);
        app.windowShown();
        QTRY_COMPARE(started.count(), 1);
        QCOMPARE(chat.calls, (QStringList{"cached", "connect", "fetch"}));
        QCOMPARE(chat.lastToken, accessOf(user["id"].toString()));
        QCOMPARE(shown.count(), 0);
        if (refused) {
            QTRY_COMPARE(app.rootContent(), BreloApp::RootContent::SignIn);
            QCOMPARE(chat.calls, (QStringList{"cached", "connect", "fetch", "disconnect"}));
            QCOMPARE(ending.count(), 1);
            return;
        }
        QTRY_COMPARE(server.journal("GET", QStringLiteral("/api/users/profile")).size(), 1);
        QTest::qWait(400);
        QCOMPARE(app.rootContent(), BreloApp::RootContent::MainTabs);
        QCOMPARE(chat.calls, (QStringList{"cached", "connect", "fetch"}));
        QCOMPARE(started.count(), 1);
        QCOMPARE(ending.count(), 0);
    }

    void nobodySignedIn() {
        FakeChat chat;
        auto app = startApp(chat);
        QSignalSpy shown(app.get(), &BreloApp::shownSignedIn);
        app->windowShown();
        QCOMPARE(shown.count(), 0);
        QCOMPARE(app->rootContent(), BreloApp::RootContent::SignIn);
        app->setScenePhase(BreloApp::ScenePhase::Background);
        app->setScenePhase(BreloApp::ScenePhase::Active);
        QVERIFY(chat.calls.isEmpty());
    }

    void signedInWithoutTokenDisconnects() {
        const QString id = signIn(server, QStringLiteral("tokenless"))["id"].toString();
        server.inject("GET", QStringLiteral("/api/users/profile"), {0}, 200);
        FakeChat chat;
        BreloApp app(&chat);
        QSignalSpy started(&app, &BreloApp::sessionStarted);
        app.windowShown();
        APIClient::deleteTokens(id);  // gone while the restore is on its way
        QTRY_COMPARE(app.rootContent(), BreloApp::RootContent::MainTabs);
        QCOMPARE(chat.calls, QStringList{"disconnect"});
        QCOMPARE(started.count(), 0);
    }

    void foregroundReconnectsOnlyWhenDisconnected() {
        signIn(server, QStringLiteral("fore"));
        FakeChat chat;
        auto app = startApp(chat);
        chat.calls.clear();

        // A mere loss of focus reports nothing; minimising is the background.
        app->windowVisibilityChanged(QWindow::Minimized);
        QCOMPARE(app->scenePhase(), BreloApp::ScenePhase::Background);
        app->windowVisibilityChanged(QWindow::Windowed);
        QCOMPARE(app->scenePhase(), BreloApp::ScenePhase::Active);
        QCOMPARE(chat.calls, QStringList{"fetch"});  // connected: refetch only

        chat.connected = false;
        chat.calls.clear();
        app->windowVisibilityChanged(QWindow::Hidden);
        app->windowVisibilityChanged(QWindow::Maximized);
        QCOMPARE(chat.calls, (QStringList{"connect", "fetch"}));
        // Staying active changes nothing.
        chat.calls.clear();
        app->windowVisibilityChanged(QWindow::FullScreen);
        QVERIFY(chat.calls.isEmpty());
    }

    void signOutWithTwoAccounts() {
        const QString first = signIn(server, QStringLiteral("first"))["id"].toString();
        const QString second = signIn(server, QStringLiteral("second"))["id"].toString();
        FakeChat chat;
        auto app = startApp(chat);
        AccountManager::shared().addOrUpdate(BreloUser{first});
        QCOMPARE(AccountManager::shared().accounts().first().id, second);
        chat.calls.clear();

        app->authService()->signOut();
        QCOMPARE(chat.calls, (QStringList{"purge:" + second, "disconnect"}));
        QCOMPARE(app->rootContent(), BreloApp::RootContent::SignIn);

        // The remaining account comes on screen and the chat service follows it.
        QTRY_COMPARE(app->rootContent(), BreloApp::RootContent::MainTabs);
        QTRY_VERIFY(chat.calls.size() >= 8);
        QCOMPARE(chat.calls.mid(2), (QStringList{"connect", "fetch", "disconnect", "clear", "connect", "fetch"}));
        QVERIFY(chat.connected);
        QCOMPARE(chat.userId, first);
        QCOMPARE(chat.lastToken, accessOf(first));
    }

    void signOutOfTheOnlyAccount() {
        const QString id = signIn(server, QStringLiteral("only"))["id"].toString();
        FakeChat chat;
        auto app = startApp(chat);
        chat.calls.clear();
        app->authService()->signOut();
        QCOMPARE(chat.calls, (QStringList{"purge:" + id, "disconnect"}));
        QCOMPARE(app->rootContent(), BreloApp::RootContent::SignIn);
        QTest::qWait(50);
        QCOMPARE(chat.calls.size(), 2);
    }

    void switchReconnectsAsTheNewAccount() {
        const QString other = signIn(server, QStringLiteral("other"))["id"].toString();
        const QString me = signIn(server, QStringLiteral("me"))["id"].toString();
        FakeChat chat;
        auto app = startApp(chat);
        QTRY_COMPARE(chat.userId, me);
        chat.calls.clear();
        QSignalSpy switched(app.get(), &BreloApp::accountSwitched);
        QVERIFY(QCoro::waitFor(app->authService()->switchTo(other)));
        QCOMPARE(chat.calls, (QStringList{"disconnect", "clear", "connect", "fetch"}));
        QCOMPARE(switched.count(), 1);
        QCOMPARE(chat.userId, other);
        QCOMPARE(chat.lastToken, accessOf(other));

        // A failed switch leaves the connection alone.
        chat.calls.clear();
        APIClient::deleteTokens(me);
        QVERIFY(!QCoro::waitFor(app->authService()->switchTo(me)));
        QVERIFY(chat.calls.isEmpty());
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("brelo_active_account")), other);
    }

    void signOutNotificationNeedsAStringOwner_data() {
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("owner") << QVariantMap{{"ownerId", "u1"}} << QStringList{"purge:u1"};
        QTest::newRow("no owner") << QVariantMap{} << QStringList{};
        QTest::newRow("owner not a string") << QVariantMap{{"ownerId", 7}} << QStringList{};
    }
    void signOutNotificationNeedsAStringOwner() {
        QFETCH(QVariantMap, info);
        QFETCH(QStringList, calls);
        FakeChat chat;
        auto app = startApp(chat);
        NotificationCenter::defaultCenter().post(NotificationName::accountWillSignOut, info);
        QCOMPARE(chat.calls, calls);
    }

    void usernameStepAtTheRoot() {
        FakeChat chat;
        auto app = startApp(chat);
        AuthService* auth = app->authService();
        QVERIFY(QCoro::waitFor(auth->sendCode(QStringLiteral("nameless@example.test"))).ok());
        const AuthResult<bool> r = QCoro::waitFor(
            auth->verifyCode(QStringLiteral("nameless@example.test"), server.lastCode(QStringLiteral("nameless@example.test"))));
        QVERIFY(r.ok() && r.value());
        QCOMPARE(app->rootContent(), BreloApp::RootContent::UsernameStep);
        QVERIFY(chat.calls.isEmpty());
        QVERIFY(QCoro::waitFor(auth->setUsername(QStringLiteral("named_now"))).ok());
        QCOMPARE(app->rootContent(), BreloApp::RootContent::MainTabs);
        QCOMPARE(chat.calls, (QStringList{"connect", "fetch"}));
        QCOMPARE(chat.userId, auth->currentUserId());
    }

    // The overlay's state, and the same as screens below the shell read it
    // from the app state.
    static void compareLockOverlay(const BreloApp& app, bool visible) {
        QCOMPARE(app.lockOverlayVisible(), visible);
        QCOMPARE(app.appState()->lockOverlayVisible(), visible);
    }

    void passcodeLock() {
        // Without a passcode the background never locks.
        signIn(server, QStringLiteral("locker"));
        {
            FakeChat chat;
            auto app = startApp(chat);
            QVERIFY(!app->locked());
            app->setScenePhase(BreloApp::ScenePhase::Background);
            QVERIFY(!app->locked());
        }
        QVERIFY(PasscodeManager::shared().storePasscode(QStringLiteral("1234")));
        FakeChat chat;
        auto app = startApp(chat);
        QVERIFY(app->locked());
        compareLockOverlay(*app, true);
        app->unlock();
        QVERIFY(!app->locked());
        compareLockOverlay(*app, false);
        app->setScenePhase(BreloApp::ScenePhase::Background);
        QVERIFY(app->locked());
        compareLockOverlay(*app, true);
        // Signed out, the overlay hides although the lock stays.
        app->authService()->signOut();
        QVERIFY(app->locked());
        compareLockOverlay(*app, false);
        QVERIFY(PasscodeManager::shared().removePasscode());
    }

    // The lock at start comes from what the settings last recorded, so the
    // first frame shows it; the passcode's item, read once the window is on
    // screen, then decides. Settings that record nothing either way (reset,
    // an older store) hold the account back until the item has been read.
    void lockAtStart_data() {
        QTest::addColumn<QString>("settings");  // what "passcode.set" records: "locked", "unlocked", nothing
        QTest::addColumn<bool>("stored");  // the passcode's item
        QTest::newRow("settings and item agree") << "locked" << true;
        QTest::newRow("item the settings lost locks once read") << "unlocked" << true;
        QTest::newRow("settings say locked, no item") << "locked" << false;
        QTest::newRow("no passcode") << "unlocked" << false;
        QTest::newRow("settings without the key, an item") << "" << true;
        QTest::newRow("settings without the key, no item") << "" << false;
    }
    void lockAtStart() {
        QFETCH(QString, settings);
        QFETCH(bool, stored);
        const QJsonObject user = signIn(server, QStringLiteral("lockstart"));
        AccountManager::shared().addOrUpdate(*BreloUser::fromJson(user));
        PasscodeManager& passcode = PasscodeManager::shared();
        const bool settingsSayLocked = settings == QLatin1String("locked");
        passcode.setIsSet(settingsSayLocked);
        if (settings.isEmpty())
            UserDefaults::standard().remove(QStringLiteral("passcode.set"));
        const QString key = passcode.key();
        if (stored)
            Keychain::save(key, PasscodeManager::makeRecord(QStringLiteral("1234"), 1000));
        else
            Keychain::remove(key);

        FakeChat chat;
        BreloApp app(&chat);
        // Whether the account would show unlocked, at every change of the lock.
        QList<bool> shownUnlocked;
        connect(&app, &BreloApp::lockedChanged, this,
                [&] { shownUnlocked << (!app.lockPending() && !app.lockOverlayVisible()); });
        compareLockOverlay(app, settingsSayLocked);
        QCOMPARE(app.lockPending(), settings.isEmpty());
        QCOMPARE(app.rootContent(), BreloApp::RootContent::MainTabs);
        QSignalSpy loaded(&passcode, &PasscodeManager::recordLoaded);
        app.windowShown();
        QTRY_COMPARE(loaded.count(), 1);
        compareLockOverlay(app, stored);
        QVERIFY(!app.lockPending());
        // Held back, the account comes with its lock: no state on the way
        // shows it unlocked.
        if (settings.isEmpty() && stored)
            QVERIFY(!shownUnlocked.contains(true));
        QCOMPARE(passcode.isSet(), stored);
        QCOMPARE(UserDefaults::standard().boolValue(QStringLiteral("passcode.set"), !stored), stored);
        if (stored)
            QVERIFY(QCoro::waitFor(passcode.verify(QStringLiteral("1234"))));
        // A passcode set after the start's read is not the start's lock.
        Keychain::remove(key);
        passcode.setIsSet(false);
    }

    // Signed in before the window shows: it says so once.
    void signedInBeforeShown() {
        FakeChat chat;
        BreloApp app(&chat);
        AuthService* auth = app.authService();
        const QString email = QStringLiteral("early@example.test");
        QVERIFY(QCoro::waitFor(auth->sendCode(email)).ok());
        QVERIFY(QCoro::waitFor(auth->verifyCode(email, server.lastCode(email))).ok());
        QVERIFY(QCoro::waitFor(auth->setUsername(QStringLiteral("early_one"))).ok());
        QCOMPARE(app.rootContent(), BreloApp::RootContent::MainTabs);
        QSignalSpy shown(&app, &BreloApp::shownSignedIn);
        app.windowShown();
        app.windowShown();
        QCOMPARE(shown.count(), 1);
        // The stored token read at the first frame does not undo the sign-in.
        QTest::qWait(50);
        QCOMPARE(app.rootContent(), BreloApp::RootContent::MainTabs);
    }

    void links() {
        FakeChat chat;
        auto app = startApp(chat);
        QSignalSpy profile(app->appState(), &AppState::profilePushRequestChanged);
        QVERIFY(app->openUrl(QUrl(QStringLiteral("brelo-user://u42"))));
        QCOMPARE(profile.count(), 1);
        QCOMPARE(app->appState()->profilePushUserId(), QStringLiteral("u42"));
        QVERIFY(app->openUrl(QUrl(QStringLiteral("https://%1/@Neo").arg(Config::linkHost()))));
        QCOMPARE(app->appState()->pendingProfileUsername(), QStringLiteral("Neo"));
        QVERIFY(!app->openUrl(QUrl(QStringLiteral("https://%1/faq").arg(Config::linkHost()))));
        QVERIFY(!app->openUrl(QUrl(QStringLiteral("https://example.org/x"))));
        QCOMPARE(profile.count(), 1);
        QCOMPARE(app->appState()->pendingProfileUsername(), QStringLiteral("Neo"));
        // A link handed over as text keeps the id as written.
        QVERIFY(app->openLink(QStringLiteral("brelo-user://U42x")));
        QCOMPARE(app->appState()->profilePushUserId(), QStringLiteral("U42x"));
        QVERIFY(!app->openLink(QStringLiteral("brelo-user:")));
        QCOMPARE(profile.count(), 2);
    }

    void settingsChangesAreDebounced() {
        signIn(server, QStringLiteral("themer"));
        FakeChat chat;
        auto app = startApp(chat);
        QSignalSpy sync(app->themeManager(), &ThemeManager::syncScheduled);
        for (int i = 0; i < 3; ++i)
            NotificationCenter::defaultCenter().post(NotificationName::settingsDidChange);
        QCOMPARE(sync.count(), 0);
        QTRY_COMPARE(sync.count(), 1);
        QTest::qWait(Clock::scaledMs(2.0) * 3);
        QCOMPARE(sync.count(), 1);

        // Signed out, the change is dropped after the wait.
        app->authService()->signOut();
        NotificationCenter::defaultCenter().post(NotificationName::settingsDidChange);
        QTest::qWait(Clock::scaledMs(2.0) * 3);
        QCOMPARE(sync.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBreloApp)
#include "tst_breloapp.moc"
