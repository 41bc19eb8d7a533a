#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A private PulseAudio sound server for one test process, as a desktop has
// it: one output (a null sink that plays to nobody, in real time, with the
// monitor every output has) and, when asked, a microphone (a null source that
// hears silence). start() points this process at it (PULSE_SERVER); stop()
// takes it away, as on a machine without a sound server, until start() again.
class SoundDaemon {
public:
    SoundDaemon();
    ~SoundDaemon();

    // False when Debian's pulseaudio is missing or does not come up.
    bool start(bool withMicrophone = false);
    void stop();
    bool isRunning() const;
    QString server() const;  // "unix:<socket>"
    QString log() const;     // what the daemon wrote

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_log;
};
