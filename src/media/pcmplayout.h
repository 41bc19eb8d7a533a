#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

typedef struct _GstElement GstElement;

// The window's half of a playback: sound already decoded (raw samples as
// the media process hands them, MediaWire's format) played on the output
// the settings name, with the speed kept at its pitch (scaletempo) and a
// volume. Nothing here reads a container or decodes anything: it takes raw
// samples only. The producer is told where to start over (a seek, a new
// speed) and when more is wanted; sound of an older start is dropped.
class PcmPlayout : public QObject {
    Q_OBJECT
public:
    // Builds the pipeline and starts it towards its first sound; `prerolled`
    // follows once the first sound has reached the output (or it failed).
    PcmPlayout(const QString& sinkDescription, qint64 bufferBytes, QObject* parent = nullptr);
    ~PcmPlayout() override;

    // Sound for the start numbered `epoch` (see seekRequested), its first
    // sample at `frame` in the track when it is the first of that start;
    // sound of another start is dropped. False when it was dropped.
    bool push(quint32 epoch, qint64 frame, const QByteArray& samples);
    // The track has no more sound after what was pushed for `epoch`.
    void endOfStream(quint32 epoch);
    quint32 epoch() const;
    // Where the sound pushed for this start ends, in seconds of the track.
    double pushedUpTo() const;
    // Bytes of sound waiting to be played (not yet taken by the output).
    qint64 queuedBytes() const;
    qint64 bufferBytes() const { return m_bufferBytes; }

    bool isPrerolled() const { return m_prerolled; }
    void play();
    void pause();
    bool isPlaying() const { return m_playing; }
    double position() const;  // seconds of the track
    void seek(double seconds);
    void setRate(double rate);
    double rate() const { return m_rate; }
    void setVolume(double volume);

    // Starts GStreamer here ahead of the first playback, off this thread.
    static void warmUp();
    // Whether an automatic sink inside `sink` settled for its silent stand-in.
    static bool usesStandInSink(GstElement* sink);

signals:
    // The first sound reached the output; or why not (`noOutput` when for
    // want of a sound output).
    void prerolled(bool ok, const QString& error, bool noOutput);
    // The producer starts over at `seconds`: what it sends from now on
    // belongs to `epoch`.
    void seekRequested(quint32 epoch, double seconds);
    // The output has taken enough that more sound is wanted.
    void wantsMore();
    // The end of the track was played, or an error ended it.
    void ended(const QString& error);

private:
    struct Shared;
    void onBus(int type, const QString& error);
    // The pipeline's callbacks (GStreamer's signatures, on its threads).
    static void needData(void* src, unsigned length, void* shared);
    static int seekData(void* src, quint64 offset, void* shared);
    static int busMessage(void* bus, void* message, void* shared);
    bool build(const QString& sinkDescription);

    std::shared_ptr<Shared> m_shared;
    GstElement* m_pipeline = nullptr;
    GstElement* m_src = nullptr;
    GstElement* m_sink = nullptr;
    GstElement* m_volume = nullptr;
    qint64 m_bufferBytes;
    double m_rate = 1.0;
    bool m_playing = false;
    bool m_prerolled = false;
    bool m_ended = false;
    bool m_failed = false;
    mutable double m_lastPosition = 0;
};
