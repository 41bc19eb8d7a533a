#pragma once
#include <QString>
#include <optional>

// Secret items keyed by name alone (session tokens, the passcode). Backed by
// the desktop's Secret Service; when none answers, by one private file.
namespace Keychain {
std::optional<QString> load(const QString& key);
void save(const QString& key, const QString& value);
void remove(const QString& key);  // the keychain "delete"
}  // namespace Keychain
