#include <QtTest>

// GLib's headers use "signals" as a field name, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QCoroTask>
#include <QProcess>
#include <QQmlComponent>
#include <QQuickView>
#include <QTemporaryDir>
#include <vector>

#include "platform/keychain.h"
#include "platform/secretstore.h"
#include "support/childprocess.h"
#include "support/logcapture.h"

// When secrets go to the private file: for good only when there is no Secret
// Service at all; a service that is there but refuses to store keeps the
// items it refused there. Runs on a bus of its own
// (a dbus-daemon started here, with nothing that could be started on demand)
// where this test decides who holds the Secret Service's name.
namespace {
const char* const kName = "org.freedesktop.secrets";
const QString kFallbackLine = QStringLiteral("Keychain: no Secret Service, keeping secrets in a private file");

GDBusConnection* connectTo(const QByteArray& address, GError** error) {
    return g_dbus_connection_new_for_address_sync(
        address.constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

// True when `connection` became the primary owner of the Secret Service's name.
bool ownName(GDBusConnection* connection, GError** error) {
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kName, 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
    if (!owned)
        return false;
    guint32 result = 0;
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
    return result == 1;  // primary owner
}

// A Secret Service with no items that takes `delayMs` to answer each search,
// as a keyring waiting behind its unlock prompt does. It runs on this
// process's main loop, on a bus connection of its own: a client that blocked
// the main thread on it would get no answer until its call timed out.
class SlowSecretService {
public:
    explicit SlowSecretService(int delayMs) : m_delayMs(delayMs) {}
    ~SlowSecretService() {
        if (m_connection) {
            if (m_registration)
                g_dbus_connection_unregister_object(m_connection, m_registration);
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        if (m_node)
            g_dbus_node_info_unref(m_node);
    }

    bool start(const QByteArray& busAddress, QString* why) {
        GError* error = nullptr;
        m_node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (m_node)
            m_connection = connectTo(busAddress, &error);
        if (m_connection) {
            static const GDBusInterfaceVTable vtable{&SlowSecretService::onCall, &SlowSecretService::onProperty,
                                                     nullptr, {}};
            m_registration = g_dbus_connection_register_object(m_connection, "/org/freedesktop/secrets",
                                                               m_node->interfaces[0], &vtable, this, nullptr, &error);
        }
        const bool ok = m_registration && ownName(m_connection, &error);
        if (!ok && why)
            *why = error ? QString::fromUtf8(error->message) : QStringLiteral("name not owned");
        g_clear_error(&error);
        return ok;
    }
    int searches() const { return m_searches; }

private:
    static constexpr const char* kIntrospection =
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
        "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
        "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
        "<arg type='ao' direction='out'/></method>"
        "<method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/>"
        "<arg type='o' direction='out'/></method>"
        "<method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>"
        "<arg type='a{o(oayays)}' direction='out'/></method>"
        "<method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
        "<property name='Collections' type='ao' access='read'/>"
        "</interface></node>";

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<SlowSecretService*>(data);
        const QByteArray name(method);
        if (name == "OpenSession") {
            const gchar* algorithm = nullptr;
            g_variant_get_child(parameters, 0, "&s", &algorithm);
            if (g_strcmp0(algorithm, "plain") != 0) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                           "only plain sessions");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/s1"));
        } else if (name == "SearchItems") {
            ++self->m_searches;
            g_timeout_add(guint(self->m_delayMs), [](gpointer pending) -> gboolean {
                g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(pending),
                                                      g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0),
                                                                    g_variant_new_objv(nullptr, 0)));
                return G_SOURCE_REMOVE;
            }, invocation);
        } else if (name == "Unlock") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(@aoo)", g_variant_new_objv(nullptr, 0), "/"));
        } else if (name == "GetSecrets") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{o(oayays)})",
                                                                            g_variant_new_array(G_VARIANT_TYPE("{o(oayays)}"), nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
        }
    }
    static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                gpointer) {
        return g_variant_new_objv(nullptr, 0);
    }

    int m_delayMs;
    int m_searches = 0;
    GDBusNodeInfo* m_node = nullptr;
    GDBusConnection* m_connection = nullptr;
    guint m_registration = 0;
};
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
        ChildProcess::endWithTest(bus);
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
    // keyring) stays the backend: the refused secret is kept in memory for
    // this run and in the private file, not dropped, and a later run reads
    // it from there. A removal takes it out of the file too.
    void failingServiceKeepsWhatItRefusesInThePrivateFile() {
        GError* error = nullptr;
        fake = connectTo(qgetenv("DBUS_SESSION_BUS_ADDRESS"), &error);
        QVERIFY2(fake, error ? error->message : "no connection");
        QVERIFY2(ownName(fake, &error), error ? error->message : "name not owned");

        LogCapture log;
        SecretStore::useAutomatic(file());
        QElapsedTimer clock;
        clock.start();
        Keychain::save(QStringLiteral("token"), QStringLiteral("secret value"));
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::SecretService);
        QCOMPARE(Keychain::load(QStringLiteral("token")), std::optional<QString>(QStringLiteral("secret value")));
        QTRY_VERIFY(!SecretStore::writesPending());
        QCOMPARE(Keychain::load(QStringLiteral("token")), std::optional<QString>(QStringLiteral("secret value")));
        QVERIFY(QFile::exists(file()));
        QCOMPARE(QFile::permissions(file()) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                 QFileDevice::WriteUser),
                 QFileDevice::Permissions());
        // A later write in the same run goes to the file without asking again.
        Keychain::save(QStringLiteral("token"), QStringLiteral("newer value"));
        QTRY_VERIFY(!SecretStore::writesPending());

        // The next run: the service still fails; the file answers.
        SecretStore::useAutomatic(file());
        QCOMPARE(Keychain::load(QStringLiteral("token")), std::optional<QString>(QStringLiteral("newer value")));
        QCOMPARE(QCoro::waitFor(Keychain::loadAsync(QStringLiteral("token"))),
                 std::optional<QString>(QStringLiteral("newer value")));
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::SecretService);

        Keychain::remove(QStringLiteral("token"));
        QTRY_VERIFY(!SecretStore::writesPending());
        QVERIFY(!Keychain::load(QStringLiteral("token")));
        QFile kept(file());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QVERIFY(!kept.readAll().contains("token"));
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(!log.anyContains(kFallbackLine));
        QVERIFY(log.contains(QStringLiteral("store"), QtCriticalMsg,
                             QStringLiteral("Keychain: the Secret Service did not store an item, keeping it in a private file")));
        QVERIFY(!log.anyContains(QStringLiteral("secret value")));
        QVERIFY(!log.anyContains(QStringLiteral("newer value")));
        QFile::remove(file());
    }

    // A Secret Service that takes 2 s to answer (a keyring waiting behind its
    // unlock prompt): the window's thread awaits it on the event loop, so a
    // window keeps drawing all the while, and the read still gets its answer.
    void slowServiceKeepsTheWindowPainting() {
        if (fake) {
            g_dbus_connection_close_sync(fake, nullptr, nullptr);
            g_object_unref(fake);
            fake = nullptr;
        }
        SlowSecretService service(2000);
        QString why;
        QVERIFY2(service.start(qgetenv("DBUS_SESSION_BUS_ADDRESS"), &why), qPrintable(why));
        SecretStore::useAutomatic(file());

        QQuickView window;
        QQmlComponent content(window.engine());
        content.setData("import QtQuick\nRectangle { width: 240; height: 240; color: 'black'\n"
                        "  Rectangle { anchors.centerIn: parent; width: 120; height: 120; color: 'white'\n"
                        "    NumberAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }"
                        " } }",
                        QUrl());
        window.setContent(QUrl(), &content, content.create());
        QElapsedTimer clock;
        clock.start();
        std::vector<qint64> frames;
        connect(&window, &QQuickWindow::frameSwapped, this, [&] { frames.push_back(clock.elapsed()); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!frames.empty());

        const qint64 asked = clock.elapsed();
        const std::optional<QString> value = QCoro::waitFor(Keychain::loadAsync(QStringLiteral("com.brelo.auth.access.slow")));
        const qint64 answered = clock.elapsed();
        QCOMPARE(SecretStore::backend(), SecretStore::Backend::SecretService);
        const int searches = service.searches();
        QVERIFY(searches >= 1);
        QVERIFY(!value);
        QVERIFY2(answered - asked >= 1900, qPrintable(QStringLiteral("answered after %1 ms").arg(answered - asked)));
        // Frames all through the wait, never a long pause between two.
        int during = 0;
        qint64 longestPause = 0;
        qint64 previous = asked;
        for (const qint64 at : frames) {
            if (at < asked || at > answered)
                continue;
            ++during;
            longestPause = std::max(longestPause, at - previous);
            previous = at;
        }
        longestPause = std::max(longestPause, answered - previous);
        QVERIFY2(during >= 20, qPrintable(QStringLiteral("%1 frames while waiting").arg(during)));
        QVERIFY2(longestPause < 500, qPrintable(QStringLiteral("no frame for %1 ms").arg(longestPause)));

        // The answer is remembered: asking again does not wait for the service.
        clock.restart();
        QVERIFY(!QCoro::waitFor(Keychain::loadAsync(QStringLiteral("com.brelo.auth.access.slow"))));
        QVERIFY(clock.elapsed() < 500);
        QCOMPARE(service.searches(), searches);
    }
};

QTEST_MAIN(TestSecretFallback)
#include "tst_secretfallback.moc"
