#include "mediaworker/mediagst.h"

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

}  // namespace

void MediaGst::serveBytes(GstElement* appsrc, const QByteArray& bytes, Owner owner) {
    auto* feed = new Feed;
    feed->held = Held{bytes, std::move(owner)};
    // Seekable, pushed: a parser that could pull (AIFF's, WAV's) would start
    // pulling as soon as decodebin plugs it, before its output is linked,
    // and at times stop there for good ("not-linked"). Ogg is pulled: its
    // demuxer refuses a seek while it pushes until it has looked for the
    // stream's end, and seeks by guesses when it does.
    const bool ogg = bytes.startsWith("OggS");
    g_object_set(appsrc, "stream-type", ogg ? GST_APP_STREAM_TYPE_RANDOM_ACCESS : GST_APP_STREAM_TYPE_SEEKABLE,
                 "size", static_cast<gint64>(bytes.size()), nullptr);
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
