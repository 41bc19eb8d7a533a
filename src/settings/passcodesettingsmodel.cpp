/*
 * Passes the passcode screen's actions to a PasscodeManager and turns a refused change into an
 * error text. The error is held as a localization key and translated when read, so a language
 * change only needs errorChanged. Fingerprint availability arrives later, from a coroutine that
 * may outlive the model.
 */
#include "settings/passcodesettingsmodel.h"

#include <QCoroTask>

#include "platform/l10n.h"
#include "settings/fingerprintreader.h"
#include "settings/passcodemanager.h"

namespace {
const QString kSaveFailed = QStringLiteral("passcode_save_failed");

// Both parameters are taken by value, so they live in the coroutine's frame after
// refreshBiometrics() has returned.
QCoro::Task<> probe(QPointer<FingerprintReader> reader, std::function<void(bool)> done) {
    auto op = reader->isAvailable();
    const bool available = co_await op;
    done(available);
}
}  // namespace

PasscodeSettingsModel::PasscodeSettingsModel(QObject* parent) : QObject(parent) {
    connect(&L10n::shared(), &L10n::languageChanged, this, &PasscodeSettingsModel::errorChanged);
    setManager(&PasscodeManager::shared());
}

void PasscodeSettingsModel::setManager(PasscodeManager* manager) {
    if (m_manager == manager)
        return;
    m_manager = manager;
    // The old answer came from the previous manager's reader; it stays false until
    // refreshBiometrics() asks again.
    m_biometricsAvailable = false;
    emit managerChanged();
    emit biometricsAvailableChanged();
}

QString PasscodeSettingsModel::error() const {
    return m_errorKey.isEmpty() ? QString() : L10n::shared().localized(m_errorKey);
}

void PasscodeSettingsModel::refreshBiometrics() {
    if (!m_manager)
        return;
    // After two quick calls, numbered 1 and 2, the answer to 1 is dropped even if it comes last.
    const quint64 generation = ++m_probeGeneration;
    QPointer<PasscodeSettingsModel> self(this);
    probe(&m_manager->fingerprint(), [self, generation](bool available) {
        if (!self || generation != self->m_probeGeneration || self->m_biometricsAvailable == available)
            return;
        self->m_biometricsAvailable = available;
        emit self->biometricsAvailableChanged();
    });
}

bool PasscodeSettingsModel::storePasscode(const QString& code) {
    // Having no manager counts as a failed save.
    const bool stored = m_manager && m_manager->storePasscode(code);
    setError(stored ? QString() : kSaveFailed);
    return stored;
}

bool PasscodeSettingsModel::disablePasscode() {
    const bool removed = m_manager && m_manager->removePasscode();
    setError(removed ? QString() : kSaveFailed);
    return removed;
}

void PasscodeSettingsModel::setError(const QString& key) {
    if (m_errorKey == key)
        return;
    m_errorKey = key;
    emit errorChanged();
}
