/*
 * Keeps the account session of the app: it restores a stored one at start, signs in with an email
 * and a code, and adds, switches, ends and edits accounts. Requests go through APIClient, replies
 * are decoded here, saved accounts go to AccountManager, and the screens follow the flags whose
 * setters emit signals. The work runs in coroutines, so after an await the service may be gone or
 * the session decided otherwise. QPointer copies answer the first; m_sessionGeneration, raised by
 * sign-in, sign-out and switch, and m_restoreGeneration, raised by stopRestore, answer the second.
 * State may be touched only after those tests.
 */
#include "session/authservice.h"

#include <QJsonArray>
#include <QPointer>
#include <QSysInfo>

#include "platform/apipath.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "platform/urlencoding.h"
#include "platform/settingkeys.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "platform/keychain.h"

namespace {
// The account id is appended to make the keychain key, so id 42 is looked up as
// com.brelo.auth.refresh.42. A token saved under any other spelling is not found, and then no
// logout request goes out.
const QString kRefreshPrefix = QStringLiteral("com.brelo.auth.refresh.");
// One path serves three verbs: GET loads the profile, POST changes the user name or other fields,
// and DELETE removes the account.
const QString kProfilePath = QStringLiteral("/api/users/profile");

QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// Spaces and tabs at both ends go; line breaks stay.
QString trimSpacesAndTabs(const QString& s) {
    // The space category also covers characters such as the no-break space, which pasted text may
    // contain. A tab is a control character in Unicode, so it needs its own test; a line break is
    // one as well, and that is why it stays.
    auto isBlank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && isBlank(s.at(start)))
        ++start;
    // Bounded by start, so a string of nothing but blanks ends with start equal to end and gives
    // an empty result.
    while (end > start && isBlank(s.at(end - 1)))
        --end;
    // For a blank, the digits 12 and another blank, start is 1 and end is 3, so two characters are
    // taken from index 1.
    return s.mid(start, end - start);
}

// Bad JSON and JSON that is not a user both give nullopt; the reason goes to why. A caller that
// does not need the reason passes null, as uploadAvatar does.
std::optional<BreloUser> decodeUser(const QByteArray& data, QString* why) {
    const std::optional<Json::Value> doc = Json::Value::parse(data, why);
    if (!doc)
        return std::nullopt;
    return BreloUser::fromJson(*doc, why);
}

// The content of a successful verify reply: a token pair and the user it belongs to. The three are
// stored together, the tokens under that user's id.
struct AuthResponse {
    QString accessToken;
    QString refreshToken;
    BreloUser user;
};

std::optional<AuthResponse> decodeAuthResponse(const QByteArray& data, QString* why) {
    const std::optional<Json::Value> obj = Json::Value::parse(data, why);
    if (!obj || !obj->isObject()) {
        // The parser's own text is kept when it left one. The general text is used when parsing
        // failed silently, or when it succeeded with something else, such as the array [1].
        if (why && (obj || why->isEmpty()))
            *why = QStringLiteral("reply is not an object");
        return std::nullopt;
    }
    // The reader remembers a failure, so the three fields are read in a row and tested once. Until
    // r.ok() has been seen, out may be half filled and must not leave this function.
    Json::Reader r(*obj);
    AuthResponse out;
    out.accessToken = r.string("accessToken");
    out.refreshToken = r.string("refreshToken");
    out.user = r.record<BreloUser>("user", [](const Json::Value& v, QString* e) { return BreloUser::fromJson(v, e); });
    if (!r.ok()) {
        if (why) *why = r.error();
        return std::nullopt;
    }
    return out;
}

// The logout request carries its own copy of the refresh token, so deleting
// the stored items right after does not affect it. Its answer is not used.
QCoro::Task<> sendLogout(QString refreshToken) {
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
    co_await APIClient::shared().post(QStringLiteral("/api/auth/logout"), body);
}

// The same with the refresh token stored under `key`, when there is one. The
// store answers as of when it is asked, so removing the item right after
// does not take the token from the request.
QCoro::Task<> sendLogoutWithStored(QString key) {
    if (const std::optional<QString> refresh = co_await Keychain::loadAsync(key))
        co_await sendLogout(*refresh);
}

AuthError clientError(const ApiError& e) { return AuthError::fromClient(e); }
}  // namespace

// ---- AuthError ----

QString AuthError::description() const {
    switch (kind) {
    case Kind::Server: return message;
    case Kind::Network: return QStringLiteral("No network connection");
    case Kind::InvalidResponse: return QStringLiteral("Invalid server response");
    case Kind::Client: return client.description();
    }
    // Reached when kind matches none of the cases above.
    return message;
}

// ---- state ----

AuthService::AuthService(QObject* parent) : AuthService(StoredSession::ReadNow, parent) {}

AuthService::AuthService(StoredSession read, QObject* parent) : QObject(parent) {
    // An account saved on an earlier run comes on screen at once from its
    // saved record (which holds no secret), so the first frame already shows
    // its main tabs; the stored token is read after that, the check of the
    // session refreshes the profile, and a missing token or a session the
    // service refuses still ends on the sign-in screen. A record that still
    // lacks a user name shows the restoring background until the check ends.
    if (const std::optional<BreloUser> saved = savedActiveUser()) {
        if (saved->username) {
            // The members are written directly, not through the setters: nothing can be connected
            // to the signals of an object still under construction.
            m_currentUser = *saved;
            m_isAuthenticated = true;
        } else {
            m_isRestoringSession = true;
        }
        // Lowered only when there is a saved account to show. finishStoredRead raises it again and
        // announces that; without a saved account the flag keeps its initial value.
        m_storedSessionRead = false;
    }
    // With any other mode the owner has to call readStoredSession itself; until then a saved
    // account is on screen but its token is not read and its session is not checked.
    if (read == StoredSession::ReadNow)
        readStoredSession();
}

void AuthService::readStoredSession() {
    // The exchange returns the old value, so a second call ends here and the keychain is read at
    // most once for each service object.
    if (std::exchange(m_storedSessionAsked, true))
        return;
    // A sign-in, sign-out or switch made before it was asked has decided the
    // session already.
    if (m_sessionGeneration != 0) {
        finishStoredRead();
        return;
    }
    readStoredSessionTask();  // not awaited: the screens watch the published flags
}

// Sign-in, sign-out, switch and the read itself all end here. The exchange lets only the first of
// them emit, so none has to know whether another came before it.
void AuthService::finishStoredRead() {
    if (std::exchange(m_storedSessionRead, true))
        return;
    emit storedSessionReadChanged();
}

// Loads the token and picks one of four ends: somebody else decided the session, the keyring
// stayed locked, there is no token, or the session gets checked. Only a missing token of a saved
// account leads to the keyring questions. Each await is followed by a test of self before a member
// is read again.
QCoro::Task<> AuthService::readStoredSessionTask() {
    QPointer<AuthService> self(this);
    const quint64 generation = m_sessionGeneration;
    const quint64 restoreGeneration = m_restoreGeneration;
    const QString account = APIClient::activeAccountId();
    // A sign-in, sign-out or switch made meanwhile decided the session.
    const auto decidedMeanwhile = [&] {
        // Reads members, so it may be called only after self has been tested. The account is
        // compared as well because the active id can change without a new generation, as when a
        // failed switch puts the earlier id back.
        return generation != m_sessionGeneration || restoreGeneration != m_restoreGeneration ||
               account != APIClient::activeAccountId();
    };
    bool hasToken = (co_await APIClient::loadAccessTokenAsync()).has_value();
    if (!self)
        co_return;
    Log::ws().error(QStringLiteral("Auth: init, hasToken=%1").arg(boolText(hasToken)));
    // A saved account without its token: a locked keyring answers "nothing"
    // for what it holds. The desktop is asked to unlock it (the account stays
    // on screen meanwhile) and the token is read again.
    if (!hasToken && APIClient::hasActiveAccount() && !decidedMeanwhile()) {
        const bool locked = co_await Keychain::lockedFor(APIClient::accessKey());
        if (!self)
            co_return;
        if (locked && !decidedMeanwhile()) {
            const bool open = co_await unlockKeyring();
            if (!self)
                co_return;
            // The user declined or the unlock failed. Nothing is deleted, so the tokens are still
            // there when retryUnlock asks again.
            if (!open && !decidedMeanwhile()) {
                showKeyringLocked();
                finishStoredRead();
                co_return;
            }
            if (!decidedMeanwhile()) {
                // The first answer came from a locked keyring and proves nothing. If the token is
                // still missing now, hasToken stays false and the sign-in screen follows below.
                hasToken = (co_await APIClient::loadAccessTokenAsync()).has_value();
                if (!self)
                    co_return;
            }
        }
    }
    if (decidedMeanwhile()) {
        // The flag is raised even though this read changes nothing else; otherwise observers would
        // go on waiting for a read that has ended.
        finishStoredRead();
        co_return;
    }
    finishStoredRead();
    if (!hasToken) {
        // Nothing to restore: the sign-in screen.
        setRestoring(false);
        setAuthenticated(false);
        setNeedsUsername(false);
        setCurrentUser(std::nullopt);
        co_return;
    }
    // True when the constructor has already shown a saved account with a user name. The check then
    // runs behind that screen and no restoring background is raised.
    if (m_isAuthenticated) {
        // From the event loop: a window's first frame never waits for the
        // request to be made (nor for the TLS settings it needs).
        QTimer::singleShot(0, this, [this, restoreGeneration] {
            // The timer has this as its context, so it is dropped if the service is destroyed
            // first. The comparison drops the check if a sign-in, sign-out or switch called
            // stopRestore before the event loop got here.
            if (restoreGeneration == m_restoreGeneration)
                runRestore(restoreGeneration);
        });
        co_return;
    }
    // Reached by a saved account without a user name, and by a token that has no saved record to
    // show. Both need the background until the service says who the user is.
    setRestoring(true);
    runRestore(restoreGeneration);  // not awaited: the screens watch the published flags
}

// Asks for the unlock and tells whether the token is worth reading again. m_isUnlockingKeyring is
// up while the prompt is open, and retryUnlock refuses to open a second one meanwhile. False is
// also returned when the service is gone, so callers test self before they use the answer.
QCoro::Task<bool> AuthService::unlockKeyring() {
    QPointer<AuthService> self(this);
    Log::ws().error(QStringLiteral("Auth: keyring locked, asking to unlock it"));
    m_isUnlockingKeyring = true;
    emit unlockingKeyringChanged();
    const Keychain::Unlock result = co_await Keychain::unlockFor(APIClient::accessKey());
    if (!self)
        co_return false;
    m_isUnlockingKeyring = false;
    emit unlockingKeyringChanged();
    switch (result) {
    case Keychain::Unlock::Unlocked:
    case Keychain::Unlock::NothingLocked:  // opened meanwhile, by someone else
        co_return true;
    case Keychain::Unlock::Dismissed:
        Log::ws().error(QStringLiteral("Auth: keyring unlock cancelled"));
        co_return false;
    case Keychain::Unlock::Failed:
        Log::ws().error(QStringLiteral("Auth: keyring unlock failed"));
        co_return false;
    }
    co_return false;
}

void AuthService::showKeyringLocked() {
    const std::optional<AccountManager::SavedAccount> saved =
        AccountManager::shared().account(APIClient::activeAccountId());
    // Set before setKeyringLocked, because no signal is emitted here for the name itself: a slot
    // that reacts to the locked flag must already find the new text. It is empty if the active
    // account has no saved record.
    m_lockedAccountName = saved ? saved->displayName() : QString();
    setKeyringLocked(true);
    setRestoring(false);
    setAuthenticated(false);
    setNeedsUsername(false);
    setCurrentUser(std::nullopt);
}

void AuthService::setKeyringLocked(bool v) {
    if (m_isKeyringLocked == v)
        return;
    m_isKeyringLocked = v;
    emit keyringLockedChanged();
}

void AuthService::retryUnlock() {
    // Works only from the locked state and with no prompt open, so repeated clicks do not stack up
    // prompts.
    if (!m_isKeyringLocked || m_isUnlockingKeyring)
        return;
    retryUnlockTask();  // not awaited: the screens watch the published flags
}

QCoro::Task<> AuthService::retryUnlockTask() {
    QPointer<AuthService> self(this);
    const quint64 generation = m_sessionGeneration;
    const QString account = APIClient::activeAccountId();
    const auto decidedMeanwhile = [&] {
        // signInInstead lowers the locked flag without raising a generation, so the flag is tested
        // too: a prompt answered after that choice must not bring the old account back.
        return !m_isKeyringLocked || generation != m_sessionGeneration || account != APIClient::activeAccountId();
    };
    const bool open = co_await unlockKeyring();
    if (!self || !open || decidedMeanwhile())
        co_return;
    const bool hasToken = (co_await APIClient::loadAccessTokenAsync()).has_value();
    if (!self || decidedMeanwhile())
        co_return;
    Log::ws().error(QStringLiteral("Auth: keyring unlocked, hasToken=%1").arg(boolText(hasToken)));
    // Lowered only after the last decidedMeanwhile test, which would itself report a change once
    // the flag is down.
    setKeyringLocked(false);
    // showKeyringLocked has already cleared the user and the other flags, so lowering the locked
    // flag is all it takes to get there.
    if (!hasToken)
        co_return;  // the sign-in screen
    // As at a start: the saved account comes on screen (the restoring
    // background while it has no user name) and its session is checked.
    if (const std::optional<BreloUser> saved = savedActiveUser(); saved && saved->username)
        presentUser(*saved);
    else
        setRestoring(true);
    runRestore(m_restoreGeneration);  // not awaited
}

// Changes the screen only. The saved account and its stored tokens stay, and a later start can try
// them again.
void AuthService::signInInstead() {
    if (!m_isKeyringLocked)
        return;
    setKeyringLocked(false);
}

AuthService::~AuthService() = default;

// These getters return an empty string both when there is no current user and when the field is
// not set, so a caller cannot tell the two apart from the text.
QString AuthService::currentUserId() const { return m_currentUser ? m_currentUser->id : QString(); }
QString AuthService::currentUserDisplayName() const { return m_currentUser ? m_currentUser->displayName() : QString(); }
QString AuthService::currentUserUsername() const {
    return m_currentUser ? m_currentUser->username.value_or(QString()) : QString();
}
QString AuthService::currentUserEmail() const { return m_currentUser ? m_currentUser->email.value_or(QString()) : QString(); }
QString AuthService::currentUserAvatarUrl() const {
    return m_currentUser ? m_currentUser->avatarUrl.value_or(QString()) : QString();
}
QVariantMap AuthService::currentUserInfo() const {
    if (!m_currentUser)
        return {};
    QVariantMap m = m_currentUser->toJson().toVariantMap();
    // The display name comes from a method of the user, so it is put into the map by hand, next to
    // the fields that toJson writes.
    m.insert(QStringLiteral("displayName"), m_currentUser->displayName());
    return m;
}

// This setter and the ones after it return early when the value is the same, so callers may set
// flags without looking first. The member is assigned before the signal goes out, so a slot reads
// the new value.
void AuthService::setAuthenticated(bool v) {
    if (m_isAuthenticated == v)
        return;
    m_isAuthenticated = v;
    emit isAuthenticatedChanged();
}

void AuthService::setLoading(bool v) {
    if (m_isLoading == v)
        return;
    m_isLoading = v;
    emit isLoadingChanged();
}

void AuthService::setNeedsUsername(bool v) {
    if (m_needsUsername == v)
        return;
    m_needsUsername = v;
    emit needsUsernameChanged();
}

void AuthService::setRestoring(bool v) {
    if (m_isRestoringSession == v)
        return;
    m_isRestoringSession = v;
    emit isRestoringSessionChanged();
}

void AuthService::setConnecting(bool v) {
    if (m_isConnecting == v)
        return;
    m_isConnecting = v;
    emit isConnectingChanged();
}

void AuthService::setCurrentUser(std::optional<BreloUser> user) {
    if (m_currentUser == user)
        return;
    m_currentUser = std::move(user);
    emit currentUserChanged();
}

void AuthService::setUsernameError(const QString& text) {
    if (m_usernameError == text)
        return;
    m_usernameError = text;
    emit usernameErrorChanged();
}

// Code that completes an addition must reset m_pendingAccountId before it calls this with false,
// as setUsername does. If the id is still set, the addition counts as given up and the new
// account's tokens are deleted.
void AuthService::setAddingAccount(bool adding) {
    if (m_isAddingAccount == adding)
        return;
    m_isAddingAccount = adding;
    if (!adding && m_pendingAccountId) {
        // The addition ended before its user name was chosen: the account was
        // never listed, and its session goes, so nothing half-made is left to
        // switch to. The one on screen simply stays active.
        const QString abandoned = *std::exchange(m_pendingAccountId, std::nullopt);
        sendLogoutWithStored(kRefreshPrefix + abandoned);  // not awaited
        // Must come after the logout call. That coroutine runs at once up to its first suspension,
        // so the keychain has been asked for the refresh token before it is removed here.
        APIClient::deleteTokens(abandoned);
        setNeedsUsername(false);
        setUsernameError(QString());
    }
    // Emitted after the clean-up, so a slot finds the user name step already closed.
    emit isAddingAccountChanged();
}

// The setting is written first, so whoever hears the notice reads the new id. An empty optional is
// passed on too: switchTo uses it to go back to having no active account.
void AuthService::writeActiveAccount(const std::optional<QString>& id) {
    SettingKeys::activeAccount.set(id);
    AccountManager::shared().notifyActiveAccountChanged();
}

// sendCode and verifyCode both pass the address through here. Typed with other capitals or a
// trailing blank in the second step, it still names the address the code was asked for.
QString AuthService::normalizedEmail(const QString& email) { return trimSpacesAndTabs(email.toLower()); }

// The name is sent with the sign-in. Where the machine has no host name, the name of the operating
// system stands in, so the field is not left empty for that reason.
QString AuthService::deviceName() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QSysInfo::prettyProductName() : host;
}

// ---- restore ----

QCoro::Task<> AuthService::runRestore(quint64 restoreGeneration) {
    QPointer<AuthService> self(this);
    const RestoreOutcome outcome = co_await restoreSession();
    // The number is tested before the outcome is used, because the branches below rewrite the
    // flags that a newer sign-in may have set.
    if (!self || restoreGeneration != m_restoreGeneration)
        co_return;  // sign-out or another sign-in ended the check meanwhile
    switch (outcome) {
    case RestoreOutcome::SignedIn:
    case RestoreOutcome::Abandoned:
        // After SignedIn, presentUser has already run, so the account is there before the
        // background is lowered. After Abandoned the user flags are left as they are; they belong
        // to whatever replaced this check.
        stopRestore();
        break;
    case RestoreOutcome::Refused:
        // Raises m_restoreGeneration, which also silences a retry timer that is already due. The
        // flags cleared after it lead to the sign-in screen.
        stopRestore();
        setAuthenticated(false);
        setNeedsUsername(false);
        setCurrentUser(std::nullopt);
        break;
    case RestoreOutcome::Transient:
        // The account stays signed in: its saved record is shown (without one,
        // the restoring background stays) until the service answers.
        setConnecting(true);
        // showSavedAccount does the showing and reports whether there was a record. It is asked
        // only while the background is up, so later retries do not overwrite the user on screen
        // with the saved copy.
        if (m_isRestoringSession && showSavedAccount())
            setRestoring(false);
        scheduleRestoreRetry(restoreGeneration);
        break;
    }
}

void AuthService::scheduleRestoreRetry(quint64 restoreGeneration) {
    // At most one retry is wanted, so a timer from an earlier round is discarded before the new
    // one takes its place.
    if (m_restoreTimer)
        m_restoreTimer->deleteLater();
    const double delay = m_restoreDelay;
    // The wait doubles after each transient failure up to the maximum: a first delay of d gives d,
    // 2d, 4d and so on. The current value was copied before this, so the first retry does wait d.
    m_restoreDelay = std::min(m_restoreDelay * 2, kRestoreMaxDelay);
    m_restoreTimer = Clock::singleShot(delay, this, [this, restoreGeneration] {
        if (restoreGeneration == m_restoreGeneration)
            runRestore(restoreGeneration);
    });
}

// Ends the check in whatever state it is. A request in flight cannot be called back, but the
// raised number makes runRestore ignore its result. The delay starts over, so the next trouble is
// not met with a wait grown by this one.
void AuthService::stopRestore() {
    ++m_restoreGeneration;
    if (m_restoreTimer) {
        m_restoreTimer->stop();
        m_restoreTimer->deleteLater();
    }
    m_restoreDelay = kRestoreFirstDelay;
    setConnecting(false);
    setRestoring(false);
}

std::optional<BreloUser> AuthService::savedActiveUser() {
    // Needs neither the token nor the network, which is why the constructor can use it. The result
    // is nullopt when no account is active or when the active id is not in the saved list.
    if (!APIClient::hasActiveAccount())
        return std::nullopt;
    const std::optional<AccountManager::SavedAccount> saved =
        AccountManager::shared().account(APIClient::activeAccountId());
    if (!saved)
        return std::nullopt;
    BreloUser user;
    user.id = saved->id;
    user.email = saved->email;
    user.username = saved->username;
    user.firstName = saved->firstName;
    user.lastName = saved->lastName;
    user.avatarUrl = saved->avatarUrl;
    return user;
}

bool AuthService::showSavedAccount() {
    const std::optional<BreloUser> user = savedActiveUser();
    if (!user)
        return false;
    presentUser(*user);
    return true;
}

// Afterwards exactly one of authenticated and needs-username is set. The user is stored first, so
// slots of the flag signals read the right account, and the old flag is lowered before the other
// is raised, so the two are not up together in between.
void AuthService::presentUser(const BreloUser& user) {
    setCurrentUser(user);
    if (user.username) {
        setNeedsUsername(false);
        setAuthenticated(true);
    } else {
        // Whatever way the account came on screen, it is not finished until
        // it has chosen its user name.
        setAuthenticated(false);
        setNeedsUsername(true);
    }
}

// Loads the profile and turns the reply into an outcome; runRestore acts on it. Status 200 with a
// readable user is SignedIn, and 401 or a missing token is Refused. Anything else, such as 503 or
// an unreadable body, is Transient, because it says nothing against the session and must not cost
// the user the account.
QCoro::Task<AuthService::RestoreOutcome> AuthService::restoreSession() {
    QPointer<AuthService> self(this);
    const quint64 generation = m_sessionGeneration;
    const QString account = APIClient::activeAccountId();
    const Outcome<ApiReply> reply = co_await APIClient::shared().getAuth(kProfilePath);
    // Tested before anything is stored or removed: a late answer about one account must not delete
    // the tokens of another.
    if (!self || generation != m_sessionGeneration || account != APIClient::activeAccountId())
        co_return RestoreOutcome::Abandoned;
    auto refused = [] {
        Keychain::remove(APIClient::accessKey());
        Keychain::remove(APIClient::refreshKey());
        return RestoreOutcome::Refused;
    };
    auto transient = [](const QString& why) {
        // Only logs. The tokens are kept, and runRestore schedules the next attempt.
        Log::ws().error(QStringLiteral("Auth: restore failed (transient), keeping session: %1").arg(why));
        return RestoreOutcome::Transient;
    };
    if (!reply) {
        // No token left means a refused refresh has already deleted the pair.
        if (reply.error().kind == ApiError::Kind::Unauthorized || reply.error().kind == ApiError::Kind::NoToken)
            co_return refused();
        co_return transient(reply.error().description());
    }
    if (reply->status == 401)
        co_return refused();
    if (reply->status != 200)
        co_return transient(QStringLiteral("HTTP %1").arg(reply->status));
    QString why;
    const std::optional<BreloUser> user = decodeUser(reply->data, &why);
    if (!user)
        co_return transient(why);
    AccountManager& accounts = AccountManager::shared();
    co_await accounts.migrate(user->id);
    // Moving older data is another await, so a sign-out or switch may have come in since the first
    // test. Without this one the account would be listed and shown again after it had been left.
    if (!self || generation != m_sessionGeneration)
        co_return RestoreOutcome::Abandoned;
    accounts.addOrUpdate(*user);
    // A token can exist without an active account id. The first profile that loads supplies the
    // id; one that is already set is not replaced.
    if (!SettingKeys::activeAccount.get())
        writeActiveAccount(user->id);
    presentUser(*user);
    co_return RestoreOutcome::SignedIn;
}

// ---- sign-in ----

QCoro::Task<AuthResult<>> AuthService::sendCode(QString email) {
    QPointer<AuthService> self(this);
    setLoading(true);
    const QJsonObject body{{QStringLiteral("email"), normalizedEmail(email)}};
    const Outcome<ApiReply> reply = co_await APIClient::shared().post(QStringLiteral("/api/auth/register"), body);
    // Only the loading flag needs the service. The reply lives in the coroutine frame, so the
    // result below is still returned when the service is gone.
    if (self)
        setLoading(false);
    if (!reply)
        co_return clientError(reply.error());
    if (reply->status != 200)
        co_return AuthError::server(APIClient::parseErrorMessage(reply->data));
    co_return AuthResult<>();
}

// On success the value tells whether a user name must still be chosen. A first sign-in takes over
// the session at once. A further account with a name is listed and switched to, while one without
// a name is only remembered as pending, and its tokens are stored already.
QCoro::Task<AuthResult<bool>> AuthService::verifyCode(QString email, QString code) {
    QPointer<AuthService> self(this);
    setLoading(true);
    Log::ws().error(QStringLiteral("Auth: verifyCode called, isAddingAccount=%1").arg(boolText(m_isAddingAccount)));
    const QJsonObject body{{QStringLiteral("email"), normalizedEmail(email)},
                           {QStringLiteral("code"), trimSpacesAndTabs(code)},
                           {QStringLiteral("device_name"), deviceName()}};
    const Outcome<ApiReply> reply = co_await APIClient::shared().post(QStringLiteral("/api/auth/verify"), body);
    // The value only fills the return type; runVerifyCode finds the service gone and emits
    // nothing.
    if (!self)
        co_return AuthError::fromClient(ApiError::network());
    if (!reply) {
        setLoading(false);
        co_return clientError(reply.error());
    }
    Log::ws().error(QStringLiteral("Auth: verify response status=%1").arg(reply->status));
    if (reply->status != 200) {
        const QString message = APIClient::parseErrorMessage(reply->data);
        Log::ws().error(QStringLiteral("Auth: verify failed: %1").arg(message));
        setLoading(false);
        co_return AuthError::server(message);
    }
    QString why;
    const std::optional<AuthResponse> auth = decodeAuthResponse(reply->data, &why);
    if (!auth) {
        setLoading(false);
        co_return AuthError::decoding(why);
    }
    const BreloUser& user = auth->user;
    Log::ws().error(QStringLiteral("Auth: verify decoded user id=%1, username=%2")
                        .arg(user.id, user.username.value_or(QStringLiteral("nil"))));
    // An empty user name still counts as one.
    const bool hasUsername = user.username.has_value();
    AccountManager& accounts = AccountManager::shared();

    if (!m_isAddingAccount) {
        // Raised before tokens and ids change, so a check, switch or keyring prompt still waiting
        // sees on its return that this sign-in has overtaken it.
        ++m_sessionGeneration;
        stopRestore();
        finishStoredRead();
        setKeyringLocked(false);
        APIClient::saveTokens(auth->accessToken, auth->refreshToken, user.id);
        accounts.addOrUpdate(user);
        // Written after the tokens and the saved record, so whoever reacts to the new active id
        // finds both in place.
        writeActiveAccount(user.id);
        m_pendingAccountId.reset();
        setCurrentUser(user);
        bool needsName = false;
        if (hasUsername) {
            Log::ws().error(QStringLiteral("Auth: setting isAuthenticated=true"));
            setAuthenticated(true);
        } else {
            setNeedsUsername(true);
            needsName = true;
        }
        setLoading(false);
        co_return needsName;
    }

    // A further account: the one on screen stays signed in and active. It is
    // listed only once it has a user name.
    APIClient::saveTokens(auth->accessToken, auth->refreshToken, user.id);
    if (hasUsername) {
        accounts.addOrUpdate(user);
        setAddingAccount(false);
        // Runs at once up to its request, so the active id has already changed when the call
        // returns. The outcome comes later through switchFinished.
        switchTo(user.id);  // not awaited
        setLoading(false);
        co_return false;
    }
    // Requests stay with the active account until the name is chosen, which
    // goes out with the new account's own token.
    m_pendingAccountId = user.id;
    // The authenticated flag and the current user are not touched, so leaving this step returns to
    // the earlier account. setAddingAccount(false) then discards the pending one.
    setNeedsUsername(true);
    setLoading(false);
    co_return true;
}

// ---- sign-out, deletion, switching ----

void AuthService::endSession(/* sends no request */) {
    // Shared by signOut and deleteAccount. The number is raised first, so requests still under way
    // for this account cannot write their results over the cleared state.
    ++m_sessionGeneration;
    stopRestore();
    finishStoredRead();
    setKeyringLocked(false);
    const std::optional<QString> active = SettingKeys::activeAccount.get();
    if (active) {
        // Sent before the account is removed, so receivers can still look it up and put away what
        // belongs to it.
        NotificationCenter::defaultCenter().post(NotificationName::accountWillSignOut,
                                                 {{QStringLiteral("ownerId"), *active}});
        AccountManager::shared().remove(*active);
    }
    setAuthenticated(false);
    setCurrentUser(std::nullopt);
    setNeedsUsername(false);
    const QList<AccountManager::SavedAccount>& left = AccountManager::shared().accounts();
    // The first account left in the list takes over, and presentUser shows it once its profile has
    // loaded. If that fails, the flags cleared above remain and the sign-in screen stays. switchTo
    // takes the id by value, so later changes to the list do not reach it.
    if (!left.isEmpty())
        switchTo(left.first().id);  // not awaited
}

void AuthService::signOut() {
    // Asked for before endSession, which removes the account. The local sign-out does not wait for
    // the request, so it also works with no connection.
    if (const std::optional<QString> active = SettingKeys::activeAccount.get())
        sendLogoutWithStored(kRefreshPrefix + *active);  // not awaited
    endSession();
}

QCoro::Task<AuthResult<>> AuthService::deleteAccount() {
    QPointer<AuthService> self(this);
    const Outcome<ApiReply> reply = co_await APIClient::shared().deleteAuth(kProfilePath);
    if (!self)
        co_return AuthError::fromClient(ApiError::network());
    if (!reply)
        co_return clientError(reply.error());
    if (reply->status != 200)
        co_return AuthError::server(APIClient::parseErrorMessage(reply->data));
    // Ended only after the service confirmed with 200; on any failure the account stays signed in.
    // No logout request is sent here, unlike in signOut.
    endSession();
    co_return AuthResult<>();
}

// Makes the account active first and then proves it by loading its profile. While that runs, the
// screen still shows the earlier user. Going from A to B with a reply of 500 writes A back and
// leaves the user flags as they were. Each path on which the service still exists emits
// switchFinished, so a waiting screen gets its answer.
QCoro::Task<bool> AuthService::switchTo(QString accountId) {
    QPointer<AuthService> self(this);
    const quint64 generation = ++m_sessionGeneration;
    const std::optional<QString> previous = SettingKeys::activeAccount.get();
    writeActiveAccount(accountId);
    const Outcome<ApiReply> reply = co_await APIClient::shared().getAuthFor(kProfilePath, accountId);
    if (!self)
        co_return false;
    // If B is asked for and then C, the reply for B finds a higher number here. It reports failure
    // without writing the earlier id back, which would undo the choice of C.
    if (generation != m_sessionGeneration) {
        // A newer switch, sign-in or sign-out owns the active id now.
        emit switchFinished(accountId, false);
        co_return false;
    }
    auto fail = [&] {
        // May be empty, when no account was active before; the setting is then cleared again.
        writeActiveAccount(previous);
        emit switchFinished(accountId, false);
    };
    if (!reply) {
        Log::ws().error(QStringLiteral("Auth: switchTo failed: %1").arg(reply.error().description()));
        fail();
        co_return false;
    }
    if (reply->status != 200) {
        fail();
        co_return false;
    }
    QString why;
    const std::optional<BreloUser> user = decodeUser(reply->data, &why);
    if (!user) {
        Log::ws().error(QStringLiteral("Auth: switchTo failed: %1").arg(why));
        fail();
        co_return false;
    }
    AccountManager::shared().addOrUpdate(*user);
    // The account switched to is checked now: an earlier account's pending
    // session check has nothing left to do. After a sign-out the remaining
    // account comes back on screen; one without a user name opens that step.
    stopRestore();
    finishStoredRead();
    setKeyringLocked(false);
    presentUser(*user);
    // Posted once the active id, the saved record and the published flags all describe the new
    // account, so receivers can reload from any of them.
    NotificationCenter::defaultCenter().post(NotificationName::accountDidSwitch);
    emit switchFinished(accountId, true);
    co_return true;
}

// ---- own profile and user names ----

QCoro::Task<AuthResult<>> AuthService::setUsername(QString username) {
    QPointer<AuthService> self(this);
    setLoading(true);
    setUsernameError(QString());
    // Decided once, before the request: a pending account is not the active one, so its name has
    // to go out under its own id and token.
    const std::optional<QString> pending = m_isAddingAccount ? m_pendingAccountId : std::nullopt;
    const QJsonObject body{{QStringLiteral("username"), username}};
    Outcome<ApiReply> reply;
    if (pending)
        reply = co_await APIClient::shared().postAuthFor(kProfilePath, body, *pending);
    else
        reply = co_await APIClient::shared().postAuth(kProfilePath, body);
    if (!self)
        co_return AuthError::fromClient(ApiError::network());
    auto failed = [&](const AuthError& e) {
        // The text is published for the screen, and the same error is returned to the caller. This
        // uses members, so it may run only after the test of self above.
        setUsernameError(e.description());
        setLoading(false);
        return e;
    };
    if (!reply)
        co_return failed(clientError(reply.error()));
    if (reply->status == 400) {
        const QString message = APIClient::parseErrorMessage(reply->data);
        // Lowering the case first makes the match independent of how the service writes it: "Name
        // is TAKEN" becomes the fixed text, while "Too short" is shown as it came.
        co_return failed(AuthError::server(message.toLower().contains(QLatin1String("taken"))
                                               ? QStringLiteral("Username already taken")
                                               : message));
    }
    if (reply->status != 200)
        co_return failed(AuthError::server(APIClient::parseErrorMessage(reply->data)));
    QString why;
    const std::optional<BreloUser> user = decodeUser(reply->data, &why);
    if (!user)
        co_return failed(AuthError::decoding(why));
    AccountManager::shared().addOrUpdate(*user);
    if (m_isAddingAccount) {
        // The name completes the addition: the new account comes on screen
        // once its profile has loaded.
        m_pendingAccountId.reset();
        setNeedsUsername(false);
        // The pending id has been reset by now, so this only leaves the adding state. With the id
        // still set it would log the new account out and delete its tokens.
        setAddingAccount(false);
        switchTo(user->id);  // not awaited
        setLoading(false);
    } else {
        // The user is set before the flags, so the main screen finds the new name when it opens.
        setCurrentUser(*user);
        setNeedsUsername(false);
        setAuthenticated(true);
        setLoading(false);
    }
    co_return AuthResult<>();
}

QCoro::Task<UsernameCheck> AuthService::checkUsername(QString username) {
    // Text with an unpaired surrogate has no UTF-8 form to put into the query, so it is turned
    // down before a request is made.
    if (!username.isValidUtf16())
        co_return UsernameCheck{false, QStringLiteral("Invalid username")};
    const QString path = QStringLiteral("/api/users/search?q=") + UrlEncoding::queryValue(username);
    // While an added account is choosing its name, it asks with its own token.
    const std::optional<QString> pending = m_isAddingAccount ? m_pendingAccountId : std::nullopt;
    Outcome<ApiReply> reply;
    if (pending)
        reply = co_await APIClient::shared().getAuthFor(path, *pending);
    else
        reply = co_await APIClient::shared().getAuth(path);
    if (!reply)
        co_return UsernameCheck{false, QStringLiteral("Network error")};
    // A check that could not be made also answers "not available", with a reason, so a failure is
    // not mistaken for a free name.
    if (reply->status != 200)
        co_return UsernameCheck{false, QStringLiteral("Error checking")};
    const std::optional<Json::Value> doc = Json::Value::parse(reply->data);
    const std::optional<QList<PublicUser>> users =
        doc ? Json::decodeList<PublicUser>(*doc, [](const Json::Value& v, QString* e) { return PublicUser::fromJson(v, e); })
            : std::nullopt;
    if (!users)
        co_return UsernameCheck{false, QStringLiteral("Network error")};
    for (const PublicUser& u : *users)
        if (u.username && u.username->compare(username, Qt::CaseInsensitive) == 0)
            co_return UsernameCheck{false, QStringLiteral("Username already taken")};
    co_return UsernameCheck{true, std::nullopt};
}

QCoro::Task<AuthResult<>> AuthService::updateProfile(std::optional<QString> firstName, std::optional<QString> lastName,
                                                     std::optional<QString> bio) {
    QPointer<AuthService> self(this);
    setLoading(true);
    // Only the fields that were given are sent. An empty string counts as given: a bio of "" goes
    // out as an empty bio, while nullopt leaves the key out of the request.
    QJsonObject body;
    if (firstName)
        body.insert(QStringLiteral("first_name"), *firstName);
    if (lastName)
        body.insert(QStringLiteral("last_name"), *lastName);
    if (bio)
        body.insert(QStringLiteral("bio"), *bio);
    const Outcome<ApiReply> reply = co_await APIClient::shared().postAuth(kProfilePath, body);
    if (!self)
        co_return AuthError::fromClient(ApiError::network());
    // Lowered before the reply is looked at, so each way out below leaves the flag down.
    setLoading(false);
    if (!reply)
        co_return clientError(reply.error());
    if (reply->status != 200)
        co_return AuthError::server(APIClient::parseErrorMessage(reply->data));
    QString why;
    const std::optional<BreloUser> user = decodeUser(reply->data, &why);
    if (!user)
        co_return AuthError::decoding(why);
    // A reply for an account that is no longer on screen changes nothing here.
    if (!m_currentUser || m_currentUser->id == user->id)
        setCurrentUser(*user);
    co_return AuthResult<>();
}

QCoro::Task<AuthResult<QString>> AuthService::uploadAvatar(QByteArray imageData) {
    QPointer<AuthService> self(this);
    // Remembered before the upload, because the user may switch accounts while the picture is on
    // its way.
    const QString account = APIClient::activeAccountId();
    const Outcome<ApiReply> reply =
        co_await APIClient::shared().uploadMultipart(QStringLiteral("/api/upload/avatar"), imageData,
                                                     QStringLiteral("avatar.jpg"), QStringLiteral("image/jpeg"));
    if (!self)
        co_return AuthError::fromClient(ApiError::network());
    if (!reply)
        co_return clientError(reply.error());
    if (reply->status != 200)
        co_return AuthError::server(APIClient::parseErrorMessage(reply->data));
    const std::optional<QJsonObject> obj = Json::parseObject(reply->data);
    if (!obj)
        co_return AuthError::decoding(QStringLiteral("avatar reply is not an object"));
    Json::Reader r(*obj);
    const QString avatarUrl = r.string("avatarUrl");
    if (!r.ok())
        co_return AuthError::decoding(r.error());

    // Reload the profile of the account the picture went to; a failure here
    // still leaves the new address.
    const Outcome<ApiReply> profile = co_await APIClient::shared().getAuthFor(kProfilePath, account);
    // The upload has succeeded by now, so the address is returned even though there is no service
    // left to update.
    if (!self)
        co_return avatarUrl;
    if (profile && profile->status == 200) {
        if (const std::optional<BreloUser> user = decodeUser(profile->data, nullptr)) {
            // The screen changes only if it still shows this user. The saved record below is
            // updated either way, so the account list gets the new picture after a switch too.
            if (m_currentUser && m_currentUser->id == user->id)
                setCurrentUser(*user);
            AccountManager::shared().addOrUpdate(*user);
        }
    }
    co_return avatarUrl;
}

// Each kind of failure gives an empty list, so a caller cannot tell it from having nobody blocked.
QCoro::Task<QList<PublicUser>> AuthService::fetchBlockedUsers() {
    const Outcome<ApiReply> reply = co_await APIClient::shared().getAuth(QStringLiteral("/api/users/blocked"));
    if (!reply || reply->status != 200)
        co_return QList<PublicUser>{};
    const std::optional<Json::Value> doc = Json::Value::parse(reply->data);
    if (!doc || !doc->isArray())
        co_return QList<PublicUser>{};
    const std::optional<QList<PublicUser>> users = Json::decodeList<PublicUser>(
        *doc, [](const Json::Value& v, QString* e) { return PublicUser::fromJson(v, e); });
    co_return users.value_or(QList<PublicUser>{});
}

QCoro::Task<AuthResult<>> AuthService::unblockUser(QString id) {
    // The block is addressed below the user's own path, and the DELETE request lifts it.
    const QString path = ApiPath("/api/users").id(id).add("/block");
    const Outcome<ApiReply> reply = co_await APIClient::shared().deleteAuth(path);
    if (!reply)
        co_return clientError(reply.error());
    if (reply->status != 200)
        co_return AuthError::server(APIClient::parseErrorMessage(reply->data));
    co_return AuthResult<>();
}

// ---- QML entry points ----

namespace {
// Empty on success, so the finished signals can carry the text without a separate case.
QString errorText(const AuthResult<>& r) { return r.ok() ? QString() : r.error().description(); }

// These wrappers turn a result into a signal. The pointer and the strings are taken by value
// because the start methods return at the first suspension, and references to their arguments
// would not last until the reply.
QCoro::Task<> runSendCode(QPointer<AuthService> self, QString email) {
    const AuthResult<> r = co_await self->sendCode(email);
    if (self)
        emit self->sendCodeFinished(r.ok(), errorText(r));
}

QCoro::Task<> runVerifyCode(QPointer<AuthService> self, QString email, QString code) {
    const AuthResult<bool> r = co_await self->verifyCode(email, code);
    // The value exists only when the result is ok, so it is read after that test; on failure the
    // flag is sent as false next to the error text.
    if (self)
        emit self->verifyCodeFinished(r.ok(), r.ok() && r.value(), r.ok() ? QString() : r.error().description());
}

QCoro::Task<> runSetUsername(QPointer<AuthService> self, QString name) {
    const AuthResult<> r = co_await self->setUsername(name);
    if (self)
        emit self->setUsernameFinished(r.ok(), errorText(r));
}

QCoro::Task<> runCheckUsername(QPointer<AuthService> self, QString name) {
    const UsernameCheck r = co_await self->checkUsername(name);
    // The name goes back with the answer. Checks made while typing can finish out of order, and
    // the receiver can compare it with the text now in the field.
    if (self)
        emit self->usernameChecked(name, r.available, r.error.value_or(QString()));
}

QCoro::Task<> runDeleteAccount(QPointer<AuthService> self) {
    const AuthResult<> r = co_await self->deleteAccount();
    if (self)
        emit self->deleteAccountFinished(r.ok(), errorText(r));
}
}  // namespace

// The start methods return without waiting, and the answer arrives through the matching signal.
void AuthService::startSendCode(const QString& email) { runSendCode(this, email); }
void AuthService::startVerifyCode(const QString& email, const QString& code) { runVerifyCode(this, email, code); }
void AuthService::startSetUsername(const QString& username) { runSetUsername(this, username); }
void AuthService::startCheckUsername(const QString& username) { runCheckUsername(this, username); }
// Needs no wrapper, since switchTo emits switchFinished itself.
void AuthService::startSwitchTo(const QString& accountId) { switchTo(accountId); }
void AuthService::startDeleteAccount() { runDeleteAccount(this); }
