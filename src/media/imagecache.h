#pragma once
#include <QCoroTask>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class ImageMemoryCache;

// The one cache behind every remote picture: decoded images in memory, the
// downloaded bytes on disk ("ImageCacheV2" in the caches folder, one file per
// picture named by the SHA-256 hex of its resolved address), and downloads
// through a network manager of its own for whatever neither level holds.
//
// Only https addresses (after the media host rewrite) are loaded. Every
// failure ends in a null image; the caller shows its placeholder.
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
    static constexpr qint64 kMaxBodyBytes = 50LL * 1024 * 1024;
    static constexpr int kAttempts = 3;

    // The process-wide cache over the user's caches folder, made at first use.
    static ImageCache& shared();

    // A cache whose folders live under `cachesDir`. Making one removes the old
    // "ImageCache" folder there, creates "ImageCacheV2" and starts trimming it
    // in the background.
    explicit ImageCache(const QString& cachesDir, QObject* parent = nullptr);
    ~ImageCache() override;

    // What memory holds for the address; never reads the disk or the network.
    QImage cachedImage(const QUrl& url) const;

    // Memory, then disk, then up to three downloads. Null when there is no
    // picture to be had.
    QCoro::Task<QImage> image(QUrl url);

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

    // Deletes the least recently accessed files of `dir` until at most
    // `maxBytes` remain. Entries that are not plain files are left alone.
    static void trimDiskCache(const QString& dir, qint64 maxBytes);

    // The key of an address: the resolved address as a string; empty when it
    // is not an https address with a host.
    static QString keyFor(const QUrl& url);

private:
    struct Download;
    QCoro::Task<Download> download(QUrl url);

    std::unique_ptr<ImageMemoryCache> m_memory;
    QNetworkAccessManager* m_nam = nullptr;
    QString m_diskDir;
    QFuture<void> m_trim;
};
