#pragma once
#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>

typedef struct _GstElement GstElement;

namespace MediaGst {
// GStreamer is started once per process, on first use.
void ensureInitialized();
// The description of a GStreamer error message, "" when there is none.
QString errorText(void* gstMessage);
// Makes an application source serve the bytes, seekable, without copying them.
void serveBytes(GstElement* appsrc, const QByteArray& bytes);
}  // namespace MediaGst

// One track played from bytes in memory: playbin fed by an application
// source, scaletempo as its audio filter (faster rates keep their pitch),
// the output element named by the settings. A playback exists only once its
// pipeline has prerolled, so a file that cannot be decoded never makes one.
class GstPlayback : public QObject {
    Q_OBJECT
public:
    // Builds and prerolls a pipeline for the bytes; null with `error` set
    // when that fails. `noOutput` tells whether it failed for want of a
    // sound output: an automatic sink that found no device falls back to a
    // silent stand-in, which would play the track to nobody.
    static std::unique_ptr<GstPlayback> create(const QByteArray& bytes, const QString& sinkDescription,
                                               QString* error, bool* noOutput = nullptr);
    // Whether an automatic sink inside `sink` settled for its silent stand-in.
    static bool usesStandInSink(GstElement* sink);
    ~GstPlayback() override;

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
    // The end of the stream, or an error while playing (`error` non-empty).
    void finished(const QString& error);

private:
    GstPlayback() = default;
    void seekTo(double seconds);
    void onBusEnd(const QString& error);
    static int busHandler(void* bus, void* message, void* self);

    GstElement* m_pipeline = nullptr;
    QByteArray m_bytes;
    mutable double m_duration = 0;
    double m_rate = 1.0;
    bool m_playing = false;
    bool m_ended = false;
    mutable double m_lastPosition = 0;
    QMutex m_errorLock;
    QString m_firstError;
    QString m_firstWarning;
};
