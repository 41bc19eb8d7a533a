#include "platform/network.h"

#include <QFile>
#include <QMutex>
#include <QPromise>
#include <QThreadPool>
#include <memory>
#include <QNetworkRequest>
#include <QSslCertificate>

#include "platform/config.h"
#include "platform/mediaurl.h"

namespace {
struct TlsCache {
    QString caFile;
    QSslConfiguration config;
    bool ready = false;
};

QSslConfiguration buildConfiguration(const QString& caFile) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (!certs.isEmpty())
            config.addCaCertificates(certs);
    }
    return config;
}
}  // namespace

namespace Network {
QSslConfiguration sslConfiguration() {
    static QMutex mutex;
    static TlsCache cache;
    QMutexLocker lock(&mutex);
    const QString caFile = Config::extraCaFile();
    if (!cache.ready || cache.caFile != caFile) {
        cache.caFile = caFile;
        cache.config = buildConfiguration(caFile);
        cache.ready = true;
    }
    return cache.config;
}

namespace {
QFuture<void>& preparation() {
    static QFuture<void> future = QtFuture::makeReadyFuture();
    return future;
}
}  // namespace

void prepareTls() {
    static bool started = false;
    if (started)
        return;
    started = true;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    preparation() = promise->future();
    QThreadPool::globalInstance()->start([promise] {
        sslConfiguration();
        promise->finish();
    });
}

QFuture<void> tlsPrepared() { return preparation(); }

QNetworkAccessManager& manager() {
    static NetworkAccessManager* nam = new NetworkAccessManager;
    return *nam;
}
}  // namespace Network

QNetworkReply* NetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                   QIODevice* outgoingData) {
    QNetworkRequest req(request);
    const QUrl url = req.url();
    if (MediaURL::isMediaHost(url)) {
        const QUrl rewritten = MediaURL::resolved(url);
        // Nothing is ever fetched from the storage host itself: an address that
        // cannot be rewritten fails instead of leaving this machine.
        req.setUrl(rewritten == url ? QUrl(QStringLiteral("invalid:")) : rewritten);
    }
    if (req.url().scheme() == QLatin1String("https"))
        req.setSslConfiguration(Network::sslConfiguration());
    return QNetworkAccessManager::createRequest(op, req, outgoingData);
}
