#include "mediaworker/pcmstream.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <cmath>

#include "mediaworker/audiolevels.h"

namespace {
// Streams are prepared and released on threads of their own: however long
// GStreamer takes over a file, the process's main thread never waits for it.
std::atomic<bool> g_quitting{false};
constexpr int kExitWaitMs = 2000;

QThreadPool& streamPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        qAddPostRoutine([] {
            g_quitting = true;
            streamPool().waitForDone(kExitWaitMs);
        });
        return p;
    }();
    return *pool;
}

// How long a pipeline may take to its first sound (real time: a bound on
// the engine, on a thread of its own).
constexpr qint64 kPrerollMs = 5000;
// Decoded buffers waiting to be pulled: the decoder runs no further ahead.
constexpr guint kQueuedBuffers = 16;
}  // namespace

struct PcmStream::Shared : std::enable_shared_from_this<PcmStream::Shared> {
    QByteArray bytes;
    MediaGst::Owner keep;  // keeps the bytes readable
    PcmStream* owner = nullptr;  // main thread only
    std::atomic<bool> abandoned{false};
    std::atomic<bool> wakePending{false};
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    MediaGst::DecodedStreams streams;
    QMutex lock;
    QString firstError;

    QString error() {
        QMutexLocker locker(&lock);
        return firstError;
    }
    // From any thread: the main thread looks at the sink again.
    void wake() {
        if (wakePending.exchange(true))
            return;
        std::weak_ptr<Shared> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                if (const std::shared_ptr<Shared> s = weak.lock()) {
                    s->wakePending = false;
                    if (s->owner)
                        emit s->owner->available();
                }
            },
            Qt::QueuedConnection);
    }
};

namespace {
// Runs on the posting thread; every message is dropped here (and unreffed).
GstBusSyncReply busHandler(GstBus*, GstMessage* msg, gpointer data) {
    auto* shared = static_cast<std::shared_ptr<PcmStream::Shared>*>(data)->get();
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        const QString error = MediaGst::errorText(msg);
        {
            QMutexLocker lock(&shared->lock);
            if (shared->firstError.isEmpty())
                shared->firstError = error;
        }
        shared->wake();
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

GstFlowReturn sampleArrived(GstAppSink*, gpointer data) {
    static_cast<PcmStream::Shared*>(data)->wake();
    return GST_FLOW_OK;
}

void streamEnded(GstAppSink*, gpointer data) { static_cast<PcmStream::Shared*>(data)->wake(); }
}  // namespace

std::unique_ptr<PcmStream> PcmStream::prepare(const QByteArray& bytes, MediaGst::Owner owner) {
    std::unique_ptr<PcmStream> stream(new PcmStream);
    auto shared = std::make_shared<Shared>();
    shared->bytes = bytes;
    shared->keep = std::move(owner);
    shared->owner = stream.get();
    stream->m_shared = shared;
    streamPool().start([shared] {
        MediaWire::Failure why = MediaWire::Failure::Undecodable;
        const bool ok = build(*shared, &why);
        if (!ok)
            release(shared);  // nothing of a refused file is kept
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, ok, why] {
                if (shared->owner) {
                    PcmStream* self = shared->owner;
                    if (ok) {
                        self->m_pipeline = shared->pipeline;
                        self->m_sink = shared->sink;
                        self->duration();
                    }
                    emit self->prepared(ok, why);
                } else if (ok) {
                    release(shared);  // nobody wants it any more
                }
            },
            Qt::QueuedConnection);
    });
    return stream;
}

// On a worker thread: the bytes are looked at first, and a pipeline is built
// and decoded up to its first sound only for audio.
bool PcmStream::build(Shared& s, MediaWire::Failure* why) {
    using MediaWire::Failure;
    auto fail = [why](Failure failure) {
        *why = failure;
        return false;
    };
    if (s.bytes.isEmpty())
        return fail(Failure::NoData);
    if (s.abandoned || g_quitting)
        return fail(Failure::NoData);
    if (!MediaGst::notAudio(s.bytes).isEmpty())
        return fail(Failure::NotAudio);

    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!convert || !resample || !filter || !sink) {
        for (GstElement* made : {pipeline, convert, resample, filter, sink})
            if (made)
                gst_object_unref(made);
        return fail(Failure::Undecodable);
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                        MediaWire::kPcmRate, "channels", G_TYPE_INT, MediaWire::kPcmChannels, "layout",
                                        G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, "max-buffers", kQueuedBuffers, "drop", FALSE, "enable-last-sample", FALSE,
                 nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = sampleArrived;
    callbacks.eos = streamEnded;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &s, nullptr);
    s.pipeline = pipeline;
    s.sink = sink;
    // The handler holds what it writes to until release() takes it away.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, busHandler, new std::shared_ptr<Shared>(s.shared_from_this()),
                             [](gpointer held) { delete static_cast<std::shared_ptr<Shared>*>(held); });
    gst_object_unref(bus);
    gst_bin_add_many(GST_BIN(pipeline), convert, resample, filter, sink, nullptr);
    if (!gst_element_link_many(convert, resample, filter, sink, nullptr) ||
        !MediaGst::addAudioDecoder(pipeline, s.bytes, convert, &s.streams, s.keep))
        return fail(Failure::Undecodable);

    QElapsedTimer clock;
    clock.start();
    GstStateChangeReturn settled = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    GstState state = GST_STATE_NULL;
    while (settled != GST_STATE_CHANGE_FAILURE) {
        settled = gst_element_get_state(pipeline, &state, nullptr, 50 * GST_MSECOND);
        if (settled == GST_STATE_CHANGE_SUCCESS || settled == GST_STATE_CHANGE_NO_PREROLL)
            break;
        // Nothing but pictures or video: there is nothing to wait for.
        if (s.streams.allExposed && s.streams.audio == 0)
            return fail(Failure::NoAudio);
        if (!s.error().isEmpty())
            return fail(Failure::Undecodable);
        if (s.abandoned || g_quitting)
            return fail(Failure::NoData);
        if (clock.elapsed() > kPrerollMs)
            return fail(Failure::TooSlow);
    }
    if (!s.error().isEmpty() || settled == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PAUSED)
        return fail(Failure::Undecodable);
    if (s.streams.audio < 1)
        return fail(Failure::NoAudio);
    // Decoding goes on as far as the sink's queue lets it: the sink does not
    // keep time, it only holds what waits to be pulled.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail(Failure::Undecodable);
    return true;
}

// Stops and frees the pipeline, on the calling worker thread or, from the
// main thread, on one of the pool's.
void PcmStream::release(const std::shared_ptr<Shared>& shared) {
    auto stop = [shared] {
        GstElement* pipeline = std::exchange(shared->pipeline, nullptr);
        shared->sink = nullptr;
        if (!pipeline)
            return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    };
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        streamPool().start(stop);
    else
        stop();
}

PcmStream::~PcmStream() {
    m_shared->owner = nullptr;
    m_shared->abandoned = true;
    // Once prepared the pipeline is this stream's to give away; before, the
    // preparation still holds it and releases it when it ends.
    if (m_pipeline)
        release(m_shared);
}

double PcmStream::duration() const {
    gint64 length = 0;
    if (m_pipeline && gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length > 0)
        m_duration = std::min(double(length) / GST_SECOND, MediaWire::kMaxSeconds);
    return m_duration;
}

bool PcmStream::takeSample() {
    if (!m_sink)
        return false;
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 0);
    if (!sample)
        return false;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const gsize whole = map.size - map.size % MediaWire::kPcmFrameBytes;
        m_pending = QByteArray(reinterpret_cast<const char*>(map.data), qsizetype(whole));
        gst_buffer_unmap(buffer, &map);
        // Where the buffer lies in the track, as its segment tells; the
        // sound goes on from the last when it does not say.
        m_pendingFrame = m_nextFrame;
        const GstSegment* segment = gst_sample_get_segment(sample);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        if (segment && GST_CLOCK_TIME_IS_VALID(pts)) {
            const guint64 at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts);
            if (GST_CLOCK_TIME_IS_VALID(at))
                m_pendingFrame = qint64(gst_util_uint64_scale_round(at, MediaWire::kPcmRate, GST_SECOND));
        }
        m_pendingFrame = std::clamp<qint64>(m_pendingFrame, 0, qint64(MediaWire::kMaxSeconds) * MediaWire::kPcmRate);
    }
    gst_sample_unref(sample);
    return true;
}

std::optional<PcmStream::Chunk> PcmStream::pull(qint64 maxBytes) {
    maxBytes -= maxBytes % MediaWire::kPcmFrameBytes;
    if (!m_pipeline || maxBytes <= 0)
        return std::nullopt;
    Chunk chunk;
    while (chunk.bytes.size() < maxBytes) {
        if (m_pending.isEmpty()) {
            if (!takeSample())
                break;
            if (m_pending.isEmpty())
                continue;
        }
        // A chunk is one run of sound: a buffer that does not follow on
        // from the last begins the next chunk.
        if (!chunk.bytes.isEmpty() && m_pendingFrame != m_nextFrame)
            break;
        if (chunk.bytes.isEmpty())
            chunk.frame = m_pendingFrame;
        const qsizetype n = qsizetype(std::min<qint64>(maxBytes - chunk.bytes.size(), m_pending.size()));
        chunk.bytes.append(m_pending.constData(), n);
        m_pending.remove(0, n);
        m_pendingFrame += n / MediaWire::kPcmFrameBytes;
        m_nextFrame = m_pendingFrame;
    }
    if (chunk.bytes.isEmpty())
        return std::nullopt;
    return chunk;
}

bool PcmStream::atEnd() const {
    if (error())
        return true;
    return m_sink && m_pending.isEmpty() && gst_app_sink_is_eos(GST_APP_SINK(m_sink));
}

std::optional<MediaWire::Failure> PcmStream::error() const {
    if (m_shared->error().isEmpty())
        return std::nullopt;
    return MediaWire::Failure::Undecodable;
}

void PcmStream::measure() {
    const std::shared_ptr<Shared> shared = m_shared;
    streamPool().start([shared] {
        double seconds = 0;
        if (!shared->abandoned && !g_quitting) {
            // One level is enough: only the count of samples decoded is
            // wanted. A stream destroyed meanwhile ends the decode.
            const std::optional<AudioLevels::Result> decoded = AudioLevels::decodeAndReduce(
                shared->bytes, 1, AudioLevels::kMaxSamples, -1, shared->keep, &shared->abandoned);
            seconds = decoded ? std::min(decoded->seconds, MediaWire::kMaxSeconds) : 0.0;
        }
        const std::weak_ptr<Shared> weak = shared;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, seconds] {
                if (const std::shared_ptr<Shared> s = weak.lock(); s && s->owner)
                    emit s->owner->measured(seconds);
            },
            Qt::QueuedConnection);
    });
}

void PcmStream::seek(double seconds) {
    if (!m_pipeline)
        return;
    seconds = std::clamp(seconds, 0.0, MediaWire::kMaxSeconds);
    m_pending.clear();
    m_nextFrame = qint64(std::llround(seconds * MediaWire::kPcmRate));
    gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            gint64(seconds * GST_SECOND));
}
