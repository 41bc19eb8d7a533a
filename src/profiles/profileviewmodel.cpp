/*
 * Presents the signed-in account, two stored switches and the account deletion flow to the
 * settings screen. The account values are read from the auth service on each call and not kept
 * here, so userChanged is all that is needed to refresh them. The switches are held as copies that
 * follow the stored defaults. Deletion moves from requestDelete through confirmDelete to an
 * asynchronous request, and each step is announced by the one signal deleteStateChanged.
 */
#include "profiles/profileviewmodel.h"

#include <QVariantMap>

#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"
#include "profiles/profilefields.h"
#include "session/authservice.h"

ProfileViewModel::ProfileViewModel(QObject* parent) : QObject(parent) {
    UserDefaults& defaults = UserDefaults::standard();
    // Both copies start from the stored values, because onDefaultChanged announces a switch only
    // when it differs from its copy.
    m_notifications = SettingKeys::notifications.get();
    m_haptics = SettingKeys::haptics.get();
    connect(&defaults, &UserDefaults::changed, this, &ProfileViewModel::onDefaultChanged);
    // displayName() falls back to a translated word when nobody is signed in, so a new language
    // has to refresh it.
    connect(&L10n::shared(), &L10n::languageChanged, this, &ProfileViewModel::userChanged);
}

void ProfileViewModel::setAuthService(AuthService* auth) {
    if (auth == m_auth)
        return;
    // Without this the previous service would go on refreshing the screen after being replaced.
    disconnect(m_userConnection);
    m_auth = auth;
    if (auth)
        m_userConnection = connect(auth, &AuthService::currentUserChanged, this, &ProfileViewModel::userChanged);
    emit authServiceChanged();
    emit userChanged();
}

// With 3 as the first value, 3 is stored and no screen is asked for; a later 4 asks for the
// wallet, and a second 4 does nothing.
void ProfileViewModel::setWalletPushRequest(int value) {
    const bool first = !m_walletPushRequest.has_value();
    if (!first && *m_walletPushRequest == value)
        return;
    m_walletPushRequest = value;
    emit walletPushRequestChanged();
    // The value found at the first showing opens nothing.
    if (!first)
        emit walletRequested();
}

bool ProfileViewModel::hasCurrentUser() const { return m_auth && m_auth->currentUser().has_value(); }
QString ProfileViewModel::userId() const { return hasCurrentUser() ? m_auth->currentUser()->id : QString(); }

QString ProfileViewModel::displayName() const {
    return hasCurrentUser() ? m_auth->currentUser()->displayName() : qtTrId("user");
}

QString ProfileViewModel::initial() const {
    return ProfileFields::initial(hasCurrentUser() ? m_auth->currentUser()->displayName() : QString(),
                                  QStringLiteral("U"));
}

QUrl ProfileViewModel::avatarUrl() const {
    return hasCurrentUser() ? ProfileFields::pictureUrl(m_auth->currentUser()->avatarUrl, QStringLiteral("/480.jpg"))
                            : QUrl();
}

bool ProfileViewModel::hasUsername() const { return hasCurrentUser() && m_auth->currentUser()->username.has_value(); }
QString ProfileViewModel::username() const {
    return hasCurrentUser() ? m_auth->currentUser()->username.value_or(QString()) : QString();
}
QString ProfileViewModel::bio() const {
    return hasCurrentUser() ? m_auth->currentUser()->bio.value_or(QString()) : QString();
}

QVariantList ProfileViewModel::detailRows() const {
    QVariantList rows;
    if (!hasCurrentUser())
        return rows;
    const BreloUser& user = *m_auth->currentUser();
    auto add = [&rows](const QString& icon, const QString& title, const QString& value, bool dividerBefore) {
        rows.append(QVariantMap{{"icon", icon}, {"titleKey", title}, {"value", value}, {"dividerBefore", dividerBefore}});
    };
    // Absent and empty values both leave the row out, so each dereference here is reached only
    // with a value present.
    if (!user.email.value_or(QString()).isEmpty())
        add(QStringLiteral("envelope"), QStringLiteral("email"), *user.email, false);
    // The user-name and bio rows carry their divider even with no row above.
    if (!user.username.value_or(QString()).isEmpty())
        add(QStringLiteral("at"), QStringLiteral("username"), QStringLiteral("@") + *user.username, true);
    if (!user.bio.value_or(QString()).isEmpty())
        add(QStringLiteral("text.quote"), QStringLiteral("bio"), *user.bio, true);
    return rows;
}

// Writes the stored value only; the held copy and its signal are left to onDefaultChanged, so
// writes made elsewhere take the same path.
void ProfileViewModel::setNotificationsEnabled(bool on) { SettingKeys::notifications.set(on); }
void ProfileViewModel::setHapticsEnabled(bool on) { SettingKeys::haptics.set(on); }

void ProfileViewModel::onDefaultChanged(const QString& key) {
    const Setting<bool>* setting = SettingKeys::notifications.is(key) ? &SettingKeys::notifications
                                   : SettingKeys::haptics.is(key)     ? &SettingKeys::haptics
                                                                      : nullptr;
    if (!setting)
        return;
    bool* held = setting == &SettingKeys::notifications ? &m_notifications : &m_haptics;
    const bool value = setting->get();
    // Storing the same value again ends here, with no signal and no notification.
    if (value == *held)
        return;
    *held = value;
    if (held == &m_notifications)
        emit notificationsEnabledChanged();
    else
        emit hapticsEnabledChanged();
    // Posted last, when the held copy is already new, so a listener that reads the switch gets the
    // new value.
    NotificationCenter::defaultCenter().post(NotificationName::settingsDidChange);
}

void ProfileViewModel::signOut() {
    if (m_auth)
        m_auth->signOut();
}

void ProfileViewModel::requestDelete() {
    if (m_isDeleting || m_showDeleteConfirm)
        return;
    m_showDeleteConfirm = true;
    emit deleteStateChanged();
}

void ProfileViewModel::cancelDelete() {
    if (!m_showDeleteConfirm)
        return;
    m_showDeleteConfirm = false;
    emit deleteStateChanged();
}

void ProfileViewModel::confirmDelete() {
    // Clearing the confirmation flag below makes a second tap stop here, so one confirmation
    // starts one request.
    if (!m_showDeleteConfirm || m_isDeleting)
        return;
    // Not announced here: the coroutine runs at once up to its first wait, and its first signal
    // covers both the closed confirmation and the started deletion.
    m_showDeleteConfirm = false;
    auto task = performDeleteAccount();
    // Dropping the task handle does not cancel the coroutine, which goes on by itself.
    Q_UNUSED(task);
}

void ProfileViewModel::dismissDeleteError() {
    if (!m_deleteError)
        return;
    m_deleteError.reset();
    emit deleteStateChanged();
}

QCoro::Task<> ProfileViewModel::performDeleteAccount() {
    // The view model can be destroyed during the wait, so after it members are reached only
    // through this guarded pointer.
    QPointer<ProfileViewModel> self(this);
    QPointer<AuthService> auth = m_auth;
    m_isDeleting = true;
    emit deleteStateChanged();
    if (!auth) {
        m_isDeleting = false;
        emit deleteStateChanged();
        co_return;
    }
    auto request = auth->deleteAccount();
    const AuthResult<> result = co_await request;
    if (!self)
        co_return;
    if (!result.ok())
        self->m_deleteError = result.error().description();
    // Error and flag are both set before the single signal, so QML sees the failed state in one
    // step.
    self->m_isDeleting = false;
    emit self->deleteStateChanged();
}
