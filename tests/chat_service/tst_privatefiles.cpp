/*
 * Checks the permission bits left on disk by sign-in, the message cache and PrivateFiles, read
 * back with stat. One test signs in at the test server, stores a message and looks at the files
 * while the cache is open; the other loosens the modes with chmod and expects the tightening step
 * to restore them. Both work on the paths that initTestCase sets once for the whole run.
 */
#include <QtTest>

#include <sys/stat.h>

#include "chat_model/messagestore.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/privatefiles.h"
#include "platform/secretstore.h"
#include "platform/userdefaults.h"
#include "session/authservice.h"
#include "support/testenv.h"
#include "support/testserver.h"

// The app's folders and files are its user's alone: the store (with its WAL
// and SHM), the defaults (every saved account's e-mail) and the secrets file.
namespace {
// Masks out the file type, so a regular file with st_mode 0100600 yields 0600. A path that stat
// can't read yields -1, which equals no mode, so a missing file fails its comparison.
int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}
}  // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QString dataDir, configDir, store, defaults;

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.01);
        Config::setServiceHost(server.host());
        ::umask(022);  // the usual umask: files would be 0644 without care
        dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        configDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        // Must hold before a test creates files or changes modes there: outside the test
        // environment these would be the user's real folders.
        QVERIFY(dataDir.startsWith(env.path()));
        store = MessageStore::defaultPath();
        defaults = configDir + QStringLiteral("/defaults.json");
    }

    void privateAfterAFreshSignIn() {
        UserDefaults::standard().useFile(defaults);
        SecretStore::useFile(dataDir + QStringLiteral("/secrets.json"));
        const QString email = QStringLiteral("private@example.test");
        server.seedUser({{"email", email}, {"username", "private_one"}});
        AuthService auth;
        QVERIFY(QCoro::waitFor(auth.sendCode(email)).ok());
        QVERIFY(QCoro::waitFor(auth.verifyCode(email, server.lastCode(email))).ok());
        QVERIFY(auth.isAuthenticated());
        {
            MessageStore cache(store);
            cache.setCurrentOwner(auth.currentUserId());
            Message m;
            m.id = 1;
            m.chatId = QStringLiteral("c");
            m.text = QStringLiteral("kept private");
            m.createdAt = QStringLiteral("2024-06-01T12:00:00Z");
            cache.insertMessage(m);
            // The modes are compared while cache is alive, because SQLite normally deletes the WAL
            // and SHM files when the last connection closes.
            QVERIFY(QFile::exists(store + QStringLiteral("-wal")));
            for (const QString& file : {store, store + QStringLiteral("-wal"), store + QStringLiteral("-shm"),
                                        defaults, dataDir + QStringLiteral("/secrets.json")})
                QCOMPARE(modeOf(file), 0600);
        }
        // Compared once more after the sync, since a save that replaced the file would give it new
        // modes.
        UserDefaults::standard().sync();
        QCOMPARE(modeOf(defaults), 0600);
        QCOMPARE(modeOf(dataDir), 0700);
        QCOMPARE(modeOf(configDir), 0700);
    }

    // Modes left loose by an earlier version are tightened at start.
    void looseModesAreTightenedAtStart() {
        QDir().mkpath(dataDir);
        QDir().mkpath(configDir);
        // Append creates an absent file and keeps the contents of an existing one, so this test
        // doesn't depend on the sign-in test having run.
        for (const QString& file : {store, defaults}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::Append));
        }
        QVERIFY(::chmod(QFile::encodeName(dataDir).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(configDir).constData(), 0775) == 0);
        QVERIFY(::chmod(QFile::encodeName(store).constData(), 0644) == 0);
        QVERIFY(::chmod(QFile::encodeName(defaults).constData(), 0666) == 0);
        PrivateFiles::tightenAppFolders();
        QCOMPARE(modeOf(dataDir), 0700);
        QCOMPARE(modeOf(configDir), 0700);
        QCOMPARE(modeOf(store), 0600);
        QCOMPARE(modeOf(defaults), 0600);
    }
};

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_privatefiles.moc"
