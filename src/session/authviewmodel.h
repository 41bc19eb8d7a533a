#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "session/authservice.h"

// The state behind the sign-in screen: its three steps (e-mail, code, user
// name), the typed texts, the last failure, and the live availability check of
// the user name. Every request goes through AuthService; this object only
// collects input, cleans the user name, debounces the check and moves between
// steps. The screen builds one per appearance with `initialStep` and
// `isAddingAccount`, then calls appear().
class AuthViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    enum class Step { Email, Code, Username };
    Q_ENUM(Step)
    // The line under the user-name field. CheckFailed: the availability
    // check could not be made (no network, a refused or unreadable answer).
    enum class UsernameStatus { None, TooShort, Available, Taken, CheckFailed };
    Q_ENUM(UsernameStatus)

private:
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(Step initialStep READ initialStep WRITE setInitialStep NOTIFY initialStepChanged)
    Q_PROPERTY(bool isAddingAccount READ isAddingAccount WRITE setAddingAccount NOTIFY isAddingAccountChanged)
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    // Always in cleaned form: writing a text with other characters stores the
    // cleaned text instead.
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // The answer of the last completed availability check: true, false, or
    // nothing (undefined in QML) while unknown, also after a check that failed.
    Q_PROPERTY(QVariant usernameAvailable READ usernameAvailableValue NOTIFY usernameAvailableChanged)
    Q_PROPERTY(UsernameStatus usernameStatus READ usernameStatus NOTIFY usernameStatusChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool canSendCode READ canSendCode NOTIFY buttonsChanged)
    Q_PROPERTY(bool canVerify READ canVerify NOTIFY buttonsChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY buttonsChanged)
    Q_PROPERTY(bool showsCancel READ showsCancel NOTIFY stepChanged)
    Q_PROPERTY(bool showsErrorLine READ showsErrorLine NOTIFY errorMessageChanged)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY textsChanged)

public:
    explicit AuthViewModel(QObject* parent = nullptr);
    ~AuthViewModel() override;

    AuthService* authService() const { return m_auth.data(); }
    void setAuthService(AuthService* service);
    Step initialStep() const { return m_initialStep; }
    void setInitialStep(Step step);
    bool isAddingAccount() const { return m_isAddingAccount; }
    void setAddingAccount(bool adding);

    Step step() const { return m_step; }
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString code() const { return m_code; }
    void setCode(const QString& code);
    QString username() const { return m_username; }
    void setUsername(const QString& text);
    QString errorMessage() const { return m_errorMessage; }
    std::optional<bool> usernameAvailable() const { return m_available; }
    QVariant usernameAvailableValue() const { return m_available ? QVariant(*m_available) : QVariant(); }
    UsernameStatus usernameStatus() const;
    bool isLoading() const;
    bool canSendCode() const;
    bool canVerify() const;
    bool canContinue() const;
    bool showsCancel() const;
    bool showsErrorLine() const { return !m_errorMessage.isEmpty(); }
    QString title() const;
    QString subtitle() const;

    // The screen came on screen: back to the initial step; in add-account mode
    // the service is told that an account is being added.
    Q_INVOKABLE void appear();
    // The three actions; each clears the error line and runs on its own (the
    // request finishes even when the screen is gone).
    Q_INVOKABLE void sendCode();
    Q_INVOKABLE void verify();
    Q_INVOKABLE void completeRegistration();
    // From the code step back to the e-mail step (its back button, Escape).
    Q_INVOKABLE void back();
    // The cancel button of the add-account sheet.
    Q_INVOKABLE void cancel();
    // The add-account sheet went away, by any means: add-account mode ends.
    Q_INVOKABLE void disappear();

    static constexpr double kCheckDelay = 0.4;  // seconds of quiet before a name is checked

signals:
    void authServiceChanged();
    void initialStepChanged();
    void isAddingAccountChanged();
    void stepChanged();
    void emailChanged();
    void codeChanged();
    void usernameChanged();
    void errorMessageChanged();
    void usernameAvailableChanged();
    void usernameStatusChanged();
    void isLoadingChanged();
    void buttonsChanged();
    void textsChanged();
    // The screen should close (the add-account sheet; at the root the shell
    // replaces the screen once the session is complete).
    void dismissRequested();
    // A user-name check was sent to the service (after the quiet period).
    void usernameCheckStarted(const QString& name);

private:
    void onUsernameChange(const QString& text);
    void cancelPendingCheck();
    void setStep(Step step);
    void setErrorMessage(const QString& text);
    void setAvailable(std::optional<bool> available);
    void setCheckFailed(bool failed);
    void refreshDerived();

    QCoro::Task<> runSendCode(QString email);
    QCoro::Task<> runVerify(QString email, QString code);
    QCoro::Task<> runCompleteRegistration(QString name);
    QCoro::Task<> runCheck(QString name, quint64 generation);

    QPointer<AuthService> m_auth;
    Step m_initialStep = Step::Email;
    bool m_isAddingAccount = false;
    Step m_step = Step::Email;
    QString m_email;
    QString m_code;
    QString m_username;
    QString m_errorMessage;
    std::optional<bool> m_available;
    bool m_checkFailed = false;  // the last check of the name in the field failed
    UsernameStatus m_lastStatus = UsernameStatus::None;
    // The pending quiet period before a check; a generation counter drops the
    // answer of any check overtaken by a later change.
    QPointer<QTimer> m_checkTimer;
    quint64 m_checkGeneration = 0;
    QMetaObject::Connection m_loadingConnection;
};
