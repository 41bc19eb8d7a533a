#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <functional>

class QProcess;

// How the window starts a media process (brelo-media, src/mediaworker) and
// finds it again. The process gets nothing of the window's but its socket:
//  - descriptor 3 is its end of the socket; every other descriptor of the
//    window is closed as the program starts; standard input is /dev/null;
//  - its standard output and error are a pipe of their own, read here into
//    the log in bounded amounts (a flood costs the window nothing: past its
//    budget the rest is dropped there, never waited for);
//  - its environment is empty but for what GStreamer needs to find its
//    registry and plugins (nothing of the user's session: no display, bus,
//    runtime folder, sound server or home);
//  - its address space, open files and core dumps are limited, and it ends
//    should the window die (a parent-death signal).
// A line of it that says a layer of its narrowing is missing (the kernel
// refused it) is logged once per run.
namespace MediaLaunch {
struct Limits {
    qint64 addressSpaceBytes = 0;
    int openFiles = 0;
    int nice = 0;  // its priority below the window's (0: the same)
};

// Sets `process` up to start the media program with `socketEnd` as its
// socket. Call started() once QProcess::start() has returned.
void prepare(QProcess* process, int socketEnd, const Limits& limits);
// Closes this process's copy of what only the new one needs.
void started(QProcess* process);

// The environment a media process gets, made from the window's.
QProcessEnvironment environment(const QProcessEnvironment& window);

// The media program's own process: the one launched or, where that one
// started it in a pid namespace of its own, its child. 0 for 0.
qint64 workerPid(qint64 launched);

// How much of a process's output is logged at most: lines and bytes.
constexpr int kOutputLines = 64;
constexpr int kOutputBytes = 16 * 1024;

// Tests hear every line of output logged (a plugin of theirs says what it
// was asked to do in the media process).
void setOutputListenerForTests(std::function<void(const QString& line)> listener);
}  // namespace MediaLaunch
