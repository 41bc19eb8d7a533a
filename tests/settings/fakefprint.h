#pragma once
// A stand-in for the system's fingerprint service on the test's private
// session bus: one default reader whose enrolled fingers, claim refusal, scan
// result and late answers a test sets, counting what the client asks of it.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include "settings/fingerprintreader.h"

// Answers `call` (whose reply the slot delayed) with `value` after `delayMs`,
// or never when it is negative.
inline void answerLater(int delayMs, const QDBusConnection& bus, const QDBusMessage& call, const QVariant& value) {
    if (delayMs > 0)
        QTimer::singleShot(delayMs, Qt::PreciseTimer, [bus, reply = call.createReply(value)] { bus.send(reply); });
}

class FakeFprintDevice : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Device")
public:
    QStringList fingers{QStringLiteral("right-index-finger")};
    bool refuseClaim = false;
    QString result = QStringLiteral("verify-match");  // empty: the finger never comes
    int resultDelayMs = 40;
    int fingersDelayMs = 0;  // the list of fingers answered late (negative: never)
    bool claimed = false;
    bool scanning = false;
    int claims = 0;
    int releases = 0;
    int verifyStarts = 0;
    int verifyStops = 0;

public slots:
    QStringList ListEnrolledFingers(const QString&) {
        if (fingersDelayMs != 0) {
            setDelayedReply(true);
            answerLater(fingersDelayMs, connection(), message(), fingers);
            return {};
        }
        if (fingers.isEmpty())
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints"), QStringLiteral("none"));
        return fingers;
    }
    void Claim(const QString&) {
        if (refuseClaim || claimed) {
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.AlreadyInUse"), QStringLiteral("busy"));
            return;
        }
        claimed = true;
        ++claims;
    }
    void Release() {
        if (!claimed) {
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.ClaimDevice"), QStringLiteral("not claimed"));
            return;
        }
        claimed = false;
        ++releases;
    }
    void VerifyStart(const QString&) {
        if (fingers.isEmpty()) {
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.NoEnrolledPrints"), QStringLiteral("none"));
            return;
        }
        ++verifyStarts;
        scanning = true;
        if (result.isEmpty())
            return;
        QTimer::singleShot(resultDelayMs, this, [this] {
            if (scanning)
                emit VerifyStatus(result, true);
        });
    }
    void VerifyStop() {
        ++verifyStops;
        scanning = false;
    }

signals:
    void VerifyStatus(const QString& result, bool done);
};

class FakeFprintManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.reactivated.Fprint.Manager")
public:
    bool hasDevice = true;
    int answerDelayMs = 0;  // the default reader answered late (negative: never)

public slots:
    QDBusObjectPath GetDefaultDevice() {
        if (answerDelayMs != 0) {
            setDelayedReply(true);
            answerLater(answerDelayMs, connection(), message(),
                        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/net/reactivated/Fprint/Device/0"))));
            return {};
        }
        if (!hasDevice) {
            sendErrorReply(QStringLiteral("net.reactivated.Fprint.Error.NoSuchDevice"), QStringLiteral("none"));
            return {};
        }
        return QDBusObjectPath(QStringLiteral("/net/reactivated/Fprint/Device/0"));
    }
};

// The service on its own connection, so calls travel through the bus.
class FakeFprint {
public:
    FakeFprintManager manager;
    FakeFprintDevice device;

    FakeFprint() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fprint"))) {}
    ~FakeFprint() {
        stop();
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-fprint"));
    }

    bool start() {
        if (m_running)
            return true;
        m_running = m_bus.registerObject(FingerprintReader::kManagerPath, &manager, QDBusConnection::ExportAllSlots) &&
                    m_bus.registerObject(QStringLiteral("/net/reactivated/Fprint/Device/0"), &device,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                    m_bus.registerService(FingerprintReader::kService);
        return m_running;
    }
    void stop() {
        if (!m_running)
            return;
        m_bus.unregisterService(FingerprintReader::kService);
        m_bus.unregisterObject(FingerprintReader::kManagerPath);
        m_bus.unregisterObject(QStringLiteral("/net/reactivated/Fprint/Device/0"));
        m_running = false;
    }
    // Forgets what was asked and returns to one reader with one finger that matches.
    void reset() {
        device.fingers = {QStringLiteral("right-index-finger")};
        device.refuseClaim = false;
        device.fingersDelayMs = 0;
        device.result = QStringLiteral("verify-match");
        device.claimed = device.scanning = false;
        device.claims = device.releases = device.verifyStarts = device.verifyStops = 0;
        manager.hasDevice = true;
        manager.answerDelayMs = 0;
    }

private:
    QDBusConnection m_bus;
    bool m_running = false;
};
