#include "platform/keychain.h"

#include "platform/secretstore.h"

namespace Keychain {
std::optional<QString> load(const QString& key) { return SecretStore::load(key); }

QCoro::Task<std::optional<QString>> loadAsync(QString key) { return SecretStore::loadAsync(std::move(key)); }

void save(const QString& key, const QString& value) { SecretStore::saveLater(key, value); }

void remove(const QString& key) { SecretStore::removeLater(key); }
}  // namespace Keychain
