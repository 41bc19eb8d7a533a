#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <optional>

// Cover art, title and artist embedded in audio files, read with TagLib from
// the fetched bytes and remembered per address, together with the addresses
// that have nothing to offer (never read again). Title and artist are told
// as soon as the tags are read; the covers are tried after, on their own:
// only the first few pictures of a file, none larger than a cover needs,
// under one budget of bytes and time for all of them. Covers are decoded
// within bounds (ImageDecoder), no larger than the music tile shows them,
// and kept in a cache of limited size: an evicted cover is read again when
// next asked for. Titles and artists are kept for the process.
namespace AudioArtwork {
// The largest cover shown: the 48-point tile at up to three device pixels a
// point. Covers are decoded just large enough to fill it.
inline constexpr int kCoverPixels = 48 * 3;
// What the decoded covers may take together.
inline constexpr qint64 kCoverCacheBytes = 8LL * 1024 * 1024;
// How many pictures of one file are tried as its cover, at most.
inline constexpr int kCoverTries = 4;
// A picture of more bytes is more than a cover needs: it is passed over.
inline constexpr qint64 kCoverBytes = 8LL * 1024 * 1024;
// What the pictures tried for one file may take together: bytes, and time
// to decode them (scaled by the clock helper).
inline constexpr qint64 kCoverBudgetBytes = 16LL * 1024 * 1024;
inline constexpr double kCoverBudgetSeconds = 5.0;

struct TrackInfo {
    std::optional<QString> title;
    std::optional<QString> artist;
};

// What the tags of one file hold: the last title and artist in item order,
// trimmed, empty ones left out, and the pictures to try as its cover, in
// order: the first kCoverTries of at most kCoverBytes each that fit in
// kCoverBudgetBytes together.
struct Tags {
    bool readable = false;
    std::optional<QString> title;
    std::optional<QString> artist;
    QList<QByteArray> pictures;
};

std::optional<QImage> cached(const QString& urlString);
std::optional<TrackInfo> cachedInfo(const QString& urlString);
// One fetch serves both loads of an address while it runs; the info is
// given before any cover is tried.
QCoro::Task<std::optional<QImage>> load(QString urlString);
QCoro::Task<std::optional<TrackInfo>> loadInfo(QString urlString);
// Whether the address is being read: fetched, its tags read or its covers
// tried.
bool isLoading(const QString& urlString);
// What the held covers take, in bytes.
qint64 cachedCoverBytes();

// Reads the tags of a file held in memory (any thread). Pictures and other
// items more than a cover needs are passed over without being copied.
Tags readTags(const QByteArray& bytes);
// The first of `pictures` that decodes within the bounds (scaled to fill
// kCoverPixels square), all of them tried within one time budget of
// `budgetMs`; null when none does (any thread).
QImage decodeCover(const QList<QByteArray>& pictures, int budgetMs);
void clearForTests();
}  // namespace AudioArtwork
