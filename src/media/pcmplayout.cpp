/*
 * Plays raw samples through a GStreamer pipeline that runs from an appsrc over tempo, resampling
 * and volume to the chosen output. The window's thread pushes sound in, while the pipeline's
 * threads ask for more, report seeks and post bus messages; these cross over through
 * Shared::post() as queued calls. Each start of the sound has an epoch number, guarded by Shared's
 * lock, and push() and endOfStream() ignore calls made for another epoch. Once the pipeline has
 * failed or ended, later bus messages change nothing. Teardown happens on a thread pool.
 */
#include "media/pcmplayout.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "media/mediawire.h"

namespace {
void ensureGst() {
    static std::once_flag once;
    // When warmUp() is still initialising on the pool, a playback built meanwhile waits here until
    // that is done, and does not initialise a second time.
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Pipelines are stopped and freed here, off the window's thread: an output
// that hangs as it closes never holds the window.
QThreadPool& releasePool() {
    // The pool is never deleted, so no static destructor waits for a hanging output. The post
    // routine gives running releases up to 2000 ms when the application object goes away.
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        qAddPostRoutine([] { releasePool().waitForDone(2000); });
        return p;
    }();
    return *pool;
}

// 172800 s × 48000 = 8294400000 frames, which does not fit 32 bits; hence the cast before the
// multiplication.
constexpr qint64 kMaxFrame = qint64(MediaWire::kMaxSeconds) * MediaWire::kPcmRate;

// Frame 72000 becomes 1.5 s in nanoseconds. The division rounds down, and a negative frame counts
// as 0.
GstClockTime timeOfFrame(qint64 frame) {
    return gst_util_uint64_scale_int(guint64(std::max<qint64>(frame, 0)), GST_SECOND, MediaWire::kPcmRate);
}
}  // namespace

// What the pipeline's threads and the window's share.
struct PcmPlayout::Shared : std::enable_shared_from_this<PcmPlayout::Shared> {
    // Cleared by the destructor. Posted calls read it on the main thread too, so it needs no lock.
    PcmPlayout* owner = nullptr;  // main thread only
    QMutex lock;
    // Raised in seekData() and compared in push(); this and the three fields below are touched
    // only with the lock held.
    quint32 epoch = 0;
    qint64 startFrame = 0;  // where this start's sound begins
    qint64 pushed = 0;      // samples pushed for this start
    bool begun = false;     // this start has had sound
    std::atomic<bool> wantPending{false};

    // Tells the window, on its thread.
    template <typename F>
    void post(F f) {
        // A weak reference, so a queued call does not keep the state alive. When the call runs
        // after the playback is gone, either the lock fails or owner is null, and nothing happens.
        std::weak_ptr<Shared> weak = weak_from_this();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, f] {
                if (const std::shared_ptr<Shared> s = weak.lock(); s && s->owner)
                    f(s->owner);
            },
            Qt::QueuedConnection);
    }
};

namespace {
void releaseBytes(gpointer data) { delete static_cast<QByteArray*>(data); }

// Each callback registered with GStreamer owns a shared_ptr on the heap, so Shared outlives the
// PcmPlayout for as long as the pipeline may still call back. This frees that pointer when
// GStreamer drops the callback.
template <typename S>
void releaseHeld(gpointer data) { delete static_cast<std::shared_ptr<S>*>(data); }

}  // namespace

void PcmPlayout::needData(void*, unsigned, void* data) {
    auto* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
    // Folds repeated requests into one: until the window has handled the first, further ones
    // return here and do not fill its event queue.
    if (shared->wantPending.exchange(true))
        return;
    shared->post([](PcmPlayout* owner) {
        // Cleared before the signal, so that a need arising while the receiver is pushing is
        // posted anew.
        owner->m_shared->wantPending = false;
        emit owner->wantsMore();
    });
}

int PcmPlayout::seekData(void*, quint64 offset, void* data) {
    auto* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
    // The source runs in time format, so the offset is in nanoseconds: 1500000000 becomes frame
    // 72000.
    const qint64 frame =
        std::min<qint64>(qint64(gst_util_uint64_scale_int(offset, MediaWire::kPcmRate, GST_SECOND)), kMaxFrame);
    quint32 epoch = 0;
    {
        QMutexLocker lock(&shared->lock);
        // The source's own first look at its start: nothing to start over.
        if (!shared->begun && frame == shared->startFrame)
            return TRUE;
        // The number goes up here, on the pipeline's thread, before the window hears of the seek.
        // Sound of the old start that is pushed in between no longer matches and is dropped.
        epoch = ++shared->epoch;
        shared->startFrame = frame;
        shared->pushed = 0;
        shared->begun = false;
    }
    const double seconds = double(frame) / MediaWire::kPcmRate;
    // Posted after the lock is released, with the new number by value, so the producer is told
    // exactly which epoch its next sound belongs to.
    shared->post([epoch, seconds](PcmPlayout* owner) { emit owner->seekRequested(epoch, seconds); });
    return TRUE;
}

// The bus's messages, on the posting thread, handed to the window.
int PcmPlayout::busMessage(void*, void* message, void* data) {
    auto* msg = static_cast<GstMessage*>(message);
    auto* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_EOS || type == GST_MESSAGE_ASYNC_DONE) {
        QString error;
        if (type == GST_MESSAGE_ERROR) {
            GError* err = nullptr;
            gst_message_parse_error(msg, &err, nullptr);
            // The text is copied out, since the message is released before the window's thread
            // gets to it.
            error = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
            if (err)
                g_error_free(err);
        }
        const int kind = int(type);
        shared->post([kind, error](PcmPlayout* owner) { owner->onBus(kind, error); });
    }
    // Returning GST_BUS_DROP leaves the message to this handler, so it must be released here,
    // whatever its type. Nothing is queued on the bus.
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

void PcmPlayout::warmUp() {
    static std::once_flag once;
    std::call_once(once, [] { releasePool().start([] { ensureGst(); }); });
}

PcmPlayout::PcmPlayout(const QString& sinkDescription, qint64 bufferBytes, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_bufferBytes(bufferBytes) {
    m_shared->owner = this;
    if (!build(sinkDescription)) {
        m_failed = true;
        // Posted rather than emitted, because nobody can have connected to the signal while the
        // constructor is still running.
        m_shared->post([](PcmPlayout* owner) {
            emit owner->prerolled(false, QStringLiteral("the audio output cannot be built"), false);
        });
    }
}

bool PcmPlayout::build(const QString& sinkDescription) {
    ensureGst();
    GError* parseError = nullptr;
    // TRUE gives the bin ghost pads for its unlinked pads, which the linking below needs. The text
    // of a parse error is discarded; the test below goes by whether a sink came back.
    GstElement* sink = gst_parse_bin_from_description(sinkDescription.toUtf8().constData(), TRUE, &parseError);
    if (parseError)
        g_error_free(parseError);
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    GstElement* convertOut = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    if (!sink || !src || !convert || !tempo || !convertOut || !resample || !volume) {
        // Nothing has been added to the pipeline yet, so each element made has to be released on
        // its own.
        for (GstElement* made : {sink, pipeline, src, convert, tempo, convertOut, resample, volume})
            if (made)
                gst_object_unref(made);
        return false;
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                        MediaWire::kPcmRate, "channels", G_TYPE_INT, MediaWire::kPcmChannels, "layout",
                                        G_TYPE_STRING, "interleaved", nullptr);
    // Being seekable makes the source call seekData(). Sound is asked for once the queue falls
    // under half of max-bytes: with 192000 bytes, one second of sound, that is under 96000. As
    // block is off, a push beyond the limit is queued and does not stall the window's thread.
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE,
                 "max-bytes", guint64(m_bufferBytes), "min-percent", guint(50), "block", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = reinterpret_cast<decltype(callbacks.need_data)>(&PcmPlayout::needData);
    callbacks.seek_data = reinterpret_cast<decltype(callbacks.seek_data)>(&PcmPlayout::seekData);
    gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, new std::shared_ptr<Shared>(m_shared), releaseHeld<Shared>);
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, reinterpret_cast<GstBusSyncHandler>(&PcmPlayout::busMessage),
                             new std::shared_ptr<Shared>(m_shared), releaseHeld<Shared>);
    gst_object_unref(bus);
    // The pipeline takes the elements over here, so from now on releasing it releases them all.
    gst_bin_add_many(GST_BIN(pipeline), src, convert, tempo, convertOut, resample, volume, sink, nullptr);
    if (!gst_element_link_many(src, convert, tempo, convertOut, resample, volume, sink, nullptr)) {
        gst_object_unref(pipeline);
        return false;
    }
    // Set only once everything is linked: a null m_pipeline is how the other methods know that
    // there is nothing to play on. The three element pointers are borrowed and live as long as the
    // pipeline.
    m_pipeline = pipeline;
    m_src = src;
    m_sink = sink;
    m_volume = volume;
    // On towards the first sound, which comes once sound is pushed.
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        // The bus says why.
    }
    return true;
}

PcmPlayout::~PcmPlayout() {
    // Done first, so that calls already queued, and messages sent during the teardown, find no
    // owner.
    m_shared->owner = nullptr;
    GstElement* pipeline = std::exchange(m_pipeline, nullptr);
    if (!pipeline)
        return;
    releasePool().start([pipeline] {
        // An element must be in the NULL state before its last reference goes. Removing the bus
        // handler afterwards also frees the state it held.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
    });
}

bool PcmPlayout::push(quint32 epoch, qint64 frame, const QByteArray& samples) {
    if (!m_pipeline || m_ended || samples.isEmpty())
        return false;
    // Held until the buffer is handed over, so a seek cannot change the epoch between the check
    // and the push.
    QMutexLocker lock(&m_shared->lock);
    Shared& s = *m_shared;
    if (epoch != s.epoch)
        return false;
    if (!s.begun) {
        // A start's sound is stamped from its first sample on, one after
        // another: whatever the producer says of later ones.
        s.startFrame = std::clamp<qint64>(frame, 0, kMaxFrame);
        s.begun = true;
    }
    // Four bytes make one frame: 19200 bytes are 4800 frames, or 0.1 s.
    const qint64 frames = samples.size() / MediaWire::kPcmFrameBytes;
    const qint64 at = s.startFrame + s.pushed;
    s.pushed += frames;
    // The buffer points into this array, which lives until GStreamer calls releaseBytes(). As it
    // shares its data with `samples`, the non-const data() detaches it, and later changes to the
    // caller's array do not reach the buffer.
    auto* keep = new QByteArray(samples);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, keep->data(), gsize(keep->size()), 0,
                                                    gsize(keep->size()), keep, releaseBytes);
    GST_BUFFER_PTS(buffer) = timeOfFrame(at);
    // Taken as a difference of two rounded times, so that each buffer ends exactly where the next
    // begins. Single frames from 0 on last 20833, 20833 and 20834 ns, and three of them make 62500
    // ns.
    GST_BUFFER_DURATION(buffer) = timeOfFrame(at + frames) - timeOfFrame(at);
    gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer);
    return true;
}

void PcmPlayout::endOfStream(quint32 epoch) {
    if (!m_pipeline)
        return;
    QMutexLocker lock(&m_shared->lock);
    // An end told for an older start would otherwise cut off the sound of the new one.
    if (epoch == m_shared->epoch)
        gst_app_src_end_of_stream(GST_APP_SRC(m_src));
}

quint32 PcmPlayout::epoch() const {
    QMutexLocker lock(&m_shared->lock);
    return m_shared->epoch;
}

double PcmPlayout::pushedUpTo() const {
    QMutexLocker lock(&m_shared->lock);
    // A start at frame 96000 with 24000 frames pushed gives 2.5 s.
    return double(m_shared->startFrame + m_shared->pushed) / MediaWire::kPcmRate;
}

qint64 PcmPlayout::queuedBytes() const {
    return m_src ? qint64(gst_app_src_get_current_level_bytes(GST_APP_SRC(m_src))) : 0;
}

void PcmPlayout::play() {
    if (!m_pipeline || m_ended)
        return;
    m_playing = true;
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void PcmPlayout::pause() {
    m_playing = false;
    if (m_pipeline && !m_ended)
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
}

double PcmPlayout::position() const {
    gint64 pos = 0;
    // When the pipeline cannot answer, or has ended, the last known position is given instead of a
    // jump to 0.
    if (m_pipeline && !m_ended && gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &pos) && pos >= 0)
        m_lastPosition = std::min(double(pos) / GST_SECOND, MediaWire::kMaxSeconds);
    return m_lastPosition;
}

void PcmPlayout::seek(double seconds) {
    if (!m_pipeline || m_ended)
        return;
    seconds = std::clamp(seconds, 0.0, MediaWire::kMaxSeconds);
    // Gives position() the target to report until the pipeline can answer again.
    m_lastPosition = seconds;
    gst_element_seek(m_pipeline, m_rate, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                     GST_SEEK_TYPE_SET, gint64(seconds * GST_SECOND), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    if (m_playing)
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void PcmPlayout::setRate(double rate) {
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(rate > 0) || rate == m_rate)
        return;
    m_rate = rate;
    // The rate takes effect as part of a seek, so a new speed flushes the queued sound and has the
    // producer start over from the current position.
    seek(position());
}

void PcmPlayout::setVolume(double volume) {
    if (m_volume)
        g_object_set(m_volume, "volume", std::clamp(volume, 0.0, 1.0), nullptr);
}

void PcmPlayout::onBus(int type, const QString& error) {
    if (m_ended || m_failed)
        return;
    switch (GstMessageType(type)) {
    case GST_MESSAGE_ASYNC_DONE:
        // Flushing seeks end in this message too; only the first one stands for the preroll.
        if (m_prerolled)
            return;
        if (usesStandInSink(m_sink)) {
            m_failed = true;
            emit prerolled(false, QStringLiteral("no audio output device"), true);
            return;
        }
        m_prerolled = true;
        emit prerolled(true, QString(), false);
        return;
    case GST_MESSAGE_ERROR:
        // Before the preroll an error is reported as a failed start, afterwards as the end of a
        // running playback, so the receiver gets one signal or the other.
        if (!m_prerolled) {
            m_failed = true;
            emit prerolled(false, error, false);
            return;
        }
        m_ended = true;
        m_playing = false;
        emit ended(error);
        return;
    case GST_MESSAGE_EOS:
        // Must come before m_ended is set, because position() stops asking the pipeline after
        // that. The larger value lets the final position reach the end of the pushed sound.
        m_lastPosition = std::max(position(), pushedUpTo());
        m_ended = true;
        m_playing = false;
        emit ended(QString());
        return;
    default:
        return;
    }
}

bool PcmPlayout::usesStandInSink(GstElement* sink) {
    if (!sink || !GST_IS_BIN(sink))
        return false;
    bool standIn = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!standIn && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
        GstElementFactory* parentFactory =
            parent && GST_IS_ELEMENT(parent) ? gst_element_get_factory(GST_ELEMENT(parent)) : nullptr;
        // The automatic sink's own stand-in, not a fake sink asked for by name.
        standIn = factory && parentFactory && g_strcmp0(GST_OBJECT_NAME(factory), "fakesink") == 0 &&
                  g_strcmp0(GST_OBJECT_NAME(parentFactory), "autoaudiosink") == 0;
        // gst_object_get_parent() returns a reference of its own, unlike the factory getters
        // above.
        if (parent)
            gst_object_unref(parent);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return standIn;
}
