#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "session/accountmanager.h"
#include "session/authservice.h"

// The state behind the account switcher sheet: one row per saved account in
// saved order, the active one marked, and the two actions (switch, add).
// The sheet keeps nothing of its own; rows follow the saved accounts and the
// stored active account id.
class AccountSwitcherViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(AccountManager* accountManager READ accountManager WRITE setAccountManager NOTIFY rowsChanged)
    // Each row: {"id", "displayName", "email" (empty when none), "initial",
    // "avatarUrl" (the 80 px variant, empty when there is no valid one), "isActive"}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int count READ count NOTIFY rowsChanged)
    // The sheet's height for the number of saved accounts.
    Q_PROPERTY(int sheetHeight READ sheetHeight NOTIFY rowsChanged)

public:
    explicit AccountSwitcherViewModel(QObject* parent = nullptr);

    AuthService* authService() const { return m_auth.data(); }
    void setAuthService(AuthService* service);
    AccountManager* accountManager() const { return m_accounts.data(); }
    void setAccountManager(AccountManager* manager);

    QVariantList rows() const;
    int count() const;
    int sheetHeight() const { return sheetHeight(count()); }

    // A tap on a row: switches unless it is the active account, and closes
    // the sheet at once in every case.
    Q_INVOKABLE void select(const QString& accountId);
    // The add row: the sheet closes at once; 0.3 s later the presenter is
    // asked to open the sign-in of a further account.
    Q_INVOKABLE void addAccount();
    static constexpr double kAddAccountDelay = 0.3;

    // max(170, min(420, (n + 1) * 52 + n * 6 + 24 + 24))
    static int sheetHeight(int accountCount);
    // The avatar address shown in a row, or empty when there is none or it
    // does not form a valid address.
    static QString avatarVariant(const QString& avatarUrl);

signals:
    void authServiceChanged();
    void rowsChanged();
    void dismissRequested();
    void addAccountRequested();

private:
    QPointer<AuthService> m_auth;
    QPointer<AccountManager> m_accounts;
};
