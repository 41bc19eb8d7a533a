#pragma once
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

#include "chat_service/chatservice.h"

// The application's chat engine as screens reach it: the singleton
// "ChatEngine" of the module "Brelo.Chat", whose `service` is the chat engine
// the shell hands over at start-up (null until then, or when the shell runs
// without one). Screens pass it to their view models.
class ChatEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(ChatService* service READ service NOTIFY serviceChanged)
public:
    static ChatEngine& shared();
    ChatService* service() const { return m_service.data(); }
    void setService(ChatService* service);

signals:
    void serviceChanged();

private:
    using QObject::QObject;
    QPointer<ChatService> m_service;
};

struct ChatEngineForeign {
    Q_GADGET
    QML_FOREIGN(ChatEngine)
    QML_NAMED_ELEMENT(ChatEngine)
    QML_SINGLETON
public:
    static ChatEngine* create(QQmlEngine*, QJSEngine*);
};
