#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "chat_model/chatrecords.h"
#include "folders/keyedrowsmodel.h"

#include "chat_service/chatservice.h"

// The multi-select chat picker: ticks chats of the chat list, with a search,
// and hands the whole selection back on done (ids hidden by the search or not
// in the chat list included). ChatPickerView.qml is its look.
class ChatPickerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatService* chatService READ chatService WRITE setChatService NOTIFY chatServiceChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // Setting the initial selection starts the selection afresh.
    Q_PROPERTY(QStringList initial READ initial WRITE setInitial NOTIFY selectionChanged)
    Q_PROPERTY(QStringList disabledIds READ disabledIds WRITE setDisabledIds NOTIFY selectionChanged)
    Q_PROPERTY(QStringList selected READ selected NOTIFY selectionChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // Rows {id, name, ticked, blocked} of the chats shown.
    Q_PROPERTY(KeyedRowsModel* rows READ rows CONSTANT)

public:
    explicit ChatPickerViewModel(QObject* parent = nullptr);

    ChatService* chatService() const { return m_chat.data(); }
    void setChatService(ChatService* service);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QStringList initial() const { return m_initial; }
    void setInitial(const QStringList& ids);
    QStringList disabledIds() const { return m_disabled; }
    void setDisabledIds(const QStringList& ids);
    QStringList selected() const { return m_selected; }
    QString search() const { return m_search; }
    void setSearch(const QString& search);
    KeyedRowsModel* rows() { return &m_rows; }

    // The chats shown: the chat list in its order, those whose shown title
    // holds the search (ignoring case) when the search is not empty.
    QList<ChatListItem> filtered() const;
    Q_INVOKABLE bool isTicked(const QString& id) const { return m_selected.contains(id); }
    Q_INVOKABLE bool isBlocked(const QString& id) const { return m_disabled.contains(id) && !isTicked(id); }
    Q_INVOKABLE void toggle(const QString& id);
    Q_INVOKABLE void done();
    Q_INVOKABLE void cancel();

signals:
    void chatServiceChanged();
    void titleChanged();
    void selectionChanged();
    void searchChanged();
    // The user confirmed: the whole selection.
    void finished(const QStringList& selected);
    void closed();

private:
    void refresh();
    QString nameOf(const ChatListItem& chat) const;

    QPointer<ChatService> m_chat;
    QString m_title;
    QStringList m_initial;
    QStringList m_disabled;
    QStringList m_selected;
    QString m_search;
    KeyedRowsModel m_rows{{"id", "name", "ticked", "blocked"}};
};
