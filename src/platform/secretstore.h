#pragma once
#include <QCoroTask>
#include <QString>
#include <optional>

// Per-user store of secret items (session tokens, the passcode), each keyed by
// its name alone. Calls never fail visibly: a failed read is a missing item,
// a failed write is dropped.
//
// Two ways to call it:
// - load/save/remove are synchronous and may come from any thread; with the
//   Secret Service they block the caller until it answers (an unlock prompt
//   included), so the window's thread uses them only where it must;
// - loadAsync/saveLater/removeLater are for a thread whose event loop runs
//   GLib's (Qt's main thread): the Secret Service's answer is awaited on the
//   event loop, so the window keeps painting meanwhile. saveLater and
//   removeLater return at once; the service gets the writes in the
//   background, one after the other in the order given. Reads of an item
//   asked while its lookup is out share that lookup. Elsewhere they fall
//   back to the synchronous calls.
// What this process wrote or read from the Secret Service is kept in memory:
// a later read of the same item is answered from there without asking the
// service, and a write is seen by every read from the moment it is made.
// A write the service refuses is logged and forgotten, so the next read asks
// the service again. A load answers as of when it was asked; a write made
// while it waits is not undone by its answer.
//
// Backends:
// - the desktop's Secret Service (libsecret): one item per key in the default
//   collection, schema named by the app identifier with the string attribute
//   "account" = key, label "Brelo: <key>";
// - one private JSON file (mode 0600) in the app's data folder, used for the
//   rest of the process when there is no Secret Service at all: no session
//   bus, or nobody owns or can start its bus name. A service that is there
//   but fails a call (a dismissed prompt, a time-out) is never replaced by
//   the file: that call fails alone.
// When the service is there and the file is left from an earlier run, its
// items move into the service (on the window's thread in the background) and
// the file goes once they have all moved. Removing an item removes it
// from both places.
// A refusal to store (the prompt to create or unlock a keyring dismissed) is
// the user's choice and is remembered across runs (a marker beside the
// file): while it stands, items stay in the file and the service is not
// asked to store, so its prompt does not come back at every start. It is
// dropped once a start finds the default collection there and unlocked
// (moving the items then asks nothing).
//
// Locked keyrings: a Secret Service answers a lookup in a locked collection
// with "nothing", without asking to unlock it. lockedFor() tells such a
// missing item from one that is not there, and unlockFor() asks the service
// to unlock (the desktop's own prompt); after an unlock, items known to be
// missing are asked for again.
class SecretStore {
public:
    enum class Backend {
        Undecided,      // nothing called yet: the first call probes the Secret Service
        SecretService,
        File,
    };

    static std::optional<QString> load(const QString& key);
    static void save(const QString& key, const QString& value);  // replaces an existing item
    static void remove(const QString& key);

    static QCoro::Task<std::optional<QString>> loadAsync(QString key);
    static void saveLater(const QString& key, const QString& value);
    static void removeLater(const QString& key);

    // Whether `key`, not found, may sit in a locked collection: the default
    // collection is there and locked. Never true with the file.
    static QCoro::Task<bool> lockedFor(QString key);
    enum class Unlock {
        Unlocked,       // reads ask the service again
        Dismissed,      // the user cancelled the prompt
        NothingLocked,  // nothing that may hold the item is locked
        Failed,         // the service did not answer
    };
    // Asks the Secret Service to unlock what may hold `key` (the desktop's
    // prompt); on the window's thread without blocking it.
    static QCoro::Task<Unlock> unlockFor(QString key);
    // Whether a refusal to store stands (this run's or an earlier one's).
    static bool storesRefused();

    static Backend backend();
    // Whether writes made with saveLater/removeLater still wait for the
    // Secret Service's answer.
    static bool writesPending();
    // The private file in use, or the one a fallback would use
    // (<AppDataLocation>/secrets.json).
    static QString filePath();

    // Test hooks. useFile: the file backend at `path` from now on.
    // useSecretService: the Secret Service from now on, without any fallback.
    // useAutomatic: back to probing on the next call, with the file at `path`
    // (empty: the default location).
    static void useFile(const QString& path);
    static void useSecretService();
    static void useAutomatic(const QString& path = QString());
};
