#pragma once
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "chat_model/folderrecords.h"
#include "folders/keyedrowsmodel.h"

#include "chat_service/chatservice.h"

// The folders settings list: the chat service's folders with their subtitle,
// reordered and deleted through the chat service, fetched on every
// appearance and on refresh. FoldersSettingsView.qml is its look.
class FoldersSettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    // Rows {id, title, icon, subtitle} in the folders' order.
    Q_PROPERTY(KeyedRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY emptyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit FoldersSettingsViewModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chat.data(); }
    void setChatService(ChatService* service);
    KeyedRowsModel* rows() { return &m_rows; }
    bool isEmpty() const { return m_rows.count() == 0; }
    bool refreshing() const { return m_refreshing; }

    // "Private chats · 3 chats": the rule switches that gather chats and the
    // number of included and pinned entries.
    static QString folderSubtitle(const ChatFolder& folder);

    // Fetches the folders (each appearance, the refresh gesture, F5).
    Q_INVOKABLE void refresh();
    // Rows dragged: the ids at `from` go to the destination offset `to`
    // (counted in the list before the move); the whole new order is sent.
    Q_INVOKABLE void move(const QList<int>& from, int to);
    // Rows deleted: their folders are deleted one after another.
    Q_INVOKABLE void deleteRows(const QList<int>& offsets);
    static QStringList moved(const QStringList& ids, const QList<int>& from, int to);

signals:
    void chatServiceChanged();
    void emptyChanged();
    void refreshingChanged();

private:
    void publish();
    QCoro::Task<> runRefresh();
    QCoro::Task<> runDeletes(QStringList ids);

    QPointer<ChatService> m_chat;
    KeyedRowsModel m_rows{{"id", "title", "icon", "subtitle"}};
    bool m_refreshing = false;
};

// The sheet that puts one chat into folders: a tick per folder for the
// chat's place in the folder's included list. FolderPickerSheet.qml is its look.
class FolderPickerSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    // Rows {id, title, icon, ticked} in the folders' order.
    Q_PROPERTY(KeyedRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY emptyChanged)

public:
    explicit FolderPickerSheetModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chat.data(); }
    void setChatService(ChatService* service);
    QString chatId() const { return m_chatId; }
    void setChatId(const QString& id);
    KeyedRowsModel* rows() { return &m_rows; }
    bool isEmpty() const { return m_rows.count() == 0; }

    // Each time the sheet appears: ticks from the folders' included lists.
    Q_INVOKABLE void seed();
    Q_INVOKABLE bool isTicked(const QString& folderId) const;
    // Flips the tick at once and asks the chat service to flip the membership.
    Q_INVOKABLE void toggle(const QString& folderId);

signals:
    void chatServiceChanged();
    void chatIdChanged();
    void emptyChanged();

private:
    void publish();

    QPointer<ChatService> m_chat;
    QString m_chatId;
    QHash<QString, bool> m_checked;
    KeyedRowsModel m_rows{{"id", "title", "icon", "ticked"}};
    int m_lightImpacts = 0;
};
