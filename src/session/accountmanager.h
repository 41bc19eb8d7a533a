#pragma once
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "session/users.h"

// The accounts signed in on this machine, in order of first sign-in, kept as
// a JSON list in the user default "brelo_saved_accounts". The active account's
// id is not held here but in "brelo_active_account"; whoever writes that id
// calls notifyActiveAccountChanged() so that views marking the active account
// redraw. One instance for the process; main thread only.
class AccountManager : public QObject {
    Q_OBJECT
    // Each entry: {"id", "email", "firstName", "lastName", "username", "avatarUrl"
    // (absent ones left out), "displayName", "initial", "isActive"}.
    Q_PROPERTY(QVariantList accountList READ accountList NOTIFY accountsChanged)
    Q_PROPERTY(int count READ count NOTIFY accountsChanged)
    // The stored active account id; empty while none is stored.
    Q_PROPERTY(QString activeAccountId READ activeAccountId NOTIFY activeAccountChanged)

public:
    struct SavedAccount {
        QString id;
        std::optional<QString> email;
        std::optional<QString> firstName;
        std::optional<QString> lastName;
        std::optional<QString> username;
        std::optional<QString> avatarUrl;

        // A non-empty user name, else the names joined and trimmed, else "User".
        QString displayName() const;
        bool operator==(const SavedAccount&) const = default;

        static SavedAccount fromUser(const BreloUser& user);
        // The stored form: camelCase keys, absent fields left out.
        QJsonObject toJson() const;
        static std::optional<SavedAccount> fromJson(const QJsonValue& value, QString* error = nullptr);
    };

    static AccountManager& shared();
    // A manager over the stored list (the shared one; tests make their own).
    explicit AccountManager(QObject* parent = nullptr);

    const QList<SavedAccount>& accounts() const { return m_accounts; }
    QVariantList accountList() const;
    int count() const { return int(m_accounts.size()); }
    QString activeAccountId() const;
    std::optional<SavedAccount> account(const QString& id) const;

    // Saves or refreshes the entry of a user (an existing entry keeps its place).
    void addOrUpdate(const BreloUser& user);
    // Forgets an account and deletes its session tokens.
    void remove(const QString& accountId);
    // One-time move of the single-account token items of earlier
    // installations; the items are read without blocking the window's thread.
    QCoro::Task<> migrate(QString userId);

    // Reads the stored list again (run once at creation).
    void reload();
    // The change signal sent by every writer of the active account id.
    void notifyActiveAccountChanged();

signals:
    void accountsChanged();
    void activeAccountChanged();

private:
    void saveAccounts();
    QList<SavedAccount> m_accounts;
};
