// The contact store: its stored document, the edits and their requests, the
// sync with the live test service (retries, pushes, merge), the rules for
// edits and syncs that overlap or fail, the account observers, and the
// custom names that chat titles show.
#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "chat_model/chatrecords.h"
#include "chat_model/contactnames.h"
#include "contacts/contactsstore.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
// Scales the store's pauses down so the tests run quickly: a 0.8 s pause becomes 40 ms. The timing
// checks multiply by the same constant, so changing it here moves both sides together.
constexpr double kScale = 0.05;

// Leaves every field but the id and user name unset. An unset field is left out of the written
// document, so such a user is stored with at most two keys.
PublicUser user(const QString& id, const std::optional<QString>& username = std::nullopt) {
    PublicUser u;
    u.id = id;
    u.username = username;
    return u;
}
// Uses the id as the user name too, so a contact without a custom name has its id as display name.
Contact contact(const QString& id, const std::optional<QString>& name = std::nullopt) {
    return Contact{user(id, id), name};
}

// "id" or "id=name" per contact, in list order.
QString summary(const QList<Contact>& contacts) {
    // Tests whether a custom name is present, not whether it is blank, so a contact that wrongly
    // carried an empty name would show as "a=" and differ from "a".
    QStringList out;
    for (const Contact& c : contacts)
        out << (c.customName ? c.user.id + QLatin1Char('=') + *c.customName : c.user.id);
    return out.join(QLatin1Char('|'));
}

// Reads the saved bytes directly, past any ContactsStore, so a test sees what really was written
// and when. The result is empty if the account has no document.
QByteArray stored(const QString& account) {
    return UserDefaults::standard().data(ContactsStore::documentKey(account));
}
// Replaces the account's document behind the store's back. A store picks it up only at load(), so
// call this first. The bytes go through a QString and must be valid UTF-8 to come back unchanged.
void store(const QString& account, const QByteArray& bytes) {
    UserDefaults::standard().setValue(ContactsStore::documentKey(account), QString::fromUtf8(bytes));
}
}  // namespace

// Most tests set up the service's list and the local document separately, drive a ContactsStore,
// then compare up to four places: the list in memory, the stored document, the service's list and
// the journal of requests. Names like "bob" stand for service ids, which are translated through
// the two maps.
class TestContactsStore : public QObject {
    Q_OBJECT
    TestEnv env;
    // One server serves the whole run. It is started in initTestCase() and put back to empty
    // ground by init() before each test, so no test may rely on what an earlier one left there.
    TestServer server;
    // Holds the service id, not the name. The same value is the account key under which her
    // document and pending edits are stored.
    QString alice;                 // the signed-in user
    // This map and the next are inverses and are filled together by seed(). A user created another
    // way must be entered by hand, or the helpers below cannot translate the id.
    QHash<QString, QString> ids;   // user name -> service id
    QHash<QString, QString> names; // service id -> user name

    // A user on the service, known in the tests by its user name.
    QString seed(const QString& name, const QJsonObject& extra = {}) {
        // The user name goes in after the extra fields, so it wins over a "username" given among
        // them and the maps stay in step with the service.
        QJsonObject fields = extra;
        fields.insert(QStringLiteral("username"), name);
        const QString id = server.seedUser(fields).value(QStringLiteral("id")).toString();
        ids.insert(name, id);
        names.insert(id, name);
        return id;
    }
    // Builds a local contact with the id and user name alone. The first name the service holds is
    // missing on purpose here, so it can only turn up in a contact after a sync. The name must
    // have been seeded, otherwise the id is empty.
    Contact known(const QString& name, const std::optional<QString>& custom = std::nullopt) {
        return Contact{user(ids.value(name), name), custom};
    }
    // The list by user names ("bob=Bobby|carol").
    QString named(const QList<Contact>& contacts) {
        QStringList out;
        for (const Contact& c : contacts) {
            // An id that is not in the map shows as itself, so an unexpected contact still appears
            // in a failed comparison.
            const QString n = names.value(c.user.id, c.user.id);
            out << (c.customName ? n + QLatin1Char('=') + *c.customName : n);
        }
        return out.join(QLatin1Char('|'));
    }
    // The service's list of alice, by user names.
    QString serviceList(const QString& owner) {
        QStringList out;
        // Uses the same control call as setServiceList(). Without a "contacts" field it reads the
        // list of the given owner instead of replacing it.
        const QJsonArray list = server.control("POST", QStringLiteral("contacts"), {{"user_id", owner}})
                                    .value(QStringLiteral("contacts")).toArray();
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            const QString n = names.value(o.value("user_id").toString());
            // A null or absent custom name gives the bare user name, while an empty string would
            // give "bob=". The two cases stay apart in the comparison.
            out << (o.value("custom_name").isString() ? n + QLatin1Char('=') + o.value("custom_name").toString() : n);
        }
        return out.join(QLatin1Char('|'));
    }
    // Replaces the owner's whole list, keeping the order and any repeated entry. "bob=B" sets a
    // custom name and "bob" sends none. The text is split at each "=" and just the second part is
    // used, so a name cannot contain that character.
    void setServiceList(const QString& owner, const QStringList& entries) {
        QJsonArray list;
        for (const QString& e : entries) {
            const QStringList parts = e.split(QLatin1Char('='));
            QJsonObject o{{"user_id", ids.value(parts.first(), parts.first())}};
            if (parts.size() > 1)
                o.insert("custom_name", parts.at(1));
            list.append(o);
        }
        server.control("POST", QStringLiteral("contacts"), {{"user_id", owner}, {"contacts", list}});
    }
    // The contact requests on the wire: "GET", "POST bob=Name", "PATCH bob=Name", "DELETE bob".
    QStringList wire() {
        // The journal is walked in order, so comparing this list checks the sequence of the
        // requests as well as their content. Requests to other paths, such as those of a sign-in,
        // are skipped.
        QStringList out;
        for (const QJsonValue& v : server.journal()) {
            const QJsonObject e = v.toObject();
            const QString path = e.value("path").toString();
            if (!path.startsWith(QStringLiteral("/api/contacts")))
                continue;
            const QString method = e.value("method").toString();
            const QJsonObject body = QJsonDocument::fromJson(SessionFixture::body(e)).object();
            if (method == QLatin1String("GET")) {
                out << method;
            } else if (method == QLatin1String("POST")) {
                // A POST names the contact in its body. A missing, null or empty "name" reads as
                // an empty string here, so "POST carol=" does not tell these apart.
                out << method + QLatin1Char(' ') + names.value(body.value("user_id").toString()) + QLatin1Char('=') +
                           body.value("name").toString();
            } else {
                // PATCH and DELETE carry the contact's id at the end of the path. What follows
                // "/api/contacts/" is taken as the id and translated back to a user name.
                const QString id = path.mid(QStringLiteral("/api/contacts/").size());
                QString line = method + QLatin1Char(' ') + names.value(id, id);
                // A DELETE has no name to show, so its line ends after the user name.
                if (method == QLatin1String("PATCH"))
                    line += QLatin1Char('=') + body.value("name").toString();
                out << line;
            }
        }
        return out;
    }
    // Prepares the answers to the next matching requests, one status per request; after the last
    // one the service answers normally again. The tests use 0 for "answer normally", which allows
    // a delay without a failure: {0, 500} lets the first GET through and fails the second.
    void inject(const QString& method, const QString& path, const QList<int>& statuses, int delayMs = 0,
                const std::optional<QJsonValue>& body = std::nullopt) {
        QJsonObject o{{"method", method}, {"path", path}, {"delay_ms", delayMs}};
        QJsonArray s;
        for (int st : statuses)
            s.append(st);
        o.insert("statuses", s);
        // A given body takes the place of the service's own answer. That is how a test gets status
        // 200 with a list the client cannot decode.
        if (body)
            o.insert("body", *body);
        server.control("POST", QStringLiteral("inject"), o);
    }
    // Waits a fixed time while events are still handled. It serves checks that something does not
    // happen, where there is no signal to wait for. The time is real and not shortened by kScale,
    // as are the server's delays.
    static void settle(int ms = 250) { QTest::qWait(ms); }
    // The count runs from the creation of the spy, so a second sync on the same spy needs count 2.
    // Create the spy before starting the sync. After 10 s without enough signals the result is
    // false.
    static bool syncDone(QSignalSpy& spy, int count = 1) {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 10000);
    }

private slots:
    // If the server does not start, Qt Test runs none of the test functions, so they need not
    // check for it.
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(kScale);
    }
    // The order matters. The server and the local settings are emptied before the sign-in, because
    // the sign-in makes alice the active account and that setting must outlast the reset.
    void init() {
        server.reset();
        env.reset();
        ids.clear();
        names.clear();
        alice = SessionFixture::signIn(server, QStringLiteral("alice")).value("id").toString();
        // alice comes from the sign-in and not from seed(), so her id is entered into both maps by
        // hand.
        ids.insert(QStringLiteral("alice"), alice);
        names.insert(alice, QStringLiteral("alice"));
        // Each user gets the name in capitals as first name, "BOB" for bob. It differs from the
        // user name, so a test can tell which field a value came from.
        for (const char* n : {"bob", "carol", "dave", "erin"})
            seed(QString::fromLatin1(n), {{"first_name", QString::fromLatin1(n).toUpper()}});
        // Comes last so that the journal each test reads starts after the sign-in and the seeding.
        server.clearJournal();
    }

    // ---- the stored document

    void documentKeyFollowsTheActiveAccount() {
        QCOMPARE(ContactsStore::activeAccountKey(), alice);
        // With no active account set, the key falls back to a fixed word, so edits still have a
        // document to go to.
        UserDefaults::standard().remove(QStringLiteral("brelo_active_account"));
        QCOMPARE(ContactsStore::activeAccountKey(), QStringLiteral("default"));
        QCOMPARE(ContactsStore::documentKey(QStringLiteral("default")), QStringLiteral("brelo_contacts_default"));

        // No load() comes first: an edit on a fresh store is saved too. It lands under the key
        // that is active at that moment, and alice's document stays absent.
        ContactsStore s;
        s.add(user(QStringLiteral("u1"), QStringLiteral("one")), QStringLiteral("One"));
        QVERIFY(!stored(QStringLiteral("default")).isEmpty());
        QVERIFY(stored(alice).isEmpty());
    }

    // The exact keys: "user" with camelCase user keys (absent ones left out)
    // and "customName" only when there is one; compact.
    void documentIsWrittenWithTheFixedKeys() {
        // Sets every user field that the key list below expects, while the second contact has just
        // an id and a user name. Together they show the written keys at their fullest and the
        // omission of absent ones.
        PublicUser full = user(QStringLiteral("u1"), QStringLiteral("uno"));
        full.firstName = QStringLiteral("Una");
        full.lastName = QStringLiteral("Prima");
        full.bio = QStringLiteral("bio");
        full.avatarUrl = QStringLiteral("https://m/a/1");
        full.bannerUrl = QStringLiteral("https://m/b/1");
        full.isOnline = true;
        full.lastSeenAt = QStringLiteral("2024-01-01T00:00:00Z");
        full.lastSeenApprox = QStringLiteral("this_week");
        full.createdAt = QStringLiteral("2023-01-01T00:00:00Z");
        const QByteArray bytes = ContactsDocument::encode({Contact{full, QStringLiteral("Una P")}, contact("u2")});
        // Qt's indented JSON puts line breaks between entries, so their absence shows the compact
        // form.
        QVERIFY(!bytes.contains('\n'));
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(array.size(), 2);
        const QJsonObject first = array.at(0).toObject();
        // QJsonObject gives its keys in sorted order, whatever the order of writing. The expected
        // lists are therefore alphabetical, and a new key must be added at its sorted place.
        QCOMPARE(first.keys(), (QStringList{"customName", "user"}));
        QCOMPARE(first.value("customName").toString(), QStringLiteral("Una P"));
        QCOMPARE(first.value("user").toObject().keys(),
                 (QStringList{"avatarUrl", "bannerUrl", "bio", "createdAt", "firstName", "id", "isOnline", "lastName",
                              "lastSeenApprox", "lastSeenAt", "username"}));
        const QJsonObject second = array.at(1).toObject();
        QCOMPARE(second.keys(), QStringList{"user"});
        QCOMPARE(second.value("user").toObject().keys(), (QStringList{"id", "username"}));

        // The way back: loading the same bytes must give equal contacts, so no field may be
        // written under one key and read under another.
        store(alice, bytes);
        ContactsStore s;
        s.load();
        QCOMPARE(s.contacts(), (QList<Contact>{Contact{full, QStringLiteral("Una P")}, contact("u2")}));
    }

    void load_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // Each row sets exactly one of the two flags: either loading converts the document, or it
        // must leave the bytes alone.
        QTest::addColumn<bool>("rewritten");  // the document is now in the current form
        QTest::addColumn<bool>("untouched");  // the stored bytes are as they were

        QTest::newRow("current form") << QByteArray(R"([{"user":{"id":"a"},"customName":"A"},{"user":{"id":"b"}}])")
                                      << "a=A|b" << false << true;
        // The older form is a plain list of users without the "user" wrapper. It is read like the
        // current one and saved again in the current form during load().
        QTest::newRow("older form") << QByteArray(R"([{"id":"a","username":"x"},{"id":"b"}])") << "a|b" << true << false;
        QTest::newRow("empty list") << QByteArray("[]") << "" << false << true;
        QTest::newRow("garbage") << QByteArray("{not json") << "" << false << true;
        // The first entry is valid, the second is not. The whole document is refused then, so "a"
        // is not rescued and the list stays empty.
        QTest::newRow("neither form") << QByteArray(R"([{"user":{"id":"a"}},{"name":"x"}])") << "" << false << true;
        QTest::newRow("object, not list") << QByteArray(R"({"user":{"id":"a"}})") << "" << false << true;
        // The repeat is dropped in memory alone. Loading gives "a=1", and the stored bytes keep
        // both entries until something else causes a save.
        QTest::newRow("repeated id keeps the first") << QByteArray(R"([{"user":{"id":"a"},"customName":"1"},{"user":{"id":"a"},"customName":"2"}])")
                                                     << "a=1" << false << true;
    }
    void load() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QFETCH(bool, rewritten);
        QFETCH(bool, untouched);
        store(alice, bytes);
        ContactsStore s;
        s.load();
        QCOMPARE(summary(s.contacts()), expected);
        if (untouched)
            QCOMPARE(stored(alice), bytes);
        // Checks the converted document twice: it decodes to the same contacts, and each entry has
        // its "user" object. With olderForm false it no longer counts as a document to convert.
        if (rewritten) {
            const QJsonArray array = QJsonDocument::fromJson(stored(alice)).array();
            QCOMPARE(summary(ContactsDocument::decode(stored(alice))->contacts), expected);
            for (const QJsonValue& v : array)
                QVERIFY(v.toObject().value("user").isObject());
            QVERIFY(!ContactsDocument::decode(stored(alice))->olderForm);
        }
    }

    // Unreadable bytes stay until the next save replaces them.
    void unreadableDocumentIsReplacedByTheNextSave() {
        store(alice, "garbage");
        ContactsStore s;
        s.load();
        QCOMPARE(stored(alice), QByteArray("garbage"));
        // The add causes the save. The new document holds bob and nothing else, since the
        // unreadable bytes contributed no contacts.
        s.add(known(QStringLiteral("bob")).user, std::nullopt);
        QCOMPARE(summary(ContactsDocument::decode(stored(alice))->contacts), ids.value("bob"));
    }

    void customName_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("plain") << std::optional<QString>("Bobby") << std::optional<QString>("Bobby");
        QTest::newRow("blank before, newline after") << std::optional<QString>(" Bobby\n") << std::optional<QString>("Bobby");
        // Trimming leaves an empty string, which counts as no name at all rather than as an empty
        // one.
        QTest::newRow("blanks only") << std::optional<QString>("  \n ") << std::optional<QString>();
        QTest::newRow("none") << std::optional<QString>() << std::optional<QString>();
    }
    void customName() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QString>, expected);
        // encode() is handed the name untrimmed, as a document with stray blanks might hold it.
        // The checks are on what the store gives out after loading it.
        store(alice, ContactsDocument::encode({Contact{user(QStringLiteral("b"), QStringLiteral("bob")), stored}}));
        ContactsStore s;
        s.load();
        QCOMPARE(s.customName(QStringLiteral("b")), expected);
        QCOMPARE(s.customName(QStringLiteral("nobody")), std::optional<QString>());
        // The display name must agree with customName(): " Bobby\n" shows as "Bobby", and a name
        // of blanks falls back to the user name "bob".
        QCOMPARE(s.contacts().first().displayName(), expected.value_or(QStringLiteral("bob")));
    }

    // Hundreds of contacts, every third one named: each named id finds its
    // own name, every other id none, ids differing in one character apart.
    void customNamesOfManyContacts() {
        // Ids are padded to four digits, so i = 7 gives "user-0007" and neighbours differ in one
        // character. Names go to i = 0, 3, 6 up to 699, which makes 234 of the 700.
        QList<Contact> contacts;
        for (int i = 0; i < 700; ++i)
            contacts << Contact{user(QStringLiteral("user-%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("u%1").arg(i)),
                                i % 3 == 0 ? std::optional<QString>(QStringLiteral("Name %1").arg(i)) : std::nullopt};
        store(alice, ContactsDocument::encode(contacts));
        ContactsStore s;
        s.load();
        QCOMPARE(s.count(), 700);
        for (int i = 0; i < 700; ++i) {
            const QString id = QStringLiteral("user-%1").arg(i, 4, 10, QLatin1Char('0'));
            const std::optional<QString> expected =
                i % 3 == 0 ? std::optional<QString>(QStringLiteral("Name %1").arg(i)) : std::nullopt;
            QCOMPARE(s.customName(id), expected);
        }
        // Three near misses: the id just past the last one, a shorter id that begins ten existing
        // ones ("user-0000" to "user-0009"), and an empty id. A lookup by prefix or by nearest
        // neighbour would fail here.
        QCOMPARE(s.customName(QStringLiteral("user-0700")), std::optional<QString>());
        QCOMPARE(s.customName(QStringLiteral("user-000")), std::optional<QString>());
        QCOMPARE(s.customName(QString()), std::optional<QString>());
    }

    void displayNameFallsBackToUser() {
        // The user name is present but empty. It must be treated like a missing one, or the title
        // would be blank instead of "User".
        Contact c{user(QStringLiteral("x"), QString()), std::nullopt};
        QCOMPARE(c.displayName(), QStringLiteral("User"));
        QCOMPARE(Bidi::initial(c.displayName()), QStringLiteral("U"));
        // The user name is still empty, so the first name supplies the title. Its initial is also
        // put in upper case beyond ASCII, "é" becoming "É".
        c.user.firstName = QStringLiteral("émile");
        QCOMPARE(Bidi::initial(c.displayName()), QStringLiteral("É"));
        // A character made of two code points stays whole.
        QCOMPARE(Bidi::initial(QStringLiteral("e\u0301cole")), QStringLiteral("E\u0301"));
        // This code point takes two UTF-16 units in a QString. Taking just the first unit would
        // leave half a character.
        QCOMPARE(Bidi::initial(QStringLiteral("\U0001F600 smile")), QStringLiteral("\U0001F600"));
    }

    // ---- edits and their requests

    void edits_data() {
        // Each row starts from "bob=B" both locally and on the service. The same expected list is
        // later compared with both sides, so a row must describe an edit that ends alike on the
        // two.
        QTest::addColumn<QString>("op");        // "add", "rename", "remove"
        QTest::addColumn<QString>("who");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("list");      // afterwards, by user names
        QTest::addColumn<QStringList>("wire");  // requests sent

        using N = std::optional<QString>;
        // The trimmed name is used in both places, the list and the request, and the new contact
        // goes to the front.
        QTest::newRow("add, name trimmed") << "add" << "carol" << N("  Caz \n") << "carol=Caz|bob=B"
                                           << QStringList{"POST carol=Caz"};
        QTest::newRow("add, blank name") << "add" << "carol" << N("   ") << "carol|bob=B" << QStringList{"POST carol="};
        QTest::newRow("add, no name") << "add" << "carol" << N() << "carol|bob=B" << QStringList{"POST carol="};
        // Adding a contact that is already there does not rename it: the old name stays, the
        // document is not changed and no request goes out.
        QTest::newRow("add existing, other name") << "add" << "bob" << N("Other") << "bob=B" << QStringList{};
        QTest::newRow("rename") << "rename" << "bob" << N(" Robert ") << "bob=Robert" << QStringList{"PATCH bob=Robert"};
        QTest::newRow("rename to none") << "rename" << "bob" << N() << "bob" << QStringList{"PATCH bob="};
        QTest::newRow("rename to blanks") << "rename" << "bob" << N(" \n") << "bob" << QStringList{"PATCH bob="};
        QTest::newRow("rename unknown") << "rename" << "carol" << N("C") << "bob=B" << QStringList{};
        QTest::newRow("remove") << "remove" << "bob" << N() << "" << QStringList{"DELETE bob"};
        // The local list has no carol, yet the DELETE goes out. The service has none either, and
        // its answer must still settle the edit, as the check for pending edits below shows.
        QTest::newRow("remove unknown, still sent") << "remove" << "carol" << N() << "bob=B" << QStringList{"DELETE carol"};
    }
    void edits() {
        QFETCH(QString, op);
        QFETCH(QString, who);
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, list);
        QFETCH(QStringList, wire);
        setServiceList(alice, {QStringLiteral("bob=B")});
        store(alice, ContactsDocument::encode({known(QStringLiteral("bob"), QStringLiteral("B"))}));
        ContactsStore s;
        s.load();
        QSignalSpy changed(&s, &ContactsStore::contactsChanged);
        // Kept for the rows that send nothing: an edit without effect must leave the document the
        // same byte for byte.
        const QByteArray before = stored(alice);

        if (op == QLatin1String("add"))
            s.add(known(who).user, name);
        else if (op == QLatin1String("rename"))
            s.rename(ids.value(who), name);
        else
            s.remove(ids.value(who));

        // Local first, saved at once.
        QCOMPARE(named(s.contacts()), list);
        QCOMPARE(named(ContactsDocument::decode(stored(alice))->contacts), list);
        // An empty expected list would match at once, before a wrongly sent request could arrive.
        // The pause gives such a request time to show up in the journal.
        if (wire.isEmpty()) {
            QCOMPARE(stored(alice), before);
            settle();
        }
        // The local variable hides the method of the same name, hence this->.
        QTRY_COMPARE(this->wire(), wire);
        // Requests the service took leave nothing pending.
        QTRY_VERIFY(s.pendingEdits().isEmpty());
        // Read after the pending edits are gone, because that is when the service has handled the
        // request.
        QCOMPARE(serviceList(alice), list);
    }

    // ---- the sync

    void sync_data() {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("service");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("wire");

        // Both local contacts are on the service, so nothing is pushed. Their names "D" and
        // "Local" give way to "Dee" and to no name, and the order becomes that of the service.
        QTest::newRow("service list wins, in its order")
            << QStringList{"dave=D", "bob=Local"} << QStringList{"bob", "carol=C", "dave=Dee"} << "bob|carol=C|dave=Dee"
            << QStringList{"GET"};
        // The service puts each new contact in front. Pushing bob, carol and dave in that order
        // therefore leaves dave, carol, bob, and the second GET brings this order into the local
        // list.
        QTest::newRow("three local-only pushed in order, then the second list")
            << QStringList{"bob=B", "carol", "dave"} << QStringList{} << "dave|carol|bob=B"
            << QStringList{"GET", "POST bob=B", "POST carol=", "POST dave=", "GET"};
        // Just erin is missing on the service, so she alone is pushed. The second GET follows a
        // push; the rows without local-only contacts make do with one.
        QTest::newRow("local-only and listed") << QStringList{"erin", "bob"} << QStringList{"bob"} << "erin|bob"
                                               << QStringList{"GET", "POST erin=", "GET"};
        QTest::newRow("empty on both sides") << QStringList{} << QStringList{} << "" << QStringList{"GET"};
    }
    void sync() {
        QFETCH(QStringList, local);
        QFETCH(QStringList, service);
        QFETCH(QString, expected);
        QFETCH(QStringList, wire);
        QList<Contact> list;
        for (const QString& e : local) {
            const QStringList parts = e.split(QLatin1Char('='));
            list << known(parts.first(), parts.size() > 1 ? std::optional<QString>(parts.at(1)) : std::nullopt);
        }
        store(alice, ContactsDocument::encode(list));
        setServiceList(alice, service);
        ContactsStore s;
        s.load();
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        s.syncFromServer();
        QVERIFY(syncDone(done));
        // The signal's argument tells success from failure, so its arrival alone would not be
        // enough.
        QCOMPARE(done.first().first().toBool(), true);
        QCOMPARE(named(s.contacts()), expected);
        QCOMPARE(named(ContactsDocument::decode(stored(alice))->contacts), expected);
        QCOMPARE(this->wire(), wire);
    }

    // A record turned into a contact keeps the service's six fields only and
    // the custom name as sent; null clears the local one.
    void syncTakesTheServiceRecord() {
        // Gives the service fields that the local copy lacks, while the local copy below has a bio
        // and an online state that the service's record must not leave behind.
        server.control("POST", QStringLiteral("update_user"),
                       {{"id", ids.value("bob")}, {"last_name", "Builder"}, {"avatar_url", "https://m/av/b"}});
        PublicUser local = known(QStringLiteral("bob")).user;
        local.bio = QStringLiteral("local bio");
        local.isOnline = true;
        store(alice, ContactsDocument::encode({Contact{local, QStringLiteral("Mine")}}));
        setServiceList(alice, {QStringLiteral("bob")});
        ContactsStore s;
        s.load();
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        s.syncFromServer();
        QVERIFY(syncDone(done));
        QCOMPARE(s.contacts().size(), 1);
        const Contact& c = s.contacts().first();
        QCOMPARE(c.customName, std::optional<QString>());
        QCOMPARE(c.user.username, std::optional<QString>("bob"));
        QCOMPARE(c.user.firstName, std::optional<QString>("BOB"));
        QCOMPARE(c.user.lastName, std::optional<QString>("Builder"));
        QCOMPARE(c.user.avatarUrl, std::optional<QString>("https://m/av/b"));
        QCOMPARE(c.user.bio, std::optional<QString>());
        QCOMPARE(c.user.isOnline, std::optional<bool>());
    }

    // 500, 500, 200: three GETs, the pauses 0.8 s and 1.6 s between them,
    // nothing logged; the third answer is applied.
    void syncRetriesServerErrorsSilently() {
        setServiceList(alice, {QStringLiteral("carol")});
        // Covers the first two GETs. The third finds no prepared status left and gets the real
        // list.
        inject("GET", "/api/contacts", {500, 500});
        LogCapture log;
        ContactsStore s;
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        QElapsedTimer clock;
        clock.start();
        s.syncFromServer();
        QVERIFY(syncDone(done));
        // The two pauses add up to 2.4 s, or 120 ms at this scale. This is a lower bound only, as
        // a slow machine may take longer.
        QVERIFY(clock.elapsed() >= int((0.8 + 1.6) * kScale * 1000));
        QCOMPARE(named(s.contacts()), QStringLiteral("carol"));
        QCOMPARE(wire(), (QStringList{"GET", "GET", "GET"}));
        const QJsonArray gets = server.journal("GET", QStringLiteral("/api/contacts"));
        // The journal's times are in seconds. With a tenth allowed for timer inaccuracy, the gaps
        // must be at least 36 ms and 72 ms, which also shows that the second pause is the longer
        // one.
        const double gap1 = gets.at(1).toObject().value("time").toDouble() - gets.at(0).toObject().value("time").toDouble();
        const double gap2 = gets.at(2).toObject().value("time").toDouble() - gets.at(1).toObject().value("time").toDouble();
        QVERIFY2(gap1 >= 0.8 * kScale * 0.9 && gap2 >= 1.6 * kScale * 0.9, qPrintable(QStringLiteral("%1 %2").arg(gap1).arg(gap2)));
        QVERIFY(!log.anyContains(QStringLiteral("contacts sync")));
    }

    // One record without "id" fails the whole answer: one line, then a retry.
    void syncLogsAnUndecodableAnswerAndRetries() {
        setServiceList(alice, {QStringLiteral("bob")});
        store(alice, ContactsDocument::encode({known(QStringLiteral("bob"), QStringLiteral("Keep"))}));
        // The status is 200, so the failure lies in the decoding alone. It applies to one GET, and
        // the retry gets the service's real list.
        inject("GET", "/api/contacts", {200}, 0,
               QJsonArray{QJsonObject{{"id", ids.value("bob")}}, QJsonObject{{"username", "noid"}}});
        LogCapture log;
        ContactsStore s;
        s.load();
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        s.syncFromServer();
        QVERIFY(syncDone(done));
        QCOMPARE(wire(), (QStringList{"GET", "GET"}));
        // The local name "Keep" is gone because the service lists bob without one. That shows the
        // second answer was applied, not just that the first was ignored.
        QCOMPARE(named(s.contacts()), QStringLiteral("bob"));
        int lines = 0;
        // Counts by the beginning of the line, since the words after the colon depend on the
        // decoding error.
        for (const LogCapture::Line& l : log.linesIn(QStringLiteral("api")))
            if (l.text.startsWith(QStringLiteral("contacts sync (attempt 1): ")))
                ++lines;
        QCOMPARE(lines, 1);
        QVERIFY(!log.containsPart(QStringLiteral("api"), QStringLiteral("contacts sync (attempt 2)")));
    }

    // Without a token: three lines, no request, the list as it was.
    void syncWithoutTokenLogsThreeTimesAndSendsNothing() {
        store(alice, ContactsDocument::encode({known(QStringLiteral("bob"))}));
        // alice stays the active account and keeps her document; just her tokens go. The store can
        // load as usual and fails when it wants to build the request.
        APIClient::deleteTokens(alice);
        LogCapture log;
        ContactsStore s;
        s.load();
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        s.syncFromServer();
        QVERIFY(syncDone(done));
        QCOMPARE(done.first().first().toBool(), false);
        // A missing token uses up the attempts like any other failure, one line for each, and
        // after the third the sync finishes with false.
        for (int attempt = 1; attempt <= 3; ++attempt)
            QVERIFY(log.contains(QStringLiteral("api"), QtCriticalMsg,
                                 QStringLiteral("contacts sync (attempt %1): Not authenticated").arg(attempt)));
        QCOMPARE(wire(), QStringList{});
        QCOMPARE(named(s.contacts()), QStringLiteral("bob"));
    }

    void syncKeepsTheFirstOfRepeatedIds() {
        // bob is listed twice with carol between. The first entry decides both the name and the
        // place, and the later one is dropped.
        setServiceList(alice, {QStringLiteral("bob=First"), QStringLiteral("carol"), QStringLiteral("bob=Second")});
        ContactsStore s;
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        s.syncFromServer();
        QVERIFY(syncDone(done));
        QCOMPARE(named(s.contacts()), QStringLiteral("bob=First|carol"));
    }

    // ---- overlapping and failing syncs and edits

    // A switch while the GET is under way: the answer is dropped, nothing of
    // A's lands in B's document, and B's own sync runs.
    void switchMidSyncDropsTheResult() {
        setServiceList(alice, {QStringLiteral("bob"), QStringLiteral("carol")});
        store(alice, ContactsDocument::encode({known(QStringLiteral("dave"))}));
        const QString bea = SessionFixture::signIn(server, QStringLiteral("bea")).value("id").toString();
        names.insert(bea, QStringLiteral("bea"));
        setServiceList(bea, {QStringLiteral("erin")});
        // Signing bea in made her the active account, so alice is put back before the store is
        // created.
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), alice);
        server.clearJournal();
        // Holds alice's GET for 400 ms, long enough for the switch to happen while the request is
        // open. It covers one request, so bea's own GET is not delayed.
        inject("GET", "/api/contacts", {0}, 400);

        ContactsStore s;
        s.observeAccounts();
        s.load();
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        QSignalSpy dropped(&s, &ContactsStore::syncDropped);
        s.syncFromServer();
        // Waits until the server has the GET. Switching earlier might mean that no request was
        // under way at all.
        QTRY_COMPARE(server.journal("GET", QStringLiteral("/api/contacts")).size(), 1);
        const QByteArray aliceBefore = stored(alice);
        // The setting is changed before the notification goes out, because the store reads the
        // active account when it is told of the switch.
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), bea);
        NotificationCenter::defaultCenter().post(NotificationName::accountDidSwitch);
        QVERIFY(syncDone(done));
        QTRY_COMPARE(dropped.count(), 1);
        // Longer than the 400 ms delay, so alice's late answer has had its time to arrive and do
        // damage before the checks below.
        settle(600);
        // A dropped sync gives syncDropped and not syncFinished, so the single count belongs to
        // bea's sync.
        QCOMPARE(done.count(), 1);
        QCOMPARE(named(s.contacts()), QStringLiteral("erin"));
        QCOMPARE(named(ContactsDocument::decode(stored(bea))->contacts), QStringLiteral("erin"));
        QCOMPARE(stored(alice), aliceBefore);
        // A's local-only contact was never pushed to anybody.
        QCOMPARE(serviceList(bea), QStringLiteral("erin"));
        QVERIFY(!wire().join(' ').contains(QStringLiteral("POST")));
    }

    // The second GET fails: the pushed contacts stay, in front, and go again
    // with the next sync.
    void failedSecondGetKeepsLocalOnlyContacts() {
        setServiceList(alice, {QStringLiteral("bob")});
        store(alice, ContactsDocument::encode({known(QStringLiteral("carol"), QStringLiteral("C")), known(QStringLiteral("bob"))}));
        // The first GET gets the real list and the second fails. The POST between them fails as
        // well, so the service does not have carol when the sync ends.
        inject("GET", "/api/contacts", {0, 500});
        inject("POST", "/api/contacts", {500});
        ContactsStore s;
        s.load();
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        s.syncFromServer();
        QVERIFY(syncDone(done));
        QCOMPARE(named(s.contacts()), QStringLiteral("carol=C|bob"));
        // There is no third GET: unlike the first one, the GET after the push is not tried again.
        QCOMPARE(wire(), (QStringList{"GET", "POST carol=C", "GET"}));

        server.clearJournal();
        // The prepared failures are used up. The requests are the same as before, but now the POST
        // is taken, and the service puts carol in front of bob.
        s.syncFromServer();
        QVERIFY(syncDone(done, 2));
        QCOMPARE(wire(), (QStringList{"GET", "POST carol=C", "GET"}));
        QCOMPARE(named(s.contacts()), QStringLiteral("carol=C|bob"));
        QCOMPARE(serviceList(alice), QStringLiteral("carol=C|bob"));
    }

    // Edits whose request failed stay pending beside the document, are sent
    // again before the next sync, and lie over its list meanwhile.
    void failedEdits_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("method");
        // One failure is used up by the edit's own request, so the resend at the next sync
        // succeeds. Three outlast that sync: the local list still shows the edit while the
        // service's list stays "bob=B".
        QTest::addColumn<int>("failures");    // failed answers in a row
        QTest::addColumn<QString>("expected"); // local list after the sync
        QTest::addColumn<QString>("service");  // the service's list after the sync
        QTest::newRow("add, POST fails once") << "add" << "POST" << 1 << "carol=C|bob=B" << "carol=C|bob=B";
        QTest::newRow("add, POST keeps failing") << "add" << "POST" << 3 << "carol=C|bob=B" << "bob=B";
        QTest::newRow("rename, PATCH fails once") << "rename" << "PATCH" << 1 << "bob=Robert" << "bob=Robert";
        QTest::newRow("rename, PATCH keeps failing") << "rename" << "PATCH" << 3 << "bob=Robert" << "bob=B";
        QTest::newRow("remove, DELETE fails once") << "remove" << "DELETE" << 1 << "" << "";
        QTest::newRow("remove, DELETE keeps failing") << "remove" << "DELETE" << 3 << "" << "bob=B";
    }
    void failedEdits() {
        QFETCH(QString, op);
        QFETCH(QString, method);
        QFETCH(int, failures);
        QFETCH(QString, expected);
        QFETCH(QString, service);
        setServiceList(alice, {QStringLiteral("bob=B")});
        store(alice, ContactsDocument::encode({known(QStringLiteral("bob"), QStringLiteral("B"))}));
        // An add posts to the common path, while a rename or removal goes to the path of the
        // contact, which is bob in those rows.
        const QString path = method == QLatin1String("POST") ? QStringLiteral("/api/contacts")
                                                             : QStringLiteral("/api/contacts/") + ids.value("bob");
        QList<int> statuses;
        for (int i = 0; i < failures; ++i)
            statuses << 500;
        inject(method, path, statuses);
        ContactsStore s;
        s.load();
        if (op == QLatin1String("add"))
            s.add(known(QStringLiteral("carol")).user, QStringLiteral("C"));
        else if (op == QLatin1String("rename"))
            s.rename(ids.value("bob"), QStringLiteral("Robert"));
        else
            s.remove(ids.value("bob"));
        QTRY_COMPARE(server.journal(method.toLatin1(), path).size(), 1);
        // The journal shows that the request arrived, not that its answer is back. The pause lets
        // the failure reach the store before the pending edits are counted.
        settle(150);
        QCOMPARE(s.pendingEdits().size(), 1);
        QVERIFY(UserDefaults::standard().contains(ContactsStore::editsKey(alice)));

        // A fresh store (a restart) still knows the edit.
        ContactsStore again;
        // load() brings back the document and the pending edits. The sync that follows has the
        // edit from the saved copy alone, since this store never made it.
        again.load();
        QSignalSpy done(&again, &ContactsStore::syncFinished);
        again.syncFromServer();
        QVERIFY(syncDone(done));
        QCOMPARE(named(again.contacts()), expected);
        QCOMPARE(serviceList(alice), service);
        // Nothing may be pending if the resend was taken, and the edit must still be there if it
        // failed. Dropping it after a few failures would lose the change at the following sync.
        QCOMPARE(again.pendingEdits().isEmpty(), failures == 1);
    }

    // Edits made while the sync waits for its answer stay on top of it.
    void editsDuringASyncStayOnTop() {
        setServiceList(alice, {QStringLiteral("bob=B"), QStringLiteral("carol"), QStringLiteral("dave")});
        store(alice, ContactsDocument::encode({known(QStringLiteral("bob"), QStringLiteral("B")), known(QStringLiteral("carol")),
                                               known(QStringLiteral("dave"))}));
        // Keeps the answer back for 400 ms so that the three edits below fall between the request
        // and its answer.
        inject("GET", "/api/contacts", {0}, 400);
        ContactsStore s;
        s.load();
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        s.syncFromServer();
        QTRY_COMPARE(server.journal("GET", QStringLiteral("/api/contacts")).size(), 1);
        s.rename(ids.value("bob"), QStringLiteral("Robert"));
        s.remove(ids.value("carol"));
        s.add(known(QStringLiteral("erin")).user, std::nullopt);
        QVERIFY(syncDone(done));
        // The service's list was bob=B, carol, dave. With the edits on top, bob has his new name,
        // carol is gone and erin stands in front.
        QCOMPARE(named(s.contacts()), QStringLiteral("erin|bob=Robert|dave"));
        QCOMPARE(named(ContactsDocument::decode(stored(alice))->contacts), QStringLiteral("erin|bob=Robert|dave"));
        // The edits travel in their own requests, which may still be under way when the sync
        // finishes, hence the waiting comparison.
        QTRY_COMPARE(serviceList(alice), QStringLiteral("erin|bob=Robert|dave"));
    }

    // A sync asked for during another runs once, after it.
    void syncsRunOneAtATime() {
        setServiceList(alice, {QStringLiteral("bob")});
        inject("GET", "/api/contacts", {0}, 300);
        ContactsStore s;
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        // Three calls give two syncs. The first starts at once, and the two that come during it
        // are answered by a single run afterwards.
        s.syncFromServer();
        s.syncFromServer();
        s.syncFromServer();
        QVERIFY(syncDone(done, 2));
        // Gives an unwanted third sync time to finish and be counted.
        settle(400);
        QCOMPARE(done.count(), 2);
        const QJsonArray gets = server.journal("GET", QStringLiteral("/api/contacts"));
        // The first answer is delayed by 300 ms, so starts at least 0.28 s apart show that the
        // second GET waited for it. The rest is allowance for the clocks.
        QCOMPARE(gets.size(), 2);
        // The second began after the first had its (delayed) answer.
        QVERIFY(gets.at(1).toObject().value("time").toDouble() - gets.at(0).toObject().value("time").toDouble() >= 0.28);
    }

    // ---- the account observers

    void signOutDeletesTheLeavingAccountsList() {
        store(alice, ContactsDocument::encode({known(QStringLiteral("bob"))}));
        // Written by hand so that there is something to delete. An account's pending edits must go
        // with its list, or they would be sent at a later sign-in.
        UserDefaults::standard().setValue(ContactsStore::editsKey(alice), QStringLiteral("[]"));
        store(QStringLiteral("other"), ContactsDocument::encode({known(QStringLiteral("carol"))}));
        ContactsStore s;
        s.observeAccounts();
        s.load();
        QCOMPARE(s.count(), 1);

        // The payload says whose data to delete. The document of the other account has to survive,
        // and the list in memory is empty as soon as post() returns.
        NotificationCenter::defaultCenter().post(NotificationName::accountWillSignOut, {{"ownerId", alice}});
        QCOMPARE(s.count(), 0);
        QVERIFY(!UserDefaults::standard().contains(ContactsStore::documentKey(alice)));
        QVERIFY(!UserDefaults::standard().contains(ContactsStore::editsKey(alice)));
        QVERIFY(UserDefaults::standard().contains(ContactsStore::documentKey(QStringLiteral("other"))));

        // Without an owner: emptied, nothing deleted.
        s.load();
        NotificationCenter::defaultCenter().post(NotificationName::accountWillSignOut, {});
        QCOMPARE(s.count(), 0);
        QVERIFY(UserDefaults::standard().contains(ContactsStore::documentKey(QStringLiteral("other"))));
    }

    void switchLoadsAndSyncsTheNewAccount() {
        const QString bea = SessionFixture::signIn(server, QStringLiteral("bea")).value("id").toString();
        setServiceList(bea, {QStringLiteral("carol")});
        store(bea, ContactsDocument::encode({known(QStringLiteral("dave"))}));
        // The sign-in of bea left her active, so alice is restored to make the later change a real
        // switch.
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), alice);
        ContactsStore s;
        s.observeAccounts();
        s.load();
        server.clearJournal();
        QSignalSpy changed(&s, &ContactsStore::contactsChanged);
        QSignalSpy done(&s, &ContactsStore::syncFinished);
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), bea);
        NotificationCenter::defaultCenter().post(NotificationName::accountDidSwitch);
        QCOMPARE(named(s.contacts()), QStringLiteral("dave"));  // loaded at once
        QVERIFY(syncDone(done));
        // dave is in bea's local document alone, so the sync pushes him and the service puts him
        // in front of carol.
        QCOMPARE(named(s.contacts()), QStringLiteral("dave|carol"));
        // Both GETs (before and after pushing dave) carry B's token.
        const QJsonArray gets = server.journal("GET", QStringLiteral("/api/contacts"));
        QCOMPARE(gets.size(), 2);
        // bea is active by now, so the token loaded here is hers. If there were none, the "?"
        // would make the comparison fail instead of matching an empty header.
        for (const QJsonValue& g : gets)
            QCOMPARE(SessionFixture::header(g.toObject(), "authorization"),
                     QStringLiteral("Bearer ") + APIClient::loadAccessToken().value_or(QStringLiteral("?")));
    }

    // ---- titles and rows

    void customNameTitlesChatRows() {
        ContactsStore s;
        // From here on the chat rows find custom names through ContactNames, so the row below gets
        // a contact's name without knowing the store.
        s.installAsContactNames();
        QSignalSpy names(ContactNames::notifier(), &ContactNamesNotifier::changed);
        ChatListItem row;
        row.id = QStringLiteral("c1");
        row.type = QStringLiteral("private");
        row.title = QStringLiteral("Chat title");
        row.otherUser = OtherUser{};
        row.otherUser->id = ids.value("bob");
        row.otherUser->username = QStringLiteral("bob");
        // bob is not a contact yet, so the chat's own title is shown. A custom name goes before
        // this title, and the user name comes after it.
        QCOMPARE(row.displayName(alice), QStringLiteral("Chat title"));
        s.add(known(QStringLiteral("bob")).user, QStringLiteral(" Bobby "));
        QCOMPARE(row.displayName(alice), QStringLiteral("Bobby"));
        QVERIFY(names.count() >= 1);
        // A name of blanks clears the custom name. The contact itself remains, but the title falls
        // back as if it had no name.
        s.rename(ids.value("bob"), QStringLiteral("  "));
        QCOMPARE(row.displayName(alice), QStringLiteral("Chat title"));
        row.title.reset();
        QCOMPARE(row.displayName(alice), QStringLiteral("bob"));
        // The contact has a name again when it is removed. The name must go with it, otherwise the
        // row would still say "Rob".
        s.rename(ids.value("bob"), QStringLiteral("Rob"));
        s.remove(ids.value("bob"));
        QCOMPARE(row.displayName(alice), QStringLiteral("bob"));
        // Lets the requests of these edits finish before the store goes out of scope and the next
        // test resets the server.
        QTRY_VERIFY(s.pendingEdits().isEmpty());
    }

    // The list model moves rows to the new order with row signals only.
    void listModelChangesRowByRow_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("insert at front") << "b,c" << "a,b,c";
        QTest::newRow("remove middle") << "a,b,c" << "a,c";
        QTest::newRow("reverse") << "a,b,c,d" << "d,c,b,a";
        // Combines the cases: c and d go, x and y come in, and e and a change places around b.
        QTest::newRow("mixed") << "a,b,c,d,e" << "x,e,b,y,a";
        QTest::newRow("rename in place") << "a,b=B" << "a,b=Bee";
        QTest::newRow("to empty") << "a,b" << "";
    }
    void listModelChangesRowByRow() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const auto parse = [](const QString& text) {
            QList<Contact> out;
            // Skipping empty parts turns "" into an empty list. Otherwise the "to empty" row would
            // ask for one contact with an empty id.
            for (const QString& e : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QStringList p = e.split(QLatin1Char('='));
                out << contact(p.first(), p.size() > 1 ? std::optional<QString>(p.at(1)) : std::nullopt);
            }
            return out;
        };
        ContactListModel model;
        // Watches the model's signals and reports a test failure when they do not fit its rows. It
        // has to be attached before the first setRows() to follow both changes.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(parse(before));
        // Created after the first filling, so that just the change from one list to the other is
        // held to the rule of no reset.
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setRows(parse(after));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(summary(model.rows()), summary(parse(after)));
        // The titles are checked by row as well, so a moved or renamed row must also give out the
        // right data. The title is the display name wrapped by Bidi::isolate(), "Bee" for "b=Bee".
        for (int i = 0; i < model.rowCount(); ++i)
            QCOMPARE(model.data(model.index(i), ContactListModel::TitleRole).toString(),
                     Bidi::isolate(parse(after).at(i).displayName()));
    }
};

// Runs with an event loop but without a GUI, which is enough for timers, network and an item
// model. The .moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestContactsStore)
#include "tst_contactsstore.moc"
