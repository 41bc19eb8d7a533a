/*
 * Gives each audio address one ready file, taken from a bounded cache, from a fetch already
 * running, or from a new one. A new fetch downloads the body, hands it to the media process and
 * caches only a success, so a failure can be tried again. The cache and the table of running
 * fetches share the same keys and have no locks, so calls must stay on one thread.
 */
#include "media/mediafiles.h"

#include <QCoroTask>
#include <QPromise>
#include <memory>

#include "media/mediadownload.h"
#include "media/mediapaths.h"
#include "media/mediaprocess.h"
#include "platform/futureresult.h"

// The pointer leads into the hash, so it must not be held across a later insert, trim or clear.
const MediaFiles::File* MediaBytesCache::use(const QString& key) {
    const auto it = m_items.constFind(key);
    if (it == m_items.constEnd())
        return nullptr;
    m_order.removeOne(key);
    m_order.append(key);
    return &*it;
}

void MediaBytesCache::insert(const QString& key, const MediaFiles::File& file) {
    // A replaced file's size is taken off first, or it would count twice: swapping 3 MB for 5 MB
    // in a total of 10 gives 12.
    if (const auto it = m_items.constFind(key); it != m_items.constEnd()) {
        m_bytes -= it->bytes.size();
        m_order.removeOne(key);
    }
    m_items.insert(key, file);
    m_order.append(key);
    m_bytes += file.bytes.size();
    trim();
}

void MediaBytesCache::setBudget(qint64 budget) {
    m_budget = budget;
    trim();
}

void MediaBytesCache::clear() {
    m_items.clear();
    m_order.clear();
    m_bytes = 0;
}

// With a budget of 64 MB, files of 30, 30 and 20 total 80, so the oldest goes and 50 remain. The
// size test spares the last file even when it alone exceeds the budget.
void MediaBytesCache::trim() {
    while (m_bytes > m_budget && m_order.size() > 1)
        m_bytes -= m_items.take(m_order.takeFirst()).bytes.size();
}

namespace {
MediaBytesCache& cache() {
    static MediaBytesCache c(MediaFiles::kKeptBytes);
    return c;
}
struct Fetch {
    QFuture<MediaFiles::File> future;
    qint64 limit = 0;
};
QHash<QString, Fetch>& inFlight() {
    static QHash<QString, Fetch> m;
    return m;
}

// Parameters are taken by value because the coroutine outlives the call that started it and needs
// them after each wait.
QCoro::Task<> fetchInto(std::shared_ptr<QPromise<MediaFiles::File>> promise, QString key, QUrl url, qint64 limit) {
    MediaFiles::File file;
    const QFuture<MediaFetchResult> fetching = MediaDownload::fetch(url, limit);
    std::optional<MediaFetchResult> fetched = co_await FutureResult::of(fetching);
    if (!fetched) {
        file.error = QStringLiteral("download ended without a result");
    } else if (!fetched->ok()) {
        file.error = fetched->error;
    } else {
        const QFuture<MediaProcess::Handed> handing = MediaProcess::shared().handOver(key, fetched->bytes);
        fetched.reset();  // the sealed copy is all that is kept
        const std::optional<MediaProcess::Handed> handed = co_await FutureResult::of(handing);
        if (!handed) {
            file.error = QStringLiteral("ended");
        } else if (handed->bytes.isNull()) {
            file.refused = handed->refused;
            file.error = handed->why.isEmpty() ? QStringLiteral("no memory") : handed->why;
        } else {
            file.bytes = handed->bytes;
            file.mayHoldCover = handed->mayHoldCover;
            cache().insert(key, file);
        }
    }
    // Done after caching and before the promise finishes, so a caller asking again on completion
    // finds the kept file, or does not join this ended fetch.
    inFlight().remove(key);
    promise->addResult(file);
    promise->finish();
}
}  // namespace

namespace MediaFiles {
QFuture<File> get(const QString& urlString, qint64 limit) {
    const QString key = MediaProcess::fileKey(urlString);
    if (std::optional<File> hit = kept(urlString))
        return QtFuture::makeReadyFuture(*hit);
    // A fetch on its way serves this one too, when its limit does.
    if (auto it = inFlight().constFind(key); it != inFlight().constEnd() && it->limit >= limit)
        return it->future;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    // A refused address gets a finished future with an error; nothing is registered or cached.
    if (!url)
        return QtFuture::makeReadyFuture(File{{}, QStringLiteral("address not fetched"), std::nullopt, false});
    auto promise = std::make_shared<QPromise<File>>();
    promise->start();
    const QFuture<File> future = promise->future();
    // Registered before fetchInto starts, since that runs at once up to its first wait and removes
    // the entry at its end.
    inFlight().insert(key, Fetch{future, limit});
    QCoro::Task<> task = fetchInto(promise, key, *url, limit);
    Q_UNUSED(task);
    return future;
}

// Returns a copy, which stays valid when the cache later drops the file.
std::optional<File> kept(const QString& urlString) {
    const QString key = MediaProcess::fileKey(urlString);
    const File* file = cache().use(key);
    return file ? std::optional<File>(*file) : std::nullopt;
}

// Unlike kept, this leaves the order of use alone.
bool isKept(const QString& urlString) { return cache().contains(MediaProcess::fileKey(urlString)); }

bool isFetching(const QString& urlString) { return inFlight().contains(MediaProcess::fileKey(urlString)); }

qint64 keptBytes() { return cache().bytes(); }

void setBudgetForTests(qint64 bytes) { cache().setBudget(bytes); }

// Running fetches are not stopped, and one that succeeds later still puts its file in the cache.
void clearForTests() {
    cache().clear();
}
}  // namespace MediaFiles
