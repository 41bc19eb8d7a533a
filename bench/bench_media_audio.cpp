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
#include <cstring>
#include <cstdio>
#include <vector>

#include <malloc.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>
#include <QFuture>
#include <QFutureWatcher>

#include "media/mediabytes.h"
#include "media/mediaprocess.h"
#include "mediaworker/audiolevels.h"
#include "mediaworker/mediagst.h"
#include "platform/clock.h"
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

// A song of about 90 MB: 16-bit PCM noise in WAV (its bytes are only
// looked at and copied here, never decoded).
namespace CraftedMediaSong {
QByteArray ninetyMegabytes() {
    QByteArray song(90 * 1024 * 1024, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < song.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(song.data() + i, &x, 4);
    }
    const quint32 data = quint32(song.size() - 44);
    auto put32 = [&](int at, quint32 v) { std::memcpy(song.data() + at, &v, 4); };
    auto put16 = [&](int at, quint16 v) { std::memcpy(song.data() + at, &v, 2); };
    std::memcpy(song.data(), "RIFF", 4);
    put32(4, data + 36);
    std::memcpy(song.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 2);
    put32(24, 48000);
    put32(28, 48000 * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(song.data() + 36, "data", 4);
    put32(40, data);
    return song;
}
}  // namespace CraftedMediaSong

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

// Waits in the event loop until `done` says so, taking no processor time meanwhile.
void waitUntil(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
}

// The media process decodes the note and this process plays it, from the
// tap to its first sound (its position leaving 0).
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
    waitUntil([&] { return done && (!ok || playback->position() > 0); });
    return ok;
}

// The same playback in one pipeline of this process: decoded and played
// here (prepared on a thread of its own, as a player would).
bool tapHere(const QByteArray& note) {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    GstElement* convertOut = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    GstElement* sink = gst_parse_bin_from_description(kSink, TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), convert, tempo, convertOut, resample, volume, sink, nullptr);
    gst_element_link_many(convert, tempo, convertOut, resample, volume, sink, nullptr);
    MediaGst::DecodedStreams streams;
    MediaGst::addAudioDecoder(pipeline, note, convert, &streams);
    std::atomic<bool> prerolled{false};
    std::thread prepare([&] {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND);
        prerolled = true;
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
    });
    waitUntil([&] { return prerolled.load(); });
    prepare.join();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gint64 position = 0;
    waitUntil([&] { return gst_element_query_position(sink, GST_FORMAT_TIME, &position) && position > 0; });
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return true;
}

// The longest wait of a timer of 1 ms on this thread while `work` runs
// alongside in the event loop, until `done`.
double longestGapMs(const std::function<void()>& work, const std::function<bool()>& done) {
    double longest = 0, last = TimedSides::wallMs();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = TimedSides::wallMs();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start(1);
    last = TimedSides::wallMs();
    work();
    waitUntil(done);
    longest = std::max(longest, TimedSides::wallMs() - last);
    return longest;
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

    // Each tap on a note it has not seen (a user's first tap on it): the
    // note is fetched and sealed already (its waveform was drawn), but it
    // is new to the media process, and to this process's pipeline. The
    // media process keeps only the last file it mapped, so a ring of notes
    // gives every tap one it does not hold.
    std::vector<MediaBytes> fresh;
    std::vector<QByteArray> copies;
    // A tap on the wall moves by half from one tap to the next (threads of
    // two processes waking on shared cores). Five runs each here, one note
    // sealed per tap: the median of 31 rounds ranged over 1.02-1.31, that
    // of 101 over 1.21-1.31; six full runs on the ring, 1.22-1.38.
    const int taps = std::max(runs, 101);
    for (int i = 0; i < 12; ++i) {
        fresh.push_back(MediaBytes::fromBytes(note));
        copies.push_back(QByteArray(note.constData(), note.size()));
    }
    size_t nextFresh = 0, nextCopy = 0;
    const TimedSides::Paired tap = TimedSides::paired(
        taps, [&] { tapHere(copies[nextCopy++ % copies.size()]); },
        [&] { tapThroughProcess(fresh[nextFresh++ % fresh.size()]); }, 0, TimedSides::wallMs);
    std::printf("tap to first sound of a new note through the media process: %.1f ms, in this process: %.1f ms "
                "(%d rounds)\n",
                tap.subject, tap.reference, tap.rounds);
    TimedSides::printRatio("tap_to_sound_process", tap.ratio, 1.5);

    // A tap after the user read for a while: the last job ended longer ago
    // than the media process stays idle, while a chat showing audio is open
    // (its bubbles hold a playback process ready), against a tap right
    // after another. The idle time is scaled down, as the tests scale it.
    {
        const double scale = 0.05;
        Clock::setScale(scale);
        const double idleMs = MediaProcess::kIdleSeconds * 1000 * scale;
        MediaProcess::WarmHold chatOpen;
        auto tapAfter = [&](double pauseMs) {
            const MediaBytes bytes = MediaBytes::fromBytes(note);
            const double until = TimedSides::wallMs() + pauseMs;
            waitUntil([&] { return TimedSides::wallMs() >= until; });
            return bytes;
        };
        std::vector<double> afterIdle, alive;
        // Each of these waits out the idle time. The median of 31 rounds
        // ranged over 1.13-1.34 in seven runs on one machine.
        for (int i = 0; i < std::max(runs, 61); ++i) {
            MediaBytes bytes = tapAfter(idleMs * 1.5);
            double from = TimedSides::wallMs();
            tapThroughProcess(bytes);
            afterIdle.push_back(TimedSides::wallMs() - from);
            bytes = tapAfter(0);
            from = TimedSides::wallMs();
            tapThroughProcess(bytes);
            alive.push_back(TimedSides::wallMs() - from);
        }
        const double a = TimedSides::median(afterIdle), b = TimedSides::median(alive);
        std::printf("tap to first sound %.0f ms after the last job, a chat with audio open: %.1f ms; with the process "
                    "at work: %.1f ms\n",
                    idleMs * 1.5, a, b);
        TimedSides::printRatio("tap_after_idle", a / b, 1.3);
        Clock::setScale(1.0);
    }
    // Memory: the media process once idle, and this process as files come and go.
    const qint64 pid = MediaProcess::shared().processId(MediaProcess::Lane::Play);
    std::printf("the playback process kept ready: %lld KiB resident, %lld KiB of its own\n", statusKb(pid),
                statusKb(pid, "RssAnon"));
    malloc_trim(0);
    const qint64 before = statusKb(::getpid());
    for (int i = 0; i < 40; ++i) {
        const MediaBytes bytes = MediaBytes::fromBytes(note);
        awaited(MediaProcess::shared().levels(QStringLiteral("bench:file-%1").arg(i), bytes, 48));
        awaited(MediaProcess::shared().tags(QStringLiteral("bench:file-%1").arg(i), bytes, 5000).cover);
    }
    malloc_trim(0);
    std::printf("this process after 40 files' waveforms and tags: %+lld KiB resident\n", statusKb(::getpid()) - before);

    // The window's thread while a 90 MB song is handed over (looked at,
    // copied into sealed memory): the copy runs on a thread of its own.
    {
        QByteArray song = CraftedMediaSong::ninetyMegabytes();
        bool handed = false;
        const double gap = longestGapMs(
            [&] {
                QFuture<MediaProcess::Handed> f = MediaProcess::shared().handOver(QStringLiteral("bench:song"), song);
                auto* w = new QFutureWatcher<MediaProcess::Handed>;
                QObject::connect(w, &QFutureWatcher<MediaProcess::Handed>::finished, [&handed, w] {
                    handed = true;
                    w->deleteLater();
                });
                w->setFuture(f);
            },
            [&] { return handed; });
        bool idleDone = false;
        QTimer::singleShot(200, [&] { idleDone = true; });
        const double idle = longestGapMs([] {}, [&] { return idleDone; });
        std::printf("longest wait of the window's thread while a 90 MB song is handed over: %.1f ms (target 50 ms; "
                    "an idle thread's: %.1f ms)\n",
                    gap, idle);
    }
    MediaProcess::shared().endAll();
    return 0;
}
