#pragma once
#include <QString>
#include <optional>

// Secret items keyed by name alone (session tokens, the passcode). Backed by
// the desktop's Secret Service; when none answers, by one private file.
// The passcode lock's own state joins this type later.
class PasscodeManager {
public:
    static std::optional<QString> load(const QString& key);
    static void save(const QString& key, const QString& value);
    static void remove(const QString& key);  // the keychain "delete"
};
