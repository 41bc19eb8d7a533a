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

// One track played from bytes in memory: a decoder kept to audio (above),
// scaletempo (faster rates keep their pitch), a volume, and the output
// element named by the settings. A playback is prepared off the main thread
// and plays only once its pipeline has prerolled, so a file that is not
// audio, or cannot be decoded, never plays; neither preparing nor destroying
// one ever makes the calling thread wait for GStreamer.
class GstPlayback : public QObject {
    Q_OBJECT
public:
    // Starts preparing a playback of the bytes on a worker thread: bytes
    // that are not audio are refused before a pipeline is built (notAudio),
    // anything else is built and prerolled. `prepared` follows on this
    // thread; until then nothing here plays.
    static std::unique_ptr<GstPlayback> prepare(const QByteArray& bytes, const QString& sinkDescription,
                                                MediaGst::Owner owner = {});
    // Whether an automatic sink inside `sink` settled for its silent stand-in.
    static bool usesStandInSink(GstElement* sink);
    // Hands the pipeline to a worker thread, which stops and releases it.
    ~GstPlayback() override;

    bool isReady() const { return m_pipeline != nullptr; }
    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    double position() const;  // seconds of the track
    // Seconds; 0 while GStreamer cannot tell (a headerless MP3 at a constant
    // bit rate, say), asked again on each call until it can.
    double duration() const;
    void setPosition(double seconds);
    void setRate(double rate);
    void setVolume(double volume);

signals:
    // The outcome of prepare(): ready to play, or why not; `noOutput` when
    // it failed for want of a sound output (an automatic sink that found no
    // device falls back to a silent stand-in, which would play to nobody).
    void prepared(bool ok, const QString& error, bool noOutput);
    // The end of the stream, or an error while playing (`error` non-empty).
    void finished(const QString& error);

private:
    struct Shared;
    struct Outcome;
    GstPlayback() = default;
    static Outcome build(Shared& shared);
    static void release(const std::shared_ptr<Shared>& shared);
    void onPrepared(const Outcome& outcome);
    void seekTo(double seconds);
    void onBusEnd(const QString& error);
    static int busHandler(void* bus, void* message, void* shared);

    std::shared_ptr<Shared> m_shared;
    GstElement* m_pipeline = nullptr;  // set once prepared
    // The sound output: position and length are asked of it, not of the
    // pipeline, whose other sinks drop what is not audio as fast as it comes.
    GstElement* m_sink = nullptr;
    GstElement* m_volume = nullptr;
    mutable double m_duration = 0;
    double m_rate = 1.0;
    bool m_playing = false;
    bool m_ended = false;
    mutable double m_lastPosition = 0;
};
