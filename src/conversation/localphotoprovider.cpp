/*
 * Turns a client id into an image URL and back into a picture from the service's local image data;
 * with no service set, or once it is destroyed, the result is a null image.
 */
#include "conversation/localphotoprovider.h"

#include <QImage>
#include <QUrl>

#include "chat_service/chatservice.h"

LocalPhotoProvider::LocalPhotoProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QPointer<ChatService>& LocalPhotoProvider::service() {
    static QPointer<ChatService> s;
    return s;
}

QString LocalPhotoProvider::address(const QString& clientId) {
    return QStringLiteral("image://%1/%2").arg(QLatin1String(kName), QString::fromLatin1(QUrl::toPercentEncoding(clientId)));
}

void LocalPhotoProvider::setService(ChatService* s) { service() = s; }

QImage LocalPhotoProvider::image(const QString& encodedClientId) {
    ChatService* s = service().data();
    if (!s)
        return {};
    // Reverses the encoding done by address(), where "a/b" becomes "a%2Fb".
    return QImage::fromData(s->localImageData().value(QUrl::fromPercentEncoding(encodedClientId.toUtf8())));
}

QImage LocalPhotoProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    QImage image = LocalPhotoProvider::image(id);
    // The requested size is a box to fit: 400x300 asked for at 100x100 gives 100x75.
    if (!image.isNull() && requestedSize.isValid())
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (size)
        *size = image.size();
    return image;
}
