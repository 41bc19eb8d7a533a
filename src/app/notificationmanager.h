#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>

class AppState;

// The application's contact with the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Notifications are
// allowed while that service answers. One notification is raised for each
// incoming message the chat service reports, unless notifications are
// switched off ("brelo_notifications"), not allowed, or the message's chat is
// the one open on screen. A click on a notification opens its chat; opening a
// chat closes the notifications it still has on screen.
//
// Push registration: once notifications are allowed the manager asks for a
// device token (remoteRegistrationRequested); a token handed to
// setDeviceToken() is sent to the service. The desktop has no source of such
// tokens today, so the request goes unanswered.
class NotificationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool authorized READ authorized NOTIFY authorizedChanged)
    // The chat open on screen; empty while none is.
    Q_PROPERTY(QString activeChatId READ activeChatIdText WRITE setActiveChatIdText NOTIFY activeChatIdChanged)

public:
    static NotificationManager& shared();
    // A manager on the session bus (the shared one), or on another bus (tests).
    explicit NotificationManager(QObject* parent = nullptr);
    explicit NotificationManager(const QDBusConnection& bus, QObject* parent = nullptr);
    ~NotificationManager() override;

    // The user's switch: the Bool under "brelo_notifications", true when it
    // is absent or holds anything else.
    static bool enabled();
    bool authorized() const { return m_authorized; }

    std::optional<QString> activeChatId() const { return m_activeChatId; }
    void setActiveChatId(const std::optional<QString>& chatId);
    // The conversation of `chatId` closed: clears the open chat only while it
    // still names that chat.
    Q_INVOKABLE void clearActiveChatId(const QString& chatId);

    // Launch: reads whether notifications are allowed (in a task of its own).
    Q_INVOKABLE void bootstrap();
    QCoro::Task<> refreshAuthorizationStatus();
    // True when notifications are allowed. A service that is not there
    // refuses; a failed query is logged and leaves `authorized` as it was.
    QCoro::Task<bool> requestAuthorization();

    void notifyMessage(const QString& chatId, const QString& title, const QString& body, bool silent);
    // While the passcode lock covers the window, a notification shows no
    // sender and no text: the app's name and "new_message" instead. The
    // chat is still known, so a click opens it once the lock is lifted.
    // When the lock comes on, every notification still shown is closed:
    // those raised before it name their sender and show their text.
    void setHidesContent(bool hides);
    bool hidesContent() const { return m_hidesContent; }
    // Closes the notifications of `chatId` that are still shown.
    Q_INVOKABLE void clearNotifications(const QString& chatId);

    // A push token from the platform: sent to the service as lower-case hex.
    void setDeviceToken(const QByteArray& token);

    // The click on a notification selects the chats tab of this state.
    void setAppState(AppState* state);

    // Notifications raised and still shown: the service's id -> chat id.
    QHash<quint32, QString> deliveredChats() const;

    // Test hook: talk to the notification service on another bus.
    void useConnection(const QDBusConnection& bus);

    static const QString kService;  // "org.freedesktop.Notifications"
    static const QString kPath;     // "/org/freedesktop/Notifications"

signals:
    void authorizedChanged();
    void activeChatIdChanged();
    // The user clicked a notification of this chat.
    void openChatRequested(const QString& chatId);
    // Notifications are allowed: a push token is wanted.
    void remoteRegistrationRequested();
    // A notification request was answered by the service (raised or not).
    void notifyFinished(bool raised);
    // The registration of a device token ended (whatever its outcome).
    void deviceTokenRegistrationFinished();

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Delivered {
        QString requestId;  // our own id of the request
        QString chatId;
        bool revealing = false;  // raised with its sender and text
    };
    enum class Probe { Present, Absent, Failed };
    struct ProbeResult {
        Probe probe = Probe::Failed;
        QStringList capabilities;
        QString error;
    };

    QString activeChatIdText() const { return m_activeChatId.value_or(QString()); }
    void setActiveChatIdText(const QString& chatId);
    void subscribe();
    void unsubscribe();
    void close(const QList<quint32>& ids);
    void setAuthorized(bool authorized);
    void registerForRemoteNotifications();
    QCoro::Task<ProbeResult> probeService();
    QCoro::Task<> registerDeviceToken(QString hex);

    // The bus in use, or none until the first use of the shared one.
    QDBusConnection& bus();
    std::optional<QDBusConnection> m_bus;
    bool m_authorized = false;
    bool m_hidesContent = false;
    std::optional<QString> m_activeChatId;
    QStringList m_capabilities;
    QHash<quint32, Delivered> m_delivered;
    QPointer<AppState> m_appState;
};
