#pragma once
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "session/authservice.h"

// The settings tab's root: the own account as the header and the details
// card show it, the notifications and haptics switches (user defaults
// "brelo_notifications" and "brelo_haptics"), sign-out and the account
// deletion flow (idle, confirming, deleting, failed). It announces
// "brelo.settingsDidChange" on every change of either stored switch value,
// whoever wrote it, and asks for the wallet screen on every change of the
// shell's wallet request counter after the first value it is given.
class ProfileViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(int walletPushRequest READ walletPushRequest WRITE setWalletPushRequest NOTIFY walletPushRequestChanged)

    Q_PROPERTY(bool hasCurrentUser READ hasCurrentUser NOTIFY userChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY userChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString initial READ initial NOTIFY userChanged)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY userChanged)
    Q_PROPERTY(bool hasUsername READ hasUsername NOTIFY userChanged)
    Q_PROPERTY(QString username READ username NOTIFY userChanged)
    Q_PROPERTY(QString bio READ bio NOTIFY userChanged)
    // Rows of the details card: {icon, titleKey, value, dividerBefore}.
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY userChanged)

    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled
                   NOTIFY notificationsEnabledChanged)
    Q_PROPERTY(bool hapticsEnabled READ hapticsEnabled WRITE setHapticsEnabled NOTIFY hapticsEnabledChanged)

    Q_PROPERTY(bool showDeleteConfirm READ showDeleteConfirm NOTIFY deleteStateChanged)
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY deleteStateChanged)
    Q_PROPERTY(bool hasDeleteError READ hasDeleteError NOTIFY deleteStateChanged)
    Q_PROPERTY(QString deleteError READ deleteError NOTIFY deleteStateChanged)

public:
    explicit ProfileViewModel(QObject* parent = nullptr);

    AuthService* authService() const { return m_auth; }
    void setAuthService(AuthService* auth);
    int walletPushRequest() const { return m_walletPushRequest.value_or(0); }
    void setWalletPushRequest(int value);

    bool hasCurrentUser() const;
    QString userId() const;
    QString displayName() const;
    QString initial() const;
    QUrl avatarUrl() const;
    bool hasUsername() const;
    QString username() const;
    QString bio() const;
    QVariantList detailRows() const;

    bool notificationsEnabled() const { return m_notifications; }
    void setNotificationsEnabled(bool on);
    bool hapticsEnabled() const { return m_haptics; }
    void setHapticsEnabled(bool on);

    bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    bool isDeleting() const { return m_isDeleting; }
    bool hasDeleteError() const { return m_deleteError.has_value(); }
    QString deleteError() const { return m_deleteError.value_or(QString()); }

    Q_INVOKABLE void signOut();
    // The delete button: opens the confirmation (not while a deletion runs).
    Q_INVOKABLE void requestDelete();
    Q_INVOKABLE void cancelDelete();
    // The confirmation's destructive button.
    Q_INVOKABLE void confirmDelete();
    // "OK" of the error dialog.
    Q_INVOKABLE void dismissDeleteError();

signals:
    void authServiceChanged();
    void walletPushRequestChanged();
    void userChanged();
    void notificationsEnabledChanged();
    void hapticsEnabledChanged();
    void deleteStateChanged();
    // The wallet screen should be pushed under "wallet".
    void walletRequested();

private:
    void onDefaultChanged(const QString& key);
    QCoro::Task<> performDeleteAccount();

    QPointer<AuthService> m_auth;
    QMetaObject::Connection m_userConnection;
    std::optional<int> m_walletPushRequest;
    bool m_notifications = true;
    bool m_haptics = true;
    bool m_showDeleteConfirm = false;
    bool m_isDeleting = false;
    std::optional<QString> m_deleteError;
};
