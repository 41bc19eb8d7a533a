#pragma once
#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <sys/types.h>

// A private PulseAudio daemon for one test process, in a folder of its own:
// no system instance and no real device. Its output is a null sink
// ("speakers", whose monitor tells what was played); its input is a pipe
// source ("microphone") fed in real time with a sine tone or a file's sound.
// Both behave as a desktop's devices do: the output renders no further ahead
// than a sound card's buffer, and the daemon and the feeder run ahead of
// ordinary threads where the system allows it, so a busy machine holds up
// neither. The feeder is a process of its own, so the microphone goes on
// capturing while the test's process is held up, as a real one does.
// The daemon ends with stop(), with the object, or with the test process.
class PulseServer {
public:
    struct Options {
        bool microphone = true;  // without: the server has no source but the output's monitor
        bool output = true;      // without: no sink at all
        double toneHz = 440;     // the microphone's sine tone ...
        double toneAmplitude = 0.3;
        // ... or the samples of a file played in a loop instead: 16-bit
        // little-endian mono at 48 kHz, raw or in a WAV container.
        QString inputFile;
    };

    PulseServer() = default;
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool start() { return start(Options{}); }
    bool start(const Options& options);
    void stop();
    bool isRunning() const;

    // "unix:<folder>/native".
    QString address() const;
    // What a client process needs to reach this server (and no other).
    QProcessEnvironment clientEnvironment() const;
    // The same in this process's own environment, for the sound-server
    // clients it makes itself; stop() puts the earlier values back.
    void useInThisProcess();

    QString sinkName() const { return QStringLiteral("speakers"); }
    QString sinkMonitor() const { return sinkName() + QStringLiteral(".monitor"); }
    QString sourceName() const { return QStringLiteral("microphone"); }

    // The RMS level (dBFS) of what the output played during the next `ms`
    // milliseconds (the event loop runs meanwhile); -700 for digital silence
    // or when nothing could be recorded.
    double outputLevelDb(int ms = 300);

    // Records the output's monitor for as long as it lives, so levels can be
    // read at any moment without starting a recorder each time.
    class OutputMeter {
    public:
        explicit OutputMeter(PulseServer& server);
        ~OutputMeter();
        // The RMS level (dBFS) of the last `ms` milliseconds recorded; -700
        // for silence or before anything was recorded.
        double levelDb(int ms = 100);

    private:
        QProcess m_recorder;
        QByteArray m_samples;  // the last seconds, 16-bit mono at 48 kHz
    };
    // Puts a short mark into the microphone's sound: from its next 10 ms
    // chunk on, the feeder writes `ms` of a sine tone of `hz` (at the tone's
    // amplitude) instead of its own sound, then goes on with that. Returns
    // the CLOCK_MONOTONIC time, in nanoseconds, just after the chunk that
    // begins the mark went into the microphone's pipe (waiting for it, which
    // takes up to 10 ms), or -1 when it did not within a second or there is
    // no microphone. A mark lasts at most a second; a mark asked for while
    // the one before is still being written waits for it.
    qint64 markMicrophone(double hz, int ms);

    // How many streams record the microphone (recording the output's monitor
    // does not count).
    int recordingStreams();
    // Runs pactl against this server and returns its standard output.
    QString pactl(const QStringList& arguments, int timeoutMs = 5000);
    // What the daemon wrote so far.
    QString log() const;

private:
    void startFeeder();
    void stopFeeder();
    void restoreEnvironment();

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_daemon;
    pid_t m_feeder = -1;
    // Shared with the feeder (an anonymous mapping made before the fork).
    struct FeederShared;
    FeederShared* m_shared = nullptr;
    double m_amplitude = 0.3;
    QByteArray m_loop;  // the microphone's samples, played in a loop
    QHash<QByteArray, std::optional<QByteArray>> m_savedEnvironment;
};
