#include "mediaworker/gstplayback.h"

#include <gst/app/gstappsrc.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace MediaGst {
void ensureInitialized() {
    // Once, and every other caller waits until it is done: pipelines are
    // built on several threads, and GStreamer says it is initialised before
    // its registry can serve them.
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

QString errorText(void* gstMessage) {
    auto* msg = static_cast<GstMessage*>(gstMessage);
    if (!msg || GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR)
        return {};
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
// Bytes served, with what keeps them readable.
struct Held {
    QByteArray bytes;
    MediaGst::Owner owner;
};

// The bytes an application source serves, and where the next read starts.
struct Feed {
    Held held;
    std::atomic<qint64> offset{0};
};

constexpr guint kChunk = 64 * 1024;

void releaseChunk(gpointer data) { delete static_cast<Held*>(data); }

void needData(GstAppSrc* src, guint length, gpointer user) {
    auto* feed = static_cast<Feed*>(user);
    const qint64 size = feed->held.bytes.size();
    const qint64 offset = feed->offset.load();
    if (offset >= size) {
        gst_app_src_end_of_stream(src);
        return;
    }
    const qint64 count = std::min<qint64>(length > 0 ? length : kChunk, size - offset);
    // The buffer borrows the shared bytes: no copy of the file is made.
    auto* keep = new Held(feed->held);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                                    const_cast<char*>(keep->bytes.constData()) + offset,
                                                    static_cast<gsize>(count), 0, static_cast<gsize>(count), keep,
                                                    releaseChunk);
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(offset);
    feed->offset.store(offset + count);
    gst_app_src_push_buffer(src, buffer);
}

gboolean seekData(GstAppSrc*, guint64 offset, gpointer user) {
    static_cast<Feed*>(user)->offset.store(static_cast<qint64>(offset));
    return TRUE;
}

void releaseFeed(gpointer user) { delete static_cast<Feed*>(user); }

// The types a file of the allowed kinds shows on its way to sound: the
// kinds themselves, the tags in front of them and the codecs inside them.
// Typefinding and demuxing stop at anything else.
bool isAllowedType(const gchar* type) {
    static const char* const allowed[] = {
        "application/x-id3",     // a stream behind ID3 tags (MP3 mostly)
        "application/x-apetag",  // behind APE tags
        "audio/mpeg",            // MPEG audio, and AAC inside MP4
        "video/quicktime",       // MP4 and M4A: the recorder's own voice notes
        "audio/x-m4a",
        "application/ogg",
        "audio/ogg",
        "audio/x-opus",
        "audio/x-vorbis",
        "audio/x-flac",
        "audio/x-alac",
        "audio/x-wav",
        "audio/x-aiff",
        "audio/x-raw",
    };
    if (!type)
        return false;
    return std::any_of(std::begin(allowed), std::end(allowed),
                       [type](const char* a) { return std::strcmp(type, a) == 0; });
}

const gchar* typeOf(GstCaps* caps) {
    return caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : nullptr;
}

// decodebin asks, for each stream it finds, whether to go on plugging
// elements for it; anything else is shown as it is and left undecoded.
gboolean continueWith(GstElement*, GstPad*, GstCaps* caps, gpointer) { return isAllowedType(typeOf(caps)); }

// decodebin's choices for an element (GstAutoplugSelectResult, a public
// signal's enum whose header GStreamer does not install).
constexpr int kSelectTry = 0;
constexpr int kSelectSkip = 2;

// Only these elements are ever plugged, by name: the demuxers and parsers of
// the allowed kinds and the decoders of their codecs. No synthesiser,
// emulator, tracker, picture, video or subtitle element, whatever caps a
// stream claims and whatever rank an element has.
int selectFactory(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    static const char* const allowed[] = {
        "id3demux", "apedemux", "qtdemux", "oggdemux", "wavparse", "aiffparse",
        "mpegaudioparse", "aacparse", "flacparse", "opusparse", "vorbisparse",
        "mpg123audiodec", "avdec_mp3", "avdec_mp3float", "avdec_aac", "avdec_aac_fixed", "faad",
        "avdec_alac", "opusdec", "vorbisdec", "flacdec",
        // What decodebin offers when a parser's first caps say too little for
        // the decoders above (FLAC in Ogg, before its stream info is read).
        "avdec_flac", "avdec_vorbis", "avdec_opus",
    };
    const gchar* name = GST_OBJECT_NAME(factory);
    const bool wanted = name && std::any_of(std::begin(allowed), std::end(allowed),
                                            [name](const char* a) { return std::strcmp(name, a) == 0; });
    return wanted ? kSelectTry : kSelectSkip;
}

void streamExposed(GstElement*, GstPad* pad, gpointer data) {
    auto* streams = static_cast<MediaGst::DecodedStreams*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const gchar* type = typeOf(caps);
    const bool audio = type && std::strcmp(type, "audio/x-raw") == 0;
    if (caps)
        gst_caps_unref(caps);
    if (audio) {
        ++streams->audio;
        if (!streams->audioLinked.exchange(true)) {
            GstPad* in = gst_element_get_static_pad(streams->audioIn, "sink");
            gst_pad_link(pad, in);
            gst_object_unref(in);
            return;
        }
    }
    // Anything else (a picture, a video, a second audio stream) is dropped
    // as it arrives, undecoded.
    GstElement* drop = gst_element_factory_make("fakesink", nullptr);
    if (!drop)
        return;
    g_object_set(drop, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(streams->pipeline), drop);
    gst_element_sync_state_with_parent(drop);
    GstPad* in = gst_element_get_static_pad(drop, "sink");
    gst_pad_link(pad, in);
    gst_object_unref(in);
}

void allStreamsExposed(GstElement*, gpointer data) {
    static_cast<MediaGst::DecodedStreams*>(data)->allExposed = true;
}

// Playbacks are prepared and released on threads of their own: however long
// GStreamer takes over a file, the application's threads never wait for it.
std::atomic<bool> g_quitting{false};
constexpr double kExitWaitSeconds = 2.0;

QThreadPool& playbackPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        qAddPostRoutine([] {
            g_quitting = true;
            // Preparations look at the flag while they wait; a pipeline
            // still being released is not waited for past this.
            playbackPool().waitForDone(int(kExitWaitSeconds * 1000));
        });
        return p;
    }();
    return *pool;
}

// How long a pipeline may take to preroll (real time: a bound on the engine,
// on a thread of its own, not a wait of the application's).
constexpr qint64 kPrerollMs = 5000;
}  // namespace

void MediaGst::serveBytes(GstElement* appsrc, const QByteArray& bytes, Owner owner) {
    auto* feed = new Feed;
    feed->held = Held{bytes, std::move(owner)};
    // Seekable, pushed: a parser that could pull (AIFF's, WAV's) would start
    // pulling as soon as decodebin plugs it, before its output is linked,
    // and at times stop there for good ("not-linked").
    g_object_set(appsrc, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "size", static_cast<gint64>(bytes.size()),
                 nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = needData;
    callbacks.seek_data = seekData;
    gst_app_src_set_callbacks(GST_APP_SRC(appsrc), &callbacks, feed, releaseFeed);
}

QString MediaGst::notAudio(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return QStringLiteral("no data");
    ensureInitialized();
    // The bytes are looked at where they are: nothing is copied.
    GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
    GstCaps* caps = gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8*>(bytes.constData()),
                                                  static_cast<gsize>(bytes.size()), &probability);
    const gchar* type = typeOf(caps);
    const QString found = type ? QString::fromUtf8(type) : QString();
    const bool audio = isAllowedType(type);
    if (caps)
        gst_caps_unref(caps);
    if (audio)
        return {};
    return found.isEmpty() ? QStringLiteral("of no known type") : found;
}

bool MediaGst::addAudioDecoder(GstElement* pipeline, const QByteArray& bytes, GstElement* audioIn,
                               DecodedStreams* streams, Owner owner) {
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    if (!src || !decoder) {
        for (GstElement* made : {src, decoder})
            if (made)
                gst_object_unref(made);
        return false;
    }
    streams->pipeline = pipeline;
    streams->audioIn = audioIn;
    serveBytes(src, bytes, std::move(owner));
    g_object_set(src, "format", GST_FORMAT_BYTES, nullptr);
    g_signal_connect(decoder, "autoplug-continue", G_CALLBACK(continueWith), nullptr);
    g_signal_connect(decoder, "autoplug-select", G_CALLBACK(selectFactory), nullptr);
    g_signal_connect(decoder, "pad-added", G_CALLBACK(streamExposed), streams);
    g_signal_connect(decoder, "no-more-pads", G_CALLBACK(allStreamsExposed), streams);
    gst_bin_add_many(GST_BIN(pipeline), src, decoder, nullptr);
    return gst_element_link(src, decoder);
}

// What a playback and its pipeline's threads share. The pipeline and its
// elements belong to whoever holds it last: the preparing job, then the
// playback, then the job that releases it.
struct GstPlayback::Shared : std::enable_shared_from_this<GstPlayback::Shared> {
    QByteArray bytes;
    MediaGst::Owner keep;  // keeps the bytes readable
    QString sinkDescription;
    GstPlayback* owner = nullptr;  // main thread only
    std::atomic<bool> abandoned{false};
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstElement* volume = nullptr;
    MediaGst::DecodedStreams streams;
    QMutex lock;
    QString firstError;
    QString firstWarning;
};

struct GstPlayback::Outcome {
    bool ok = false;
    QString error;
    bool noOutput = false;
};

// Runs on the posting thread. Every message is dropped here, and a dropped
// message is the handler's to unref: one kept would hold its element, and so
// the pipeline, for good.
int GstPlayback::busHandler(void*, void* message, void* data) {
    auto* msg = static_cast<GstMessage*>(message);
    Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    if (type == GST_MESSAGE_WARNING) {
        // An automatic sink says here why it could not open a device.
        GError* err = nullptr;
        gst_message_parse_warning(msg, &err, nullptr);
        QMutexLocker lock(&shared->lock);
        if (shared->firstWarning.isEmpty() && err)
            shared->firstWarning = QString::fromUtf8(err->message);
        if (err)
            g_error_free(err);
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }
    if (type != GST_MESSAGE_EOS && type != GST_MESSAGE_ERROR) {
        gst_message_unref(msg);
        return GST_BUS_DROP;
    }
    QString error;
    if (type == GST_MESSAGE_ERROR) {
        error = MediaGst::errorText(msg);
        QMutexLocker lock(&shared->lock);
        if (shared->firstError.isEmpty())
            shared->firstError = error;
    }
    // Streaming threads hand over to the main thread; the playback may be
    // gone by the time the hand-over runs.
    std::weak_ptr<Shared> weak = shared->weak_from_this();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, error] {
            if (const std::shared_ptr<Shared> s = weak.lock(); s && s->owner)
                s->owner->onBusEnd(error);
        },
        Qt::QueuedConnection);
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
        if (parent)
            gst_object_unref(parent);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return standIn;
}

std::unique_ptr<GstPlayback> GstPlayback::prepare(const QByteArray& bytes, const QString& sinkDescription,
                                                  MediaGst::Owner owner) {
    std::unique_ptr<GstPlayback> pb(new GstPlayback);
    auto shared = std::make_shared<Shared>();
    shared->bytes = bytes;
    shared->keep = std::move(owner);
    shared->sinkDescription = sinkDescription;
    shared->owner = pb.get();
    pb->m_shared = shared;
    playbackPool().start([shared] {
        const Outcome outcome = build(*shared);
        if (!outcome.ok) {
            // Nothing of a refused file is kept: stopped and gone here.
            std::shared_ptr<Shared> keep = shared;
            release(keep);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [shared, outcome] {
                if (shared->owner)
                    shared->owner->onPrepared(outcome);
                else if (outcome.ok)
                    release(shared);  // nobody wants it any more
            },
            Qt::QueuedConnection);
    });
    return pb;
}

// On a worker thread: the bytes are looked at first, and a pipeline is built
// and prerolled only for audio.
GstPlayback::Outcome GstPlayback::build(Shared& s) {
    Outcome out;
    auto fail = [&out](const QString& text) {
        out.error = text;
        return out;
    };
    if (s.bytes.isEmpty())
        return fail(QStringLiteral("no audio data"));
    if (s.abandoned || g_quitting)
        return fail(QStringLiteral("abandoned"));
    if (const QString refused = MediaGst::notAudio(s.bytes); !refused.isEmpty())
        return fail(QStringLiteral("not audio (%1)").arg(refused));

    GError* parseError = nullptr;
    GstElement* sink = gst_parse_bin_from_description(s.sinkDescription.toUtf8().constData(), TRUE, &parseError);
    if (!sink) {
        const QString text = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("no audio output");
        if (parseError)
            g_error_free(parseError);
        return fail(text);
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
    GstElement* convertOut = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    if (!convert || !tempo || !convertOut || !resample || !volume) {
        for (GstElement* made : {sink, pipeline, convert, tempo, convertOut, resample, volume})
            if (made)
                gst_object_unref(made);
        return fail(QStringLiteral("missing GStreamer elements (audioconvert, scaletempo, volume)"));
    }
    s.pipeline = pipeline;
    s.sink = sink;
    s.volume = volume;
    // The handler holds what it writes to until release() takes it away.
    GstBus* bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, reinterpret_cast<GstBusSyncHandler>(&GstPlayback::busHandler),
                             new std::shared_ptr<Shared>(s.shared_from_this()),
                             [](gpointer held) { delete static_cast<std::shared_ptr<Shared>*>(held); });
    gst_object_unref(bus);
    gst_bin_add_many(GST_BIN(pipeline), convert, tempo, convertOut, resample, volume, sink, nullptr);
    if (!gst_element_link_many(convert, tempo, convertOut, resample, volume, sink, nullptr) ||
        !MediaGst::addAudioDecoder(pipeline, s.bytes, convert, &s.streams, s.keep))
        return fail(QStringLiteral("the audio pipeline cannot be built"));

    auto firstError = [&s] {
        QMutexLocker lock(&s.lock);
        return s.firstError;
    };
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
            return fail(QStringLiteral("the file holds no audio"));
        if (const QString error = firstError(); !error.isEmpty())
            return fail(error);
        if (s.abandoned || g_quitting)
            return fail(QStringLiteral("abandoned"));
        if (clock.elapsed() > kPrerollMs)
            return fail(QStringLiteral("the audio did not start in time"));
    }
    if (const QString error = firstError(); !error.isEmpty())
        return fail(error);
    if (settled == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PAUSED)
        return fail(QStringLiteral("the audio cannot be decoded"));
    if (s.streams.audio < 1)
        return fail(QStringLiteral("the file holds no audio"));
    if (usesStandInSink(sink)) {
        out.noOutput = true;
        QMutexLocker lock(&s.lock);
        return fail(QStringLiteral("no audio output device") +
                    (s.firstWarning.isEmpty() ? QString() : QStringLiteral(" (") + s.firstWarning + QLatin1Char(')')));
    }
    out.ok = true;
    return out;
}

// Stops and frees the pipeline, on the calling worker thread or, from the
// main thread, on one of the pool's.
void GstPlayback::release(const std::shared_ptr<Shared>& shared) {
    auto stop = [shared] {
        GstElement* pipeline = std::exchange(shared->pipeline, nullptr);
        shared->sink = nullptr;
        shared->volume = nullptr;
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
        playbackPool().start(stop);
    else
        stop();
}

void GstPlayback::onPrepared(const Outcome& outcome) {
    if (outcome.ok) {
        m_pipeline = m_shared->pipeline;
        m_sink = m_shared->sink;
        m_volume = m_shared->volume;
        duration();
    }
    emit prepared(outcome.ok, outcome.error, outcome.noOutput);
}

GstPlayback::~GstPlayback() {
    m_shared->owner = nullptr;
    m_shared->abandoned = true;
    // Once prepared the pipeline is this playback's to give away; before,
    // the preparation still holds it and releases it when it ends.
    if (m_pipeline)
        release(m_shared);
}

void GstPlayback::play() {
    if (!m_pipeline || m_ended)
        return;
    m_playing = true;
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void GstPlayback::pause() {
    m_playing = false;
    if (m_pipeline && !m_ended)
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
}

double GstPlayback::duration() const {
    gint64 length = 0;
    if (m_sink && m_duration <= 0 && !m_ended && gst_element_query_duration(m_sink, GST_FORMAT_TIME, &length) &&
        length > 0)
        m_duration = static_cast<double>(length) / GST_SECOND;
    return m_duration;
}

double GstPlayback::position() const {
    if (m_ended)
        return m_duration;
    gint64 pos = 0;
    if (m_sink && gst_element_query_position(m_sink, GST_FORMAT_TIME, &pos) && pos >= 0)
        m_lastPosition = static_cast<double>(pos) / GST_SECOND;  // past a length a header told, too
    return m_lastPosition;
}

void GstPlayback::seekTo(double seconds) {
    if (!m_pipeline)
        return;
    const gint64 target = static_cast<gint64>(std::max(0.0, seconds) * GST_SECOND);
    m_lastPosition = std::max(0.0, seconds);
    gst_element_seek(m_pipeline, m_rate, GST_FORMAT_TIME,
                     static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, target,
                     GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    if (m_playing)
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

void GstPlayback::setPosition(double seconds) {
    if (m_ended)
        return;
    seekTo(seconds);
}

void GstPlayback::setRate(double rate) {
    if (!m_pipeline || rate <= 0 || rate == m_rate)
        return;
    m_rate = rate;
    if (!m_ended)
        seekTo(position());
}

void GstPlayback::setVolume(double volume) {
    if (m_volume)
        g_object_set(m_volume, "volume", volume, nullptr);
}

void GstPlayback::onBusEnd(const QString& error) {
    if (m_ended || !m_pipeline)
        return;
    m_ended = true;
    m_playing = false;
    emit finished(error);
}
