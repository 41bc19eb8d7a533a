#pragma once
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the application shell needs of the chat engine: show an account's
// cached rows, open and close the connection of an account, refetch the chat list, empty it on an account
// switch, and purge an owner's cached chats when that account signs out.
// ChatService implements this; tests use a fake.
class ShellChatService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the chat engine")
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    using QObject::QObject;
    virtual bool isConnected() const = 0;
    virtual void connect(const QString& token, const QString& userId) = 0;
    // Publishes the account's cached rows without connecting (a start shows
    // them before its session is read and checked).
    virtual void showCachedChats(const QString& userId) { Q_UNUSED(userId); }
    virtual void disconnect() = 0;
    virtual QCoro::Task<> fetchChats() = 0;
    // Empties the published chat list.
    virtual void clearChats() = 0;
    // MessageStore::purge(ownerId) on the service's store.
    virtual void purgeStore(const QString& ownerId) = 0;
signals:
    void isConnectedChanged();
};
