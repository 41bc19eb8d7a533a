/*
 * Collects digits and judges the entry once it reaches m_length: Set mode compares two entries,
 * Unlock mode asks the manager. Every success, typed or by fingerprint, ends in finish(), which
 * locks the keypad and emits completed(). Checks, probes and scans run in free coroutines that
 * return their answer through a callback. The two generation counters let a check or scan callback
 * notice that it has been overtaken.
 */
#include "settings/passcodeentrymodel.h"

#include <QCoroTask>

#include "platform/l10n.h"
#include "settings/fingerprintreader.h"
#include "settings/passcodemanager.h"

namespace {
const QString kWrong = QStringLiteral("passcode_wrong");
const QString kMismatch = QStringLiteral("passcode_mismatch");

// The arguments are taken by value because the coroutine outlives the call that started it;
// references could dangle after the first suspension.
QCoro::Task<> checkEntry(QPointer<PasscodeEntryModel> model, QPointer<PasscodeManager> manager, QString code,
                         std::function<void(bool)> done) {
    if (!manager) {
        // Without a manager the answer comes at once, before handleComplete() returns, and counts
        // as a wrong code.
        done(false);
        co_return;
    }
    auto verifyOp = manager->verify(code);
    const bool matches = co_await verifyOp;
    // The callback captures the bare model pointer, so it must not run once the model is gone.
    if (model)
        done(matches);
}

QCoro::Task<> probe(QPointer<PasscodeEntryModel> model, QPointer<FingerprintReader> reader,
                    std::function<void(bool)> done) {
    auto op = reader->isAvailable();
    const bool available = co_await op;
    if (model)
        done(available);
}

QCoro::Task<> scan(QPointer<PasscodeEntryModel> model, QPointer<FingerprintReader> reader,
                   std::function<void(bool)> done) {
    auto op = reader->authenticate();
    const bool matched = co_await op;
    if (model)
        done(matched);
}
}  // namespace

PasscodeEntryModel::PasscodeEntryModel(QObject* parent) : QObject(parent) {
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        emit titleChanged();
        emit errorChanged();
    });
    setManager(&PasscodeManager::shared());
}

// The reader belongs to the manager and would otherwise go on scanning after the keypad is gone.
PasscodeEntryModel::~PasscodeEntryModel() { stopScan(); }

void PasscodeEntryModel::setMode(Mode mode) {
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
    emit titleChanged();
    emit biometricsChanged();
}

void PasscodeEntryModel::setLength(int length) {
    if (length < 1 || m_length == length)
        return;
    m_length = length;
    emit lengthChanged();
}

PasscodeManager* PasscodeEntryModel::manager() const { return m_manager.data(); }

void PasscodeEntryModel::setManager(PasscodeManager* manager) {
    if (m_manager == manager)
        return;
    // This has to come before m_manager changes, since the scan is cancelled through the old
    // manager's reader.
    stopScan();
    if (m_manager) {
        disconnect(m_manager, nullptr, this, nullptr);
        disconnect(&m_manager->fingerprint(), nullptr, this, nullptr);
    }
    m_manager = manager;
    if (m_manager) {
        connect(m_manager, &PasscodeManager::biometricsEnabledChanged, this, &PasscodeEntryModel::biometricsChanged);
        connect(&m_manager->fingerprint(), &FingerprintReader::scanningChanged, this,
                &PasscodeEntryModel::scanningChanged);
    }
    // Availability was learned from the previous reader, so the fingerprint button stays hidden
    // until a new probe answers.
    m_biometricsAvailable = false;
    emit managerChanged();
    emit biometricsChanged();
    if (m_active)
        refreshBiometrics();
}

void PasscodeEntryModel::setActive(bool active) {
    if (m_active == active)
        return;
    m_active = active;
    emit activeChanged();
    if (active)
        refreshBiometrics();
    else
        stopScan();
}

QString PasscodeEntryModel::title() const {
    if (m_mode == Mode::Unlock)
        return qtTrId("passcode_unlock");
    return L10n::shared().localized(m_stage == Stage::Enter ? QStringLiteral("passcode_enter")
                                                            : QStringLiteral("passcode_confirm"));
}

QString PasscodeEntryModel::error() const {
    // The key is kept instead of the text, so a language change while the error is showing
    // translates it too.
    return m_errorKey.isEmpty() ? QString() : L10n::shared().localized(m_errorKey);
}

QString PasscodeEntryModel::scanHint() const { return qtTrId("faceid_reason"); }

bool PasscodeEntryModel::showsBiometricButton() const {
    return m_mode == Mode::Unlock && m_manager && m_manager->biometricsEnabled() && m_biometricsAvailable;
}

bool PasscodeEntryModel::isScanning() const {
    // The reader can also be scanning for another user of the same manager; m_ownScan keeps such a
    // scan from showing here.
    return m_ownScan && m_manager && m_manager->fingerprint().isScanning();
}

void PasscodeEntryModel::append(const QString& digit) {
    // isDigit() also accepts digits of other scripts, which lie above '9' in Unicode; the last
    // condition limits the entry to ASCII.
    if (m_busy || m_completed || digit.size() != 1 || !digit.at(0).isDigit() || digit.at(0).unicode() > '9')
        return;
    if (m_entry.size() >= m_length)
        return;
    // The old error is cleared before the entry is judged, so an error set by handleComplete()
    // stays visible.
    setError({});
    m_entry.append(digit);
    emit entryChanged();
    if (m_entry.size() == m_length)
        handleComplete();
}

void PasscodeEntryModel::deleteLast() {
    if (m_busy || m_completed || m_entry.isEmpty())
        return;
    m_entry.chop(1);
    emit entryChanged();
}

void PasscodeEntryModel::handleComplete() {
    if (m_mode == Mode::Unlock) {
        setBusy(true);
        // finish() raises this counter, so when a fingerprint match wins first, the late answer of
        // the typed check can neither complete a second time nor show an error.
        const quint64 generation = m_checkGeneration;
        QPointer<PasscodeEntryModel> self(this);
        checkEntry(self, m_manager, m_entry, [this, generation](bool matches) {
            if (generation != m_checkGeneration)
                return;
            setBusy(false);
            if (matches) {
                // Keys are ignored while busy, so m_entry is still the code that was checked.
                finish(m_entry);
            } else {
                setError(kWrong);
                clearEntry();
            }
        });
        return;
    }
    // Typing 1234 here stores it and empties the entry for the second round. Another 1234 then
    // finishes, while 1243 reports a mismatch, forgets both entries and returns to this stage.
    if (m_stage == Stage::Enter) {
        m_firstCode = m_entry;
        clearEntry();
        m_stage = Stage::Confirm;
        emit stageChanged();
        emit titleChanged();
        return;
    }
    if (m_entry == m_firstCode) {
        finish(m_entry);
        return;
    }
    setError(kMismatch);
    clearEntry();
    m_firstCode.clear();
    m_stage = Stage::Enter;
    emit stageChanged();
    emit titleChanged();
}

void PasscodeEntryModel::tryBiometrics() {
    if (!showsBiometricButton() || m_completed || !m_manager || isScanning())
        return;
    // The flag and the generation are set before scan() starts, because without a bus connection
    // its callback runs before scan() returns.
    m_ownScan = true;
    const quint64 generation = ++m_scanGeneration;
    scan(this, &m_manager->fingerprint(), [this, generation](bool matched) {
        if (generation != m_scanGeneration)
            return;  // stopped or replaced meanwhile
        m_ownScan = false;
        emit scanningChanged();
        // A failed scan sets no error; the keypad simply stays usable for typing or another
        // attempt.
        if (matched && !m_completed)
            finish(QString());
    });
    emit scanningChanged();
}

void PasscodeEntryModel::finish(const QString& code) {
    // A code accepted by typing ends a scan still waiting for a finger. After a fingerprint match
    // m_ownScan is already false and this does nothing.
    stopScan();
    ++m_checkGeneration;  // a typed check still running is answered already
    setBusy(false);
    m_completed = true;
    emit completedChanged();
    emit completed(code);
}

void PasscodeEntryModel::setError(const QString& key) {
    if (m_errorKey == key)
        return;
    m_errorKey = key;
    emit errorChanged();
}

void PasscodeEntryModel::setBusy(bool busy) {
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void PasscodeEntryModel::clearEntry() {
    if (m_entry.isEmpty())
        return;
    m_entry.clear();
    emit entryChanged();
}

void PasscodeEntryModel::refreshBiometrics() {
    if (!m_manager || m_mode != Mode::Unlock)
        return;
    QPointer<PasscodeEntryModel> self(this);
    probe(self, &m_manager->fingerprint(), [this](bool available) {
        if (m_biometricsAvailable != available) {
            m_biometricsAvailable = available;
            emit biometricsChanged();
        }
        // The automatic attempt: only while the keypad is on screen.
        if (m_active && showsBiometricButton() && !m_completed && !isScanning())
            tryBiometrics();
    });
}

void PasscodeEntryModel::stopScan() {
    // cancel() ends whatever scan the reader is running, so it is called only when that scan was
    // started here.
    if (!m_ownScan)
        return;
    m_ownScan = false;
    // The generation changes before cancel(), so the callback of the ended scan finds itself
    // outdated and does not touch the state of a later one.
    ++m_scanGeneration;
    if (m_manager)
        m_manager->fingerprint().cancel();
    emit scanningChanged();
}
