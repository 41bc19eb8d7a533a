// What a voice note costs in the media process. The bench makes a 5-minute
// AAC voice note (44.1 kHz mono, 64 kbit/s in MPEG-4, as the recorder
// writes), then times, interleaved:
//  - waveform_5min: AudioLevels::decodeAndReduce (what the media process runs
//    for a waveform) against a bare decode of the same bytes (appsrc →
//    decodebin → audioconvert → appsink of 32-bit float, every sample pulled
//    and discarded): decoding is the irreducible cost, the reduction one
//    pass over channel 0;
//  - waveform_process_5min: the waveform as the application has it made
//    (the bytes handed over as sealed memory, the job, the decode in the
//    media process, the levels back) against the same decode in this
//    process;
//  - tap_to_sound_process: a cached voice note from the tap to its first
//    sound, played by the media process under this process's commands,
//    against the same playback in this process (the output: a fake sink in
//    real time; the first sound: the position leaving 0).
// The last two are clocks on the wall (the work is another process's), in
// paired rounds. It also states what the first playback costs with the
// media process's start, the media process's memory when idle and how long
// it stays, and how this process's memory moves as files are opened.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <malloc.h>

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>

#include "media/mediabytes.h"
#include "media/mediaprocess.h"
#include "mediaworker/audiolevels.h"
#include "mediaworker/gstplayback.h"
#include "support/testenv.h"
#include "timedsides.h"

namespace {
QByteArray makeVoiceNote(int seconds) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("note.m4a"));
    const int buffers = seconds * 10;
    const QString description =
        QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=4410 wave=pink-noise volume=0.4 ! "
                       "audio/x-raw,rate=44100,channels=1 ! audioconvert ! avenc_aac bitrate=64000 ! mp4mux ! "
                       "filesink location=%2")
            .arg(buffers)
            .arg(path);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error)
        return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The bare decode: the same elements, samples pulled and dropped.
qint64 bareDecode(const QByteArray& bytes) {
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=src ! decodebin ! audioconvert ! audio/x-raw,format=F32LE ! appsink name=sink sync=false", nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    MediaGst::serveBytes(src, bytes);
    gst_object_unref(src);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    qint64 total = 0;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        total += static_cast<qint64>(gst_buffer_get_size(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Waits for the future in an event loop, taking no processor time meanwhile.
template <typename T>
T awaited(QFuture<T> future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

constexpr const char* kSink = "fakeaudiosink sync=true";

// The media process plays the cached note to its first sound.
bool tapThroughProcess(const MediaBytes& note) {
    std::unique_ptr<RemotePlayback> playback =
        MediaProcess::shared().prepare(QStringLiteral("bench:tap"), note, QLatin1String(kSink));
    bool ok = false, done = false;
    QObject::connect(playback.get(), &RemotePlayback::prepared, [&](bool prepared, const QString&, bool) {
        ok = prepared;
        done = true;
        if (prepared)
            playback->play();
    });
    while (!done || (ok && playback->position() <= 0))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    return ok;
}

// The same playback in this process.
bool tapHere(const QByteArray& note) {
    std::unique_ptr<GstPlayback> playback = GstPlayback::prepare(note, QLatin1String(kSink));
    bool ok = false, done = false;
    QObject::connect(playback.get(), &GstPlayback::prepared, [&](bool prepared, const QString&, bool) {
        ok = prepared;
        done = true;
        if (prepared)
            playback->play();
    });
    while (!done || (ok && playback->position() <= 0))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return ok;
}

// Processor time of this process and of the media process's waveform lane
// together (the lane's as the system counts it, in its ticks).
double withWaveformProcessCpuMs() {
    double lane = 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(MediaProcess::shared().processId(MediaProcess::Lane::Levels)));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            lane = double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
    }
    return TimedSides::processCpuMs() + lane;
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "RssAnon").
qint64 statusKb(qint64 pid, const QByteArray& field = "VmRSS") {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    MediaGst::ensureInitialized();
    const QByteArray note = makeVoiceNote(300);
    if (note.isEmpty()) {
        std::printf("could not make the voice note (is gstreamer1.0-libav installed?)\n");
        return 1;
    }
    std::printf("voice note: %lld bytes\n", static_cast<long long>(note.size()));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::vector<double> subject, reference;
    bareDecode(note);  // warm-up: plugins loaded, caches filled
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const qint64 bytes = bareDecode(note);
        reference.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        t.restart();
        const std::optional<AudioLevels::Result> levels = AudioLevels::decodeAndReduce(note, 48);
        subject.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!levels || bytes == 0) {
            std::printf("decode failed\n");
            return 1;
        }
    }
    const double s = median(subject);
    const double r = median(reference);
    std::printf("waveform levels of a 5-minute voice note: %.1f ms (median of %d)\n", s, runs);
    std::printf("bare decode of the same bytes:            %.1f ms\n", r);
    std::printf("ratio waveform_5min %.3f (target 1.3)\n", s / r);

    // Through the media process.
    TestEnv env;
    const MediaBytes handed = MediaBytes::fromBytes(note);
    // The very first start also builds GStreamer's registry for this
    // environment; a start after that is what a user meets.
    for (const char* start : {"first start of the media process (its plugin registry built)",
                              "a new media process"}) {
        const double from = TimedSides::wallMs();
        if (!tapThroughProcess(handed)) {
            std::printf("the media process could not play the note\n");
            return 1;
        }
        std::printf("%s: tap to first sound %.1f ms\n", start, TimedSides::wallMs() - from);
        MediaProcess::shared().endAll();
    }
    int job = 0;
    const auto here = [&] { AudioLevels::decodeAndReduce(note, 48); };
    const auto there = [&] {
        const MediaBytes bytes = MediaBytes::fromBytes(note);
        awaited(MediaProcess::shared().levels(QStringLiteral("bench:%1").arg(++job), bytes, 48));
    };
    // Processor time (both processes'), which a busy machine's waits do not
    // move; and the time the user waits, on the wall.
    const TimedSides::Paired waveform = TimedSides::paired(runs, here, there, 0, withWaveformProcessCpuMs);
    std::printf("waveform through the media process: %.1f ms of processor time, in this process: %.1f ms (%d rounds)\n",
                waveform.subject, waveform.reference, waveform.rounds);
    TimedSides::printRatio("waveform_process_5min", waveform.ratio, 1.3);
    const TimedSides::Paired waveformWall = TimedSides::paired(runs, here, there, 0, TimedSides::wallMs);
    std::printf("waveform through the media process: %.1f ms on the wall, in this process: %.1f ms\n",
                waveformWall.subject, waveformWall.reference);
    TimedSides::printRatio("waveform_process_5min_wall", waveformWall.ratio, 1.5);

    const TimedSides::Paired tap = TimedSides::paired(
        std::max(runs, 9), [&] { tapHere(note); }, [&] { tapThroughProcess(handed); }, 0, TimedSides::wallMs);
    std::printf("tap to first sound through the media process: %.1f ms, in this process: %.1f ms (%d rounds)\n",
                tap.subject, tap.reference, tap.rounds);
    TimedSides::printRatio("tap_to_sound_process", tap.ratio, 1.5);

    // Memory: the media process once idle, and this process as files come and go.
    const qint64 pid = MediaProcess::shared().processId(MediaProcess::Lane::Play);
    std::printf("the playback process when idle: %lld KiB resident, %lld KiB of its own; it ends after %.0f s "
                "without a job\n",
                statusKb(pid), statusKb(pid, "RssAnon"), MediaProcess::kIdleSeconds);
    malloc_trim(0);
    const qint64 before = statusKb(::getpid());
    for (int i = 0; i < 40; ++i) {
        const MediaBytes bytes = MediaBytes::fromBytes(note);
        awaited(MediaProcess::shared().levels(QStringLiteral("bench:file-%1").arg(i), bytes, 48));
        awaited(MediaProcess::shared().tags(QStringLiteral("bench:file-%1").arg(i), bytes, 5000).cover);
    }
    malloc_trim(0);
    std::printf("this process after 40 files' waveforms and tags: %+lld KiB resident\n", statusKb(::getpid()) - before);
    MediaProcess::shared().endAll();
    return 0;
}
