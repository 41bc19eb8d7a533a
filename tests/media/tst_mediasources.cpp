// Where media come from and how large they may be, against the live test
// service: an address on another host, even one that would serve the very
// same file (the service's certificate names "localhost" too), is never
// fetched and its bubble shows it unavailable; a body announced over its
// kind's limit is abandoned, and the limit is the one of that kind.
#include <QCoroTask>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "audioclips.h"
#include "media/filemessageviewmodel.h"
#include "media/filetransfer.h"
#include "media/imagecache.h"
#include "media/imagefixtures.h"
#include "media/medialimits.h"
#include "media/musicmessageviewmodel.h"
#include "media/voicemessageviewmodel.h"
#include "media/voiceplayer.h"
#include "media/voicewaveform.h"
#include "platform/config.h"
#include "platform/l10n.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
const QString kChanged = QStringLiteral("brelo.fileTransfer.changed");
}

class TestMediaSources : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;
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
        m_server.control("POST", QStringLiteral("media/behaviour/clear"));
        VoiceWaveform::clearCacheForTests();
    }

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
};

QTEST_MAIN(TestMediaSources)
#include "tst_mediasources.moc"
