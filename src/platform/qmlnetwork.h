#pragma once
#include <QQmlNetworkAccessManagerFactory>

// QML images and other QML network loads go through media managers
// (MediaNetworkAccessManager: TLS settings, media address rewriting, redirects
// only into the service's media, stalled transfers ended), each with
// connections of its own, so they never hold up the service's requests.
class QmlNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};
