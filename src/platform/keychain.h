#pragma once
#include <QCoroTask>
#include <QString>
#include <optional>

// Secret items keyed by name alone (session tokens, the passcode). Backed by
// the desktop's Secret Service; when none answers, by one private file.
// For the window's thread: loadAsync awaits the Secret Service on the event
// loop, and save/remove return at once (the service gets them in the
// background, in order); what this process saved or read is answered from
// memory, so load after a save or a read of the same item asks nobody.
namespace Keychain {
std::optional<QString> load(const QString& key);
QCoro::Task<std::optional<QString>> loadAsync(QString key);
void save(const QString& key, const QString& value);
void remove(const QString& key);  // the keychain "delete"
}  // namespace Keychain
