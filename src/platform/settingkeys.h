#pragma once
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

#include "platform/userdefaults.h"

// One user default: its key, as stored in the defaults file (keys never
// change, stored files rely on them), its type and the value it has while
// nothing (or a value of another type) is stored.
template <class T>
class Setting {
public:
    Setting(const char* key, T fallback) : m_key(key), m_fallback(fallback) {}

    QString key() const { return QString::fromLatin1(m_key); }
    const T& fallback() const { return m_fallback; }
    // Whether a changed() key names this setting.
    bool is(const QString& key) const { return key == QLatin1String(m_key); }

    bool isStored() const { return UserDefaults::standard().contains(key()); }
    T get() const;
    void set(const T& value) const { UserDefaults::standard().setValue(key(), QVariant::fromValue(value)); }
    void remove() const { UserDefaults::standard().remove(key()); }

private:
    const char* m_key;
    T m_fallback;
};

// A stored true/false; a stored number counts as true unless 0.
template <>
inline bool Setting<bool>::get() const {
    return UserDefaults::standard().boolValue(key(), m_fallback);
}
template <>
inline double Setting<double>::get() const {
    return UserDefaults::standard().doubleValue(key(), m_fallback);
}
template <>
inline qint64 Setting<qint64>::get() const {
    return UserDefaults::standard().intValue(key(), m_fallback);
}
template <>
inline QString Setting<QString>::get() const {
    return UserDefaults::standard().string(key()).value_or(m_fallback);
}
// No fallback value: nullopt while no string is stored.
template <>
inline std::optional<QString> Setting<std::optional<QString>>::get() const {
    return UserDefaults::standard().string(key());
}
template <>
inline void Setting<std::optional<QString>>::set(const std::optional<QString>& value) const {
    if (value)
        UserDefaults::standard().setValue(key(), *value);
    else
        UserDefaults::standard().remove(key());
}
template <>
inline QStringList Setting<QStringList>::get() const {
    return UserDefaults::standard().stringList(key());
}

// Every user default the application stores, declared once.
namespace SettingKeys {
// Appearance: sizes in points (a stored 0 stands for the default).
inline const Setting<double> fontSize{"brelo_font_size", 16};
inline const Setting<double> bubbleCorners{"brelo_bubble_corners", 16};
inline const Setting<QString> accentPreset{"brelo_accent_color", QStringLiteral("violet")};
inline const Setting<QString> backgroundPreset{"brelo_bg_preset", QStringLiteral("midnight")};
// Colours as hue, saturation and brightness in 0..1; a colour's stored values
// count only once its hue is stored.
inline const Setting<double> accentHue{"brelo_accent_hue", 0.73};
inline const Setting<double> accentSaturation{"brelo_accent_sat", 0.63};
inline const Setting<double> accentBrightness{"brelo_accent_bri", 0.96};
inline const Setting<double> appHue{"brelo_app_hue", 0};
inline const Setting<double> appSaturation{"brelo_app_sat", 0};
inline const Setting<double> appBrightness{"brelo_app_bri", 0.04};

// Where the "All" tab stands among the folder tabs.
inline const Setting<qint64> allFolderPosition{"chats.folder.all_position", 0};

inline const Setting<bool> notifications{"brelo_notifications", true};
inline const Setting<bool> haptics{"brelo_haptics", true};
// The language code the user chose; none follows the system.
inline const Setting<std::optional<QString>> language{"brelo_language", std::nullopt};

// Accounts: the signed-in account's user id, the saved accounts (a JSON
// list) and whether the single-account data was moved to them.
inline const Setting<std::optional<QString>> activeAccount{"brelo_active_account", std::nullopt};
inline const Setting<QString> savedAccounts{"brelo_saved_accounts", QString()};
inline const Setting<bool> accountsMigrated{"brelo_accounts_migrated", false};

// GStreamer descriptions of the sound output and input.
inline const Setting<QString> audioSink{"media.audioSink", QStringLiteral("autoaudiosink")};
inline const Setting<QString> audioSource{"media.audioSource", QStringLiteral("autoaudiosrc")};

// The folders the last picture and the last other file were picked from
// (local paths), where the next dialog of that kind opens.
inline const Setting<std::optional<QString>> lastPictureFolder{"files.last_picture_folder", std::nullopt};
inline const Setting<std::optional<QString>> lastFileFolder{"files.last_file_folder", std::nullopt};

// Messages hidden on this device only ("<chat id>:<message id>").
inline const Setting<QStringList> hiddenMessages{"brelo_hidden_messages", QStringList()};

// Per-account documents: the key of an account's contact list and of its
// pending contact edits.
inline QString contactsOf(const QString& account) { return QStringLiteral("brelo_contacts_") + account; }
inline QString contactEditsOf(const QString& account) { return QStringLiteral("brelo_contact_edits_") + account; }
}  // namespace SettingKeys
