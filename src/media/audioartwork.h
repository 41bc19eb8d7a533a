#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <optional>

// Cover art, title and artist embedded in audio files, read with TagLib from
// the fetched bytes and remembered per address, together with the addresses
// that have nothing to offer (never read again). Covers are decoded within
// bounds (ImageDecoder), no larger than the music tile shows them, and kept
// in a cache of limited size: an evicted cover is read again when next asked
// for. Titles and artists are kept for the process.
namespace AudioArtwork {
// The largest cover shown: the 48-point tile at up to three device pixels a
// point. Covers are decoded just large enough to fill it.
inline constexpr int kCoverPixels = 48 * 3;
// What the decoded covers may take together.
inline constexpr qint64 kCoverCacheBytes = 8LL * 1024 * 1024;

struct TrackInfo {
    std::optional<QString> title;
    std::optional<QString> artist;
};

// What the tags of one file hold: the first picture that decodes within the
// bounds (scaled to fill kCoverPixels square), and the last title and artist
// in item order, trimmed, empty ones left out.
struct Tags {
    bool readable = false;
    QImage cover;
    std::optional<QString> title;
    std::optional<QString> artist;
};

std::optional<QImage> cached(const QString& urlString);
std::optional<TrackInfo> cachedInfo(const QString& urlString);
// One fetch serves both loads of an address while it runs.
QCoro::Task<std::optional<QImage>> load(QString urlString);
QCoro::Task<std::optional<TrackInfo>> loadInfo(QString urlString);
bool isLoading(const QString& urlString);
// What the held covers take, in bytes.
qint64 cachedCoverBytes();

// Reads the tags of a file held in memory (any thread).
Tags readTags(const QByteArray& bytes);
void clearForTests();
}  // namespace AudioArtwork
