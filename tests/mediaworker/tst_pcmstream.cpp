// A track's sound as the media process hands it to the window: decoded from
// the bytes in memory, from the start or from wherever a seek puts it.
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

#include "media/audioclips.h"
#include "media/craftedaudio.h"
#include "media/mediawire.h"
#include "mediaworker/pcmstream.h"

namespace {
constexpr int kSteps = 8;  // seconds, each of its own tone
constexpr int kRate = MediaWire::kPcmRate;

int stepHz(int second) { return 400 + 200 * second; }

// Eight seconds: a tone a second, 400 Hz in the first, 200 Hz higher in each
// next, through the encoder (and muxer).
QByteArray steps(const QString& encoder) {
    constexpr int rate = 44100;
    double phase = 0;
    const QByteArray wav = AudioClips::wav(qint64(kSteps) * rate, rate, 1, [&](qint64 frame) {
        phase += 2 * M_PI * stepHz(int(frame / rate)) / rate;
        return 0.5 * std::sin(phase);
    });
    QTemporaryDir dir;
    QFile in(dir.filePath(QStringLiteral("steps.wav")));
    if (!in.open(QIODevice::WriteOnly) || in.write(wav) != wav.size())
        return {};
    in.close();
    return AudioClips::encoded(QStringLiteral("filesrc location=%1 ! wavparse ! audioconvert ! audioresample ! ")
                                   .arg(in.fileName()) +
                               encoder + QStringLiteral(" ! filesink location=OUT"));
}

// Which second's tone the 50 ms of the left channel from `frame` on carry
// (the strongest of the eight); -1 when there is not that much.
int secondOf(const QByteArray& pcm, qint64 frame) {
    constexpr int n = kRate / 20;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    if ((frame + n) * MediaWire::kPcmChannels * 2 > pcm.size())
        return -1;
    int best = -1;
    double strongest = 0;
    for (int second = 0; second < kSteps; ++second) {
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            const double x = samples[(frame + i) * MediaWire::kPcmChannels];
            re += x * std::cos(2 * M_PI * stepHz(second) * i / kRate);
            im += x * std::sin(2 * M_PI * stepHz(second) * i / kRate);
        }
        if (re * re + im * im > strongest) {
            strongest = re * re + im * im;
            best = second;
        }
    }
    return best;
}

struct Pulled {
    qint64 firstFrame = -1;
    QByteArray pcm;  // one unbroken run from firstFrame on
    bool unbroken = true;
};

// Everything the stream hands out until its end, as the window pulls it.
Pulled pullToEnd(PcmStream& stream, qint64 maxFrames = -1) {
    Pulled out;
    QElapsedTimer waited;
    waited.start();
    while (!stream.atEnd() && waited.elapsed() < 30000) {
        if (maxFrames >= 0 && out.pcm.size() / MediaWire::kPcmFrameBytes >= maxFrames)
            break;
        std::optional<PcmStream::Chunk> chunk = stream.pull(64 * 1024);
        if (!chunk) {
            QTest::qWait(2);
            continue;
        }
        if (out.firstFrame < 0)
            out.firstFrame = chunk->frame;
        else if (chunk->frame != out.firstFrame + out.pcm.size() / MediaWire::kPcmFrameBytes)
            out.unbroken = false;
        out.pcm += chunk->bytes;
    }
    return out;
}
}  // namespace

class TestPcmStream : public QObject {
    Q_OBJECT
    QHash<QString, QByteArray> m_files;

private slots:
    void initTestCase() {
        for (const CraftedAudio::Real& kind : CraftedAudio::realKinds()) {
            const QByteArray bytes = steps(kind.encoder);
            QVERIFY2(!bytes.isEmpty(), kind.name);
            m_files.insert(QString::fromLatin1(kind.name), bytes);
        }
    }

    // Played for a moment, then sought: the sound from there is the sound
    // that lies there in the file, its place is said right, and it runs on
    // unbroken to the track's end, no longer and no shorter.
    void seekLandsWhereAsked_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("to");
        for (const CraftedAudio::Real& kind : CraftedAudio::realKinds())
            for (const double to : {2.5, 4.5, 6.5})
                QTest::addRow("%s, to %.1f s", kind.name, to) << QString::fromLatin1(kind.name) << to;
    }
    void seekLandsWhereAsked() {
        QFETCH(QString, kind);
        QFETCH(double, to);
        std::unique_ptr<PcmStream> stream = PcmStream::prepare(m_files.value(kind));
        QSignalSpy prepared(stream.get(), &PcmStream::prepared);
        QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, 30000);
        QVERIFY(prepared.at(0).at(0).toBool());

        const Pulled start = pullToEnd(*stream, kRate / 2);
        QCOMPARE(start.firstFrame, 0);
        QCOMPARE(secondOf(start.pcm, kRate / 10), 0);

        stream->seek(to);
        const Pulled after = pullToEnd(*stream);
        QVERIFY(stream->atEnd());
        QVERIFY(!stream->error());
        QVERIFY(after.unbroken);
        const qint64 wanted = qint64(to * kRate);
        // Its place, as said, within a frame of the codec's.
        QVERIFY2(std::abs(after.firstFrame - wanted) <= kRate / 50,
                 qPrintable(QStringLiteral("at %1 s").arg(double(after.firstFrame) / kRate)));
        // What is there: the second's tone, until that second ends, then the next.
        const qint64 intoNext = qint64((std::floor(to) + 1 - to) * kRate);
        QCOMPARE(secondOf(after.pcm, kRate / 10), int(to));
        QCOMPARE(secondOf(after.pcm, intoNext + kRate / 10), int(to) + 1);
        // To the end and no further: a codec's frame of padding at most.
        const double endsAt = double(after.firstFrame + after.pcm.size() / MediaWire::kPcmFrameBytes) / kRate;
        QVERIFY2(std::abs(endsAt - kSteps) <= 0.1, qPrintable(QStringLiteral("ends at %1 s").arg(endsAt)));
    }

    // Whatever the bytes, the stream says once whether it plays, and why
    // not: at its first sound (or the end of a track with none), or as soon
    // as it knows it cannot.
    void tellsOnceWhetherItPlays_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<bool>("sounds");
        QTest::addColumn<int>("why");
        const int none = -1;
        const QByteArray m4a = m_files.value(QStringLiteral("AAC in M4A (the recorder's)"));
        QTest::newRow("a voice note") << m4a << true << true << none;
        // A track, of no length: it plays, and is at its end at once.
        QTest::newRow("a WAV of no samples") << AudioClips::wav(0, 44100, 1, [](qint64) { return 0.0; }) << true
                                             << false << none;
        QTest::newRow("no bytes") << QByteArray() << false << false << int(MediaWire::Failure::NoData);
        QTest::newRow("a picture") << AudioClips::coverPng() << false << false << int(MediaWire::Failure::NotAudio);
        QTest::newRow("a video with no sound")
            << CraftedAudio::launched(QStringLiteral("videotestsrc num-buffers=10 ! avenc_mpeg4 ! mp4mux ! "
                                                     "filesink location=OUT"))
            << false << false << int(MediaWire::Failure::NoAudio);
        QTest::newRow("a voice note cut in half") << m4a.left(m4a.size() / 2) << false << false
                                                  << int(MediaWire::Failure::Undecodable);
    }
    void tellsOnceWhetherItPlays() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, plays);
        QFETCH(bool, sounds);
        QFETCH(int, why);
        std::unique_ptr<PcmStream> stream = PcmStream::prepare(bytes);
        QSignalSpy prepared(stream.get(), &PcmStream::prepared);
        QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, 10000);
        QCOMPARE(prepared.at(0).at(0).toBool(), plays);
        QCOMPARE(stream->isReady(), plays);
        if (plays) {
            const Pulled sound = pullToEnd(*stream, kRate);
            QVERIFY(!stream->error());
            if (sounds) {
                QCOMPARE(sound.firstFrame, 0);
                QCOMPARE(secondOf(sound.pcm, kRate / 10), 0);
            } else {
                QVERIFY(sound.pcm.isEmpty());
                QVERIFY(stream->atEnd());
            }
        } else {
            QCOMPARE(int(prepared.at(0).at(1).value<MediaWire::Failure>()), why);
        }
        QTest::qWait(200);
        QCOMPARE(prepared.count(), 1);
    }

    // A stream let go at any moment of its preparation (before its first
    // sound, as it comes, after) leaves no preparation behind: each one
    // ends, and the streams after it play.
    void letGoAtAnyMoment() {
        const QByteArray bytes = m_files.value(QStringLiteral("AAC in M4A (the recorder's)"));
        for (int ms = 0; ms < 30; ++ms) {
            std::unique_ptr<PcmStream> stream = PcmStream::prepare(bytes);
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        for (int i = 0; i < 6; ++i) {  // more than the threads preparing
            std::unique_ptr<PcmStream> stream = PcmStream::prepare(bytes);
            QSignalSpy prepared(stream.get(), &PcmStream::prepared);
            QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, 10000);
            QVERIFY(prepared.at(0).at(0).toBool());
        }
    }
};

QTEST_MAIN(TestPcmStream)
#include "tst_pcmstream.moc"
