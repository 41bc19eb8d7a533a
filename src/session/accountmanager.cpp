/*
 * Keeps the signed-in accounts as a list in memory and mirrors it to a JSON setting: the
 * constructor reads the setting through reload(), and addOrUpdate() and remove() rewrite it whole
 * through saveAccounts(). The active account id is read from its own setting at each use, so views
 * learn of a new one only through notifyActiveAccountChanged(). Token pairs stay out of the list;
 * they are saved and deleted by account id through APIClient. migrate() brings older pairs under a
 * user's id once, guarded by a stored flag.
 */
#include "session/accountmanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include "platform/bidi.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/settingkeys.h"
#include "session/apiclient.h"
#include "session/displayname.h"
#include "platform/keychain.h"

namespace {
// Read by migrate() only when the pair under "default" is incomplete.
const QString kLegacyAccess = QStringLiteral("com.brelo.auth.access");
const QString kLegacyRefresh = QStringLiteral("com.brelo.auth.refresh");
// Where a token refresh made while no account was active keeps its pair.
const QString kDefaultAccess = QStringLiteral("com.brelo.auth.access.default");
const QString kDefaultRefresh = QStringLiteral("com.brelo.auth.refresh.default");

// An absent value writes no key at all, while a present but empty string is still written.
void put(QJsonObject& o, const char* key, const std::optional<QString>& v) {
    if (v)
        o.insert(QLatin1String(key), *v);
}
}  // namespace

// ---- SavedAccount ----

QString AccountManager::SavedAccount::displayName() const { return personDisplayName(username, firstName, lastName); }

AccountManager::SavedAccount AccountManager::SavedAccount::fromUser(const BreloUser& user) {
    // Filled by position, so the order must match the field order of SavedAccount. Neighbouring
    // fields share one type, and a swapped pair would still compile.
    return {user.id, user.email, user.firstName, user.lastName, user.username, user.avatarUrl};
}

QJsonObject AccountManager::SavedAccount::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}};
    put(o, "email", email);
    put(o, "firstName", firstName);
    put(o, "lastName", lastName);
    put(o, "username", username);
    put(o, "avatarUrl", avatarUrl);
    return o;
}

std::optional<AccountManager::SavedAccount> AccountManager::SavedAccount::fromJson(const QJsonValue& value,
                                                                                   QString* error) {
    if (!value.isObject()) {
        if (error) *error = QStringLiteral("account: not an object");
        return std::nullopt;
    }
    // The keys are read exactly as toJson() wrote them, in camelCase. Errors are checked once
    // after the last field, so a half-filled account is dropped rather than returned.
    Json::Reader r(value.toObject(), Json::Reader::KeysAsIs);
    SavedAccount a;
    a.id = r.string("id");
    a.email = r.optString("email");
    a.firstName = r.optString("firstName");
    a.lastName = r.optString("lastName");
    a.username = r.optString("username");
    a.avatarUrl = r.optString("avatarUrl");
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return a;
}

// ---- AccountManager ----

AccountManager& AccountManager::shared() {
    // The static holds just a pointer, so the manager's destructor does not run at process exit.
    static AccountManager* manager = new AccountManager;
    return *manager;
}

AccountManager::AccountManager(QObject* parent) : QObject(parent) { reload(); }

void AccountManager::reload() {
    QList<SavedAccount> loaded;
    const QByteArray data = SettingKeys::savedAccounts.get().toUtf8();
    // An empty setting means no accounts yet and is not logged as an error.
    if (!data.isEmpty()) {
        QString why;
        const std::optional<QJsonDocument> doc = Json::parse(data, &why);
        if (!doc || !doc->isArray()) {
            Log::ws().error(QStringLiteral("Accounts: saved list unreadable, starting empty"));
        } else {
            // One damaged entry costs only itself.
            const QJsonArray array = doc->array();
            for (qsizetype i = 0; i < array.size(); ++i) {
                QString entryError;
                if (std::optional<SavedAccount> a = SavedAccount::fromJson(array.at(i), &entryError))
                    loaded.push_back(std::move(*a));
                else
                    Log::ws().error(QStringLiteral("Accounts: skipped saved entry %1: %2").arg(i).arg(entryError));
            }
        }
    }
    // Replaces the whole list and signals even when nothing differs. Entries skipped above remain
    // in the stored text until the next saveAccounts() writes this list over it.
    m_accounts = std::move(loaded);
    emit accountsChanged();
}

void AccountManager::saveAccounts() {
    QJsonArray array;
    // as_const keeps the loop from detaching the list when its data is shared with a copy.
    for (const SavedAccount& a : std::as_const(m_accounts))
        array.append(a.toJson());
    SettingKeys::savedAccounts.set(QString::fromUtf8(Json::compact(array)));
}

QVariantList AccountManager::accountList() const {
    const QString active = activeAccountId();
    QVariantList out;
    for (const SavedAccount& a : m_accounts) {
        QVariantMap m = a.toJson().toVariantMap();
        const QString name = a.displayName();
        m.insert(QStringLiteral("displayName"), name);
        m.insert(QStringLiteral("initial"), Bidi::initial(name));
        // Without the emptiness test, an entry with an empty id would be marked active while no
        // account is.
        m.insert(QStringLiteral("isActive"), !active.isEmpty() && a.id == active);
        out.push_back(m);
    }
    return out;
}

QString AccountManager::activeAccountId() const {
    return SettingKeys::activeAccount.get().value_or(QString());
}

std::optional<AccountManager::SavedAccount> AccountManager::account(const QString& id) const {
    for (const SavedAccount& a : m_accounts)
        if (a.id == id)
            return a;
    return std::nullopt;
}

void AccountManager::addOrUpdate(const BreloUser& user) {
    const SavedAccount entry = SavedAccount::fromUser(user);
    // Stays true for a new entry, which therefore always signals. With A and B saved, new data for
    // A replaces it in first place, and an unknown C goes to the end.
    bool changed = true;
    bool found = false;
    for (SavedAccount& a : m_accounts) {
        if (a.id == entry.id) {
            changed = !(a == entry);
            a = entry;
            found = true;
            break;
        }
    }
    if (!found)
        m_accounts.push_back(entry);
    // The list is stored even when nothing changed; only the signal depends on a difference.
    saveAccounts();
    if (changed)
        emit accountsChanged();
}

void AccountManager::remove(const QString& accountId) {
    // An unknown id removes nothing here, yet its tokens are still deleted and the signal still
    // goes out. The stored active id is left as it is.
    m_accounts.removeIf([&](const SavedAccount& a) { return a.id == accountId; });
    APIClient::deleteTokens(accountId);
    saveAccounts();
    emit accountsChanged();
}

// The id is taken by value because the coroutine uses it after suspensions, when a caller's string
// may be gone.
QCoro::Task<> AccountManager::migrate(QString userId) {
    if (SettingKeys::accountsMigrated.get())
        co_return;
    // The manager may be destroyed during any of the waits below, so this is checked before
    // members are used again.
    QPointer<AccountManager> self(this);
    // A refresh made while no account was active left a newer pair under
    // "default"; the legacy pair is then stale (its refresh token rotated away).
    const std::optional<QString> defaultAccess = co_await Keychain::loadAsync(kDefaultAccess);
    const std::optional<QString> defaultRefresh = co_await Keychain::loadAsync(kDefaultRefresh);
    std::optional<QString> access;
    std::optional<QString> refresh;
    // A pair counts only when both halves are there: a default access token without its refresh
    // token falls back to the legacy pair.
    if (!defaultAccess || !defaultRefresh) {
        access = co_await Keychain::loadAsync(kLegacyAccess);
        if (access)
            refresh = co_await Keychain::loadAsync(kLegacyRefresh);
    }
    // Another call finished the move meanwhile.
    if (!self || SettingKeys::accountsMigrated.get())
        co_return;
    // From here on nothing suspends, so no second call on the main thread can slip in between the
    // flag check and the flag's setting. Each branch saves the pair under the user's id before
    // removing the old items. The delete is skipped when the id is itself "default", since it
    // would take away the pair just saved.
    if (defaultAccess && defaultRefresh) {
        APIClient::saveTokens(*defaultAccess, *defaultRefresh, userId);
        if (userId != QLatin1String("default"))
            APIClient::deleteTokens(QStringLiteral("default"));
        Keychain::remove(kLegacyAccess);
        Keychain::remove(kLegacyRefresh);
    } else if (access && refresh) {
        APIClient::saveTokens(*access, *refresh, userId);
        Keychain::remove(kLegacyAccess);
        Keychain::remove(kLegacyRefresh);
    }
    // Reached even when no complete pair was found, so the user becomes active and the migration
    // counts as done either way. The id is stored before the notification because listeners read
    // it back from the setting.
    SettingKeys::activeAccount.set(userId);
    notifyActiveAccountChanged();
    SettingKeys::accountsMigrated.set(true);
}

void AccountManager::notifyActiveAccountChanged() {
    emit activeAccountChanged();
    // The active mark is part of each entry.
    emit accountsChanged();
}
