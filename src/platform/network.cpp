/*
 * Creates the process's network managers and the TLS settings they share. A request passes through
 * NetworkAccessManager, which rewrites storage host addresses and then attaches the TLS settings;
 * the media manager adds a redirect check and two timers to the reply it gets back. Both timers
 * and the redirect check end a reply through endMediaReply(), which leaves the reason on the reply
 * for mediaFailure() to read. prepareTls() fills the settings cache ahead of the first connection,
 * on a pool thread, which is why the cache is guarded by a mutex.
 */
#include "platform/network.h"

#include <QFile>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSslCertificate>
#include <QThreadPool>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/mediaurl.h"

namespace {
struct TlsCache {
    QString caFile;
    QSslConfiguration config;
    bool ready = false;
};

// Starts from Qt's default configuration and adds to it, so an empty path, or a file that yields
// no certificates, leaves the default CAs in place.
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
    // The lock is held while the settings are built, so a connection that needs them during
    // prepareTls() waits for that result instead of building a second one.
    QMutexLocker lock(&mutex);
    const QString caFile = Config::extraCaFile();
    // The file name is part of the cache's key: a different extra CA file causes a rebuild.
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
    // QPromise can be moved but not copied; the shared pointer lets the task hold it and keeps it
    // alive until finish().
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // This replaces the finished future that stood here, so tlsPrepared() reports the wait only to
    // callers that ask after this point.
    preparation() = promise->future();
    QThreadPool::globalInstance()->start([promise] {
        // The returned copy is dropped; the call is made for the cache it fills.
        sslConfiguration();
        promise->finish();
    });
}

QFuture<void> tlsPrepared() { return preparation(); }

QNetworkAccessManager& manager() {
    // Never deleted, so the manager is not torn down with the static objects at exit.
    static NetworkAccessManager* nam = new NetworkAccessManager;
    return *nam;
}

QNetworkAccessManager& mediaManager(MediaLane lane) {
    static MediaNetworkAccessManager* voice = new MediaNetworkAccessManager;
    static MediaNetworkAccessManager* music = new MediaNetworkAccessManager;
    static MediaNetworkAccessManager* files = new MediaNetworkAccessManager;
    // All three managers exist after the first call, whichever kind was asked for.
    switch (lane) {
    case MediaLane::Voice:
        return *voice;
    case MediaLane::Music:
        return *music;
    case MediaLane::Files:
        break;
    }
    return *files;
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
    // Checked after the rewrite, because the final address decides whether TLS applies: an http
    // address on the storage host takes the scheme of the base URL.
    if (req.url().scheme() == QLatin1String("https"))
        req.setSslConfiguration(Network::sslConfiguration());
    return QNetworkAccessManager::createRequest(op, req, outgoingData);
}

namespace {
const char* const kMediaFailureProperty = "breloMediaFailure";

// Ends a reply of a media manager, saying why. Runs from the event loop, never
// inside the reply's own signal.
void endMediaReply(QNetworkReply* reply, const QString& why) {
    // A queued call can arrive after the reply has finished; it must not then be marked as ended
    // by the manager.
    if (reply->isFinished())
        return;
    // Set before abort(), which emits finished() itself: a handler of that signal can already read
    // the reason.
    reply->setProperty(kMediaFailureProperty, why);
    Log::api().error(QStringLiteral("Media: %1").arg(why));
    reply->abort();
}
}  // namespace

namespace Network {
QString mediaFailure(const QNetworkReply* reply) {
    return reply ? reply->property(kMediaFailureProperty).toString() : QString();
}
}  // namespace Network

bool MediaNetworkAccessManager::followsRedirectTo(const QUrl& target) {
    // The second test is needed because isServiceMedia() judges the rewritten form and so accepts
    // storage host addresses too.
    return MediaURL::isServiceMedia(target) && !MediaURL::isMediaHost(target);
}

QNetworkReply* MediaNetworkAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                       QIODevice* outgoingData) {
    QNetworkRequest req(request);
    // Every redirect is put to followsRedirectTo(), whatever the caller asked.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = NetworkAccessManager::createRequest(op, req, outgoingData);

    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        if (followsRedirectTo(target)) {
            // Under the user-verified policy Qt holds the redirect until this signal is emitted.
            emit reply->redirectAllowed();
            return;
        }
        const QString where = target.host().isEmpty() ? target.scheme() : target.host();
        QMetaObject::invokeMethod(
            reply, [reply, where] { endMediaReply(reply, QStringLiteral("redirect to %1 refused").arg(where)); },
            Qt::QueuedConnection);
    });

    // The stall clock runs only once the request has gone out (or is
    // connecting): until then it may be waiting for a connection. Body bytes
    // start it again only in steps of the floor.
    const int stallMs = Clock::scaledMs(kStallSeconds);
    // The timers are children of the reply and go with it.
    auto* stall = new QTimer(reply);
    stall->setTimerType(Qt::PreciseTimer);
    stall->setSingleShot(true);
    stall->setInterval(stallMs);
    struct Progress {
        qint64 received = 0;  // body bytes so far
        qint64 mark = 0;      // body bytes when the clock last started
    };
    auto progress = std::make_shared<Progress>();
    // Starting a running timer gives it the full interval again. The mark moves along, so the next
    // step is counted from the bytes received by now.
    const auto restart = [stall, progress] {
        progress->mark = progress->received;
        stall->start();
    };
    connect(reply, &QNetworkReply::socketStartedConnecting, stall, restart);
    connect(reply, &QNetworkReply::requestSent, stall, restart);
    connect(reply, &QNetworkReply::metaDataChanged, stall, restart);
    connect(reply, &QNetworkReply::uploadProgress, stall, restart);
    connect(reply, &QNetworkReply::redirectAllowed, stall, [stall, progress] {
        // The body that counts from here is the next answer's.
        progress->received = 0;
        progress->mark = 0;
        stall->start();
    });
    connect(reply, &QNetworkReply::downloadProgress, stall, [stall, progress](qint64 received, qint64) {
        progress->received = received;
        // A count below the mark means the body started over; measuring from the old mark would
        // give a negative difference.
        if (received < progress->mark)
            progress->mark = 0;
        // With a floor of 8192 bytes, a count of 5000 leaves the clock running, 9000 restarts it
        // and sets the mark there, and the next restart comes at 17192.
        if (received - progress->mark >= kProgressFloorBytes) {
            progress->mark = received;
            stall->start();
        }
    });
    connect(reply, &QNetworkReply::finished, stall, &QTimer::stop);
    connect(stall, &QTimer::timeout, reply, [reply, stallMs, progress] {
        endMediaReply(reply, QStringLiteral("transfer stalled: %1 bytes in %2 s, ended")
                                 .arg(progress->received - progress->mark)
                                 .arg(stallMs / 1000.0));
    });

    // The whole body's time, from the moment the request first goes out; it
    // grows with the size announced (or, without one, with what has come).
    auto* overall = new QTimer(reply);
    overall->setTimerType(Qt::PreciseTimer);
    overall->setSingleShot(true);
    struct Whole {
        QElapsedTimer since;
        qint64 size = 0;
    };
    auto whole = std::make_shared<Whole>();
    // Sets the timer to what is left of the allowance. Before scaling, a 1 MiB body gets 120 +
    // 1048576 / 4096 = 376 seconds; if 10 have passed, 366 remain. Subtracting the elapsed time
    // keeps each new aim from granting a fresh period, and an allowance already used up gives 0,
    // which fires from the event loop at once.
    const auto aim = [overall, whole] {
        if (!whole->since.isValid())
            whole->since.start();
        const double seconds = kOverallSeconds + double(whole->size) / double(kOverallBytesPerSecond);
        overall->start(int(std::max<qint64>(0, Clock::scaledMs(seconds) - whole->since.elapsed())));
    };
    // Whichever of this signal and requestSent comes first starts the clock; the later one finds
    // it running and changes nothing.
    connect(reply, &QNetworkReply::socketStartedConnecting, overall, [aim, whole] {
        if (!whole->since.isValid())
            aim();
    });
    connect(reply, &QNetworkReply::requestSent, overall, [aim, whole] {
        if (!whole->since.isValid())
            aim();
    });
    // Only the size is dropped. The clock keeps running, so a chain of redirects shares one
    // allowance.
    connect(reply, &QNetworkReply::redirectAllowed, overall, [whole] { whole->size = 0; });
    connect(reply, &QNetworkReply::downloadProgress, overall, [aim, whole](qint64 received, qint64 total) {
        // Qt reports a total of -1 when the size is unknown; the larger value is then the bytes
        // received, and the allowance grows with them.
        const qint64 size = std::max(received, total);
        if (size > whole->size) {
            whole->size = size;
            aim();
        }
    });
    connect(reply, &QNetworkReply::finished, overall, &QTimer::stop);
    connect(overall, &QTimer::timeout, reply, [reply, progress, whole] {
        endMediaReply(reply, QStringLiteral("transfer too slow: %1 of %2 bytes in %3 s, ended")
                                 .arg(progress->received)
                                 .arg(whole->size)
                                 .arg(whole->since.elapsed() / 1000.0));
    });
    return reply;
}
