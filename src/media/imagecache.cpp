#include "media/imagecache.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <limits>
#include <fcntl.h>
#include <list>
#include <sys/stat.h>
#include <type_traits>

#include "media/imagedecoder.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/mediaurl.h"
#include "platform/network.h"
#include "platform/sha256.h"

// Decoded pictures by key, least recently used first out, within a count and
// a byte limit. Every entry costs its decoded size. An entry knows the
// picture's own size and whether it is the largest the decoder makes of it,
// so a lookup can tell whether it is large enough for a box.
class ImageMemoryCache {
public:
    // With `anySize`, whatever is held; otherwise only a picture that covers
    // `box` (an empty box: only the largest).
    QImage find(const QString& key, QSize box, bool anySize) {
        QMutexLocker lock(&m_mutex);
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return {};
        const Entry& e = *it.value();
        if (!anySize && !e.largest) {
            if (box.isEmpty())
                return {};
            const QSize need = ImageDecoder::targetSize(e.source, box);
            if (e.image.width() < need.width() || e.image.height() < need.height())
                return {};
        }
        m_order.splice(m_order.begin(), m_order, it.value());
        return it.value()->image;
    }

    void insert(const QString& key, const QImage& image, QSize source, bool largest) {
        const qint64 cost = image.sizeInBytes();
        QMutexLocker lock(&m_mutex);
        if (const auto it = m_index.constFind(key); it != m_index.constEnd()) {
            // A smaller picture finished after a larger one: keep the larger.
            const Entry& held = *it.value();
            if (held.largest || (held.image.width() > image.width() && held.image.height() > image.height()))
                return;
        }
        removeLocked(key);
        if (cost > ImageCache::kMemoryCostLimit)
            return;  // would push out everything else and still not fit
        m_order.push_front(Entry{key, image, source, largest, cost});
        m_index.insert(key, m_order.begin());
        m_total += cost;
        while (!m_order.empty()
               && (m_index.size() > ImageCache::kMemoryCountLimit || m_total > ImageCache::kMemoryCostLimit))
            removeLocked(m_order.back().key);
    }

    void clear() {
        QMutexLocker lock(&m_mutex);
        m_index.clear();
        m_order.clear();
        m_total = 0;
    }

    int count() const {
        QMutexLocker lock(&m_mutex);
        return int(m_index.size());
    }

    qint64 cost() const {
        QMutexLocker lock(&m_mutex);
        return m_total;
    }

private:
    struct Entry {
        QString key;
        QImage image;
        QSize source;
        bool largest;
        qint64 cost;
    };

    void removeLocked(const QString& key) {
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return;
        m_total -= it.value()->cost;
        m_order.erase(it.value());
        m_index.erase(it);
    }

    mutable QMutex m_mutex;
    std::list<Entry> m_order;  // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    qint64 m_total = 0;
};

// The addresses refused as too large or too slow to decode. The lane of slow
// pictures reads it too, to skip a queued decode of an address refused
// meanwhile.
struct ImageCache::Refusals {
    bool contains(const QString& key) const {
        QMutexLocker lock(&mutex);
        return keys.contains(key);
    }
    void insert(const QString& key) {
        QMutexLocker lock(&mutex);
        keys.insert(key);
    }
    mutable QMutex mutex;
    QSet<QString> keys;
};

namespace {
// The cache's own workers for disk reads, decoding and writes. Their threads
// never expire, so a disk hit never waits for a thread to start, and work
// queued on Qt's global pool never holds up a picture. Two, so the start-up
// trim of a large folder leaves one free for reads. Like Qt's own pool, they
// finish their work and end when the application object goes.
QThreadPool& imagePool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        p->setExpiryTimeout(-1);
        qAddPostRoutine([] { imagePool().waitForDone(); });
        return p;
    }();
    return *pool;
}

// The lane of pictures that are slow to decode (many pixels, many JPEG
// scans): one at a time, beside the two workers, so that however many of them
// arrive, every other picture still has both workers.
QThreadPool& slowPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        qAddPostRoutine([] { slowPool().waitForDone(); });
        return p;
    }();
    return *pool;
}

// Runs fn on a pool; the future carries its result.
template <typename Fn>
auto onPool(QThreadPool& pool, Fn fn) -> QFuture<std::invoke_result_t<Fn>> {
    using T = std::invoke_result_t<Fn>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<T>)
            fn();
        else
            promise->addResult(fn());
        promise->finish();
    });
    return future;
}

template <typename Fn>
auto onPool(Fn fn) {
    return onPool(imagePool(), std::move(fn));
}

// Marks a file as just used: mounts with relatime or noatime do not, and the
// trim goes by access time.
void touchAccessTime(const QString& path) {
    const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Bytes on their way to a picture: decoded already, or planned and waiting
// for the lane of slow pictures.
struct Prepared {
    bool found = true;  // false: no readable disk file
    ImageDecoder::Result result;
    ImageDecoder::Plan plan;
    QByteArray bytes;  // kept only while the slow lane has yet to decode them
    bool slow = false;
};

ImageDecoder::Limits limitsWithin(int budgetMs) {
    ImageDecoder::Limits limits;
    limits.timeBudgetMs = budgetMs;
    return limits;
}

// Reads the header and decodes, unless the picture is one for the slow lane.
Prepared prepare(const QByteArray& bytes, QSize box, int budgetMs) {
    Prepared out;
    std::optional<ImageDecoder::Result> decoded =
        ImageDecoder::decodeUnlessHeavy(bytes, box, limitsWithin(budgetMs), &out.plan);
    if (!decoded) {
        out.slow = true;
        out.bytes = bytes;
        return out;
    }
    out.result = std::move(*decoded);
    return out;
}

// A disk file that was decoded is marked as used; one that gave no picture
// goes, so that nothing but a good picture is kept (a download may replace
// it). Runs on the worker that decoded it, before the load goes on.
void settleDiskFile(const QString& path, ImageDecoder::Outcome outcome) {
    if (outcome == ImageDecoder::Outcome::Decoded)
        touchAccessTime(path);
    else
        QFile::remove(path);
}

Prepared prepareFromDisk(const QString& path, QSize box, int budgetMs) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Prepared out;
        out.found = false;
        return out;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    Prepared out = prepare(bytes, box, budgetMs);
    if (!out.slow)
        settleDiskFile(path, out.result.outcome);
    return out;
}

// The decode the slow lane still has to do; for the rest, what was decoded.
// The disk file at `diskPath` (none for a download) is settled as above.
QFuture<ImageDecoder::Result> finish(Prepared prepared, const QString& key, const QString& diskPath,
                                     const std::shared_ptr<ImageCache::Refusals>& refused, int budgetMs) {
    if (!prepared.slow)
        return QtFuture::makeReadyFuture(prepared.result);
    return onPool(slowPool(), [prepared = std::move(prepared), key, diskPath, refused, budgetMs] {
        if (refused->contains(key)) {
            ImageDecoder::Result skipped;
            skipped.outcome = ImageDecoder::Outcome::TooSlow;
            return skipped;
        }
        ImageDecoder::Result result = ImageDecoder::decode(prepared.bytes, prepared.plan, limitsWithin(budgetMs));
        if (!diskPath.isEmpty())
            settleDiskFile(diskPath, result.outcome);
        return result;
    });
}

bool isRefusal(ImageDecoder::Outcome outcome) {
    return outcome == ImageDecoder::Outcome::TooLarge || outcome == ImageDecoder::Outcome::TooSlow
           || outcome == ImageDecoder::Outcome::NotRaster;
}

void writeToDisk(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(bytes);
    file.commit();
}

void makePrivateDir(const QString& path) {
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct ReplyDeleter {
    void operator()(QNetworkReply* r) const {
        if (r)
            r->deleteLater();
    }
};
}  // namespace

struct ImageCache::Download {
    // ClientError: a 4xx status; TooLarge: a body over the limit.
    enum class Result { Accepted, Failed, ClientError, TooLarge } result = Result::Failed;
    QByteArray body;
    QString error;
};

namespace {
std::atomic<qint64> g_decodedBytes{0};
}  // namespace

qint64 ImageCache::decodedBytes() { return g_decodedBytes.load(); }

ImageCache& ImageCache::shared() {
    static ImageCache* cache =
        new ImageCache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    return *cache;
}

ImageCache::ImageCache(const QString& cachesDir, QObject* parent)
    : QObject(parent), m_memory(std::make_unique<ImageMemoryCache>()), m_refused(std::make_shared<Refusals>()) {
    auto* nam = new MediaNetworkAccessManager(this);
    auto* httpCache = new QNetworkDiskCache(nam);
    const QString httpDir = cachesDir + QStringLiteral("/ImageCacheNetwork");
    makePrivateDir(httpDir);
    httpCache->setCacheDirectory(httpDir);
    httpCache->setMaximumCacheSize(kNetworkCacheBytes);
    nam->setCache(httpCache);
    m_nam = nam;

    QDir(cachesDir + QStringLiteral("/ImageCache")).removeRecursively();
    m_diskDir = cachesDir + QStringLiteral("/ImageCacheV2");
    makePrivateDir(m_diskDir);
    m_trim = onPool([dir = m_diskDir] { trimDiskCache(dir, kDiskLimit); });
}

ImageCache::~ImageCache() = default;

QString ImageCache::keyFor(const QUrl& url) {
    if (!MediaURL::isServiceMedia(url))
        return {};
    return MediaURL::resolved(url).toString(QUrl::FullyEncoded);
}

QString ImageCache::diskPath(const QUrl& url) const {
    const QString key = keyFor(url);
    return key.isEmpty() ? QString() : m_diskDir + QLatin1Char('/') + sha256Hex(key.toUtf8());
}

QImage ImageCache::cachedImage(const QUrl& url, QSize box) const {
    const QString key = keyFor(url);
    return key.isEmpty() ? QImage() : m_memory->find(key, box, box.isEmpty());
}

bool ImageCache::isRefused(const QUrl& url) const {
    const QString key = keyFor(url);
    return !key.isEmpty() && m_refused->contains(key);
}

void ImageCache::clearMemory() { m_memory->clear(); }
void ImageCache::waitForBackgroundWork() {
    slowPool().waitForDone();
    imagePool().waitForDone();
}
int ImageCache::memoryCount() const { return m_memory->count(); }
qint64 ImageCache::memoryCost() const { return m_memory->cost(); }

QCoro::Task<QImage> ImageCache::image(QUrl url, QSize box) {
    auto loading = load(std::move(url), box);
    const Loaded loaded = co_await loading;
    co_return loaded.image;
}

QCoro::Task<ImageCache::Loaded> ImageCache::load(QUrl url, QSize box) {
    const Loaded refusedLoad{QImage(), Failure::Refused};
    const QString key = keyFor(url);
    if (key.isEmpty() || m_refused->contains(key))
        co_return refusedLoad;
    if (QImage hit = m_memory->find(key, box, false); !hit.isNull())
        co_return Loaded{hit, Failure::None};

    // Whatever ends the load once the cache has gone, nobody uses it.
    const Loaded gone{QImage(), Failure::Network};
    QPointer<ImageCache> self(this);
    const std::shared_ptr<Refusals> refused = m_refused;
    const int budgetMs = Clock::scaledMs(kDecodeSeconds);
    const QString path = m_diskDir + QLatin1Char('/') + sha256Hex(key.toUtf8());
    QFuture<Prepared> diskRead = onPool([path, box, budgetMs] { return prepareFromDisk(path, box, budgetMs); });
    Prepared fromDisk = co_await diskRead;
    if (!self)
        co_return gone;
    if (fromDisk.found) {
        QFuture<ImageDecoder::Result> decoding = finish(std::move(fromDisk), key, path, refused, budgetMs);
        const ImageDecoder::Result decoded = co_await decoding;
        if (!self)
            co_return gone;
        if (decoded.outcome == ImageDecoder::Outcome::Decoded) {
            m_memory->insert(key, decoded.image, decoded.sourceSize, decoded.largest);
            g_decodedBytes += decoded.image.sizeInBytes();
            co_return Loaded{decoded.image, Failure::None};
        }
        if (isRefusal(decoded.outcome)) {
            refused->insert(key);
            co_return refusedLoad;
        }
        // Not a picture: the file is gone, and the download replaces it.
    }

    const QUrl resolved(key);
    const QString name = resolved.fileName();
    QString lastError;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto fetch = download(resolved);
        Download got = co_await fetch;
        if (!self)
            co_return gone;
        if (got.result == Download::Result::ClientError)
            co_return Loaded{QImage(), Failure::Network};
        if (got.result == Download::Result::TooLarge)
            co_return refusedLoad;
        if (got.result == Download::Result::Accepted) {
            QFuture<Prepared> preparing =
                onPool([body = got.body, box, budgetMs] { return prepare(body, box, budgetMs); });
            Prepared prepared = co_await preparing;
            if (!self)
                co_return gone;
            QFuture<ImageDecoder::Result> decoding = finish(std::move(prepared), key, QString(), refused, budgetMs);
            const ImageDecoder::Result decoded = co_await decoding;
            if (!self)
                co_return gone;
            if (decoded.outcome != ImageDecoder::Outcome::Decoded) {
                if (isRefusal(decoded.outcome))
                    refused->insert(key);
                // The network manager's own cache would hand the same bytes
                // to the next start.
                if (QAbstractNetworkCache* httpCache = m_nam->cache())
                    httpCache->remove(resolved);
                co_return refusedLoad;
            }
            onPool([path, body = got.body] { writeToDisk(path, body); });
            m_memory->insert(key, decoded.image, decoded.sourceSize, decoded.largest);
            g_decodedBytes += decoded.image.sizeInBytes();
            co_return Loaded{decoded.image, Failure::None};
        }
        lastError = got.error;
        if (attempt + 1 < kAttempts) {
            auto pause = Clock::sleep((attempt + 1) * 0.5);
            co_await pause;
            if (!self)
                co_return gone;
        }
    }
    Log::api().error(QStringLiteral("ImageCache: %1 %2")
                         .arg(lastError.isEmpty() ? QStringLiteral("failed") : lastError, name));
    co_return Loaded{QImage(), Failure::Network};
}

// One request and its verdict. A client error is logged here and ends the
// load; so does a body over the size limit.
QCoro::Task<ImageCache::Download> ImageCache::download(QUrl url) {
    QNetworkRequest request(url);
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_nam->get(request));
    bool tooLarge = false;
    QNetworkReply* raw = reply.get();
    auto checkSize = [raw, &tooLarge] {
        const qint64 announced = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > kMaxBodyBytes || raw->bytesAvailable() > kMaxBodyBytes) {
            tooLarge = true;
            raw->abort();
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, checkSize);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, checkSize);
    co_await raw;

    Download out;
    if (tooLarge) {
        out.result = Download::Result::TooLarge;
        co_return out;
    }
    // Ended by the manager (stalled, or redirected away): a failed attempt.
    if (const QString ended = Network::mediaFailure(raw); !ended.isEmpty()) {
        out.error = ended;
        co_return out;
    }
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid() || statusAttr.toInt() <= 0) {
        out.error = reply->errorString();
        co_return out;
    }
    const int status = statusAttr.toInt();
    if (status >= 400 && status <= 499) {
        Log::api().error(QStringLiteral("ImageCache: HTTP %1 for %2").arg(status).arg(url.fileName()));
        out.result = Download::Result::ClientError;
        co_return out;
    }
    if (status < 200 || status > 299) {
        out.error = QStringLiteral("bad server response");
        co_return out;
    }
    out.body = reply->readAll();
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = lengthHeader.isValid() ? lengthHeader.toLongLong() : -1;
    if (announced >= 1 && out.body.size() < announced) {
        out.body.clear();
        out.error = QStringLiteral("cannot decode content data");
        co_return out;
    }
    out.result = Download::Result::Accepted;
    co_return out;
}

void ImageCache::trimDiskCache(const QString& dir, qint64 maxBytes) {
    struct Entry {
        QString path;
        qint64 size;
        qint64 accessed;  // ms since the epoch; files without one sort first
    };
    QDir folder(dir);
    if (!folder.exists())
        return;
    const QFileInfoList listing = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QList<Entry> entries;
    qint64 total = 0;
    for (const QFileInfo& info : listing) {
        if (!info.isFile())
            continue;
        const QDateTime read = info.lastRead();
        entries.append({info.absoluteFilePath(), info.size(),
                        read.isValid() ? read.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
        total += info.size();
    }
    if (total <= maxBytes)
        return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.accessed < b.accessed; });
    for (const Entry& e : entries) {
        if (total <= maxBytes)
            break;
        QFile::remove(e.path);
        total -= e.size;
    }
}
