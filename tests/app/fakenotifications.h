/*
 * Records the notifications a client sends and closes over D-Bus, so a test can inspect them and
 * answer with signals as a desktop would. The bus has to be started before connections are opened,
 * because they use the address its daemon prints. Slots and signals form the D-Bus interface,
 * while the plain fields are for the test to read or set.
 */
#pragma once
// The desktop's notification service as the client meets it, on a bus of the
// test's own (a private dbus-daemon), so no other process's notification
// service is ever involved. Include "moc_fakenotifications.cpp" once.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QVariantMap>

#include "support/childprocess.h"

// The desktop's notification service, as far as the client uses it.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Request {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QHash<uint, Request> requests;  // by the id handed out
    QList<uint> order;
    QList<uint> closed;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    bool failQueries = false;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        // Each call takes a new id, even with a nonzero replacesId, which is only recorded: a
        // second call replacing 1 gets 2.
        const uint id = m_next++;
        requests.insert(id, {appName, replacesId, icon, summary, body, actions, hints, timeout});
        order << id;
        return id;
    }
    void CloseNotification(uint id) {
        closed << id;
        // Reason 3 is the notification specification's code for a close requested by this call.
        // Unknown ids are signalled too, and the entry in requests stays.
        emit NotificationClosed(id, 3);
    }
    QStringList GetCapabilities() {
        // Over D-Bus the error reply takes the place of the list returned below.
        if (failQueries)
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("refused by the test"));
        return capabilities;
    }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        // QtDBus sends the return value first, then the reference parameters in order: "fake",
        // "test", "1", "1.2".
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    // Starts at 1 because a replacesId of 0 means that nothing is replaced.
    uint m_next = 1;
};

// A bus of this test's own: a private dbus-daemon, so no other process's
// notification service (or fake) is ever involved.
class PrivateBus {
public:
    ~PrivateBus() { stop(); }
    bool start() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return false;
        ChildProcess::endWithTest(m_process);
        // Without forking, the daemon stays this QProcess's own child, so stop() can kill it.
        m_process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                 QStringLiteral("--print-address")});
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray line;
        QDeadlineTimer deadline(10000);
        // The address may arrive in pieces, so output is gathered until its newline, for about 10
        // s at most.
        while (!line.contains('\n') && !deadline.hasExpired()) {
            m_process.waitForReadyRead(200);
            line += m_process.readAllStandardOutput();
        }
        m_address = QString::fromUtf8(line.trimmed());
        return !m_address.isEmpty();
    }
    void stop() {
        // Qt keeps connections by name for the whole process; a name left there would hand a later
        // connect() the old connection.
        for (const QString& name : m_names)
            QDBusConnection::disconnectFromBus(name);
        m_names.clear();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString address() const { return m_address; }
    QDBusConnection connect(const QString& name) {
        m_names << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_process;
    QString m_address;
    QStringList m_names;
};
