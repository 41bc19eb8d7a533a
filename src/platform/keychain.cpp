#include "platform/keychain.h"

#include "platform/secretstore.h"

namespace Keychain {
std::optional<QString> load(const QString& key) { return SecretStore::load(key); }

void save(const QString& key, const QString& value) { SecretStore::save(key, value); }

void remove(const QString& key) { SecretStore::remove(key); }
}  // namespace Keychain
