// Cost of reducing a voice note to waveform levels against a bare decode of
// the same bytes. The bench makes a 5-minute AAC voice note (44.1 kHz mono,
// 64 kbit/s in MPEG-4, as the recorder writes), then times, interleaved:
//  - subject: AudioLevels::decodeAndReduce, what the media process runs for
//    a waveform;
//  - reference: appsrc → decodebin → audioconvert → appsink of 32-bit float,
//    every sample pulled and discarded.
// Decoding is the irreducible cost; the reduction is one pass over channel 0.
// Prints the medians and `ratio waveform_5min <x> (target 1.3)`.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "mediaworker/gstplayback.h"
#include "mediaworker/audiolevels.h"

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
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
    return 0;
}
