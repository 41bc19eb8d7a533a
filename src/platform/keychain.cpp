/*
 * Passes each keychain call on to SecretStore with its arguments unchanged; saves and removals
 * report no result here. The KeychainEvents object is made on first use.
 */
#include "platform/keychain.h"

namespace Keychain {
std::optional<QString> load(const QString& key) { return SecretStore::load(key); }

QCoro::Task<std::optional<QString>> loadAsync(QString key) { return SecretStore::loadAsync(std::move(key)); }

void save(const QString& key, const QString& value) { SecretStore::saveLater(key, value); }

void remove(const QString& key) { SecretStore::removeLater(key); }

QCoro::Task<bool> lockedFor(QString key) { return SecretStore::lockedFor(std::move(key)); }

QCoro::Task<Unlock> unlockFor(QString key) { return SecretStore::unlockFor(std::move(key)); }
}  // namespace Keychain

KeychainEvents& KeychainEvents::shared() {
    // Never deleted, so references to it stay valid through shutdown.
    static KeychainEvents* events = new KeychainEvents();
    return *events;
}
