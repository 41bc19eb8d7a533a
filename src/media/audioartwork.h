#pragma once
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <functional>
#include <optional>

// Cover art, title and artist embedded in audio files, read by the media
// process (AudioTags there) from the fetched bytes and remembered per
// address, together with the addresses that have nothing to offer (never
// read again). Title and artist are told as soon as the tags are read; the
// covers are tried after, on their own, and arrive scaled to the music tile.
// They are kept in a cache of limited size: an evicted cover is read again
// when next asked for. Titles and artists are kept for the process. A file
// whose kind is not one songs come in, or whose reading failed in the media
// process, is the file's failure (MediaProcess::failure).
namespace AudioArtwork {
// The largest cover shown: the 48-point tile at up to three device pixels a
// point.
inline constexpr int kCoverPixels = 48 * 3;
// What the decoded covers may take together.
inline constexpr qint64 kCoverCacheBytes = 8LL * 1024 * 1024;
// What the pictures tried for one file may take in time to decode (scaled
// by the clock helper).
inline constexpr double kCoverBudgetSeconds = 5.0;

struct TrackInfo {
    std::optional<QString> title;
    std::optional<QString> artist;
};

std::optional<QImage> cached(const QString& urlString);
std::optional<TrackInfo> cachedInfo(const QString& urlString);
// One fetch serves both loads of an address while it runs; the info is
// given before any cover is tried.
// A load whose `wanted` says no before the tags are read (its row is gone)
// withdraws its part of the reading. A cover alone is not read of a file
// whose bytes show no picture (a plain voice note).
QCoro::Task<std::optional<QImage>> load(QString urlString, std::function<bool()> wanted = {});
QCoro::Task<std::optional<TrackInfo>> loadInfo(QString urlString, std::function<bool()> wanted = {});
// Whether the address is being read: fetched, its tags read or its covers
// tried.
bool isLoading(const QString& urlString);
// What the held covers take, in bytes.
qint64 cachedCoverBytes();

void clearForTests();
}  // namespace AudioArtwork
