#include <QtTest>

// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QProcess>
#include <QTemporaryDir>

#include "platform/keychain.h"
#include "platform/secretstore.h"
#include "support/logcapture.h"

// When secrets go to the private file: only when there is no Secret Service
// at all, never because the one there failed a call. Runs on a bus of its own
// (a dbus-daemon started here, with nothing that could be started on demand)
// where this test decides who holds the Secret Service's name.
namespace {
const char* const kName = "org.freedesktop.secrets";
const QString kFallbackLine = QStringLiteral("Keychain: no Secret Service, keeping secrets in a private file");
}  // namespace

class TestSecretFallback : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QProcess bus;
    GDBusConnection* fake = nullptr;  // holds the name and serves nothing: every call fails

    QString file() const { return dir.filePath(QStringLiteral("secrets.json")); }

private slots:
    void initTestCase() {
        const QString config = dir.filePath(QStringLiteral("bus.conf"));
        QFile conf(config);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" +
                   dir.filePath(QStringLiteral("bus")).toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        conf.close();
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted());
        QVERIFY(bus.waitForReadyRead(5000));
        const QByteArray address = bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before anything in this process touches the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    }
    void cleanupTestCase() {
        if (fake)
            g_object_unref(fake);
        bus.kill();
        bus.waitForFinished();
    }

    void noServiceMeansTheFile() {
        LogCapture log;
        SecretStore::useAutomatic(file());
        Keychain::save(QStringLiteral("k"), QStringLiteral("in the file"));
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::File);
        QVERIFY(QFile::exists(file()));
        QCOMPARE(Keychain::load(QStringLiteral("k")), std::optional<QString>(QStringLiteral("in the file")));
        QVERIFY(log.contains(QStringLiteral("store"), QtCriticalMsg, kFallbackLine));
        Keychain::remove(QStringLiteral("k"));
        QFile::remove(file());
    }

    // A service that is there but refuses (a dismissed prompt, a broken
    // keyring): the secret is not stored, and nothing goes to the file.
    void failingServiceIsNoReasonForTheFile() {
        GError* error = nullptr;
        fake = g_dbus_connection_new_for_address_sync(
            qgetenv("DBUS_SESSION_BUS_ADDRESS").constData(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        QVERIFY2(fake, error ? error->message : "no connection");
        GVariant* owned = g_dbus_connection_call_sync(fake, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", kName, 4u /* do not queue */),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      &error);
        QVERIFY2(owned, error ? error->message : "name not owned");
        guint32 result = 0;
        g_variant_get(owned, "(u)", &result);
        g_variant_unref(owned);
        QCOMPARE(result, 1u);  // primary owner

        LogCapture log;
        SecretStore::useAutomatic(file());
        QElapsedTimer clock;
        clock.start();
        Keychain::save(QStringLiteral("token"), QStringLiteral("secret value"));
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::SecretService);
        QVERIFY(!QFile::exists(file()));
        QVERIFY(!Keychain::load(QStringLiteral("token")));
        Keychain::remove(QStringLiteral("token"));
        QVERIFY(!QFile::exists(file()));
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(!log.anyContains(kFallbackLine));
        QVERIFY(log.contains(QStringLiteral("store"), QtCriticalMsg,
                             QStringLiteral("Keychain: the Secret Service did not store an item")));
        QVERIFY(!log.anyContains(QStringLiteral("secret value")));
    }
};

QTEST_GUILESS_MAIN(TestSecretFallback)
#include "tst_secretfallback.moc"
