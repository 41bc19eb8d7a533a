#pragma once
#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Fingerprint unlock over the system's fingerprint service (fprintd,
// "net.reactivated.Fprint"). The service is optional: when it is not there,
// has no reader or the user has no enrolled finger, fingerprints are simply
// unavailable. The bus is given by the creator (tests use a private bus).
//
// One scan at a time: authenticate() claims the default reader, starts a
// verification of any finger and waits for the first final result; the scan
// is always stopped and the reader released afterwards, also when cancel()
// ends it early or the service goes away.
class FingerprintReader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The passcode manager owns the reader")
    Q_PROPERTY(bool scanning READ isScanning NOTIFY scanningChanged)

public:
    static QDBusConnection systemBus();

    explicit FingerprintReader(const QDBusConnection& bus, QObject* parent = nullptr);
    ~FingerprintReader() override;

    void setBus(const QDBusConnection& bus);

    // Whether the default reader answers and lists an enrolled finger of the
    // calling user; at most kProbeSeconds, no answer counts as no.
    QCoro::Task<bool> isAvailable();
    // True only for a matching finger; every failure gives false.
    QCoro::Task<bool> authenticate();
    // Ends a running scan: it answers false, is stopped and the reader released.
    void cancel();

    bool isScanning() const { return m_scanning; }

    static constexpr int kProbeMs = 2000;
    static inline const QString kService = QStringLiteral("net.reactivated.Fprint");
    static inline const QString kManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
    static inline const QString kManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
    static inline const QString kDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

signals:
    void scanningChanged();
    // A scan ended (after the reader was released).
    void scanFinished(bool matched);
    // Internal: ends the current wait for a result.
    void verifyEnded(bool matched);

private slots:
    void onVerifyStatus(const QString& result, bool done);

private:
    QCoro::Task<std::optional<QString>> defaultDevice(int timeoutMs);
    void setScanning(bool scanning);

    QDBusConnection m_bus;
    bool m_scanning = false;
    quint64 m_scanId = 0;
};
