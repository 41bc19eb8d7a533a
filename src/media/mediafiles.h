#pragma once
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "media/mediabytes.h"
#include "media/mediawire.h"

namespace MediaFiles {
// A file made ready for the media process, or why it could not be.
struct File {
    MediaBytes bytes;  // null when it could not be had
    QString error;     // why not, for the log
    std::optional<MediaWire::Failure> refused;  // refused as the file's fault (its kind, an earlier crash)
    bool mayHoldCover = false;
    bool ok() const { return !bytes.isNull(); }
};
}  // namespace MediaFiles

// Downloaded files by address, within a budget of bytes: the file used
// longest ago goes first, and the newest stays whatever its size (it is the
// one at work, whose bytes the media process reads anyway). The bytes are
// held apart from the window's own memory (MediaBytes).
class MediaBytesCache {
public:
    explicit MediaBytesCache(qint64 budget) : m_budget(budget) {}
    // The bytes stored for the key, now the most recently used; null when
    // there are none.
    const MediaFiles::File* use(const QString& key);
    void insert(const QString& key, const MediaFiles::File& file);
    bool contains(const QString& key) const { return m_items.contains(key); }
    qint64 bytes() const { return m_bytes; }
    qint64 budget() const { return m_budget; }
    void setBudget(qint64 budget);
    void clear();

private:
    void trim();
    QHash<QString, MediaFiles::File> m_items;
    QList<QString> m_order;  // least recently used first
    qint64 m_bytes = 0;
    qint64 m_budget;
};

// Other people's audio files, each fetched and made ready for the media
// process once (MediaProcess::handOver: looked at, copied into sealed
// memory off the window's thread) and then handed to every lane that needs
// it: the waveform, the tags and the player share one fetch and one copy.
namespace MediaFiles {
// The file at an audio address as a message carries it (MediaPaths::fetchable
// decides what may be fetched), fetched within `limit` bytes (the kind's,
// MediaLimits) unless it is kept or on its way already. Fulfilled on the
// main thread.
QFuture<File> get(const QString& urlString, qint64 limit);
// The file kept for the address, now the most recently used; none when it
// is not kept.
std::optional<File> kept(const QString& urlString);
bool isKept(const QString& urlString);
// Whether a fetch of the address is on its way.
bool isFetching(const QString& urlString);

// How many bytes of files are kept: a few songs, or hours of voice notes.
inline constexpr qint64 kKeptBytes = 64 * 1024 * 1024;
qint64 keptBytes();
void setBudgetForTests(qint64 bytes);
void clearForTests();
}  // namespace MediaFiles
