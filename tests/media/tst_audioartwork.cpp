// Cover art and track information from tagged files written here with TagLib.
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <QBuffer>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QtTest>
#include <vector>

#include "audioclips.h"
#include "craftedmedia.h"
#include "media/audioartwork.h"
#include "mediaworker/audiotags.h"
#include "media/imagefixtures.h"
#include "media/musicmessageviewmodel.h"
#include "platform/clock.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
constexpr double kClockScale = 0.2;

struct Item {
    QByteArray frame;  // "TIT2", "TPE1" or "APIC"
    QByteArray value;  // text, or picture bytes
};

QByteArray png(int size, QColor colour) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A short WAV clip whose ID3v2 tag holds the items in this order.
QByteArray tagged(const QList<Item>& items) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/artwork-XXXXXX.wav"));
    file.open();
    file.write(AudioClips::tone(0.2));
    file.close();
    {
        TagLib::RIFF::WAV::File wav(QFile::encodeName(file.fileName()).constData());
        TagLib::ID3v2::Tag* tag = wav.ID3v2Tag();
        for (const Item& item : items) {
            if (item.frame == "APIC") {
                auto* pic = new TagLib::ID3v2::AttachedPictureFrame;
                pic->setMimeType("image/png");
                pic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
                pic->setDescription(TagLib::String(std::to_string(tag->frameList().size())));
                pic->setPicture(TagLib::ByteVector(item.value.constData(), static_cast<unsigned>(item.value.size())));
                tag->addFrame(pic);
            } else {
                auto* text = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(item.frame.constData(), 4),
                                                                        TagLib::String::UTF8);
                text->setText(TagLib::String(item.value.constData(), TagLib::String::UTF8));
                tag->addFrame(text);
            }
        }
        wav.save();
    }
    file.open();
    return file.readAll();
}

// A short MP3 whose ID3v2 tag, at its start, holds the items in this order
// (a frame that is neither text nor picture holds its value as it is).
QByteArray taggedMp3(const QList<Item>& items) {
    QList<std::pair<QByteArray, QByteArray>> frames;
    for (const Item& item : items)
        frames.append({item.frame, item.frame == "APIC"                          ? CraftedMedia::id3Picture(item.value, "image/png")
                                   : item.frame.startsWith('T') ? CraftedMedia::id3Text(item.value)
                                                                : item.value});
    return CraftedMedia::id3v23(frames) + CraftedMedia::silentMp3(20);
}

// Bytes that are no picture.
QByteArray junk(qsizetype size, int seed) { return QByteArray::number(seed) + QByteArray(size, 'j'); }

// A 4000 x 4000 PNG of four channels whose data ends halfway: read to its
// end before it fails, a quarter of a second or more each.
QByteArray brokenPng(int seed) {
    static const QByteArray whole = CraftedMedia::blankPng(4000, 4000, 8, 6);
    // The seed goes where the decoder never looks (after the cut).
    return whole.left(whole.size() / 2) + QByteArray::number(seed);
}
}  // namespace

class TestAudioArtwork : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;

    QString put(const QByteArray& bytes) { return AudioClips::store(m_server, bytes); }
    int fetches(const QString& url) { return m_server.journal("GET", QStringLiteral("/media") + QUrl(url).path()).size(); }

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        Clock::setScale(kClockScale);
    }
    void init() { AudioArtwork::clearForTests(); }

    void readsTagsInItemOrder_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("coverSize");  // 0: none
        QTest::addColumn<QString>("title");  // "-": absent
        QTest::addColumn<QString>("artist");
        QTest::newRow("first picture not an image")
            << tagged({{"APIC", "not a picture"}, {"APIC", png(12, Qt::red)}, {"APIC", png(20, Qt::blue)}}) << 12
            << "-" << "-";
        QTest::newRow("title trimmed") << tagged({{"TIT2", "  Word \n"}}) << 0 << "Word" << "-";
        QTest::newRow("blank title only") << tagged({{"TIT2", "   "}}) << 0 << "-" << "-";
        QTest::newRow("artist without title") << tagged({{"TPE1", "Band"}}) << 0 << "-" << "Band";
        QTest::newRow("last title decides")
            << tagged({{"TIT2", "First"}, {"TPE1", "Band"}, {"TIT2", "Second"}}) << 0 << "Second" << "Band";
        QTest::newRow("no tags") << AudioClips::tone(0.2) << 0 << "-" << "-";
    }
    void readsTagsInItemOrder() {
        QFETCH(QByteArray, file);
        QFETCH(int, coverSize);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        const AudioTags::Tags tags = AudioTags::readTags(file);
        QVERIFY(tags.readable);
        const QImage cover = AudioTags::decodeCover(tags.pictures, 5000);
        QCOMPARE(cover.isNull() ? 0 : cover.width(), coverSize);
        QCOMPARE(tags.title.value_or(QStringLiteral("-")), title);
        QCOMPARE(tags.artist.value_or(QStringLiteral("-")), artist);
    }

    // Only the first few pictures of a file are tried as its cover, none of
    // more bytes than a cover needs, within one byte budget for all; what
    // they pass over costs no copy, and the title and artist around them are
    // read all the same. In an MP3's tag and in a WAV's (read as TagLib finds
    // them).
    void picturesTriedAreBounded_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("tried");
        QTest::addColumn<int>("coverSize");  // 0: none
        QTest::addColumn<QString>("title");
        const qsizetype MiB = 1024 * 1024;
        QList<Item> forty;
        for (int i = 0; i < 40; ++i)
            forty.append({"APIC", junk(1000, i)});
        forty.append({{"APIC", png(12, Qt::red)}, {"TIT2", "Late"}});
        const QList<Item> oversized{{"APIC", junk(9 * MiB, 1)}, {"APIC", png(12, Qt::red)}, {"TIT2", "After"}};
        const QList<Item> otherFrame{{"PRIV", junk(9 * MiB, 2)}, {"TIT2", "Private"}, {"APIC", png(12, Qt::red)}};
        const QList<Item> budget{{"APIC", junk(7 * MiB, 3)}, {"APIC", junk(7 * MiB, 4)},
                                 {"APIC", junk(7 * MiB, 5)}, {"APIC", png(12, Qt::red)}, {"TIT2", "Budget"}};
        const int tries = AudioTags::kCoverTries;
        for (const char* container : {"mp3", "wav"}) {
            const auto file = [&](const QList<Item>& items) {
                return QByteArray(container) == "mp3" ? taggedMp3(items) : tagged(items);
            };
            const auto row = [&](const char* name) {
                return &QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(container), QLatin1String(name))));
            };
            *row("forty pictures, the first few tried") << file(forty) << tries << 0 << "Late";
            *row("a picture of too many bytes passed over") << file(oversized) << 1 << 12 << "After";
            *row("another large frame passed over") << file(otherFrame) << 1 << 12 << "Private";
        }
        // The byte budget lets two of the 7 MiB pictures through, and the
        // small one after the third.
        QTest::newRow("mp3: pictures within one byte budget") << taggedMp3(budget) << 3 << 12 << "Budget";
    }
    void picturesTriedAreBounded() {
        QFETCH(QByteArray, file);
        QFETCH(int, tried);
        QFETCH(int, coverSize);
        QFETCH(QString, title);
        const AudioTags::Tags tags = AudioTags::readTags(file);
        QVERIFY(tags.readable);
        QCOMPARE(tags.pictures.size(), tried);
        qint64 bytes = 0;
        for (const QByteArray& picture : tags.pictures) {
            QVERIFY(picture.size() <= AudioTags::kCoverBytes);
            bytes += picture.size();
        }
        QVERIFY(bytes <= AudioTags::kCoverBudgetBytes);
        const QImage cover = AudioTags::decodeCover(tags.pictures, 5000);
        QCOMPARE(cover.isNull() ? 0 : cover.width(), coverSize);
        QCOMPARE(tags.title.value_or(QStringLiteral("-")), title);
    }

    // A song whose tags hold forty broken covers, each read to its end
    // before it fails: the title and artist come as soon as the tags are
    // read, before the covers are tried, and the covers end with none. Its
    // bubble shows the title meanwhile.
    void titleDoesNotWaitForCovers() {
        QList<Item> items{{"TIT2", "Quick"}, {"TPE1", "Band"}};
        for (int i = 0; i < 40; ++i)
            items.append({"APIC", brokenPng(i)});
        const QString url = AudioClips::store(m_server, taggedMp3(items), QStringLiteral("audio/mpeg"));

        // The cover is asked for first: were both told at once, it would
        // come first.
        QStringList order;
        auto cover = [](QStringList* order, QString address) -> QCoro::Task<std::optional<QImage>> {
            std::optional<QImage> art = co_await AudioArtwork::load(address);
            *order << QStringLiteral("cover");
            co_return art;
        }(&order, url);
        auto info = [](QStringList* order, QString address) -> QCoro::Task<std::optional<AudioArtwork::TrackInfo>> {
            std::optional<AudioArtwork::TrackInfo> track = co_await AudioArtwork::loadInfo(address);
            *order << QStringLiteral("info");
            co_return track;
        }(&order, url);
        MusicMessageViewModel bubble;
        bubble.configure(7, url, 3, QStringLiteral("file.mp3"));

        const std::optional<AudioArtwork::TrackInfo> track = QCoro::waitFor(std::move(info));
        QVERIFY(track && track->title == QStringLiteral("Quick") && track->artist == QStringLiteral("Band"));
        QCOMPARE(order, QStringList{QStringLiteral("info")});
        QTRY_COMPARE(bubble.title(), QStringLiteral("Quick"));
        QVERIFY(!QCoro::waitFor(std::move(cover)));
        QCOMPARE(order, (QStringList{QStringLiteral("info"), QStringLiteral("cover")}));
        QVERIFY(!bubble.hasArtwork());
        QVERIFY(!AudioArtwork::isLoading(url));
    }

    // A song whose only cover is 30 MiB of bytes that are no picture: its
    // tags are read with the song held once and at most one bounded read
    // of its tags beside it, never the copies upon copies of the cover a
    // whole reading makes.
    void largeCoverIsNotCopied_data() {
        QTest::addColumn<QByteArray>("song");
        QTest::addColumn<QString>("mime");
        const QList<Item> items{{"TIT2", "Heavy"}, {"APIC", junk(30 * 1024 * 1024, 9)}};
        QTest::newRow("mp3") << taggedMp3(items) << "audio/mpeg";
        QTest::newRow("wav") << tagged(items) << "audio/wav";
    }
    void largeCoverIsNotCopied() {
        QFETCH(QByteArray, song);
        QFETCH(QString, mime);
        const QString url = AudioClips::store(m_server, song, mime);
        const qint64 songKb = song.size() / 1024;
        song = QByteArray();
        CraftedMedia::PeakMemory peak;
        QCoro::Task<std::optional<QImage>> art = AudioArtwork::load(url);
        const std::optional<AudioArtwork::TrackInfo> track = QCoro::waitFor(AudioArtwork::loadInfo(url));
        QVERIFY(!QCoro::waitFor(std::move(art)));
        const qint64 grewKb = peak.growthKb();
        qInfo("a song of %lld KiB: resident memory peaked %lld KiB above the start", songKb, grewKb);
        QVERIFY(track && track->title == QStringLiteral("Heavy"));
        QVERIFY(grewKb >= 0);
        QVERIFY2(grewKb < 2 * songKb, qPrintable(QStringLiteral("%1 KiB").arg(grewKb)));
    }

    // One fetch serves the art and the info; results and failures are
    // remembered, and a failure is not fetched again.
    void loadsAreMergedAndRemembered() {
        const QString url = put(tagged({{"TIT2", "Song"}, {"APIC", png(16, Qt::green)}}));
        m_server.clearJournal();
        QCoro::Task<std::optional<QImage>> art = AudioArtwork::load(url);
        QCoro::Task<std::optional<AudioArtwork::TrackInfo>> info = AudioArtwork::loadInfo(url);
        QVERIFY(AudioArtwork::isLoading(url));
        const std::optional<QImage> image = QCoro::waitFor(std::move(art));
        const std::optional<AudioArtwork::TrackInfo> track = QCoro::waitFor(std::move(info));
        QVERIFY(image && image->width() == 16);
        QVERIFY(track && track->title == QStringLiteral("Song") && !track->artist);
        QCOMPARE(fetches(url), 1);
        QVERIFY(AudioArtwork::cached(url));
        QVERIFY(AudioArtwork::cachedInfo(url));

        const QString bare = put(AudioClips::tone(0.3));
        m_server.clearJournal();
        QVERIFY(!QCoro::waitFor(AudioArtwork::load(bare)));
        QVERIFY(!QCoro::waitFor(AudioArtwork::load(bare)));
        QVERIFY(!QCoro::waitFor(AudioArtwork::loadInfo(bare)));
        QVERIFY(!QCoro::waitFor(AudioArtwork::loadInfo(bare)));
        // One fetch serves the art, the info (and the player); none again.
        // No picture shows in its bytes: only the info asked its tags.
        QCOMPARE(fetches(bare), 1);

        const QString missing = QStringLiteral("https://%1/files/no-such.mp3").arg(m_server.mediaHost());
        QVERIFY(!QCoro::waitFor(AudioArtwork::load(missing)));
        QVERIFY(!QCoro::waitFor(AudioArtwork::load(missing)));
        QCOMPARE(fetches(missing), 1);

        QVERIFY(!QCoro::waitFor(AudioArtwork::load(QStringLiteral("::bad"))));
        QVERIFY(!QCoro::waitFor(AudioArtwork::loadInfo(QStringLiteral("file:///etc/passwd"))));
    }

    // Two messages naming one file in two spellings, shown together: one
    // reading serves both, and each gets the cover, the title and the
    // bubble's look from it.
    void spellingsOfOneFileShareOneReading_data() {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("media host in capitals") << "capitals";
        QTest::newRow("service's /media/ path") << "service";
    }
    void spellingsOfOneFileShareOneReading() {
        QFETCH(QString, spelling);
        static int unique = 0;
        const QByteArray mp3 = CraftedMedia::silentMp3(50 + ++unique, 0, png(16, Qt::green), "image/png");
        const QString url = AudioClips::store(m_server, mp3, QStringLiteral("audio/mpeg"));
        const QString path = QUrl(url).path();
        const QString other = spelling == QLatin1String("capitals")
                                  ? QStringLiteral("https://%1%2").arg(m_server.mediaHost().toUpper(), path)
                                  : QStringLiteral("https://%1/media%2").arg(m_server.host(), path);
        QVERIFY(other != url);
        m_server.clearJournal();

        std::vector<QCoro::Task<std::optional<QImage>>> covers;
        std::vector<QCoro::Task<std::optional<AudioArtwork::TrackInfo>>> infos;
        for (const QString& address : {url, other, url, other}) {
            covers.push_back(AudioArtwork::load(address));
            infos.push_back(AudioArtwork::loadInfo(address));
        }
        QVERIFY(AudioArtwork::isLoading(url) && AudioArtwork::isLoading(other));
        MusicMessageViewModel first;
        MusicMessageViewModel second;
        first.configure(1, url, 3, QStringLiteral("a.mp3"));
        second.configure(2, other, 3, QStringLiteral("b.mp3"));
        for (auto& cover : covers) {
            const std::optional<QImage> image = QCoro::waitFor(std::move(cover));
            QVERIFY(image && image->width() == 16);
        }
        for (auto& info : infos) {
            const std::optional<AudioArtwork::TrackInfo> track = QCoro::waitFor(std::move(info));
            QVERIFY(track && track->title == QStringLiteral("Crafted"));
        }
        QTRY_COMPARE(first.title(), QStringLiteral("Crafted"));
        QTRY_COMPARE(second.title(), QStringLiteral("Crafted"));
        QTRY_VERIFY(first.hasArtwork() && second.hasArtwork());
        QVERIFY(AudioArtwork::cached(url) && AudioArtwork::cached(other));
        QVERIFY(!AudioArtwork::isLoading(url) && !AudioArtwork::isLoading(other));
        QCOMPARE(m_server.journal("GET", QStringLiteral("/media") + path).size(), 1);
    }

    // Covers that claim thousands of pixels a side come out no larger than
    // the tile shows them, memory grows by far less than they would take
    // whole, and a cover too large or too slow to decode counts as none.
    void coversWithinBounds_data() {
        QTest::addColumn<QByteArray>("cover");
        QTest::addColumn<QByteArray>("mime");
        QTest::addColumn<QSize>("size");  // 0 x 0: no cover
        QTest::newRow("JPEG of 5600 x 5600") << CraftedMedia::greyJpeg(5600, 5600) << QByteArray("image/jpeg")
                                             << QSize(AudioArtwork::kCoverPixels, AudioArtwork::kCoverPixels);
        QTest::newRow("1-bit PNG of 5600 x 5600") << CraftedMedia::oneBitPng(5600, 5600) << QByteArray("image/png")
                                                  << QSize(AudioArtwork::kCoverPixels, AudioArtwork::kCoverPixels);
        QTest::newRow("wide PNG: filled by height") << CraftedMedia::oneBitPng(4000, 1000) << QByteArray("image/png")
                                                    << QSize(4 * AudioArtwork::kCoverPixels, AudioArtwork::kCoverPixels);
        QTest::newRow("PNG header of 40000 x 40000: none")
            << ImageFixtures::hugePngHeader(40000, 40000) << QByteArray("image/png") << QSize(0, 0);
        QTest::newRow("progressive JPEG of 20000 scans: none")
            << CraftedMedia::greyJpeg(3000, 3000, 20000) << QByteArray("image/jpeg") << QSize(0, 0);
    }
    void coversWithinBounds() {
        QFETCH(QByteArray, cover);
        QFETCH(QByteArray, mime);
        QFETCH(QSize, size);
        const QString url = AudioClips::store(m_server, CraftedMedia::silentMp3(40, 0, cover, mime),
                                              QStringLiteral("audio/mpeg"));
        CraftedMedia::PeakMemory peak;
        QElapsedTimer clock;
        clock.start();
        const std::optional<QImage> art = QCoro::waitFor(AudioArtwork::load(url));
        const qint64 grewKb = peak.growthKb();
        QVERIFY(grewKb >= 0);
        qInfo("resident memory peaked %lld KiB above the start", grewKb);
        QVERIFY2(grewKb < 64 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grewKb)));
        QCOMPARE(art ? art->size() : QSize(0, 0), size);
        // The title was read all the same.
        QCOMPARE(QCoro::waitFor(AudioArtwork::loadInfo(url))->title, QStringLiteral("Crafted"));
        if (!art)
            QVERIFY2(clock.elapsed() < 5000 * kClockScale + 2000, qPrintable(QString::number(clock.elapsed())));
    }

    // Eight music files with 5600 x 5600 covers take a few hundred
    // kilobytes of covers, not a gigabyte; many more stay within the covers'
    // byte limit, the oldest going first and coming back by a new read.
    void coverCacheIsLimited() {
        const QByteArray big = CraftedMedia::greyJpeg(5600, 5600);
        QStringList eight;
        for (int i = 0; i < 8; ++i)
            eight << AudioClips::store(m_server, CraftedMedia::silentMp3(10 + i, 0, big), QStringLiteral("audio/mpeg"));
        CraftedMedia::PeakMemory peak;
        for (const QString& url : eight)
            QVERIFY(QCoro::waitFor(AudioArtwork::load(url)));
        qInfo("resident memory peaked %lld KiB above the start", peak.growthKb());
        QVERIFY2(peak.growthKb() < 64 * 1024, qPrintable(QString::number(peak.growthKb())));
        QCOMPARE(AudioArtwork::cachedCoverBytes(), 8 * qint64(AudioArtwork::kCoverPixels) * AudioArtwork::kCoverPixels * 4);

        // Wide covers take the most a cover may: four tiles' worth each.
        const QByteArray wide = CraftedMedia::oneBitPng(4000, 1000);
        QStringList many;
        const qint64 each = 4LL * AudioArtwork::kCoverPixels * AudioArtwork::kCoverPixels * 4;
        const int count = int(AudioArtwork::kCoverCacheBytes / each) + 4;
        for (int i = 0; i < count; ++i)
            many << AudioClips::store(m_server, CraftedMedia::silentMp3(30 + i, 0, wide, "image/png"),
                                      QStringLiteral("audio/mpeg"));
        for (const QString& url : many)
            QVERIFY(QCoro::waitFor(AudioArtwork::load(url)));
        QVERIFY(AudioArtwork::cachedCoverBytes() <= AudioArtwork::kCoverCacheBytes);
        QVERIFY(!AudioArtwork::cached(eight.first()));
        QVERIFY(AudioArtwork::cached(many.last()));
        // Let go is not failed: asked again, it is read again, from the
        // file still kept.
        m_server.clearJournal();
        const qint64 jobs = MediaProcess::shared().jobsStarted();
        QVERIFY(QCoro::waitFor(AudioArtwork::load(eight.first())));
        QCOMPARE(MediaProcess::shared().jobsStarted(), jobs + 1);
    }
};

QTEST_MAIN(TestAudioArtwork)
#include "tst_audioartwork.moc"
