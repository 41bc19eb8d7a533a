/*
 * Keeps the passcode as a salted PBKDF2 record in a replaceable Store, and a flag in UserDefaults
 * that says whether one is set. The flag answers at once at the start; readRecord() later brings
 * it in line with the stored item. Storing and removing change the flag only after reading the
 * item back. verify() loads the record and compares the code on a pool thread.
 */
#include "settings/passcodemanager.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>
#include <QStringList>
#include <QThreadPool>
#include <memory>

#include "platform/keychain.h"
#include "platform/secretstore.h"
#include "platform/userdefaults.h"
#include "settings/fingerprintreader.h"

namespace {
const QString kKey = QStringLiteral("com.brelo.passcode");
const QString kBiometricsDefault = QStringLiteral("passcode.biometrics");
// Whether a passcode is set, as last known: the start shows the lock from it
// at once, before the item has been read.
const QString kSetDefault = QStringLiteral("passcode.set");
const QString kScheme = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
// A record asking for more work than this is not one of ours.
constexpr int kMaxIterations = 10000000;

QByteArray derive(const QString& code, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, code.toUtf8(), salt, iterations, kKeyBytes);
}

std::optional<QByteArray> strictBase64(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Lenient decoding would skip invalid characters and turn a damaged field into other bytes.
    // Empty text decodes without an error, so it is refused separately.
    if (!decoded || text.isEmpty())
        return std::nullopt;
    return *decoded;
}

// Takes the same time for every pair of equal length.
bool equalConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // The differences are gathered over the full length; leaving at the first one would let the
    // duration show how many leading bytes agree.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
}  // namespace

// The asynchronous functions may be left empty in another store: loadRecord() then uses the plain
// load, and a missing item counts as absent without asking whether the store is locked.
PasscodeManager::Store PasscodeManager::Store::keychain() {
    return {[](const QString& k) { return Keychain::load(k); },
            [](const QString& k, const QString& v) { SecretStore::save(k, v); },
            [](const QString& k) { SecretStore::remove(k); },
            [](QString k) { return Keychain::loadAsync(std::move(k)); },
            [](QString k) { return Keychain::lockedFor(std::move(k)); }};
}

PasscodeManager& PasscodeManager::shared() {
    // The instance is never deleted, so references to it stay valid until the process ends, also
    // during static destruction.
    static PasscodeManager* instance = new PasscodeManager();
    return *instance;
}

PasscodeManager::PasscodeManager(Store store, QObject* parent) : QObject(parent), m_store(std::move(store)) {
    m_isSet = UserDefaults::standard().boolValue(kSetDefault, false);
    m_biometricsEnabled = UserDefaults::standard().boolValue(kBiometricsDefault, false);
    connect(&KeychainEvents::shared(), &KeychainEvents::unlocked, this, [this] {
        // Only a read that missed because of a locked keyring is repeated; other unlock events
        // need no new read.
        if (m_lockedMiss)
            readRecord();
    });
}

PasscodeManager::~PasscodeManager() = default;

QString PasscodeManager::key() const { return kKey; }

// Tells a recorded false from a flag that was never written, which isSet alone cannot show.
bool PasscodeManager::isRecorded() const { return UserDefaults::standard().contains(kSetDefault); }

void PasscodeManager::setIsSet(bool set) {
    // The count rises even when the value stays the same, because replacing one passcode by
    // another also makes a read in progress outdated.
    ++m_changes;
    UserDefaults::standard().setValue(kSetDefault, set);
    if (m_isSet == set)
        return;
    m_isSet = set;
    emit isSetChanged();
}

void PasscodeManager::readRecord() {
    if (m_reading)
        return;
    readRecordTask();  // not awaited: isSet and recordLoaded report it
}

QCoro::Task<> PasscodeManager::readRecordTask() {
    QPointer<PasscodeManager> self(this);
    m_reading = true;
    // If the passcode is removed while the read is out, the old record may still arrive. The count
    // then differs from this copy, so the flag is not turned back to true.
    const quint64 changes = m_changes;
    const std::optional<QString> record = co_await loadRecord();
    if (!self)
        co_return;
    bool lockedMiss = false;
    if (!record && m_store.lockedAsync) {
        lockedMiss = co_await m_store.lockedAsync(kKey);
        if (!self)
            co_return;
    }
    m_reading = false;
    m_recordRead = true;
    m_lockedMiss = lockedMiss;
    if (lockedMiss) {
        // Not known until the keyring opens: what the settings recorded
        // stands meanwhile, and the item is read again once it is unlocked.
        emit recordLoaded(false);
        co_return;
    }
    const bool current = changes == m_changes;
    // This must be worked out before setIsSet() below overwrites m_isSet. It is true when an item
    // exists although the settings said there was none.
    const bool unrecorded = current && record && !m_isSet;
    if (current)
        setIsSet(record.has_value());
    emit recordLoaded(unrecorded);
}

void PasscodeManager::setBiometricsEnabled(bool enabled) {
    UserDefaults::standard().setValue(kBiometricsDefault, enabled);
    if (m_biometricsEnabled == enabled)
        return;
    m_biometricsEnabled = enabled;
    emit biometricsEnabledChanged();
}

bool PasscodeManager::storePasscode(const QString& code) {
    const QString record = makeRecord(code);
    m_store.save(kKey, record);
    // Reading back is what confirms the save. On a difference the flag keeps its former value and
    // the caller gets false.
    if (m_store.load(kKey) != record)
        return false;
    setIsSet(true);
    return true;
}

bool PasscodeManager::removePasscode() {
    m_store.remove(kKey);
    if (m_store.load(kKey).has_value())
        return false;
    setIsSet(false);
    // Fingerprint unlock ends with the passcode, so one chosen later does not start with it
    // switched on.
    setBiometricsEnabled(false);
    return true;
}

QCoro::Task<std::optional<QString>> PasscodeManager::loadRecord() const {
    if (m_store.loadAsync)
        co_return co_await m_store.loadAsync(kKey);
    co_return m_store.load(kKey);
}

QCoro::Task<bool> PasscodeManager::verify(QString code) const {
    // While the start's read of the item is out, this read shares it.
    const std::optional<QString> record = co_await loadRecord();
    if (!record)
        co_return false;
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    // The derivation is slow by design, so it runs off the calling thread. The worker holds the
    // shared promise and its own copies of the record and code, not this object, and can finish
    // even after the manager is gone.
    QThreadPool::globalInstance()->start([promise, r = *record, code] {
        promise->addResult(recordMatches(r, code));
        promise->finish();
    });
    const bool matches = co_await future;
    co_return matches;
}

FingerprintReader& PasscodeManager::fingerprint() {
    // Made on first use: connecting to the system bus waits for Qt's bus thread,
    // which a start that never asks for a fingerprint should not do.
    if (!m_fingerprint)
        m_fingerprint = new FingerprintReader(FingerprintReader::systemBus(), this);
    return *m_fingerprint;
}

QString PasscodeManager::makeRecord(const QString& code, int iterations) {
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // The generator writes whole 32-bit words, four of them for 16 bytes. The salt size must stay
    // a multiple of 4, or the last bytes would remain uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), kSaltBytes / 4);
    const QByteArray key = derive(code, salt, iterations);
    // The fields are scheme, iterations, salt and key; '$' does not occur in Base64, so splitting
    // is unambiguous. Because the iteration count is stored with the key, records made with
    // another count can still be checked.
    return QStringList{kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(key.toBase64())}
        .join(QLatin1Char('$'));
}

bool PasscodeManager::recordMatches(const QString& record, const QString& code) {
    const QStringList parts = record.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper bound keeps a damaged record from occupying a thread for very long. Comparing with
    // the number's own text refuses other spellings: "007" parses as 7 but is not accepted.
    if (!ok || iterations < 1 || iterations > kMaxIterations || parts[1] != QString::number(iterations))
        return false;
    const std::optional<QByteArray> salt = strictBase64(parts[2]);
    const std::optional<QByteArray> key = strictBase64(parts[3]);
    // The derived key has 32 bytes, so a stored key of another length is rejected before the
    // costly derivation.
    if (!salt || !key || key->size() != kKeyBytes)
        return false;
    return equalConstantTime(derive(code, *salt, iterations), *key);
}
