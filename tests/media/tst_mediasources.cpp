// Where media come from and how large they may be, against the live test
// service: an address on another host, even one that would serve the very
// same file (the service's certificate names "localhost" too), is never
// fetched and its bubble shows it unavailable; a redirect is followed only to
// the service's own media; a body announced over its kind's limit is
// abandoned, and the limit is the one of that kind; a stalled or trickling
// body ends while a slow one completes; slow media never hold up the
// service's requests, and stuck media of one kind never hold up another's.
// Every way the app fetches media is tried: whole-body fetches (voice, music,
// waveforms), file downloads, the image cache and QML images.
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "audioclips.h"
#include "media/filemessageviewmodel.h"
#include "media/filetransfer.h"
#include "media/imagecache.h"
#include "media/imagefixtures.h"
#include "media/mediadownload.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "media/musicmessageviewmodel.h"
#include "media/voicemessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/l10n.h"
#include "platform/network.h"
#include "platform/qmlnetwork.h"
#include "session/apiclient.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
const QString kChanged = QStringLiteral("brelo.fileTransfer.changed");
// The ways the app fetches media ("song" is "fetch" on the songs' connections).
const QStringList kFetchPaths{QStringLiteral("fetch"), QStringLiteral("file"), QStringLiteral("picture"),
                              QStringLiteral("qml")};
// Stalls are judged after MediaNetworkAccessManager::kStallSeconds × this: 3 s.
constexpr double kStallScale = 0.05;
constexpr int kWaitMs = 120000;

// A fetch of one media address the way one of the app's paths makes it.
class MediaFetch {
public:
    MediaFetch(const QString& path, const QString& url) : m_path(path), m_url(url) {
        if (isFetch()) {
            const std::optional<QUrl> fetchable = MediaPaths::fetchable(url);
            if (fetchable)
                m_future = MediaDownload::fetch(*fetchable, path == QLatin1String("song") ? MediaLimits::kMusicBytes
                                                                                          : MediaLimits::kVoiceBytes);
        } else if (path == QLatin1String("file")) {
            FileTransfer::shared().start(url, QStringLiteral("fetched.bin"), false);
        } else if (path == QLatin1String("picture")) {
            m_cache = std::make_unique<ImageCache>(m_caches.path());
            m_picture = std::make_shared<std::optional<QImage>>();
            QCoro::connect(m_cache->image(QUrl(url)), m_cache.get(),
                           [got = m_picture](const QImage& image) { *got = image; });
        } else {
            m_engine = std::make_unique<QQmlEngine>();
            m_engine->setNetworkAccessManagerFactory(&m_factory);
            QQmlComponent component(m_engine.get());
            component.setData("import QtQuick\nImage { asynchronous: true; cache: false }", QUrl());
            m_image.reset(component.create());
            if (m_image)
                m_image->setProperty("source", QUrl(url));
        }
    }
    // A fetch still running when a test ends early is ended, or waited for
    // where it cannot be.
    ~MediaFetch() {
        if (m_path == QLatin1String("file") && running())
            FileTransfer::shared().cancel(m_url);
        finish();
        m_image.reset();
        ImageCache::waitForBackgroundWork();
    }

    bool running() const {
        if (isFetch())
            return m_future.isValid() && !m_future.isFinished();
        if (m_path == QLatin1String("file"))
            return FileTransfer::shared().isDownloading(m_url);
        if (m_path == QLatin1String("picture"))
            return !m_picture->has_value();
        const int status = m_image ? m_image->property("status").toInt() : 3;
        return status == 2;  // Image.Loading
    }
    // Whether the media arrived; only once it is no longer running.
    bool ok() const {
        if (isFetch())
            return m_future.isValid() && m_future.result().ok();
        if (m_path == QLatin1String("file"))
            return FileTransfer::shared().localURL(m_url).has_value();
        if (m_path == QLatin1String("picture"))
            return !m_picture->value().isNull();
        return m_image && m_image->property("status").toInt() == 1;  // Image.Ready
    }
    bool finish() { return QTest::qWaitFor([this] { return !running(); }, kWaitMs); }

private:
    bool isFetch() const { return m_path == QLatin1String("fetch") || m_path == QLatin1String("song"); }
    QString m_path;
    QString m_url;
    QFuture<MediaFetchResult> m_future;
    QTemporaryDir m_caches;
    std::unique_ptr<ImageCache> m_cache;
    std::shared_ptr<std::optional<QImage>> m_picture;
    QmlNetworkFactory m_factory;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QObject> m_image;
};
}  // namespace

class TestMediaSources : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;
    TestServer m_other;
    qint64 m_messageId = 100;

    // A tone no other row stores (the service keeps files by their contents).
    QByteArray uniqueTone() { return AudioClips::tone(0.5, 22050, 0.5, 300 + 10 * double(++m_messageId)); }
    // A stored file: its address on the media host and its path on the service.
    std::pair<QString, QString> put(const QByteArray& bytes, const QString& mime) {
        const QString url = AudioClips::store(m_server, bytes, mime);
        return {url, QStringLiteral("/media") + QUrl(url).path()};
    }
    // The same file named on another host that would serve it.
    QString elsewhere(const QString& mediaPath) const {
        return QStringLiteral("https://localhost:%1%2").arg(QUrl(Config::baseUrl()).port(443)).arg(mediaPath);
    }
    int gets(const QString& path) { return int(m_server.journal("GET", path).size()); }
    void behave(const QString& mediaPath, QJsonObject rule) {
        rule.insert(QStringLiteral("path"), mediaPath);
        m_server.control("POST", QStringLiteral("media/behaviour"), rule);
    }
    QByteArray uniqueBytes(int size) { return QByteArray::number(++m_messageId) + ':' + QByteArray(size, 'v'); }
    // A second service on another loopback address (its certificate names
    // it), started on first use; the client stays pointed at the first.
    bool startOtherHost() {
        if (m_other.isRunning())
            return true;
        const bool started = m_other.start({QStringLiteral("--host"), QStringLiteral("127.0.0.2")});
        Config::setServiceHost(m_server.host());
        Config::setMediaHost(m_server.mediaHost());
        Config::setExtraCaFile(m_server.caFile());
        return started;
    }
    // Whether the player gives up on the track, and why.
    bool playbackFails(VoicePlayer& player, qint64 id, const QString& url) {
        QSignalSpy failed(&player, &VoicePlayer::playbackFailed);
        player.toggle(id, url);
        return failed.size() > 0 || failed.wait(10000);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void init() {
        m_server.clearJournal();
        m_server.clearInjections();
        m_server.control("POST", QStringLiteral("media/behaviour/clear"));
        VoiceWaveform::clearCacheForTests();
    }
    void cleanup() { Clock::setScale(1.0); }
    void cleanupTestCase() { m_other.stop(); }

    // Each kind, named on a host that is not the service's: nothing goes out,
    // and the bubble says it is unavailable. The same file on the media host
    // is fetched, so the refusal is the host's alone.
    void foreignHostIsNeverFetched_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("picture") << "picture";
        QTest::newRow("voice") << "voice";
        QTest::newRow("music") << "music";
        QTest::newRow("file") << "file";
    }
    void foreignHostIsNeverFetched() {
        QFETCH(QString, kind);
        const bool picture = kind == QLatin1String("picture");
        const auto [url, path] = picture ? put(ImageFixtures::noisyPng(40, 30, int(++m_messageId)), QStringLiteral("image/png"))
                                         : put(uniqueTone(), QStringLiteral("audio/wav"));
        const QString foreign = elsewhere(path);
        const QString unavailable = L10n::shared().localized(QStringLiteral("media_unavailable"));
        QTemporaryDir caches;
        ImageCache cache(caches.path());
        VoicePlayer& player = VoicePlayer::shared();
        const qint64 id = ++m_messageId;

        if (picture) {
            QVERIFY(QCoro::waitFor(cache.image(QUrl(foreign))).isNull());
            QVERIFY(cache.diskPath(QUrl(foreign)).isEmpty());
        } else if (kind == QLatin1String("voice")) {
            VoiceMessageViewModel bubble;
            bubble.configure(id, foreign, 4, QString());
            QVERIFY(bubble.unavailable());
            QCOMPARE(bubble.durationText(), unavailable);
            QVERIFY(!QCoro::waitFor(VoiceWaveform::load(foreign)));
            QVERIFY(playbackFails(player, id, foreign));
        } else if (kind == QLatin1String("music")) {
            MusicMessageViewModel bubble;
            bubble.configure(id, foreign, 4, QStringLiteral("song.wav"));
            QVERIFY(bubble.unavailable());
            QCOMPARE(bubble.durationText(), unavailable);
            QVERIFY(playbackFails(player, id, foreign));
        } else {
            FileMessageViewModel bubble;
            bubble.configure(foreign, QStringLiteral("tone.wav"), QStringLiteral("22 KB"), QStringLiteral("doc.fill"),
                             false);
            QCOMPARE(bubble.state(), QStringLiteral("unavailable"));
            QCOMPARE(bubble.subtitle(), unavailable);
            FileTransfer::shared().start(foreign, QStringLiteral("tone.wav"), false);
            QVERIFY(!FileTransfer::shared().isDownloading(foreign));
            QCOMPARE(bubble.state(), QStringLiteral("unavailable"));
        }
        QCOMPARE(gets(path), 0);

        // The media host's own address of the same file is fetched, and only
        // that once.
        if (picture) {
            QVERIFY(!QCoro::waitFor(cache.image(QUrl(url))).isNull());
        } else if (kind == QLatin1String("file")) {
            FileMessageViewModel bubble;
            bubble.configure(url, QStringLiteral("tone.wav"), QString(), QStringLiteral("doc.fill"), false);
            QCOMPARE(bubble.state(), QStringLiteral("notDownloaded"));
            FileTransfer::shared().start(url, QStringLiteral("tone.wav"), false);
            QTRY_VERIFY(FileTransfer::shared().localURL(url));
        } else {
            VoiceMessageViewModel bubble;
            bubble.configure(id, url, 4, QString());
            QVERIFY(!bubble.unavailable());
            QVERIFY(QCoro::waitFor(VoiceWaveform::load(url)));
        }
        QCOMPARE(gets(path), 1);
        ImageCache::waitForBackgroundWork();
    }

    // A body announced one byte over its kind's limit is abandoned as soon as
    // its length is known; the log names the limit, which tells the kinds
    // apart (a song's bubble registers its track, anything else is a voice
    // note).
    void bodyOverItsKindsLimit_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("picture") << "picture" << MediaLimits::kPictureBytes;
        QTest::newRow("voice") << "voice" << MediaLimits::kVoiceBytes;
        QTest::newRow("music") << "music" << MediaLimits::kMusicBytes;
        QTest::newRow("file") << "file" << MediaLimits::kFileBytes;
    }
    void bodyOverItsKindsLimit() {
        QFETCH(QString, kind);
        QFETCH(qint64, limit);
        const auto [url, path] = put(uniqueTone(), QStringLiteral("audio/wav"));
        m_server.control("POST", QStringLiteral("media/behaviour"),
                         {{QStringLiteral("path"), path},
                          {QStringLiteral("announce_length"), QJsonValue(limit + 1)},
                          {QStringLiteral("send_bytes"), 20000}});
        LogCapture log;
        const QString tooLarge = QStringLiteral("body larger than %1 bytes").arg(limit);
        const qint64 id = ++m_messageId;
        if (kind == QLatin1String("picture")) {
            QTemporaryDir caches;
            ImageCache cache(caches.path());
            QVERIFY(QCoro::waitFor(cache.image(QUrl(url))).isNull());
            QVERIFY(!QFile::exists(cache.diskPath(QUrl(url))));
            ImageCache::waitForBackgroundWork();
        } else if (kind == QLatin1String("file")) {
            NotificationLog changes({kChanged});
            FileTransfer::shared().start(url, QStringLiteral("big.wav"), false);
            QTRY_VERIFY(!changes.entries().isEmpty() &&
                        changes.entries().last().info.value(QStringLiteral("state")) == QStringLiteral("failed"));
            QVERIFY(!FileTransfer::shared().localURL(url));
            QVERIFY(log.containsPart(QStringLiteral("ui"), tooLarge));
        } else {
            VoicePlayer& player = VoicePlayer::shared();
            if (kind == QLatin1String("music"))
                player.registerTrack(id, url, QStringLiteral("Song"), std::nullopt);
            QVERIFY(playbackFails(player, id, url));
            QVERIFY2(log.containsPart(QStringLiteral("ui"), tooLarge), qPrintable(tooLarge));
        }
        // Refused on the announcement: one request, no retry.
        QCOMPARE(gets(path), 1);
    }

    // A media address the service answers with a redirect: followed to
    // another of the service's own media files, and to nothing else: not
    // another host, not the service under another name or its REST
    // interface, not plain HTTP, not the storage host (which is never
    // contacted itself). A refused redirect fails the fetch, is logged, and
    // no request reaches its target.
    void redirectsStayWithinTheServicesMedia_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("target");      // with {port}, {other}, {file}, {media}, {control}
        QTest::addColumn<QString>("targetHost");  // the host the refusal names; empty: followed
        const struct {
            const char* name;
            const char* target;
            const char* host;
        } targets[] = {
            {"to the service's media", "https://127.0.0.1:{port}/media/{file}", ""},
            {"to another host", "https://127.0.0.2:{other}/media/{file}", "127.0.0.2"},
            {"to localhost", "https://localhost:{port}/media/{file}", "localhost"},
            {"to the service's REST", "https://127.0.0.1:{port}/api/users/profile", "127.0.0.1"},
            {"to plain http", "http://127.0.0.1:{control}/control/health", "127.0.0.1"},
            {"to the storage host", "https://{media}/{file}", "{media}"},
        };
        for (const QString& path : kFetchPaths)
            for (const auto& t : targets)
                QTest::newRow(qPrintable(path + QLatin1Char(' ') + QLatin1String(t.name)))
                    << path << QString::fromLatin1(t.target) << QString::fromLatin1(t.host);
    }
    void redirectsStayWithinTheServicesMedia() {
        QFETCH(QString, path);
        QFETCH(QString, target);
        QFETCH(QString, targetHost);
        QVERIFY(startOtherHost());
        m_other.clearJournal();
        const bool followed = targetHost.isEmpty();
        // The file the redirect names, held by both services under one path.
        const QByteArray png = ImageFixtures::noisyPng(30, 20, quint32(++m_messageId));
        const auto [fileUrl, filePath] = put(png, QStringLiteral("image/png"));
        AudioClips::store(m_other, png, QStringLiteral("image/png"));
        const QString file = QUrl(fileUrl).path().mid(1);
        const QString to = QString(target)
                               .replace(QStringLiteral("{port}"), QString::number(m_server.port()))
                               .replace(QStringLiteral("{other}"), QString::number(m_other.port()))
                               .replace(QStringLiteral("{file}"), file)
                               .replace(QStringLiteral("{media}"), m_server.mediaHost())
                               .replace(QStringLiteral("{control}"), QString::number(m_server.controlPort()));
        targetHost.replace(QStringLiteral("{media}"), m_server.mediaHost());
        const QString redirecting = QStringLiteral("/files/moved-%1.png").arg(++m_messageId);
        // Enough redirects for every attempt of the image cache.
        const QJsonObject rule{{QStringLiteral("method"), QStringLiteral("GET")},
                               {QStringLiteral("path"), QStringLiteral("/media") + redirecting},
                               {QStringLiteral("statuses"), QJsonArray{302, 302, 302}},
                               {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), to}}}};
        m_server.control("POST", QStringLiteral("inject"), rule);
        const QString url = QStringLiteral("https://%1%2").arg(m_server.mediaHost(), redirecting);

        LogCapture log;
        MediaFetch fetch(path, url);
        QVERIFY(fetch.finish());
        QVERIFY(gets(QStringLiteral("/media") + redirecting) >= 1);
        const QString refusal = QStringLiteral("redirect to %1 refused").arg(targetHost);
        if (followed) {
            QVERIFY(fetch.ok());
            QVERIFY(gets(filePath) >= 1);
            QVERIFY(!log.anyContains(QStringLiteral("refused")));
        } else {
            QVERIFY(!fetch.ok());
            QVERIFY2(log.containsPart(QStringLiteral("api"), refusal), qPrintable(refusal));
            QCOMPARE(gets(filePath), 0);
            QCOMPARE(int(m_other.journal().size()), 0);
            QCOMPARE(gets(QStringLiteral("/api/users/profile")), 0);
        }
    }

    // A body that stops coming, an answer that never comes, or a body that
    // trickles (a byte at a time, never a pause long enough to count as a
    // stall) ends as a failure once less than the progress floor has arrived
    // in the stall time; a body that crawls just above the floor ends once
    // the time its size allows has passed; a body that keeps coming well
    // above both completes, though it takes longer than two stall times.
    void stalledBodiesEnd_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("answer");
        for (const QString& path : kFetchPaths)
            for (const char* answer : {"stalled", "silent", "trickling", "crawling", "slow"})
                QTest::newRow(qPrintable(path + QLatin1Char(' ') + QLatin1String(answer)))
                    << path << QString::fromLatin1(answer);
    }
    void stalledBodiesEnd() {
        QFETCH(QString, path);
        QFETCH(QString, answer);
        Clock::setScale(kStallScale);
        const double stallSeconds = MediaNetworkAccessManager::kStallSeconds * kStallScale;
        // Some 800 KB. The slow body comes in pieces a tenth of a second
        // apart and takes two and a half stall times in all, within the time
        // its size allows; the crawling one brings a little more than the
        // floor in each stall time.
        const QByteArray png = ImageFixtures::noisyPng(600, 450, quint32(++m_messageId));
        const double allowed = (MediaNetworkAccessManager::kOverallSeconds +
                                double(png.size()) / MediaNetworkAccessManager::kOverallBytesPerSecond) *
                               kStallScale;
        const int rate = int(png.size() / (2.5 * stallSeconds));
        QVERIFY(png.size() / double(rate) < allowed - 2);
        const int crawl = int(1.3 * MediaNetworkAccessManager::kProgressFloorBytes / stallSeconds);
        QVERIFY(png.size() / double(crawl) > 4 * allowed);
        const auto [url, mediaPath] = put(png, QStringLiteral("image/png"));
        if (answer == QLatin1String("stalled"))
            behave(mediaPath, {{QStringLiteral("stall_after"), 100}});
        else if (answer == QLatin1String("trickling"))  // some 30 bytes a stall time
            behave(mediaPath, {{QStringLiteral("trickle_ms"), 100}});
        else if (answer == QLatin1String("crawling"))
            behave(mediaPath, {{QStringLiteral("bytes_per_second"), crawl}});
        else if (answer == QLatin1String("slow"))
            behave(mediaPath, {{QStringLiteral("bytes_per_second"), rate}});
        else  // the request is taken and never answered (every attempt of the image cache)
            m_server.control("POST", QStringLiteral("inject"),
                             {{QStringLiteral("method"), QStringLiteral("GET")},
                              {QStringLiteral("path"), mediaPath},
                              {QStringLiteral("statuses"), QJsonArray{0, 0, 0}},
                              {QStringLiteral("delay_ms"), 600000}});

        LogCapture log;
        QElapsedTimer clock;
        clock.start();
        MediaFetch fetch(path, url);
        QVERIFY(fetch.finish());
        if (answer == QLatin1String("crawling")) {
            QVERIFY(!fetch.ok());
            QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("transfer too slow: ")));
            QVERIFY(!log.anyContains(QStringLiteral("stalled")));
            // The image cache tries a picture three times.
            const int attempts = path == QLatin1String("picture") ? 3 : 1;
            QVERIFY2(clock.elapsed() < attempts * 1.5 * allowed * 1000, qPrintable(QString::number(clock.elapsed())));
        } else if (answer != QLatin1String("slow")) {
            QVERIFY(!fetch.ok());
            QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("transfer stalled: ")));
            QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral(" bytes in 3 s, ended")));
        } else {
            QVERIFY(fetch.ok());
            QVERIFY(clock.elapsed() > 2 * stallSeconds * 1000);
            QVERIFY(!log.anyContains(QStringLiteral("stalled")) && !log.anyContains(QStringLiteral("too slow")));
        }
    }

    // Six media bodies coming slowly (voice rows fetch when they show, files
    // download) leave the service's requests free: a profile request is
    // answered while all six are still coming. A seventh media fetch waits
    // for one of their connections, longer than the stall time, and still
    // completes: waiting is not stalling.
    void slowMediaLeaveServiceRequestsFree_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("voice notes") << "fetch";
        QTest::newRow("files") << "file";
    }
    void slowMediaLeaveServiceRequestsFree() {
        QFETCH(QString, path);
        Clock::setScale(kStallScale);
        m_server.reset();
        SessionFixture::signIn(m_server, QStringLiteral("listener%1").arg(++m_messageId));
        LogCapture log;
        std::vector<std::unique_ptr<MediaFetch>> fetches;
        QStringList paths;
        for (int i = 0; i < 6; ++i) {
            // 4 s each: longer than the stall time, half the time their size allows.
            const auto [url, mediaPath] = put(uniqueBytes(160000), QStringLiteral("audio/wav"));
            behave(mediaPath, {{QStringLiteral("bytes_per_second"), 40000}});
            fetches.push_back(std::make_unique<MediaFetch>(path, url));
            paths << mediaPath;
        }
        const auto allOnTheirWay = [&] {
            return std::all_of(paths.begin(), paths.end(), [&](const QString& p) { return gets(p) == 1; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allOnTheirWay(), 20000);
        const auto [waitingUrl, waitingPath] = put(uniqueBytes(4000), QStringLiteral("audio/wav"));
        MediaFetch waiting(path, waitingUrl);

        const Outcome<ApiReply> profile = QCoro::waitFor(APIClient::shared().getAuth(QStringLiteral("/api/users/profile")));
        QVERIFY(profile.ok());
        QCOMPARE(profile->status, 200);
        for (const auto& fetch : fetches)
            QVERIFY2(fetch->running(), "the service's request waited for a slow media body");
        QCOMPARE(gets(waitingPath), 0);
        for (const auto& fetch : fetches) {
            QVERIFY(fetch->finish());
            QVERIFY(fetch->ok());
        }
        QVERIFY(waiting.finish());
        QVERIFY(waiting.ok());
        QCOMPARE(gets(waitingPath), 1);
        QVERIFY(!log.anyContains(QStringLiteral("stalled")));
    }

    // Six bodies of one kind that trickle (voice notes a chat shows, songs,
    // files being downloaded) take that kind's connections only: the other
    // kinds start and arrive while all six still come. The six end once a
    // stall time has brought less than the floor.
    void aStuckKindLeavesTheOthersFree_data() {
        QTest::addColumn<QString>("stuck");
        QTest::addColumn<QStringList>("others");
        QTest::newRow("voice notes") << "fetch" << QStringList{"song", "file"};
        QTest::newRow("songs") << "song" << QStringList{"fetch", "file"};
        QTest::newRow("files") << "file" << QStringList{"fetch", "song"};
    }
    void aStuckKindLeavesTheOthersFree() {
        QFETCH(QString, stuck);
        QFETCH(QStringList, others);
        // A stall time of 12 s: what the others have to arrive in.
        Clock::setScale(0.2);
        LogCapture log;
        std::vector<std::unique_ptr<MediaFetch>> trickling;
        QStringList paths;
        for (int i = 0; i < 6; ++i) {
            const auto [url, mediaPath] = put(uniqueBytes(4000), QStringLiteral("audio/wav"));
            behave(mediaPath, {{QStringLiteral("trickle_ms"), 200}});
            trickling.push_back(std::make_unique<MediaFetch>(stuck, url));
            paths << mediaPath;
        }
        const auto allOnTheirWay = [&] {
            return std::all_of(paths.begin(), paths.end(), [&](const QString& p) { return gets(p) == 1; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(allOnTheirWay(), 20000);
        for (const QString& kind : others) {
            const auto [url, mediaPath] = put(uniqueBytes(4000), QStringLiteral("audio/wav"));
            MediaFetch other(kind, url);
            QVERIFY(other.finish());
            QVERIFY2(other.ok(), qPrintable(kind));
            QCOMPARE(gets(mediaPath), 1);
        }
        for (const auto& fetch : trickling)
            QVERIFY2(fetch->running(), "another kind waited for the trickling bodies to end");
        for (const auto& fetch : trickling) {
            QVERIFY(fetch->finish());
            QVERIFY(!fetch->ok());
        }
        QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("transfer stalled: ")));
    }
};

QTEST_MAIN(TestMediaSources)
#include "tst_mediasources.moc"
