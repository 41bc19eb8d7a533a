/*
 * Plays one in-memory track through a GStreamer playbin and reports its end on the main thread.
 * create() assembles the pipeline and waits for it to preroll in PAUSED, so decoding and device
 * failures surface before a caller gets an object. When playbin makes its source, sourceSetup()
 * calls serveBytes(), whose callbacks then supply buffers on GStreamer's threads. busHandler()
 * runs on whichever thread posts a message, keeps the first error and warning under m_errorLock
 * and queues onBusEnd(). That sets m_ended, which nothing resets: playing the track again takes a
 * new create().
 */
#include "media/gstplayback.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>
#include <algorithm>
#include <atomic>

namespace MediaGst {
void ensureInitialized() {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

QString errorText(void* gstMessage) {
    auto* msg = static_cast<GstMessage*>(gstMessage);
    if (!msg || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR)
        return {};
    // Both results belong to the caller after parsing. g_free() accepts null, g_error_free() does
    // not, hence the one check.
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(msg, &err, &debug);
    const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("unknown error");
    if (err)
        g_error_free(err);
    g_free(debug);
    return text;
}
}  // namespace MediaGst

namespace {
// The bytes an application source serves, and where the next read starts.
struct Feed {
    // An implicitly shared copy: it holds a reference to the data, not a second set of bytes.
    QByteArray bytes;
    // Atomic because a seek may come from another thread than the one asking for data.
    std::atomic<qint64> offset{0};
};

constexpr guint kChunk = 64 * 1024;

// Runs when GStreamer drops the last use of a buffer's memory, which may be after the Feed itself
// has gone; each buffer therefore holds its own reference to the bytes.
void releaseChunk(gpointer data) { delete static_cast<QByteArray*>(data); }

void needData(GstAppSrc* src, guint length, gpointer user) {
    auto* feed = static_cast<Feed*>(user);
    const qint64 size = feed->bytes.size();
    const qint64 offset = feed->offset.load();
    // Also the way out for a seek to the end or beyond it.
    if (offset >= size) {
        gst_app_src_end_of_stream(src);
        return;
    }
    // A length of 0 is taken as no wish, and kChunk applies. With 100000 bytes, offset 65536 and
    // length 0, the count is min(65536, 34464) = 34464.
    const qint64 count = std::min<qint64>(length > 0 ? length : kChunk, size - offset);
    // The buffer borrows the shared bytes: no copy of the file is made.
    auto* keep = new QByteArray(feed->bytes);
    // Marked read-only because the memory is shared with the Feed and the playback's m_bytes; an
    // element writing in place would change the track for them too.
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                                    const_cast<char*>(keep->constData()) + offset,
                                                    static_cast<gsize>(count), 0, static_cast<gsize>(count), keep,
                                                    releaseChunk);
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(offset);
    // Moved on before the push, so that a request following it starts at the next byte.
    feed->offset.store(offset + count);
    // The push takes ownership of the buffer, so there is no unref here.
    gst_app_src_push_buffer(src, buffer);
}

// Only records the byte position; the next needData() reads from there.
gboolean seekData(GstAppSrc*, guint64 offset, gpointer user) {
    static_cast<Feed*>(user)->offset.store(static_cast<qint64>(offset));
    return TRUE;
}

void releaseFeed(gpointer user) { delete static_cast<Feed*>(user); }

void sourceSetup(GstElement*, GstElement* source, gpointer user) {
    MediaGst::serveBytes(source, *static_cast<const QByteArray*>(user));
}

constexpr int kPlayAudio = 0x2;
constexpr int kPlaySoftVolume = 0x10;
// The longest create() blocks its caller while waiting for the preroll.
constexpr GstClockTime kPrerollTimeout = 5 * GST_SECOND;
}  // namespace

// The Feed belongs to the source from here on and is freed by releaseFeed() when the callbacks are
// released, so the caller's array need not stay alive.
void MediaGst::serveBytes(GstElement* appsrc, const QByteArray& bytes) {
    auto* feed = new Feed;
    feed->bytes = bytes;
    // g_object_set() is variadic and reads "size" as 64 bits, so the cast has to stay. Random
    // access is what makes the source call seekData().
    g_object_set(appsrc, "stream-type", GST_APP_STREAM_TYPE_RANDOM_ACCESS, "size",
                 static_cast<gint64>(bytes.size()), nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = needData;
    callbacks.seek_data = seekData;
    gst_app_src_set_callbacks(GST_APP_SRC(appsrc), &callbacks, feed, releaseFeed);
}

// Runs on the posting thread. Every message is dropped here, and a dropped
// message is the handler's to unref: one kept would hold its element, and so
// the pipeline, for good.
int GstPlayback::busHandler(void*, void* message, void* self) {
    auto* msg = static_cast<GstMessage*>(message);
    auto* playback = static_cast<GstPlayback*>(self);
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    if (type == GST_MESSAGE_WARNING) {
        // An automatic sink says here why it could not open a device.
        GError* err = nullptr;
        gst_message_parse_warning(msg, &err, nullptr);
        QMutexLocker lock(&playback->m_errorLock);
        // Only the first warning is kept; create() appends it to its message about a missing
        // output device.
        if (playback->m_firstWarning.isEmpty() && err)
            playback->m_firstWarning = QString::fromUtf8(err->message);
        if (err)
            g_error_free(err);
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }
    if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) {
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }
    // Stays empty at the end of the stream, which is how receivers of finished() tell a normal end
    // from an error.
    QString error;
    if (type == GST_MESSAGE_ERROR) {
        error = MediaGst::errorText(msg);
        QMutexLocker lock(&playback->m_errorLock);
        // create() reports the first error. Later ones are still queued, but onBusEnd() acts once
        // only.
        if (playback->m_firstError.isEmpty())
            playback->m_firstError = error;
    }
    // Streaming threads hand over to the main thread; the playback may be
    // gone by the time the hand-over runs.
    QPointer<GstPlayback> guard(playback);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [guard, error] { if (guard) guard->onBusEnd(error); }, Qt::QueuedConnection);
    gst_message_unref(msg);
    return GST_BUS_DROP;
}

bool GstPlayback::usesStandInSink(GstElement* sink) {
    if (!sink || !GST_IS_BIN(sink))
        return false;
    bool standIn = false;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!standIn && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        GstObject* parent = gst_object_get_parent(GST_OBJECT(element));
        GstElementFactory* parentFactory = parent && GST_IS_ELEMENT(parent) ? gst_element_get_factory(GST_ELEMENT(parent))
                                                                            : nullptr;
        // The automatic sink's own stand-in, not a fake sink asked for by name.
        standIn = factory && parentFactory &&
                  g_strcmp0(GST_OBJECT_NAME(factory), "fakesink") == 0 &&
                  g_strcmp0(GST_OBJECT_NAME(parentFactory), "autoaudiosink") == 0;
        // gst_object_get_parent() returned a reference of its own, while the element is only
        // borrowed from `item` until the reset below.
        if (parent)
            gst_object_unref(parent);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return standIn;
}

std::unique_ptr<GstPlayback> GstPlayback::create(const QByteArray& bytes, const QString& sinkDescription,
                                                 QString* error, bool* noOutput) {
    MediaGst::ensureInitialized();
    std::unique_ptr<GstPlayback> pb(new GstPlayback);
    if (noOutput)
        *noOutput = false;
    // Each failure returns through here. Leaving create() destroys `pb`, and its destructor takes
    // down whatever pipeline it already holds.
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return nullptr;
    };
    if (bytes.isEmpty())
        return fail(QStringLiteral("no audio data"));

    GError* parseError = nullptr;
    // TRUE adds ghost pads for unlinked pads, which lets a whole description such as a converter
    // followed by a sink serve as one audio sink.
    GstElement* sink = gst_parse_bin_from_description(sinkDescription.toUtf8().constData(), TRUE, &parseError);
    if (!sink) {
        const QString text = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("no audio output");
        if (parseError)
            g_error_free(parseError);
        return fail(text);
    }
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    // Pictures and video in the bytes go nowhere: left to itself, playbin
    // would try the desktop's display sinks for them even though it plays
    // audio only (and some of those crash without a display).
    GstElement* noVideo = gst_element_factory_make("fakesink", nullptr);
    GstElement* noText = gst_element_factory_make("fakesink", nullptr);
    // The playback does not own anything yet, so the elements that were made have to be released
    // by hand.
    if (!playbin || !tempo || !noVideo || !noText) {
        gst_object_unref(sink);
        for (GstElement* made : {playbin, tempo, noVideo, noText})
            if (made)
                gst_object_unref(made);
        return fail(QStringLiteral("missing GStreamer elements (playbin, scaletempo)"));
    }
    // From here the destructor releases the pipeline, so the later failures need no cleanup of
    // their own.
    pb->m_pipeline = playbin;
    pb->m_bytes = bytes;
    // playbin takes over the floating references of the sinks and the filter; `sink` stays usable
    // below because playbin holds it.
    g_object_set(playbin, "uri", "appsrc://", "audio-sink", sink, "audio-filter", tempo, "video-sink", noVideo,
                 "text-sink", noText, "flags", kPlayAudio | kPlaySoftVolume, nullptr);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(sourceSetup), &pb->m_bytes);
    GstBus* bus = gst_element_get_bus(playbin);
    // Installed before the first state change, so that errors and warnings from the start-up are
    // caught. The handler gets a raw pointer, which is why the destructor stops the pipeline and
    // removes the handler.
    gst_bus_set_sync_handler(bus, reinterpret_cast<GstBusSyncHandler>(&GstPlayback::busHandler), pb.get(), nullptr);
    gst_object_unref(bus);

    const GstStateChangeReturn change = gst_element_set_state(playbin, GST_STATE_PAUSED);
    GstState state = GST_STATE_NULL;
    // Going to PAUSED usually continues in the background, so wait for it to settle; after an
    // outright failure there is nothing to wait for.
    const GstStateChangeReturn settled =
        change == GST_STATE_CHANGE_FAILURE ? change : gst_element_get_state(playbin, &state, nullptr, kPrerollTimeout);
    if (settled == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PAUSED) {
        QMutexLocker lock(&pb->m_errorLock);
        // The pipeline's own first error says most. Without one, a state change still pending
        // means the wait ran out, and anything else is reported as undecodable.
        const QString text = !pb->m_firstError.isEmpty() ? pb->m_firstError
                             : settled == GST_STATE_CHANGE_ASYNC ? QStringLiteral("the audio did not start in time")
                                                                 : QStringLiteral("the audio cannot be decoded");
        lock.unlock();
        return fail(text);
    }
    // Called for its effect: it stores the length in m_duration, which position() uses as its
    // upper bound.
    pb->duration();
    {
        QMutexLocker lock(&pb->m_errorLock);
        // An error can be posted even though the pipeline reached PAUSED; it still counts as a
        // failure.
        if (!pb->m_firstError.isEmpty())
            return fail(pb->m_firstError);
    }
    gint audioStreams = 0;
    g_object_get(playbin, "n-audio", &audioStreams, nullptr);
    if (audioStreams < 1)
        return fail(QStringLiteral("the file holds no audio"));
    // Has to follow the preroll, since an automatic sink picks its real output only while changing
    // state.
    if (usesStandInSink(sink)) {
        if (noOutput)
            *noOutput = true;
        QMutexLocker lock(&pb->m_errorLock);
        return fail(QStringLiteral("no audio output device") +
                    (pb->m_firstWarning.isEmpty() ? QString() : QStringLiteral(" (") + pb->m_firstWarning + QLatin1Char(')')));
    }
    return pb;
}

// Order matters: going to NULL stops the streaming threads, so that none is left calling
// busHandler() with this object when the handler and the pipeline go. The pipeline is null when
// create() failed early.
GstPlayback::~GstPlayback() {
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
    }
}

void GstPlayback::play() {
    if (m_ended)
        return;
    m_playing = true;
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void GstPlayback::pause() {
    m_playing = false;
    if (!m_ended)
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
}

double GstPlayback::duration() const {
    gint64 length = 0;
    // Asked only until a positive length is known, then answered from m_duration; 2500000000 ns
    // becomes 2.5.
    if (m_duration <= 0 && !m_ended && gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length > 0)
        m_duration = static_cast<double>(length) / GST_SECOND;
    return m_duration;
}

double GstPlayback::position() const {
    // An ended track reports its full length, or 0 if the length was never known.
    if (m_ended)
        return m_duration;
    gint64 pos = 0;
    // When the query fails, the last known position is returned. The 1e12 stands in as a bound
    // while the length is unknown.
    if (gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &pos) && pos >= 0)
        m_lastPosition = std::min(static_cast<double>(pos) / GST_SECOND, m_duration > 0 ? m_duration : 1e12);
    return m_lastPosition;
}

void GstPlayback::seekTo(double seconds) {
    const gint64 target = static_cast<gint64>(std::max(0.0, seconds) * GST_SECOND);
    // Stored before the seek, so position() has the target to fall back on while the pipeline
    // cannot answer.
    m_lastPosition = std::max(0.0, seconds);
    // FLUSH drops the data already queued, so the jump is heard at once, and ACCURATE asks for the
    // exact time. 12.5 seconds becomes 12500000000 ns.
    gst_element_seek(m_pipeline, m_rate, GST_FORMAT_TIME,
                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, target,
                     GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    // A paused track is left paused at its new place.
    if (m_playing)
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void GstPlayback::setPosition(double seconds) {
    if (m_ended)
        return;
    seekTo(seconds);
}

void GstPlayback::setRate(double rate) {
    if (rate <= 0 || rate == m_rate)
        return;
    // Stored before the seek, because seekTo() reads m_rate: a new rate reaches the pipeline only
    // as part of a seek, here one to the current position.
    m_rate = rate;
    if (!m_ended)
        seekTo(position());
}

void GstPlayback::setVolume(double volume) { g_object_set(m_pipeline, "volume", volume, nullptr); }

void GstPlayback::onBusEnd(const QString& error) {
    if (m_ended)
        return;
    // Both flags change before the signal, so a receiver already sees isPlaying() as false and
    // position() at the end.
    m_ended = true;
    m_playing = false;
    emit finished(error);
}
