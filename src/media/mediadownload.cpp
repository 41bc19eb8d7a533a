#include "media/mediadownload.h"

#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <memory>

#include "platform/network.h"

namespace {
struct Pending {
    QPromise<MediaFetchResult> promise;
    QFuture<MediaFetchResult> future;
};

QHash<QString, std::shared_ptr<Pending>>& pending() {
    static QHash<QString, std::shared_ptr<Pending>> map;
    return map;
}

void finish(const QString& key, const MediaFetchResult& result) {
    std::shared_ptr<Pending> p = pending().take(key);
    if (!p)
        return;
    p->promise.addResult(result);
    p->promise.finish();
}
}  // namespace

namespace MediaDownload {
bool isFetching(const QUrl& url) { return pending().contains(url.toString(QUrl::FullyEncoded)); }

QFuture<MediaFetchResult> fetch(const QUrl& url, qint64 maxBytes) {
    const QString key = url.toString(QUrl::FullyEncoded);
    if (auto it = pending().constFind(key); it != pending().constEnd())
        return (*it)->future;

    auto p = std::make_shared<Pending>();
    p->future = p->promise.future();
    p->promise.start();
    pending().insert(key, p);

    // The media manager's own connections: slow bodies never hold up the
    // service's requests; a stalled one ends, and redirects stay within the
    // service's media.
    QNetworkReply* reply = Network::mediaManager().get(QNetworkRequest(url));
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, tooLarge, maxBytes](qint64 received, qint64 total) {
        if (!*tooLarge && (received > maxBytes || total > maxBytes)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, key, tooLarge, maxBytes, local = url.isLocalFile()] {
        reply->deleteLater();
        MediaFetchResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        if (*tooLarge)
            result.error = QStringLiteral("body larger than %1 bytes").arg(maxBytes);
        else if (const QString ended = Network::mediaFailure(reply); !ended.isEmpty())
            result.error = ended;
        else if (code != 0 && (code < 200 || code > 299))
            result.error = QStringLiteral("HTTP status %1").arg(code);
        else if (reply->error() != QNetworkReply::NoError)
            result.error = reply->errorString();
        else if (!local && code == 0)
            result.error = QStringLiteral("no HTTP status");
        else
            result.bytes = reply->readAll();
        finish(key, result);
    });
    return p->future;
}
}  // namespace MediaDownload
