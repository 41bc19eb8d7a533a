#pragma once
#include <QByteArray>
#include <QObject>
#include <memory>
#include <optional>

#include "media/mediawire.h"
#include "mediaworker/mediagst.h"

typedef struct _GstElement GstElement;

// A track's sound, decoded from bytes in memory for the application to play:
// a decoder kept to audio (MediaGst::addAudioDecoder), then the sound
// converted to what the wire carries (MediaWire::kPcmRate, two channels,
// 16-bit). It decodes only as far ahead as it is pulled: a full queue holds
// the decoder back. A stream is prepared off the main thread, and neither
// preparing nor destroying one makes the calling thread wait for GStreamer.
class PcmStream : public QObject {
    Q_OBJECT
public:
    // What the stream and its pipeline's threads share (opaque).
    struct Shared;

    // Starts preparing on a worker thread: a pipeline is built and decoded
    // up to its first sound, while the bytes are typefound; bytes that are
    // not audio are refused as such. `prepared` follows on this thread.
    static std::unique_ptr<PcmStream> prepare(const QByteArray& bytes, MediaGst::Owner owner = {});
    // Hands the pipeline to a worker thread, which stops and releases it.
    ~PcmStream() override;

    bool isReady() const { return m_pipeline != nullptr; }
    // The engine's estimate of the track's length; 0 while it cannot tell.
    double duration() const;

    struct Chunk {
        qint64 frame = 0;  // where its first sample lies in the track
        QByteArray bytes;
    };
    // Sound decoded and waiting, at most `maxBytes` of it (whole samples of
    // both channels); none when nothing waits now. Never blocks.
    std::optional<Chunk> pull(qint64 maxBytes);
    // Whether the whole track has been pulled (or decoding failed: error()).
    bool atEnd() const;
    std::optional<MediaWire::Failure> error() const;
    // Starts over at the position: what is pulled next is sound from there.
    void seek(double seconds);
    // Starts measuring the track's length on a worker thread, apart from
    // the playback: the whole track decoded (AudioLevels), whatever its
    // headers say or the engine estimates. `measured` follows on this
    // thread, unless the stream is gone by then.
    void measure();

signals:
    // The outcome of prepare(): ready, or why not.
    void prepared(bool ok, MediaWire::Failure why);
    // Sound may be waiting, or the end was reached (told from the decoder's
    // threads, at most once until the next pull finds nothing).
    void available();
    // The track's length as decoded, in seconds; 0 when it could not be
    // measured (a decode that failed, passed its time, or a track longer
    // than AudioLevels reads).
    void measured(double seconds);

private:
    PcmStream() = default;
    static bool build(Shared& shared, MediaWire::Failure* why);
    static void release(const std::shared_ptr<Shared>& shared);
    bool takeSample();

    std::shared_ptr<Shared> m_shared;
    GstElement* m_pipeline = nullptr;  // set once prepared
    GstElement* m_sink = nullptr;
    // The sample being handed out, and how much of it is out.
    QByteArray m_pending;
    qint64 m_pendingFrame = 0;
    qint64 m_nextFrame = 0;  // where the sound pulled so far ends
    mutable double m_duration = 0;
};
