// Cover art and track information from tagged files written here with TagLib.
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <QBuffer>
#include <QCoroTask>
#include <QImage>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QtTest>

#include "audioclips.h"
#include "media/audioartwork.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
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
}  // namespace

class TestAudioArtwork : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;

    QString put(const QByteArray& bytes) { return AudioClips::store(m_server, bytes); }
    int fetches(const QString& url) { return m_server.journal("GET", QStringLiteral("/media") + QUrl(url).path()).size(); }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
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
        const AudioArtwork::Tags tags = AudioArtwork::readTags(file);
        QVERIFY(tags.readable);
        QCOMPARE(tags.cover.isNull() ? 0 : tags.cover.width(), coverSize);
        QCOMPARE(tags.title.value_or(QStringLiteral("-")), title);
        QCOMPARE(tags.artist.value_or(QStringLiteral("-")), artist);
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
        QCOMPARE(fetches(bare), 2);  // one for the art, one for the info; none again

        const QString missing = QStringLiteral("https://%1/files/no-such.mp3").arg(m_server.mediaHost());
        QVERIFY(!QCoro::waitFor(AudioArtwork::load(missing)));
        QVERIFY(!QCoro::waitFor(AudioArtwork::load(missing)));
        QCOMPARE(fetches(missing), 1);

        QVERIFY(!QCoro::waitFor(AudioArtwork::load(QStringLiteral("::bad"))));
        QVERIFY(!QCoro::waitFor(AudioArtwork::loadInfo(QStringLiteral("file:///etc/passwd"))));
    }
};

QTEST_MAIN(TestAudioArtwork)
#include "tst_audioartwork.moc"
