#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;

namespace MediaGst {
// GStreamer is started once per process, on first use.
void ensureInitialized();
// The description of a GStreamer error message, "" when there is none.
QString errorText(void* gstMessage);
// What keeps bytes served without a copy readable (a mapping of the file
// they are in): held until the last buffer made of them is gone.
using Owner = std::shared_ptr<const void>;
// Makes an application source serve the bytes, seekable, without copying them.
void serveBytes(GstElement* appsrc, const QByteArray& bytes, Owner owner = {});

// Why bytes are not decoded as audio, found by GStreamer's typefinding on
// the bytes themselves before anything is built: "" for one of the kinds
// voice notes and songs come in (MPEG audio, MP4 and M4A, Ogg, FLAC, WAV and
// AIFF, a stream behind ID3 or APE tags); otherwise the type found
// ("image/svg+xml", "audio/midi"), or that no type was found. What a
// container holds besides those kinds is kept out as it is read
// (addAudioDecoder).
QString notAudio(const QByteArray& bytes);

// What a decoder of bytes has shown of their streams so far. Its streaming
// threads write it: it must outlive them (until its pipeline is set to NULL).
struct DecodedStreams {
    std::atomic<int> audio{0};              // streams of decoded audio
    std::atomic<bool> allExposed{false};    // the decoder has shown every stream
    std::atomic<bool> audioLinked{false};
    GstElement* pipeline = nullptr;
    GstElement* audioIn = nullptr;
};
// Adds to `pipeline` an application source serving `bytes` and a decoder
// that plugs only the demuxers, parsers and decoders of the allowed kinds
// (by name): a stream of any other kind (a cover picture, a video,
// subtitles, MIDI inside a container) is never decoded and ends unread in a
// sink that drops it. The first stream of decoded audio is linked to
// `audioIn`, an element already in `pipeline`. False when GStreamer lacks
// the elements.
bool addAudioDecoder(GstElement* pipeline, const QByteArray& bytes, GstElement* audioIn, DecodedStreams* streams,
                     Owner owner = {});
}  // namespace MediaGst
