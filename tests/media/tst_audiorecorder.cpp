// The voice recorder on real pipelines: a live test source in place of the
// microphone, the real converter, encoder and muxer behind it.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtTest>

#include "mediaworker/mediagst.h"
#include "media/mediapaths.h"
#include "media/voicerecorder.h"
#include "support/logcapture.h"
#include "support/sounddaemon.h"
#include "support/testenv.h"

namespace {
// The defaults stand when nothing could be read, for instance when no sample arrived, so the
// comparisons in recordsAacInMpeg4 then fail instead of passing by chance.
struct Probe {
    QString codec;      // caps name of the stored stream
    int mpegVersion = 0;
    int rate = 0;
    int channels = 0;
    double seconds = 0;  // decoded length
};

// Builds a pipeline from a gst-launch style description. The caller owns the result, and must
// bring it back to the NULL state before dropping the reference.
GstElement* launch(const QString& description) {
    GError* error = nullptr;
    GstElement* p = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error)
        g_error_free(error);
    return p;
}

// What a recorded file holds: the stream's caps inside the container, and
// the decoded length.
Probe probe(const QByteArray& bytes) {
    Probe out;
    QTemporaryFile file;
    if (!file.open())
        return out;
    file.write(bytes);
    // filesrc opens the file by name through a handle of its own, so bytes still buffered in
    // QTemporaryFile would be missing from what it reads.
    file.flush();
    // No decoder here: the caps at the sink are those of the stream as stored. sync=false hands
    // samples over as fast as they are read, not at playback speed.
    GstElement* demux = launch(QStringLiteral("filesrc location=%1 ! qtdemux ! appsink name=sink sync=false").arg(file.fileName()));
    // gst_bin_get_by_name returns a reference of its own, which is why sink is released apart from
    // the pipeline.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(demux), "sink");
    gst_element_set_state(demux, GST_STATE_PLAYING);
    // The pull blocks until a sample or the end of the stream, and gives null at the end. The
    // structure belongs to the sample's caps, so its fields are copied out before the unref.
    if (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        out.codec = QString::fromUtf8(gst_structure_get_name(s));
        gst_structure_get_int(s, "mpegversion", &out.mpegVersion);
        gst_structure_get_int(s, "rate", &out.rate);
        gst_structure_get_int(s, "channels", &out.channels);
        gst_sample_unref(sample);
    }
    gst_element_set_state(demux, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(demux);

    // A second pipeline decodes the same file. Only the sample format is fixed, at four bytes per
    // sample; rate and channels stay open and are read from each sample's caps.
    GstElement* decode = launch(
        QStringLiteral("filesrc location=%1 ! decodebin ! audioconvert ! audio/x-raw,format=F32LE ! appsink name=sink sync=false")
            .arg(file.fileName()));
    sink = gst_bin_get_by_name(GST_BIN(decode), "sink");
    gst_element_set_state(decode, GST_STATE_PLAYING);
    qint64 frames = 0;
    int rate = 0;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int channels = 1;
        gst_structure_get_int(s, "rate", &rate);
        gst_structure_get_int(s, "channels", &channels);
        // A frame is one 4-byte float per channel: 4,096 bytes are 1,024 frames in mono and 512 in
        // stereo.
        frames += static_cast<qint64>(gst_buffer_get_size(gst_sample_get_buffer(sample)) / (4 * channels));
        gst_sample_unref(sample);
    }
    gst_element_set_state(decode, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(decode);
    // The rate is still 0 if no decoded sample came, which would divide by zero. Otherwise 66,150
    // frames at 44,100 Hz give 1.5 s.
    out.seconds = rate > 0 ? static_cast<double>(frames) / rate : 0;
    return out;
}

// Runs an event loop until the task ends, so a test slot can use a coroutine's result in the next
// line.
template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

QStringList recordings() {
    return QDir(MediaPaths::tempDir()).entryList({QStringLiteral("voice-*.m4a")}, QDir::Files);
}
}  // namespace

// Qt Test calls initTestCase once, then init before each test function and each data row. The
// tests share the temporary directory, so those that expect no recording check that it is empty.
class TestAudioRecorder : public QObject {
    Q_OBJECT
    TestEnv m_env;

private slots:
    void initTestCase() {
        // Sound devices come only from the private sound servers below.
        qputenv("GST_PLUGIN_FEATURE_RANK", "alsadeviceprovider:NONE,pipewiredeviceprovider:NONE");
        // GStreamer reads the feature ranks from the environment while it initialises, so the
        // variable has to be set before this call.
        MediaGst::ensureInitialized();
        // A recording left behind by a crashed run does not survive the next start.
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
        QDir().mkpath(dir);
        QFile stale(dir + QStringLiteral("/voice-stale.m4a"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        // This call does the clearing, so the stale file has to be in place before it.
        QCOMPARE(MediaPaths::tempDir(), dir);
        QVERIFY(!QFile::exists(stale.fileName()));
        QCOMPARE(QFileInfo(dir).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }
    // A live source produces sound in real time, so the waits below set the recorded length.
    // Setting it before each test also undoes the broken sources of failingSourceIsReported.
    void init() { MediaSettings::setAudioSource(QStringLiteral("audiotestsrc is-live=true wave=sine")); }

    void formatsDurations_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -3.0 << "0:00";
        QTest::newRow("just under a half") << 0.49 << "0:00";
        QTest::newRow("a half rounds up") << 0.5 << "0:01";
        QTest::newRow("5.4") << 5.4 << "0:05";
        // Rounding comes before the split into minutes: 59.5 becomes 60 and then 1:00, not 0:60.
        QTest::newRow("59.5 is a minute") << 59.5 << "1:00";
        QTest::newRow("minutes not capped") << 3725.0 << "62:05";
        QTest::newRow("not a number") << std::nan("") << "0:00";
    }
    void formatsDurations() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatVoiceDuration(seconds), text);
    }

    // 1.5 s recorded: AAC in MPEG-4 at 44,100 Hz, one channel, about 1.5 s
    // long; the file is gone once its bytes are handed back.
    void recordsAacInMpeg4() {
        VoiceRecorder recorder;
        QVERIFY(recorder.start());
        QVERIFY(recorder.isRecording());
        const QString path = recorder.fileName();
        QVERIFY(QFileInfo(path).fileName().startsWith(QLatin1String("voice-")));
        QVERIFY(path.endsWith(QLatin1String(".m4a")));
        QVERIFY(!recorder.start());  // refused; the running recording goes on
        QVERIFY(recorder.isRecording());
        QCOMPARE(recorder.fileName(), path);
        QTest::qWait(1500);
        QVERIFY(recorder.elapsed() > 1.2);
        const std::optional<VoiceRecorder::Recording> rec = await(recorder.stop());
        QVERIFY(rec);
        QVERIFY(!recorder.isRecording());
        QVERIFY(!QFile::exists(path));
        QVERIFY(rec->duration >= 1.4 && rec->duration < 1.8);
        // An MPEG-4 file opens with a box: four bytes of size, then its type, hence the offset of
        // 4.
        QCOMPARE(rec->data.mid(4, 4), QByteArray("ftyp"));
        const Probe p = probe(rec->data);
        // GStreamer uses audio/mpeg for MP3 as well; mpegversion 4 is what marks AAC.
        QCOMPARE(p.codec, QStringLiteral("audio/mpeg"));
        QCOMPARE(p.mpegVersion, 4);
        QCOMPARE(p.rate, 44100);
        QCOMPARE(p.channels, 1);
        // AAC is coded in frames of usually 1,024 samples, about 23 ms at this rate, so the
        // decoded length need not match the wait exactly.
        QVERIFY2(p.seconds > 1.3 && p.seconds < 1.8, qPrintable(QString::number(p.seconds)));
    }

    void shortRecordingAndCancelLeaveNothing() {
        VoiceRecorder recorder;
        QVERIFY(recorder.start());
        QTest::qWait(600);
        // 0.6 s is too short to keep, so stop() gives no recording, while the 1.5 s of the test
        // above is enough.
        QVERIFY(!await(recorder.stop()));
        QVERIFY(recordings().isEmpty());

        QVERIFY(recorder.start());
        // The same recorder starts again from exactly zero; the 0.6 s of the first run must not
        // carry over.
        QCOMPARE(recorder.elapsed(), 0.0);
        QTest::qWait(400);
        recorder.cancel();
        // cancel() discards the file but freezes the elapsed time, which the comparison after a
        // further 200 ms confirms.
        const double kept = recorder.elapsed();
        QVERIFY(kept > 0.2);
        QVERIFY(!recorder.isRecording());
        QVERIFY(recordings().isEmpty());
        QTest::qWait(200);
        QCOMPARE(recorder.elapsed(), kept);
        QVERIFY(!await(recorder.stop()));  // nothing running
    }

    // A microphone is a capture device other than the monitor a sound server
    // keeps of each output: a desktop with speakers alone has none.
    void microphoneIsNotAnOutputsMonitor_data() {
        QTest::addColumn<bool>("serverRuns");
        QTest::addColumn<bool>("withMicrophone");
        QTest::newRow("no sound server") << false << false;
        QTest::newRow("outputs only") << true << false;
        QTest::newRow("a microphone") << true << true;
    }
    void microphoneIsNotAnOutputsMonitor() {
        QFETCH(bool, serverRuns);
        QFETCH(bool, withMicrophone);
        SoundDaemon sound;
        if (serverRuns)
            QVERIFY2(sound.start(withMicrophone), qPrintable(sound.log()));
        else
            qputenv("PULSE_SERVER", "unix:/nonexistent/brelo-test");
        // Created only once the server or the dead socket address is in place. The answer must be
        // true just for the row with a microphone, though "outputs only" has a running server too.
        VoiceRecorder recorder;
        QCOMPARE(QCoro::waitFor(recorder.requestPermission()), withMicrophone);
    }

    void failingSourceIsReported_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("line");
        // This description names real elements and fails only when the file is opened; the next
        // row fails earlier, because the element cannot be created. Each stage logs its own line.
        QTest::newRow("source cannot open") << "filesrc location=/nonexistent/mic.wav ! wavparse"
                                            << "VoiceRecorder: record() returned false";
        QTest::newRow("no such element") << "nosuchaudiosrc" << "VoiceRecorder: init error";
    }
    void failingSourceIsReported() {
        QFETCH(QString, source);
        QFETCH(QString, line);
        MediaSettings::setAudioSource(source);
        // Capturing begins before start(), which logs the failure while it runs.
        LogCapture logs;
        VoiceRecorder recorder;
        QVERIFY(!recorder.start());
        QVERIFY(!recorder.isRecording());
        QVERIFY(logs.containsPart(QStringLiteral("ui"), line));
        QVERIFY(recordings().isEmpty());
    }
};

QTEST_MAIN(TestAudioRecorder)
#include "tst_audiorecorder.moc"
