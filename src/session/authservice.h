#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <utility>

#include "session/apierror.h"
#include "session/users.h"

// What an operation of the session service reports when it fails: a refusal
// carrying the service's own message, the service's two fixed cases, or a
// failure of the REST client (transport, token, reply decoding) unchanged.
struct AuthError {
    enum class Kind {
        Server,           // the service's message
        Network,          // "No network connection"
        InvalidResponse,  // "Invalid server response"
        Client,           // the REST client's error, passed through
    };
    Kind kind = Kind::Network;
    QString message;  // Server only
    ApiError client;  // Client only

    static AuthError server(const QString& message) { return {Kind::Server, message, {}}; }
    static AuthError network() { return {Kind::Network, {}, {}}; }
    static AuthError invalidResponse() { return {Kind::InvalidResponse, {}, {}}; }
    static AuthError fromClient(const ApiError& e) { return {Kind::Client, {}, e}; }
    static AuthError decoding(const QString& what) { return fromClient(ApiError::decoding(what)); }

    // The text shown to the user.
    QString description() const;
    bool isServer() const { return kind == Kind::Server; }
};

// A value, or the error of a failed operation.
template <class T = void>
class AuthResult {
public:
    AuthResult() : m_error(AuthError::network()) {}  // an error until a value is given
    AuthResult(T value) : m_value(std::move(value)) {}
    AuthResult(AuthError error) : m_error(std::move(error)) {}
    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *m_value; }
    const T& operator*() const { return *m_value; }
    const AuthError& error() const { return *m_error; }

private:
    std::optional<T> m_value;
    std::optional<AuthError> m_error;
};

template <>
class AuthResult<void> {
public:
    AuthResult() = default;
    AuthResult(AuthError error) : m_error(std::move(error)) {}
    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const AuthError& error() const { return *m_error; }

private:
    std::optional<AuthError> m_error;
};

// The answer of the user-name availability check.
struct UsernameCheck {
    bool available = false;
    std::optional<QString> error;  // "Invalid username", "Network error", "Error checking", "Username already taken"
    // The search could not be made or its answer not read: nothing is known
    // of the name ("Network error", "Error checking").
    bool failed() const {
        return error && (*error == QLatin1String("Network error") || *error == QLatin1String("Error checking"));
    }
    bool operator==(const UsernameCheck&) const = default;
};

// The session service: restores the stored session at start, signs in by
// e-mail code, lets a new account choose its user name, signs out, deletes
// the account, switches between saved accounts, and changes the own profile.
// One instance for the process, created by BreloApp. Everything runs on the
// main thread.
//
// Screens observe the properties below. The coroutine operations are for C++
// callers (view models, the shell); the start...() invokables run the same
// operations for QML and report through the matching ...Finished signal.
class AuthService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool needsUsername READ needsUsername NOTIFY needsUsernameChanged)
    Q_PROPERTY(bool isAddingAccount READ isAddingAccount WRITE setAddingAccount NOTIFY isAddingAccountChanged)
    Q_PROPERTY(bool isRestoringSession READ isRestoringSession NOTIFY isRestoringSessionChanged)
    // The stored session could not be checked yet (no network, service busy):
    // the saved account is shown meanwhile and the check is retried.
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY isConnectingChanged)
    // The account shown as signed in (empty texts while there is none).
    Q_PROPERTY(bool hasCurrentUser READ hasCurrentUser NOTIFY currentUserChanged)
    Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY currentUserChanged)
    Q_PROPERTY(QString currentUserDisplayName READ currentUserDisplayName NOTIFY currentUserChanged)
    Q_PROPERTY(QString currentUserUsername READ currentUserUsername NOTIFY currentUserChanged)
    Q_PROPERTY(QString currentUserEmail READ currentUserEmail NOTIFY currentUserChanged)
    Q_PROPERTY(QString currentUserAvatarUrl READ currentUserAvatarUrl NOTIFY currentUserChanged)
    // Every field of the current user (camelCase keys, absent fields left out).
    Q_PROPERTY(QVariantMap currentUserInfo READ currentUserInfo NOTIFY currentUserChanged)
    // Why the last attempt to choose a user name failed; empty after a success
    // and while a new attempt runs.
    Q_PROPERTY(QString usernameError READ usernameError NOTIFY usernameErrorChanged)
    // The active account's stored token has not been read yet (from the start
    // until its read, an unlock of the keyring included, has ended, or a
    // sign-in, switch or sign-out decided the session). Nothing is asked of
    // the service for the account meanwhile.
    Q_PROPERTY(bool isReadingStoredSession READ isReadingStoredSession NOTIFY storedSessionReadChanged)
    // The saved account's session is in a keyring that stays locked: the
    // user cancelled the desktop's prompt to unlock it. The account stays
    // saved; retryUnlock() asks again, signInInstead() leaves for the e-mail step.
    Q_PROPERTY(bool isKeyringLocked READ isKeyringLocked NOTIFY keyringLockedChanged)
    // The desktop's prompt to unlock the keyring is up.
    Q_PROPERTY(bool isUnlockingKeyring READ isUnlockingKeyring NOTIFY unlockingKeyringChanged)
    // The name of the account whose session waits for the keyring.
    Q_PROPERTY(QString lockedAccountName READ lockedAccountName NOTIFY keyringLockedChanged)

public:
    // When the stored session (the access token in the secret store) is read.
    enum class StoredSession {
        ReadNow,        // as the service is made
        ReadWhenAsked,  // by readStoredSession() (the app: after the first frame)
    };

    // An active account with a saved record (and a user name) is signed in
    // from that record at once; one whose record still lacks a user name
    // shows the restoring background. Reading the stored token then starts
    // the restore of the session when there is one; without one the account
    // is signed out of the screen.
    explicit AuthService(QObject* parent = nullptr);
    explicit AuthService(StoredSession read, QObject* parent = nullptr);
    ~AuthService() override;

    // Reads the stored access token without blocking the window's thread and
    // restores the session it belongs to. Once; a sign-in, sign-out or switch
    // made before it is asked, or while the token is read, wins over it.
    void readStoredSession();

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isLoading() const { return m_isLoading; }
    bool needsUsername() const { return m_needsUsername; }
    bool isAddingAccount() const { return m_isAddingAccount; }
    bool isRestoringSession() const { return m_isRestoringSession; }
    bool isConnecting() const { return m_isConnecting; }
    const std::optional<BreloUser>& currentUser() const { return m_currentUser; }
    bool hasCurrentUser() const { return m_currentUser.has_value(); }
    QString currentUserId() const;
    QString currentUserDisplayName() const;
    QString currentUserUsername() const;
    QString currentUserEmail() const;
    QString currentUserAvatarUrl() const;
    QVariantMap currentUserInfo() const;
    QString usernameError() const { return m_usernameError; }
    bool isReadingStoredSession() const { return !m_storedSessionRead; }
    bool isKeyringLocked() const { return m_isKeyringLocked; }
    bool isUnlockingKeyring() const { return m_isUnlockingKeyring; }
    QString lockedAccountName() const { return m_lockedAccountName; }

    // While the keyring stays locked: asks the desktop to unlock it again and,
    // once it is, restores the session from the token it holds.
    Q_INVOKABLE void retryUnlock();
    // While the keyring stays locked: the sign-in screen instead (the saved
    // account stays saved).
    Q_INVOKABLE void signInInstead();

    // Set by the sign-in screen when it opens in add-account mode. Clearing it
    // (the sheet closes in any way) ends the addition: an account verified but
    // still without a user name is no longer waited for.
    void setAddingAccount(bool adding);
    // The id of an added account that still has to choose its user name.
    std::optional<QString> pendingAccountId() const { return m_pendingAccountId; }

    // ---- session (C++) ----
    QCoro::Task<AuthResult<>> sendCode(QString email);
    // True when the verified account must choose a user name next.
    QCoro::Task<AuthResult<bool>> verifyCode(QString email, QString code);
    Q_INVOKABLE void signOut();
    QCoro::Task<AuthResult<>> deleteAccount();
    // True when the account's profile loaded and it became the one on screen;
    // on failure the previously active account is active again.
    QCoro::Task<bool> switchTo(QString accountId);

    // ---- own profile and user names (C++) ----
    QCoro::Task<AuthResult<>> setUsername(QString username);
    QCoro::Task<UsernameCheck> checkUsername(QString username);
    QCoro::Task<AuthResult<>> updateProfile(std::optional<QString> firstName, std::optional<QString> lastName,
                                            std::optional<QString> bio);
    // The new avatar address.
    QCoro::Task<AuthResult<QString>> uploadAvatar(QByteArray imageData);
    QCoro::Task<QList<PublicUser>> fetchBlockedUsers();
    QCoro::Task<AuthResult<>> unblockUser(QString id);

    // The address trimmed of spaces and tabs and lower-cased, as it is sent.
    static QString normalizedEmail(const QString& email);
    // The device name sent with a verification.
    static QString deviceName();

    // ---- the same operations for QML ----
    Q_INVOKABLE void startSendCode(const QString& email);
    Q_INVOKABLE void startVerifyCode(const QString& email, const QString& code);
    Q_INVOKABLE void startSetUsername(const QString& username);
    Q_INVOKABLE void startCheckUsername(const QString& username);
    Q_INVOKABLE void startSwitchTo(const QString& accountId);
    Q_INVOKABLE void startDeleteAccount();

signals:
    void isAuthenticatedChanged();
    void isLoadingChanged();
    void needsUsernameChanged();
    void isAddingAccountChanged();
    void isRestoringSessionChanged();
    void isConnectingChanged();
    void currentUserChanged();
    void usernameErrorChanged();
    void storedSessionReadChanged();
    void keyringLockedChanged();
    void unlockingKeyringChanged();

    void sendCodeFinished(bool ok, const QString& error);
    void verifyCodeFinished(bool ok, bool needsUsername, const QString& error);
    void setUsernameFinished(bool ok, const QString& error);
    void usernameChecked(const QString& username, bool available, const QString& error);
    void switchFinished(const QString& accountId, bool ok);
    void deleteAccountFinished(bool ok, const QString& error);

public:
    // Pauses between checks of a stored session that could not be checked:
    // 1 s, doubling up to 30 s.
    static constexpr double kRestoreFirstDelay = 1.0;
    static constexpr double kRestoreMaxDelay = 30.0;

private:
    enum class RestoreOutcome { SignedIn, Refused, Transient, Abandoned };
    QCoro::Task<> readStoredSessionTask();
    // Asks the desktop to unlock the keyring that may hold the active
    // account's token; true once it is open (or was not locked after all).
    QCoro::Task<bool> unlockKeyring();
    QCoro::Task<> retryUnlockTask();
    // The token was not found and the keyring stays locked: the account is
    // kept and its session waits for an unlock.
    void showKeyringLocked();
    void setKeyringLocked(bool v);
    void finishStoredRead();
    QCoro::Task<> runRestore(quint64 restoreGeneration);
    QCoro::Task<RestoreOutcome> restoreSession();
    // Shows the saved record of the account whose session is still being
    // checked; false when there is none.
    bool showSavedAccount();
    // The saved record of the active account, as a user record.
    static std::optional<BreloUser> savedActiveUser();
    void scheduleRestoreRetry(quint64 restoreGeneration);
    // Ends the checking of the stored session (sign-out, another sign-in).
    void stopRestore();
    // Puts a loaded own profile on screen: the main tabs, or the user-name
    // step while the account has no user name.
    void presentUser(const BreloUser& user);
    void setConnecting(bool v);
    void endSession();  // the local part of sign-out and deletion
    void setAuthenticated(bool v);
    void setLoading(bool v);
    void setNeedsUsername(bool v);
    void setRestoring(bool v);
    void setCurrentUser(std::optional<BreloUser> user);
    void setUsernameError(const QString& text);
    static void writeActiveAccount(const std::optional<QString>& id);

    bool m_isAuthenticated = false;
    std::optional<BreloUser> m_currentUser;
    bool m_isLoading = false;
    bool m_needsUsername = false;
    bool m_isAddingAccount = false;
    bool m_isRestoringSession = false;
    QString m_usernameError;
    std::optional<QString> m_pendingAccountId;
    bool m_isConnecting = false;
    // Bumped when the checking of the stored session ends for good.
    quint64 m_restoreGeneration = 0;
    double m_restoreDelay = kRestoreFirstDelay;
    bool m_storedSessionAsked = false;
    bool m_storedSessionRead = true;  // false from the start while an account is active
    bool m_isKeyringLocked = false;
    bool m_isUnlockingKeyring = false;
    QString m_lockedAccountName;
    QPointer<QTimer> m_restoreTimer;
    // Bumped by every switch, sign-out and completed sign-in, so that a switch
    // finishing after a newer one (or after the session ended) changes nothing.
    quint64 m_sessionGeneration = 0;
};
