#include "media/audioartwork.h"

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QList>
#include <QSet>
#include <algorithm>
#include <functional>
#include <memory>

#include "media/mediabytes.h"
#include "media/mediafiles.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "media/mediaprocess.h"
#include "platform/clock.h"
#include "platform/futureresult.h"

namespace {
// Decoded covers, least recently used out first, costing their bytes.
QCache<QString, QImage>& artCache() {
    static QCache<QString, QImage> c(AudioArtwork::kCoverCacheBytes);
    return c;
}
QSet<QString>& artFailed() {
    static QSet<QString> s;
    return s;
}
QHash<QString, AudioArtwork::TrackInfo>& infoCache() {
    static QHash<QString, AudioArtwork::TrackInfo> m;
    return m;
}
QSet<QString>& infoFailed() {
    static QSet<QString> s;
    return s;
}

// What one reading tells of the title and artist: `read` is false when the
// tags were not read at all (a plain recording asked only for its cover).
struct InfoRead {
    AudioArtwork::TrackInfo info;
    bool read = false;
};

// One reading of a fetched address: its title and artist, told once the
// tags are read, then its cover, once the pictures have been tried. It is
// wanted while any of its waiters wants it.
struct Reading {
    QFuture<InfoRead> info;
    QFuture<QImage> cover;
    struct State {
        bool wantsInfo = false;
        QList<std::function<bool()>> wanted;  // an empty function: always wanted
        bool stillWanted() const {
            return std::any_of(wanted.begin(), wanted.end(), [](const auto& w) { return !w || w(); });
        }
    };
    std::shared_ptr<State> state;
};
// Readings under way, by the address fetched (MediaPaths::fetchable).
QHash<QString, Reading>& inFlight() {
    static QHash<QString, Reading> m;
    return m;
}
QString workKey(const QUrl& fetched) { return fetched.toString(QUrl::FullyEncoded); }

template <typename T>
void fulfil(const std::shared_ptr<QPromise<T>>& promise, T value) {
    promise->addResult(std::move(value));
    promise->finish();
}

// Reads one fetched file into the promises every load of its address waits
// on: its title and artist once the media process has read the tags, then
// its cover once it has tried the pictures. Nothing read (the fetch failed
// or ended without a result, the file's kind is not a song's, the media
// process failed on it) is no tags. A file whose bytes show no picture is
// not read at all when only its cover is asked for.
QCoro::Task<> readInto(std::shared_ptr<QPromise<InfoRead>> info, std::shared_ptr<QPromise<QImage>> cover,
                       std::shared_ptr<Reading::State> state, QString key, QString urlString) {
    const QString file = MediaProcess::fileKey(urlString);
    MediaProcess& media = MediaProcess::shared();
    std::optional<MediaFiles::File> fetched;
    if (!media.failureOf(file)) {
        const QFuture<MediaFiles::File> fetching = MediaFiles::get(urlString, MediaLimits::kMusicBytes);
        fetched = co_await FutureResult::of(fetching);
    }
    InfoRead told;
    QImage image;
    const bool usable = fetched && fetched->ok() && state->stillWanted();
    if (usable && (state->wantsInfo || fetched->mayHoldCover)) {
        const MediaProcess::TagsJob job = media.tags(file, fetched->bytes, Clock::scaledMs(AudioArtwork::kCoverBudgetSeconds),
                                                     [state] { return state->stillWanted(); });
        const std::optional<MediaProcess::InfoResult> read = co_await FutureResult::of(job.info);
        told.read = read.has_value();
        if (read && read->ok)
            told.info = AudioArtwork::TrackInfo{read->title, read->artist};
        fulfil(info, told);
        image = (co_await FutureResult::of(job.cover)).value_or(QImage());
    } else {
        // A file that could not be had counts as read (it has nothing to
        // offer); one passed over (only its cover asked for and its bytes
        // show none, or nobody wants it now) was not read.
        told.read = !(fetched && fetched->ok());
        fulfil(info, told);
    }
    inFlight().remove(key);
    fulfil(cover, std::move(image));
}

// One reading per fetched address: spellings of one file (the media host in
// capitals, the media host or the service's "/media/") share it. Waiters
// only wait on its futures; the reading itself is this file's coroutine, so
// no continuation is ever attached to the download that others share.
Reading readingOf(const QString& urlString, const QUrl& url, bool wantsInfo, std::function<bool()> wanted) {
    const QString key = workKey(url);
    if (auto it = inFlight().find(key); it != inFlight().end()) {
        it->state->wantsInfo = it->state->wantsInfo || wantsInfo;
        it->state->wanted.append(std::move(wanted));
        return *it;
    }
    auto info = std::make_shared<QPromise<InfoRead>>();
    auto cover = std::make_shared<QPromise<QImage>>();
    info->start();
    cover->start();
    auto state = std::make_shared<Reading::State>();
    state->wantsInfo = wantsInfo;
    state->wanted.append(std::move(wanted));
    const Reading reading{info->future(), cover->future(), state};
    inFlight().insert(key, reading);
    QCoro::Task<> task = readInto(info, cover, state, key, urlString);
    Q_UNUSED(task);
    return reading;
}
}  // namespace

namespace AudioArtwork {
std::optional<QImage> cached(const QString& urlString) {
    const QImage* image = artCache().object(urlString);
    return image ? std::optional<QImage>(*image) : std::nullopt;
}

qint64 cachedCoverBytes() { return artCache().totalCost(); }

std::optional<TrackInfo> cachedInfo(const QString& urlString) {
    auto it = infoCache().constFind(urlString);
    return it == infoCache().constEnd() ? std::nullopt : std::optional<TrackInfo>(*it);
}

bool isLoading(const QString& urlString) {
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    return url && inFlight().contains(workKey(*url));
}

QCoro::Task<std::optional<QImage>> load(QString urlString, std::function<bool()> wanted) {
    if (std::optional<QImage> hit = cached(urlString))
        co_return hit;
    if (artFailed().contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    const QFuture<QImage> reading = readingOf(urlString, *url, false, std::move(wanted)).cover;
    const QImage cover = (co_await FutureResult::of(reading)).value_or(QImage());
    if (std::optional<QImage> hit = cached(urlString))
        co_return hit;
    if (cover.isNull()) {
        artFailed().insert(urlString);
        co_return std::nullopt;
    }
    artCache().insert(urlString, new QImage(cover), cover.sizeInBytes());
    co_return cover;
}

QCoro::Task<std::optional<TrackInfo>> loadInfo(QString urlString, std::function<bool()> wanted) {
    if (std::optional<TrackInfo> hit = cachedInfo(urlString))
        co_return hit;
    if (infoFailed().contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    std::optional<InfoRead> read;
    // A reading begun for the cover alone may pass the tags over: then one
    // of their own.
    for (int tries = 0; tries < 2 && !(read && read->read); ++tries) {
        const QFuture<InfoRead> reading = readingOf(urlString, *url, true, wanted).info;
        read = co_await FutureResult::of(reading);
        if (!read)
            break;
    }
    if (!read || !read->read)
        co_return std::nullopt;
    const TrackInfo info = read->info;
    if (std::optional<TrackInfo> hit = cachedInfo(urlString))
        co_return hit;
    if (!info.title && !info.artist) {
        infoFailed().insert(urlString);
        co_return std::nullopt;
    }
    infoCache().insert(urlString, info);
    co_return info;
}

void clearForTests() {
    artCache().clear();
    artFailed().clear();
    infoCache().clear();
    infoFailed().clear();
}
}  // namespace AudioArtwork
