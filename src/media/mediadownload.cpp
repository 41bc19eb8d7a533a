#include "media/mediadownload.h"

#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <memory>

#include "media/medialimits.h"
#include "platform/network.h"

namespace {
constexpr qint64 kReadAheadBytes = 1024 * 1024;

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
    // service's requests; a stalled or crawling one ends, and redirects stay
    // within the service's media. Songs have connections apart from voice
    // notes (a song's limit is its own): a chat full of stuck voice notes
    // leaves songs free, and the other way round.
    const Network::MediaLane lane = maxBytes == MediaLimits::kMusicBytes ? Network::MediaLane::Music
                                                                         : Network::MediaLane::Voice;
    QNetworkReply* reply = Network::mediaManager(lane).get(QNetworkRequest(url));
    // The network thread reads at most this much ahead of the buffer below.
    reply->setReadBufferSize(kReadAheadBytes);
    struct Body {
        QByteArray bytes;
        bool tooLarge = false;
    };
    auto body = std::make_shared<Body>();
    // The body is taken as it comes, into one buffer of the announced size:
    // the reply never holds a second copy of it.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, maxBytes] {
        if (body->tooLarge)
            return;
        if (body->bytes.isEmpty()) {
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (announced > 0 && announced <= maxBytes)
                body->bytes.reserve(qsizetype(announced));
        }
        body->bytes.append(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, body, maxBytes](qint64 received, qint64 total) {
        if (!body->tooLarge && (received > maxBytes || total > maxBytes)) {
            body->tooLarge = true;
            body->bytes = QByteArray();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, key, body, maxBytes, local = url.isLocalFile()] {
        reply->deleteLater();
        MediaFetchResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int code = status.isValid() ? status.toInt() : 0;
        if (body->tooLarge)
            result.error = QStringLiteral("body larger than %1 bytes").arg(maxBytes);
        else if (const QString ended = Network::mediaFailure(reply); !ended.isEmpty())
            result.error = ended;
        else if (code != 0 && (code < 200 || code > 299))
            result.error = QStringLiteral("HTTP status %1").arg(code);
        else if (reply->error() != QNetworkReply::NoError)
            result.error = reply->errorString();
        else if (!local && code == 0)
            result.error = QStringLiteral("no HTTP status");
        else {
            body->bytes.append(reply->readAll());
            result.bytes = std::move(body->bytes);
        }
        body->bytes = QByteArray();
        finish(key, result);
    });
    return p->future;
}
}  // namespace MediaDownload
