#pragma once
#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "chat_service/chatservice.h"

// Edit mode of a chat list, shared by the chats tab and the archive: whether
// it is on, the chats selected, the bulk bar's actions and the bulk delete
// confirmation. The list the rows live in (the chat service's chats or its
// archive) decides where the bulk actions look for the rows and whether the
// move is "archive" or "unarchive".
class ChatListEditMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Edit mode belongs to its list's view model")
    Q_PROPERTY(bool isEditing READ isEditing WRITE setEditing NOTIFY changed)
    // Sorted, for stable bindings.
    Q_PROPERTY(QStringList selectedIds READ selectedIdList NOTIFY changed)
    Q_PROPERTY(bool showBulkBar READ showBulkBar NOTIFY changed)
    Q_PROPERTY(bool showBulkDeleteAlert READ showBulkDeleteAlert WRITE setShowBulkDeleteAlert NOTIFY changed)
    // The bulk bar's buttons: [{key, symbol, destructive}].
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)

public:
    enum class List { Chats, Archive };
    explicit ChatListEditMode(List list, QObject* parent = nullptr);

    void setChatService(ChatService* service) { m_chatService = service; }

    bool isEditing() const { return m_isEditing; }
    void setEditing(bool editing);
    // "done": edit mode ends and the selection empties.
    Q_INVOKABLE void finishEditing();
    // "edit" / "done" on one button.
    Q_INVOKABLE void toggleEditing();

    const QSet<QString>& selectedIds() const { return m_selected; }
    QStringList selectedIdList() const;
    bool showBulkBar() const { return m_isEditing && !m_selected.isEmpty(); }
    Q_INVOKABLE void toggle(const QString& chatId);
    // Adds every given chat to the selection (a Shift+click range), only in
    // edit mode.
    Q_INVOKABLE void select(const QStringList& chatIds);

    bool showBulkDeleteAlert() const { return m_showBulkDeleteAlert; }
    void setShowBulkDeleteAlert(bool show);

    QVariantList actions() const;
    // A bulk bar button: read, move, or ask to confirm the delete.
    Q_INVOKABLE void trigger(const QString& key);

    // Each empties the selection first; edit mode stays on.
    QCoro::Task<> performBulkRead();
    // Archives the selected chats, or unarchives them from the archive.
    QCoro::Task<> performBulkMove();
    // The rows leave the list in one change, then the chats are left.
    QCoro::Task<> performBulkDelete();
    Q_INVOKABLE void bulkRead();
    Q_INVOKABLE void bulkMove();
    Q_INVOKABLE void confirmBulkDelete();

signals:
    void changed();
    // Edit mode or the selection changed: the rows show both.
    void rowsChanged();

private:
    const QList<ChatListItem>& rows() const;
    void changeSelection(QSet<QString> ids);

    const List m_list;
    QPointer<ChatService> m_chatService;
    bool m_isEditing = false;
    QSet<QString> m_selected;
    bool m_showBulkDeleteAlert = false;
};
