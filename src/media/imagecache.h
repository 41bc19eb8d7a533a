#pragma once
#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <memory>

#include "media/medialimits.h"

class QNetworkAccessManager;
class ImageMemoryCache;

// The one cache behind every remote picture: decoded images in memory, the
// downloaded bytes on disk ("ImageCacheV2" in the caches folder, one file per
// picture named by the SHA-256 hex of its resolved address), and downloads
// through a media network manager of its own (MediaNetworkAccessManager) for
// whatever neither level holds.
//
// Only the service's own media files are loaded (MediaURL::isServiceMedia),
// and no body over MediaLimits::kPictureBytes. Every failure ends in a null
// image; the caller shows its placeholder.
//
// Pictures come from other people and are decoded within bounds
// (ImageDecoder): at the size they are shown at, never above a pixel bound
// or a memory budget. Pictures that are slow to decode (many pixels, many
// JPEG scans) take a lane of their own, so they never hold up the others,
// and any decode is cut off after a time budget. Only raster pictures are
// decoded (ImageDecoder::isRasterFormat). A picture refused as too large, as
// too slow or as no raster picture is remembered and not tried again by this
// cache: no disk read, no download, no decode on the next showing. Bytes
// that give no picture are kept nowhere: not in memory, not on disk.
//
// `image()` runs on the thread that owns the cache (the main thread for the
// shared one); `cachedImage()` may be called from any thread.
class ImageCache : public QObject {
    Q_OBJECT
public:
    static constexpr int kMemoryCountLimit = 100;
    static constexpr qint64 kMemoryCostLimit = 50LL * 1024 * 1024;
    static constexpr qint64 kDiskLimit = 200LL * 1024 * 1024;
    static constexpr qint64 kNetworkCacheBytes = 100LL * 1024 * 1024;
    static constexpr qint64 kMaxBodyBytes = MediaLimits::kPictureBytes;
    static constexpr int kAttempts = 3;
    // How long one decode may run (scaled by the clock helper).
    static constexpr double kDecodeSeconds = 5.0;

    // The process-wide cache over the user's caches folder, made at first use.
    static ImageCache& shared();

    // A cache whose folders live under `cachesDir`. Making one removes the old
    // "ImageCache" folder there, creates "ImageCacheV2" and starts trimming it
    // in the background.
    explicit ImageCache(const QString& cachesDir, QObject* parent = nullptr);
    ~ImageCache() override;

    // What memory holds for the address; never reads the disk or the network.
    // With a box (the size shown, in device pixels), only a picture at least
    // as large as that box needs counts; without one, any held size does.
    QImage cachedImage(const QUrl& url, QSize box = {}) const;

    // Why a load ended without a picture.
    enum class Failure {
        None,
        // A client error, or three failed attempts: a later try may load it.
        Network,
        // Never to be had here: not one of the service's media files, a body
        // over the limit, bytes that are no picture, or a picture refused by
        // the decoder.
        Refused,
    };
    struct Loaded {
        QImage image;  // null on failure
        Failure failure = Failure::None;
    };

    // Memory, then disk, then up to three downloads. The picture is decoded
    // just large enough to cover `box` (device pixels); an empty box asks for
    // its own size, within the decode limits.
    QCoro::Task<Loaded> load(QUrl url, QSize box = {});
    // The same, for callers that only need the picture: null when there is
    // none to be had.
    QCoro::Task<QImage> image(QUrl url, QSize box = {});

    // Whether the address was refused as too large, too slow or no raster
    // picture.
    bool isRefused(const QUrl& url) const;
    // The refused addresses, shared with the decoding lanes.
    struct Refusals;

    QString diskDir() const { return m_diskDir; }
    // The disk file of an address (resolved first); empty for addresses the
    // cache never loads.
    QString diskPath(const QUrl& url) const;
    // Ends when the start-up trim of the disk folder has run.
    QFuture<void> trimFinished() const { return m_trim; }

    // Forgets every decoded picture (tests and benchmarks).
    void clearMemory();
    // Blocks until every disk read, decode, write and trim that any cache
    // has started has run (tests and benchmarks).
    static void waitForBackgroundWork();
    int memoryCount() const;
    qint64 memoryCost() const;
    // The bytes of every picture the caches of this process have decoded (not
    // those served from memory): what a screen that showed pictures has left
    // to the allocator is measured by it. Reading it makes no cache, so a
    // screen of text alone never pays for the shared one's folders.
    static qint64 decodedBytes();

    // Deletes the least recently accessed files of `dir` until at most
    // `maxBytes` remain. Entries that are not plain files are left alone.
    static void trimDiskCache(const QString& dir, qint64 maxBytes);

    // The key of an address: the resolved address as a string; empty when it
    // is not one of the service's own media files.
    static QString keyFor(const QUrl& url);

private:
    struct Download;
    QCoro::Task<Download> download(QUrl url);

    std::unique_ptr<ImageMemoryCache> m_memory;
    std::shared_ptr<Refusals> m_refused;
    QNetworkAccessManager* m_nam = nullptr;
    QString m_diskDir;
    QFuture<void> m_trim;
};
