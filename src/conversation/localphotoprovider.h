#pragma once
#include <QPointer>
#include <QQuickImageProvider>
#include <QString>

class ChatService;

// The bytes of photos being sent, by client id, for QML images:
// "image://brelo-local/<client id>".
class LocalPhotoProvider : public QQuickImageProvider {
public:
    static constexpr const char* kName = "brelo-local";
    LocalPhotoProvider();
    static QString address(const QString& clientId);
    static void setService(ChatService* service);
    // The photo being sent under a client id (percent-encoded as in the
    // address); null when its bytes are gone.
    static QImage image(const QString& encodedClientId);
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

private:
    static QPointer<ChatService>& service();
};
