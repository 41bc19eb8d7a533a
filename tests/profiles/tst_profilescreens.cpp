// The settings tab and the profile screens rendered from the real QML inside
// the main tabs, against the live test service: the hub, the wallet, the
// profile editor, the deletion error, and other users' profiles with their
// shared photos, files and links. Pictures go to <build>/screenshots as
// <name>-<language>.png.
#include <QtTest>

#include <QJsonArray>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "platform/appstate.h"
#include "app/breloapp.h"
#include "app/brelotabcontainer.h"
#include "app/screenstack.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "contacts/contactsqml.h"
#include "contacts/contactsstore.h"
#include "media/mediapresenter.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "session/authservice.h"
#include "support/qmlscreen.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testpictures.h"
#include "support/testserver.h"

namespace {
// Generous waits: the service, pictures and transitions share a loaded machine.
constexpr int kWait = 15000;
}  // namespace

// One signed-in app, one chat service and one seeded test server serve the whole run, built once
// in initTestCase(). A case calls showTabs() for a new window, finds items by objectName, drives
// them with real clicks and keys, and checks view models, overlay identities or the server's
// journal; cleanup() then closes the window. What a case changes on the server or in the contacts
// store stays for the cases after it, and Qt Test runs the private slots in the order they are
// declared.
class TestProfileScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    // Members are destroyed in reverse order, so the app goes before the chat service whose raw
    // pointer it was given, and both go before the server.
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<ContactsStore> store;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // Ids the server hands out in initTestCase(): four users, then the two private chats. The
    // cases compare them with overlay identities such as "chat:" + withTom.
    QString me, anna, tom, stranger, withAnna, withTom;

    AuthService& auth() { return *app->authService(); }
    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    // Items and popups by name, walking the visual tree (screens on the
    // stacks have no object parent to search through).
    static void collect(QQuickItem* item, const QString& name, QList<QObject*>& out) {
        // Depth first, the item itself before its children, so the first entry is the one nearest
        // the start of the tree.
        if (item->objectName() == name)
            out << item;
        // A popup is a plain QObject child and not a visual child, so childItems() would miss it.
        // Items are skipped here because the loop below reaches them, and listing them twice would
        // spoil the counts taken from all(). Only direct children are looked at, so a popup held
        // by another non-visual object is not found.
        for (QObject* child : item->children())
            if (!qobject_cast<QQuickItem*>(child) && child->objectName() == name)
                out << child;
        for (QQuickItem* child : item->childItems())
            collect(child, name, out);
    }
    QList<QObject*> all(const QString& name) {
        QList<QObject*> out;
        collect(window->contentItem(), name, out);
        return out;
    }
    // value(0) gives null on an empty list, so popupOpen() can be polled before the popup has been
    // created.
    QObject* popup(const QString& name) { return all(name).value(0); }
    bool popupOpen(const QString& name) {
        QObject* p = popup(name);
        return p && p->property("opened").toBool();
    }
    // A failed QVERIFY returns from this helper only. The case is marked as failed but its next
    // lines still run, so a null item is recorded here without being clicked.
    void click(QQuickItem* it) {
        QVERIFY(it);
        QVERIFY(QmlScreen::clickWhenStill(it));
    }
    void grab(const QString& name) {
        QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 700);
    }
    // Switches the language under the living window, so one screen gives several pictures:
    // "wallet" with en and ru gives wallet-en and wallet-ru. It ends in English because the cases
    // compare English texts afterwards.
    void shoot(const QString& name, const QStringList& languages) {
        for (const QString& lang : languages) {
            L10n::shared().setLanguage(lang);
            grab(name);
        }
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void givePicture(const QString& userId, const QString& kind, const QByteArray& jpeg) {
        server.control("POST", QStringLiteral("user_picture"),
                       {{"user_id", userId}, {"kind", kind}, {"data_b64", QString::fromLatin1(jpeg.toBase64())}});
    }
    // Uploads the bytes and returns the address the server gave them, or an empty string if the
    // answer has no file_url.
    QString putFile(const QByteArray& data, const QString& mime) {
        return server.control("POST", QStringLiteral("put_file"),
                              {{"data_b64", QString::fromLatin1(data.toBase64())}, {"mime_type", mime}})
            .value("file_url").toString();
    }
    // The main tabs with the settings tab selected.
    void showTabs() {
        // The tab is chosen before the view is built, so the view comes up on it and no tab switch
        // has to be waited for.
        app->appState()->setSelectedTab(AppState::Tab::Profile);
        QVERIFY(QmlScreen::show(*engine, window, "MainTabView { anchors.fill: parent }", {900, 1000},
                                QStringLiteral("Tabs.qml")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("profileRoot")), kWait);
        // Existing is not enough: the hub's root may be in the tree before it is shown, and clicks
        // need it visible.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("profileRoot"))->isVisible(), kWait);
    }
    // Null until the tab container is in the window. The cases dereference the result directly, so
    // they call showTabs() first.
    BreloTabContainer* container() {
        QQuickItem* view = item(QStringLiteral("tabContainer"));
        return view ? qobject_cast<BreloTabContainer*>(view->property("container").value<QObject*>()) : nullptr;
    }
    // The back button of the screen on top of its stack (a covered screen
    // rests aside, further left).
    QQuickItem* topBackButton() {
        // The visible button with the greatest scene x wins: one at 12 beats one at -200 on a
        // covered screen. This holds only while the screens are at rest, so callers wait for
        // stillness first. Null if no button is visible.
        QQuickItem* top = nullptr;
        for (QObject* o : all(QStringLiteral("backButton"))) {
            auto* b = qobject_cast<QQuickItem*>(o);
            if (b && b->isVisible() && (!top || b->mapToScene(QPointF(0, 0)).x() > top->mapToScene(QPointF(0, 0)).x()))
                top = b;
        }
        return top;
    }
    QObject* hubModel() { return item(QStringLiteral("profileRoot"))->property("viewModel").value<QObject*>(); }
    // A profile pushed over the tabs as the hub pushes its own one.
    QQuickItem* pushProfile(const QString& userId) {
        // The argument is wrapped in a QVariant because an untyped parameter of a QML function has
        // that type, and invokeMethod matches on the exact types.
        QMetaObject::invokeMethod(item(QStringLiteral("profileRoot")), "pushUserProfile", Q_ARG(QVariant, userId));
        QQuickItem* view = nullptr;
        // The view is looked up afresh on each poll, since it may not exist yet when the call
        // returns. A timeout gives null, which callers must check before they read the view model.
        const bool loaded = QTest::qWaitFor([&] {
            view = item(QStringLiteral("userProfileView"));
            return view && !view->property("viewModel").value<QObject*>()->property("isLoading").toBool();
        }, kWait);
        QTest::qWait(500);
        return loaded ? view : nullptr;
    }

private slots:
    void initTestCase() {
        // Qt Test runs initTestCase() before the first init(), so the setup needs a call of its
        // own to be guarded.
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        Clock::setScale(0.25);
        L10n::shared().setLanguage(QStringLiteral("en"));
        // The sign-in has to come before windowShown() below, which leads the app to read the
        // stored session. Without one the wait for isAuthenticated() would run out.
        const QJsonObject mine = SessionFixture::signIn(server, QStringLiteral("marta"));
        me = mine.value("id").toString();
        server.control("POST", QStringLiteral("update_user"),
                       {{"id", me}, {"email", "marta.ilyina@example.test"}, {"first_name", "Marta"},
                        {"last_name", "Ilyina"}, {"bio", "Product designer in Lisbon. Coffee, climbing, type."}});
        givePicture(me, QStringLiteral("avatar"), TestPictures::gradient("M", QColor(124, 58, 237), QColor(14, 165, 233)));
        // Exists only so that editor() can ask for a user name that is already in use.
        server.seedUser({{"username", "taken_name"}});

        anna = server.seedUser({{"username", "anna.petrova"}, {"first_name", "Anna"}, {"last_name", "Petrova"},
                                {"bio", "Illustrator. Drawing cities one window at a time."}, {"is_online", true}})
                   .value("id").toString();
        givePicture(anna, QStringLiteral("avatar"), TestPictures::gradient("A", QColor(236, 72, 153), QColor(249, 115, 22)));
        givePicture(anna, QStringLiteral("banner"),
                    TestPictures::gradient("", QColor(30, 64, 175), QColor(190, 24, 93), {1200, 400}));
        // Tom has no user name, and the chat made for him below stays without messages.
        tom = server.seedUser({{"first_name", "Tom"}, {"last_name", "Weber"}, {"last_seen_approx", "this_week"}})
                  .value("id").toString();
        // No chat may be created for this user here: ownAndEmptyProfiles() expects the button to
        // say "Write", which becomes "Message" for a user with a chat, as with Anna.
        stranger = server.seedUser({{"username", "quiet.one"}, {"first_name", "Quinn"}}).value("id").toString();

        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        app->windowShown();  // the stored session is read once the window is on screen
        QTRY_VERIFY_WITH_TIMEOUT(auth().isAuthenticated(), kWait);
        store = std::make_unique<ContactsStore>();
        QmlSetup::useApp(*app);
        ContactsQml::useStore(store.get());
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        chat->connect(QString(), me);

        // The chat with Anna: photos, files and links.
        withAnna = server.control("POST", QStringLiteral("chats/create"),
                                                {{"type", "private"}, {"member_ids", QJsonArray{me, anna}}})
                                     .value("id").toString();
        const QList<QColor> colours{QColor(16, 185, 129), QColor(59, 130, 246), QColor(245, 158, 11),
                                    QColor(239, 68, 68), QColor(139, 92, 246), QColor(20, 184, 166), QColor(234, 88, 12)};
        QJsonArray messages;
        // Seven photos numbered 1 to 7. The second colour is three places on and wraps round: i =
        // 5 takes index 8 % 7 = 1. As 3 is no multiple of 7, the two colours of a gradient always
        // differ. Even indices come from Anna and odd ones from the signed-in user, so both
        // senders' photos are shared.
        for (int i = 0; i < colours.size(); ++i) {
            const QString url = putFile(TestPictures::gradient(QString::number(i + 1), colours[i], colours[(i + 3) % colours.size()]),
                                        QStringLiteral("image/jpeg"));
            messages.append(QJsonObject{{"sender_id", i % 2 ? me : anna},
                                        {"media", QJsonArray{QJsonObject{{"url", url}, {"type", "image/jpeg"}}}}});
        }
        // The three files are addresses with a name, type and size. Nothing is uploaded for them,
        // so a case that opened one would find no content put there by this setup.
        messages.append(QJsonObject{{"sender_id", anna},
                                    {"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/f/brief.pdf"},
                                                                     {"type", "application/pdf"}, {"name", "Lisbon brief.pdf"},
                                                                     {"size", 2480000}}}}});
        messages.append(QJsonObject{{"sender_id", me},
                                    {"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/f/mix.mp3"},
                                                                     {"type", "audio/mpeg"}, {"name", "Morning mix.mp3"},
                                                                     {"size", 7340000}}}}});
        // A size of 0 beside two ordinary sizes, so that the picture of the files tab covers that
        // edge too.
        messages.append(QJsonObject{{"sender_id", anna},
                                    {"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/f/sketches.zip"},
                                                                     {"type", "application/zip"}, {"name", "sketches.zip"},
                                                                     {"size", 0}}}}});
        // The two texts cover several forms of link: a full address at the end, one starting with
        // www and no scheme in mid-sentence, and two addresses in one message, the last with a
        // query.
        messages.append(QJsonObject{{"sender_id", anna}, {"text", "The gallery: https://gallery.example.com/anna/windows"}});
        messages.append(QJsonObject{{"sender_id", me}, {"text", "Tickets at www.tickets.example.org/lisbon and "
                                                                "https://maps.example.com/?q=alfama"}});
        server.control("POST", QStringLiteral("chats/messages"), {{"chat_id", withAnna}, {"messages", messages}});
        // Tom: a chat with nothing shared in it.
        withTom = server.control("POST", QStringLiteral("chats/create"),
                                 {{"type", "private"}, {"member_ids", QJsonArray{me, tom}}})
                      .value("id").toString();
        // Blocks until each coroutine has finished, so the cases start with the chats and Anna's
        // messages already fetched. Messages added to the server later need another fetch, as in
        // unavailableSharedPhotos().
        QCoro::waitFor(chat->fetchChats());
        QCoro::waitFor(chat->fetchMessages(withAnna, std::nullopt, std::nullopt));
    }
    void init() {
        QmlScreen::failOnQmlWarnings();
        // A wait that fails inside a language loop, as in editor(), leaves its case at once with
        // the other language still set. This keeps such a failure from spreading to the next case.
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void cleanup() { QmlScreen::close(window); }
    void cleanupTestCase() {
        // The window's items live in the engine, so the window goes first. The app, chat service
        // and store that the QML uses are members and outlast both.
        window.reset();
        engine.reset();
    }

    void hubAndWallet() {
        showTabs();
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("profileAvatar"))->childItems().size() > 0, kWait);
        QCOMPARE(item(QStringLiteral("profileName"))->property("text").toString(), QStringLiteral("marta"));
        QVERIFY(item(QStringLiteral("detail_email"))->isVisible());
        shoot(QStringLiteral("profile-hub"), {"en", "ru", "ja"});

        // Two requests from the shell: one wallet screen.
        app->appState()->requestOpenWallet();
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("walletView")), kWait);
        QTest::qWait(600);
        app->appState()->requestOpenWallet();
        // There is no event to wait for when nothing should happen, so a fixed pause gives a
        // wrongly opened second wallet time to appear before the count.
        QTest::qWait(800);
        QCOMPARE(all(QStringLiteral("walletView")).size(), 1);
        QCOMPARE(container()->overlayIdentities(), QStringList{QStringLiteral("wallet")});
        shoot(QStringLiteral("wallet"), {"en", "ru"});
    }

    // The settings rows open their screens on the tab's own stack, and
    // Back and Escape leave them again (a privacy choice one level deeper).
    void settingsRowsPush() {
        // Each row is paired with an item found only on the screen it opens.
        const QList<std::pair<QString, QString>> rows{{"privacyRow", "securityCard"},
                                                      {"foldersRow", "addFolderButton"},
                                                      {"appearanceRow", "appearancePreview"},
                                                      {"languageRow", "language_en"}};
        for (const auto& [row, shown] : rows) {
            showTabs();
            // Shows that the marker is not in the tree beforehand; otherwise the wait after the
            // click would pass without any screen having opened.
            QVERIFY(!item(shown));
            click(item(row));
            QTRY_VERIFY_WITH_TIMEOUT(item(shown), kWait);
            // On the tab's own stack, not over the tabs.
            QCOMPARE(container()->navigationController(2)->count(), 2);
            // The stack counts its root screen, so one pushed screen makes 2. The privacy row goes
            // from 2 to 3 and back to 2 by the button, and Escape then leaves 1. The overlays stay
            // at 0 because nothing was opened over the tabs.
            QCOMPARE(container()->overlays()->count(), 0);
            if (row == QLatin1String("privacyRow")) {
                click(item(QStringLiteral("visibilityRow_last_seen_privacy")));
                QTRY_COMPARE_WITH_TIMEOUT(container()->navigationController(2)->count(), 3, kWait);
                QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("option_contacts")), kWait);
                // topBackButton() compares positions, and during the slide the new screen's button
                // could still be placed wrongly against the covered one.
                QVERIFY(QmlScreen::waitStill(item(QStringLiteral("option_contacts"))));
                click(topBackButton());
                QTRY_COMPARE_WITH_TIMEOUT(container()->navigationController(2)->count(), 2, kWait);
            }
            QVERIFY(QmlScreen::waitStill(item(shown)));
            QTest::keyClick(window.get(), Qt::Key_Escape);
            QTRY_COMPARE_WITH_TIMEOUT(container()->navigationController(2)->count(), 1, kWait);
            // Awaited apart from the count, as the leaving screen may stay in the tree for a while
            // after the stack has dropped it.
            QTRY_VERIFY_WITH_TIMEOUT(!item(shown), kWait);
        }
    }

    void editor() {
        showTabs();
        click(item(QStringLiteral("editButton")));
        QTRY_VERIFY_WITH_TIMEOUT(popupOpen(QStringLiteral("editProfileSheet")), kWait);
        QObject* sheet = popup(QStringLiteral("editProfileSheet"));
        QObject* vm = sheet->property("viewModel").value<QObject*>();
        QCOMPARE(vm->property("username").toString(), QStringLiteral("marta"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("usernameMark"))->isVisible(), kWait);
        // The user's own current name counts as available, so the sheet opens with the tick.
        QCOMPARE(item(QStringLiteral("usernameMark"))->property("symbol").toString(), QStringLiteral("checkmark.circle.fill"));
        shoot(QStringLiteral("edit-profile"), {"en", "ru"});

        // A taken name: the cross, and the service's refusal as the error line.
        vm->setProperty("username", QStringLiteral("taken_name"));
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("usernameMark"))->property("symbol").toString(), QStringLiteral("xmark.circle.fill"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("usernameMark"))->isVisible(), kWait);
        // Saving is still possible with the cross showing, which is how the server's own refusal
        // gets to be tested.
        click(item(QStringLiteral("editSave")));
        QTRY_COMPARE_WITH_TIMEOUT(vm->property("errorMessage").toString(), QStringLiteral("Username already taken"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("editError"))->isVisible(), kWait);
        grab(QStringLiteral("edit-profile-error"));
        // A picked file that gives no picture: the error line says so, in
        // the language of the moment it was picked.
        QFile picked(env.path() + QStringLiteral("/not-a-picture.png"));
        QVERIFY(picked.open(QIODevice::WriteOnly));
        picked.write("nothing to see");
        picked.close();
        // The expected text is looked up after each switch, so a message left over from the
        // previous language does not satisfy the wait where the translations differ. The first
        // round starts from the "already taken" error.
        for (const char* lang : {"en", "de", "ja"}) {
            L10n::shared().setLanguage(QString::fromLatin1(lang));
            QMetaObject::invokeMethod(vm, "pickPhoto", Q_ARG(QUrl, QUrl::fromLocalFile(picked.fileName())));
            QTRY_COMPARE_WITH_TIMEOUT(vm->property("errorMessage").toString(),
                                      L10n::shared().localized(QStringLiteral("picture_unusable")), kWait);
            grab(QStringLiteral("edit-profile-picture-unusable"));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));
        // Escape cancels without saving.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!popupOpen(QStringLiteral("editProfileSheet")), kWait);
        // The view model was holding "taken_name" when the sheet closed, so this shows that
        // neither the refused save nor Escape changed the session's name.
        QCOMPARE(auth().currentUserUsername(), QStringLiteral("marta"));
    }

    void deleteError() {
        showTabs();
        // Must be in place before the alert is confirmed. A deletion that went through would
        // remove the account the later cases are signed in with.
        server.inject("DELETE", QStringLiteral("/api/users/profile"), {500}, 0, QStringLiteral("Account deletion is paused"));
        click(item(QStringLiteral("deleteAccountButton")));
        QTRY_VERIFY_WITH_TIMEOUT(popupOpen(QStringLiteral("deleteConfirmAlert")), kWait);
        QTest::qWait(300);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(popupOpen(QStringLiteral("deleteErrorAlert")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!hubModel()->property("isDeleting").toBool(), kWait);
        grab(QStringLiteral("profile-delete-error"));
        // Only "OK" closes it.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // Time for a wrong close to happen; checking at once could pass before Escape had any
        // effect.
        QTest::qWait(300);
        QVERIFY(popupOpen(QStringLiteral("deleteErrorAlert")));
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!popupOpen(QStringLiteral("deleteErrorAlert")), kWait);
        // Closing the alert must also clear the error in the view model, and the account must be
        // usable as before: the button enabled and the session still signed in.
        QVERIFY(!hubModel()->property("hasDeleteError").toBool());
        QVERIFY(item(QStringLiteral("deleteAccountButton"))->isEnabled());
        QVERIFY(auth().isAuthenticated());
    }

    void userProfile() {
        showTabs();
        QQuickItem* view = pushProfile(anna);
        QVERIFY(view);
        QObject* vm = view->property("viewModel").value<QObject*>();
        QCOMPARE(vm->property("currentTab").toString(), QStringLiteral("media"));
        QVERIFY(item(QStringLiteral("messageButton"))->isVisible());
        QVERIFY(item(QStringLiteral("contactButton"))->isVisible());
        QCOMPARE(item(QStringLiteral("messageButtonText"))->property("text").toString(), QStringLiteral("Message"));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("bannerImage"))->property("ready").toBool(), kWait);
        QTest::qWait(800);
        shoot(QStringLiteral("user-profile"), {"en", "ru", "ja"});

        // A loaded photo opens in the picture viewer over the tabs.
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("sharedPhoto_0")), kWait);
        click(item(QStringLiteral("sharedPhoto_0")));
        QTRY_VERIFY_WITH_TIMEOUT(MediaPresenter::shared().viewerVisible(), kWait);
        // The presenter is shared and outlives the window. A viewer left open would cover the tabs
        // for the next click and break the viewerVisible() check in unavailableSharedPhotos().
        MediaPresenter::shared().dismissImage();

        click(item(QStringLiteral("sharedTab_files")));
        QTRY_COMPARE_WITH_TIMEOUT(vm->property("currentTab").toString(), QStringLiteral("files"), kWait);
        grab(QStringLiteral("user-profile-files"));
        click(item(QStringLiteral("sharedTab_links")));
        QTRY_COMPARE_WITH_TIMEOUT(vm->property("currentTab").toString(), QStringLiteral("links"), kWait);
        grab(QStringLiteral("user-profile-links"));

        // The contact button asks for a name, prefilled with the user name.
        click(item(QStringLiteral("contactButton")));
        QTRY_VERIFY_WITH_TIMEOUT(popupOpen(QStringLiteral("contactNameAlert")), kWait);
        QCOMPARE(popup(QStringLiteral("contactNameAlert"))->property("text").toString(), QStringLiteral("anna.petrova"));
        QTest::qWait(300);
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(store->contains(anna), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("contactButtonText"))->property("text").toString(), QStringLiteral("In contacts"), kWait);

        // The message button opens the existing chat.
        QTRY_VERIFY_WITH_TIMEOUT(!popup(QStringLiteral("contactNameAlert"))->property("visible").toBool(), kWait);
        QVERIFY(vm->property("hasExistingChat").toBool());
        click(item(QStringLiteral("messageButton")));
        // Identities are listed from the bottom up, so the chat lies over the profile. Finding
        // withAnna there proves that no second chat was made.
        QTRY_COMPARE_WITH_TIMEOUT(container()->overlayIdentities(),
                     (QStringList{QStringLiteral("user:") + anna, QStringLiteral("chat:") + withAnna}), kWait);
    }

    // Shared photos that cannot be had (a file gone, an address never
    // fetched) show a still mark where a spinner turned: nothing on the
    // screen moves while nobody waits, and a tap on the one that failed on
    // the network loads it once the file is there.
    void unavailableSharedPhotos() {
        const QString fine = putFile(TestPictures::gradient("Q", QColor(20, 184, 166), QColor(59, 130, 246)),
                                     QStringLiteral("image/jpeg"));
        const QString gone = putFile(TestPictures::gradient("G", QColor(234, 88, 12), QColor(139, 92, 246)),
                                     QStringLiteral("image/jpeg"));
        // The path under which the server sees the download: an address whose path is /f/a.jpg
        // gives /media/f/a.jpg. The same string is used below to read the journal.
        const QString gonePath = QStringLiteral("/media") + QUrl(gone).path();
        const QString elsewhere = QStringLiteral("https://pictures.example.org/files/beach.jpg");
        // A single 404 answers only the first request, so the tap later on gets the real file. It
        // has to be set before the profile opens and loads its photos.
        server.inject("GET", gonePath, {404});
        // A user of her own, so that her profile holds exactly these three photos.
        const QString lena = server.seedUser({{"username", "lena.k"}, {"first_name", "Lena"}}).value("id").toString();
        const QString withLena = server.control("POST", QStringLiteral("chats/create"),
                                                {{"type", "private"}, {"member_ids", QJsonArray{me, lena}}})
                                     .value("id").toString();
        QJsonArray messages;
        for (const QString& url : {fine, gone, elsewhere})
            messages.append(QJsonObject{{"sender_id", lena},
                                        {"media", QJsonArray{QJsonObject{{"url", url}, {"type", "image/jpeg"}}}}});
        server.control("POST", QStringLiteral("chats/messages"), {{"chat_id", withLena}, {"messages", messages}});
        QCoro::waitFor(chat->fetchChats());
        QCoro::waitFor(chat->fetchMessages(withLena, std::nullopt, std::nullopt));

        showTabs();
        QQuickItem* view = pushProfile(lena);
        QVERIFY(view);
        // Keyed by address so that the case does not depend on the order in which the grid lays
        // the photos out.
        QHash<QString, QQuickItem*> pictures;  // by address
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("sharedPhoto_2")), kWait);
        for (int i = 0; i < 3; ++i) {
            QQuickItem* cell = item(QStringLiteral("sharedPhoto_%1").arg(i));
            // Searched from the cell, since the same name occurs in each cell and a search of the
            // whole window could return another one's picture.
            pictures.insert(cell->property("url").toUrl().toString(),
                            QmlScreen::findItem(cell, QStringLiteral("sharedPhotoPicture")));
        }
        QQuickItem* loaded = pictures.value(fine);
        QQuickItem* missing = pictures.value(gone);
        QQuickItem* refused = pictures.value(elsewhere);
        QVERIFY(loaded && missing && refused);
        QTRY_VERIFY_WITH_TIMEOUT(loaded->property("ready").toBool(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(missing->property("unavailable").toBool(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(refused->property("unavailable").toBool(), kWait);
        QVERIFY(missing->property("retryable").toBool());
        QVERIFY(!refused->property("retryable").toBool());
        for (QQuickItem* picture : {missing, refused}) {
            QQuickItem* mark = QmlScreen::findItem(picture->parentItem(), QStringLiteral("sharedPhotoUnavailable"));
            QVERIFY(mark && mark->isVisible());
        }
        grab(QStringLiteral("profile-photos-unavailable"));
        // A spinner or other running animation would keep the window drawing, so no swapped frames
        // means that everything has come to rest. It can only hold once the three photos have
        // settled, hence the waits above.
        QCOMPARE(QmlScreen::framesSwapped(window.get(), 2000), 0);

        click(refused);
        QVERIFY(!refused->property("loading").toBool());
        click(missing);
        QTRY_VERIFY_WITH_TIMEOUT(missing->property("ready").toBool(), kWait);
        QVERIFY(!missing->property("unavailable").toBool());
        // Two requests: the one answered with 404 and the one from the tap. A third would mean
        // that the photo is also retried without being asked.
        QCOMPARE(server.journal("GET", gonePath).size(), 2);
        // Neither tap may open the viewer, unlike the tap on a loaded photo in userProfile().
        QVERIFY(!MediaPresenter::shared().viewerVisible());
        QVERIFY(refused->property("unavailable").toBool());
    }

    // The conversation header opens the peer's profile over the chat.
    void conversationHeaderOpensProfile() {
        showTabs();
        app->appState()->requestOpenChat(withTom);
        QTRY_COMPARE_WITH_TIMEOUT(container()->overlayIdentities(), QStringList{QStringLiteral("chat:") + withTom}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("chatHeader")), kWait);
        QTest::qWait(500);
        // More than one header may be in the tree, so the last visible one is taken. If there is
        // none, click() records the failure.
        QQuickItem* header = nullptr;
        for (QObject* o : all(QStringLiteral("chatHeader")))
            if (auto* it = qobject_cast<QQuickItem*>(o); it && it->isVisible())
                header = it;
        click(header);
        QTRY_COMPARE_WITH_TIMEOUT(container()->overlayIdentities(),
                     (QStringList{QStringLiteral("chat:") + withTom, QStringLiteral("user:") + tom}), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("userProfileView")), kWait);
        QCOMPARE(item(QStringLiteral("userProfileView"))->property("userId").toString(), tom);
    }

    void ownAndEmptyProfiles() {
        showTabs();
        click(item(QStringLiteral("viewProfileRow")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("userProfileView")), kWait);
        QQuickItem* own = item(QStringLiteral("userProfileView"));
        QTRY_VERIFY_WITH_TIMEOUT(!own->property("viewModel").value<QObject*>()->property("isLoading").toBool(), kWait);
        QVERIFY(!item(QStringLiteral("messageButton"))->isVisible());
        QVERIFY(!item(QStringLiteral("contactButton"))->isVisible());
        QTest::qWait(600);
        grab(QStringLiteral("user-profile-own"));

        // Drops the window with the own profile still open in it; otherwise lookups by name could
        // find that profile's items in place of the stranger's.
        window.reset();
        showTabs();
        QQuickItem* view = pushProfile(stranger);
        QVERIFY(view);
        QVERIFY(item(QStringLiteral("noSharedFiles"))->isVisible());
        QCOMPARE(item(QStringLiteral("messageButtonText"))->property("text").toString(), QStringLiteral("Write"));
        grab(QStringLiteral("user-profile-empty"));

        // "Write" creates the chat; leaving the profile meanwhile does not stop it opening.
        server.inject("POST", QStringLiteral("/api/chats"), {0}, 800);
        click(item(QStringLiteral("messageButton")));
        QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("messageSpinner"))->isVisible(), kWait);
        container()->popOverlay(false);
        // The pop takes the profile off the list, and the count returns to 1 when the chat opens.
        // The new chat's id is not known here, so only its "chat:" prefix is checked, which also
        // tells it from a profile left behind.
        QTRY_COMPARE_WITH_TIMEOUT(container()->overlayIdentities().size(), 1, kWait);
        QVERIFY(container()->overlayIdentities().first().startsWith(QStringLiteral("chat:")));
    }
};

// Creates the application object before the test object, so the members above are constructed with
// an application already in place.
QTEST_MAIN(TestProfileScreens)
#include "tst_profilescreens.moc"
