#pragma once
// A decoder of pictures and video that only counts how often it is made.
// Registered above every real one, it is what any pipeline of this process
// would plug first for a picture or a video stream: while it counts 0, no
// picture or video was ever decoded.
#include <gst/gst.h>

#include <QtGlobal>
#include <atomic>

namespace DecoderSpy {
inline std::atomic<int>& made() {
    static std::atomic<int> count{0};
    return count;
}

struct Element {
    GstElement parent;
};
struct ElementClass {
    GstElementClass parent;
};

inline void classInit(gpointer klass, gpointer) {
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("image/svg+xml; image/png; image/jpeg; image/gif; image/bmp; image/webp; image/x-icon; "
                        "image/tiff; video/x-jpeg; video/x-h264; video/x-h265; video/x-vp8; video/x-vp9; "
                        "video/x-theora; video/mpeg; video/x-av1"));
    static GstStaticPadTemplate src =
        GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Decoder spy", "Codec/Decoder/Video/Image",
                                          "Counts the pictures and videos a pipeline would decode", "Brelo tests");
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_add_static_pad_template(element, &src);
}

inline void instanceInit(GTypeInstance*, gpointer) { ++made(); }

// Registers the spy once; call after GStreamer is started and before any
// pipeline is built.
inline void install() {
    static const bool done = [] {
        const GType type = g_type_register_static_simple(GST_TYPE_ELEMENT, "BreloDecoderSpy", sizeof(ElementClass),
                                                         classInit, sizeof(Element), instanceInit, GTypeFlags(0));
        return gst_element_register(nullptr, "brelodecoderspy", GST_RANK_PRIMARY + 1000, type) == TRUE;
    }();
    Q_UNUSED(done);
}
}  // namespace DecoderSpy
