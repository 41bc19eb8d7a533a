#include "media/audioartwork.h"

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QList>
#include <QSet>
#include <memory>

#include "media/mediabytes.h"
#include "media/mediadownload.h"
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

// One reading of a fetched address: its title and artist, told once the
// tags are read, then its cover, once the pictures have been tried.
struct Reading {
    QFuture<AudioArtwork::TrackInfo> info;
    QFuture<QImage> cover;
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
// process failed on it) is no tags.
QCoro::Task<> readInto(std::shared_ptr<QPromise<AudioArtwork::TrackInfo>> info,
                       std::shared_ptr<QPromise<QImage>> cover, QString key, QUrl url) {
    const QString file = url.toString(QUrl::FullyEncoded);
    MediaProcess& media = MediaProcess::shared();
    MediaBytes bytes;
    if (media.failure(file).isEmpty()) {
        const QFuture<MediaFetchResult> fetching = MediaDownload::fetch(url, MediaLimits::kMusicBytes);
        std::optional<MediaFetchResult> fetched = co_await FutureResult::of(fetching);
        if (fetched && fetched->ok())
            bytes = media.handOver(file, fetched->bytes);
        // The bytes this process holds are dropped once handed over.
    }
    AudioArtwork::TrackInfo told;
    QImage image;
    if (!bytes.isNull()) {
        const MediaProcess::TagsJob job = media.tags(file, bytes, Clock::scaledMs(AudioArtwork::kCoverBudgetSeconds));
        const std::optional<MediaProcess::InfoResult> read = co_await FutureResult::of(job.info);
        if (read && read->ok)
            told = AudioArtwork::TrackInfo{read->title, read->artist};
        fulfil(info, told);
        image = (co_await FutureResult::of(job.cover)).value_or(QImage());
    } else {
        fulfil(info, told);
    }
    inFlight().remove(key);
    fulfil(cover, std::move(image));
}

// One reading per fetched address: spellings of one file (the media host in
// capitals, the media host or the service's "/media/") share it. Waiters
// only wait on its futures; the reading itself is this file's coroutine, so
// no continuation is ever attached to the download that others share.
Reading readingOf(const QUrl& url) {
    const QString key = workKey(url);
    if (auto it = inFlight().constFind(key); it != inFlight().constEnd())
        return *it;
    auto info = std::make_shared<QPromise<AudioArtwork::TrackInfo>>();
    auto cover = std::make_shared<QPromise<QImage>>();
    info->start();
    cover->start();
    const Reading reading{info->future(), cover->future()};
    inFlight().insert(key, reading);
    QCoro::Task<> task = readInto(info, cover, key, url);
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

QCoro::Task<std::optional<QImage>> load(QString urlString) {
    if (std::optional<QImage> hit = cached(urlString))
        co_return hit;
    if (artFailed().contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    const QFuture<QImage> reading = readingOf(*url).cover;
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

QCoro::Task<std::optional<TrackInfo>> loadInfo(QString urlString) {
    if (std::optional<TrackInfo> hit = cachedInfo(urlString))
        co_return hit;
    if (infoFailed().contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    const QFuture<TrackInfo> reading = readingOf(*url).info;
    const TrackInfo info = (co_await FutureResult::of(reading)).value_or(TrackInfo{});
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
