// Waveform maths, the reduction of real decoded files, and the cached load;
// the reduction as samples arrive, and crafted recordings that last long or
// lie about their length, read in bounded memory.
#include <QBuffer>
#include <QCoroTask>
#include <QGuiApplication>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtTest>
#include <memory>
#include <vector>

#include "audioclips.h"
#include "craftedmedia.h"
#include "media/mediapaths.h"
#include "media/voicemessageviewmodel.h"
#include "media/voicewaveform.h"
#include "mediaworker/audiolevels.h"
#include "support/testenv.h"
#include "support/testserver.h"

using VoiceWaveform::Levels;

namespace {
// The reduction the media process runs, called here directly.
std::optional<Levels> decodeLevels(const QByteArray& bytes, int buckets, qint64 maxSamples = AudioLevels::kMaxSamples,
                                   int deadlineMs = -1) {
    const std::optional<AudioLevels::Result> result = AudioLevels::decodeAndReduce(bytes, buckets, maxSamples, deadlineMs);
    return result ? std::optional<Levels>(result->levels) : std::nullopt;
}

// Pictures a peer can send as a voice note: no audio at all, other bytes
// for each index. The engine's decoder hangs on a share of them (a race of
// its own, about a third of the decodes here), so a test sends several.
QByteArray notAudio(const QString& kind, int index) {
    const int side = kind == QLatin1String("tiny png") ? 1 : 24;
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(QColor(40 + index, 120, 200, 180));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}
constexpr int kPictures = 12;

QVariantList asVariants(const Levels& levels) {
    QVariantList out;
    for (float v : levels)
        out.append(v);
    return out;
}

// The child process of quitWhileDecodingEnds: it names such files as voice
// notes, loads their waveforms, and quits once the first has come back,
// while the others are being worked out or wait for their turn.
int quitWhileDecoding(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestEnv env;
    const QString kind = QString::fromLocal8Bit(argv[2]);
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/notes");
    MediaPaths::makePrivateDir(dir);
    for (int i = 0; i < kPictures; ++i) {
        QFile file(dir + QStringLiteral("/note-%1.m4a").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(notAudio(kind, i)) <= 0)
            return 2;
        file.close();
        QCoro::connect(VoiceWaveform::load(QUrl::fromLocalFile(file.fileName()).toString()), &app,
                       [](const std::optional<Levels>&) { QCoreApplication::quit(); });
    }
    return app.exec();
}
}  // namespace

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
        const std::optional<Levels> levels = decodeLevels(file, 48);
        QVERIFY(levels);
        QCOMPARE(levels->size(), count);
        QVERIFY2(qAbs(levels->first() - first) < 0.01f, qPrintable(QString::number(levels->first())));
        QVERIFY(qAbs(*std::max_element(levels->begin(), levels->end()) - loudest) < 1e-4f);
        for (float v : *levels)
            QVERIFY(v >= 0.08f - 1e-6f && v <= 1.0f);
    }

    // Levels of samples reduced as they arrive, in pieces of any size, against
    // the windows taken over the whole recording at once: the same while runs
    // hold one frame each; once neighbouring runs have merged, each level lies
    // between its window's and that of the window widened by a run each side.
    // Channel 1 is loud and never counts.
    void reducerAgainstWholeWindows_data() {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("maxRuns");
        QTest::newRow("short: exact") << qint64(5000) << AudioLevels::PeakReducer::kMaxRuns;
        QTest::newRow("fewer frames than buckets") << qint64(30) << AudioLevels::PeakReducer::kMaxRuns;
        QTest::newRow("runs merged many times") << qint64(100000) << 256;
        QTest::newRow("odd length, few runs") << qint64(99991) << 16;
    }
    void reducerAgainstWholeWindows() {
        QFETCH(qint64, frames);
        QFETCH(int, maxRuns);
        constexpr int kBuckets = 48;
        QRandomGenerator random{quint32(frames)};
        std::vector<float> stereo(size_t(frames) * 2);
        for (qint64 f = 0; f < frames; ++f) {
            const double envelope = 0.1 + 0.8 * std::abs(std::sin(double(f) / double(frames) * 7.0));
            stereo[size_t(2 * f)] = float((random.generateDouble() * 2 - 1) * envelope);
            stereo[size_t(2 * f + 1)] = 1.0f;
        }
        stereo[size_t(2 * (frames / 3))] = -1.0f;  // the loudest sample, negative
        AudioLevels::PeakReducer reducer(maxRuns);
        for (qint64 f = 0; f < frames;) {
            const qint64 piece = std::min<qint64>(frames - f, 1 + random.bounded(3000));
            reducer.add(stereo.data() + 2 * f, piece, 2);
            f += piece;
        }
        QCOMPARE(reducer.frames(), frames);
        const Levels levels = reducer.levels(kBuckets);

        auto peakOf = [&](qint64 from, qint64 to) {
            float peak = 0;
            for (qint64 f = std::max<qint64>(0, from); f < std::min(to, frames); ++f)
                peak = std::max(peak, std::fabs(stereo[size_t(2 * f)]));
            return peak;
        };
        auto shaped = [](float peak) { return std::sqrt(peak) * 0.92f + 0.08f; };
        qint64 run = 1;
        while (frames / run >= maxRuns)
            run *= 2;
        const qint64 step = std::max<qint64>(1, frames / kBuckets);
        QCOMPARE(levels.size(), qsizetype((frames + step - 1) / step));
        for (qsizetype i = 0; i < levels.size(); ++i) {
            const qint64 start = i * step, end = std::min(start + step, frames);
            const float exact = shaped(peakOf(start, end));
            if (run == 1) {
                QVERIFY2(qAbs(levels[i] - exact) < 1e-6f, qPrintable(QString::number(i)));
            } else {
                const float widened = shaped(peakOf(start - run, end + run));
                QVERIFY2(levels[i] >= exact - 1e-6f && levels[i] <= widened + 1e-6f, qPrintable(QString::number(i)));
            }
        }
        QCOMPARE(*std::max_element(levels.begin(), levels.end()), 1.0f);
    }

    // What a voice bubble's load does with crafted files: memory grows by far
    // less than the decoded samples would take, only the first 30 minutes are
    // read, and a header's claim about the length is not believed.
    void longAndLyingRecordings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<int>("count");  // -1: any of 48 to 95
        QTest::addColumn<QByteArray>("sameKind");  // a short file of the same format
        const QByteArray shortFlac = CraftedMedia::constantFlac(1, 48000, [](double) { return 0; });
        QTest::newRow("30 minutes of silence, FLAC at 48 kHz")
            << CraftedMedia::constantFlac(1800, 48000, [](double) { return 0; }) << "audio/flac" << 48 << shortFlac;
        QTest::newRow("40 minutes, loud after the 30th: the rest is not read")
            << CraftedMedia::constantFlac(2400, 48000, [](double s) { return s < 1800 ? 0 : 20000; })
            << "audio/flac" << 48 << shortFlac;
        QTest::newRow("MP3 announcing 2^32 - 1 frames, holding 300")
            << CraftedMedia::silentMp3(300, 0xFFFFFFFFu) << "audio/mpeg" << -1 << CraftedMedia::silentMp3(20);
    }
    void longAndLyingRecordings() {
        QFETCH(QByteArray, file);
        QFETCH(QString, mime);
        QFETCH(int, count);
        QFETCH(QByteArray, sameKind);
        VoiceWaveform::clearCacheForTests();
        const QString url = AudioClips::store(m_server, file, mime);
        // The first decode of a format loads its plugins once per process;
        // that is not what is measured.
        QVERIFY(decodeLevels(sameKind, 48));
        CraftedMedia::PeakMemory peak;
        const std::optional<Levels> levels = loadNow(url);
        const qint64 grewKb = peak.growthKb();
        QVERIFY(grewKb >= 0);
        qInfo("resident memory peaked %lld KiB above the start", grewKb);
        QVERIFY2(grewKb < 64 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grewKb)));
        QVERIFY(levels);
        if (count > 0)
            QCOMPARE(levels->size(), count);
        else
            QVERIFY2(levels->size() >= 48 && levels->size() <= 95, qPrintable(QString::number(levels->size())));
        for (float v : *levels)
            QCOMPARE(v, 0.08f);
    }

    // The rate and the channels are the sender's to choose: a rate above
    // 192 kHz is refused (a 30-minute FLAC at 655,350 Hz and eight channels
    // is 9.4 billion samples in a few hundred kilobytes), and the samples
    // decoded are bounded as frames × channels, so eight channels read an
    // eighth of the frames one would. Loud from the 113th second on: a mono
    // file at 192 kHz reaches that part, an eight-channel one stops before.
    void sendersRateAndChannelsAreBounded_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("read");
        QTest::addColumn<float>("loudest");
        auto loudLate = [](double s) { return s < 113 ? 0 : 20000; };
        QTest::newRow("655,350 Hz, 8 channels, 30 minutes: refused")
            << CraftedMedia::constantFlac(1800, 655350, [](double) { return 20000; }, 8, 65535) << false << 0.0f;
        QTest::newRow("655,350 Hz mono, one second: refused")
            << CraftedMedia::constantFlac(1, 655350, [](double) { return 20000; }, 1, 65535) << false << 0.0f;
        QTest::newRow("192 kHz, 8 channels: stops before the loud part")
            << CraftedMedia::constantFlac(120, 192000, loudLate, 8) << true << 0.08f;
        QTest::newRow("192 kHz mono: reaches it")
            << CraftedMedia::constantFlac(120, 192000, loudLate, 1) << true << 1.0f;
    }
    void sendersRateAndChannelsAreBounded() {
        QFETCH(QByteArray, file);
        QFETCH(bool, read);
        QFETCH(float, loudest);
        const std::optional<Levels> levels = decodeLevels(file, 48);
        QCOMPARE(bool(levels), read);
        if (levels)
            QCOMPARE(*std::max_element(levels->begin(), levels->end()), loudest);
    }

    // The budget counts every channel's samples: 4,000 samples are 4,000
    // frames of one channel and 500 of eight.
    void sampleBudgetCountsChannels() {
        auto loudAfter = [](qint64 frames) { return [frames](double s) { return s * 8000 < frames ? 0 : 20000; }; };
        const std::optional<Levels> mono =
            decodeLevels(CraftedMedia::constantFlac(2, 8000, loudAfter(3000), 1, 1000), 48, 4000);
        const std::optional<Levels> eight =
            decodeLevels(CraftedMedia::constantFlac(2, 8000, loudAfter(1000), 8, 1000), 48, 4000);
        QVERIFY(mono && eight);
        QCOMPARE(*std::max_element(mono->begin(), mono->end()), 1.0f);
        QCOMPARE(*std::max_element(eight->begin(), eight->end()), 0.08f);
        QCOMPARE(eight->size(), 50);  // 500 frames in windows of 10
    }

    // Waveforms are worked out on a thread of their own: with every thread of
    // Qt's global pool taken (attachments being sent), a load still ends.
    void loadDoesNotWaitForTheGlobalPool() {
        VoiceWaveform::clearCacheForTests();
        const QString url = put(AudioClips::tone(0.5));
        QThreadPool& global = *QThreadPool::globalInstance();
        QSemaphore release;
        const int taken = global.maxThreadCount();
        for (int i = 0; i < taken; ++i)
            global.start([&release] { release.acquire(); });
        const auto unblock = qScopeGuard([&] {
            release.release(taken);
            global.waitForDone();
        });
        bool done = false;
        std::optional<Levels> levels;
        QCoro::connect(VoiceWaveform::load(url), this, [&](const std::optional<Levels>& result) {
            levels = result;
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(levels);
    }

    void undecodableBytesGiveNothing() {
        QVERIFY(!decodeLevels(QByteArray("{\"error\":{}}"), 48));
        QVERIFY(!decodeLevels(QByteArray(), 48));
    }

    // Pictures sent as voice notes: each waveform ends with nothing as soon
    // as their first bytes show they are not audio (a decode that waited
    // for its deadline instead would keep the rest of the queue waiting far
    // longer than this test does), and a voice note after them gets its
    // levels from the media process.
    void notAudioEndsAtOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("small PNG") << "png";
        QTest::newRow("PNG of one pixel") << "tiny png";
    }
    void notAudioEndsAtOnce() {
        QFETCH(QString, kind);
        VoiceWaveform::clearCacheForTests();
        std::vector<std::unique_ptr<VoiceMessageViewModel>> bubbles;
        QStringList pictures;
        // Outlives this function should it fail before every load ends.
        const auto outcomes = std::make_shared<QList<bool>>();  // whether levels came
        for (int i = 0; i < kPictures; ++i) {
            pictures << AudioClips::store(m_server, notAudio(kind, i), QStringLiteral("audio/m4a"));
            bubbles.push_back(std::make_unique<VoiceMessageViewModel>());
            bubbles.back()->configure(i + 1, pictures.last(), 2, QString());
            QCoro::connect(VoiceWaveform::load(pictures.last()), this,
                           [outcomes](const std::optional<Levels>& levels) { outcomes->append(levels.has_value()); });
        }
        const QString voice = put(AudioClips::tone(0.5, 22050, 0.5, 500 + kind.size()));
        VoiceMessageViewModel voiceBubble;
        voiceBubble.configure(100, voice, 1, QString());
        QTRY_COMPARE_WITH_TIMEOUT(outcomes->size(), kPictures, 60000);
        QVERIFY(!outcomes->contains(true));
        for (int i = 0; i < kPictures; ++i) {
            QVERIFY(!VoiceWaveform::cached(pictures[i]));
            // Known not to be audio: flat bars and "Can't be played".
            QTRY_VERIFY(bubbles[size_t(i)]->unplayable());
            QVERIFY(bubbles[size_t(i)]->levels().isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(VoiceWaveform::cached(voice).has_value(), 60000);
        QTRY_COMPARE(voiceBubble.levels(), asVariants(*VoiceWaveform::cached(voice)));
    }

    // One decode ends at its deadline whatever it reads; the same file
    // without one gives its levels.
    void decodeEndsAtItsDeadline() {
        const QByteArray halfHour = CraftedMedia::constantFlac(1800, 48000, [](double) { return 0; });
        QVERIFY(!decodeLevels(halfHour, 48, AudioLevels::kMaxSamples, 1));
        QVERIFY(decodeLevels(halfHour, 48));
    }

    // Quitting while a waveform of such a file is being worked out ends the
    // process.
    void quitWhileDecodingEnds() {
        const QString kind = QStringLiteral("png");
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-while-decoding"), kind});
        const auto end = qScopeGuard([&] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(10000);
            }
        });
        QVERIFY(child.waitForStarted(30000));
        QVERIFY2(child.waitForFinished(120000), "the process did not end after it quit");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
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

int main(int argc, char** argv) {
    if (argc > 2 && qstrcmp(argv[1], "--quit-while-decoding") == 0)
        return quitWhileDecoding(argc, argv);
    QGuiApplication app(argc, argv);
    TestAudioWaveform test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_audiowaveform.moc"
