#pragma once
#include <QFuture>
#include <QNetworkAccessManager>
#include <QSslConfiguration>

// The one network access manager of the process (REST, uploads, QML images).
// Every request it creates trusts the extra CA the build names, and a request
// that still addresses the media storage host is served from the service
// host's "/media/" path instead (see MediaURL).
class NetworkAccessManager : public QNetworkAccessManager {
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;
};

namespace Network {
QNetworkAccessManager& manager();
// TLS settings of every client connection (REST, socket): the system's CAs
// plus the build's extra CA, when one is named.
QSslConfiguration sslConfiguration();
// Builds those settings on a worker thread (loading the TLS library and the
// CAs takes a while), so that a start's first connection finds them ready
// instead of building them on the window's thread. Once per process.
void prepareTls();
// Finished once the settings asked for by prepareTls() are built (at once
// when it was never called).
QFuture<void> tlsPrepared();
}  // namespace Network
