#pragma once
#include <QQmlNetworkAccessManagerFactory>

// Lets QML images and other QML network loads go through the application's
// one network manager (TLS settings and media address rewriting included).
class QmlNetworkFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};
