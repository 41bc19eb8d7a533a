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
#include "chat_service/chatservice.h"
#include "session/authservice.h"

class QTimer;

// The archived chats screen: its rows (the chat service's archive, in its
// order), edit mode with selection and the bulk actions, the single delete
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
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY stateChanged)
    Q_PROPERTY(QStringList selectedIds READ selectedIdList NOTIFY stateChanged)
    Q_PROPERTY(bool showBulkBar READ showBulkBar NOTIFY stateChanged)
    Q_PROPERTY(bool showBulkDeleteAlert READ showBulkDeleteAlert WRITE setShowBulkDeleteAlert NOTIFY stateChanged)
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
    bool isEditing() const { return m_isEditing; }
    QSet<QString> selectedIds() const { return m_selected; }
    QStringList selectedIdList() const;
    bool showBulkBar() const { return m_isEditing && !m_selected.isEmpty(); }
    bool showBulkDeleteAlert() const { return m_showBulkDeleteAlert; }
    void setShowBulkDeleteAlert(bool show);
    QString chatToDeleteId() const { return m_chatToDelete ? m_chatToDelete->id : QString(); }

    // "edit" / "done": flips edit mode; ending it empties the selection.
    Q_INVOKABLE void toggleEditing();
    Q_INVOKABLE void toggle(const QString& chatId);
    QCoro::Task<> performBulkRead();
    QCoro::Task<> performBulkUnarchive();
    QCoro::Task<> performBulkDelete();
    Q_INVOKABLE void bulkRead();
    Q_INVOKABLE void bulkUnarchive();
    Q_INVOKABLE void confirmBulkDelete();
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
    bool m_isEditing = false;
    QSet<QString> m_selected;
    bool m_showBulkDeleteAlert = false;
    std::optional<ChatListItem> m_chatToDelete;
    QTimer* m_refreshTimer = nullptr;
};
