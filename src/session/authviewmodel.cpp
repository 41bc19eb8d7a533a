/*
 * Backs the sign-in flow by turning edits, button presses and service answers into property
 * changes for the screen. Setters store a text, drop the error that no longer fits and emit change
 * signals; edits of the user name also start a delayed availability check. Actions launch
 * coroutines that await the service and then either set the error line, move the step or ask the
 * screen to close. Since the object may be destroyed during an await, the coroutines test a
 * QPointer to it before touching members again. A generation counter shared by the edits, the
 * timer and the check discards outdated answers.
 */
#include "session/authviewmodel.h"


#include "platform/l10n.h"
#include "platform/clock.h"
#include "session/users.h"

AuthViewModel::AuthViewModel(QObject* parent) : QObject(parent) {
    // Title and subtitle are computed on each read, so announcing the change is enough to have
    // them translated again.
    connect(&L10n::shared(), &L10n::languageChanged, this, &AuthViewModel::textsChanged);
}

AuthViewModel::~AuthViewModel() { cancelPendingCheck(); }

void AuthViewModel::setAuthService(AuthService* service) {
    if (m_auth == service)
        return;
    // The previous service must stop reporting here, or its loading changes would still be
    // announced for the new one.
    if (m_loadingConnection)
        disconnect(m_loadingConnection);
    m_auth = service;
    if (service)
        m_loadingConnection = connect(service, &AuthService::isLoadingChanged, this, [this] {
            emit isLoadingChanged();
            emit buttonsChanged();
        });
    emit authServiceChanged();
    // The new service may differ in its loading state without ever signalling it, so bindings are
    // told to read it again now.
    emit isLoadingChanged();
    emit buttonsChanged();
}

void AuthViewModel::setInitialStep(Step step) {
    if (m_initialStep == step)
        return;
    m_initialStep = step;
    emit initialStepChanged();
}

void AuthViewModel::setAddingAccount(bool adding) {
    if (m_isAddingAccount == adding)
        return;
    m_isAddingAccount = adding;
    emit isAddingAccountChanged();
    emit stepChanged();  // the cancel button depends on it
}

void AuthViewModel::setEmail(const QString& email) {
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged();
    // Editing the address answers the error it caused.
    if (m_step == Step::Email)
        setErrorMessage(QString());
    emit buttonsChanged();
    // The subtitle of the code step contains the address.
    if (m_step == Step::Code)
        emit textsChanged();
}

void AuthViewModel::setCode(const QString& code) {
    if (m_code == code)
        return;
    m_code = code;
    emit codeChanged();
    if (m_step == Step::Code)
        setErrorMessage(QString());
    emit buttonsChanged();
}

void AuthViewModel::setUsername(const QString& text) {
    if (m_username == text)
        return;
    // The raw text is stored before cleaning on purpose. If "anna" is held and a typed text cleans
    // back to "anna", the second write still differs from the stored text, so usernameChanged
    // fires and the field returns to "anna".
    m_username = text;
    emit usernameChanged();
    onUsernameChange(text);
    refreshDerived();
}

// Runs on every change of the user-name text, never for the initial value.
void AuthViewModel::onUsernameChange(const QString& text) {
    // Must come before anything else here: it outdates the check of the former name, whose answer
    // could otherwise be shown for the new one.
    cancelPendingCheck();
    setAvailable(std::nullopt);
    setCheckFailed(false);
    // A failure to store an earlier name no longer applies to a new one.
    if (m_step == Step::Username)
        setErrorMessage(QString());

    const QString cleaned = Username::clean(text);
    if (cleaned != text) {
        // Writing the cleaned text runs these steps again with it.
        setUsername(cleaned);
        return;
    }
    if (!Username::isLongEnough(cleaned))
        return;

    // Taken after the bump in cancelPendingCheck(), so it stays current until the next edit. If it
    // is 7 here, another keystroke makes the counter 8 and whatever still carries 7 is ignored.
    const quint64 generation = m_checkGeneration;
    // Each edit restarts the wait: letters typed 0.1 s apart lead to a single check, 0.4 s after
    // the last one.
    m_checkTimer = Clock::singleShot(kCheckDelay, this, [this, cleaned, generation] {
        m_checkTimer = nullptr;
        if (generation != m_checkGeneration)
            return;
        runCheck(cleaned, generation);
    });
}

void AuthViewModel::cancelPendingCheck() {
    // Stopping the timer cannot recall a request already sent; the new generation is what makes
    // its answer void.
    ++m_checkGeneration;
    if (m_checkTimer) {
        m_checkTimer->stop();
        m_checkTimer->deleteLater();
        m_checkTimer = nullptr;
    }
}

// The name is taken by value because the coroutine outlives the caller's argument. Of the
// availability answer and the failure flag at most one is set, since every edit resets both and a
// check sets one.
QCoro::Task<> AuthViewModel::runCheck(QString name, quint64 generation) {
    QPointer<AuthViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    if (!auth)
        co_return;
    emit usernameCheckStarted(name);
    const UsernameCheck result = co_await auth->checkUsername(name);
    // Only the check of the name still in the field may speak.
    if (!self || generation != m_checkGeneration)
        co_return;
    // A check that could not be made says so: the name is not known to be
    // taken, and Continue stays off until a check answers.
    if (result.failed())
        setCheckFailed(true);
    else
        setAvailable(result.available);
}

void AuthViewModel::setCheckFailed(bool failed) {
    if (m_checkFailed == failed)
        return;
    m_checkFailed = failed;
    refreshDerived();
}

void AuthViewModel::setAvailable(std::optional<bool> available) {
    if (m_available == available)
        return;
    m_available = available;
    emit usernameAvailableChanged();
    refreshDerived();
}

void AuthViewModel::refreshDerived() {
    const UsernameStatus status = usernameStatus();
    // The status is derived from several fields, so the last announced value is kept to signal
    // only real changes. The buttons are announced regardless, as they also depend on other state.
    if (status != m_lastStatus) {
        m_lastStatus = status;
        emit usernameStatusChanged();
    }
    emit buttonsChanged();
}

// The order of the tests matters. A failed check leaves the availability empty, so it has to be
// tested first or it would read as None, which is what a check still pending shows.
AuthViewModel::UsernameStatus AuthViewModel::usernameStatus() const {
    if (m_username.isEmpty())
        return UsernameStatus::None;
    if (!Username::isLongEnough(m_username))
        return UsernameStatus::TooShort;
    if (m_checkFailed)
        return UsernameStatus::CheckFailed;
    if (!m_available)
        return UsernameStatus::None;
    return *m_available ? UsernameStatus::Available : UsernameStatus::Taken;
}

bool AuthViewModel::isLoading() const { return m_auth && m_auth->isLoading(); }
bool AuthViewModel::canSendCode() const { return !m_email.isEmpty() && !isLoading(); }
bool AuthViewModel::canVerify() const { return !m_code.isEmpty() && !isLoading(); }
bool AuthViewModel::canContinue() const {
    // An empty optional does not equal true, so an unknown name blocks the button just as a taken
    // one does.
    return Username::isLongEnough(m_username) && m_available == true && !isLoading();
}
bool AuthViewModel::showsCancel() const { return m_isAddingAccount && m_step != Step::Username; }

QString AuthViewModel::title() const {
    return L10n::shared().localized(m_step == Step::Username ? QStringLiteral("choose_username")
                                                             : QStringLiteral("sign_in"));
}

QString AuthViewModel::subtitle() const {
    const L10n& l10n = L10n::shared();
    switch (m_step) {
    case Step::Email: return l10n.localized(QStringLiteral("email_password"));
    case Step::Code: return l10n.localized(QStringLiteral("code_sent")) + QLatin1Char(' ') + m_email;
    case Step::Username: return l10n.localized(QStringLiteral("username_hint"));
    }
    return {};
}

void AuthViewModel::setStep(Step step) {
    if (m_step == step)
        return;
    m_step = step;
    emit stepChanged();
    emit textsChanged();
}

void AuthViewModel::setErrorMessage(const QString& text) {
    if (m_errorMessage == text)
        return;
    m_errorMessage = text;
    emit errorMessageChanged();
}

// The initial step and add-account mode have to be set before this call, because
// setAddingAccount() here changes only the local flag and the service learns of it at this point.
void AuthViewModel::appear() {
    setStep(m_initialStep);
    if (m_isAddingAccount && m_auth)
        m_auth->setAddingAccount(true);
}

void AuthViewModel::sendCode() {
    setErrorMessage(QString());
    // A QCoro task starts running at once, and dropping the returned task does not cancel it.
    runSendCode(m_email);
}

void AuthViewModel::verify() {
    setErrorMessage(QString());
    runVerify(m_email, m_code);
}

void AuthViewModel::completeRegistration() {
    setErrorMessage(QString());
    runCompleteRegistration(m_username);
}

QCoro::Task<> AuthViewModel::runSendCode(QString email) {
    QPointer<AuthViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    if (!auth)
        co_return;
    const AuthResult<> result = co_await auth->sendCode(email);
    if (!self)
        co_return;
    if (!result.ok()) {
        setErrorMessage(result.error().description());
        co_return;
    }
    // From the code step a resend keeps the step and the code already typed.
    setStep(Step::Code);
}

QCoro::Task<> AuthViewModel::runVerify(QString email, QString code) {
    QPointer<AuthViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    if (!auth)
        co_return;
    const AuthResult<bool> result = co_await auth->verifyCode(email, code);
    if (!self)
        co_return;
    if (!result.ok()) {
        setErrorMessage(result.error().description());
        co_return;
    }
    if (result.value())
        setStep(Step::Username);
    else
        emit dismissRequested();
}

QCoro::Task<> AuthViewModel::runCompleteRegistration(QString name) {
    QPointer<AuthViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    if (!auth)
        co_return;
    // Read before the wait, so the outcome follows the mode in which the request was made even if
    // the flag changes meanwhile.
    const bool adding = m_isAddingAccount;
    const AuthResult<> result = co_await auth->setUsername(name);
    if (!self)
        co_return;
    if (!result.ok()) {
        setErrorMessage(result.error().description());
        refreshDerived();
        co_return;
    }
    if (adding)
        emit dismissRequested();
}

void AuthViewModel::back() {
    if (m_step != Step::Code)
        return;
    // A mistyped address is corrected on the e-mail step; the code typed for
    // it no longer applies.
    setErrorMessage(QString());
    setCode(QString());
    setStep(Step::Email);
}

void AuthViewModel::cancel() {
    if (m_auth)
        m_auth->setAddingAccount(false);
    emit dismissRequested();
}

void AuthViewModel::disappear() {
    cancelPendingCheck();
    // At the root the service's flag is left alone, and after cancel() has already cleared it
    // there is nothing more to end.
    if (m_isAddingAccount && m_auth && m_auth->isAddingAccount())
        m_auth->setAddingAccount(false);
}
