/*
 * Supplies the privacy screen with display texts and backs the option lists opened from it.
 * Choices are read from PrivacyPrefs on each call and not cached here, so a change signal is
 * enough to refresh them. PrivacyOptionModel writes a choice through PrivacyPrefs, and the
 * screen's model learns of it from the shared user defaults; the two models need no link to each
 * other.
 */
#include "settings/privacyviewmodel.h"

#include <QCoroTask>

#include "platform/l10n.h"
#include "platform/userdefaults.h"
#include "session/authservice.h"
#include "settings/passcodemanager.h"
#include "settings/privacyprefs.h"

namespace {
struct VisibilityRow {
    const char* icon;
    const char* tint;
    const char* titleKey;
    const char* storageKey;
};
// Rows appear in this order. Each storage key has to be in PrivacyPrefs::keys() as well, or its
// value would outlast a change of account. Auto-delete has its own getter and other options, so it
// is not in the table.
constexpr VisibilityRow kVisibilityRows[] = {
    {"eye", "#0A84FF", "privacy_last_seen", "last_seen_privacy"},
    {"person.2", "#30D158", "privacy_groups", "groups_privacy"},
    {"person.crop.circle", "#BF5AF2", "privacy_profile_photos", "profile_photos_privacy"},
    {"info.circle", "#5E5CE6", "privacy_bio", "bio_privacy"},
    {"mic", "#FF375F", "privacy_voice", "voice_privacy"},
    {"arrowshape.turn.up.right", "#FF9F0A", "privacy_forwards", "forwards_privacy"},
    {"message", "#64D2FF", "privacy_messages", "messages_privacy"},
};

// Carries the title's key, not its text; optionTitle() translates it on use, so the lists need no
// rebuilding for a new language.
QVariantMap option(const char* id, const char* titleKey) {
    return {{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("titleKey"), QString::fromLatin1(titleKey)}};
}

// The pointer and callback are copied into the coroutine's frame, which lets the fetch go on after
// refreshBlockedCount() has returned.
QCoro::Task<> countBlocked(QPointer<AuthService> auth, std::function<void(int)> done) {
    auto op = auth->fetchBlockedUsers();
    const QList<PublicUser> users = co_await op;
    done(int(users.size()));
}
}  // namespace

PrivacyViewModel::PrivacyViewModel(QObject* parent) : QObject(parent) {
    // Any writer of the defaults (an option list, the settings reader) may
    // have changed a choice.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, &PrivacyViewModel::valuesChanged);
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        emit valuesChanged();
        emit passcodeChanged();
        emit emailChanged();
    });
    setPasscode(&PasscodeManager::shared());
}

void PrivacyViewModel::setAuthService(AuthService* auth) {
    // Setting the same service again must stop here, or a second connection would emit
    // emailChanged twice for each change.
    if (m_auth == auth)
        return;
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (m_auth)
        connect(m_auth, &AuthService::currentUserChanged, this, &PrivacyViewModel::emailChanged);
    emit authServiceChanged();
    emit emailChanged();
}

void PrivacyViewModel::setPasscode(PasscodeManager* manager) {
    if (m_passcode == manager)
        return;
    // Cuts only the old manager's connections to this object, so its later changes no longer
    // refresh the screen; its other listeners are untouched.
    if (m_passcode)
        disconnect(m_passcode, nullptr, this, nullptr);
    m_passcode = manager;
    if (m_passcode)
        connect(m_passcode, &PasscodeManager::isSetChanged, this, &PrivacyViewModel::passcodeChanged);
    emit passcodeChanged();
}

PrivacyPrefs& PrivacyViewModel::prefs() const { return m_prefs ? *m_prefs : PrivacyPrefs::shared(); }

// Null goes back to the shared store. No connection to the store is needed, because its values
// live in the shared user defaults, already watched by the constructor.
void PrivacyViewModel::setPrefs(PrivacyPrefs* prefs) {
    m_prefs = prefs;
    emit valuesChanged();
}

QString PrivacyViewModel::passcodeValue() const {
    // Without a manager the row reads as off.
    const bool on = m_passcode && m_passcode->isSet();
    return L10n::shared().localized(on ? QStringLiteral("on") : QStringLiteral("off"));
}

QString PrivacyViewModel::autodeleteValue() const {
    const QString key = QStringLiteral("autodelete");
    // A stored "1week" is shown as the translation of "autodelete_1week"; with nothing stored, the
    // default "off" is looked up instead.
    return optionTitle(autodeleteOptions(), prefs().string(key, PrivacyPrefs::defaultFor(key)));
}

QString PrivacyViewModel::email() const {
    const QString mail = m_auth ? m_auth->currentUserEmail() : QString();
    return mail.isEmpty() ? QStringLiteral("\u2014") : mail;
}

// `titleKey` is handed over untranslated, while `value` is already display text: a stored
// "contacts" becomes the translation of "privacy_contacts". That is why a language change has to
// emit valuesChanged.
QVariantList PrivacyViewModel::visibilityRows() const {
    const QVariantList choices = visibilityOptions();
    QVariantList rows;
    for (const VisibilityRow& row : kVisibilityRows) {
        const QString storageKey = QString::fromLatin1(row.storageKey);
        rows.append(QVariantMap{
            {QStringLiteral("icon"), QString::fromLatin1(row.icon)},
            {QStringLiteral("tint"), QString::fromLatin1(row.tint)},
            {QStringLiteral("titleKey"), QString::fromLatin1(row.titleKey)},
            {QStringLiteral("storageKey"), storageKey},
            {QStringLiteral("value"), optionTitle(choices, prefs().string(storageKey, QStringLiteral("everybody")))},
        });
    }
    return rows;
}

void PrivacyViewModel::refreshBlockedCount() {
    if (!m_auth)
        return;
    // Only the latest request may set the count: once request 2 is out, a late answer to request 1
    // is dropped. An unchanged count emits nothing.
    const quint64 generation = ++m_countGeneration;
    QPointer<PrivacyViewModel> self(this);
    countBlocked(m_auth, [self, generation](int count) {
        if (!self || generation != self->m_countGeneration || self->m_blockedCount == count)
            return;
        self->m_blockedCount = count;
        emit self->blockedCountChanged();
    });
}

// The ids are what gets stored and sent to the service, so renaming one would leave saved choices
// without a title. "everybody" and "off" must also match PrivacyPrefs::defaultFor().
QVariantList PrivacyViewModel::options(Table table) {
    if (table == Table::Visibility)
        return {option("everybody", "privacy_everybody"), option("contacts", "privacy_contacts"),
                option("nobody", "privacy_nobody")};
    return {option("off", "off"), option("1day", "autodelete_1day"), option("1week", "autodelete_1week"),
            option("1month", "autodelete_1month")};
}

QString PrivacyViewModel::optionTitle(const QVariantList& options, const QString& value) {
    for (const QVariant& o : options) {
        const QVariantMap map = o.toMap();
        if (map.value(QStringLiteral("id")).toString() == value)
            return L10n::shared().localized(map.value(QStringLiteral("titleKey")).toString());
    }
    // A value that none of the options has gives an empty text, not the default's title.
    return {};
}

// ---- PrivacyOptionModel ----

PrivacyOptionModel::PrivacyOptionModel(QObject* parent) : QObject(parent) {}

void PrivacyOptionModel::setTitleKey(const QString& key) {
    m_titleKey = key;
    emit changed();
}

// Changing the key, here or through the other setters, does not touch the selection. reload()
// reads it with the key and default held at that moment, so it has to come after both are set.
void PrivacyOptionModel::setStorageKey(const QString& key) {
    m_storageKey = key;
    emit changed();
}

void PrivacyOptionModel::setDefaultValue(const QString& value) {
    m_defaultValue = value;
    emit changed();
}

void PrivacyOptionModel::setOptions(const QVariantList& options) {
    m_options = options;
    emit changed();
}

void PrivacyOptionModel::setPrefs(PrivacyPrefs* prefs) { m_prefs = prefs; }

PrivacyPrefs& PrivacyOptionModel::prefs() const { return m_prefs ? *m_prefs : PrivacyPrefs::shared(); }

void PrivacyOptionModel::reload() { setSelected(prefs().string(m_storageKey, m_defaultValue)); }

void PrivacyOptionModel::choose(const QString& id) {
    // Without a key the choice would be stored under the bare prefix "privacy." and pushed as a
    // member with an empty name.
    if (m_storageKey.isEmpty())
        return;
    // The selection moves at once, without waiting for the service. Choosing the current id again
    // emits no selectedChanged but is still stored and pushed.
    setSelected(id);
    prefs().set(m_storageKey, id);
}

void PrivacyOptionModel::setSelected(const QString& id) {
    if (m_selected == id)
        return;
    m_selected = id;
    emit selectedChanged();
}
