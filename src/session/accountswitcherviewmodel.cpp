/*
 * Supplies the account sheet with rows computed from the AccountManager at each read, so there is
 * no copy to keep in step. Both signals of the manager are passed on as rowsChanged, which makes
 * the rows, count and height be read again. A tap hands the switch to AuthService and asks for
 * dismissal without waiting. Both services come through setters and are held weakly; without a
 * manager the rows are empty.
 */
#include "session/accountswitcherviewmodel.h"

#include <QUrl>
#include <QVariantMap>
#include <algorithm>

#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/mediaurl.h"
#include "session/accountmanager.h"
#include "session/authservice.h"

AccountSwitcherViewModel::AccountSwitcherViewModel(QObject* parent) : QObject(parent) {}

void AccountSwitcherViewModel::setAuthService(AuthService* service) {
    if (m_auth == service)
        return;
    m_auth = service;
    emit authServiceChanged();
}

void AccountSwitcherViewModel::setAccountManager(AccountManager* manager) {
    if (m_accounts == manager)
        return;
    // Drops every connection from the old manager, which would otherwise go on triggering redraws
    // for a list no longer shown.
    if (m_accounts)
        disconnect(m_accounts, nullptr, this, nullptr);
    m_accounts = manager;
    if (manager) {
        // notifyActiveAccountChanged() emits both signals, so one change of the active account
        // raises rowsChanged twice.
        connect(manager, &AccountManager::accountsChanged, this, &AccountSwitcherViewModel::rowsChanged);
        connect(manager, &AccountManager::activeAccountChanged, this, &AccountSwitcherViewModel::rowsChanged);
    }
    emit rowsChanged();
}

QVariantList AccountSwitcherViewModel::rows() const {
    QVariantList out;
    if (!m_accounts)
        return out;
    // The active mark follows the stored id at the time of drawing.
    const QString active = m_accounts->activeAccountId();
    for (const AccountManager::SavedAccount& a : m_accounts->accounts()) {
        const QString name = a.displayName();
        QVariantMap row;
        row.insert(QStringLiteral("id"), a.id);
        row.insert(QStringLiteral("displayName"), name);
        row.insert(QStringLiteral("email"), a.email.value_or(QString()));
        row.insert(QStringLiteral("initial"), Bidi::initial(name));
        row.insert(QStringLiteral("avatarUrl"), avatarVariant(a.avatarUrl.value_or(QString())));
        row.insert(QStringLiteral("isActive"), !active.isEmpty() && a.id == active);
        out.append(row);
    }
    return out;
}

int AccountSwitcherViewModel::count() const { return m_accounts ? m_accounts->count() : 0; }

void AccountSwitcherViewModel::select(const QString& accountId) {
    const QString active = m_accounts ? m_accounts->activeAccountId() : QString();
    // With no active id stored, a tap on any row switches. Without an AuthService the tap merely
    // closes the sheet.
    if ((active.isEmpty() || accountId != active) && m_auth) {
        // The switch outlives the sheet; the sheet does not wait for it.
        m_auth->switchTo(accountId);
    }
    emit dismissRequested();
}

void AccountSwitcherViewModel::addAccount() {
    emit dismissRequested();
    // The sign-in opens once the switcher has gone.
    Clock::singleShot(kAddAccountDelay, this, [this] { emit addAccountRequested(); });
}

int AccountSwitcherViewModel::sheetHeight(int n) {
    // Unclamped, one account gives 2 * 52 + 6 + 48 = 158, raised to 170; two give 156 + 12 + 48 =
    // 216; six give 364 + 36 + 48 = 448, cut to 420.
    const int h = (n + 1) * 52 + n * 6 + 24 + 24;
    return std::max(170, std::min(420, h));
}

QString AccountSwitcherViewModel::avatarVariant(const QString& avatarUrl) {
    // Tested before the suffix is added, since an empty address would otherwise become "/80.jpg"
    // and no longer look empty.
    if (avatarUrl.isEmpty())
        return {};
    const QUrl url = MediaURL::picture(avatarUrl + QStringLiteral("/80.jpg"));
    return url.isEmpty() ? QString() : url.toString();
}
