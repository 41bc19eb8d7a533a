#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "settings/passcodemanager.h"

// The passcode settings screen: turns the lock on, replaces the code, turns
// it off, and allows fingerprint unlock. The fingerprint card shows only
// while a passcode is set and a reader with an enrolled finger answers (asked
// again each time the screen appears). A store that did not take the change
// leaves everything as it was and shows "passcode_save_failed".
class PasscodeSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(PasscodeManager* manager READ manager WRITE setManager NOTIFY managerChanged)
    Q_PROPERTY(bool biometricsAvailable READ biometricsAvailable NOTIFY biometricsAvailableChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit PasscodeSettingsModel(QObject* parent = nullptr);

    PasscodeManager* manager() const { return m_manager.data(); }
    void setManager(PasscodeManager* manager);
    bool biometricsAvailable() const { return m_biometricsAvailable; }
    QString error() const;

    // The screen appeared: ask the fingerprint reader again.
    Q_INVOKABLE void refreshBiometrics();
    // A confirmed code from the set or change sheet. True when stored.
    Q_INVOKABLE bool storePasscode(const QString& code);
    // "passcode_disable": removes the passcode and switches fingerprints off.
    Q_INVOKABLE bool disablePasscode();

signals:
    void managerChanged();
    void biometricsAvailableChanged();
    void errorChanged();

private:
    void setError(const QString& key);

    QPointer<PasscodeManager> m_manager;
    bool m_biometricsAvailable = false;
    QString m_errorKey;
    quint64 m_probeGeneration = 0;
};
