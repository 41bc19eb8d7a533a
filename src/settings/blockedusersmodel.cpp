/*
 * Lists blocked users for a view and lets them be unblocked. Loading and unblocking each start a
 * coroutine that awaits the service and then calls back into the model through a QPointer, so a
 * reply that comes after the model is gone is dropped. A load replaces the whole list, and an
 * unblock marks its user busy and removes the row only once the service has agreed.
 */
#include "settings/blockedusersmodel.h"

#include <QCoroTask>

#include "platform/bidi.h"
#include "session/accountswitcherviewmodel.h"
#include "session/authservice.h"

namespace {
// The arguments are taken by value because the coroutine can outlive the call that started it;
// references could dangle after co_await.
QCoro::Task<> fetchList(QPointer<AuthService> auth, std::function<void(QList<PublicUser>)> done) {
    auto op = auth->fetchBlockedUsers();
    QList<PublicUser> users = co_await op;
    done(std::move(users));
}

QCoro::Task<> sendUnblock(QPointer<AuthService> auth, QString id, std::function<void(AuthResult<>)> done) {
    auto op = auth->unblockUser(id);
    const AuthResult<> result = co_await op;
    done(result);
}
}  // namespace

BlockedUsersModel::BlockedUsersModel(QObject* parent) : QAbstractListModel(parent) {}

// Sets the service without fetching anything; the rows stay as they are until load() is called.
void BlockedUsersModel::setAuthService(AuthService* auth) {
    if (m_auth == auth)
        return;
    m_auth = auth;
    emit authServiceChanged();
}

// The list is flat: a valid parent is a row, and rows have no children.
int BlockedUsersModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_users.size()); }

QVariant BlockedUsersModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_users.size())
        return {};
    const PublicUser& user = m_users.at(index.row());
    switch (role) {
    case UserIdRole: return user.id;
    case DisplayNameRole: return Bidi::isolate(user.displayName());
    case UsernameRole: return user.username.value_or(QString());
    case InitialRole: return Bidi::initial(user.displayName());
    case AvatarUrlRole: return AccountSwitcherViewModel::avatarVariant(user.avatarUrl.value_or(QString()));
    case BusyRole: return m_busy.contains(user.id);
    }
    return {};
}

QHash<int, QByteArray> BlockedUsersModel::roleNames() const {
    return {{UserIdRole, "userId"},       {DisplayNameRole, "displayName"}, {UsernameRole, "username"},
            {InitialRole, "initial"},     {AvatarUrlRole, "avatarUrl"},     {BusyRole, "busy"}};
}

void BlockedUsersModel::load() {
    if (!m_auth)
        return;
    // Each call outdates the earlier ones: if load 1 answers after load 2 has begun, 1 differs
    // from 2 and its list is dropped.
    const quint64 generation = ++m_loadGeneration;
    QPointer<BlockedUsersModel> self(this);
    fetchList(m_auth, [self, generation](QList<PublicUser> users) {
        if (!self || generation != self->m_loadGeneration)
            return;
        // The list changes as a whole only on this fetch, never on a live update.
        self->beginResetModel();
        self->m_users = std::move(users);
        self->m_busy.clear();
        self->endResetModel();
        emit self->countChanged();
        // load() only lowers this flag and does not raise it, so a reload does not bring the
        // loading state back.
        if (self->m_loading) {
            self->m_loading = false;
            emit self->loadingChanged();
        }
    });
}

void BlockedUsersModel::unblock(const QString& userId) {
    // A second tap while the first request runs finds the user busy and sends nothing.
    if (!m_auth || m_busy.contains(userId) || rowOf(userId) < 0)
        return;
    setBusy(userId, true);
    QPointer<BlockedUsersModel> self(this);
    sendUnblock(m_auth, userId, [self, userId](const AuthResult<>& result) {
        if (!self)
            return;
        // Cleared on failure as well, so that the user can be tried again.
        self->setBusy(userId, false);
        if (!result.ok()) {
            emit self->unblockFailed(result.error().description());
            return;
        }
        // Rows are looked up afresh because the list may have been replaced during the wait. The
        // loop removes each row with this id, and none if it has already gone.
        for (int row = self->rowOf(userId); row >= 0; row = self->rowOf(userId)) {
            self->beginRemoveRows({}, row, row);
            self->m_users.removeAt(row);
            self->endRemoveRows();
        }
        emit self->countChanged();
    });
}

int BlockedUsersModel::rowOf(const QString& userId) const {
    for (int i = 0; i < m_users.size(); ++i)
        if (m_users.at(i).id == userId)
            return i;
    return -1;
}

// The set changes before the signal, since views answer dataChanged by reading the role back
// through data(). Naming BusyRole tells them that the other roles are unchanged.
void BlockedUsersModel::setBusy(const QString& userId, bool busy) {
    if (busy)
        m_busy.insert(userId);
    else
        m_busy.remove(userId);
    for (int i = 0; i < m_users.size(); ++i)
        if (m_users.at(i).id == userId)
            emit dataChanged(index(i), index(i), {BusyRole});
}
