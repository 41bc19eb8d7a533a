#pragma once
#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "session/users.h"
#include "session/authservice.h"

// The users the signed-in account has blocked, in the service's order, each
// with its unblock action. A row goes only when the service accepted the
// unblocking; a refusal keeps it and is reported through unblockFailed().
// While a row's request runs its button is disabled (`busy`).
class BlockedUsersModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        UserIdRole = Qt::UserRole + 1,
        DisplayNameRole,
        UsernameRole,   // empty when the user has none
        InitialRole,
        AvatarUrlRole,  // the 80 px variant, empty when there is no valid one
        BusyRole,
    };

    explicit BlockedUsersModel(QObject* parent = nullptr);

    AuthService* authService() const { return m_auth.data(); }
    void setAuthService(AuthService* auth);
    bool isLoading() const { return m_loading; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Fetches the list (the screen appeared). A failed fetch gives an empty list.
    Q_INVOKABLE void load();
    Q_INVOKABLE void unblock(const QString& userId);

signals:
    void authServiceChanged();
    void loadingChanged();
    void countChanged();
    // The service refused or could not be reached; `message` is the error's text.
    void unblockFailed(const QString& message);

private:
    int rowOf(const QString& userId) const;
    void setBusy(const QString& userId, bool busy);

    QPointer<AuthService> m_auth;
    QList<PublicUser> m_users;
    QSet<QString> m_busy;
    bool m_loading = true;
    quint64 m_loadGeneration = 0;
};
