#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "settings/passcodemanager.h"

// The state behind the four-digit keypad, for both of its uses: choosing a
// new passcode (typed twice, `Set`) and checking the stored one (`Unlock`).
//
// Digits go in through append() and deleteLast(); a full entry is judged at
// once. In unlock mode the check runs off the GUI thread and keys are ignored
// until it answers. completed() reports the accepted code (the empty string
// after a fingerprint match); afterwards the entry stays full and every key
// is ignored until the keypad goes away.
//
// Fingerprints are offered only in unlock mode while biometric unlock is
// allowed and a reader with an enrolled finger answers. The keypad's window
// sets `active`: each time it turns true availability is asked afresh and,
// when offered, one scan starts by itself; turning false stops the scan.
class PasscodeEntryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(int length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(PasscodeManager* manager READ manager WRITE setManager NOTIFY managerChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int typedCount READ typedCount NOTIFY entryChanged)
    Q_PROPERTY(Stage stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool isCompleted READ isCompleted NOTIFY completedChanged)
    Q_PROPERTY(bool biometricsAvailable READ biometricsAvailable NOTIFY biometricsChanged)
    Q_PROPERTY(bool showsBiometricButton READ showsBiometricButton NOTIFY biometricsChanged)
    Q_PROPERTY(bool scanning READ isScanning NOTIFY scanningChanged)
    Q_PROPERTY(QString biometricSymbol READ biometricSymbol CONSTANT)
    // Shown under the dots while a scan waits for a finger.
    Q_PROPERTY(QString scanHint READ scanHint NOTIFY titleChanged)

public:
    enum class Mode { Set, Unlock };
    Q_ENUM(Mode)
    enum class Stage { Enter, Confirm };
    Q_ENUM(Stage)

    explicit PasscodeEntryModel(QObject* parent = nullptr);
    ~PasscodeEntryModel() override;

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    int length() const { return m_length; }
    void setLength(int length);
    PasscodeManager* manager() const;
    void setManager(PasscodeManager* manager);
    bool isActive() const { return m_active; }
    void setActive(bool active);

    int typedCount() const { return int(m_entry.size()); }
    Stage stage() const { return m_stage; }
    QString title() const;
    QString error() const;
    QString errorKey() const { return m_errorKey; }
    bool isBusy() const { return m_busy; }
    bool isCompleted() const { return m_completed; }
    bool biometricsAvailable() const { return m_biometricsAvailable; }
    bool showsBiometricButton() const;
    bool isScanning() const;
    QString biometricSymbol() const { return QStringLiteral("touchid"); }
    QString scanHint() const;

    // One digit key ("0" to "9"; anything else is ignored).
    Q_INVOKABLE void append(const QString& digit);
    // The delete key: the last digit goes, the error stays.
    Q_INVOKABLE void deleteLast();
    // The fingerprint key (and the automatic attempt).
    Q_INVOKABLE void tryBiometrics();

signals:
    void modeChanged();
    void lengthChanged();
    void managerChanged();
    void activeChanged();
    void entryChanged();
    void stageChanged();
    void titleChanged();
    void errorChanged();
    void busyChanged();
    void completedChanged();
    void biometricsChanged();
    void scanningChanged();
    void completed(const QString& code);

private:
    void handleComplete();
    void finish(const QString& code);
    void setError(const QString& key);
    void setBusy(bool busy);
    void clearEntry();
    void refreshBiometrics();
    void stopScan();

    Mode m_mode = Mode::Unlock;
    int m_length = 4;
    QPointer<PasscodeManager> m_manager;
    bool m_active = false;
    QString m_entry;
    QString m_firstCode;
    Stage m_stage = Stage::Enter;
    QString m_errorKey;
    bool m_busy = false;
    bool m_completed = false;
    bool m_biometricsAvailable = false;
    bool m_ownScan = false;       // the reader's scan is ours
    // Bumped when an answer in flight goes stale: a typed check, a scan.
    quint64 m_checkGeneration = 0;
    quint64 m_scanGeneration = 0;
};
