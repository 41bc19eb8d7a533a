// The contacts screens rendered from the real QML,
// against the live test service: the contacts tab with its menu, rename
// dialog and add-contact sheet, the new chat / new group sheet, the group
// info screen as admin and as member, and its add-member sheet. Pictures go
// to <build>/screenshots as <name>-<language>.png.
#include <QtTest>

#include <QBuffer>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "platform/appstate.h"
#include "app/breloapp.h"
#include "app/brelotabcontainer.h"
#include "app/fontsetup.h"
#include "app/qmlsetup.h"
#include "app/uikitnavigator.h"
#include "chat_service/chatservice.h"
#include "contacts/contactsqml.h"
#include "contacts/contactsstore.h"
#include "contacts/contactsviewmodels.h"
#include "contacts/groupmembersviewmodel.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "session/authservice.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testpictures.h"
#include "support/testserver.h"

namespace {
QByteArray picture(const QString& initial, QColor from, QColor to) {
    return TestPictures::gradient(initial, from, to, {320, 320}, 150);
}
}  // namespace

// Runs all tests on one server, one signed-in user and one contacts store, so what a test adds is
// still there for the next one. QTest calls the slots in the order they are declared, and that
// order matters: contacts-empty comes before the first add, and samira must not be a contact until
// the add-contact test.
class TestContactsScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    // Declared before app, which is built on a raw pointer to it: members are destroyed in reverse
    // order, so app goes first.
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<ContactsStore> store;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QString me;
    QHash<QString, QString> ids;  // user name -> id
    QString designTeam, bookClub;

    AuthService& auth() { return *app->authService(); }
    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    // An alert (a popup) by name is open.
    bool alertOpen(const QString& name) {
        // The alert may hang below the content item or elsewhere under the window, so the second,
        // wider search runs only when the first finds nothing. If that one finds several, the last
        // counts.
        QObject* popup = window->contentItem()->findChild<QObject*>(name);
        if (!popup)
            for (QObject* o : window->findChildren<QObject*>(name))
                popup = o;
        // Finding the object isn't enough: a Qt Quick popup reports opened only once its enter
        // transition has ended. A missing alert gives false, so callers can poll with QTRY_VERIFY.
        return popup && popup->property("opened").toBool();
    }
    // Gives null both when the item is missing and when its property holds no object, so wait for
    // the item before using the result.
    QObject* vmOf(const QString& name) {
        QQuickItem* it = item(name);
        return it ? it->property("viewModel").value<QObject*>() : nullptr;
    }
    // The current language becomes part of the name, so it has to be set before the call:
    // "contacts-empty" grabbed in a loop gives contacts-empty-en and contacts-empty-ru.
    void grab(const QString& name) { QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 600); }
    // Searches only inside the given item, so the input called searchInput within groupNameField
    // is reached and not one elsewhere in the window. The text is set as a property, so the field
    // needs no focus.
    void setText(const QString& objectName, QQuickItem* within, const QString& text) {
        QQuickItem* input = QmlScreen::findItem(within, objectName);
        QVERIFY(input);
        input->setProperty("text", text);
    }
    // English comes first and is never the last entry, so a loop over this list leaves Russian or
    // Japanese set. A test that goes on to other steps mostly switches back to English itself.
    static QStringList languages(bool withJapanese) {
        QStringList out{QStringLiteral("en"), QStringLiteral("ru")};
        if (withJapanese)
            out << QStringLiteral("ja");
        return out;
    }

    // Files the id under the user name, or under the first name when there is none: Tom Weber is
    // seeded with an empty user name and found as ids["Tom"]. In that case the request leaves the
    // field out instead of sending it empty.
    QString seed(const QString& username, const QString& first, const QString& last) {
        QJsonObject fields{{"first_name", first}, {"last_name", last}};
        if (!username.isEmpty())
            fields.insert("username", username);
        const QString id = server.seedUser(fields).value("id").toString();
        ids.insert(username.isEmpty() ? first : username, id);
        return id;
    }
    // A failed fetch doesn't stop the test here; it gives a default PublicUser, and the trouble
    // shows only in later checks.
    PublicUser publicUser(const QString& key) {
        const std::optional<PublicUser> u = QCoro::waitFor(chat->fetchUser(ids.value(key)));
        return u.value_or(PublicUser{});
    }
    // Folds the result into one number: -1 for a failed check, otherwise the bool as 0 or 1. The
    // strings are taken by value because the coroutine can be suspended, and its frame then holds
    // its own copies.
    QCoro::Task<int> verify(QString email, QString code) {
        const AuthResult<bool> r = co_await auth().verifyCode(email, code);
        co_return r.ok() ? (r.value() ? 1 : 0) : -1;
    }
    void signIn() {
        const QString email = QStringLiteral("marta@example.test");
        QVERIFY(QCoro::waitFor(auth().sendCode(email)).ok());
        // The code is read only after sendCode has finished, since the server has none for this
        // address before that.
        const int verified = QCoro::waitFor(verify(email, server.lastCode(email)));
        QVERIFY(verified >= 0);
        // 1 means that the account still needs a user name; with 0 this step is skipped.
        if (verified == 1)
            QVERIFY(QCoro::waitFor(auth().setUsername(QStringLiteral("marta"))).ok());
        QVERIFY(QCoro::waitFor(auth().updateProfile(QStringLiteral("Marta"), QStringLiteral("Ilyina"), std::nullopt)).ok());
        QVERIFY(QCoro::waitFor(auth().uploadAvatar(picture("M", QColor(124, 58, 237), QColor(14, 165, 233)))).ok());
        QTRY_VERIFY(auth().isAuthenticated());
        // Read last, once the session counts as authenticated; the socket and both groups are
        // built on this id.
        me = auth().currentUserId();
    }
    // The contacts tab's root as the tab shows it.
    void showShell() {
        QVERIFY(QmlScreen::show(*engine, window, "ContactsView { anchors.fill: parent }", {900, 680},
                                QStringLiteral("ContactsTab.qml")));
        QTRY_VERIFY(item(QStringLiteral("contactsView")));
    }
    QString group(const QString& title, const QStringList& members, const QStringList& admins) {
        QJsonArray list;
        for (const QString& m : members)
            list.append(m);
        const QString id = server.control("POST", QStringLiteral("chats/create"),
                                          {{"type", "group"}, {"member_ids", list}, {"title", title}})
                               .value("id").toString();
        // The create request carries no roles, so each member's role is set by a request of its
        // own. For the book club, with Lena as the sole admin, the signed-in user becomes a plain
        // member.
        for (const QString& m : members)
            server.control("POST", QStringLiteral("chats/member"),
                           {{"chat_id", id}, {"user_id", m}, {"role", admins.contains(m) ? "admin" : "member"}});
        return id;
    }
    void inject(const QString& method, const QString& path, const QList<int>& statuses, int delayMs = 0) {
        QJsonArray s;
        for (int st : statuses)
            s.append(st);
        server.control("POST", QStringLiteral("inject"),
                       {{"method", method}, {"path", path}, {"statuses", s}, {"delay_ms", delayMs}});
    }
    // The group info screen (pushed over the tabs in the application).
    void pushGroup(const QString& chatId) {
        // The id goes into a quoted QML string without escaping, so it must hold no quote or
        // backslash.
        const QByteArray body = "GroupMembersView { anchors.fill: parent; chatId: \"" + chatId.toUtf8() + "\" }";
        QVERIFY(QmlScreen::show(*engine, window, body, {900, 680}, QStringLiteral("GroupInfo.qml")));
        QTRY_VERIFY(item(QStringLiteral("groupMembersView")));
        // Waits for the end of loading so that callers can check isAdmin and memberCount at once.
        // The wait for the item comes first because vmOf would give null without it.
        QTRY_VERIFY(!vmOf(QStringLiteral("groupMembersView"))->property("isLoading").toBool());
    }

    // Whether the keys typed now go to a text field (a sheet gives its
    // field the focus once it has opened).
    bool typingGoesToAField() const {
        QQuickItem* focused = window ? window->activeFocusItem() : nullptr;
        // Compared by class name, since QQuickTextInput is a private Qt class. Types derived from
        // it, such as TextField, match as well; a TextArea does not.
        return focused && focused->inherits("QQuickTextInput");
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        Clock::setScale(0.25);
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        store = std::make_unique<ContactsStore>();
        // The app and the store are handed over before the engine is prepared and before any
        // screen is loaded.
        QmlSetup::useApp(*app);
        ContactsQml::useStore(store.get());
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);

        seed("anna.petrova", "Anna", "Petrova");
        seed("k.novak", "Karel", "Novák");
        seed("yuki", "Yuki", "Tanaka");
        seed("omar.h", "Omar", "Haddad");
        seed("lena_b", "Lena", "Braun");
        seed(QString(), "Tom", "Weber");
        seed("max.hohenberg", "Maximilian Alexander", "von Hohenberg-Schwarzenfeld");
        // The three users from here on are the ones that a search for "sam" finds. Two tests wait
        // for exactly 3 results, so another seeded user that matches would break both.
        seed("sam.lee", "Sam", "Lee");
        seed("sam.ortiz", "Sam", "Ortiz");
        seed("samira", "Samira", "Khan");
        // Comes before the connect and the groups, which all need the id it stores in me.
        signIn();
        chat->connect(QString(), me);
        designTeam = group(QStringLiteral("Design team"),
                           {me, ids["anna.petrova"], ids["k.novak"], ids["yuki"], ids["omar.h"]}, {me, ids["anna.petrova"]});
        bookClub = group(QStringLiteral("Book club"), {ids["lena_b"], me, ids["Tom"]}, {ids["lena_b"]});
        // Fetched after both groups exist, so the chat service knows them before a screen asks for
        // one.
        QCoro::waitFor(chat->fetchChats());
    }
    void init() {
        QmlScreen::failOnQmlWarnings();
        // Some tests end in another language; contactsEmpty, for one, leaves Russian set.
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void cleanup() { QmlScreen::close(window); }
    void cleanupTestCase() {
        // The window goes before the engine its items run in, and both go while the store, the app
        // and the chat service still exist.
        window.reset();
        engine.reset();
    }

    void contactsEmpty() {
        showShell();
        // Holds only while the store is empty, so this test has to stay ahead of the one that adds
        // contacts.
        QVERIFY(item(QStringLiteral("contactsEmpty"))->isVisible());
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("contacts-empty"));
        }
        // Its button opens the add-contact sheet.
        QVERIFY(QmlScreen::clickWhenStill(item(QStringLiteral("emptyAddButton"))));
        QTRY_VERIFY(item(QStringLiteral("addContactView")));
    }

    void contactsListMenuAndRename() {
        // Contacts added with nullopt have no custom name; Lena, Yuki and Anna get one. All seven
        // stay in the store for the tests that follow.
        store->add(publicUser("max.hohenberg"), std::nullopt);
        store->add(publicUser("Tom"), std::nullopt);
        store->add(publicUser("lena_b"), QStringLiteral("Lena (climbing)"));
        store->add(publicUser("omar.h"), std::nullopt);
        store->add(publicUser("yuki"), QStringLiteral("ゆき"));
        store->add(publicUser("k.novak"), std::nullopt);
        store->add(publicUser("anna.petrova"), QStringLiteral("Anna P."));
        showShell();
        QTRY_VERIFY(item(QStringLiteral("contactsList"))->isVisible());
        for (const QString& lang : languages(true)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("contacts-list"));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));

        // Right click: the menu; "edit_name" opens the dialog.
        QQuickItem* row = item(QStringLiteral("contactRow_") + ids["lena_b"]);
        QVERIFY(row);
        // The row was looked up by user id, so neither the sort order nor the custom name affects
        // which contact is clicked.
        QVERIFY(QmlScreen::clickWhenStill(row, Qt::RightButton, Qt::NoModifier, QPointF(120, row->height() / 2)));
        QTRY_VERIFY(item(QStringLiteral("menu_rename")));
        QVERIFY(QmlScreen::clickWhenStill(item(QStringLiteral("menu_rename"))));
        QTRY_VERIFY(alertOpen(QStringLiteral("renameAlert")));
        QObject* vm = vmOf(QStringLiteral("contactsView"));
        QCOMPARE(vm->property("renamingUserId").toString(), ids["lena_b"]);
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("contacts-rename"));
        }
        // Escape cancels.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // An empty id means that no rename is going on. Waiting for it first makes sure the store
        // is compared after the dialog was dismissed.
        QTRY_COMPARE(vm->property("renamingUserId").toString(), QString());
        QCOMPARE(store->customName(ids["lena_b"]), std::optional<QString>("Lena (climbing)"));
    }

    void addContactSheet() {
        showShell();
        // Opens the sheet through the property; the way through a button is covered by
        // contactsEmpty.
        item(QStringLiteral("contactsView"))->setProperty("showAdd", true);
        QTRY_VERIFY(item(QStringLiteral("addContactView")));
        QQuickItem* sheet = item(QStringLiteral("addContactView"));
        // Key events sent to the window go to the item with the focus, so letters typed before the
        // field has it would be lost.
        QTRY_VERIFY(typingGoesToAField());
        // The field has the focus: typing searches.
        for (const QChar c : QStringLiteral("sam"))
            QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
        QObject* vm = sheet->property("viewModel").value<QObject*>();
        auto* search = vm->property("search").value<UserSearch*>();
        QTRY_COMPARE(search->results()->count(), 3);
        // None of the three results was a contact so far, so the mark awaited next can only come
        // from this add, made while the results are already showing.
        store->add(publicUser("sam.ortiz"), std::nullopt);
        QTRY_VERIFY(item(QStringLiteral("contactMark")));
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("add-contact"));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));
        // Called by name through the meta-object, as vm is a plain QObject here. A renamed method
        // would not fail to compile; the alert would just never open.
        QMetaObject::invokeMethod(vm, "requestAdd", Q_ARG(QString, ids["samira"]));
        QTRY_VERIFY(alertOpen(QStringLiteral("contactNameAlert")));
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("add-contact-name"));
        }
        // Return confirms with the prefilled user name.
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY(store->contains(ids["samira"]));
        // Confirming the untouched field stores the user name as a custom name: "samira", not
        // nullopt as in the direct adds above.
        QCOMPARE(store->customName(ids["samira"]), std::optional<QString>("samira"));
    }

    void newChatAndGroup() {
        // The view is put into a sheet written here, which opens as soon as it is complete, so the
        // contacts screen isn't involved.
        QVERIFY(QmlScreen::show(*engine, window,
                                "Item { anchors.fill: parent\n"
                                "  BreloSheet { id: sheet; width: 520; height: 640\n"
                                "    contentItem: NewChatView {}\n"
                                "    Component.onCompleted: open() } }",
                                {900, 680}, QStringLiteral("NewChat.qml")));
        QTRY_VERIFY(item(QStringLiteral("newChatView")));
        QQuickItem* view = item(QStringLiteral("newChatView"));
        auto* vm = qobject_cast<NewChatViewModel*>(view->property("viewModel").value<QObject*>());
        QVERIFY(vm);
        QTRY_VERIFY(typingGoesToAField());
        for (const QChar c : QStringLiteral("a"))
            QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
        QTRY_VERIFY(vm->search()->results()->count() >= 5);
        // Results alone don't end the search, so the busy flag is awaited too before the picture
        // is taken.
        QTRY_VERIFY(!vm->search()->isSearching());
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("new-chat"));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));

        QVERIFY(QmlScreen::clickWhenStill(item(QStringLiteral("modeGroup"))));
        QTRY_COMPARE(vm->mode(), NewChatViewModel::Mode::Group);
        // With neither name nor members the group can't be created. After the name and two
        // selections the answer must change at once, as it is checked without waiting.
        QVERIFY(!vm->canCreateGroup());
        setText(QStringLiteral("searchInput"), item(QStringLiteral("groupNameField")), QStringLiteral("Weekend hike"));
        vm->toggleSelection(ids["anna.petrova"]);
        vm->toggleSelection(ids["yuki"]);
        QVERIFY(vm->canCreateGroup());
        for (const QString& lang : languages(true)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("new-group"));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));

        // The restriction is set before createGroup so that the service refuses it, and lifted
        // afterwards because later tests use the same server.
        server.control("POST", QStringLiteral("messaging/groups"), {{"restricted", true}});
        vm->createGroup();
        QTRY_VERIFY(alertOpen(QStringLiteral("groupRefusedAlert")));
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("new-group-refused"));
        }
        server.control("POST", QStringLiteral("messaging/groups"), {{"restricted", false}});
        // The refusal must not clear the form: the name typed before is still there for another
        // try.
        QCOMPARE(vm->groupName(), QStringLiteral("Weekend hike"));
    }

    void groupInfo() {
        showShell();
        pushGroup(designTeam);
        auto* vm = qobject_cast<GroupMembersViewModel*>(vmOf(QStringLiteral("groupMembersView")));
        QVERIFY(vm->isAdmin());
        // The signed-in user, Anna, Karel, Yuki and Omar. A change to the seeded team has to be
        // matched here.
        QCOMPARE(vm->memberCount(), 5);
        for (const QString& lang : languages(true)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("group-info-admin"));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));
        pushGroup(bookClub);
        // Looked up again, because the earlier pointer belongs to the screen of the first group.
        vm = qobject_cast<GroupMembersViewModel*>(vmOf(QStringLiteral("groupMembersView")));
        QVERIFY(!vm->isAdmin());
        // For a plain member the button is hidden, not absent; the lookup still has to find it.
        QVERIFY(!item(QStringLiteral("addMembersButton"))->isVisible());
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("group-info-member"));
        }
    }

    void addMemberSheet() {
        showShell();
        pushGroup(designTeam);
        auto* vm = qobject_cast<GroupMembersViewModel*>(vmOf(QStringLiteral("groupMembersView")));
        // Clicked as a user would: once the screen has laid out its loaded
        // members and the button stands still.
        QVERIFY(QmlScreen::clickWhenStill(item(QStringLiteral("addMembersButton"))));
        QTRY_VERIFY(item(QStringLiteral("addGroupMemberSheet")));
        QTRY_VERIFY(typingGoesToAField());
        for (const QChar c : QStringLiteral("sam"))
            QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
        AddGroupMemberViewModel* sheet = vm->addMemberSheet();
        // None of the three is in the design team. A member would be dropped from the results, and
        // the count would stay below 3.
        QTRY_COMPARE(sheet->search()->results()->count(), 3);

        // sam.lee is added (the refetch that would drop the row is held back),
        // sam.ortiz is still being added.
        const QString members = QStringLiteral("/api/chats/%1/members").arg(designTeam);
        // Set up before the first add. The two POST entries are used in turn: the first add is
        // answered without delay, while the second waits 8000 ms and keeps sam.ortiz in the adding
        // state during the pictures.
        inject("GET", members, {0, 0, 0}, 8000);
        inject("POST", members, {0});
        inject("POST", members, {0}, 8000);
        sheet->add(ids["sam.lee"]);
        QTRY_VERIFY(sheet->isAdded(ids["sam.lee"]));
        sheet->add(ids["sam.ortiz"]);
        // Checked without waiting, so add has to mark the user before it returns.
        QVERIFY(sheet->isAdding(ids["sam.ortiz"]));
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("add-member"));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));

        // Removes what is left of the delayed answers, so that the 500 injected next is the one
        // samira's request gets.
        server.control("POST", QStringLiteral("inject/clear"));
        inject("POST", members, {500});
        sheet->add(ids["samira"]);
        QTRY_COMPARE(sheet->errorUserName(), Bidi::isolate(QStringLiteral("samira")));
        QTRY_VERIFY(alertOpen(QStringLiteral("addMemberFailedAlert")));
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            grab(QStringLiteral("add-member-failed"));
        }
        QTest::keyClick(window.get(), Qt::Key_Return);
        // Closing the alert must also clear the name in the model, which is what shows that the
        // failure has been dismissed.
        QTRY_COMPARE(sheet->errorUserName(), QString());
    }
};

// The tests open windows and send key events, which needs a GUI application; QTEST_GUILESS_MAIN
// would create only a QCoreApplication.
QTEST_MAIN(TestContactsScreens)
#include "tst_contactsscreens.moc"
