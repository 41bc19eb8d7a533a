#pragma once
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

#include "platform/secretstore.h"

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

// An item not found may sit in a locked keyring, which answers "nothing"
// until it is unlocked: lockedFor tells, unlockFor asks the desktop to
// unlock it (its own prompt) and announces a success through
// KeychainEvents::unlocked (as does a store that went into a collection
// seen locked: its prompt opened it), after which reads ask the keyring again.
QCoro::Task<bool> lockedFor(QString key);
using Unlock = SecretStore::Unlock;
QCoro::Task<Unlock> unlockFor(QString key);
}  // namespace Keychain

class KeychainEvents : public QObject {
    Q_OBJECT
public:
    static KeychainEvents& shared();

signals:
    // A locked keyring was unlocked: items read as missing may be there now.
    void unlocked();
};
