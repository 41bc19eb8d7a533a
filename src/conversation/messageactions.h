#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "chat_model/messagerecords.h"

class ChatHistoryListController;

// What one message's menu offers, taken when the menu opens: a copy of the
// message, the flags its items were chosen by, and the scope of the chat's
// pin. Every action of the menu acts on that copy, so messages that arrive,
// leave the window or move while the menu is open change nothing about whom
// it hits. When the message itself leaves the list (deleted, hidden, dropped
// from the window, its optimistic copy replaced), `gone` tells the menu to
// close.
class MessageActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the message list for one menu")
    // [{"action", "title", "symbol", "destructive", "submenu": [...]}] in menu order.
    Q_PROPERTY(QVariantList items READ items CONSTANT)
    Q_PROPERTY(qint64 messageId READ messageId CONSTANT)
    Q_PROPERTY(bool shown READ isShown NOTIFY gone)

public:
    MessageActions(ChatHistoryListController* list, Message message, QVariantList items, QString pinScope,
                   QObject* parent = nullptr);

    const Message& message() const { return m_message; }
    qint64 messageId() const { return m_message.id; }
    QVariantList items() const { return m_items; }
    QString pinScope() const { return m_pinScope; }
    // Whether `action` is one of the items (or submenu items) offered.
    bool offers(const QString& action) const;
    bool isShown() const { return m_shown; }

    // Runs an offered action on the copied message; anything else, or a list
    // that is gone, does nothing.
    Q_INVOKABLE void perform(const QString& action);

signals:
    void gone();

private:
    void recheck();

    QPointer<ChatHistoryListController> m_list;
    Message m_message;
    QVariantList m_items;
    QString m_pinScope;
    bool m_shown = true;
};
