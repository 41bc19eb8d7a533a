#include "mediaworker/pcmstream.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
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
    // How the preparation ended is said once, by whichever comes first: the
    // first decoded sound at the sink (or its end), from the decoder's
    // thread, or a failure seen by the preparing thread.
    std::atomic<bool> decided{false};
    std::atomic<bool> ended{false};  // the sink saw the end of the stream
    // The preparing thread waits here for the decoder's news.
    QMutex newsLock;
    QWaitCondition news;

    QString error() {
        QMutexLocker locker(&lock);
        return firstError;
    }
    void tellPreparer() {
        QMutexLocker locker(&newsLock);
        news.wakeAll();
    }
    // From the decoder's thread: sound (or the end) reached the sink, so
    // the stream is ready unless something went wrong first.
    void soundCame() {
        if (decided.load() || !error().isEmpty() || streams.audio < 1 || decided.exchange(true)) {
            tellPreparer();
            return;
        }
        announce(std::nullopt);
        tellPreparer();
    }
    // From any thread: the outcome (ready, or why not) goes to the main
    // thread. Once ready, the pipeline is the stream's; if the stream is
    // gone, it is let go.
    void announce(std::optional<MediaWire::Failure> failure);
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
        shared->tellPreparer();
        shared->wake();
    }
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

GstFlowReturn sampleArrived(GstAppSink*, gpointer data) {
    auto* shared = static_cast<PcmStream::Shared*>(data);
    if (!shared->decided.load())
        shared->soundCame();
    shared->wake();
    return GST_FLOW_OK;
}

void streamEnded(GstAppSink*, gpointer data) {
    auto* shared = static_cast<PcmStream::Shared*>(data);
    shared->ended = true;
    if (!shared->decided.load())
        shared->soundCame();
    shared->wake();
}
}  // namespace

void PcmStream::Shared::announce(std::optional<MediaWire::Failure> failure) {
    std::shared_ptr<Shared> self = shared_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, failure] {
            const bool ok = !failure;
            if (PcmStream* stream = self->owner) {
                if (ok) {
                    stream->m_pipeline = self->pipeline;
                    stream->m_sink = self->sink;
                    stream->duration();
                }
                emit stream->prepared(ok, failure.value_or(MediaWire::Failure::Undecodable));
            } else if (ok) {
                release(self);  // nobody wants it any more
            }
        },
        Qt::QueuedConnection);
}

std::unique_ptr<PcmStream> PcmStream::prepare(const QByteArray& bytes, MediaGst::Owner owner) {
    std::unique_ptr<PcmStream> stream(new PcmStream);
    auto shared = std::make_shared<Shared>();
    shared->bytes = bytes;
    shared->keep = std::move(owner);
    shared->owner = stream.get();
    stream->m_shared = shared;
    streamPool().start([shared] {
        MediaWire::Failure why = MediaWire::Failure::Undecodable;
        // False only when a failure was decided here: the first sound
        // announces a stream that is ready itself.
        if (!build(*shared, &why)) {
            release(shared);  // nothing of a refused file is kept
            shared->announce(why);
        }
    });
    return stream;
}

// On a worker thread: a pipeline is built and decoded up to its first sound,
// while the bytes are looked at for what they are.
bool PcmStream::build(Shared& s, MediaWire::Failure* why) {
    using MediaWire::Failure;
    // A failure counts only if the stream was not found ready first: then
    // it returns false, and the caller lets the pipeline go.
    auto fail = [why, &s](Failure failure) {
        *why = failure;
        return s.decided.exchange(true);  // true: found ready first
    };
    if (s.bytes.isEmpty())
        return fail(Failure::NoData);
    if (s.abandoned || g_quitting)
        return fail(Failure::NoData);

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

    // Straight on to playing: the sink keeps no time, so the decoder runs
    // as far as the sink's queue lets it. The first sound at the sink says
    // the stream is ready (soundCame); this thread watches for what fails
    // meanwhile. It holds the pipeline while it watches: once the stream is
    // ready, the main thread may let it go.
    gst_object_ref(pipeline);
    struct Held {
        GstElement* pipeline;
        ~Held() { gst_object_unref(pipeline); }
    } held{pipeline};
    QElapsedTimer clock;
    clock.start();
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail(Failure::Undecodable);
    // The whole file is typefound while the decoder starts on it (the same
    // finders as the decoder's, which stops at any kind not allowed): a file
    // that is not audio is named so before anything else is looked at.
    if (!MediaGst::notAudio(s.bytes).isEmpty())
        return fail(Failure::NotAudio);
    QMutexLocker locker(&s.newsLock);
    while (!s.decided.load()) {
        if (!s.error().isEmpty())
            return fail(Failure::Undecodable);
        // Nothing but pictures or video, or an end with no sound before it.
        if ((s.streams.allExposed || s.ended) && s.streams.audio == 0)
            return fail(Failure::NoAudio);
        if (s.abandoned || g_quitting)
            return fail(Failure::NoData);
        if (clock.elapsed() > kPrerollMs)
            return fail(Failure::TooSlow);
        s.news.wait(&s.newsLock, 50);
    }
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
