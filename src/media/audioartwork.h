#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <optional>

// Cover art, title and artist embedded in audio files, read with TagLib from
// the fetched bytes and remembered per address for the process, together with
// the addresses that have nothing to offer (never read again).
namespace AudioArtwork {
struct TrackInfo {
    std::optional<QString> title;
    std::optional<QString> artist;
};

// What the tags of one file hold: the first picture that decodes, and the
// last title and artist in item order, trimmed, empty ones left out.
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

// Reads the tags of a file held in memory (any thread).
Tags readTags(const QByteArray& bytes);
void clearForTests();
}  // namespace AudioArtwork
