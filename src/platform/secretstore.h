#pragma once
#include <QString>
#include <optional>

// Per-user store of secret items (session tokens, the passcode), each keyed by
// its name alone. Calls are synchronous, may come from any thread and never
// fail visibly: a failed read is a missing item, a failed write is dropped.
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
// items move into the service and the file goes. Removing an item removes it
// from both places.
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

    static Backend backend();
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
