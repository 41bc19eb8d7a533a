#pragma once
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "chat_service/chatservice.h"

class LiveChatViewModel;

// The conversation screen's entry for QML: the singleton "Conversations" of
// the module "Brelo.Conversation" opens chats and answers the cells' sizes.
// The module's other types carry their QML declarations in their own headers.
// The shell hands it the theme's accent, which every message list opened
// takes from the start and follows.
class Conversations : public QObject {
    Q_OBJECT
    // The screens drawn ahead of any chat are gone and what they left is
    // collected (warmUpFinished).
    Q_PROPERTY(bool warmedUp READ warmedUp NOTIFY warmedUpChanged)
public:
    explicit Conversations(QObject* parent = nullptr) : QObject(parent) {}
    // Leaving a chat whose pictures were decoded to at least this many bytes
    // while it was open (a few photos; a screen of avatars stays below it)
    // hands the allocator's free memory back, as leaving one that paged far.
    static constexpr qint64 kPictureBytesToTrim = 1024 * 1024;
    // The accent of rows, badges and highlights; invalid until the shell
    // hands one down (the lists keep their own then).
    QColor accent() const { return m_accent; }
    void setAccent(const QColor& accent);
    // A view model for one showing of a chat's screen, owned by `owner`.
    Q_INVOKABLE LiveChatViewModel* open(const QString& chatId, const QString& chatName, QObject* owner);
    // The view model of the screen drawn ahead of any chat: no chat, and made-up
    // rows (ChatHistoryListController::showWarmUpRows).
    Q_INVOKABLE LiveChatViewModel* openWarmUp(QObject* owner);
    // The screens drawn ahead of any chat are gone: `warmedUp` turns true once
    // what they left is collected.
    Q_INVOKABLE void warmUpFinished(QObject* context);
    bool warmedUp() const { return m_warmedUp; }
    // Grid sizes for the cells.
    Q_INVOKABLE QVariantList gridRows(int count) const;
    Q_INVOKABLE double gridWidth(double contentWidth) const;
    Q_INVOKABLE double rowHeight(double gridWidth, int n) const;
    Q_INVOKABLE double gridHeight(double gridWidth, int count, bool hasMedia, double mediaWidth,
                                  double mediaHeight) const;
    Q_INVOKABLE double singleImageHeight(double gridWidth, double pixelWidth, double pixelHeight) const;
    Q_INVOKABLE QString formatVoiceDuration(double seconds) const;

signals:
    void warmedUpChanged();
    void accentChanged();

private:
    LiveChatViewModel* make(const QString& chatId, const QString& chatName, QObject* owner);
    QColor m_accent;
    bool m_warmedUp = false;
};

namespace ConversationQml {
// `service` serves every screen opened from QML from now on (it becomes the
// chat layer's `ChatEngine` service) and the photos of sends in flight.
void useChatService(ChatService* service);
Conversations& shared();
// The photo provider of sends in flight.
void prepareEngine(QQmlEngine& engine);
}  // namespace ConversationQml

struct ConversationsForeign {
    Q_GADGET
    QML_FOREIGN(Conversations)
    QML_NAMED_ELEMENT(Conversations)
    QML_SINGLETON
public:
    static Conversations* create(QQmlEngine*, QJSEngine*);
};
