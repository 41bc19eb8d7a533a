#pragma once
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class FingerprintReader;

// The process-wide lock state: whether a passcode is set and whether
// fingerprint unlock is allowed. It owns the secret item "com.brelo.passcode"
// and the user default "passcode.biometrics".
//
// The passcode itself is never kept: the item holds
// "pbkdf2-sha256$<iterations>$<salt>$<key>" (base64 salt and key), and a typed
// code is checked by deriving its key again with the record's salt and count.
// Any other content of the item (a plain code, a damaged record) opens nothing.
//
// The item is not read when the manager is made: until readRecord() has its
// answer, isSet is what the user default "passcode.set" last recorded (the
// start shows the lock from it at once); the item's answer then decides, and
// the default follows it. A code typed meanwhile is checked once the item has
// been read. Where the default is missing (settings reset, a store from
// before it existed) nothing is known until then: isRecorded() says so.
class PasscodeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(bool isSet READ isSet WRITE setIsSet NOTIFY isSetChanged)
    Q_PROPERTY(bool biometricsEnabled READ biometricsEnabled WRITE setBiometricsEnabled NOTIFY biometricsEnabledChanged)

public:
    // Where the secret item lives; the keychain unless a test puts another store.
    // `loadAsync`, when given, reads without blocking the window's thread
    // (the check of a typed code uses it); save and remove are synchronous,
    // so that setting or removing a passcode knows whether the store took it.
    struct Store {
        std::function<std::optional<QString>(const QString&)> load;
        std::function<void(const QString&, const QString&)> save;
        std::function<void(const QString&)> remove;
        std::function<QCoro::Task<std::optional<QString>>(QString)> loadAsync = {};
        // Whether a missing item may sit in a locked keyring (nothing is
        // known of it then until the keyring is unlocked).
        std::function<QCoro::Task<bool>(QString)> lockedAsync = {};
        static Store keychain();
    };

    static PasscodeManager& shared();
    // Reads the defaults here; the item is read by readRecord().
    explicit PasscodeManager(Store store = Store::keychain(), QObject* parent = nullptr);
    ~PasscodeManager() override;

    QString key() const;
    bool isSet() const { return m_isSet; }
    void setIsSet(bool set);
    // Whether the saved settings say if a passcode is set. Without that the
    // start cannot know before readRecord() answers.
    bool isRecorded() const;
    // Reads the item (without blocking the window's thread); isSet follows
    // its answer unless a passcode was set or removed meanwhile. Does nothing
    // while a read is out. An item missing from a locked keyring is no
    // answer (isSet keeps what the settings recorded): it is read again once
    // the keyring has been unlocked.
    void readRecord();
    // Whether an answer of readRecord() came in.
    bool recordRead() const { return m_recordRead; }
    bool biometricsEnabled() const { return m_biometricsEnabled; }
    void setBiometricsEnabled(bool enabled);

    // Stores a record of `code` and reads it back. True when it took; then
    // isSet is true. Otherwise nothing changes.
    bool storePasscode(const QString& code);
    // Removes the item and checks that it is gone. True when it is; then
    // isSet and biometricsEnabled are false. Otherwise nothing changes.
    bool removePasscode();

    // Whether `code` matches the stored record. The key derivation runs on a
    // worker thread; the answer comes back on the caller's thread.
    QCoro::Task<bool> verify(QString code) const;

    // The fingerprint reader used by the lock and the passcode screen, made
    // (and connected to the system bus) when first asked for.
    FingerprintReader& fingerprint();

    static constexpr int kIterations = 100000;
    static QString makeRecord(const QString& code, int iterations = kIterations);
    // The check itself (blocking): false for anything but a well-formed record of `code`.
    static bool recordMatches(const QString& record, const QString& code);

signals:
    void isSetChanged();
    void biometricsEnabledChanged();
    // readRecord() has its answer (isSet follows it). `unrecorded`: the item
    // holds a passcode that the user default did not record.
    void recordLoaded(bool unrecorded);

private:
    QCoro::Task<> readRecordTask();
    QCoro::Task<std::optional<QString>> loadRecord() const;

    Store m_store;
    bool m_isSet = false;
    bool m_recordRead = false;
    bool m_reading = false;
    bool m_lockedMiss = false;  // the last read found nothing in a locked keyring
    // Bumped by every setting or removal of the passcode: a read asked
    // before one does not undo it.
    quint64 m_changes = 0;
    bool m_biometricsEnabled = false;
    FingerprintReader* m_fingerprint = nullptr;
};
