// Waveform maths, the reduction of real decoded files, and the cached load.
#include <QCoroTask>
#include <QJsonObject>
#include <QtTest>

#include "audioclips.h"
#include "media/voicewaveform.h"
#include "support/testenv.h"
#include "support/testserver.h"

using VoiceWaveform::Levels;

class TestAudioWaveform : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;

    QString put(const QByteArray& bytes) { return AudioClips::store(m_server, bytes); }
    static std::optional<Levels> loadNow(const QString& url) { return QCoro::waitFor(VoiceWaveform::load(url)); }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void barCount_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("bars");
        QTest::newRow("no width") << 0.0 << 0;
        QTest::newRow("negative") << -5.0 << 0;
        QTest::newRow("one bar") << 2.5 << 1;
        QTest::newRow("under a bar still one") << 1.0 << 1;
        QTest::newRow("100 points") << 100.0 << 25;
        QTest::newRow("last bar needs no gap") << 98.5 << 25;
        QTest::newRow("just short") << 98.4 << 24;
    }
    void barCount() {
        QFETCH(double, width);
        QFETCH(int, bars);
        QCOMPARE(WaveformGeometry::barCount(width), bars);
    }

    void resampling() {
        QCOMPARE(WaveformGeometry::resampled({}, 3), (Levels{0.06f, 0.06f, 0.06f}));
        Levels ramp;
        for (int i = 0; i < 48; ++i)
            ramp << static_cast<float>(i);
        QCOMPARE(WaveformGeometry::resampled(ramp, 48), ramp);
        const Levels down = WaveformGeometry::resampled(ramp, 25);
        QCOMPARE(down.size(), 25);
        for (int i = 0; i < 25; ++i) {
            const int start = 48 * i / 25;
            const int end = 48 * (i + 1) / 25;
            float sum = 0;
            for (int j = start; j < end; ++j)
                sum += ramp[j];
            QCOMPARE(down[i], sum / static_cast<float>(end - start));
        }
        Levels ten;
        for (int i = 0; i < 10; ++i)
            ten << static_cast<float>(i);
        const Levels up = WaveformGeometry::resampled(ten, 25);
        QList<int> repeats(10, 0);
        for (float v : up)
            repeats[static_cast<int>(v)]++;
        for (int r : repeats)
            QVERIFY(r == 2 || r == 3);
        // Empty levels draw every bar at max(height × 0.06, 2.5).
        QCOMPARE(WaveformGeometry::barHeights({}, 10, 22), (QList<double>{2.5, 2.5}));
        const QList<double> tall = WaveformGeometry::barHeights({}, 10, 100);
        QCOMPARE(tall.size(), 2);
        QVERIFY(qAbs(tall[0] - 6.0) < 1e-5);
        QVERIFY(WaveformGeometry::barHeights({0.5f}, 0, 22).isEmpty());
    }

    // Values pinned once from the generator's definition.
    void placeholderValues_data() {
        QTest::addColumn<qint64>("seed");
        QTest::addColumn<QList<float>>("first");
        QTest::newRow("0") << qint64(0) << QList<float>{0.444099f, 0.415496f, 0.237911f, 0.344892f};
        QTest::newRow("1") << qint64(1) << QList<float>{0.444099f, 0.415496f, 0.237911f, 0.344892f};
        QTest::newRow("42") << qint64(42) << QList<float>{0.447623f, 0.574884f, 0.666613f, 0.567773f};
        QTest::newRow("-1") << qint64(-1) << QList<float>{0.220195f, 0.651370f, 0.690738f, 0.492653f};
    }
    void placeholderValues() {
        QFETCH(qint64, seed);
        QFETCH(QList<float>, first);
        const Levels levels = VoiceWaveform::placeholder(seed, 48);
        QCOMPARE(levels.size(), 48);
        for (int i = 0; i < first.size(); ++i)
            QVERIFY2(qAbs(levels[i] - first[i]) < 1e-5, qPrintable(QString::number(levels[i], 'f', 6)));
        for (float v : levels)
            QVERIFY(v >= 0.2f && v <= 0.7f);
        QCOMPARE(VoiceWaveform::placeholder(seed, 48), levels);
        QVERIFY(VoiceWaveform::placeholder(seed, 0).isEmpty());
    }

    // Real files decoded by the engine: level counts follow the frame count
    // at the file's own rate, and only channel 0 counts.
    void levelsOfWavFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("first");
        QTest::addColumn<float>("loudest");
        auto loud = [](qint64 f) { return (f % 2 ? 0.8 : -0.8); };
        QTest::newRow("30 frames, one level each") << AudioClips::wav(30, 8000, 1, loud) << 30 << 1.0f << 1.0f;
        QTest::newRow("100 frames, step 2") << AudioClips::wav(100, 8000, 1, loud) << 50 << 1.0f << 1.0f;
        QTest::newRow("4801 frames at 8 kHz, step 100")
            << AudioClips::wav(4801, 8000, 1, loud) << 49 << 1.0f << 1.0f;
        QTest::newRow("silence, 22050 frames: step 459") << AudioClips::wav(22050, 22050, 1, [](qint64) { return 0.0; }) << 49 << 0.08f << 0.08f;
        QTest::newRow("stereo, channel 0 silent")
            << AudioClips::stereo(4800, 8000, 0.0, 0.9) << 48 << 0.08f << 0.08f;
        // A quarter-level first half and a full-level second half.
        QTest::newRow("quiet then loud")
            << AudioClips::wav(4800, 8000, 1, [](qint64 f) { return f < 2400 ? 0.25 : 1.0; }) << 48
            << static_cast<float>(std::sqrt(0.25) * 0.92 + 0.08) << 1.0f;
    }
    void levelsOfWavFiles() {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(float, first);
        QFETCH(float, loudest);
        const std::optional<Levels> levels = VoiceWaveform::decodeAndReduce(file, 48);
        QVERIFY(levels);
        QCOMPARE(levels->size(), count);
        QVERIFY2(qAbs(levels->first() - first) < 0.01f, qPrintable(QString::number(levels->first())));
        QVERIFY(qAbs(*std::max_element(levels->begin(), levels->end()) - loudest) < 1e-4f);
        for (float v : *levels)
            QVERIFY(v >= 0.08f - 1e-6f && v <= 1.0f);
    }

    void undecodableBytesGiveNothing() {
        QVERIFY(!VoiceWaveform::decodeAndReduce(QByteArray("{\"error\":{}}"), 48));
        QVERIFY(!VoiceWaveform::decodeAndReduce(QByteArray(), 48));
    }

    // A load fetches once and caches; a failure is not cached and is tried
    // again next time.
    void loadCachesSuccessOnly() {
        VoiceWaveform::clearCacheForTests();
        const QString url = put(AudioClips::tone(1.0));
        const QString path = QStringLiteral("/media") + QUrl(url).path();
        m_server.clearJournal();
        QVERIFY(!VoiceWaveform::cached(url));
        const std::optional<Levels> levels = loadNow(url);
        QVERIFY(levels);
        QCOMPARE(levels->size(), 49);  // 22050 frames in windows of 459
        QCOMPARE(VoiceWaveform::cached(url), levels);
        QCOMPARE(loadNow(url), levels);
        QCOMPARE(m_server.journal("GET", path).size(), 1);

        const QString missing = QStringLiteral("https://%1/files/nothing-here.m4a").arg(m_server.mediaHost());
        const QString missingPath = QStringLiteral("/media/files/nothing-here.m4a");
        QVERIFY(!loadNow(missing));
        QVERIFY(!VoiceWaveform::cached(missing));
        QVERIFY(!loadNow(missing));
        QCOMPARE(m_server.journal("GET", missingPath).size(), 2);
        QVERIFY(!loadNow(QStringLiteral("not a url")));
    }
};

QTEST_MAIN(TestAudioWaveform)
#include "tst_audiowaveform.moc"
