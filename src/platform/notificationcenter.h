#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

class NotificationChannel;

// In-process named notifications with a userInfo map, observed by name.
// Posting is synchronous: observers run before post() returns, in the order
// they started observing. A notice reaches the observers of its own name
// only: every name has a channel of its own, so the cost of a post does not
// grow with the observers of other names (every voice or file bubble on
// screen observes one).
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariantMap& userInfo = {});

    // The observer stops when `context` is destroyed or the connection is cut.
    // Observers are added on the center's thread (posts may come from any).
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(const QVariantMap&)> handler);

signals:
    // Every notice, after its observers.
    void posted(const QString& name, const QVariantMap& userInfo);

private:
    QHash<QString, NotificationChannel*> m_channels;
};

// Application-wide notification names.
namespace NotificationName {
inline const QString accountWillSignOut = QStringLiteral("brelo.accountWillSignOut");  // "ownerId"
inline const QString accountDidSwitch = QStringLiteral("brelo.accountDidSwitch");
inline const QString settingsDidChange = QStringLiteral("brelo.settingsDidChange");
inline const QString openChatFromNotification = QStringLiteral("brelo.openChatFromNotification");  // "chatId"
inline const QString chatMembersChanged = QStringLiteral("brelo.chatMembersChanged");  // "chat_id"
inline const QString loginNotification = QStringLiteral("brelo.loginNotification");    // "message"
inline const QString messagesDidChange = QStringLiteral("MessageStoreMessagesDidChange");        // "chatId"
inline const QString readReceiptDidChange = QStringLiteral("MessageStoreReadReceiptDidChange");  // "chatId"
inline const QString chatsDidChange = QStringLiteral("MessageStoreChatsDidChange");
inline const QString chatScrollToMessage = QStringLiteral("ChatScrollToMessage");  // "chat_id", "message_id"
inline const QString voicePlaybackChanged = QStringLiteral("VoicePlaybackChanged");
inline const QString voicePlaybackLoading = QStringLiteral("VoicePlaybackLoading");
inline const QString fileTransferChanged = QStringLiteral("brelo.fileTransfer.changed");
}  // namespace NotificationName
