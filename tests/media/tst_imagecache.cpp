// The image cache against the live test service: the status rules and log
// lines, retries and their pauses, memory and disk levels, shared entries of
// media-host twins, the memory limits, refused addresses and the disk trim;
// pictures decoded for the box they are shown in, crafted pictures that
// claim far more than they weigh, slow pictures beside quick ones, and
// drawings and containers of pictures refused.
#include <QtTest>

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkDiskCache>
#include <QTemporaryDir>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

#include "craftedmedia.h"
#include "media/imagecache.h"
#include "media/imagefixtures.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/sha256.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ImageFixtures;
using Failure = ImageCache::Failure;
Q_DECLARE_METATYPE(ImageCache::Failure)

namespace {
constexpr double kClockScale = 0.2;
constexpr qint64 MiB = 1024 * 1024;

struct Stored {
    QUrl url;          // on the media storage host, as messages carry it
    QString mediaPath; // "/media/<path>" on the service host
};

void setAccessTime(const QString& path, qint64 secondsSinceEpoch) {
    const struct timespec times[2] = {{time_t(secondsSinceEpoch), 0}, {0, UTIME_OMIT}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void makeSparse(const QString& path, qint64 size, qint64 accessed) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(size));
    f.close();
    setAccessTime(path, accessed);
}
}  // namespace

class TestImageCache : public QObject {
    Q_OBJECT

    TestEnv m_env;
    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ImageCache> m_cache;
    QTemporaryDir m_own;  // pictures of this machine's user

    Stored put(const QByteArray& bytes, const QString& mime = QStringLiteral("image/png")) {
        const QJsonObject r = m_server.control("POST", QStringLiteral("put_file"),
                                               {{QStringLiteral("data_b64"), QString::fromLatin1(bytes.toBase64())},
                                                {QStringLiteral("mime_type"), mime}});
        return {QUrl(r.value(QStringLiteral("file_url")).toString()),
                QStringLiteral("/media/") + r.value(QStringLiteral("path")).toString()};
    }
    QJsonArray requests(const Stored& s) { return m_server.journal("GET", s.mediaPath); }
    void behave(const Stored& s, QJsonObject rule) {
        rule.insert(QStringLiteral("path"), s.mediaPath);
        m_server.control("POST", QStringLiteral("media/behaviour"), rule);
    }
    QImage load(const QUrl& url) { return QCoro::waitFor(m_cache->image(url)); }
    ImageCache::Loaded loaded(const QUrl& url, QSize box = {}) { return QCoro::waitFor(m_cache->load(url, box)); }
    // Whether the network manager's own cache holds an answer for the address.
    bool inHttpCache(const QUrl& url) const {
        QNetworkDiskCache http;
        http.setCacheDirectory(m_root->path() + QStringLiteral("/ImageCacheNetwork"));
        return http.metaData(QUrl(ImageCache::keyFor(url))).isValid();
    }
    // Large pictures that are to be shown get the decode time budget
    // unscaled: a busy machine may take longer than the scaled one to decode
    // them. Tests of the cut-off keep the scaled budget.
    static void fullDecodeBudget() { Clock::setScale(1.0); }
    QStringList diskFiles() const { return QDir(m_cache->diskDir()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase() {
        QVERIFY(m_own.isValid());
        QVERIFY(solid(200, 200, Qt::red).save(m_own.filePath(QStringLiteral("a.png"))));
        QVERIFY(solid(200, 200, Qt::blue).save(m_own.filePath(QStringLiteral("b.png"))));
        QVERIFY(m_server.start());
        Clock::setScale(kClockScale);
    }
    void init() {
        m_server.reset();
        m_server.control("POST", QStringLiteral("media/behaviour/clear"));
        m_root = std::make_unique<QTemporaryDir>();
        m_cache = std::make_unique<ImageCache>(m_root->path());
        m_cache->trimFinished().waitForFinished();
    }
    void cleanup() {
        m_cache.reset();
        ImageCache::waitForBackgroundWork();  // write-backs of the last load
        Clock::setScale(kClockScale);
    }

    // What one load of one address does, by the service's answer.
    void answers_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<bool>("picture");       // whether the stored bytes are a picture
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<int>("requestCount");
        QTest::addColumn<QString>("logLine");     // "%1" = the file name; empty: no line in "api"

        const QJsonObject none;
        QTest::newRow("404: nil after one request")
            << QList<int>{404} << none << true << false << Failure::Network << 1
            << QStringLiteral("ImageCache: HTTP 404 for %1");
        QTest::newRow("410 is a client error too")
            << QList<int>{410} << none << true << false << Failure::Network << 1
            << QStringLiteral("ImageCache: HTTP 410 for %1");
        QTest::newRow("503 three times: three requests, one line")
            << QList<int>{503, 503, 503} << none << true << false << Failure::Network << 3
            << QStringLiteral("ImageCache: bad server response %1");
        QTest::newRow("503 then 200: loaded on the second attempt")
            << QList<int>{503} << none << true << true << Failure::None << 2 << QString();
        QTest::newRow("body shorter than announced: retried")
            << QList<int>{} << QJsonObject{{"announce_length", 10000}, {"send_bytes", 9000}, {"times", 1}} << true
            << true << Failure::None << 2 << QString();
        QTest::newRow("chunked body without a length: accepted")
            << QList<int>{} << QJsonObject{{"chunked", true}} << true << true << Failure::None << 1 << QString();
        QTest::newRow("throttled body: accepted")
            << QList<int>{} << QJsonObject{{"bytes_per_second", 200000}} << true << true << Failure::None << 1
            << QString();
        QTest::newRow("200 that is no picture: nil at once, no retry, no line")
            << QList<int>{} << none << false << false << Failure::Refused << 1 << QString();
        QTest::newRow("body over 50 MiB announced: nil, no retry")
            << QList<int>{} << QJsonObject{{"announce_length", 60 * 1024 * 1024}, {"send_bytes", 20000}} << true
            << false << Failure::Refused << 1 << QString();
    }
    void answers() {
        QFETCH(QList<int>, statuses);
        QFETCH(QJsonObject, behaviour);
        QFETCH(bool, picture);
        QFETCH(bool, loaded);
        QFETCH(Failure, failure);
        QFETCH(int, requestCount);
        QFETCH(QString, logLine);

        const QByteArray bytes = picture ? noisyPng(80, 60, 1) : QByteArray("<html>not a picture</html>");
        QVERIFY(!picture || bytes.size() > 10000);
        const Stored s = put(bytes, picture ? QStringLiteral("image/png") : QStringLiteral("text/html"));
        if (!statuses.isEmpty())
            m_server.inject("GET", s.mediaPath, statuses);
        if (!behaviour.isEmpty())
            behave(s, behaviour);

        LogCapture log;
        const ImageCache::Loaded result = this->loaded(s.url);
        const QImage& image = result.image;
        QCOMPARE(!image.isNull(), loaded);
        QCOMPARE(result.failure, failure);
        if (loaded) {
            QCOMPARE(image.size(), QSize(80, 60));
            QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        }
        QCOMPARE(requests(s).size(), requestCount);

        const QList<LogCapture::Line> api = log.linesIn(QStringLiteral("api"));
        const QString name = s.url.fileName();
        if (logLine.isEmpty()) {
            QVERIFY2(api.isEmpty(), qPrintable(api.isEmpty() ? QString() : api.first().text));
        } else {
            QCOMPARE(api.size(), 1);
            QCOMPARE(api.first().level, QtCriticalMsg);
            QCOMPARE(api.first().text, logLine.arg(name));
        }
        // Nothing reaches the disk unless a picture was loaded.
        ImageCache::waitForBackgroundWork();
        QCOMPARE(QFile::exists(m_cache->diskPath(s.url)), loaded);
        if (failure == Failure::None)
            return;
        QVERIFY(m_cache->cachedImage(s.url).isNull());
        QVERIFY(!inHttpCache(s.url));
        // Failed on the network: a later try (the service answers again)
        // loads it. Refused: nothing to try again for.
        if (failure == Failure::Network) {
            QVERIFY(!m_cache->isRefused(s.url));
            const ImageCache::Loaded again = this->loaded(s.url);
            QCOMPARE(again.failure, Failure::None);
            QCOMPARE(again.image.size(), QSize(80, 60));
            QCOMPARE(requests(s).size(), requestCount + 1);
        }
    }

    void retryPausesFollowTheClock() {
        const Stored s = put(encode(solid(10, 10, Qt::red), "png"));
        m_server.inject("GET", s.mediaPath, {503, 503, 503});
        QVERIFY(load(s.url).isNull());
        const QJsonArray r = requests(s);
        QCOMPARE(r.size(), 3);
        const double first = r[1].toObject().value("time").toDouble() - r[0].toObject().value("time").toDouble();
        const double second = r[2].toObject().value("time").toDouble() - r[1].toObject().value("time").toDouble();
        // Scaled: at least the scaled pause, and below the unscaled one however
        // late a busy machine runs the timer.
        QVERIFY2(first >= 0.5 * kClockScale && first < 0.5, qPrintable(QString::number(first)));
        QVERIFY2(second >= 1.0 * kClockScale && second < 1.0, qPrintable(QString::number(second)));
    }

    void memoryThenDiskThenNetwork() {
        const QByteArray bytes = encode(detailedPhoto(320, 240), "jpeg", 85);
        const Stored s = put(bytes, QStringLiteral("image/jpeg"));
        QVERIFY(m_cache->cachedImage(s.url).isNull());

        const QImage first = load(s.url);
        QVERIFY(!first.isNull());
        QCOMPARE(requests(s).size(), 1);
        // A memory hit is the very same picture: no decoding, no copy.
        QCOMPARE(m_cache->cachedImage(s.url).cacheKey(), first.cacheKey());
        QCOMPARE(load(s.url).cacheKey(), first.cacheKey());

        ImageCache::waitForBackgroundWork();
        const QString file = m_cache->diskPath(s.url);
        QCOMPARE(QFileInfo(file).fileName(), sha256Hex(ImageCache::keyFor(s.url).toUtf8()));
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);  // the bytes exactly as downloaded
        stored.close();
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_cache->diskDir()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));

        // Emptied memory: from the disk, without a request, and the read
        // marks the file as used.
        setAccessTime(file, 1000);
        m_cache->clearMemory();
        QVERIFY(m_cache->cachedImage(s.url).isNull());
        const QImage fromDisk = load(s.url);
        QCOMPARE(fromDisk, first);
        QCOMPARE(requests(s).size(), 1);
        QVERIFY(QFileInfo(file).lastRead().toSecsSinceEpoch() > 1000);
        QVERIFY(!m_cache->cachedImage(s.url).isNull());

        // An undecodable disk file falls through to the download (which the
        // network manager's own cache may answer), and that replaces it.
        m_cache->clearMemory();
        QVERIFY(stored.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stored.write("garbage");
        stored.close();
        QVERIFY(!load(s.url).isNull());
        ImageCache::waitForBackgroundWork();
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
    }

    void mediaHostTwinsShareOneEntry() {
        const Stored s = put(encode(solid(16, 16, Qt::blue), "png"));
        const QUrl twin(Config::baseUrl() + s.mediaPath);
        QVERIFY(s.url.host() != twin.host());
        QCOMPARE(ImageCache::keyFor(s.url), ImageCache::keyFor(twin));

        QVERIFY(!load(s.url).isNull());
        QVERIFY(!m_cache->cachedImage(twin).isNull());
        QVERIFY(!load(twin).isNull());
        QCOMPARE(requests(s).size(), 1);
        ImageCache::waitForBackgroundWork();
        QCOMPARE(diskFiles().size(), 1);
        QCOMPARE(m_cache->diskPath(s.url), m_cache->diskPath(twin));
    }

    void refusedAddresses_data() {
        QTest::addColumn<QUrl>("url");
        QTest::newRow("http") << QUrl(QStringLiteral("http://%1/media/files/a.png").arg(Config::serviceHost()));
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/hostname"));
        QTest::newRow("device") << QUrl(QStringLiteral("file:///dev/zero"));
        QTest::newRow("data") << QUrl(QStringLiteral("data:image/png;base64,iVBORw0KGgo="));
        QTest::newRow("qrc") << QUrl(QStringLiteral("qrc:/icons/xmark.svg"));
        QTest::newRow("relative") << QUrl(QStringLiteral("files/a.png"));
        QTest::newRow("empty") << QUrl();
        // https, and served by this very service, but not its media files.
        QTest::newRow("service host outside /media/")
            << QUrl(QStringLiteral("https://%1/api/users/profile").arg(Config::serviceHost()));
        QTest::newRow("another host name for the service")
            << QUrl(QStringLiteral("https://localhost:%1/media/files/a.png").arg(QUrl(Config::baseUrl()).port(443)));
    }
    void refusedAddresses() {
        QFETCH(QUrl, url);
        m_server.clearJournal();
        const ImageCache::Loaded result = loaded(url);
        QVERIFY(result.image.isNull());
        QCOMPARE(result.failure, Failure::Refused);
        QVERIFY(m_cache->cachedImage(url).isNull());
        QVERIFY(m_cache->diskPath(url).isEmpty());
        QCOMPARE(m_server.journal().size(), 0);
    }

    void pictureOverTheAllocationLimitIsNil() {
        const Stored s = put(hugePngHeader(40000, 40000));
        LogCapture log;
        QVERIFY(load(s.url).isNull());
        QCOMPARE(requests(s).size(), 1);
        QVERIFY(log.linesIn(QStringLiteral("api")).isEmpty());
    }

    // Every entry costs its decoded size; at most 100 entries and 50 MiB.
    void memoryLimits() {
        fullDecodeBudget();
        QList<Stored> small;
        for (int i = 0; i < ImageCache::kMemoryCountLimit + 1; ++i)
            small << put(encode(solid(8, 8, QColor::fromHsv(i * 3, 200, 200)), "png"));
        for (const Stored& s : small)
            QVERIFY(!load(s.url).isNull());
        QCOMPARE(m_cache->memoryCount(), ImageCache::kMemoryCountLimit);
        QVERIFY(m_cache->cachedImage(small.first().url).isNull());  // least recently used went
        QVERIFY(!m_cache->cachedImage(small.last().url).isNull());
        QCOMPARE(m_cache->memoryCost(), qint64(ImageCache::kMemoryCountLimit) * 8 * 8 * 4);

        m_cache->clearMemory();
        // Four 2000 x 2000 pictures: 16 MB each once decoded, tiny as PNG.
        QList<Stored> big;
        for (int i = 0; i < 4; ++i)
            big << put(encode(solid(2000, 2000, QColor::fromHsv(i * 60, 200, 200)), "png"));
        QVERIFY(load(big[0].url).sizeInBytes() == 16000000);
        QCOMPARE(m_cache->memoryCost(), qint64(16000000));
        QVERIFY(!load(big[1].url).isNull());
        QVERIFY(!m_cache->cachedImage(big[0].url).isNull());  // used last: big[1] is now the oldest
        QVERIFY(!load(big[2].url).isNull());
        QVERIFY(!load(big[3].url).isNull());
        QVERIFY(m_cache->memoryCost() <= ImageCache::kMemoryCostLimit);
        QCOMPARE(m_cache->memoryCount(), 3);
        QVERIFY(m_cache->cachedImage(big[1].url).isNull());
        QVERIFY(!m_cache->cachedImage(big[0].url).isNull());
    }

    // The start-up trim over sparse files with set access times.
    void trim_data() {
        QTest::addColumn<QList<qint64>>("sizesMiB");
        QTest::addColumn<QList<qint64>>("accessed");  // seconds since the epoch
        QTest::addColumn<QList<bool>>("kept");
        QTest::newRow("250 MiB: oldest first down to at most 200")
            << QList<qint64>{100, 60, 50, 40} << QList<qint64>{3000, 4000, 2000, 1000}
            << QList<bool>{true, true, false, false};
        QTest::newRow("the limit itself, not a lower mark")
            << QList<qint64>{50, 50, 50, 50, 50} << QList<qint64>{5000, 4000, 3000, 2000, 1000}
            << QList<bool>{true, true, true, true, false};
        QTest::newRow("exactly 200 MiB: nothing")
            << QList<qint64>{100, 100} << QList<qint64>{1000, 2000} << QList<bool>{true, true};
        QTest::newRow("an epoch access time goes first")
            << QList<qint64>{120, 90} << QList<qint64>{1000, 0} << QList<bool>{true, false};
    }
    void trim() {
        QFETCH(QList<qint64>, sizesMiB);
        QFETCH(QList<qint64>, accessed);
        QFETCH(QList<bool>, kept);
        QTemporaryDir root;
        const QString dir = root.path() + QStringLiteral("/ImageCacheV2");
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/folder")));  // not a file: neither counted nor deleted
        for (int i = 0; i < sizesMiB.size(); ++i)
            makeSparse(dir + QStringLiteral("/f%1").arg(i), sizesMiB[i] * MiB, accessed[i]);

        ImageCache cache(root.path());
        cache.trimFinished().waitForFinished();
        for (int i = 0; i < sizesMiB.size(); ++i)
            QVERIFY2(QFile::exists(dir + QStringLiteral("/f%1").arg(i)) == kept[i], qPrintable(QString::number(i)));
        QVERIFY(QFileInfo(dir + QStringLiteral("/folder")).isDir());
    }

    // The box decides the size decoded. Memory answers a box only with a
    // picture large enough for it; a larger box decodes again from the disk,
    // and the larger picture then serves the smaller boxes too.
    void picturesAreDecodedForTheBoxShown() {
        fullDecodeBudget();
        const Stored s = put(encode(detailedPhoto(1600, 1200), "jpeg", 85), QStringLiteral("image/jpeg"));
        const QImage small = QCoro::waitFor(m_cache->image(s.url, QSize(200, 200)));
        QCOMPARE(small.size(), QSize(267, 200));
        QCOMPARE(m_cache->cachedImage(s.url, QSize(200, 200)).cacheKey(), small.cacheKey());
        QCOMPARE(m_cache->cachedImage(s.url).cacheKey(), small.cacheKey());  // no box: any size held
        QVERIFY(m_cache->cachedImage(s.url, QSize(800, 800)).isNull());
        ImageCache::waitForBackgroundWork();  // the write-back

        const QImage large = QCoro::waitFor(m_cache->image(s.url, QSize(800, 800)));
        QCOMPARE(large.size(), QSize(1067, 800));
        QCOMPARE(m_cache->cachedImage(s.url, QSize(200, 200)).cacheKey(), large.cacheKey());
        const QImage full = load(s.url);
        QCOMPARE(full.size(), QSize(1600, 1200));
        QCOMPARE(QCoro::waitFor(m_cache->image(s.url, QSize(200, 200))).cacheKey(), full.cacheKey());
        QCOMPARE(requests(s).size(), 1);
    }

    // What a shown row does with a crafted picture: memory grows by far less
    // than the picture would take whole, and a picture refused once (too
    // large, or cut off as too slow) is neither fetched nor decoded again.
    void craftedPicturesStayBounded_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");  // 0 x 0: refused
        QTest::newRow("1-bit PNG of 5600 x 5600 (4 KB)") << CraftedMedia::oneBitPng(5600, 5600) << QSize(300, 300);
        QTest::newRow("RGBA PNG of 5600 x 5600") << CraftedMedia::blankPng(5600, 5600, 8, 6) << QSize(300, 300);
        QTest::newRow("JPEG of 5600 x 5600") << CraftedMedia::greyJpeg(5600, 5600) << QSize(300, 300);
        QTest::newRow("interlaced RGBA PNG of 5600 x 5600: refused")
            << CraftedMedia::blankPng(5600, 5600, 8, 6, true) << QSize(0, 0);
        QTest::newRow("progressive JPEG of 20000 scans: cut off")
            << CraftedMedia::greyJpeg(3000, 3000, 20000) << QSize(0, 0);
    }
    void craftedPicturesStayBounded() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        if (!size.isEmpty())
            fullDecodeBudget();
        const Stored s = put(bytes, QStringLiteral("image/png"));
        CraftedMedia::PeakMemory peak;
        const QImage image = QCoro::waitFor(m_cache->image(s.url, QSize(300, 300)));
        ImageCache::waitForBackgroundWork();
        const qint64 grewKb = peak.growthKb();
        QVERIFY(grewKb >= 0);
        qInfo("resident memory peaked %lld KiB above the start", grewKb);
        QVERIFY2(grewKb < 64 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grewKb)));
        QCOMPARE(image.size(), size);
        if (!size.isEmpty()) {
            QCOMPARE(m_cache->cachedImage(s.url, QSize(300, 300)).cacheKey(), image.cacheKey());
            QVERIFY(!m_cache->isRefused(s.url));
            return;
        }
        QVERIFY(m_cache->isRefused(s.url));
        QVERIFY(!QFile::exists(m_cache->diskPath(s.url)));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(m_cache->image(s.url, QSize(300, 300))).isNull());
        QVERIFY(load(s.url).isNull());
        // Well within the time a decode cut off by its budget takes.
        QVERIFY2(clock.elapsed() < Clock::scaledMs(ImageCache::kDecodeSeconds) / 2,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(requests(s).size(), 1);
    }

    // Two pictures that would decode for a minute each, then six ordinary
    // ones: the ordinary ones load while the slow ones run, the slow ones are
    // cut off after their budget (the workers are free again right after),
    // and showing them again does nothing.
    void slowPicturesLeaveOthersFlowing() {
        QList<Stored> slow, quick;
        for (int i = 0; i < 2; ++i)
            slow << put(CraftedMedia::greyJpeg(3000, 3000, 40000 + i), QStringLiteral("image/jpeg"));
        for (int i = 0; i < 6; ++i)
            quick << put(encode(solid(64, 64, QColor::fromHsv(i * 50, 200, 200)), "png"));
        CraftedMedia::PeakMemory peak;
        QElapsedTimer clock;
        clock.start();
        QObject context;
        QList<QImage> slowDone;
        int quickLoaded = 0;
        for (const Stored& s : slow)
            QCoro::connect(m_cache->image(s.url, QSize(300, 300)), &context,
                           [&](const QImage& image) { slowDone << image; });
        QTest::qWait(200);  // both fetched and decoding
        for (const Stored& s : quick)
            QCoro::connect(m_cache->image(s.url, QSize(64, 64)), &context,
                           [&](const QImage& image) { quickLoaded += image.isNull() ? 0 : 1; });
        QTRY_COMPARE_WITH_TIMEOUT(quickLoaded, 6, 5000);
        QVERIFY2(slowDone.size() < 2, qPrintable(QStringLiteral("at %1 ms").arg(clock.elapsed())));

        const double budgetMs = ImageCache::kDecodeSeconds * kClockScale * 1000;
        QTRY_COMPARE_WITH_TIMEOUT(slowDone.size(), 2, int(4 * budgetMs) + 3000);
        for (const QImage& image : slowDone)
            QVERIFY(image.isNull());
        QElapsedTimer drain;
        drain.start();
        ImageCache::waitForBackgroundWork();
        QVERIFY2(drain.elapsed() < 500, qPrintable(QString::number(drain.elapsed())));
        qInfo("resident memory peaked %lld KiB above the start", peak.growthKb());
        QVERIFY(peak.growthKb() < 64 * 1024);

        m_server.clearJournal();
        QElapsedTimer again;
        again.start();
        for (const Stored& s : slow) {
            QVERIFY(m_cache->isRefused(s.url));
            QVERIFY(QCoro::waitFor(m_cache->image(s.url, QSize(300, 300))).isNull());
            QCOMPARE(requests(s).size(), 0);
        }
        QVERIFY2(again.elapsed() < budgetMs / 2, qPrintable(QString::number(again.elapsed())));
    }

    // Drawings and containers of pictures are refused from their first
    // bytes: never drawn, kept nowhere (memory, disk, the network manager's
    // cache), not fetched again, and an ordinary picture asked for right
    // behind two of them is not held up. A copy that an earlier version kept
    // on disk goes when it is next read, without a download.
    void drawingsAndContainersAreRefused_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("mime");
        QTest::newRow("SVGs of many translucent shapes")
            << CraftedMedia::translucentSvg(30000, 1) << CraftedMedia::translucentSvg(30000, 2)
            << QStringLiteral("image/svg+xml");
        QTest::newRow("SVGs drawing files of this machine")
            << CraftedMedia::svgDrawingFile(m_own.filePath(QStringLiteral("a.png")))
            << CraftedMedia::svgDrawingFile(m_own.filePath(QStringLiteral("b.png"))) << QStringLiteral("image/svg+xml");
        QTest::newRow("ICOs saying 256² that hold a 4000² PNG")
            << CraftedMedia::icoHolding(CraftedMedia::blankPng(4000, 4000, 8, 6))
            << CraftedMedia::icoHolding(CraftedMedia::blankPng(4000, 4001, 8, 6)) << QStringLiteral("image/x-icon");
    }
    void drawingsAndContainersAreRefused() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, mime);
        const QList<Stored> bad{put(first, mime), put(second, mime)};
        const Stored ordinary = put(encode(solid(64, 64, Qt::darkCyan), "png"));
        QObject context;
        QList<ImageCache::Loaded> done;
        for (const Stored& s : bad)
            QCoro::connect(m_cache->load(s.url, QSize(300, 300)), &context,
                           [&done](const ImageCache::Loaded& result) { done << result; });
        // Refused as soon as their bytes are in; a decoder that took them on
        // would still be at work.
        QTest::qWaitFor([&] { return done.size() == 2; }, 2000);
        QImage shown;
        QCoro::connect(m_cache->image(ordinary.url, QSize(64, 64)), &context,
                       [&shown](const QImage& image) { shown = image; });
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isNull(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 5000);
        ImageCache::waitForBackgroundWork();
        for (int i = 0; i < 2; ++i) {
            QVERIFY(done[i].image.isNull());
            QCOMPARE(done[i].failure, Failure::Refused);
            QVERIFY(m_cache->isRefused(bad[i].url));
            QVERIFY(m_cache->cachedImage(bad[i].url).isNull());
            QVERIFY(!QFile::exists(m_cache->diskPath(bad[i].url)));
            QVERIFY(!inHttpCache(bad[i].url));
            QCOMPARE(requests(bad[i]).size(), 1);
        }
        QCOMPARE(loaded(bad[0].url).failure, Failure::Refused);
        QCOMPARE(requests(bad[0]).size(), 1);

        // The next start, over a copy that an earlier version kept.
        const QString path = m_cache->diskPath(bad[0].url);
        QFile copy(path);
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(first);
        copy.close();
        m_cache = std::make_unique<ImageCache>(m_root->path());
        m_cache->trimFinished().waitForFinished();
        const ImageCache::Loaded again = loaded(bad[0].url, QSize(300, 300));
        QVERIFY(again.image.isNull());
        QCOMPARE(again.failure, Failure::Refused);
        QVERIFY(!QFile::exists(path));
        QVERIFY(m_cache->cachedImage(bad[0].url).isNull());
        QCOMPARE(requests(bad[0]).size(), 1);
    }

    void oldFolderGoneAfterFirstLoad() {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/ImageCache/sub")));
        QFile old(root.path() + QStringLiteral("/ImageCache/sub/x"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        ImageCache cache(root.path());
        const Stored s = put(encode(solid(4, 4, Qt::green), "png"));
        QVERIFY(!QCoro::waitFor(cache.image(s.url)).isNull());
        QVERIFY(!QFileInfo::exists(root.path() + QStringLiteral("/ImageCache")));
        QVERIFY(QFileInfo(root.path() + QStringLiteral("/ImageCacheV2")).isDir());
        cache.trimFinished().waitForFinished();
        ImageCache::waitForBackgroundWork();
    }
};

QTEST_MAIN(TestImageCache)
#include "tst_imagecache.moc"
