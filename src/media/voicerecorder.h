#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>
#include <QtQml/qqmlregistration.h>

typedef struct _GstElement GstElement;

// Minutes, a colon and two-digit seconds of a duration ("%d:%02d"), rounded
// to the nearest second, halves away from zero; negative values give 0:00.
QString formatVoiceDuration(double seconds);

// Records one voice message at a time: the audio source of the settings,
// 44.1 kHz mono, AAC at 64 kbit/s in an MPEG-4 file "voice-<UUID>.m4a" in
// the private temporary folder. The file is deleted when the recording ends.
class VoiceRecorder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to its screen")
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
public:
    struct Recording {
        QByteArray data;
        double duration = 0;
    };

    explicit VoiceRecorder(QObject* parent = nullptr);
    ~VoiceRecorder() override;

    bool isRecording() const { return m_isRecording; }
    double elapsed() const { return m_elapsed; }

    // Whether a microphone exists: an audio capture device other than a
    // sound server's monitor of its outputs.
    QCoro::Task<bool> requestPermission();
    // False, keeping the running recording, while one runs.
    Q_INVOKABLE bool start();
    // The whole file once the muxer has finished it (at most 2 s), or nothing
    // for a recording under one second or one that could not be read.
    QCoro::Task<std::optional<Recording>> stop();
    Q_INVOKABLE void cancel();

    QString fileName() const { return m_filePath; }  // tests

signals:
    void isRecordingChanged();
    void elapsedChanged();

private:
    void stopClock();
    void setRecording(bool on);
    void teardown();
    double recordedSeconds() const;

    bool m_isRecording = false;
    double m_elapsed = 0;
    GstElement* m_pipeline = nullptr;
    QString m_filePath;
    QTimer m_timer;
    std::optional<QDateTime> m_startedAt;
};
