/*
 * Checks how the list of saved accounts is kept in the user defaults, how it relates to the tokens
 * in the keychain, and how the account screens see it. The tests drive an AccountManager and then
 * read the defaults and the keychain directly, so what is stored is checked as well as what the
 * manager returns. A manager loads its list when it is constructed, so a test that prepares stored
 * data does so first. The defaults and the keychain are shared between tests, which is why the
 * environment is reset before each one.
 */
#include <QtTest>

#include "platform/userdefaults.h"
#include "session/accountmanager.h"
#include "session/accountswitcherviewmodel.h"
#include "session/apiclient.h"
#include "platform/keychain.h"
#include "support/avatarletters.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {
// The tests read and write the stored items under these keys directly, so they have to match the
// ones AccountManager uses.
const QString kSaved = QStringLiteral("brelo_saved_accounts");
const QString kMigrated = QStringLiteral("brelo_accounts_migrated");
const QString kActive = QStringLiteral("brelo_active_account");

// A null string leaves the field absent, while an empty one that is not null would set it to empty
// text.
BreloUser user(const QString& id, const QString& username = QString(), const QString& email = QString()) {
    BreloUser u;
    u.id = id;
    if (!username.isNull())
        u.username = username;
    if (!email.isNull())
        u.email = email;
    return u;
}
QStringList ids(const AccountManager& m) {
    QStringList out;
    for (const auto& a : m.accounts())
        out << a.id;
    return out;
}
// Parses the stored bytes anew at each call; a missing or unreadable list gives an empty array.
QJsonArray storedList() { return QJsonDocument::fromJson(UserDefaults::standard().data(kSaved)).array(); }
std::optional<QString> secret(const QString& key) { return Keychain::load(key); }
}  // namespace

// A slot with a partner ending in _data runs once per row of it, and the rows do not build on one
// another.
class TestAccounts : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    // QtTest calls this before each test function and each data row. Without it a migration flag
    // left by one row of migrate() would turn the next row's call into a no-op.
    void init() { env.reset(); }

    void addOrUpdateKeepsOrderAndRewrites() {
        AccountManager m;
        QVERIFY(m.accounts().isEmpty());
        QSignalSpy changed(&m, &AccountManager::accountsChanged);
        BreloUser a = user("a", "ann", "ann@example.test");
        a.firstName = QStringLiteral("Ann");
        a.avatarUrl = QStringLiteral("https://media.example/a");
        m.addOrUpdate(a);
        m.addOrUpdate(user("b", "bob"));
        m.addOrUpdate(user("c"));
        QCOMPARE(ids(m), (QStringList{"a", "b", "c"}));

        // An update replaces every field in place; a field the user lost goes.
        m.addOrUpdate(user("a", "ann2"));
        QCOMPARE(ids(m), (QStringList{"a", "b", "c"}));
        const AccountManager::SavedAccount first = m.accounts().first();
        QCOMPARE(first.username, QStringLiteral("ann2"));
        QCOMPARE(first.firstName, std::nullopt);
        QCOMPARE(first.avatarUrl, std::nullopt);
        // Three additions and one real change make four signals.
        QCOMPARE(changed.count(), 4);
        m.addOrUpdate(user("a", "ann2"));  // nothing new: still written, not announced
        QCOMPARE(changed.count(), 4);

        // The stored list reads back equal, absent fields left out, camelCase keys.
        const QJsonArray stored = storedList();
        QCOMPARE(stored.size(), 3);
        // The whole object is compared, so a key written with a null value for an absent field
        // would fail here.
        QCOMPARE(stored[0].toObject(), (QJsonObject{{"id", "a"}, {"username", "ann2"}}));
        QCOMPARE(stored[2].toObject(), (QJsonObject{{"id", "c"}}));
        // The local copy still has the e-mail, first name and avatar set at the start, so saving
        // it brings back all five keys.
        a.username = QStringLiteral("ann3");
        m.addOrUpdate(a);
        QCOMPARE(storedList()[0].toObject(), (QJsonObject{{"id", "a"},
                                                          {"email", "ann@example.test"},
                                                          {"firstName", "Ann"},
                                                          {"username", "ann3"},
                                                          {"avatarUrl", "https://media.example/a"}}));
        // A second manager loads the list from the defaults alone, which shows that writing and
        // reading lose nothing.
        AccountManager reread;
        QCOMPARE(reread.accounts(), m.accounts());
    }

    void removeDeletesTokens() {
        AccountManager m;
        m.addOrUpdate(user("a"));
        m.addOrUpdate(user("b"));
        // The arguments are access token, refresh token and account id; the id becomes the last
        // part of the keychain keys checked below.
        APIClient::saveTokens("acc-a", "ref-a", "a");
        APIClient::saveTokens("acc-b", "ref-b", "b");
        // The account x gets tokens but is never added to the list.
        APIClient::saveTokens("acc-x", "ref-x", "x");
        m.remove("a");
        QCOMPARE(ids(m), QStringList{"b"});
        QCOMPARE(secret("com.brelo.auth.access.a"), std::nullopt);
        QCOMPARE(secret("com.brelo.auth.refresh.a"), std::nullopt);
        // Removing one account must leave the tokens of the others alone.
        QCOMPARE(secret("com.brelo.auth.access.b"), QStringLiteral("acc-b"));
        // An id that is not saved still loses its tokens; the list is unchanged.
        m.remove("x");
        QCOMPARE(ids(m), QStringList{"b"});
        QCOMPARE(secret("com.brelo.auth.access.x"), std::nullopt);
        QCOMPARE(storedList().size(), 1);
    }

    void storedListIsReadEntryByEntry_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<int>("errorLines");
        // A null field counts as absent, not as a wrong type, so nothing is logged.
        QTest::newRow("good list") << R"([{"id":"a","email":null},{"id":"b","username":"bee"}])" << QStringList{"a", "b"} << 0;
        QTest::newRow("entry without id") << R"([{"id":"a"},{"username":"x"},{"id":"c"}])" << QStringList{"a", "c"} << 1;
        QTest::newRow("id not a string") << R"([{"id":5},{"id":"b"}])" << QStringList{"b"} << 1;
        // One optional field of the wrong type costs the whole entry, not just that field; the
        // entries beside it are still read.
        QTest::newRow("field of another type") << R"([{"id":"a","email":3},{"id":"b"}])" << QStringList{"b"} << 1;
        QTest::newRow("entry not an object") << R"(["a",{"id":"b"}])" << QStringList{"b"} << 1;
        // When the stored value as a whole is not a list, the result is empty and a single line is
        // logged.
        QTest::newRow("not a list") << R"({"id":"a"})" << QStringList{} << 1;
        QTest::newRow("not JSON") << "[{" << QStringList{} << 1;
        QTest::newRow("empty list") << "[]" << QStringList{} << 0;
    }
    void storedListIsReadEntryByEntry() {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        QFETCH(int, errorLines);
        UserDefaults::standard().setValue(kSaved, stored);
        // The capture has to start before the manager is made, because the list is read, and its
        // errors logged, in the constructor.
        LogCapture logs;
        AccountManager m;
        // The fetched variable hides the helper function of the same name, hence the leading
        // colons.
        QCOMPARE(::ids(m), ids);
        QCOMPARE(logs.linesIn("ws").size(), errorLines);
        // Reading changes nothing stored; the next save writes the readable entries.
        QCOMPARE(UserDefaults::standard().string(kSaved), stored);
        m.addOrUpdate(user("z"));
        // The save replaces the stored text with the readable entries plus the new one. From
        // [{"id":5},{"id":"b"}] remain b and z, so 1 + 1 = 2, and the broken entry is gone for
        // good.
        QCOMPARE(storedList().size(), ids.size() + 1);
    }

    // A user name that is not empty wins, then the first and last name joined by a space, then the
    // word User.
    void displayName_data() {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("name");
        QTest::newRow("user name") << QJsonObject{{"id", "1"}, {"username", "neo"}, {"firstName", "T"}} << "neo";
        QTest::newRow("empty user name, first name") << QJsonObject{{"id", "1"}, {"username", ""}, {"firstName", "Ann"}} << "Ann";
        QTest::newRow("both names") << QJsonObject{{"id", "1"}, {"firstName", "Ann"}, {"lastName", "Lee"}} << "Ann Lee";
        QTest::newRow("last name only") << QJsonObject{{"id", "1"}, {"lastName", "Lee"}} << "Lee";
        // A space and a tab count as no name at all, so the fallback applies.
        QTest::newRow("blank names") << QJsonObject{{"id", "1"}, {"firstName", " "}, {"lastName", "\t"}} << "User";
        QTest::newRow("nothing") << QJsonObject{{"id", "1"}} << "User";
    }
    void displayName() {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, name);
        const auto a = AccountManager::SavedAccount::fromJson(entry);
        // Stops the test if the entry was not readable, before the optional is dereferenced below.
        QVERIFY(a);
        QCOMPARE(a->displayName(), name);
    }

    void accountListForScreens() {
        AccountManager m;
        m.addOrUpdate(user("a", "ann"));
        m.addOrUpdate(user("b", QString(), "b@example.test"));
        QVariantList list = m.accountList();
        QCOMPARE(list.size(), 2);
        // No active account has been stored yet, so no entry is marked.
        QCOMPARE(list[0].toMap()["isActive"].toBool(), false);
        // The e-mail address does not serve as a name: an account that has only that is called
        // User, and its letter follows from this.
        QCOMPARE(list[1].toMap()["displayName"].toString(), QStringLiteral("User"));
        QCOMPARE(list[1].toMap()["initial"].toString(), QStringLiteral("U"));
        QCOMPARE(list[1].toMap()["email"].toString(), QStringLiteral("b@example.test"));
        QSignalSpy active(&m, &AccountManager::activeAccountChanged);
        // The active id lives in the defaults and is written here behind the manager's back. The
        // call that follows sends the signal, and the list asked for afterwards marks b.
        UserDefaults::standard().setValue(kActive, QStringLiteral("b"));
        m.notifyActiveAccountChanged();
        QCOMPARE(active.count(), 1);
        list = m.accountList();
        QCOMPARE(list[1].toMap()["isActive"].toBool(), true);
        QCOMPARE(m.activeAccountId(), QStringLiteral("b"));
    }

    // An account's avatar letter in the switcher: the first character of its
    // name that shows, whole, as every avatar takes it.
    void switcherLetters_data() { AvatarLetters::addRows(); }
    void switcherLetters() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        AccountManager m;
        BreloUser u = user("a");
        // The user name is left absent, since it would take precedence over the first name under
        // test.
        u.firstName = name;
        m.addOrUpdate(u);
        AccountSwitcherViewModel vm;
        vm.setAccountManager(&m);
        // The switcher and the account list must show the same letter for the same account.
        QCOMPARE(vm.rows().first().toMap().value(QStringLiteral("initial")).toString(), letter);
        QCOMPARE(m.accountList().first().toMap().value(QStringLiteral("initial")).toString(), letter);
    }

    void migrate_data() {
        QTest::addColumn<QStringList>("before");  // items present: "legacyAccess", "legacyRefresh", "default"
        QTest::addColumn<QString>("access");      // the access token under the user afterwards, empty: none
        QTest::addColumn<QStringList>("after");   // legacy / default items still there
        QTest::newRow("nothing stored") << QStringList{} << "" << QStringList{};
        QTest::newRow("legacy pair") << QStringList{"legacyAccess", "legacyRefresh"} << "legacy-acc" << QStringList{};
        // An access token without its refresh token is not moved: the user gets nothing and the
        // old item stays where it was.
        QTest::newRow("legacy access only") << QStringList{"legacyAccess"} << "" << QStringList{"legacyAccess"};
        // With both pairs present the default one is taken, and the legacy pair is deleted as well
        // instead of being left over.
        QTest::newRow("pair refreshed under default wins")
            << QStringList{"legacyAccess", "legacyRefresh", "default"} << "default-acc" << QStringList{};
        QTest::newRow("default pair alone") << QStringList{"default"} << "default-acc" << QStringList{};
    }
    void migrate() {
        QFETCH(QStringList, before);
        QFETCH(QString, access);
        QFETCH(QStringList, after);
        if (before.contains("legacyAccess"))
            Keychain::save("com.brelo.auth.access", "legacy-acc");
        if (before.contains("legacyRefresh"))
            Keychain::save("com.brelo.auth.refresh", "legacy-ref");
        // These are ordinary account tokens whose id is the word default, unlike the legacy items,
        // whose keys have no id at the end.
        if (before.contains("default"))
            APIClient::saveTokens("default-acc", "default-ref", "default");
        AccountManager m;
        QSignalSpy active(&m, &AccountManager::activeAccountChanged);
        // The migration is a coroutine; waitFor() runs an event loop until it has finished, so the
        // checks below see its final state.
        QCoro::waitFor(m.migrate("u1"));
        // A missing token becomes an empty string here, which is how the rows express that none is
        // expected.
        QCOMPARE(secret("com.brelo.auth.access.u1").value_or(QString()), access);
        // The refresh token has to come from the same pair as the access token; a mix of default
        // and legacy would not belong together.
        if (!access.isEmpty())
            QCOMPARE(secret("com.brelo.auth.refresh.u1"),
                     access.startsWith("default") ? QStringLiteral("default-ref") : QStringLiteral("legacy-ref"));
        QCOMPARE(secret("com.brelo.auth.access").has_value(), after.contains("legacyAccess"));
        QCOMPARE(secret("com.brelo.auth.refresh").has_value(), after.contains("legacyRefresh"));
        QCOMPARE(secret("com.brelo.auth.access.default").has_value(), after.contains("default"));
        QCOMPARE(secret("com.brelo.auth.refresh.default").has_value(), after.contains("default"));
        // The user becomes the active account and the flag below is set in every row, even where
        // there was nothing to move.
        QCOMPARE(UserDefaults::standard().string(kActive), QStringLiteral("u1"));
        QCOMPARE(active.count(), 1);
        QVERIFY(UserDefaults::standard().boolValue(kMigrated, false));

        // Once only: a second call does nothing, even for another id with items back.
        Keychain::save("com.brelo.auth.access", "again-acc");
        // A complete legacy pair is back, which the first call would have moved; that it stays put
        // shows that the flag stops the second call.
        Keychain::save("com.brelo.auth.refresh", "again-ref");
        QCoro::waitFor(m.migrate("u2"));
        QCOMPARE(UserDefaults::standard().string(kActive), QStringLiteral("u1"));
        QCOMPARE(secret("com.brelo.auth.access.u2"), std::nullopt);
        QCOMPARE(secret("com.brelo.auth.access"), QStringLiteral("again-acc"));
        // The second call sends no signal either, so the count is still the one from the first.
        QCOMPARE(active.count(), 1);
    }
};

// A QCoreApplication is enough here: it supplies the event loop for the coroutine without needing
// a display.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
