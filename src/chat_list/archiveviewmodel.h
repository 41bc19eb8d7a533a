#pragma once
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <QtQml/qqmlregistration.h>

#include "chat_list/chatlistcontroller.h"
#include "chat_list/chatlisteditmode.h"
#include "chat_service/chatservice.h"
#include "session/authservice.h"

class QTimer;

// The archived chats screen: its rows (the chat service's archive, in its
// order), its edit mode (selection and bulk actions), the single delete
// confirmation and the row actions (unarchive, mute, delete). Navigation goes
// out as a push signal, only while the screen has a navigator.
class ArchiveViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(AuthService* authService READ authService WRITE setAuthService NOTIFY authServiceChanged)
    Q_PROPERTY(bool hasNavigator READ hasNavigator WRITE setHasNavigator NOTIFY hasNavigatorChanged)
    Q_PROPERTY(ChatListController* rows READ rows CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY stateChanged)
    Q_PROPERTY(ChatListEditMode* editMode READ editMode CONSTANT)
    Q_PROPERTY(QString chatToDeleteId READ chatToDeleteId NOTIFY stateChanged)

public:
    explicit ArchiveViewModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chatService.data(); }
    void setChatService(ChatService* service);
    AuthService* authService() const { return m_authService.data(); }
    void setAuthService(AuthService* service);
    bool hasNavigator() const { return m_hasNavigator; }
    void setHasNavigator(bool has);
    ChatListController* rows() { return &m_rows; }

    bool isEmpty() const;
    ChatListEditMode* editMode() { return &m_editMode; }
    QString chatToDeleteId() const { return m_chatToDelete ? m_chatToDelete->id : QString(); }

    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

    // Shown, and pull-to-refresh (also F5 and Ctrl+R).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void refreshNow();

signals:
    void chatServiceChanged();
    void authServiceChanged();
    void hasNavigatorChanged();
    void stateChanged();
    void pushChat(const QString& chatId, const QString& name);

private:
    void rowAction(const QString& action, const ChatListItem& chat);
    QCoro::Task<> runAction(QString action, ChatListItem chat);
    void scheduleRefresh();
    QString currentUserId() const;

    QPointer<ChatService> m_chatService;
    QPointer<AuthService> m_authService;
    QList<QMetaObject::Connection> m_serviceConnections;
    bool m_hasNavigator = false;
    ChatListController m_rows;
    ChatListEditMode m_editMode{ChatListEditMode::List::Archive};
    std::optional<ChatListItem> m_chatToDelete;
    QTimer* m_refreshTimer = nullptr;
};
