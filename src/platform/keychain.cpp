#include "settings/passcodemanager.h"

#include "platform/secretstore.h"

std::optional<QString> PasscodeManager::load(const QString& key) { return SecretStore::load(key); }

void PasscodeManager::save(const QString& key, const QString& value) { SecretStore::save(key, value); }

void PasscodeManager::remove(const QString& key) { SecretStore::remove(key); }
