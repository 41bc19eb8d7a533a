/*
 * Runs the app's root scene in a window and checks it from outside: chats and messages are put on
 * the test server, the chat service fetches them, the view models turn them into pages, and the
 * slots look up the resulting QML items by object name. Qt Test runs the slots in the order they
 * are declared, and they share one account, server and window. emptyState therefore has to come
 * before fullList, and the slots after fullList need the chats, folders and scene it leaves
 * behind. The later ones begin with resetScreen to undo what an earlier slot changed on screen.
 */
#include <QBuffer>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <functional>

#include "app/breloapp.h"
#include "app/fontsetup.h"
#include "app/qmlsetup.h"
#include "brelo_qmlplugins.h"
#include "chat_list/chatslistviewmodel.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testpictures.h"
#include "support/testserver.h"
#include "../chat_service/chatservicefixture.h"

// The chats tab and the archive as the window shows them, signed in against
// the live test service: empty, with folders, pins, unread chats, a peer
// online, the saved chat and a group picture; the pulled archive row,
// people search, edit mode, the menu, a swipe, an empty folder page and the
// archive screen. Screenshots in en and ru (the list and the archive in ja).
namespace {
using ChatControls::idOf;

// Encoded image bytes. fullList sends them base64-encoded through the server's control call for
// Olga, and unencoded through the chat service for the group.
QByteArray picture(QColor from, QColor to, const QString& initial) {
    return TestPictures::gradient(initial, from, to, {240, 240}, 110);
}
}  // namespace

// The unique_ptr members are declared in dependency order: app is built on the raw chat pointer,
// and the window shows items made by the engine. Implicit destruction runs backwards through them,
// so keep that order when adding a member.
class TestChatListScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<ChatService> peer;  // Bob, online
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // User ids, filled by initTestCase from the signed-in account and the seeded users.
    QString me, bob, olga, ivan;
    // Chat ids, filled by fullList. A slot run without it would look for rows named "chatRow_"
    // with nothing after it.
    QString bobChat, olgaChat, ivanChat, team, saved, archivedChat;

    // The item of that name that is on screen (the same chat can be a row of
    // several folder pages), else the first of that name.
    static QQuickItem* visibleIn(QQuickItem* root, const QString& name) {
        // A QQuickItem reports itself invisible as soon as an ancestor is hidden, so the whole
        // branch can be skipped here. Position and opacity play no part: a scrolled-out or
        // transparent item still counts as visible.
        if (!root || !root->isVisible())
            return nullptr;
        if (root->objectName() == name)
            return root;
        // Depth first in child order, so with duplicate names the first visible one in the tree
        // wins.
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = visibleIn(child, name))
                return found;
        return nullptr;
    }
    // Falls back to hidden items, so a test can ask for something such as archiveButton and check
    // that it is not visible. A null result means that no such item was found, which is how the
    // tests wait for a screen to close.
    QQuickItem* item(const QString& name) {
        if (QQuickItem* shown = visibleIn(window ? window->contentItem() : nullptr, name))
            return shown;
        return QmlScreen::findItem(window.get(), name);
    }
    // Read from the scene at each call instead of being stored, because showing the scene again
    // may bring a new root with another view model. It is null while there is no chatsRoot, so
    // wait for it after a show.
    ChatsListViewModel* vm() {
        QQuickItem* root = item(QStringLiteral("chatsRoot"));
        return root ? qobject_cast<ChatsListViewModel*>(root->property("viewModel").value<QObject*>()) : nullptr;
    }
    // The picture's name takes the current language as a suffix, for example "chats-list-ru", so
    // set the language before calling this or one language's picture takes another's name.
    void grab(const QString& name) {
        QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 600);
    }
    // Unlike visibleIn, this searches below one given item and ignores visibility. avatarShows
    // needs that to look inside one particular row, and then checks visibility itself.
    static QQuickItem* childNamed(QQuickItem* root, const QString& name) {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = childNamed(child, name))
                return found;
        return nullptr;
    }
    // The row's picture has arrived and shows.
    bool avatarShows(const QString& chatId) {
        // A missing row or picture ends up as null and gives false instead of a crash, so the
        // caller can poll this while the list is still being built.
        QQuickItem* picture = childNamed(item("chatRow_" + chatId), QStringLiteral("chatAvatarPicture"));
        return picture && picture->isVisible() && picture->property("ready").toBool();
    }
    // Puts the shared scene back to browsing the "all" page without a search. The view model steps
    // are skipped when the chats root is not there.
    void resetScreen() {
        app->appState()->setGlobalSearching(false);
        app->appState()->setGlobalSearchText(QString());
        if (vm()) {
            vm()->editMode()->finishEditing();
            vm()->setFolderSelection(QStringLiteral("all"));
        }
        // Sent last, for what the setters above do not address, such as a menu still open because
        // the previous slot stopped halfway.
        QTest::keyClick(window.get(), Qt::Key_Escape);
    }
    // The address is taken by value because the coroutine still uses it after its first
    // suspension, when a referenced argument could be gone.
    QCoro::Task<bool> signIn(QString email) {
        if (!(co_await app->authService()->sendCode(email)).ok())
            co_return false;
        // The code is read straight from the test server, which has one for this address only
        // after sendCode has finished.
        const auto verified = co_await app->authService()->verifyCode(email, server.lastCode(email));
        if (!verified.ok())
            co_return false;
        // A true value means that the account still has to choose a username, so sign-in then
        // succeeds only if setting it does. With false the account is already complete.
        if (verified.value())
            co_return (co_await app->authService()->setUsername(QStringLiteral("me_here"))).ok();
        co_return true;
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        // The server has to be up before the chat service, the app and the sign-in below, which
        // talk to it.
        QVERIFY(server.start());
        Clock::setScale(0.25);
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        QVERIFY(QCoro::waitFor(signIn(QStringLiteral("me@example.test"))));
        // Waits for the signed-in state before reading the user id, which becomes a member of the
        // chats created later.
        QTRY_VERIFY(app->authService()->isAuthenticated());
        me = app->authService()->currentUserId();
        bob = idOf(server.seedUser({{"email", "bob@x.test"}, {"username", "bob.stone"}, {"first_name", "Bob"}}));
        olga = idOf(server.seedUser({{"email", "olga@x.test"}, {"username", "olga"}, {"first_name", "Ольга"}}));
        ivan = idOf(server.seedUser({{"email", "ivan@x.test"}, {"username", "ivan_k"}, {"first_name", "Ivan"}}));
        // Her id is not kept because she gets no chat here. Her name and username start with the
        // "bo" that search() types, so she can turn up as a person and not as a chat.
        server.seedUser({{"email", "bo@x.test"}, {"username", "bonnie"}, {"first_name", "Bonnie"}});
    }
    // Qt Test calls init before each test function, so the check is set again each time and not
    // just once for the run.
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() {
        // Users go before what they use: the window's items need the engine, the scene reads the
        // app, and the app holds a plain pointer to chat.
        window.reset();
        engine.reset();
        app.reset();
        peer.reset();
        chat.reset();
    }

    // No chats yet: the empty state with its button, in both languages.
    void emptyState() {
        for (const QString lang : {"en", "ru"}) {
            L10n::shared().setLanguage(lang);
            QVERIFY(QmlScreen::show(*engine, window, "RootScene { anchors.fill: parent }", {900, 640},
                                    QStringLiteral("ChatListTest.qml")));
            QTRY_VERIFY(item(QStringLiteral("chatsRoot")));
            QTRY_VERIFY(item(QStringLiteral("chatsEmptyState")) && item(QStringLiteral("chatsEmptyState"))->isVisible());
            // Nothing is archived yet, so the button stays hidden. The lookup still finds it
            // through the fallback in item().
            QVERIFY(!item(QStringLiteral("archiveButton"))->isVisible());
            grab(QStringLiteral("chats-empty"));
        }
    }

    // A full list: folders with their strip, pinned, unread, a peer online,
    // the saved chat and a group with its picture.
    void fullList() {
        using namespace ChatControls;
        // These chats are made on the server, behind the client's back; the fetches further down
        // bring them into the chat service.
        bobChat = idOf(createChat(server, "private", {me, bob}));
        olgaChat = idOf(createChat(server, "private", {me, olga}));
        ivanChat = idOf(createChat(server, "private", {me, ivan}));
        team = idOf(createChat(server, "group", {me, bob, olga}, {{"title", "Design team"}}));
        saved = idOf(createChat(server, "saved", {me}));
        archivedChat = idOf(createChat(server, "group", {me, ivan}, {{"title", "Old project"}}));
        postMessage(server, bobChat, bob, "Are we still on for tomorrow?", false);
        postMessage(server, bobChat, bob, "I can bring the slides", false);
        postMessage(server, olgaChat, olga, "Спасибо, до встречи!", false);
        postMessage(server, team, olga, "New mock-ups are in the folder", false);
        postMessage(server, saved, me, "Flight DL 204, seat 14C", false);
        postMessage(server, ivanChat, me, "Sent you the invoice", false);
        postMessage(server, archivedChat, ivan, "Wrapping up the release notes", false);
        // Bob is online: his own client holds a socket.
        const QJsonObject pair = server.issueTokens(bob);
        // The tokens are stored under Bob's id before his service connects, so that it can sign in
        // as him. His service also has a database file of its own, apart from the main account's.
        APIClient::saveTokens(pair["access_token"].toString(), pair["refresh_token"].toString(), bob);
        peer = std::make_unique<ChatService>(env.path() + QStringLiteral("/bob.sqlite"));
        peer->setAccountId(bob);
        peer->connect(QString(), bob);
        // The server must count Bob's socket as open before the chats are fetched, or his row
        // could be drawn as offline.
        QTRY_COMPARE(openCount(server, bob), 1);

        // Olga has a profile picture; her row shows its "/80.jpg" variant.
        server.control("POST", QStringLiteral("user_picture"),
                       {{"user_id", olga},
                        {"kind", "avatar"},
                        {"data_b64", QString::fromLatin1(picture(QColor(16, 185, 129), QColor(59, 130, 246), "O").toBase64())}});
        // Loads the chats first, so that the picture, pin and archive calls below act on chats the
        // service already knows.
        QCoro::waitFor(chat->fetchChats());
        QVERIFY(QCoro::waitFor(chat->uploadGroupAvatar(team, picture(QColor(99, 102, 241), QColor(236, 72, 153), "D"))));
        QVERIFY(QCoro::waitFor(chat->pinChat(team)));
        QVERIFY(QCoro::waitFor(chat->pinChat(saved)));
        QVERIFY(QCoro::waitFor(chat->archiveChat(archivedChat)));
        ChatFolderInput work;
        work.title = QStringLiteral("Work");
        work.includedChatIds = QStringList{team, bobChat};
        QVERIFY(QCoro::waitFor(chat->createFolder(work)));
        // Gets no chats, unlike "Work" with its two. folderEmpty later finds this folder by its
        // title and needs it to stay empty.
        ChatFolderInput family;
        family.title = QStringLiteral("Family");
        QVERIFY(QCoro::waitFor(chat->createFolder(family)));
        // Fetches again after the changes above. The archived chats come from a separate call,
        // since the main fetch does not stand in for it.
        QCoro::waitFor(chat->fetchChats());
        QCoro::waitFor(chat->fetchArchivedChats());
        QTRY_VERIFY(chat->chatsModel()->indexOf(team) >= 0);

        for (const QString lang : {"en", "ru", "ja"}) {
            L10n::shared().setLanguage(lang);
            QVERIFY(QmlScreen::show(*engine, window, "RootScene { anchors.fill: parent }", {900, 640},
                                    QStringLiteral("ChatListTest.qml")));
            QTRY_VERIFY(vm());
            QTRY_COMPARE(vm()->content(), QString("pager"));
            QTRY_VERIFY(item("chatRow_" + bobChat) && item("chatRow_" + bobChat)->isVisible());
            QTRY_VERIFY(item(QStringLiteral("folderPills"))->isVisible());
            QTRY_VERIFY(item(QStringLiteral("archiveButton"))->isVisible());
            // Given 15 seconds instead of the usual five, because the picture has to be requested,
            // loaded and decoded before the row reports it ready.
            QTRY_VERIFY_WITH_TIMEOUT(avatarShows(olgaChat), 15000);
            // Each row's time stays inside the window, right of its title.
            int times = 0;
            // A std::function, because the lambda calls itself. A failing QVERIFY2 inside it
            // returns from that one call only; the failure is recorded while the walk goes on
            // through the other branches.
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* at) {
                if (!at->isVisible())
                    return;
                if (at->objectName() == QStringLiteral("rowTime") && at->width() > 0) {
                    // Mapped to scene coordinates so that rows at different depths compare with
                    // the same window edge. At a width of 900 the time may reach x = 892 at most.
                    const QRectF shown = at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
                    QVERIFY2(shown.right() <= window->width() - 8, qPrintable(QString::number(shown.right())));
                    ++times;
                }
                for (QQuickItem* child : at->childItems())
                    walk(child);
            };
            walk(window->contentItem());
            // Without this the walk would also pass if it had measured nothing. Five of the six
            // chats stay outside the archive, so at least four times should be found.
            QVERIFY(times >= 4);
            grab(QStringLiteral("chats-list"));
        }
        // The closed archive row sits above the first chat; the row opens
        // when the list is pulled down.
        L10n::shared().setLanguage("en");
        // Kept for the rest of the slot. This works because the loop below only switches the
        // language and does not show the scene again, which could replace the page.
        ChatListController* all = vm()->page("all");
        QVERIFY(all->showArchive());
        QVERIFY(!all->archiveOpen());
        for (const QString lang : {"en", "ru"}) {
            L10n::shared().setLanguage(lang);
            QQuickItem* first = item("chatRow_" + chat->chats().first().id);
            QVERIFY(first);
            // One wheel notch up at the top pulls the row in; it opens when
            // the wheel rests.
            const std::optional<QPoint> still = QmlScreen::pointWhenStill(first);
            QVERIFY(still);
            const QPointF at(*still);
            // An angle delta of 120 is one notch of an ordinary wheel. The empty pixel delta and
            // the missing scroll phase mark it as a mouse wheel and not a touchpad.
            QWheelEvent notch(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(window.get(), &notch);
            QTRY_VERIFY(all->archiveOpen());
            grab(QStringLiteral("chats-archive-open"));
            all->release(40, 1.0);  // closed again for the next picture
            vm()->refreshNow();
        }
        // The list lays itself out again in the middle of a wheel pull (here
        // the window grows): the row stays where the wheel put it and opens.
        L10n::shared().setLanguage("en");
        // Closing takes time. Without this wait the later check for an open row could be met by
        // the row left open from the loop above.
        QTRY_VERIFY(!all->archiveOpen());
        const QSize size = window->size();
        // Aimed once the closing row has gone and the list rests.
        const std::optional<QPoint> still = QmlScreen::pointWhenStill(item("chatRow_" + chat->chats().first().id));
        QVERIFY(still);
        const QPointF at(*still);
        QWheelEvent notch(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &notch);
        // sendEvent delivers at once, so the result can be read here. If the scene had ignored the
        // notch, the resize below would not fall in the middle of a pull.
        QVERIFY(notch.isAccepted());
        // No event loop runs between the notch and this call, so the wheel has not yet come to
        // rest when the window changes size.
        window->resize(size + QSize(0, 40));
        QTRY_COMPARE(window->size(), size + QSize(0, 40));
        QTRY_VERIFY(all->archiveOpen());
        // Later slots use the same window, so its size and the closed archive row are restored.
        window->resize(size);
        all->release(40, 1.0);
        vm()->refreshNow();
    }

    // The people search, and the people section under the chats.
    void search() {
        for (const QString lang : {"en", "ru"}) {
            L10n::shared().setLanguage(lang);
            resetScreen();
            app->appState()->setGlobalSearching(true);
            app->appState()->setGlobalSearchText(QStringLiteral("bo"));
            // Polled, because the people come from the server after the text is set. The next line
            // then checks that they have reached the page itself.
            QTRY_VERIFY(vm()->foundUserCount() > 0);
            QTRY_VERIFY(vm()->page("all")->hasPeople());
            // The folder strip may still be fading out, so being partly transparent is accepted as
            // well as being hidden.
            QVERIFY(!item(QStringLiteral("folderPills"))->isVisible() || item("folderPills")->opacity() < 1);
            grab(QStringLiteral("chats-search"));
        }
        resetScreen();
    }

    // Edit mode with three chats selected and the bulk bar.
    void editMode() {
        for (const QString lang : {"en", "ru"}) {
            L10n::shared().setLanguage(lang);
            resetScreen();
            vm()->editMode()->setEditing(true);
            // toggle flips a chat's state, so this selects three only because resetScreen ended
            // the previous edit mode and emptied its selection. With leftovers from the first
            // language, the second round would deselect them.
            for (const QString& id : {bobChat, olgaChat, team})
                vm()->editMode()->toggle(id);
            // Brings the view model up to date now, since the next line compares the bottom bar
            // once, without polling.
            vm()->refreshNow();
            QCOMPARE(vm()->bottomBar(), QString("bulk"));
            QTRY_VERIFY(item(QStringLiteral("bulkBar"))->isVisible());
            grab(QStringLiteral("chats-edit"));
        }
        resetScreen();
    }

    // The context menu with its preview card, opened by a right click.
    void menu() {
        for (const QString lang : {"en", "ru"}) {
            L10n::shared().setLanguage(lang);
            resetScreen();
            QQuickItem* row = item("chatRow_" + bobChat);
            QTRY_VERIFY(row && row->isVisible());
            QVERIFY(QmlScreen::clickWhenStill(row, Qt::RightButton));
            QTRY_VERIFY(item(QStringLiteral("menu_delete")));
            QVERIFY(item(QStringLiteral("chatMenuPreview")));
            grab(QStringLiteral("chats-menu"));
            // Closes the menu so that the next language starts from the plain list.
            QTest::keyClick(window.get(), Qt::Key_Escape);
        }
    }

    // A leftward drag reveals the swipe actions.
    void swipe() {
        for (const QString lang : {"en", "ru"}) {
            L10n::shared().setLanguage(lang);
            resetScreen();
            QQuickItem* row = item("chatRow_" + olgaChat);
            QTRY_VERIFY(row && row->isVisible());
            // Starts 200 pixels right of the row's centre, so the 160 pixel drag to the left ends
            // 40 pixels right of the centre and does not leave the row.
            const std::optional<QPoint> start =
                QmlScreen::pointWhenStill(row, QPointF(row->width() / 2 + 200, row->height() / 2));
            QVERIFY(start);
            const QPoint from = *start;
            QTest::mousePress(window.get(), Qt::LeftButton, Qt::NoModifier, from);
            // Eight moves of 20 pixels, 40 ms apart, so the row sees a continuous drag and not a
            // single jump. The release happens where the last move ended.
            for (int dx = 20; dx <= 160; dx += 20)
                QTest::mouseMove(window.get(), from - QPoint(dx, 0), 40);
            QTest::mouseRelease(window.get(), Qt::LeftButton, Qt::NoModifier, from - QPoint(160, 0), 100);
            QTRY_VERIFY(row->property("reveal").toDouble() > 0);
            grab(QStringLiteral("chats-swipe"));
            // Closes the row again by setting its property directly, so that the next round starts
            // with nothing revealed.
            row->setProperty("reveal", 0);
        }
    }

    // An empty folder page.
    void folderEmpty() {
        QString familyId;
        // fullList does not keep the folder's id, so it is looked up by title. If the folder is
        // missing the id stays empty and the check below stops the slot.
        for (const ChatFolder& f : chat->folders())
            if (f.title == QLatin1String("Family"))
                familyId = f.id;
        QVERIFY(!familyId.isEmpty());
        for (const QString lang : {"en", "ru"}) {
            L10n::shared().setLanguage(lang);
            resetScreen();
            vm()->setFolderSelection(familyId);
            QTRY_VERIFY(item("chatsList_" + familyId) || item(QStringLiteral("folderEmptyState")));
            // The check above can pass as soon as either item exists, so the page gets a moment to
            // settle before the picture.
            QTest::qWait(400);
            grab(QStringLiteral("chats-folder-empty"));
        }
        resetScreen();
    }

    // The archive screen, browsing and in edit mode.
    void archive() {
        ChatControls::postMessage(server, archivedChat, ivan, "Final numbers attached", false);
        // The message was posted on the server, so the archived list is fetched again to show it
        // as the chat's latest.
        QCoro::waitFor(chat->fetchArchivedChats());
        for (const QString lang : {"en", "ru", "ja"}) {
            L10n::shared().setLanguage(lang);
            resetScreen();
            QTRY_VERIFY(item(QStringLiteral("archiveButton"))->isVisible());
            QVERIFY(QmlScreen::clickWhenStill(item("archiveButton")));
            QTRY_VERIFY(item(QStringLiteral("archiveView")));
            QTRY_VERIFY(item("chatRow_" + archivedChat));
            grab(QStringLiteral("archive"));
            if (lang != QLatin1String("ja")) {
                QVERIFY(QmlScreen::clickWhenStill(item("archiveEditButton")));
                // In edit mode a click on the row selects it instead of opening the chat, and the
                // selection is what brings up the bulk bar.
                QVERIFY(QmlScreen::clickWhenStill(item("chatRow_" + archivedChat)));
                QTRY_VERIFY(item(QStringLiteral("archiveBulkBar"))->isVisible());
                grab(QStringLiteral("archive-edit"));
                // The same button ends edit mode, so the Escape below is sent while browsing and
                // closes the screen.
                QVERIFY(QmlScreen::clickWhenStill(item("archiveEditButton")));
            }
            QTest::keyClick(window.get(), Qt::Key_Escape);
            // The next round clicks a button on the chats screen, so the archive has to be gone
            // first.
            QTRY_VERIFY(!item(QStringLiteral("archiveView")));
        }
    }

    // Desktop keys. On the list: Up and Down move the current row, Return
    // opens its chat, Delete asks to delete it, Shift+F10 and the Menu key
    // open its menu. On the delete alert: Return confirms nothing, Escape
    // cancels; nothing is sent. In the archive: F5 and Ctrl+R fetch it again.
    void desktopKeys() {
        L10n::shared().setLanguage("en");
        resetScreen();
        QTRY_VERIFY(vm());
        ChatListController* all = vm()->page(QStringLiteral("all"));
        QQuickItem* list = item(QStringLiteral("chatsList_all"));
        QVERIFY(list);
        // A chat with a row above and below it.
        const int row = all->rowCount() - 2;
        const QString target = all->chatIdAt(row);
        QVERIFY(row >= 1 && !all->chatIdAt(row - 1).isEmpty());
        QSignalSpy opened(vm(), &ChatsListViewModel::pushChat);
        const auto current = [&] { return list->property("currentIndex").toInt(); };
        // A menu that does not exist and one that is merely hidden both count as closed.
        const auto menuShown = [&] {
            QQuickItem* m = item(QStringLiteral("menu_delete"));
            return m && m->isVisible();
        };
        // One key press and the condition to wait for after it; the label names the key in a
        // failure message.
        struct Case {
            const char* what;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            std::function<bool()> effect;
        };
        // The lambdas capture the locals above by reference and run later, in the loop, so they
        // read the state after the key press.
        const QList<Case> cases{
            {"Down", Qt::Key_Down, Qt::NoModifier, [&] { return current() == row + 1; }},
            {"Up", Qt::Key_Up, Qt::NoModifier, [&] { return current() == row - 1; }},
            {"Return", Qt::Key_Return, Qt::NoModifier,
             [&] { return opened.count() == 1 && opened.last().at(0).toString() == target; }},
            {"Delete", Qt::Key_Delete, Qt::NoModifier, [&] { return vm()->chatToDeleteId() == target; }},
            {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier, menuShown},
            {"Menu", Qt::Key_Menu, Qt::NoModifier, menuShown},
        };
        for (const Case& c : cases) {
            // Each case starts afresh: the spy is emptied so that a count of one belongs to this
            // key, the current row is put back after Up or Down moved it, and the list regains the
            // focus that a chat, menu or alert may have taken.
            opened.clear();
            list->setProperty("currentIndex", row);
            list->forceActiveFocus();
            QTRY_VERIFY(list->hasActiveFocus());
            QTest::keyClick(window.get(), c.key, c.modifiers);
            QTRY_VERIFY2(c.effect(), c.what);
            QTest::keyClick(window.get(), Qt::Key_Escape);  // back, or the menu or alert closes
            QTRY_VERIFY2(!menuShown() && vm() && item(QStringLiteral("chatsRoot"))->isVisible(), c.what);
            // The Delete case must not leave its alert behind, or it would receive the next case's
            // key.
            QTRY_VERIFY2(vm()->chatToDeleteId().isEmpty(), c.what);
        }

        // The delete alert: Return never confirms, Escape cancels.
        server.clearJournal();
        list->setProperty("currentIndex", row);
        list->forceActiveFocus();
        QTest::keyClick(window.get(), Qt::Key_Delete);
        QTRY_COMPARE(vm()->chatToDeleteId(), target);
        QTest::keyClick(window.get(), Qt::Key_Return);
        // A fixed wait, because the point is that nothing happens: a polling check would pass at
        // once, before a wrong confirmation had time to show.
        QTest::qWait(300);
        QCOMPARE(vm()->chatToDeleteId(), target);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_COMPARE(vm()->chatToDeleteId(), QString());
        // Gives a late request time to reach the server's journal before it is counted as absent.
        QTest::qWait(300);
        QCOMPARE(server.journal("POST", "/api/chats/" + target + "/leave").size(), 0);
        QVERIFY(chat->chatsModel()->indexOf(target) >= 0);

        // The archive fetches again on F5 and on Ctrl+R.
        const auto archiveFetches = [&] {
            int n = 0;
            // The plain chat list uses the same path, so the query string is what tells the
            // archive's fetches apart.
            for (const QJsonValue& v : server.journal("GET", "/api/chats"))
                n += v["query"].toString().contains("archived=true") ? 1 : 0;
            return n;
        };
        QVERIFY(QmlScreen::clickWhenStill(item("archiveButton")));
        QTRY_VERIFY(item(QStringLiteral("archiveView")));
        QTRY_VERIFY(archiveFetches() >= 1);
        // Opening the archive fetches it too. The count is left to settle before it becomes the
        // baseline; if that is 1, F5 must bring it to 2 and Ctrl+R to 3.
        QTest::qWait(300);
        const int before = archiveFetches();
        QTest::keyClick(window.get(), Qt::Key_F5);
        QTRY_COMPARE(archiveFetches(), before + 1);
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
        QTRY_COMPARE(archiveFetches(), before + 2);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!item(QStringLiteral("archiveView")));
    }
};

// Creates a GUI application, which the window and its items need; a guiless main would not do
// here.
QTEST_MAIN(TestChatListScreens)
#include "tst_chatlistscreens.moc"
