// The session as a person meets it on the desktop: an offline start that
// shows the account at once with a connecting state, the keys of the sign-in
// steps and of the main window, the account switcher with a right-to-left
// name, and colour emoji in the search field. Rendered from the real QML and
// saved in <build>/screenshots.
#include <QtTest>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <memory>

#include "platform/appstate.h"
#include "app/breloapp.h"
#include "app/fontsetup.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/l10n.h"
#include "platform/userdefaults.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "session/authservice.h"
#include "session/authviewmodel.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testserver.h"

#include "brelo_qmlplugins.h"

// Qt Test runs the private slots in the order they are declared, and all of them use the one app
// built in initTestCase(). offlineStart() begins against an address that refuses connections and
// ends signed in, and the two functions after it need that signed-in main window. The switcher
// test goes back to the first account before it ends. A new function that changes the account or
// the service host has to fit into this order.
class TestSessionScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    // Keeps running for the whole test. The offline phase comes from pointing the app at another
    // address, so the server can seed users and issue tokens meanwhile.
    TestServer server;
    // The order of these four members matters: app keeps working with the raw pointer from chat,
    // and the window shows items made by the engine. Members are destroyed from last to first, so
    // the order also holds if cleanupTestCase() is not reached.
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // The id the server gave the first account. Tokens and saved chats are stored under it, and
    // its row in the switcher is named after it.
    QString ownId;

    AuthService& auth() { return *app->authService(); }
    QQuickWindow* show(const QByteArray& body, QSize size = {900, 640}) {
        return QmlScreen::show(*engine, window, body, size, QStringLiteral("SessionScreenTest.qml"));
    }
    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    // An item that does not exist yet counts as not visible, so this can be polled while QML is
    // still creating the scene. isVisible() is also false when a parent is hidden.
    bool visible(const QString& name) {
        QQuickItem* i = item(name);
        return i && i->isVisible();
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(window.get(), Qt::Key(k), mods); }
    // Sends one key click per QChar with the character as its text, so the focused field inserts
    // it whatever the key code. A character outside the basic plane would be split into its two
    // surrogate halves, so this suits plain letters and digits only.
    void typeText(const QString& text) {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
    }
    QQuickItem* focused() { return window ? window->activeFocusItem() : nullptr; }
    // A missing item gives an empty rectangle, and an empty rectangle intersects nothing. An
    // overlap check therefore says something only once the item is known to exist.
    static QRectF sceneRect(QQuickItem* i) { return i ? i->mapRectToScene(i->boundingRect()) : QRectF(); }
    // Two chats of the account, as the last run left them in the store.
    QList<ChatListItem> savedChats() const {
        ChatListItem direct;
        direct.id = QStringLiteral("saved-direct");
        direct.type = QStringLiteral("private");
        direct.createdAt = QStringLiteral("2026-11-02T09:00:00Z");
        direct.lastMessageAt = QStringLiteral("2026-12-13T18:20:00Z");
        direct.lastMessagePreview = QStringLiteral("See you at the station at eight");
        // The numbers agree with each other: 14 messages, read up to 12, leaves the 2 unread set
        // below. The group is read up to its last message, 40 of 40, and leaves its unread count
        // at the default.
        direct.messageSeq = 14;
        direct.lastReadId = 12;
        direct.unreadCount = 2;
        OtherUser otto;
        otto.id = QStringLiteral("otto-id");
        otto.username = QStringLiteral("otto_k");
        otto.firstName = QStringLiteral("Otto");
        otto.lastName = QStringLiteral("Kranz");
        direct.otherUser = otto;
        ChatListItem group;
        group.id = QStringLiteral("saved-group");
        group.type = QStringLiteral("group");
        group.title = QStringLiteral("Book club");
        group.createdAt = QStringLiteral("2026-10-01T09:00:00Z");
        group.lastMessageAt = QStringLiteral("2026-12-12T20:05:00Z");
        group.lastMessagePreview = QStringLiteral("Next month: The Periodic Table");
        group.lastMessageSenderName = QStringLiteral("Mira");
        group.messageSeq = 40;
        group.lastReadId = 40;
        return {direct, group};
    }
    QImage grab(const QString& name) { return QmlScreen::grab(window.get(), name, 450); }

private slots:
    // The account was signed in on an earlier run and its chats are saved;
    // now the service refuses connections as the app starts.
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        // Waits that go through Clock last a twentieth of their normal time, so one of 2 s takes
        // 100 ms. It is set before the app is built so that its first timers are already short.
        Clock::setScale(0.05);
        const QJsonObject user = server.seedUser({{"email", "offline@example.test"}, {"username", "offline_olga"},
                                                  {"first_name", "Olga"}, {"last_name", "Berg"}});
        ownId = user["id"].toString();
        const QJsonObject pair = server.issueTokens(ownId);
        // The tokens, the active account id, the entry in the account list and the saved chats
        // must all be in place before BreloApp is built. Together they stand for what an earlier
        // run left behind, and the offline start has nothing else to show.
        APIClient::saveTokens(pair["access_token"].toString(), pair["refresh_token"].toString(), ownId);
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), ownId);
        AccountManager::shared().reload();
        AccountManager::shared().addOrUpdate(*BreloUser::fromJson(user));
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        chat->store().saveChats(savedChats(), ownId);
        // Nothing is expected to listen on port 1 of the local machine, so a connection is refused
        // at once and does not have to run into a timeout. offlineStart() later sets the real host
        // to bring the service back.
        Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() {
        // Taken down in the reverse order of creation. The window goes before the engine whose
        // items it shows, the engine before the app its QML uses, and the app before the chat
        // service it was given by pointer.
        window.reset();
        engine.reset();
        app.reset();
        chat.reset();
    }

    void offlineStart() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        if (!show("RootScene { anchors.fill: parent }"))
            QSKIP("the root scene does not load in this tree (see the warnings above)");
        // Never blank, never the sign-in screen: the restoring background,
        // then the account's tabs with the connecting state.
        QVERIFY(auth().isRestoringSession() ? visible(QStringLiteral("restoringIndicator"))
                                            : app->rootContent() == BreloApp::RootContent::MainTabs);
        // Asks for the item and not for its visibility: the sign-in view must not even have been
        // created, neither now nor after the tabs have appeared.
        QVERIFY(!item(QStringLiteral("rootAuthView")));
        QTRY_COMPARE(app->rootContent(), BreloApp::RootContent::MainTabs);
        QTRY_VERIFY(visible(QStringLiteral("connectingBanner")));
        QVERIFY(!item(QStringLiteral("rootAuthView")));
        QCOMPARE(auth().currentUserId(), ownId);
        // The saved chats are listed, and the banner covers neither the
        // tab's title nor a row.
        const QRectF banner = sceneRect(item(QStringLiteral("connectingBanner")));
        // The banner's rectangle was measured once above, while the navigation bar is measured
        // again on each try. The check thus allows the bar some time to move to its final place
        // below the banner.
        QTRY_VERIFY(!banner.intersects(sceneRect(item(QStringLiteral("chatsNavBar")))));
        for (const ChatListItem& saved : savedChats()) {
            // The row has to be there before its rectangle is compared, because a missing row
            // would pass the overlap check on the next line.
            QTRY_VERIFY(visible(QStringLiteral("chatRow_") + saved.id));
            QVERIFY(!banner.intersects(sceneRect(item(QStringLiteral("chatRow_") + saved.id))));
        }
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            L10n::shared().setLanguage(language);
            // Compared without waiting: the text on screen must have followed the language by the
            // time setLanguage() returns. Both languages are looked up through L10n, so a changed
            // translation does not break the test.
            QCOMPARE(item(QStringLiteral("connectingText"))->property("text").toString(),
                     L10n::shared().localized(QStringLiteral("connecting")));
            grab(QStringLiteral("offline-start-") + language);
        }
        L10n::shared().setLanguage(QStringLiteral("en"));
        // The service is back: the retry signs in without a restart.
        Config::setServiceHost(server.host());
        // Nothing here asks for the retry, the app has to make it by itself. The limit is
        // therefore 8 s and not the usual 5 s of the QTRY macros.
        QTRY_VERIFY_WITH_TIMEOUT(!auth().isConnecting(), 8000);
        QTRY_VERIFY(!visible(QStringLiteral("connectingBanner")));
        QCOMPARE(app->rootContent(), BreloApp::RootContent::MainTabs);
    }

    // Ctrl+F opens the search, Escape closes it, from its field too; the
    // emoji typed there is drawn in colour; Ctrl+Q quits.
    void mainWindowKeys() {
        if (!show("RootScene { anchors.fill: parent }"))
            QSKIP("the root scene does not load in this tree (see the warnings above)");
        QTRY_VERIFY(item(QStringLiteral("mainTabView")));
        AppState& state = *app->appState();
        struct Press {
            const char* what;
            int key;
            Qt::KeyboardModifiers mods;
            bool searching;
        };
        // Each press starts from the state the one before it left, so the rows cannot be
        // reordered. The last one leaves the search open for the typing that follows.
        const Press presses[] = {
            {"Ctrl+F opens the search", Qt::Key_F, Qt::ControlModifier, true},
            {"Escape from its field closes it", Qt::Key_Escape, Qt::NoModifier, false},
            {"Escape with the search closed changes nothing", Qt::Key_Escape, Qt::NoModifier, false},
            {"Ctrl+F again", Qt::Key_F, Qt::ControlModifier, true},
        };
        for (const Press& p : presses) {
            key(p.key, p.mods);
            QTRY_VERIFY2(state.isGlobalSearching() == p.searching, p.what);
        }
        // Typed characters go to whatever item has the focus, so typing has to wait until the
        // search input has it.
        QTRY_VERIFY(focused() && focused()->objectName() == QLatin1String("searchInput"));
        typeText(QStringLiteral("Hi "));
        // Each of these emoji takes two QChars, which typeText() would send as separate halves.
        // The full text is therefore set through the state, replacing the "Hi " typed before.
        state.setGlobalSearchText(QStringLiteral("Hi 😀🎉"));
        QTRY_COMPARE(state.globalSearchText(), QStringLiteral("Hi 😀🎉"));
        const QImage shot = grab(QStringLiteral("search-emoji-en"));
        // Colour: the emoji leave strongly coloured pixels in the field.
        QQuickItem* field = item(QStringLiteral("searchInput"));
        // The loops below use scene coordinates as pixel positions in the picture, which is right
        // as long as the grab has one pixel per scene unit.
        const QRectF r = field->mapRectToScene(field->boundingRect());
        int coloured = 0;
        for (int y = int(r.top()); y < int(r.bottom()); ++y)
            for (int x = int(r.left()); x < int(r.right()); ++x) {
                // Saturation and value both run from 0 to 255. Grey text such as (200, 200, 200)
                // has saturation 0 and is not counted, while an emoji yellow such as (255, 200,
                // 50) has saturation 205 and value 255 and is. Emoji drawn in one grey tone would
                // leave the count near zero.
                const QColor c = shot.pixelColor(x, y);
                if (c.hsvSaturation() > 120 && c.value() > 120)
                    ++coloured;
            }
        QVERIFY2(coloured > 30, qPrintable(QStringLiteral("%1 coloured pixels").arg(coloured)));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!state.isGlobalSearching());
        // Closing the search also drops its text, so the next Ctrl+F starts with an empty field.
        QCOMPARE(state.globalSearchText(), QString());

        // Qt.quit() in QML arrives in C++ as this signal of the engine, so counting it shows that
        // the shortcut asked to quit exactly once.
        QSignalSpy quits(engine.get(), &QQmlEngine::quit);
        key(Qt::Key_Q, Qt::ControlModifier);
        QTRY_COMPARE(quits.size(), 1);
    }

    // The switcher: a right-to-left name stays in its row, both lines start
    // where the row starts; Tab and the arrows walk the rows, Return switches.
    void switcherKeysAndRightToLeftName() {
        // A second account on the same device: it gets its own tokens and an entry in the account
        // list, while the first account stays active. The tokens are saved under its id so that
        // Return can later switch to it without a new sign-in.
        const QJsonObject other = server.seedUser({{"email", "layla.abdelrahman.alqahtani@example.test"},
                                                   {"username", "layla_q"},
                                                   {"first_name", QStringLiteral("ليلى")},
                                                   {"last_name", QStringLiteral("عبد الرحمن القحطاني من الرياض والقاهرة")}});
        const QString otherId = other["id"].toString();
        const QJsonObject pair = server.issueTokens(otherId);
        APIClient::saveTokens(pair["access_token"].toString(), pair["refresh_token"].toString(), otherId);
        BreloUser rtl = *BreloUser::fromJson(other);
        rtl.username.reset();  // shown by name
        AccountManager::shared().addOrUpdate(rtl);

        if (!show("RootScene { anchors.fill: parent }", {900, 640}))
            QSKIP("the root scene does not load in this tree (see the warnings above)");
        QTRY_VERIFY(item(QStringLiteral("mainTabView")));
        // The function is called by its name as a string, which the compiler cannot check. After a
        // rename in QML the only sign is that the add-account row never appears.
        QMetaObject::invokeMethod(item(QStringLiteral("mainTabView")), "openAccountSwitcher");
        QTRY_VERIFY(visible(QStringLiteral("addAccountRow")));
        QQuickItem* ownRow = item(QStringLiteral("accountRow_") + ownId);
        QQuickItem* rtlRow = item(QStringLiteral("accountRow_") + otherId);
        QVERIFY(ownRow && rtlRow);
        QTRY_VERIFY(ownRow->hasActiveFocus());
        // The name stays inside the row, elided, left of its right padding.
        QQuickItem* name = QmlScreen::findItem(rtlRow, QStringLiteral("accountName"));
        QQuickItem* email = QmlScreen::findItem(rtlRow, QStringLiteral("accountEmail"));
        QVERIFY(name && email);
        const QRectF rowRect = rtlRow->mapRectToScene(rtlRow->boundingRect());
        const QRectF nameRect = name->mapRectToScene(name->boundingRect());
        QVERIFY(nameRect.right() <= rowRect.right() - 8);
        // A QML Text without an explicit alignment moves right-to-left text to the right edge. The
        // effective alignment tells what is really used, so it would show AlignRight here if the
        // row left the choice to the text.
        QCOMPARE(name->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));
        QCOMPARE(email->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft));

        // The walk starts at the own row, focused on opening: Down leads to the second account,
        // Tab on to the add-account row, and Up back to the second account, which Return then
        // picks.
        key(Qt::Key_Down);
        QTRY_VERIFY(rtlRow->hasActiveFocus());
        key(Qt::Key_Tab);
        QTRY_VERIFY(item(QStringLiteral("addAccountRow"))->hasActiveFocus());
        key(Qt::Key_Up);
        QTRY_VERIFY(rtlRow->hasActiveFocus());
        grab(QStringLiteral("switcher-rtl-en"));
        // The spy is created before Return is pressed, so that the signal cannot be missed however
        // fast the switch is.
        QSignalSpy switched(&auth(), &AuthService::switchFinished);
        key(Qt::Key_Return);
        QTRY_COMPARE(switched.size(), 1);
        QCOMPARE(switched[0][0].toString(), otherId);
        QTRY_COMPARE(auth().currentUserId(), otherId);
        // Waits for the switch back to finish, so the shared app is left with the account it
        // started with.
        QVERIFY(QCoro::waitFor(auth().switchTo(ownId)));
    }

    // The sign-in steps from the keyboard alone.
    void signInKeys() {
        // Set again here because initTestCase() leaves the refusing address in place, and this
        // function can also be run alone by name.
        Config::setServiceHost(server.host());
        L10n::shared().setLanguage(QStringLiteral("en"));
        QVERIFY(show("AuthView { objectName: \"auth\"; anchors.fill: parent }"));
        auto* vm = qobject_cast<AuthViewModel*>(item(QStringLiteral("auth"))->property("viewModel").value<QObject*>());
        QVERIFY(vm);
        const QString email = QStringLiteral("keys@example.test");
        // The focus sits on an input inside the field and not on the field itself, hence the test
        // for an ancestor.
        QTRY_VERIFY(focused() && item(QStringLiteral("emailField"))->isAncestorOf(focused()));

        struct Step {
            const char* what;
            std::function<void()> press;
            AuthViewModel::Step expected;
        };
        // The rows are one continuous path: Email, Code, Email, Code, Email, Code, Code. The
        // address typed in the second row stays in the field, so later rows send it again without
        // typing.
        const Step table[] = {
            {"Return on an empty address sends nothing", [&] { key(Qt::Key_Return); }, AuthViewModel::Step::Email},
            {"Return sends the code", [&] { typeText(email); key(Qt::Key_Return); }, AuthViewModel::Step::Code},
            {"Escape goes back to the address", [&] { key(Qt::Key_Escape); }, AuthViewModel::Step::Email},
            {"Enter on the keypad sends again",
             [&] { key(Qt::Key_Enter, Qt::KeypadModifier); }, AuthViewModel::Step::Code},
            {"Return on the focused Back button goes back",
             [&] {
                 QQuickItem* back = item(QStringLiteral("backButton"));
                 // Stops as soon as the button has the focus. The limit of six Tabs keeps the loop
                 // from running forever if the button cannot be reached.
                 for (int i = 0; i < 6 && !back->hasActiveFocus(); ++i)
                     key(Qt::Key_Tab);
                 QVERIFY(back->hasActiveFocus());
                 QVERIFY(QmlScreen::findItem(back, QStringLiteral("focusRing"))->isVisible());
                 key(Qt::Key_Return);
             },
             AuthViewModel::Step::Email},
            {"Return in the field sends once more", [&] { key(Qt::Key_Return); }, AuthViewModel::Step::Code},
            {"a wrong code keeps the step", [&] { typeText(QStringLiteral("000000")); key(Qt::Key_Return); },
             AuthViewModel::Step::Code},
        };
        for (const Step& s : table) {
            s.press();
            // Waiting for the step alone is not enough: after a wrong code the step is the same as
            // before, and the next key would arrive while the request is still running.
            QTRY_VERIFY2(vm->step() == s.expected && !auth().isLoading(), s.what);
        }
        QTRY_VERIFY(vm->showsErrorLine());
        // The field keeps the keyboard, and editing it clears the error.
        QTRY_VERIFY(focused() && item(QStringLiteral("codeField"))->isAncestorOf(focused()));
        key(Qt::Key_Backspace);
        QVERIFY(!vm->showsErrorLine());
        // Six digits were typed and one was just removed, so at most five are left. Backspace in
        // an empty field does nothing, so one press too many is harmless.
        for (int i = 0; i < 6; ++i)
            key(Qt::Key_Backspace);
        // Three codes have been sent to this address by now, and the one asked for here is the
        // latest.
        typeText(server.lastCode(email));

        // Tab to the button: a ring shows it has the keyboard; Space presses it.
        key(Qt::Key_Tab);
        QQuickItem* verify = item(QStringLiteral("verifyButton"));
        QTRY_VERIFY(verify->hasActiveFocus());
        QVERIFY(QmlScreen::findItem(verify, QStringLiteral("focusRing"))->isVisible());
        grab(QStringLiteral("signin-focus-en"));
        key(Qt::Key_Space);
        QTRY_COMPARE(vm->step(), AuthViewModel::Step::Username);
        typeText(QStringLiteral("keyboard_kim"));
        // The name does not have to be accepted at once after typing, so Return is held back until
        // the view model allows it to continue.
        QTRY_VERIFY(vm->canContinue());
        key(Qt::Key_Return);
        QTRY_COMPARE(auth().currentUserUsername(), QStringLiteral("keyboard_kim"));
        QVERIFY(auth().isAuthenticated());
    }
};

// The test has its own main because the fonts are configured before the QGuiApplication exists. At
// that point Qt cannot yet tell the program's directory, so it is taken from argv[0]. The font
// itself is set after the application object is made. The exit code is the number of failed tests,
// as qExec() returns it.
int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/screens-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestSessionScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionscreens.moc"
