// The sign-in screens, the add-account sheet and the account switcher,
// rendered from the real QML against the live test service, checked through
// the items on screen, and saved as pictures in <build>/screenshots.
#include <QtTest>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "app/breloapp.h"
#include "app/fontsetup.h"
#include "platform/l10n.h"
#include "app/qmlsetup.h"
#include "platform/clock.h"
#include "session/accountmanager.h"
#include "session/authservice.h"
#include "session/authviewmodel.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testserver.h"

#include "brelo_qmlplugins.h"

namespace {
using QmlScreen::screenshotDir;

// How far the picture is from one flat colour: a blank or half-drawn window
// has almost no distinct colours.
int distinctColours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}
}  // namespace

class TestScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    int userCounter = 0;

    AuthService& auth() { return *app->authService(); }

    // A window holding the given QML (the root item is the window's content).
    QQuickWindow* show(const QByteArray& body, QSize size = {900, 640}) {
        return QmlScreen::show(*engine, window, body, size, QStringLiteral("ScreenTest.qml"));
    }

    // An item of the window, popups and repeated rows included, by its object name.
    static QQuickItem* findItem(QObject* root, const QString& objectName) {
        return QmlScreen::findItem(root, objectName);
    }
    QQuickItem* item(const QString& objectName) { return findItem(window.get(), objectName); }

    AuthViewModel* viewModelOf(QQuickItem* authView) {
        return authView ? qobject_cast<AuthViewModel*>(authView->property("viewModel").value<QObject*>()) : nullptr;
    }

    void click(QQuickItem* target) {
        QVERIFY(target);
        QVERIFY(QmlScreen::clickWhenStill(target));
    }
    enum class Typing { Append, Replace };
    void type(QQuickItem* field, const QString& text, Typing typing = Typing::Append) {
        QVERIFY(field);
        click(field);
        QTRY_VERIFY(field->property("input").value<QQuickItem*>()->hasActiveFocus());
        if (typing == Typing::Replace)
            QTest::keySequence(window.get(), QKeySequence::SelectAll);
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
    }

    QImage grab(const QString& name) {
        // Let fades, sheets and stack transitions finish.
        return QmlScreen::grab(window.get(), name, 450);
    }

    QString newEmail() { return QStringLiteral("screen%1@example.test").arg(++userCounter); }

    // 1 when the account needs a user name, 0 when not, -1 on failure.
    QCoro::Task<int> verify(QString email, QString code) {
        const AuthResult<bool> r = co_await auth().verifyCode(email, code);
        co_return r.ok() ? (r.value() ? 1 : 0) : -1;
    }

    // A complete sign-in of a new user named `username`, through the service.
    void signInAs(const QString& username, const QString& first = {}, const QString& last = {}) {
        const QString email = username + QStringLiteral("@example.test");
        QVERIFY(QCoro::waitFor(auth().sendCode(email)).ok());
        const int verified = QCoro::waitFor(verify(email, server.lastCode(email)));
        QVERIFY(verified >= 0);
        if (verified == 1)
            QVERIFY(QCoro::waitFor(auth().setUsername(username)).ok());
        if (!first.isEmpty())
            QVERIFY(QCoro::waitFor(auth().updateProfile(first, last, std::nullopt)).ok());
        QTRY_VERIFY(auth().isAuthenticated());
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        Clock::setScale(0.25);
        app = std::make_unique<BreloApp>();
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() {
        window.reset();
        engine.reset();
    }

    void signInSteps_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }
    // E-mail, code and user name, as a person goes through them.
    void signInSteps() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        QVERIFY(show("AuthView { objectName: \"auth\"; anchors.fill: parent }"));
        AuthViewModel* vm = viewModelOf(item(QStringLiteral("auth")));
        QVERIFY(vm);
        QCOMPARE(item(QStringLiteral("authTitle"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("sign_in")));

        QQuickItem* send = item(QStringLiteral("sendCodeButton"));
        QVERIFY(!send->isEnabled());
        // A refused address: the service's message under the field, the text kept.
        type(item(QStringLiteral("emailField")), QStringLiteral("not-an-address"));
        QVERIFY(send->isEnabled());
        click(send);
        QTRY_VERIFY(item(QStringLiteral("errorLine"))->isVisible());
        QVERIFY(!item(QStringLiteral("errorLine"))->property("text").toString().isEmpty());
        QCOMPARE(vm->step(), AuthViewModel::Step::Email);
        grab(QStringLiteral("signin-email-error-") + language);

        // A fresh screen for the sign-in itself.
        QVERIFY(show("AuthView { objectName: \"auth\"; anchors.fill: parent }"));
        vm = viewModelOf(item(QStringLiteral("auth")));
        send = item(QStringLiteral("sendCodeButton"));
        const QString email = newEmail();
        type(item(QStringLiteral("emailField")), email);
        QVERIFY(!item(QStringLiteral("errorLine"))->isVisible());
        const QImage emailShot = grab(QStringLiteral("signin-email-") + language);
        QVERIFY(distinctColours(emailShot) > 20);

        click(send);
        QTRY_COMPARE(vm->step(), AuthViewModel::Step::Code);
        QVERIFY(item(QStringLiteral("authSubtitle"))->property("text").toString().endsWith(email));
        QVERIFY(item(QStringLiteral("resendButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("cancelButton"))->isVisible());
        type(item(QStringLiteral("codeField")), server.lastCode(email));
        grab(QStringLiteral("signin-code-") + language);

        click(item(QStringLiteral("verifyButton")));
        QTRY_COMPARE(vm->step(), AuthViewModel::Step::Username);
        QCOMPARE(item(QStringLiteral("authTitle"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("choose_username")));

        // Typed with capitals: the field keeps the cleaned name, checked after the pause.
        const QString name = QStringLiteral("Ab.C_") + language;
        type(item(QStringLiteral("usernameField")), name);
        QCOMPARE(item(QStringLiteral("usernameField"))->property("text").toString(), name.toLower());
        QTRY_VERIFY(item(QStringLiteral("availabilityMark"))->isVisible());
        QCOMPARE(vm->usernameAvailable(), std::optional<bool>(true));
        QVERIFY(item(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(!item(QStringLiteral("errorLine"))->isVisible());
        grab(QStringLiteral("signin-username-") + language);

        // The same step over the particle backdrop, with a name already taken.
        QVERIFY(show("Item { anchors.fill: parent\n"
                     "  ParticleView { anchors.fill: parent }\n"
                     "  AuthView { objectName: \"auth\"; anchors.fill: parent; initialStep: AuthViewModel.Username }\n"
                     "}"));
        vm = viewModelOf(item(QStringLiteral("auth")));
        server.seedUser({{QStringLiteral("username"), QStringLiteral("taken_") + language}});
        type(item(QStringLiteral("usernameField")), QStringLiteral("Taken_") + language);
        QTRY_COMPARE(vm->usernameAvailable(), std::optional<bool>(false));
        QVERIFY(!item(QStringLiteral("continueButton"))->isEnabled());
        QCOMPARE(item(QStringLiteral("usernameStatus"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("username_taken")));
        grab(QStringLiteral("signin-username-taken-") + language);

        // A check that fails says so, not that the name is taken.
        server.inject("GET", QStringLiteral("/api/users/search*"), {500});
        type(item(QStringLiteral("usernameField")), QStringLiteral("unchecked_") + language, Typing::Replace);
        QTRY_COMPARE(vm->usernameStatus(), AuthViewModel::UsernameStatus::CheckFailed);
        QVERIFY(!item(QStringLiteral("availabilityMark"))->isVisible());
        QVERIFY(!item(QStringLiteral("continueButton"))->isEnabled());
        QCOMPARE(item(QStringLiteral("usernameStatus"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("username_check_failed")));
        grab(QStringLiteral("signin-username-unchecked-") + language);

        // Finish the sign-in of this account so the next run starts clean.
        vm->setUsername(QStringLiteral("free_") + language);
        QTRY_VERIFY(vm->canContinue());
        click(item(QStringLiteral("continueButton")));
        QTRY_VERIFY(auth().isAuthenticated());
        auth().signOut();
        QTRY_VERIFY(!auth().isAuthenticated());
    }

    void mainScreens_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }
    // The main tabs with the account switcher and the add-account sheet over them.
    void mainScreens() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        const auto saved = AccountManager::shared().accounts();
        for (const auto& a : saved)
            AccountManager::shared().remove(a.id);
        signInAs(QStringLiteral("marta_") + language, QStringLiteral("Marta"), QStringLiteral("Ilyina"));
        signInAs(QStringLiteral("k.novak_") + language);
        QCOMPARE(app->rootContent(), BreloApp::RootContent::MainTabs);

        QVERIFY(show("RootScene { anchors.fill: parent }"));
        QTRY_VERIFY(item(QStringLiteral("mainTabView")));
        grab(QStringLiteral("main-tabs-") + language);

        // The switcher: both accounts, the active one marked, then the add row.
        QMetaObject::invokeMethod(item(QStringLiteral("mainTabView")), "openAccountSwitcher");
        QTRY_VERIFY(item(QStringLiteral("addAccountRow")) && item(QStringLiteral("addAccountRow"))->isVisible());
        QCOMPARE(AccountManager::shared().count(), 2);
        const QString activeId = auth().currentUserId();
        QQuickItem* activeRow = item(QStringLiteral("accountRow_") + activeId);
        QVERIFY(activeRow);
        QVERIFY(findItem(activeRow, QStringLiteral("activeMark"))->isVisible());
        grab(QStringLiteral("account-switcher-") + language);

        click(item(QStringLiteral("addAccountRow")));
        QTRY_VERIFY(item(QStringLiteral("addAccountAuthView")));
        QQuickItem* addView = item(QStringLiteral("addAccountAuthView"));
        QTRY_VERIFY(addView->isVisible());
        QVERIFY(auth().isAddingAccount());
        QVERIFY(findItem(addView, QStringLiteral("cancelButton"))->isVisible());
        // The sheet shows the sign-in screen whole, inside the window.
        const QRectF shown = addView->mapRectToScene(QRectF(0, 0, addView->width(), addView->height()));
        QVERIFY2(shown.width() >= 300 && shown.height() >= 300, qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
        QVERIFY(QRectF(0, 0, window->width(), window->height()).contains(shown));
        grab(QStringLiteral("add-account-") + language);

        // Closing the sheet by any means ends add-account mode.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!auth().isAddingAccount());
        // The sign-in screen's own cancel closes the sheet too.
        QMetaObject::invokeMethod(item(QStringLiteral("mainTabView")), "openAccountSwitcher");
        QTRY_VERIFY(item(QStringLiteral("addAccountRow")) && item(QStringLiteral("addAccountRow"))->isVisible());
        click(item(QStringLiteral("addAccountRow")));
        QTRY_VERIFY(item(QStringLiteral("addAccountAuthView")) && item(QStringLiteral("addAccountAuthView"))->isVisible());
        QVERIFY(auth().isAddingAccount());
        click(findItem(item(QStringLiteral("addAccountAuthView")), QStringLiteral("cancelButton")));
        QTRY_VERIFY(!item(QStringLiteral("addAccountAuthView")));
        QVERIFY(!auth().isAddingAccount());

        // Signing out of one account leaves the other, which is switched to.
        auth().signOut();
        QTRY_VERIFY(!auth().isAuthenticated());
        QCOMPARE(AccountManager::shared().count(), 1);
        QTRY_COMPARE(auth().currentUserId(), AccountManager::shared().accounts().constFirst().id);
    }
};

int main(int argc, char** argv) {
    // The fonts the application uses, before the application object exists.
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/screens-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screens.moc"
