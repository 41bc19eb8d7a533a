// The view models of the contacts screens and sheets against the live test
// service: the debounced user search and its per-sheet rules, the contacts
// tab's rename and chat opening, the add-contact name step, the new chat and
// new group sheet, the group info screen and the add-member sheet.
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "chat_service/chatservice.h"
#include "contacts/contactsstore.h"
#include "contacts/contactsviewmodels.h"
#include "contacts/groupmembersviewmodel.h"
#include "media/pickedpicture.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/filedialogs.h"
#include "platform/notificationcenter.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
// Waits given to QTest are real milliseconds and are not scaled, so a 150 ms wait covers more than
// two scaled search pauses.
constexpr double kScale = 0.2;  // the 0.3 s pause lasts 60 ms

// Ids come back in row order, so comparing the list checks the order of the results as well as who
// is in them.
QStringList rowIds(UserListModel* model) {
    QStringList out;
    for (const PublicUser& u : model->rows())
        out << u.id;
    return out;
}
// Goes through the model's roles, as a view would, instead of the raw rows. A missing row gives a
// marker of its own, so it can't be mistaken for a row whose state is empty.
QString markOf(UserListModel* model, const QString& id) {
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->data(model->index(i), UserListModel::UserIdRole).toString() == id)
            return model->data(model->index(i), UserListModel::StateRole).toString();
    return QStringLiteral("<absent>");
}
// Builds a plain one-colour picture in memory. The buffer writes straight into the byte array, so
// the array holds the encoded file once save returns, and tests can pick any source size without
// image files on disk.
QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}
}  // namespace

// Each test runs against a freshly reset service with the same small cast: bob and carol with user
// names, dave without one, and alice signed in as admin of the group "Team". Checks come in two
// kinds: what a view model shows, and which requests the service wrote in its journal. Because the
// work is asynchronous, a positive result is awaited with a spy or a QTRY macro, while the absence
// of a request is checked after a fixed wait.
class TestContactsViewModels : public QObject {
    Q_OBJECT
    TestEnv env;
    // Started once for the whole run and reset before each test, so journal counts and seeded
    // users don't carry over.
    TestServer server;
    // Shared by the whole run and not emptied between tests, which is why the picture tests use
    // different file names.
    QTemporaryDir files;
    // Ids given out by the service; init fills them again before each test, so they must not be
    // kept across tests.
    QString alice, bob, carol, dave, groupId;
    std::unique_ptr<ChatService> chat;
    // Numbers the store files, so every ChatService made in init opens a file name not used before
    // in this run: store1.sqlite, store2.sqlite and so on.
    int stores = 0;

    // An empty user name leaves the field out of the request altogether instead of sending an
    // empty string; dave is made this way. Returns the id the service gave the user.
    QString seed(const QString& username, const QJsonObject& extra = {}) {
        QJsonObject fields = extra;
        if (!username.isEmpty())
            fields.insert("username", username);
        return server.seedUser(fields).value("id").toString();
    }
    // Holds what was journaled since the last clear, so a count is only meaningful relative to the
    // latest clearJournal.
    QJsonArray searches() { return server.journal("GET", QStringLiteral("/api/users/search")); }
    static QString queryOf(const QJsonValue& entry) {
        // Cuts the two characters in front of the value, then decodes the percent escapes, so a
        // blank sent as %20 compares as a blank. This relies on the search text being the first
        // and sole parameter.
        return QUrl::fromPercentEncoding(entry.toObject().value("query").toString().mid(2).toUtf8());
    }
    // Prepares the service's answer to a coming request on this path. The tests pass one status at
    // a time, and the request after it is served normally again. Status 0 with a delay is used
    // where the real answer must still come, just later; extra can carry a body that replaces the
    // real one.
    void inject(const QString& method, const QString& path, const QList<int>& statuses, int delayMs = 0,
                const QJsonObject& extra = {}) {
        // Starts from the extra fields, so the named arguments win if a key appears in both.
        QJsonObject o = extra;
        o.insert("method", method);
        o.insert("path", path);
        o.insert("delay_ms", delayMs);
        QJsonArray s;
        for (int st : statuses)
            s.append(st);
        o.insert("statuses", s);
        server.control("POST", QStringLiteral("inject"), o);
    }
    // Without a journaled request, or with a body that is no JSON object, the result is an empty
    // object. Comparing it with a non-empty expected body then fails cleanly, but an expected
    // empty body would match even if nothing was sent.
    QJsonObject lastBody(const QByteArray& method, const QString& path) {
        const QJsonArray j = server.journal(method, path);
        return j.isEmpty() ? QJsonObject{} : QJsonDocument::fromJson(SessionFixture::body(j.last().toObject())).object();
    }
    // Changes the role at the service, behind the view model's back; a screen that is already
    // loaded shows it after its next fetch.
    void setRole(const QString& chatId, const QString& userId, const QString& role) {
        server.control("POST", QStringLiteral("chats/member"), {{"chat_id", chatId}, {"user_id", userId}, {"role", role}});
    }
    // Returns a group screen whose first load has ended, or null if it took more than five
    // seconds, so callers check the pointer first. Ended does not mean succeeded: the signal also
    // comes for a failed load.
    std::unique_ptr<GroupMembersViewModel> groupScreen(const QString& chatId = {}) {
        auto vm = std::make_unique<GroupMembersViewModel>();
        vm->setChatService(chat.get());
        vm->setCurrentUserId(alice);
        vm->setChatId(chatId.isEmpty() ? groupId : chatId);
        // This spy is local, so a spy the caller makes afterwards starts at zero and does not
        // count the first load.
        QSignalSpy done(vm.get(), &GroupMembersViewModel::operationFinished);
        vm->load();
        if (!done.wait(5000))
            return nullptr;
        return vm;
    }
    // Keeps the row order, so the comparisons with it also fix the order of the members.
    static QStringList memberIds(GroupMembersViewModel& vm) {
        QStringList out;
        for (const ChatMember& m : vm.members()->rows())
            out << m.userId;
        return out;
    }

private slots:
    // Runs once before the tests. If the server does not start, the failed check here makes QtTest
    // skip the tests. The clock scale is set for the whole process.
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(kScale);
    }
    // Runs before each test function and again before each of its data rows. The order matters:
    // the resets come before the seeding, the group needs the ids of alice and bob, and the chat
    // service connects as the alice who was just signed in.
    void init() {
        server.reset();
        env.reset();
        bob = seed("bob", {{"first_name", "Bob"}});
        carol = seed("carol", {{"first_name", "Carol"}});
        // Has no user name, so the tests can see where a display name, "Dave Stone", is used in
        // its place.
        dave = seed(QString(), {{"first_name", "Dave"}, {"last_name", "Stone"}});
        alice = SessionFixture::signIn(server, QStringLiteral("alice")).value("id").toString();
        groupId = server.control("POST", QStringLiteral("chats/create"),
                                 {{"type", "group"}, {"member_ids", QJsonArray{alice, bob}}, {"title", "Team"}})
                      .value("id").toString();
        // Gives alice the role the group screen looks for in her own member row before it reports
        // isAdmin.
        setRole(groupId, alice, "admin");
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/store%1.sqlite").arg(++stores));
        chat->connect(QString(), alice);
        // Loads the chat rows up front, so the group screen finds the title "Team"; the rename
        // test empties the list again for its case without a row.
        QCoro::waitFor(chat->fetchChats());
        // Comes last, so the requests of the sign-in and the first fetch are not counted by the
        // tests.
        server.clearJournal();
    }
    // Runs after the test function has returned, when the view models local to it are already
    // gone, so none of them outlives the service it points to.
    void cleanup() { chat.reset(); }

    // ---- the user search

    // Two quick edits: one request, for the last text, 0.3 s after it.
    void searchWaitsForThePause() {
        UserSearch search;
        search.setChatService(chat.get());
        QSignalSpy started(&search, &UserSearch::searchStarted);
        QElapsedTimer clock;
        search.setText(QStringLiteral("b"));
        // 20 ms is less than the 60 ms pause, so the first edit is still waiting when the second
        // one arrives and must be replaced by it.
        QTest::qWait(20);
        // Started before the second edit, so the time measured runs from that edit and not from
        // the first one.
        clock.start();
        search.setText(QStringLiteral("bo"));
        QVERIFY(started.wait(2000));
        // The bound is 0.3 × 0.2 × 1000 = 60 ms, less 2 ms of slack for the timer. A pause counted
        // from the first edit would end about 20 ms too early and fail here.
        QVERIFY(clock.elapsed() >= int(0.3 * kScale * 1000) - 2);
        QTRY_COMPARE(rowIds(search.results()), QStringList{bob});
        // Longer than the pause, so a second search left over from the first edit would have
        // started by now and raised the counts below.
        QTest::qWait(100);
        QCOMPARE(started.count(), 1);
        QCOMPARE(searches().size(), 1);
        QCOMPARE(queryOf(searches().first()), QStringLiteral("bo"));
        QVERIFY(!search.isSearching());
    }

    // An answer that arrives after a newer edit is dropped; the newer one shows.
    void staleAnswersAreDropped() {
        UserSearch search;
        search.setChatService(chat.get());
        // The delay hits the first search alone, the one for "bob"; the search for "carol" is
        // answered at once and overtakes it.
        inject("GET", "/api/users/search", {0}, 400);
        QSignalSpy inserted(search.results(), &QAbstractItemModel::rowsInserted);
        QSignalSpy started(&search, &UserSearch::searchStarted);
        search.setText(QStringLiteral("bob"));
        // The search for "bob" must really be under way before the next edit. Otherwise the edit
        // would just restart the pause, one request would go out and there would be no stale
        // answer to drop.
        QVERIFY(started.wait(2000));
        search.setText(QStringLiteral("carol"));
        QTRY_COMPARE(rowIds(search.results()), QStringList{carol});
        // Longer than the 400 ms delay, so the late answer had its chance to replace the list.
        QTest::qWait(500);  // the delayed answer for "bob" has come and gone
        QCOMPARE(rowIds(search.results()), QStringList{carol});
        QCOMPARE(searches().size(), 2);
        for (const QList<QVariant>& args : inserted)
            QCOMPARE(args.at(1).toInt(), 0);  // only carol's row was ever inserted
        // The final list alone would not show a row for bob that appeared and went again; the
        // number of insertions does.
        QCOMPARE(inserted.count(), 1);
    }

    // The sheets differ in three ways: whether the signed-in user is listed, whether the text is
    // trimmed, and how short a text may be. The prepared answer ignores the query, so the expected
    // rows show the filtering done on this side.
    void searchRules_data() {
        QTest::addColumn<QString>("sheet");  // "contact", "chat", "member"
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");  // by user name ("alice" for the signed-in user)
        QTest::newRow("add contact drops self") << "contact" << "a" << true << "a" << QStringList{"carol", "dave"};
        QTest::newRow("new chat keeps self") << "chat" << "a" << true << "a" << QStringList{"alice", "carol", "dave"};
        QTest::newRow("add contact keeps blanks") << "contact" << " bo" << true << " bo" << QStringList{"bob"};
        // Trimming "  ca " leaves two characters, which is enough to search, and the trimmed text
        // is what gets sent.
        QTest::newRow("add member hides members, trims") << "member" << "  ca " << true << "ca" << QStringList{"carol", "dave"};
        // One character is below the two this sheet needs, so no request goes out and the list is
        // empty.
        QTest::newRow("add member hides self and bob") << "member" << "a" << false << "" << QStringList{};
        // The length is taken after trimming: " c " has three characters but counts as one.
        QTest::newRow("add member, one char between blanks") << "member" << " c " << false << "" << QStringList{};
        // Two characters are just enough. The rows don't match "bo" because the prepared answer is
        // the same for any text; alice is left out of it as a member of the group.
        QTest::newRow("add member, two chars") << "member" << "bo" << true << "bo" << QStringList{"carol", "dave"};
    }
    void searchRules() {
        QFETCH(QString, sheet);
        QFETCH(QString, text);
        QFETCH(bool, sent);
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        // The service answers every search with everybody it knows, self included.
        QJsonArray everybody;
        // The order here is the order of the answer, and the expected lists follow it. Bob is not
        // part of this answer.
        for (const auto& [name, id] : {std::pair{"alice", alice}, {"carol", carol}, {"dave", dave}})
            everybody.append(QJsonObject{{"id", id}, {"username", QString::fromLatin1(name)}});
        // Bob is needed for the row with a leading blank, which is answered by the real search.
        const QHash<QString, QString> byName{{"alice", alice}, {"carol", carol}, {"dave", dave}, {"bob", bob}};

        AddContactViewModel contactVm;
        NewChatViewModel chatVm;
        std::unique_ptr<GroupMembersViewModel> group;
        // Points into whichever view model the row selects. Those are declared before it in the
        // same function, so they live as long as the pointer is used.
        UserSearch* search = nullptr;
        if (sheet == QLatin1String("contact")) {
            contactVm.setChatService(chat.get());
            contactVm.setCurrentUserId(alice);
            search = contactVm.search();
        } else if (sheet == QLatin1String("chat")) {
            chatVm.setChatService(chat.get());
            chatVm.setCurrentUserId(alice);
            search = chatVm.search();
        } else {
            group = groupScreen();
            QVERIFY(group);
            group->openAddMembers();
            search = group->addMemberSheet()->search();
            // Something shown before: a too-short text clears it at once.
            QSignalSpy setup(search, &UserSearch::searchStarted);
            // Long enough for this sheet to send, so the search has one finished round behind it
            // before the text under test is set.
            search->setText(QStringLiteral("zz"));
            QVERIFY(setup.wait(2000));
            QTRY_VERIFY(!search->isSearching());
            // The setup search must not count, since the checks below expect exactly one request
            // or none.
            server.clearJournal();
        }
        // For the contact sheet with " bo" nothing is prepared: the real service has to find bob
        // for the blank to be seen as harmless. The member sheet's "  ca " also starts with a
        // blank but still gets the prepared answer. This comes after the setup search, which would
        // otherwise use the answer up.
        if (sheet != QLatin1String("contact") || !text.startsWith(' '))
            inject("GET", "/api/users/search", {200}, 0, {{"body", everybody}});
        QSignalSpy started(search, &UserSearch::searchStarted);
        search->setText(text);
        if (sent) {
            QVERIFY(started.wait(2000));
            QTRY_VERIFY(!search->isSearching());
            QCOMPARE(searches().size(), 1);
            QCOMPARE(queryOf(searches().first()), query);
        } else {
            // Checked without returning to the event loop, so the list has to be empty as soon as
            // setText returns.
            QCOMPARE(search->results()->count(), 0);
            // Well past the 60 ms pause, so a search that was wrongly scheduled would be in the
            // journal by now.
            QTest::qWait(150);
            QCOMPARE(searches().size(), 0);
        }
        QStringList expected;
        // Turns names into ids in the order listed; the comparison below is therefore sensitive to
        // order.
        for (const QString& n : shown)
            expected << byName.value(n);
        QCOMPARE(rowIds(search->results()), expected);
    }

    // ---- contacts tab

    void renameDialogAndOpenChat() {
        ContactsStore store;
        PublicUser b;
        b.id = bob;
        b.username = QStringLiteral("bob");
        b.firstName = QStringLiteral("Bob");
        store.add(b, QStringLiteral("Bobby"));
        PublicUser d;
        d.id = dave;
        d.username = QString();  // present but empty
        d.firstName = QStringLiteral("Dave");
        d.lastName = QStringLiteral("Stone");
        // Stored without a custom name, so the rename dialog below opens with an empty field
        // instead of the display name.
        store.add(d, std::nullopt);
        ContactsViewModel vm;
        vm.setStore(&store);
        vm.setChatService(chat.get());
        QVERIFY(!vm.isEmpty());

        // The dialog starts with the custom name, "Bobby", and its message shows the user name, so
        // the two can be told apart.
        vm.beginRename(bob);
        QCOMPARE(vm.renamingUserId(), bob);
        QCOMPARE(vm.renameText(), QStringLiteral("Bobby"));
        QCOMPARE(vm.renameMessage(), QStringLiteral("@bob"));
        vm.setRenameText(QStringLiteral("  Rob  "));
        // Trims "  Rob  " to "Rob" before storing it, and ends the rename by clearing the user id.
        vm.confirmRename();
        QCOMPARE(vm.renamingUserId(), QString());
        QCOMPARE(store.customName(bob), std::optional<QString>("Rob"));

        // A user name present but empty: the message is the at sign alone;
        // saving an empty field keeps no name and still sends the rename.
        vm.beginRename(dave);
        QCOMPARE(vm.renameText(), QString());
        QCOMPARE(vm.renameMessage(), QStringLiteral("@"));
        vm.confirmRename();
        // The request goes out asynchronously, so it is awaited. The path ends in dave's id, which
        // keeps bob's earlier rename out of the count.
        QTRY_COMPARE(server.journal("PATCH", QStringLiteral("/api/contacts/") + dave).size(), 1);
        QCOMPARE(lastBody("PATCH", QStringLiteral("/api/contacts/") + dave), (QJsonObject{{"name", ""}}));

        vm.beginRename(bob);
        vm.setRenameText(QStringLiteral("Changed"));
        // Drops the typed text; the name stored by the earlier confirm stays.
        vm.cancelRename();
        QCOMPARE(store.customName(bob), std::optional<QString>("Rob"));

        // A tap opens the private chat under the user's own name.
        QSignalSpy opened(&vm, &ContactsViewModel::chatOpened);
        vm.openChat(bob);
        QVERIFY(opened.wait(5000));
        // The signal's second argument is the title. It is the user name "bob", not the custom
        // name "Rob".
        QCOMPARE(opened.first().at(1).toString(), QStringLiteral("bob"));
        // The whole body is compared, so an extra field such as a title would fail the test too.
        QCOMPARE(lastBody("POST", QStringLiteral("/api/chats")),
                 (QJsonObject{{"member_ids", QJsonArray{bob}}, {"type", "private"}}));
        vm.openChat(dave);
        QVERIFY(opened.wait(5000));
        // With an empty user name the title falls back to first and last name.
        QCOMPARE(opened.last().at(1).toString(), QStringLiteral("Dave Stone"));

        // Refused: nothing.
        inject("POST", "/api/chats", {500});
        // Bob's chat exists by now, but opening it again still goes through the request. If it
        // didn't, the prepared refusal would have no effect and the signal count would rise to
        // three.
        vm.openChat(bob);
        QTest::qWait(300);
        QCOMPARE(opened.count(), 2);

        vm.remove(bob);
        vm.remove(dave);
        QVERIFY(vm.isEmpty());
    }

    // ---- add-contact sheet

    void addContactAsksForTheName() {
        ContactsStore store;
        AddContactViewModel vm;
        vm.setStore(&store);
        vm.setChatService(chat.get());
        vm.setCurrentUserId(alice);
        // A single letter is enough for this sheet, unlike the add-member sheet.
        vm.search()->setText(QStringLiteral("o"));  // bob, carol and "Dave Stone"
        QTRY_COMPARE(vm.search()->results()->count(), 3);
        QCOMPARE(markOf(vm.search()->results(), bob), QStringLiteral("add"));

        QSignalSpy pending(&vm, &AddContactViewModel::pendingChanged);
        // Adding takes two steps: this one fills in the name to suggest, and nothing is stored
        // until confirmAdd. The suggestion is the user name "bob", not the first name "Bob".
        vm.requestAdd(bob);
        QCOMPARE(vm.pendingUserId(), bob);
        QCOMPARE(vm.contactName(), QStringLiteral("bob"));
        QCOMPARE(vm.pendingMessage(), QStringLiteral("@bob"));
        vm.confirmAdd();  // unedited: the user name becomes the custom name
        QCOMPARE(vm.pendingUserId(), QString());
        QCOMPARE(store.customName(bob), std::optional<QString>("bob"));
        // The mark follows the store while the same results stay on show; no new search is made.
        QCOMPARE(markOf(vm.search()->results(), bob), QStringLiteral("contact"));
        vm.requestAdd(bob);  // already a contact: nothing
        QCOMPARE(vm.pendingUserId(), QString());

        vm.requestAdd(dave);  // no user name: the display name, no message
        QCOMPARE(vm.contactName(), QStringLiteral("Dave Stone"));
        QCOMPARE(vm.pendingMessage(), QString());
        // An emptied name field still adds the contact, just without a custom name, so the lookup
        // gives no value rather than an empty string.
        vm.setContactName(QString());
        vm.confirmAdd();
        QVERIFY(store.contains(dave));
        QCOMPARE(store.customName(dave), std::optional<QString>());

        vm.requestAdd(carol);
        // Leaves both the store and the row's mark as they were, so carol can still be added.
        vm.cancelAdd();
        QVERIFY(!store.contains(carol));
        QCOMPARE(markOf(vm.search()->results(), carol), QStringLiteral("add"));
        // Bob and dave; the repeated request for bob and the cancelled one for carol added
        // nothing.
        QCOMPARE(store.count(), 2);
    }

    // ---- new chat and new group

    void canCreateGroup_data() {
        // A group needs at least one selected user and a name that is not blank. Line breaks count
        // as blanks, so " \n " is the same as no name.
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("can");
        QTest::newRow("nothing") << 0 << "" << false;
        QTest::newRow("name only") << 0 << "Team" << false;
        QTest::newRow("one user, no name") << 1 << "" << false;
        QTest::newRow("one user, blanks") << 1 << " \n " << false;
        QTest::newRow("one user, one letter") << 1 << "T" << true;
        QTest::newRow("two users, name") << 2 << "Team" << true;
    }
    void canCreateGroup() {
        QFETCH(int, selected);
        QFETCH(QString, name);
        QFETCH(bool, can);
        // No chat service is set: the answer depends on the selection and the name alone.
        NewChatViewModel vm;
        vm.setMode(NewChatViewModel::Mode::Group);
        const QStringList users{bob, carol};
        // Selects by id without a search, so a user need not be among the current results to be
        // selected.
        for (int i = 0; i < selected; ++i)
            vm.toggleSelection(users.at(i));
        vm.setGroupName(name);
        QCOMPARE(vm.canCreateGroup(), can);
        QCOMPARE(vm.selectedCount(), selected);
    }

    void groupCreation() {
        NewChatViewModel vm;
        vm.setChatService(chat.get());
        vm.setCurrentUserId(alice);
        // In group mode a tap selects the user; without this call, as in the private chat test, a
        // tap starts a chat at once.
        vm.setMode(NewChatViewModel::Mode::Group);
        vm.search()->setText(QStringLiteral("bob"));
        QTRY_COMPARE(vm.search()->results()->count(), 1);
        vm.tap(bob);
        QCOMPARE(markOf(vm.search()->results(), bob), QStringLiteral("selected"));
        // Selection outlives another search.
        vm.search()->setText(QStringLiteral("carol"));
        // Compares the ids instead of the count: the list for "bob" also has one row, so a count
        // of one would already hold before the new answer came.
        QTRY_COMPARE(rowIds(vm.search()->results()), QStringList{carol});
        vm.tap(carol);
        vm.setGroupName(QStringLiteral("  Weekend  "));

        // Refused with GROUPS_RESTRICTED: the alert, input kept, create again possible.
        server.control("POST", QStringLiteral("messaging/groups"), {{"restricted", true}});
        QSignalSpy created(&vm, &NewChatViewModel::chatCreated);
        QSignalSpy dismissed(&vm, &NewChatViewModel::dismissRequested);
        vm.createGroup();
        // Set before createGroup returns, which is what lets the second call just below be
        // ignored.
        QVERIFY(vm.isCreating());
        vm.createGroup();  // ignored while one runs
        QTRY_VERIFY(vm.showPrivacyBlocked());
        QVERIFY(!vm.isCreating());
        QCOMPARE(server.journal("POST", QStringLiteral("/api/chats")).size(), 1);
        // The field keeps the text as typed; the blanks are removed in the request, not in the
        // input.
        QCOMPARE(vm.groupName(), QStringLiteral("  Weekend  "));
        QCOMPARE(vm.selectedIds(), (QStringList{bob, carol}));
        QVERIFY(vm.canCreateGroup());
        QCOMPARE(created.count(), 0);

        // Another refusal is silent.
        vm.setShowPrivacyBlocked(false);
        server.control("POST", QStringLiteral("messaging/groups"), {{"restricted", false}});
        inject("POST", "/api/chats", {500});
        vm.createGroup();
        // A silent refusal sends no signal to wait for, so the end of the creating state is what
        // shows that the answer came.
        QTRY_VERIFY(!vm.isCreating());
        QVERIFY(!vm.showPrivacyBlocked());

        // The third attempt, with the same selection and name that survived both refusals.
        vm.createGroup();
        QVERIFY(created.wait(5000));
        QCOMPARE(created.first().at(1).toString(), QStringLiteral("Weekend"));
        // Both spies were set before the first attempt, so a count of one also proves that neither
        // refusal closed the sheet.
        QCOMPARE(dismissed.count(), 1);
        const QJsonObject body = lastBody("POST", QStringLiteral("/api/chats"));
        QCOMPARE(body.value("title").toString(), QStringLiteral("Weekend"));
        QCOMPARE(body.value("type").toString(), QStringLiteral("group"));
        // Holds the selected users in the order they were tapped; alice, who creates the group, is
        // not listed.
        QCOMPARE(body.value("member_ids").toArray(), (QJsonArray{bob, carol}));
    }

    void privateChatCreation() {
        NewChatViewModel vm;
        vm.setChatService(chat.get());
        vm.setCurrentUserId(alice);
        vm.search()->setText(QStringLiteral("Stone"));
        QTRY_COMPARE(vm.search()->results()->count(), 1);
        QSignalSpy created(&vm, &NewChatViewModel::chatCreated);
        // Slows the real answer by 200 ms, so the first creation is certainly still running at the
        // second tap.
        inject("POST", "/api/chats", {0}, 200);
        vm.tap(dave);
        vm.tap(dave);  // one creation at a time
        QVERIFY(created.wait(5000));
        // Dave has no user name, so the title is his display name.
        QCOMPARE(created.first().at(1).toString(), QStringLiteral("Dave Stone"));
        QCOMPARE(server.journal("POST", QStringLiteral("/api/chats")).size(), 1);

        // A sheet closed while its creation runs hears nothing more.
        NewChatViewModel closing;
        closing.setChatService(chat.get());
        closing.search()->setText(QStringLiteral("bob"));
        QTRY_COMPARE(closing.search()->results()->count(), 1);
        QSignalSpy late(&closing, &NewChatViewModel::chatCreated);
        closing.startChat(bob);
        // Closes straight after the start. The request still reaches the service, but its answer
        // must not lead to a signal.
        closing.close();
        // Counts dave's request from the first sheet as well, so two means that the closed sheet's
        // request did go out.
        QTRY_COMPARE(server.journal("POST", QStringLiteral("/api/chats")).size(), 2);
        // Gives the answer time to arrive; checking at once would pass even if the signal came a
        // moment later.
        QTest::qWait(300);
        QCOMPARE(late.count(), 0);
    }

    // ---- group info screen

    void adminFollowsTheOwnRole_data() {
        // The role must be exactly "admin": the comparison is case sensitive, and a list without
        // an own row gives no admin rights.
        QTest::addColumn<QString>("role");  // alice's role; "" = alice is no member
        QTest::addColumn<bool>("admin");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("Admin (case)") << "Admin" << false;
        QTest::newRow("member") << "member" << false;
        QTest::newRow("own row missing") << "" << false;
    }
    void adminFollowsTheOwnRole() {
        QFETCH(QString, role);
        QFETCH(bool, admin);
        QJsonArray members;
        // Bob comes first and is an admin in every case, so isAdmin must come from alice's own row
        // and not from some admin being in the list.
        members.append(QJsonObject{{"user_id", bob}, {"username", "bob"}, {"role", "admin"}});
        if (!role.isEmpty())
            members.append(QJsonObject{{"user_id", alice}, {"username", "alice"}, {"role", role}});
        // Must be set before groupScreen, whose first load uses it up.
        inject("GET", QStringLiteral("/api/chats/%1/members").arg(groupId), {200}, 0, {{"body", members}});
        auto vm = groupScreen();
        QVERIFY(vm);
        QCOMPARE(vm->isAdmin(), admin);
        QCOMPARE(vm->memberCount(), int(members.size()));
        QCOMPARE(vm->members()->data(vm->members()->index(0), MemberListModel::IsAdminRole).toBool(), true);
        if (!role.isEmpty()) {
            // Alice is appended after bob, so her row, when present, is at index 1.
            QCOMPARE(vm->members()->data(vm->members()->index(1), MemberListModel::IsSelfRole).toBool(), true);
            QCOMPARE(vm->members()->data(vm->members()->index(1), MemberListModel::IsAdminRole).toBool(),
                     role == QLatin1String("admin"));
        }
    }

    // A failed first load is an error with a retry, not "0 members"; a
    // failed reload keeps the list; the newest reload wins.
    void loadingAndReloads() {
        const QString path = QStringLiteral("/api/chats/%1/members").arg(groupId);
        inject("GET", path, {500});
        // Built by hand instead of with groupScreen, because this test watches the loading state
        // and counts from the very first load. The spy ends at five: the failed load, the good
        // one, the failed reload and the two overlapping reloads.
        auto vm = std::make_unique<GroupMembersViewModel>();
        vm->setChatService(chat.get());
        vm->setCurrentUserId(alice);
        vm->setChatId(groupId);
        QSignalSpy done(vm.get(), &GroupMembersViewModel::operationFinished);
        vm->load();
        QVERIFY(vm->isLoading());
        QVERIFY(done.wait(5000));
        QVERIFY(!vm->isLoading());
        QVERIFY(vm->loadFailed());
        QVERIFY(!vm->isAdmin());
        vm->load();
        QVERIFY(done.wait(5000));
        QVERIFY(!vm->loadFailed());
        QCOMPARE(memberIds(*vm), (QStringList{alice, bob}));

        inject("GET", path, {500});
        vm->reload();
        QVERIFY(done.wait(5000));
        QCOMPARE(memberIds(*vm), (QStringList{alice, bob}));
        // The error state belongs to a screen with nothing to show; here the earlier list is still
        // good, so a failed reload does not set it.
        QVERIFY(!vm->loadFailed());

        // The older of two reloads answers last, with an old list: dropped.
        server.control("POST", QStringLiteral("chats/member"), {{"chat_id", groupId}, {"user_id", carol}});
        // Stands for the old state: alice alone, without bob and carol, delivered 400 ms late.
        inject("GET", path, {200}, 400,
               {{"body", QJsonArray{QJsonObject{{"user_id", alice}, {"role", "admin"}}}}});
        vm->reload();
        // The fourth request must have reached the service before the next reload starts.
        // Otherwise the newer reload could take the delayed answer and the two would swap roles.
        QTRY_COMPARE(server.journal("GET", path).size(), 4);
        vm->reload();
        QTRY_COMPARE(done.count(), 4);
        QCOMPARE(memberIds(*vm), (QStringList{alice, bob, carol}));
        // The dropped reload still reports that it finished, so the count reaches five while the
        // list stays that of the newer one.
        QTRY_COMPARE(done.count(), 5);
        QCOMPARE(memberIds(*vm), (QStringList{alice, bob, carol}));
    }

    void memberChanges_data() {
        QTest::addColumn<QString>("action");  // "promote", "demote", "remove"
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("promote") << "promote" << "PATCH" << QJsonObject{{"role", "admin"}};
        QTest::newRow("demote an admin") << "demote" << "PATCH" << QJsonObject{{"role", "member"}};
        QTest::newRow("remove") << "remove" << "DELETE" << QJsonObject{};
    }
    void memberChanges() {
        QFETCH(QString, action);
        QFETCH(QString, method);
        QFETCH(QJsonObject, body);
        // Bob joins as a plain member, so he is made an admin before the screen loads; then the
        // demotion really changes something.
        if (action == QLatin1String("demote"))
            setRole(groupId, bob, "admin");
        auto vm = groupScreen();
        QVERIFY(vm);
        // Removes the screen's own first fetch, so the zero below means that no refetch followed
        // the refusal.
        server.clearJournal();
        const QString path = QStringLiteral("/api/chats/%1/members/%2").arg(groupId, bob);
        QSignalSpy done(vm.get(), &GroupMembersViewModel::operationFinished);

        // Refused: nothing changes, no refetch.
        inject(method, path, {403});
        if (action == QLatin1String("remove"))
            vm->removeMember(bob);
        else
            vm->setRole(bob, action == QLatin1String("promote") ? "admin" : "member");
        QVERIFY(done.wait(5000));
        // The second argument tells whether the operation succeeded.
        QCOMPARE(done.last().at(1).toBool(), false);
        // A refetch would start after the refusal was reported, so the check leaves time for it to
        // show up.
        QTest::qWait(150);
        QCOMPARE(server.journal("GET", QStringLiteral("/api/chats/%1/members").arg(groupId)).size(), 0);

        if (action == QLatin1String("remove"))
            vm->removeMember(bob);
        else
            vm->setRole(bob, action == QLatin1String("promote") ? "admin" : "member");
        QTRY_VERIFY(done.count() >= 3);  // the change, then its refetch
        // One refused and one accepted request; the refusal did not block a second try.
        QCOMPARE(server.journal(method.toLatin1(), path).size(), 2);
        // The removal expects no body, so there is nothing to compare.
        if (!body.isEmpty())
            QCOMPARE(lastBody(method.toLatin1(), path), body);
        // Refetched (the service's own member event may add one more).
        QVERIFY(server.journal("GET", QStringLiteral("/api/chats/%1/members").arg(groupId)).size() >= 1);
        if (action == QLatin1String("remove")) {
            QCOMPARE(memberIds(*vm), QStringList{alice});
        } else {
            // Looks bob's row up by id instead of assuming that it kept its place after the
            // refetch.
            const int row = memberIds(*vm).indexOf(bob);
            QCOMPARE(vm->members()->data(vm->members()->index(row), MemberListModel::IsAdminRole).toBool(),
                     action == QLatin1String("promote"));
        }
    }

    void memberEventsRefetchOnlyThisChat() {
        auto vm = groupScreen();
        QVERIFY(vm);
        server.clearJournal();
        const QString path = QStringLiteral("/api/chats/%1/members").arg(groupId);
        // Three notifications that must be ignored: another chat's id, no id, and an id that is a
        // number instead of a string. The centre is shared by the process, so the screen has to
        // filter them itself.
        NotificationCenter::defaultCenter().post(NotificationName::chatMembersChanged, {{"chat_id", "another"}});
        NotificationCenter::defaultCenter().post(NotificationName::chatMembersChanged, {});
        NotificationCenter::defaultCenter().post(NotificationName::chatMembersChanged, {{"chat_id", 42}});
        QTest::qWait(200);
        QCOMPARE(server.journal("GET", path).size(), 0);

        // A live "member_added" for this chat.
        server.control("POST", QStringLiteral("chats/member"), {{"chat_id", groupId}, {"user_id", carol}});
        // The call before this one changes the member list at the service; this frame tells
        // alice's connection about it. The test then expects the screen to fetch the list again.
        server.control("POST", QStringLiteral("ws/push"),
                       {{"user_id", alice},
                        {"frame", QJsonObject{{"type", "member_added"}, {"chat_id", groupId}, {"user_id", carol}}}});
        QTRY_COMPARE(memberIds(*vm), (QStringList{alice, bob, carol}));
        QVERIFY(server.journal("GET", path).size() >= 1);
    }

    // The text is trimmed first; then nothing is sent if it is empty or equal to the current
    // title. Without a loaded row there is no title to compare with, so even "Team", the group's
    // real title, is sent.
    void renameRules_data() {
        QTest::addColumn<bool>("inList");  // the chat row is loaded
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent"); // "" = nothing
        QTest::newRow("same title") << true << "Team" << "";
        QTest::newRow("same after trimming") << true << "  Team \n" << "";
        QTest::newRow("blanks") << true << " \n " << "";
        QTest::newRow("trimmed") << true << "  Crew " << "Crew";
        QTest::newRow("unknown row, any text") << false << "Team" << "Team";
    }
    void renameRules() {
        QFETCH(bool, inList);
        QFETCH(QString, text);
        QFETCH(QString, sent);
        if (!inList) {
            // Empties the loaded list, so the screen knows the group by its id alone and falls
            // back to "Group".
            chat->setChats({});
            QTest::qWait(10);
        }
        auto vm = groupScreen();
        QVERIFY(vm);
        // The loaded title is wrapped for display so its text direction can't affect the text
        // around it; the fallback word is not wrapped.
        QCOMPARE(vm->groupTitle(), inList ? Bidi::isolate(QStringLiteral("Team")) : QStringLiteral("Group"));
        // The first letter is taken from the title itself, not from the invisible mark in front of
        // the wrapped form.
        QCOMPARE(vm->groupInitial(), inList ? QStringLiteral("T") : QStringLiteral("G"));
        vm->beginRename();
        // The field holds the plain title without direction marks, or nothing if the row is
        // unknown.
        QCOMPARE(vm->renameText(), inList ? QStringLiteral("Team") : QString());
        vm->setRenameText(text);
        QSignalSpy titles(vm.get(), &GroupMembersViewModel::chatChanged);
        vm->confirmRename();
        const QString path = QStringLiteral("/api/chats/") + groupId;
        if (sent.isEmpty()) {
            // Time for a request that should not come; confirmRename itself sends no refusal to
            // wait for.
            QTest::qWait(200);
            QCOMPARE(server.journal("PATCH", path).size(), 0);
            return;
        }
        QTRY_COMPARE(server.journal("PATCH", path).size(), 1);
        QCOMPARE(lastBody("PATCH", path), (QJsonObject{{"title", sent}}));
        // Without a row there is no shown title to follow the change, so that case ends with the
        // request.
        if (inList) {
            QTRY_COMPARE(vm->groupTitle(), Bidi::isolate(sent));
            QVERIFY(titles.count() >= 1);
        }
    }

    void pictureIsScaledAndSent() {
        const std::optional<QByteArray> jpeg = GroupPicture::prepare(png(2000, 1000));
        QVERIFY(jpeg);
        QImage decoded = QImage::fromData(*jpeg, "JPEG");
        // The longer side is brought down to 800 and the ratio is kept: 2000 × 1000 is scaled by
        // 0.4 to 800 × 400.
        QCOMPARE(decoded.size(), QSize(800, 400));
        QCOMPARE(GroupPicture::prepare(png(300, 200)).has_value(), true);
        // A picture already within the bound keeps its size; it is not enlarged.
        QCOMPARE(QImage::fromData(*GroupPicture::prepare(png(300, 200))).size(), QSize(300, 200));
        QVERIFY(!GroupPicture::prepare("not a picture"));
        // A picture that would need more memory than the reader allows.
        const int limit = QImageReader::allocationLimit();
        // The limit is in megabytes. Decoded at four bytes a pixel, 2000 × 1000 needs 8,000,000
        // bytes, far more than one megabyte, so the reader refuses it and prepare returns no
        // value.
        QImageReader::setAllocationLimit(1);
        QVERIFY(!GroupPicture::prepare(png(2000, 1000)));
        // The limit holds for the whole process, and later tests decode pictures too.
        QImageReader::setAllocationLimit(limit);
    }

    void pictureUpload() {
        auto vm = groupScreen();
        QVERIFY(vm);
        const QString file = files.filePath(QStringLiteral("pic.png"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(png(1600, 1200));
        f.close();
        const QString path = QStringLiteral("/api/chats/%1/avatar").arg(groupId);
        QSignalSpy done(vm.get(), &GroupMembersViewModel::operationFinished);

        // Failure: the preview goes, the old picture shows again.
        inject("POST", path, {500}, 200);
        vm->pickPicture(QUrl::fromLocalFile(file));
        QVERIFY(vm->isUploadingPhoto());  // from the pick on, while the file is read off the window's thread
        vm->pickPicture(QUrl::fromLocalFile(file));  // ignored while one runs
        // The preview appears once the file has been read. The refusal is delayed by 200 ms, which
        // keeps the preview up long enough for the polling to see it.
        QTRY_COMPARE(vm->pendingAvatar(), QUrl::fromLocalFile(file));
        QVERIFY(done.wait(5000));
        QCOMPARE(done.last().at(1).toBool(), false);
        QCOMPARE(vm->pendingAvatar(), QUrl());
        QVERIFY(!vm->isUploadingPhoto());
        // The group was created without a picture, so the old state to return to is an empty
        // address.
        QCOMPARE(vm->groupAvatarUrl(), QString());
        // One request for two picks shows that the second was ignored and not queued.
        QCOMPARE(server.journal("POST", path).size(), 1);

        // Success: the preview stays, the row has the new address.
        vm->pickPicture(QUrl::fromLocalFile(file));
        QVERIFY(done.wait(5000));
        QCOMPARE(done.last().at(1).toBool(), true);
        QCOMPARE(vm->pendingAvatar(), QUrl::fromLocalFile(file));
        QVERIFY(vm->groupAvatarUrl().endsWith(QStringLiteral("/160.jpg")));
        const QByteArray sent = SessionFixture::body(server.journal("POST", path).last().toObject());
        // The picture sits inside a larger request body, so it is found by the bytes a JPEG file
        // starts with. A position above zero means that something precedes it.
        const qsizetype start = sent.indexOf("\xFF\xD8\xFF");
        QVERIFY(start > 0);
        QImage uploaded = QImage::fromData(sent.mid(start), "JPEG");
        // 1600 × 1200 is halved to 800 × 600, so what was sent is the prepared picture and not the
        // file as picked.
        QCOMPARE(uploaded.size(), QSize(800, 600));

        // Not a picture: nothing happens.
        QFile bad(files.filePath(QStringLiteral("bad.png")));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("nope");
        bad.close();
        vm->pickPicture(QUrl::fromLocalFile(bad.fileName()));
        // The flag comes on for the read and goes off again when the content turns out not to be a
        // picture.
        QTRY_VERIFY(!vm->isUploadingPhoto());
        // A rejected pick leaves the preview of the last successful upload in place.
        QCOMPARE(vm->pendingAvatar(), QUrl::fromLocalFile(file));
        QCOMPARE(server.journal("POST", path).size(), 2);

        // A pipe named like a picture (a read would never end) and a file
        // over the limit: the pick returns at once and nothing is sent.
        const QString pipe = files.filePath(QStringLiteral("x.png"));
        // Opening a pipe for reading waits for a writer, and there is none here, so a plain read
        // of the file would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QFile big(files.filePath(QStringLiteral("big.png")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over is the smallest size that must be refused.
        QVERIFY(big.resize(PickedPicture::kMaxBytes + 1));  // sparse
        big.close();
        for (const QString& picked : {pipe, big.fileName()}) {
            vm->pickPicture(QUrl::fromLocalFile(picked));
            // A read stuck on the pipe would keep the flag on until this check times out, so a
            // hang shows up as a failure.
            QTRY_VERIFY(!vm->isUploadingPhoto());
        }
        QFile::remove(pipe);
        QCOMPARE(server.journal("POST", path).size(), 2);
    }

    // A file dialog left open across the passcode lock: a picture picked
    // while the lock is on, or read while it came on, is neither shown nor
    // uploaded; once the lock is lifted the same pick goes.
    void picturePickedUnderTheLock() {
        auto vm = groupScreen();
        QVERIFY(vm);
        const QString file = files.filePath(QStringLiteral("locked.png"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(png(400, 300));
        f.close();
        const QString path = QStringLiteral("/api/chats/%1/avatar").arg(groupId);
        const qsizetype before = server.journal("POST", path).size();
        QSignalSpy done(vm.get(), &GroupMembersViewModel::operationFinished);
        // The query is shared by the process. The guard clears it even when a failed check returns
        // early, so later tests don't run under a lock.
        const auto unlock = qScopeGuard([] { FileDialogs::setLockedQuery({}); });

        FileDialogs::setLockedQuery([] { return true; });
        vm->pickPicture(QUrl::fromLocalFile(file));
        // With the lock already on, the pick is refused inside the call, before a read starts.
        QVERIFY(!vm->isUploadingPhoto());
        // Picked in the moment before the lock, read after it came on: the
        // lock's answers come in order, off at the pick and on once read.
        int asks = 0;
        // The first question finds asks at 0, and 0 > 0 is false: unlocked at the pick. The second
        // finds 1, which is true: locked once the file is read.
        FileDialogs::setLockedQuery([&asks] { return asks++ > 0; });
        vm->pickPicture(QUrl::fromLocalFile(file));
        // Exactly two questions, one at the pick and one after the read; without the second, the
        // picture would go up although the lock had come on.
        QTRY_COMPARE(asks, 2);
        QTRY_VERIFY(!vm->isUploadingPhoto());
        QCOMPARE(vm->pendingAvatar(), QUrl());
        QCOMPARE(server.journal("POST", path).size(), before);
        // A pick dropped because of the lock is not reported as a failed operation.
        QVERIFY(done.isEmpty());

        // Lifted: the same pick is shown and uploaded.
        FileDialogs::setLockedQuery([] { return false; });
        vm->pickPicture(QUrl::fromLocalFile(file));
        QVERIFY(done.wait(5000));
        QCOMPARE(done.last().at(1).toBool(), true);
        QCOMPARE(vm->pendingAvatar(), QUrl::fromLocalFile(file));
        QCOMPARE(server.journal("POST", path).size(), before + 1);
    }

    void leaving() {
        auto vm = groupScreen();
        QVERIFY(vm);
        const QString path = QStringLiteral("/api/chats/%1/leave").arg(groupId);
        QSignalSpy left(vm.get(), &GroupMembersViewModel::left);
        QSignalSpy leaving(vm.get(), &GroupMembersViewModel::leavingChanged);

        // Keeps the first request open for 100 ms, so the second call meets one that is still
        // running.
        inject("POST", path, {500}, 100);
        vm->leave();
        vm->leave();  // a double click: one request
        QVERIFY(vm->isLeaving());
        QTRY_VERIFY(!vm->isLeaving());
        // A refusal ends the leaving state and sets the failure flag, and the screen can try
        // again.
        QVERIFY(vm->leaveFailed());
        QCOMPARE(left.count(), 0);
        QCOMPARE(server.journal("POST", path).size(), 1);

        vm->leave();
        QVERIFY(left.wait(5000));
        // After success the leaving state stays on, unlike after a refusal, and the new try has
        // cleared the failure flag.
        QVERIFY(vm->isLeaving());
        QVERIFY(!vm->leaveFailed());
        QCOMPARE(server.journal("POST", path).size(), 2);
    }

    // ---- add-member sheet

    void addMemberMarksAndFailure() {
        auto vm = groupScreen();
        QVERIFY(vm);
        vm->openAddMembers();
        // The sheet can be fetched once openAddMembers has been called; the test talks to it
        // directly, while the member list stays with the group screen.
        AddGroupMemberViewModel* sheet = vm->addMemberSheet();
        QVERIFY(sheet);
        sheet->search()->setText(QStringLiteral("carol"));
        QTRY_COMPARE(rowIds(sheet->search()->results()), QStringList{carol});
        QCOMPARE(markOf(sheet->search()->results(), carol), QStringLiteral("add"));

        const QString path = QStringLiteral("/api/chats/%1/members").arg(groupId);
        inject("POST", path, {500}, 150);
        sheet->add(carol);
        // The mark changes before add returns, so the row shows the running request at once and
        // the repeated call is ignored.
        QCOMPARE(markOf(sheet->search()->results(), carol), QStringLiteral("adding"));
        sheet->add(carol);  // ignored while adding
        // The error carries the user name wrapped for display, ready to be placed in a message.
        // The row goes back to "add", so another try is possible.
        QTRY_COMPARE(sheet->errorUserName(), Bidi::isolate(QStringLiteral("carol")));
        QCOMPARE(markOf(sheet->search()->results(), carol), QStringLiteral("add"));
        QCOMPARE(server.journal("POST", path).size(), 1);
        sheet->dismissError();
        QCOMPARE(sheet->errorUserName(), QString());

        QSignalSpy added(sheet, &AddGroupMemberViewModel::memberAdded);
        sheet->add(carol);
        QVERIFY(added.wait(5000));
        QCOMPARE(lastBody("POST", path), (QJsonObject{{"user_id", carol}}));
        // Marked added, then gone once the screen has refetched its members.
        QTRY_COMPARE(memberIds(*vm), (QStringList{alice, bob, carol}));
        // Carol is now a member, and the sheet hides members, so her row leaves the results
        // without a new search. The sheet still remembers that it added her.
        QCOMPARE(sheet->search()->results()->count(), 0);
        QVERIFY(sheet->isAdded(carol));
        // The refused request and the accepted one; the call made while adding sent nothing.
        QCOMPARE(server.journal("POST", path).size(), 2);
    }
};

// Runs the tests on a core application without a window system, so no display is needed. The
// generated file included below is required because the test class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestContactsViewModels)
#include "tst_contactsviewmodels.moc"
