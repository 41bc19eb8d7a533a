/*
 * Raises desktop notifications over D-Bus and follows them until they close. A probe of the
 * service sets m_authorized and m_capabilities, so bootstrap() or requestAuthorization() has to
 * succeed before notifyMessage() sends anything. The service's reply supplies the id under which
 * m_delivered remembers the chat; clicks, closings, an opened chat and the lock all work from that
 * table. Push token registration is a separate path that goes through the API client instead of
 * the bus.
 */
#include "app/notificationmanager.h"

#include <QCoroSignal>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonObject>
#include <QUuid>
#include <QVariantMap>

#include "platform/appstate.h"
#include "platform/config.h"
#include "platform/l10n.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"

const QString NotificationManager::kService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationManager::kPath = QStringLiteral("/org/freedesktop/Notifications");

namespace {
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
const QString kAppName = QStringLiteral("Brelo");

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(NotificationManager::kService, NotificationManager::kPath, kInterface,
                                          method);
}

// The reply of an asynchronous call, once it is there.
QCoro::Task<QDBusMessage> replyOf(QDBusPendingCall pending) {
    QDBusPendingCallWatcher watcher(pending);
    // A call that already has its answer skips the wait.
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}
}  // namespace

NotificationManager& NotificationManager::shared() {
    // Created on the first call and never deleted, so its destructor does not run during the
    // program's exit.
    static NotificationManager* manager = new NotificationManager;
    return *manager;
}

// The session bus is reached on first use: connecting waits for Qt's bus
// thread, which the window's first frame should not.
NotificationManager::NotificationManager(QObject* parent) : QObject(parent) {}

// The bus is already at hand here, so the signals are subscribed at once instead of on first use.
NotificationManager::NotificationManager(const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_bus(bus) {
    subscribe();
}

NotificationManager::~NotificationManager() { unsubscribe(); }

QDBusConnection& NotificationManager::bus() {
    // m_bus is set before subscribe(), which reads it. Subscribing here also means the click and
    // close signals are connected before the first call goes out.
    if (!m_bus) {
        m_bus = QDBusConnection::sessionBus();
        subscribe();
    }
    return *m_bus;
}

void NotificationManager::subscribe() {
    if (!m_bus || !m_bus->isConnected())
        return;
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

void NotificationManager::unsubscribe() {
    // Tests m_bus itself instead of calling bus(), so destroying a manager that was never used
    // does not open the session bus.
    if (!m_bus || !m_bus->isConnected())
        return;
    m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString)));
    m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(onNotificationClosed(uint, uint)));
}

void NotificationManager::useConnection(const QDBusConnection& bus) {
    // Has to come before m_bus is replaced, as it disconnects from whatever bus m_bus holds.
    unsubscribe();
    m_bus = bus;
    // Ids and capabilities belong to the service on the old bus; the same number on the new one
    // would mean another notification. `authorized` keeps its value until the next probe.
    m_delivered.clear();
    m_capabilities.clear();
    subscribe();
}

bool NotificationManager::enabled() {
    const QVariant v = UserDefaults::standard().value(SettingKeys::notifications.key());
    // The type is checked, not converted: a stored string "false" is no Bool and yields the
    // fallback.
    return v.typeId() == QMetaType::Bool ? v.toBool() : SettingKeys::notifications.fallback();
}

void NotificationManager::setActiveChatId(const std::optional<QString>& chatId) {
    if (m_activeChatId == chatId)
        return;
    m_activeChatId = chatId;
    emit activeChatIdChanged();
}

void NotificationManager::setActiveChatIdText(const QString& chatId) {
    setActiveChatId(chatId.isEmpty() ? std::nullopt : std::optional<QString>(chatId));
}

void NotificationManager::clearActiveChatId(const QString& chatId) {
    // When chat B is opened before A reports its closing, clearing "A" finds "B" here and leaves
    // it. With no chat open the comparison is false for every id, the empty one included.
    if (m_activeChatId == chatId)
        setActiveChatId(std::nullopt);
}

void NotificationManager::setAppState(AppState* state) { m_appState = state; }

QHash<quint32, QString> NotificationManager::deliveredChats() const {
    QHash<quint32, QString> out;
    for (auto it = m_delivered.cbegin(); it != m_delivered.cend(); ++it)
        out.insert(it.key(), it.value().chatId);
    return out;
}

void NotificationManager::setAuthorized(bool authorized) {
    if (m_authorized == authorized)
        return;
    m_authorized = authorized;
    emit authorizedChanged();
}

void NotificationManager::registerForRemoteNotifications() { emit remoteRegistrationRequested(); }

QCoro::Task<NotificationManager::ProbeResult> NotificationManager::probeService() {
    ProbeResult result;
    if (!bus().isConnected()) {
        result.probe = Probe::Absent;
        co_return result;
    }
    // Asking for the capabilities starts a service that is installed but not
    // running yet, and says whether the body may hold markup.
    const QDBusPendingCall pending = bus().asyncCall(call(QStringLiteral("GetCapabilities")));
    // Nothing after this wait touches a member, so the probe itself can outlive the manager; its
    // callers check for that.
    const QDBusMessage reply = co_await replyOf(pending);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        result.probe = Probe::Present;
        // A reply without arguments still counts as present, with no capabilities, so bodies are
        // then sent unescaped.
        if (!reply.arguments().isEmpty())
            result.capabilities = reply.arguments().constFirst().toStringList();
        co_return result;
    }
    const QDBusError::ErrorType error = QDBusError(reply).type();
    // Absent means there is nobody to ask; any other error, such as a timeout, is Failed.
    // requestAuthorization() treats the two differently. NameHasNoOwner is compared by name
    // because QDBusError has no type for it.
    const bool absent = error == QDBusError::ServiceUnknown || error == QDBusError::Disconnected ||
                        reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    result.probe = absent ? Probe::Absent : Probe::Failed;
    result.error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    co_return result;
}

void NotificationManager::bootstrap() { refreshAuthorizationStatus(); }

// Unlike requestAuthorization(), a failed query here counts as not allowed and turns `authorized`
// off.
QCoro::Task<> NotificationManager::refreshAuthorizationStatus() {
    QPointer<NotificationManager> self(this);
    const ProbeResult result = co_await probeService();
    if (!self)
        co_return;
    // Stored before setAuthorized() emits, so a slot that raises a notification in response
    // already has the right escaping.
    m_capabilities = result.capabilities;
    setAuthorized(result.probe == Probe::Present);
    if (m_authorized)
        registerForRemoteNotifications();
}

QCoro::Task<bool> NotificationManager::requestAuthorization() {
    QPointer<NotificationManager> self(this);
    const ProbeResult result = co_await probeService();
    if (!self)
        co_return false;
    // Leaves before any member is written: a passing failure withdraws neither the permission nor
    // the known capabilities.
    if (result.probe == Probe::Failed) {
        Log::ui().error(QStringLiteral("Notifications: auth error %1").arg(result.error));
        co_return false;
    }
    const bool granted = result.probe == Probe::Present;
    m_capabilities = result.capabilities;
    setAuthorized(granted);
    if (granted)
        registerForRemoteNotifications();
    co_return granted;
}

void NotificationManager::notifyMessage(const QString& chatId, const QString& title, const QString& body,
                                        bool silent) {
    if (!enabled() || !m_authorized || m_activeChatId == chatId)
        return;

    // Under the lock a bystander sees neither who wrote nor what.
    const QString shownTitle = m_hidesContent ? kAppName : title;
    const QString text = m_hidesContent ? qtTrId("new_message") : body;
    // A service that reads markup in the body would eat "<" and "&" of the
    // message text; escaped, the text shows as written.
    const QString shownBody =
        m_capabilities.contains(QStringLiteral("body-markup")) ? text.toHtmlEscaped() : text;
    QVariantMap hints{{QStringLiteral("desktop-entry"), Config::appId()},
                      {QStringLiteral("category"), QStringLiteral("im.received")}};
    if (silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    else
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));

    QDBusMessage msg = call(QStringLiteral("Notify"));
    // The explicit integer types matter: Notify expects an unsigned id and a signed timeout, and a
    // plain 0 would be sent as signed. Id 0 replaces no earlier notification, and -1 leaves the
    // expiry to the service. Actions are pairs of key and label, here "default" with an empty
    // label.
    msg << kAppName << quint32(0) << Config::appId() << shownTitle << shownBody
        << QStringList{kDefaultAction, QString()} << hints << qint32(-1);

    // Records the lock's state at sending time, since it may change before the reply arrives.
    const Delivered entry{QUuid::createUuid().toString(QUuid::WithoutBraces), chatId, !m_hidesContent};
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(msg), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, entry](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // A reply that does not carry a uint becomes an error here and counts as not raised.
        const QDBusPendingReply<uint> reply = *w;
        // A request the service refused is not reported further.
        const bool raised = reply.isValid() && !reply.isError();
        if (raised) {
            // Until now the id was unknown, so setHidesContent() could not close this one.
            // Example: sent unlocked, `revealing` is true; the lock comes on and closes the known
            // ids; then the reply brings id 7, which is entered and closed at once by the check
            // below.
            m_delivered.insert(reply.value(), entry);
            // The lock came on while the service was raising it.
            if (entry.revealing && m_hidesContent)
                close({reply.value()});
        }
        emit notifyFinished(raised);
    });
}

void NotificationManager::clearNotifications(const QString& chatId) {
    // Ids are collected first because close() removes entries from m_delivered, which must not
    // happen while iterating over it.
    QList<quint32> ids;
    for (auto it = m_delivered.cbegin(); it != m_delivered.cend(); ++it)
        if (it.value().chatId == chatId)
            ids << it.key();
    close(ids);
}

void NotificationManager::setHidesContent(bool hides) {
    // Only the change from off to on closes anything: repeating the call with true would otherwise
    // close the neutral notifications raised under the lock. keys() returns a list of its own, so
    // close() may shrink the table meanwhile.
    const bool engaging = hides && !m_hidesContent;
    m_hidesContent = hides;
    if (engaging)
        close(m_delivered.keys());
}

void NotificationManager::close(const QList<quint32>& ids) {
    for (quint32 id : ids) {
        // Forgotten at once, without waiting for the service: a click that arrives after this is
        // ignored, and the later NotificationClosed finds nothing to remove.
        m_delivered.remove(id);
        QDBusMessage msg = call(QStringLiteral("CloseNotification"));
        msg << id;
        bus().asyncCall(msg);
    }
}

void NotificationManager::onActionInvoked(uint id, const QString& actionKey) {
    // The signal reaches every client of the service; only our own
    // notifications are known here.
    const auto it = m_delivered.constFind(id);
    if (it == m_delivered.cend() || actionKey != kDefaultAction)
        return;
    // Copied out of the table, because a receiver of the post below may clear this chat's
    // notifications and invalidate `it`.
    const QString chatId = it.value().chatId;
    NotificationCenter::defaultCenter().post(NotificationName::openChatFromNotification,
                                             {{QStringLiteral("chatId"), chatId}});
    if (m_appState)
        m_appState->setSelectedTab(AppState::Tab::Chats);
    emit openChatRequested(chatId);
}

// The entry goes whatever the reason. Ids of other programs' notifications arrive here too, and
// removing an unknown one does nothing.
void NotificationManager::onNotificationClosed(uint id, uint /*reason*/) { m_delivered.remove(id); }

void NotificationManager::setDeviceToken(const QByteArray& token) {
    // The token itself never goes to the log.
    Log::ui().error(QStringLiteral("Push device token received (%1 bytes)").arg(token.size()));
    // The bytes 0x0A 0xFF become "0aff".
    registerDeviceToken(QString::fromLatin1(token.toHex()));
}

QCoro::Task<> NotificationManager::registerDeviceToken(QString hex) {
    QPointer<NotificationManager> self(this);
    const QJsonObject body{{QStringLiteral("token"), hex}, {QStringLiteral("platform"), QStringLiteral("ios")}};
    const QString path = QStringLiteral("/api/push/token");
    const Outcome<ApiReply> reply = co_await APIClient::shared().postAuth(path, body);
    if (!reply)
        Log::ui().error(QStringLiteral("Push token register failed: %1").arg(reply.error().description()));
    // The request runs to its end even when the manager is destroyed meanwhile; only the signal
    // needs it alive.
    if (self)
        emit deviceTokenRegistrationFinished();
}
