// A GStreamer plugin for the tests: a decoder of pictures, video and
// synthesised music that only counts how often it is made, registered above
// every real one. The media process loads it when a test names its folder
// (GST_PLUGIN_PATH): any pipeline there that plugged a decoder by the caps a
// stream claims would plug it first. Each instance made appends a byte to
// the file BRELO_DECODER_SPY_FILE names, so the test counts across processes.
#include <fcntl.h>
#include <gst/gst.h>
#include <unistd.h>

namespace {
struct Element {
    GstElement parent;
};
struct ElementClass {
    GstElementClass parent;
};

void classInit(gpointer klass, gpointer) {
    static GstStaticPadTemplate sink = GST_STATIC_PAD_TEMPLATE(
        "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
        GST_STATIC_CAPS("image/svg+xml; image/png; image/jpeg; image/gif; image/bmp; image/webp; image/x-icon; "
                        "image/tiff; video/x-jpeg; video/x-h264; video/x-h265; video/x-vp8; video/x-vp9; "
                        "video/x-theora; video/mpeg; video/x-av1; audio/midi; audio/riff-midi; audio/x-midi-event; "
                        "audio/x-mod; audio/x-it; audio/x-xm; audio/x-s3m; audio/x-nsf; audio/x-spc; audio/x-sid; "
                        "audio/x-gbs; audio/x-vgm; audio/x-ay; audio/x-gym; audio/x-hes; audio/x-kss; audio/x-sap"));
    static GstStaticPadTemplate src = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Decoder spy", "Codec/Decoder/Audio/Video/Image",
                                          "Counts the pictures, videos and synthesised music a pipeline would decode",
                                          "Brelo tests");
    gst_element_class_add_static_pad_template(element, &sink);
    gst_element_class_add_static_pad_template(element, &src);
}

void instanceInit(GTypeInstance*, gpointer) {
    static const char line[] = "brelo decoder spy: made\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
}

gboolean pluginInit(GstPlugin* plugin) {
    const GType type = g_type_register_static_simple(GST_TYPE_ELEMENT, "BreloDecoderSpy", sizeof(ElementClass),
                                                     classInit, sizeof(Element), instanceInit, GTypeFlags(0));
    return gst_element_register(plugin, "brelodecoderspy", GST_RANK_PRIMARY + 1000, type);
}
}  // namespace

#define PACKAGE "brelo-tests"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, brelodecoderspy, "Counts decoders made", pluginInit, "1.0",
                  "LGPL", "brelo-tests", "https://brelo.test")
