/*
 * Checks that secrets saved through Keychain come back unchanged, replace older ones and go away
 * when removed, both in a private JSON file and in a real Secret Service. TestEnv is reset before
 * each test, and a test that needs another backend picks it through SecretStore. Tests against the
 * service skip unless an environment variable announces one, and compare what Keychain returns
 * with what libsecret finds directly. Keys written there are collected on the way, so that the
 * last step can remove them. Qt Test runs the slots in the order they are declared, and the tests
 * without a usable bus depend on coming before those that connect to one.
 */
#include <QtTest>

// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <sys/stat.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include "platform/config.h"
#include "platform/secretstore.h"
#include "platform/userdefaults.h"
#include "platform/keychain.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {
// Compared with captured log text as a whole, so the store has to log exactly these words. If the
// wording drifts, the fallback tests fail, but the check in fileItemsMoveIntoTheService that the
// line is absent would pass whatever was logged.
const QString kFallbackLine = QStringLiteral("Keychain: no Secret Service, keeping secrets in a private file");

// Group and other permission bits of a file (0 for a private file).
QFileDevice::Permissions nonOwnerBits(const QString& path) {
    // Owner bits are masked out, so mode 0644 leaves ReadGroup and ReadOther, while 0600 leaves
    // nothing. An empty result does not prove that the file exists, which is why
    // fileIsPrivateFromTheStart checks that first.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFile::permissions(path) & others;
}

// Complements nonOwnerBits: a file with no permissions at all would pass that check and still be
// useless to the app.
bool ownerCanReadWrite(const QString& path) {
    const QFileDevice::Permissions p = QFile::permissions(path);
    return (p & QFileDevice::ReadOwner) && (p & QFileDevice::WriteOwner);
}

// Sets environment variables for one scope and puts the old values back.
class EnvOverride {
public:
    // The old value has to be remembered before qputenv runs; the other way round, the destructor
    // would put back the override itself.
    void set(const char* name, const QByteArray& value) {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        remember(name);
        qunsetenv(name);
    }
    ~EnvOverride() {
        // Undoing runs backwards because one variable may be overridden more than once. If PATH
        // goes from A to B to C, the saved values are A and then B; restoring B first and A last
        // ends at A.
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first.constData(), *it->second);
            else
                qunsetenv(it->first.constData());
        }
    }

private:
    // qgetenv gives an empty array for an unset variable as well as for an empty one, so the
    // separate test keeps the two apart: nullopt leads to qunsetenv later, an empty value to
    // qputenv.
    void remember(const char* name) {
        m_saved.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name)
                                                   ? std::optional<QByteArray>(qgetenv(name))
                                                   : std::nullopt);
    }
    // One entry for each call to set or unset, in call order, not one for each variable. The names
    // are copied, so a caller's string need not outlive the call.
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Only the exact value "1" counts; unset, "0" or "true" make the service tests skip.
bool secretServiceAvailable() { return qEnvironmentVariable("BRELO_SECRET_SERVICE_AVAILABLE") == QLatin1String("1"); }

// Whether the service has a collection behind the "default" alias, where
// items are stored. Without one every store asks the user to create it.
bool hasDefaultCollection() {
    // GLib wants the error pointer to be null when a call starts, so g_clear_error, which frees
    // the error and nulls the pointer, has to run before the variable is used again.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    g_clear_error(&error);
    if (!service)
        return false;
    // No collection behind the alias is not an error for libsecret: it returns null and leaves the
    // error unset. The returned pointer therefore decides, not the error.
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(service);
    if (!collection)
        return false;
    // Both lookups hand over a reference, so service and collection are each released once, also
    // when the function returns false.
    g_object_unref(collection);
    return true;
}

// Skips without a Secret Service to test against; fails loudly when the one
// provided cannot store items.
#define REQUIRE_SECRET_SERVICE()                                                                        \
    do {                                                                                                \
        if (!secretServiceAvailable())                                                                  \
            QSKIP("BRELO_SECRET_SERVICE_AVAILABLE is not set");                                         \
        QVERIFY2(hasDefaultCollection(),                                                                \
                 "the Secret Service has no default collection (an unlocked login keyring is needed)"); \
    } while (false)

// The schema the store writes with, spelled out independently.
const SecretSchema* appSchema() {
    // The schema stores only a pointer to its name, so the bytes have to live as long as the
    // schema does. Both are static, and the app id is read once, at the first call.
    static const QByteArray name = Config::appId().toUtf8();
    static const SecretSchema s = [] {
        // Zeroing the struct leaves the attribute after "account" without a name, which is how
        // libsecret recognises the end of the list.
        SecretSchema x{};
        x.name = name.constData();
        // With no flags set, a search matches the schema name as well as the attributes, so items
        // that another program stored under the same account value are not counted.
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

// Items of the app's schema holding `key`, as seen directly through libsecret.
QStringList itemLabels(const QString& key) {
    // SECRET_SEARCH_ALL asks for every match instead of the first, so an item that was added
    // instead of replaced shows up as a second label. A failed search also returns an empty list,
    // and only the warning tells it from a key that has no item.
    GError* error = nullptr;
    GList* items = secret_password_search_sync(appSchema(), SECRET_SEARCH_ALL, nullptr, &error,
                                               "account", key.toUtf8().constData(), nullptr);
    QStringList labels;
    if (error) {
        qWarning("search failed: %s", error->message);
        g_error_free(error);
        return labels;
    }
    for (GList* l = items; l; l = l->next) {
        // The label is a fresh copy owned by the caller and is freed with g_free, while the list
        // nodes and the items they reference go together after the loop.
        gchar* label = secret_retrievable_get_label(SECRET_RETRIEVABLE(l->data));
        labels << QString::fromUtf8(label);
        g_free(label);
    }
    g_list_free_full(items, g_object_unref);
    return labels;
}
}  // namespace

// The private slots are the tests. QtTest calls init before each of them, once for each data row
// where there are rows, and cleanupTestCase once at the end.
class TestKeychain : public QObject {
    Q_OBJECT
    TestEnv m_env;
    const QString m_run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList m_serviceKeys;  // every key written to the real service, removed at the end

    // Keys on the real service are unique per run, so parallel runs never meet.
    QString serviceKey(const QString& name) {
        // The key is recorded before the caller writes anything, so a test that stops halfway
        // still gets its items removed. With the name "auth.access" the result is
        // "com.brelo.test.", the run's UUID and ".auth.access".
        const QString key = QStringLiteral("com.brelo.test.") + m_run + QLatin1Char('.') + name;
        m_serviceKeys << key;
        return key;
    }

private slots:
    void init() { m_env.reset(); }

    // Guards what the file tests below rely on: after a reset the store already uses the
    // environment's own file, so they neither select a backend nor reach the keyring of whoever
    // runs them.
    void testsUseAPrivateFileByDefault() {
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::File);
        QCOMPARE(SecretStore::filePath(), m_env.secretsFile());
        Keychain::save(QStringLiteral("com.brelo.passcode"), QStringLiteral("1234"));
        QVERIFY(QFile::exists(m_env.secretsFile()));
    }

    // ---- the private file ----

    void fileSaveLoadReplaceRemove() {
        const QString key = QStringLiteral("com.brelo.auth.access.u1");
        QVERIFY(!Keychain::load(key));
        Keychain::save(key, QStringLiteral("token-1"));
        QCOMPARE(Keychain::load(key), std::optional<QString>(QStringLiteral("token-1")));
        Keychain::save(key, QStringLiteral("token-2"));
        QCOMPARE(Keychain::load(key), std::optional<QString>(QStringLiteral("token-2")));
        Keychain::remove(key);
        QVERIFY(!Keychain::load(key));
        Keychain::remove(key);  // removing a missing item is harmless
        QVERIFY(!Keychain::load(key));
    }

    void fileKeysAreIndependent() {
        const QString access = QStringLiteral("com.brelo.auth.access.u1");
        const QString legacy = QStringLiteral("com.brelo.auth.access");  // a prefix of the other name
        Keychain::save(access, QStringLiteral("a"));
        Keychain::save(legacy, QStringLiteral("b"));
        QCOMPARE(Keychain::load(access), std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(Keychain::load(legacy), std::optional<QString>(QStringLiteral("b")));
        Keychain::remove(legacy);
        QCOMPARE(Keychain::load(access), std::optional<QString>(QStringLiteral("a")));
        QVERIFY(!Keychain::load(legacy));
        // This name is the first key without its last character and the second key with two more,
        // so a match by prefix in either direction would wrongly find something.
        QVERIFY(!Keychain::load(QStringLiteral("com.brelo.auth.access.u")));
    }

    void fileMissingItem() {
        // Establishes the starting point. If a file were already there, the same check after the
        // load and the remove would say nothing about what they did.
        QVERIFY(!QFile::exists(m_env.secretsFile()));
        QVERIFY(!Keychain::load(QStringLiteral("nothing.here")));
        Keychain::remove(QStringLiteral("nothing.here"));
        QVERIFY(!QFile::exists(m_env.secretsFile()));  // reading or removing writes nothing
        Keychain::save(QStringLiteral("other"), QStringLiteral("x"));
        QVERIFY(!Keychain::load(QStringLiteral("nothing.here")));
    }

    void fileUnicodeAndEmpty() {
        const QString key = QStringLiteral("ключ.🔑.鍵");
        // Quotes, the backslash, control characters and the NUL all need escaping in JSON. The
        // text after QChar(0) shows that nothing on the way treats the value as a NUL-terminated
        // string, which would lose " end".
        const QString value = QStringLiteral("пароль 🔒 \"quoted\" \\ \n\t ") + QChar(0) + QStringLiteral(" end");
        Keychain::save(key, value);
        // An empty secret is still an item: load has to return an optional that holds an empty
        // string, not nullopt. QString compares null and empty as equal, so either form passes.
        Keychain::save(QStringLiteral("empty"), QString());
        QCOMPARE(Keychain::load(key), std::optional<QString>(value));
        QCOMPARE(Keychain::load(QStringLiteral("empty")), std::optional<QString>(QString()));
    }

    void fileIsPrivateFromTheStart() {
        // With no umask to help, the file must still never be readable by others.
        const mode_t old = ::umask(0);
        // With a umask of 0, a file created with the usual mode 0666 would be open to everyone.
        // The first save creates the file and the second updates an existing one, so both paths
        // are covered. The old umask is restored before the checks because it applies to the whole
        // process and a failing QVERIFY returns at once.
        Keychain::save(QStringLiteral("k"), QStringLiteral("v"));
        Keychain::save(QStringLiteral("k2"), QStringLiteral("v2"));
        ::umask(old);
        QVERIFY(QFile::exists(m_env.secretsFile()));
        QCOMPARE(nonOwnerBits(m_env.secretsFile()), QFileDevice::Permissions());
        QVERIFY(ownerCanReadWrite(m_env.secretsFile()));
    }

    void fileLoosePermissionsAreTightened() {
        Keychain::save(QStringLiteral("k"), QStringLiteral("v"));
        // Mode 0644, as a copy or a restored backup might leave it. The save that follows has to
        // bring the file back to owner only and still store the new value.
        QVERIFY(QFile::setPermissions(m_env.secretsFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ReadGroup | QFileDevice::ReadOther));
        Keychain::save(QStringLiteral("k"), QStringLiteral("w"));
        QCOMPARE(nonOwnerBits(m_env.secretsFile()), QFileDevice::Permissions());
        QCOMPARE(Keychain::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("w")));
    }

    void fileSurvivesReopening() {
        Keychain::save(QStringLiteral("a"), QStringLiteral("1"));
        Keychain::save(QStringLiteral("b"), QStringLiteral("2"));
        QTemporaryDir elsewhere;
        // Looking for "a" at the other path must fail, which shows that items belong to the chosen
        // file and are not carried over in memory. Switching back must then bring both of them up
        // again.
        SecretStore::useFile(elsewhere.filePath(QStringLiteral("other.json")));
        QVERIFY(!Keychain::load(QStringLiteral("a")));
        SecretStore::useFile(m_env.secretsFile());
        QCOMPARE(Keychain::load(QStringLiteral("a")), std::optional<QString>(QStringLiteral("1")));
        QCOMPARE(Keychain::load(QStringLiteral("b")), std::optional<QString>(QStringLiteral("2")));

        // The file is plain JSON that another process can read back.
        QFile f(m_env.secretsFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A parse failure would give an empty object and fail the next comparison. The size of 2
        // shows that the keys sit at the top level, with no wrapper or extra entries around them.
        const QJsonObject items = QJsonDocument::fromJson(f.readAll()).object();
        QCOMPARE(items.value(QStringLiteral("a")).toString(), QStringLiteral("1"));
        QCOMPARE(items.size(), 2);
    }

    void fileNeverTheSettingsFile() {
        UserDefaults::standard().setValue(QStringLiteral("brelo_language"), QStringLiteral("en"));
        Keychain::save(QStringLiteral("com.brelo.passcode"), QStringLiteral("secret-4321"));
        QVERIFY(SecretStore::filePath() != UserDefaults::standard().fileName());
        QFile defaults(UserDefaults::standard().fileName());
        QVERIFY(defaults.open(QIODevice::ReadOnly));
        const QByteArray contents = defaults.readAll();
        // Proves that the settings have reached the disk. Without this, the missing secret below
        // could simply mean that nothing had been written yet.
        QVERIFY(contents.contains("brelo_language"));
        QVERIFY(!contents.contains("secret-4321"));
    }

    void fileCorrupt_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"k\": \"v\"");
        // The length is passed because the bytes contain a NUL, at which the one-argument
        // constructor would stop. Four escaped bytes and the seven letters of "garbage" make 11.
        QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01garbage", 11);
        QTest::newRow("a list") << QByteArray("[\"k\", \"v\"]");
        // The file parses, but the value is a number: the item has to count as missing and not
        // come back as "42".
        QTest::newRow("value not text") << QByteArray("{\"k\": 42}");
        QTest::newRow("value null") << QByteArray("{\"k\": null}");
        QTest::newRow("empty file") << QByteArray();
    }
    void fileCorrupt() {
        QFETCH(QByteArray, content);
        {
            // The inner scope closes the file, and so flushes it, before Keychain reads it.
            QFile f(m_env.secretsFile());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QVERIFY(!Keychain::load(QStringLiteral("k")));
        // A damaged file must not block the store for good. Another key is saved first, then "k"
        // itself, which the bad content may have held in some form.
        Keychain::save(QStringLiteral("next"), QStringLiteral("works"));
        QCOMPARE(Keychain::load(QStringLiteral("next")), std::optional<QString>(QStringLiteral("works")));
        Keychain::save(QStringLiteral("k"), QStringLiteral("v"));
        QCOMPARE(Keychain::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("v")));
        // The test created this file under the process's ordinary umask, so the saves must have
        // made it private.
        QCOMPARE(nonOwnerBits(m_env.secretsFile()), QFileDevice::Permissions());
    }

    void fileFolderIsCreated() {
        QTemporaryDir dir;
        // Neither "a" nor "b" exists in the temporary folder, so the save has to create two levels
        // before it can write the file.
        const QString path = dir.filePath(QStringLiteral("a/b/secrets.json"));
        SecretStore::useFile(path);
        Keychain::save(QStringLiteral("k"), QStringLiteral("v"));
        QVERIFY(QFile::exists(path));
        QCOMPARE(Keychain::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("v")));
    }

    // ---- choosing the backend ----
    // These run before the Secret Service tests: GLib keeps the first session
    // bus connection it makes for the whole process.

    void noSessionBusFallsBackOnce() {
        QTemporaryDir bin;
        const QString marker = bin.filePath(QStringLiteral("autolaunched"));
        {
            // A dbus-launch that only leaves a mark: GLib runs it to autolaunch a bus.
            QFile fake(bin.filePath(QStringLiteral("dbus-launch")));
            QVERIFY(fake.open(QIODevice::WriteOnly));
            // The script fails after leaving its mark, so even if it were run it would supply no
            // bus address.
            fake.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexit 1\n");
            fake.close();
            QVERIFY(fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        EnvOverride env;
        // Removes the two usual ways to a session bus, the address variable and the socket in the
        // runtime folder. DISPLAY has to be set, because GLib refuses to autolaunch without it;
        // the marker would then be missing for the wrong reason.
        env.unset("DBUS_SESSION_BUS_ADDRESS");
        env.unset("XDG_RUNTIME_DIR");
        env.set("DISPLAY", ":97");
        // The fake folder comes first, so its dbus-launch wins over an installed one; the rest of
        // PATH stays, because the script itself needs touch.
        env.set("PATH", bin.path().toUtf8() + ':' + qgetenv("PATH"));

        LogCapture log;
        SecretStore::useAutomatic();
        // Selecting automatic mode decides nothing yet. The choice falls with the first save, load
        // or remove.
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::Undecided);
        QElapsedTimer clock;
        clock.start();
        // Four operations in a row, so that deciding again for each one would show up as lost
        // items, extra log lines or added time. The two values differ, which lets the log be
        // searched for both at the end.
        Keychain::save(QStringLiteral("com.brelo.passcode"), QStringLiteral("2468"));
        QCOMPARE(Keychain::load(QStringLiteral("com.brelo.passcode")), std::optional<QString>(QStringLiteral("2468")));
        Keychain::remove(QStringLiteral("com.brelo.passcode"));
        Keychain::save(QStringLiteral("com.brelo.passcode"), QStringLiteral("1357"));
        QVERIFY2(clock.elapsed() < 5000, "the fallback must be decided without waiting");
        QVERIFY2(!QFile::exists(marker), "a session bus was autolaunched");
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::File);

        // One private file in the app's data folder.
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                 QStringLiteral("/secrets.json");
        QCOMPARE(SecretStore::filePath(), expected);
        // The standard location has to lie inside the test environment, otherwise this test would
        // write to the user's real data folder.
        QVERIFY(expected.startsWith(m_env.path()));
        QVERIFY(expected != UserDefaults::standard().fileName());
        QVERIFY(QFile::exists(expected));
        QCOMPARE(nonOwnerBits(expected), QFileDevice::Permissions());
        QCOMPARE(Keychain::load(QStringLiteral("com.brelo.passcode")), std::optional<QString>(QStringLiteral("1357")));

        // Said once, in the store category, without any value.
        int said = 0;
        // The lines are counted instead of merely searched, because a second announcement would be
        // a failure too.
        for (const LogCapture::Line& l : log.lines())
            if (l.text == kFallbackLine) {
                ++said;
                QCOMPARE(l.category, QStringLiteral("store"));
                QCOMPARE(l.level, QtCriticalMsg);
            }
        QCOMPARE(said, 1);
        QVERIFY(!log.anyContains(QStringLiteral("1357")));
        QVERIFY(!log.anyContains(QStringLiteral("2468")));
        // This is the default path, so the file must not be left for later tests that also call
        // useAutomatic without a path.
        QFile::remove(expected);
    }

    void unreachableBusFallsBack() {
        QTemporaryDir dir;
        EnvOverride env;
        // Here an address is configured, but no socket exists in the fresh folder, so connecting
        // fails. The test before has no address at all.
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath(QStringLiteral("no-bus")).toUtf8());
        LogCapture log;
        SecretStore::useAutomatic();
        QVERIFY(!Keychain::load(QStringLiteral("k")));  // a read decides too
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::File);
        Keychain::save(QStringLiteral("k"), QStringLiteral("v"));
        QCOMPARE(Keychain::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("v")));
        QVERIFY(log.contains(QStringLiteral("store"), QtCriticalMsg, kFallbackLine));
        QFile::remove(SecretStore::filePath());
    }

    // ---- the real Secret Service (scripts/with-keyring.sh) ----

    void serviceSaveReplaceLoadRemove() {
        REQUIRE_SECRET_SERVICE();
        SecretStore::useSecretService();
        const QString key = serviceKey(QStringLiteral("auth.access"));
        QVERIFY(!Keychain::load(key));
        Keychain::save(key, QStringLiteral("first"));
        QCOMPARE(Keychain::load(key), std::optional<QString>(QStringLiteral("first")));
        Keychain::save(key, QStringLiteral("second"));
        QCOMPARE(Keychain::load(key), std::optional<QString>(QStringLiteral("second")));
        // Writes to the service finish in the background. QTRY_VERIFY keeps the event loop running
        // until none is pending, or fails after its timeout; without the wait, itemLabels could
        // ask the service before the item has arrived.
        QTRY_VERIFY(!SecretStore::writesPending());
        QCOMPARE(itemLabels(key), QStringList{QStringLiteral("Brelo: ") + key});  // replaced, not added
        // What the service holds, not what this process remembers.
        SecretStore::useSecretService();
        QCOMPARE(Keychain::load(key), std::optional<QString>(QStringLiteral("second")));
        Keychain::remove(key);
        QVERIFY(!Keychain::load(key));
        QTRY_VERIFY(!SecretStore::writesPending());
        QVERIFY(itemLabels(key).isEmpty());
        Keychain::remove(key);
        QVERIFY(!QFile::exists(m_env.secretsFile()));  // nothing went to the file
    }

    void serviceKeysAreIndependent() {
        REQUIRE_SECRET_SERVICE();
        SecretStore::useSecretService();
        // The second key is a prefix of the first, as in the file test. Nothing waits for pending
        // writes here, so each load has to reflect the latest save or remove even while that is
        // still on its way.
        const QString a = serviceKey(QStringLiteral("auth.refresh.u1"));
        const QString b = serviceKey(QStringLiteral("auth.refresh"));
        Keychain::save(a, QStringLiteral("A"));
        Keychain::save(b, QStringLiteral("B"));
        QCOMPARE(Keychain::load(a), std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(Keychain::load(b), std::optional<QString>(QStringLiteral("B")));
        Keychain::remove(b);
        QCOMPARE(Keychain::load(a), std::optional<QString>(QStringLiteral("A")));
        QVERIFY(!Keychain::load(b));
        Keychain::remove(a);
        QVERIFY(!Keychain::load(a));
    }

    void serviceUnicode() {
        REQUIRE_SECRET_SERVICE();
        SecretStore::useSecretService();
        const QString key = serviceKey(QStringLiteral("ключ.🔑.鍵"));
        const QString value = QStringLiteral("пароль 🔒 ✓ \"q\" ") + QChar(0) + QStringLiteral(" after a NUL");
        Keychain::save(key, value);
        QCOMPARE(Keychain::load(key), std::optional<QString>(value));
        Keychain::remove(key);
        QVERIFY(!Keychain::load(key));
    }

    void serviceUndecodableIsMissing() {
        REQUIRE_SECRET_SERVICE();
        SecretStore::useSecretService();
        const QString key = serviceKey(QStringLiteral("binary"));
        // Not valid UTF-8: 0xff and 0xfe never occur in it, and the final 0xc3 announces a second
        // byte that does not follow. The braces add no terminating NUL, so sizeof is 4.
        static const char bytes[] = {'\xff', '\xfe', 'a', '\xc3'};
        SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
        GError* error = nullptr;
        // Stored past Keychain but with the same schema and account attribute, so load finds this
        // very item and has to reject its content. The call is synchronous, so the item is there
        // when it returns.
        QVERIFY(secret_password_store_binary_sync(appSchema(), SECRET_COLLECTION_DEFAULT, "binary", value, nullptr,
                                                  &error, "account", key.toUtf8().constData(), nullptr));
        secret_value_unref(value);
        QVERIFY(!error);
        QVERIFY(!Keychain::load(key));
        // The unreadable item must not stand in the way: saving under the same key has to make the
        // key readable again.
        Keychain::save(key, QStringLiteral("text again"));
        QCOMPARE(Keychain::load(key), std::optional<QString>(QStringLiteral("text again")));
        Keychain::remove(key);
    }

    void serviceIsChosenWhenItAnswers() {
        REQUIRE_SECRET_SERVICE();
        // Capturing starts before the backend is chosen, so that a fallback message logged during
        // the choice would be seen.
        LogCapture log;
        SecretStore::useAutomatic();
        const QString key = serviceKey(QStringLiteral("automatic"));
        Keychain::save(key, QStringLiteral("v"));
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::SecretService);
        QTRY_VERIFY(!SecretStore::writesPending());
        QCOMPARE(itemLabels(key).size(), 1);
        QVERIFY(!QFile::exists(SecretStore::filePath()));
        QVERIFY(!log.anyContains(QStringLiteral("Keychain")));
        Keychain::remove(key);
        QVERIFY(!Keychain::load(key));
    }

    // Items left in the file by a run without a Secret Service move into the
    // service once it is there, and the file goes.
    void fileItemsMoveIntoTheService() {
        REQUIRE_SECRET_SERVICE();
        const QString file = m_env.path() + QStringLiteral("/left-over.json");
        const QString a = serviceKey(QStringLiteral("moved.a"));
        const QString b = serviceKey(QStringLiteral("moved.b"));
        // Fills the file the way a run without a service would. useAutomatic then gets the same
        // path and so knows where to look for left-over items.
        SecretStore::useFile(file);
        Keychain::save(a, QStringLiteral("first"));
        Keychain::save(b, QStringLiteral("second"));
        QVERIFY(QFile::exists(file));
        LogCapture log;
        SecretStore::useAutomatic(file);
        // The first load makes the choice, and it has to return the item although the move may
        // still be under way.
        QCOMPARE(Keychain::load(a), std::optional<QString>(QStringLiteral("first")));
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::SecretService);
        // On this thread's event loop the items move in the background.
        QTRY_VERIFY(!SecretStore::writesPending());
        QVERIFY(!QFile::exists(file));
        QCOMPARE(itemLabels(a).size(), 1);
        QCOMPARE(itemLabels(b).size(), 1);
        QCOMPARE(Keychain::load(b), std::optional<QString>(QStringLiteral("second")));
        QVERIFY(!log.anyContains(QStringLiteral("first")));
        QVERIFY(!log.anyContains(kFallbackLine));
    }

    // Removing an item (sign-out, account removal) clears it from both
    // places, and saving never leaves an older copy in the file.
    void removeAndSaveClearTheFileToo() {
        REQUIRE_SECRET_SERVICE();
        const QString file = m_env.path() + QStringLiteral("/stale.json");
        const QString key = serviceKey(QStringLiteral("stale"));
        SecretStore::useAutomatic(file);
        // The file does not exist yet, so the choice finds nothing to move. The copies written
        // below therefore appear behind the store's back, and only save and remove can clear them.
        QVERIFY(!Keychain::load(key));  // decides: the service
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::SecretService);
        auto writeFile = [&](const QString& value) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The JSON is put together by hand, which works because these keys and values contain
            // nothing that needs escaping. The "other" entry shows whether more than the one item
            // gets removed.
            f.write("{\"" + key.toUtf8() + "\":\"" + value.toUtf8() + "\",\"other\":\"x\"}");
        };
        writeFile(QStringLiteral("old token"));
        Keychain::save(key, QStringLiteral("new token"));
        // Read without waiting for the event loop, so the old copy has to be gone by the time save
        // returns. A file that has been deleted passes as well, since it reads as empty.
        QVERIFY(!QString::fromUtf8([&] { QFile f(file); f.open(QIODevice::ReadOnly); return f.readAll(); }())
                     .contains(QStringLiteral("old token")));
        QCOMPARE(Keychain::load(key), std::optional<QString>(QStringLiteral("new token")));
        writeFile(QStringLiteral("old token"));
        Keychain::remove(key);
        QTRY_VERIFY(!SecretStore::writesPending());
        QVERIFY(itemLabels(key).isEmpty());
        // If the old copy were still in the file, this load could bring a removed token back.
        QVERIFY(!Keychain::load(key));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray left = f.readAll();
        QVERIFY(!left.contains("old token"));
        QVERIFY(left.contains("other"));  // only that item goes
    }

    // The reset before the last test may have left the store on the file, so the service is
    // selected again before removing. Without a service there is nothing to do: the tests that
    // record keys skip before they reach serviceKey.
    void cleanupTestCase() {
        if (!secretServiceAvailable())
            return;
        SecretStore::useSecretService();
        for (const QString& key : std::as_const(m_serviceKeys)) {
            Keychain::remove(key);
            QVERIFY(!Keychain::load(key));
        }
    }
};

// Runs on QCoreApplication, which needs no display but still provides the event loop that
// QTRY_VERIFY depends on. The moc output is included below because the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
