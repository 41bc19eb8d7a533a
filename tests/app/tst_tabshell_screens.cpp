// The signed-in shell rendered from the real QML against the live test
// service: tabs, pushed screens with their ways back, the floating search with
// its scope picker, the account switcher over the tabs, and the icons in the
// colours their screens give them. Pictures go to <build>/screenshots.
#include <QtTest>

#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "platform/appstate.h"
#include "app/breloapp.h"
#include "app/brelotabcontainer.h"
#include "app/fontsetup.h"
#include "platform/bidi.h"
#include "platform/l10n.h"
#include "app/qmlsetup.h"
#include "app/uikitnavigator.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "session/accountmanager.h"
#include "session/authservice.h"
#include "platform/config.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testpictures.h"
#include "support/testserver.h"

#include "brelo_qmlimports.h"
#include "brelo_qmlplugins.h"

namespace {
using QmlScreen::screenshotDir;

// Whether the picture shows a drawing on black whose every lit pixel has the
// hue of `colour` (each channel its share of `colour`'s, within a rounding
// step), with enough of them fully lit.
bool drawnIn(const QImage& picture, const QColor& colour) {
    const int peak = qMax(colour.red(), qMax(colour.green(), colour.blue()));
    int lit = 0;
    int full = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            const int strength = qMax(c.red(), qMax(c.green(), c.blue()));
            if (strength < 24)
                continue;
            ++lit;
            for (const auto& [got, of] : {std::pair{c.red(), colour.red()}, std::pair{c.green(), colour.green()},
                                          std::pair{c.blue(), colour.blue()}})
                if (qAbs(got * peak - of * strength) > 8 * peak)
                    return false;
            if (strength > 240)
                ++full;
        }
    return lit > 40 && full > 20;
}

// A profile picture: a soft two-colour gradient with a light initial.
QByteArray avatarPng(const QString& initial, QColor from, QColor to) {
    return TestPictures::gradient(initial, from, to, {480, 480}, 230);
}

// A screen to push: a title for the bar and a card in the middle; it shows
// whether it found its navigator.
const QByteArray kPushedScreen =
    QByteArray("import QtQuick\nimport QtQuick.Layouts\n") + kBreloQmlImports +
    "Item {\n"
    "  property string title\n"
    "  property string line\n"
    "  property ScreenNavigator navigator\n"
    "  Rectangle { anchors.fill: parent; color: ThemeManager.background }\n"
    "  BreloCard {\n"
    "    anchors.centerIn: parent; width: Math.min(parent.width - 64, 420)\n"
    "    contentItem: ColumnLayout { spacing: 6\n"
    "      Text { text: title; color: BreloTheme.text; font.family: BreloTheme.uiFont; font.pixelSize: 20;"
    " font.weight: Font.DemiBold }\n"
    "      Text { text: line; color: BreloTheme.textSecondary; font.family: BreloTheme.uiFont; font.pixelSize: 14;"
    " Layout.fillWidth: true; wrapMode: Text.WordWrap }\n"
    "    }\n"
    "  }\n"
    "}\n";
}  // namespace

class TestTabShellScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQmlComponent> pushedScreen;

    AuthService& auth() { return *app->authService(); }
    AppState& state() { return *app->appState(); }

    QQuickWindow* show(const QByteArray& body, QSize size = {960, 680}) {
        return QmlScreen::show(*engine, window, body, size, QStringLiteral("ShellTest.qml"));
    }

    static QQuickItem* findItem(QObject* root, const QString& objectName) {
        return QmlScreen::findItem(root, objectName);
    }
    QQuickItem* item(const QString& objectName) { return findItem(window.get(), objectName); }
    // The title of the chats tab's bar.
    QString chatsTitle() {
        QQuickItem* bar = findItem(item(QStringLiteral("chatsRoot")), QStringLiteral("chatsNavBar"));
        for (QQuickItem* child : bar ? bar->childItems() : QList<QQuickItem*>())
            if (child->property("text").isValid())
                return child->property("text").toString();
        return {};
    }
    bool shown(const QString& objectName) {
        QQuickItem* it = item(objectName);
        return it && it->isVisible() && it->opacity() > 0.99;
    }

    BreloTabContainer* container() {
        QQuickItem* view = item(QStringLiteral("tabContainer"));
        return view ? qobject_cast<BreloTabContainer*>(view->property("container").value<QObject*>()) : nullptr;
    }
    void click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton) {
        QVERIFY(target);
        QVERIFY(QmlScreen::clickWhenStill(target, button));
    }
    void type(const QString& text) {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
    }
    // A drag from the left edge to `x`, in steps a tenth of a second apart.
    // `whileHeld` runs before the button is let go.
    void edgeDrag(int x, const std::function<void()>& whileHeld = {}) {
        const int y = window->height() / 2;
        QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(4, y));
        for (int px = 24; px < x; px += 20)
            QTest::mouseMove(window.get(), QPoint(px, y), 100);
        QTest::mouseMove(window.get(), QPoint(x, y), 100);
        if (whileHeld)
            whileHeld();
        QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(x, y), 100);
    }

    QImage grab(const QString& name) {
        // Let fades, sheets and stack transitions finish.
        return QmlScreen::grab(window.get(), name, 500);
    }

    QCoro::Task<int> verify(QString email, QString code) {
        const AuthResult<bool> r = co_await auth().verifyCode(email, code);
        co_return r.ok() ? (r.value() ? 1 : 0) : -1;
    }
    void signInAs(const QString& username, const QString& first, const QString& last, const QByteArray& avatar) {
        const QString email = username + QStringLiteral("@example.test");
        QVERIFY(QCoro::waitFor(auth().sendCode(email)).ok());
        const int verified = QCoro::waitFor(verify(email, server.lastCode(email)));
        QVERIFY(verified >= 0);
        if (verified == 1)
            QVERIFY(QCoro::waitFor(auth().setUsername(username)).ok());
        QVERIFY(QCoro::waitFor(auth().updateProfile(first, last, std::nullopt)).ok());
        if (!avatar.isEmpty())
            QVERIFY(QCoro::waitFor(auth().uploadAvatar(avatar)).ok());
        QTRY_VERIFY(auth().isAuthenticated());
    }

    // The shell as the window shows it once signed in.
    void showShell() {
        QVERIFY(show("RootScene { anchors.fill: parent }"));
        QTRY_VERIFY(item(QStringLiteral("mainTabView")));
        QTRY_VERIFY(container());
    }
    void resetState() {
        state().setSelectedTab(AppState::Tab::Chats);
        state().setGlobalSearching(false);
        state().setGlobalSearchText(QString());
        state().setSearchScope(AppState::SearchScope::All);
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        Clock::setScale(0.25);
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        pushedScreen = std::make_unique<QQmlComponent>(engine.get());
        pushedScreen->setData(kPushedScreen, QUrl(QStringLiteral("qrc:/Brelo/PushedTestScreen.qml")));
        QVERIFY2(pushedScreen->isReady(), qPrintable(pushedScreen->errorString()));

        signInAs(QStringLiteral("k.novak"), QStringLiteral("Karel"), QStringLiteral("Novák"), {});
        signInAs(QStringLiteral("marta"), QStringLiteral("Marta"), QStringLiteral("Ilyina"), {});
        QCOMPARE(AccountManager::shared().count(), 2);
        QCOMPARE(app->rootContent(), BreloApp::RootContent::MainTabs);
    }
    void init() {
        QmlScreen::failOnQmlWarnings();
        L10n::shared().setLanguage(QStringLiteral("en"));
        resetState();
    }
    void cleanupTestCase() {
        window.reset();
        pushedScreen.reset();
        engine.reset();
    }

    void tabs() {
        showShell();
        QCOMPARE(container()->currentTabIndex(), 1);
        QVERIFY(item(QStringLiteral("tabStack_1"))->isVisible());
        QVERIFY(!item(QStringLiteral("tabStack_0"))->isVisible());
        // Each root shows its title and sees its tab's navigator.
        for (const auto& [name, tab] : {std::pair{"contactsRoot", 0}, {"chatsRoot", 1}, {"profileRoot", 2}}) {
            QQuickItem* root = item(QString::fromLatin1(name));
            QVERIFY(root);
            QCOMPARE(root->property("navigator").value<QObject*>(), container()->navigatorObject(tab));
        }
        QCOMPARE(chatsTitle(), QStringLiteral("Chats"));
        // Without a picture the settings tab shows its symbol.
        QCOMPARE(container()->itemImages().value("2").toMap().value("symbol").toString(), QStringLiteral("gearshape"));
        QVERIFY(!findItem(item(QStringLiteral("tab_2")), QStringLiteral("tabAvatar"))->isVisible());

        click(item(QStringLiteral("tab_0")));
        QCOMPARE(state().selectedTab(), AppState::Tab::Contacts);
        QVERIFY(item(QStringLiteral("tabStack_0"))->isVisible());
        QVERIFY(!item(QStringLiteral("tabStack_1"))->isVisible());
        // Selected elsewhere (a profile link, the wallet), followed by the bar.
        state().setSelectedTab(AppState::Tab::Profile);
        QCOMPARE(container()->currentTabIndex(), 2);
        QVERIFY(item(QStringLiteral("tabStack_2"))->isVisible());
        grab(QStringLiteral("tabshell-settings-tab-en"));
        state().setSelectedTab(AppState::Tab::Chats);

        // Titles follow the language.
        L10n::shared().setLanguage(QStringLiteral("ru"));
        QCOMPARE(chatsTitle(), QStringLiteral("Чаты"));
        grab(QStringLiteral("tabshell-chats-ru"));
    }

    // Three screens pushed, back to the first by its identity, then back by
    // the swipe, the back button, the keys and the mouse's back button.
    void navigation() {
        showShell();
        BreloTabContainer* tabs = container();
        UIKitNavigator* nav = tabs->navigator(1);
        QSignalSpy overlay(tabs, &BreloTabContainer::overlayChanged);
        nav->push(pushedScreen.get(),
                  {{"title", QStringLiteral("Anna Petrova")}, {"line", QStringLiteral("Conversation screen")}},
                  QStringLiteral("chat:c1"));
        nav->push(pushedScreen.get(), {{"title", QStringLiteral("Anna Petrova")}, {"line", QStringLiteral("Profile")}},
                  QStringLiteral("user:u1"));
        nav->push(pushedScreen.get(), {{"title", QStringLiteral("Design team")}, {"line", QStringLiteral("Members")}},
                  QStringLiteral("group-members:c2"));
        QTRY_COMPARE(tabs->overlayCount(), 3);
        QTRY_VERIFY(!tabs->overlays()->busy());
        QCOMPARE(overlay.count(), 3);
        QQuickItem* top = item(QStringLiteral("stackedScreen_group-members:c2"));
        QVERIFY(top && top->isVisible());
        QCOMPARE(findItem(top, QStringLiteral("screenTitle"))->property("text").toString(), QStringLiteral("Design team"));
        // The pushed screen found the navigator that pushed it.
        QQuickItem* topContent = top->property("content").value<QQuickItem*>();
        QVERIFY(topContent);
        QCOMPARE(topContent->property("navigator").value<QObject*>(), static_cast<QObject*>(nav));
        // The search gives way to the pushed screens.
        QTRY_VERIFY(!item(QStringLiteral("searchLayer"))->isVisible());
        // Another tab selected meanwhile: the screens stay on top.
        state().setSelectedTab(AppState::Tab::Contacts);
        QCOMPARE(tabs->overlayCount(), 3);
        grab(QStringLiteral("tabshell-pushed-en"));

        nav->push(pushedScreen.get(), {}, QStringLiteral("chat:c1"));
        QTRY_COMPARE(tabs->overlayCount(), 1);
        QTRY_VERIFY(!tabs->overlays()->busy());
        QVERIFY(item(QStringLiteral("stackedScreen_chat:c1"))->isVisible());

        // A short, slow drag from the edge snaps back.
        edgeDrag(120);
        QTRY_VERIFY(!tabs->overlays()->busy());
        QCOMPARE(tabs->overlayCount(), 1);
        QCOMPARE(tabs->overlays()->top()->translation(), 0.0);
        // Past 40 % of the width it goes back to the tabs, and the search returns.
        nav->push(pushedScreen.get(), {{"title", QStringLiteral("Anna Petrova")}, {"line", QStringLiteral("Profile")}},
                  QStringLiteral("user:u1"));
        QTRY_VERIFY(tabs->overlayCount() == 2 && !tabs->overlays()->busy());
        edgeDrag(480, [&] {
            QVERIFY(tabs->overlays()->isDragging());
            QVERIFY(tabs->overlays()->top()->translation() > 400);
            grab(QStringLiteral("tabshell-swipe-en"));
        });
        QTRY_COMPARE(tabs->overlayCount(), 1);
        edgeDrag(480);
        QTRY_COMPARE(tabs->overlayCount(), 0);
        QTRY_VERIFY(shown(QStringLiteral("searchLayer")));
        QCOMPARE(overlay.last().first().toBool(), false);

        // The back button, Escape, Alt+Left and the mouse's back button.
        const auto pushOne = [&](const QString& id) {
            nav->push(pushedScreen.get(), {{"title", id}}, id);
            QTRY_VERIFY(tabs->overlayCount() == 1 && !tabs->overlays()->busy());
        };
        pushOne(QStringLiteral("archive"));
        click(findItem(item(QStringLiteral("stackedScreen_archive")), QStringLiteral("backButton")));
        QTRY_COMPARE(tabs->overlayCount(), 0);
        pushOne(QStringLiteral("wallet"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_COMPARE(tabs->overlayCount(), 0);
        pushOne(QStringLiteral("wallet"));
        QTest::keyClick(window.get(), Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(tabs->overlayCount(), 0);
        pushOne(QStringLiteral("wallet"));
        QTest::mouseClick(window.get(), Qt::BackButton, Qt::NoModifier, QPoint(480, 300));
        QTRY_COMPARE(tabs->overlayCount(), 0);
        QTRY_VERIFY(!tabs->overlays()->busy());
        // With nothing to go back to, Escape does nothing.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QCOMPARE(tabs->overlayCount(), 0);
    }

    void search_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ja") << QStringLiteral("ja");
    }
    // The search opens with its scope picker and slides the tab bar away.
    void search() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showShell();
        // The scope picker is made after the first frame: absent or hidden.
        QVERIFY(!item(QStringLiteral("searchScopeBar")) || !item(QStringLiteral("searchScopeBar"))->isVisible());
        QVERIFY(!item(QStringLiteral("searchField")));

        click(item(QStringLiteral("searchOpenButton")));
        QVERIFY(state().isGlobalSearching());
        QTRY_VERIFY(shown(QStringLiteral("searchScopeBar")));
        QTRY_VERIFY(item(QStringLiteral("searchInput")) && item(QStringLiteral("searchInput"))->hasActiveFocus());
        QTRY_COMPARE(item(QStringLiteral("tabBar"))->opacity(), 0.0);
        QVERIFY(!item(QStringLiteral("searchClearButton"))->isVisible());

        // Every keystroke reaches the state.
        type(QStringLiteral("ann"));
        QCOMPARE(state().globalSearchText(), QStringLiteral("ann"));
        QVERIFY(item(QStringLiteral("searchClearButton"))->isVisible());
        click(item(QStringLiteral("scope_search_scope_chats")));
        QCOMPARE(state().searchScope(), AppState::SearchScope::Chats);
        grab(QStringLiteral("tabshell-search-") + language);

        // Return gives the keyboard up and keeps the search open.
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY(!item(QStringLiteral("searchInput"))->hasActiveFocus());
        QVERIFY(state().isGlobalSearching());
        QCOMPARE(state().globalSearchText(), QStringLiteral("ann"));
        // The clear button empties the text and keeps the search open.
        click(item(QStringLiteral("searchClearButton")));
        QVERIFY(state().globalSearchText().isEmpty());
        QVERIFY(state().isGlobalSearching());
        QTRY_VERIFY(item(QStringLiteral("searchInput"))->hasActiveFocus());

        // The close button empties and closes; the tab bar comes back.
        type(QStringLiteral("x"));
        click(item(QStringLiteral("searchCloseButton")));
        QVERIFY(!state().isGlobalSearching());
        QVERIFY(state().globalSearchText().isEmpty());
        QTRY_VERIFY(!item(QStringLiteral("searchScopeBar"))->isVisible());
        QTRY_COMPARE(item(QStringLiteral("tabBar"))->opacity(), 1.0);
        QTRY_VERIFY(!item(QStringLiteral("searchField")));

        // Opened from elsewhere with a text: the clear button at once, the scope kept.
        state().setGlobalSearchText(QStringLiteral("report"));
        state().setGlobalSearching(true);
        QTRY_VERIFY(item(QStringLiteral("searchClearButton")) && item(QStringLiteral("searchClearButton"))->isVisible());
        QTRY_VERIFY(shown(QStringLiteral("searchScopeBar")));
        QCOMPARE(item(QStringLiteral("searchScopeBar"))->property("scope").toInt(), int(AppState::SearchScope::Chats));
        QCOMPARE(findItem(item(QStringLiteral("floatingSearchBar")), QStringLiteral("searchInput"))
                     ->property("text").toString(),
                 QStringLiteral("report"));
    }

    void switcher_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }
    // The account switcher over the tabs: a long press or a right click on
    // the settings tab, never on the others.
    void switcher() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showShell();
        QQuickItem* view = item(QStringLiteral("mainTabView"));
        const auto longPress = [&](QQuickItem* target) {
            const std::optional<QPoint> at = QmlScreen::pointWhenStill(target);
            QVERIFY(at);
            QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, *at);
            QTest::qWait(700);  // held as long as a long press
            QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, *at);
        };
        longPress(item(QStringLiteral("tab_1")));
        QTest::qWait(200);
        QVERIFY(!view->property("showAccountSwitcher").toBool());
        click(item(QStringLiteral("tab_0")), Qt::RightButton);
        QTest::qWait(200);
        QVERIFY(!view->property("showAccountSwitcher").toBool());
        QCOMPARE(state().selectedTab(), AppState::Tab::Chats);

        longPress(item(QStringLiteral("tab_2")));
        QTRY_VERIFY(view->property("showAccountSwitcher").toBool());
        QTRY_VERIFY(item(QStringLiteral("addAccountRow")) && item(QStringLiteral("addAccountRow"))->isVisible());
        QVERIFY(item(QStringLiteral("accountRow_") + auth().currentUserId()));
        // A sheet sees no navigator: no name in any context hands one out.
        QQuickItem* row = item(QStringLiteral("addAccountRow"));
        QQmlExpression probe(qmlContext(row), row, QStringLiteral("typeof uikitNavigator"));
        QCOMPARE(probe.evaluate().toString(), QStringLiteral("undefined"));
        const QImage shot = grab(QStringLiteral("tabshell-switcher-") + language);
        QVERIFY(!shot.isNull());

        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!view->property("showAccountSwitcher").toBool());
        click(item(QStringLiteral("tab_2")), Qt::RightButton);
        QTRY_VERIFY(view->property("showAccountSwitcher").toBool());

        // Adding an account: the switcher closes, the sign-in sheet follows.
        click(item(QStringLiteral("addAccountRow")));
        QTRY_VERIFY(!view->property("showAccountSwitcher").toBool());
        QTRY_VERIFY(view->property("showAddAccountAuth").toBool());
        QTRY_VERIFY(item(QStringLiteral("addAccountAuthView")) && item(QStringLiteral("addAccountAuthView"))->isVisible());
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!view->property("showAddAccountAuth").toBool());
        QTRY_VERIFY(!auth().isAddingAccount());
    }

    // A user name from a web link opens that user's profile request.
    void pendingProfileLink() {
        const QJsonObject anna = server.seedUser({{QStringLiteral("username"), QStringLiteral("anna.p")}});
        showShell();
        state().setSelectedTab(AppState::Tab::Profile);
        QVERIFY(app->openUrl(QUrl(QStringLiteral("https://") + Config::linkHost() + QStringLiteral("/@anna.p"))));
        QTRY_VERIFY(state().pendingProfileUsername().isEmpty());
        QTRY_COMPARE(state().profilePushUserId(), anna.value(QStringLiteral("id")).toString());
        QCOMPARE(state().selectedTab(), AppState::Tab::Chats);
    }

    // A click on a message's notification opens that chat on the chats tab;
    // the conversation's header and call button sit in the stack's bar.
    void notificationOpensTheChat() {
        const QJsonObject ola = server.seedUser({{QStringLiteral("username"), QStringLiteral("ola")},
                                                 {QStringLiteral("first_name"), QStringLiteral("Ola")}});
        const QString chatId = ChatControls::idOf(ChatControls::createChat(
            server, QStringLiteral("private"), {auth().currentUserId(), ChatControls::idOf(ola)}));
        QCoro::waitFor(chat->fetchChats());
        showShell();
        state().setSelectedTab(AppState::Tab::Profile);
        state().requestOpenChat(chatId);
        QCOMPARE(state().selectedTab(), AppState::Tab::Chats);
        QTRY_VERIFY(item(QStringLiteral("stackedScreen_chat:") + chatId));
        QQuickItem* screen = item(QStringLiteral("stackedScreen_chat:") + chatId);
        QTRY_VERIFY(findItem(screen, QStringLiteral("chatHeader")));
        QQuickItem* bar = findItem(screen, QStringLiteral("screenTitleItem"));
        QVERIFY(bar && findItem(bar, QStringLiteral("headerTitle")));
        QCOMPARE(findItem(bar, QStringLiteral("headerTitle"))->property("text").toString(), Bidi::isolate(QStringLiteral("ola")));
        QVERIFY(!findItem(screen, QStringLiteral("screenTitle"))->isVisible());
        QQuickItem* call = findItem(findItem(screen, QStringLiteral("screenTrailingItem")), QStringLiteral("callButton"));
        QVERIFY(call);
        QTRY_VERIFY(call->isVisible());
        QVERIFY(call->isEnabled());
        container()->navigator(1)->pop(false);
        QTRY_COMPARE(container()->overlayCount(), 0);
    }

    // A new profile picture replaces the settings tab's symbol.
    void settingsTabPicture() {
        showShell();
        QVERIFY(QCoro::waitFor(auth().uploadAvatar(
                                   avatarPng(QStringLiteral("M"), QColor(0x8b, 0x5c, 0xf6), QColor(0xec, 0x48, 0x99))))
                    .ok());
        QTRY_VERIFY(container()->itemImages().value("2").toMap().contains("image"));
        QVERIFY(container()->loadedAvatarUrl().endsWith(QStringLiteral("/480.jpg")));
        QTRY_VERIFY(findItem(item(QStringLiteral("tab_2")), QStringLiteral("tabAvatar"))->isVisible());
        state().setSelectedTab(AppState::Tab::Profile);
        grab(QStringLiteral("tabshell-settings-picture-en"));
    }

    // An icon shows in the colour its screen gives it: every drawn pixel in
    // that colour (scaled by its coverage); a change of colour redraws it.
    void iconsShowInTheirColour_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("red, then green") << "#ff0000" << "#00ff00";
        QTest::newRow("blue, then white") << "#0000ff" << "#ffffff";
    }
    void iconsShowInTheirColour() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QVERIFY(show("Rectangle { anchors.fill: parent; color: \"black\"\n"
                     "  BreloIcon { objectName: \"icon\"; anchors.centerIn: parent; symbol: \"gearshape\";"
                     " size: 64; color: \"" + first.toUtf8() + "\" } }",
                     QSize(120, 120)));
        QQuickItem* icon = item(QStringLiteral("icon"));
        QVERIFY(icon);
        for (const QString& colour : {first, second}) {
            icon->setProperty("color", QColor(colour));
            QTRY_VERIFY2(drawnIn(window->grabWindow(), QColor(colour)), qPrintable(colour));
        }
    }

    // The first frame's plain button acts like a templates button: a left
    // click and the space key (with the keyboard's focus) click it, a click
    // focuses it without the keyboard's ring, Tab focuses it with the ring;
    // a disabled one does nothing.
    void plainButtonClicks_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<bool>("ring");
        QTest::newRow("left click") << "left" << true << 1 << false;
        QTest::newRow("right click") << "right" << true << 0 << false;
        QTest::newRow("tab, then space") << "space" << true << 1 << true;
        QTest::newRow("disabled, left click") << "left" << false << 0 << false;
        QTest::newRow("disabled, tab and space") << "space" << false << 0 << false;
    }
    void plainButtonClicks() {
        QFETCH(QString, how);
        QFETCH(bool, enabled);
        QFETCH(int, clicks);
        QFETCH(bool, ring);
        QVERIFY(show("Item { anchors.fill: parent\n"
                     "  BreloPlainButton { objectName: \"button\"; x: 20; y: 20; width: 80; height: 40;"
                     " enabled: " + QByteArray(enabled ? "true" : "false") + "\n"
                     "    property int clicks: 0; onClicked: clicks++\n"
                     "    background: Rectangle { objectName: \"buttonBackground\"; color: \"red\" } } }",
                     QSize(120, 80)));
        QQuickItem* button = item(QStringLiteral("button"));
        QVERIFY(button);
        // The background fills the button.
        QQuickItem* background = item(QStringLiteral("buttonBackground"));
        QVERIFY(background);
        QCOMPARE(background->parentItem(), button);
        QCOMPARE(background->size(), button->size());
        if (how == QLatin1String("space")) {
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
            QTest::keyClick(window.get(), Qt::Key_Tab);
            QCOMPARE(button->hasActiveFocus(), enabled);
            QTest::keyClick(window.get(), Qt::Key_Space);
        } else {
            QTest::mouseClick(window.get(), how == QLatin1String("left") ? Qt::LeftButton : Qt::RightButton, {},
                              QPoint(60, 40));
        }
        QCOMPARE(button->property("clicks").toInt(), clicks);
        QCOMPARE(button->property("visualFocus").toBool(), ring);
        QVERIFY(!button->property("down").toBool());
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/tabshell-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestTabShellScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tabshell_screens.moc"
