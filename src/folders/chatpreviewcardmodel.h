#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"

#include "chat_service/chatservice.h"

// What the chat preview card shows of one chat row: the shown title, its
// initial, the peer's picture (list-row variant), the online label for a
// peer who is online and the last message's preview. ChatPreviewCard.qml is
// its look; the row comes from the chat service by id (chat list first, then
// the archive) or is set directly.
class ChatPreviewCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY changed)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString initial READ initial NOTIFY changed)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(bool showsOnline READ showsOnline NOTIFY changed)
    Q_PROPERTY(QString onlineText READ onlineText CONSTANT)
    Q_PROPERTY(QString preview READ preview NOTIFY changed)

public:
    static constexpr int kPreviewLines = 4;

    explicit ChatPreviewCardModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chat.data(); }
    void setChatService(ChatService* service);
    QString chatId() const { return m_chatId; }
    void setChatId(const QString& id);
    void setChat(const std::optional<ChatListItem>& chat, const QString& currentUserId);

    QString title() const;
    QString initial() const;
    // The peer's avatar with "/80.jpg"; empty for groups, the saved chat, a
    // peer without a picture and an address that does not parse.
    QUrl avatarUrl() const;
    bool showsOnline() const;
    // The text of "online" in the system's language.
    QString onlineText() const;
    QString preview() const;

signals:
    void changed();

private:
    void lookUp();

    QPointer<ChatService> m_chat;
    QString m_chatId;
    std::optional<ChatListItem> m_row;
    QString m_currentUserId;
};
