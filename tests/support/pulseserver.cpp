#include "support/pulseserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support/childprocess.h"

namespace {
constexpr int kRate = 48000;
constexpr int kChunkMs = 10;
constexpr int kStartTimeoutMs = 60000;  // ends as soon as the daemon answers

constexpr int kMarkMaxSamples = kRate;  // a second

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString fifoPath(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("microphone.fifo")); }
QString logPath(const QTemporaryDir& dir) { return dir.filePath(QStringLiteral("daemon.log")); }

// A second of the tone as 16-bit samples; a whole number of periods for
// whole-hertz tones, so the loop joins without a click.
QByteArray tone(double hz, double amplitude) {
    QByteArray out(kRate * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(out.data());
    for (int i = 0; i < kRate; ++i)
        samples[i] = qint16(std::lround(std::sin(2 * M_PI * hz * i / kRate) * amplitude * 32767));
    return out;
}

// The samples of a raw file or of a WAV file's "data" chunk.
QByteArray samplesOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    if (!bytes.startsWith("RIFF"))
        return bytes;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (id == "data")
            return bytes.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}
}  // namespace

// What the test's process and the feeder share: lock-free atomics and plain
// samples in an anonymous mapping, so the feeder needs no more than memory
// reads and writes. The test writes a mark's samples and its count, then
// raises `requested`; the feeder takes the mark at its next chunk, writes it
// out, stores the time its first chunk went into the pipe and raises
// `started`, and raises `finished` once the whole mark is out.
struct PulseServer::FeederShared {
    std::atomic<quint32> requested{0};
    std::atomic<quint32> started{0};
    std::atomic<quint32> finished{0};
    std::atomic<qint64> startedNs{0};
    std::atomic<qint32> markSamples{0};
    qint16 mark[kMarkMaxSamples];
};
static_assert(std::atomic<quint32>::is_always_lock_free && std::atomic<qint64>::is_always_lock_free);

PulseServer::~PulseServer() { stop(); }

bool PulseServer::start(const Options& options) {
    if (isRunning())
        return true;
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (daemon.isEmpty()) {
        std::fprintf(stderr, "PulseServer: pulseaudio is not installed (scripts/setup.sh installs it)\n");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>();
    QDir(m_dir->path()).mkpath(QStringLiteral("run"));
    QDir(m_dir->path()).mkpath(QStringLiteral("state"));
    {
        QFile conf(m_dir->filePath(QStringLiteral("client.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        conf.write("autospawn = no\n");
    }
    QByteArray script = "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                        m_dir->filePath(QStringLiteral("native")).toUtf8() + "\n";
    // The output renders no further ahead than a device's buffer would
    // (50 ms, less when a client asks for less). With rewinds the null sink
    // renders up to 2 s ahead while nobody asks for a lower latency, and can
    // take back no more than its latency of the moment allows: a stream that
    // joins then waits up to 2 s for its first sound, its clock standing
    // still meanwhile, which no desktop's output does (a sound card's sink
    // takes back its whole buffer for a new stream).
    if (options.output)
        script += "load-module module-null-sink sink_name=speakers rate=48000 norewinds=1 "
                  "sink_properties=device.description=Speakers\n"
                  "set-default-sink speakers\n";
    if (options.microphone)
        script += "load-module module-pipe-source source_name=microphone file=" + fifoPath(*m_dir).toUtf8() +
                  " format=s16le rate=48000 channels=1 source_properties=device.description=Microphone\n"
                  "set-default-source microphone\n";
    {
        QFile f(m_dir->filePath(QStringLiteral("default.pa")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(script);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_SINK",
                             "PULSE_SOURCE"})
        env.remove(QString::fromLatin1(name));  // on a shared session bus a second daemon would give up
    env.insert(QStringLiteral("HOME"), m_dir->path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir->filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir->filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), m_dir->filePath(QStringLiteral("client.conf")));
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProgram(daemon);
    // As a desktop's daemon does, it runs its sound threads in real time and
    // at a high priority where the system allows it, so a busy machine does
    // not hold up its output or its input.
    m_daemon.setArguments({QStringLiteral("-n"), QStringLiteral("-F"), m_dir->filePath(QStringLiteral("default.pa")),
                           QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                           QStringLiteral("--use-pid-file=no"), QStringLiteral("--system=no"),
                           QStringLiteral("--disable-shm=yes"), QStringLiteral("--realtime=yes"),
                           QStringLiteral("--high-priority=yes"), QStringLiteral("--log-target=stderr")});
    m_daemon.setStandardOutputFile(logPath(*m_dir));
    m_daemon.setStandardErrorFile(logPath(*m_dir), QIODevice::Append);
    // The daemon goes with this process, even when it crashes.
    ChildProcess::endWithTest(m_daemon);
    m_daemon.start();
    if (!m_daemon.waitForStarted(kStartTimeoutMs)) {
        std::fprintf(stderr, "PulseServer: cannot start %s\n", qPrintable(daemon));
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (pactl({QStringLiteral("info")}, 2000).isEmpty()) {
        if (m_daemon.state() != QProcess::Running || waited.elapsed() > kStartTimeoutMs) {
            std::fprintf(stderr, "PulseServer: the daemon did not come up:\n%s\n", qPrintable(log()));
            stop();
            return false;
        }
        QThread::msleep(20);
    }

    if (options.microphone) {
        m_amplitude = options.toneAmplitude;
        m_loop = options.inputFile.isEmpty() ? tone(options.toneHz, options.toneAmplitude) : samplesOf(options.inputFile);
        if (m_loop.size() < 2 * kRate * kChunkMs / 1000) {
            std::fprintf(stderr, "PulseServer: no samples for the microphone\n");
            stop();
            return false;
        }
        startFeeder();
    }
    return true;
}

// Writes the samples into the microphone's pipe in real time, 10 ms at a
// time, from a child process that makes only system calls (the test's other
// threads may hold locks the fork copied). A pipe nobody reads (no one
// records) drops what does not fit, so recording never starts with a
// backlog. The child ends with the thread that started it. It takes the
// marks of markMicrophone() through memory mapped before the fork.
void PulseServer::startFeeder() {
    const QByteArray fifo = fifoPath(*m_dir).toLocal8Bit();
    const char* samples = m_loop.constData();
    const qsizetype size = m_loop.size();
    void* shared = mmap(nullptr, sizeof(FeederShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "PulseServer: no shared memory for the feeder\n");
        return;
    }
    m_shared = new (shared) FeederShared;
    FeederShared* const marks = m_shared;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        m_feeder = pid;
        return;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    // A microphone captures in real time whatever else the machine does:
    // the feeder runs ahead of ordinary processes where that is allowed, so
    // a busy machine does not starve the server's input.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &param);
    const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        _exit(1);
    fcntl(fd, F_SETPIPE_SZ, 4096);
    constexpr qsizetype kChunk = 2 * kRate * kChunkMs / 1000;
    char piece[kChunk];
    qsizetype at = 0;
    // The mark being written: its request, and its samples written so far.
    quint32 taken = marks->requested.load(std::memory_order_acquire);
    qsizetype markAt = 0, markCount = 0;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        for (qsizetype i = 0; i < kChunk; ++i)
            piece[i] = samples[(at + i) % size];
        at = (at + kChunk) % size;
        const quint32 wanted = marks->requested.load(std::memory_order_acquire);
        if (wanted != taken) {
            taken = wanted;
            markAt = 0;
            markCount = marks->markSamples.load(std::memory_order_relaxed);
        }
        const qsizetype marked = std::min<qsizetype>(markCount - markAt, kChunk / 2);
        for (qsizetype i = 0; i < marked; ++i) {
            const auto sample = quint16(marks->mark[markAt + i]);
            piece[2 * i] = char(sample & 0xff);
            piece[2 * i + 1] = char(sample >> 8);
        }
        const ssize_t written = ::write(fd, piece, kChunk);
        if (written < 0 && errno != EAGAIN)
            _exit(0);
        // A chunk the full pipe did not take leaves the mark for the next.
        if (written == kChunk && marked > 0) {
            if (markAt == 0) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                marks->startedNs.store(qint64(now.tv_sec) * 1000000000 + now.tv_nsec, std::memory_order_relaxed);
                marks->started.store(taken, std::memory_order_release);
            }
            markAt += marked;
            if (markAt == markCount)
                marks->finished.store(taken, std::memory_order_release);
        }
        next.tv_nsec += long(kChunkMs) * 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}

void PulseServer::stopFeeder() {
    if (m_feeder > 0) {
        ::kill(m_feeder, SIGKILL);
        while (waitpid(m_feeder, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_feeder = -1;
    if (m_shared) {
        m_shared->~FeederShared();
        munmap(m_shared, sizeof(FeederShared));
        m_shared = nullptr;
    }
}

qint64 PulseServer::markMicrophone(double hz, int ms) {
    if (!m_shared || m_feeder <= 0 || ms <= 0)
        return -1;
    const quint32 before = m_shared->requested.load(std::memory_order_relaxed);
    // The feeder reads the samples of the mark it writes: a new one waits.
    const qint64 deadline = monotonicNs() + 1000000000LL;
    auto waitFor = [&](const std::atomic<quint32>& counter, quint32 value) {
        while (counter.load(std::memory_order_acquire) != value) {
            if (monotonicNs() > deadline)
                return false;
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
        return true;
    };
    if (before != 0 && !waitFor(m_shared->finished, before))
        return -1;
    const int count = std::min(kMarkMaxSamples, kRate * ms / 1000);
    for (int i = 0; i < count; ++i)
        m_shared->mark[i] = qint16(std::lround(std::sin(2 * M_PI * hz * i / kRate) * m_amplitude * 32767));
    m_shared->markSamples.store(count, std::memory_order_relaxed);
    m_shared->requested.store(before + 1, std::memory_order_release);
    if (!waitFor(m_shared->started, before + 1))
        return -1;
    return m_shared->startedNs.load(std::memory_order_relaxed);
}

void PulseServer::stop() {
    stopFeeder();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    restoreEnvironment();
    m_dir.reset();
}

bool PulseServer::isRunning() const { return m_daemon.state() == QProcess::Running; }

QString PulseServer::address() const {
    return m_dir ? QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("native")) : QString();
}

QProcessEnvironment PulseServer::clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PULSE_SINK"));
    env.remove(QStringLiteral("PULSE_SOURCE"));
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    if (m_dir)
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), m_dir->filePath(QStringLiteral("client.conf")));
    return env;
}

void PulseServer::useInThisProcess() {
    const QProcessEnvironment env = clientEnvironment();
    for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_SINK", "PULSE_SOURCE"}) {
        if (!m_savedEnvironment.contains(name))
            m_savedEnvironment.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                            : std::nullopt);
        const QString value = env.value(QString::fromLatin1(name));
        if (env.contains(QString::fromLatin1(name)))
            qputenv(name, value.toLocal8Bit());
        else
            qunsetenv(name);
    }
}

void PulseServer::restoreEnvironment() {
    for (auto it = m_savedEnvironment.cbegin(); it != m_savedEnvironment.cend(); ++it) {
        if (it.value())
            qputenv(it.key().constData(), *it.value());
        else
            qunsetenv(it.key().constData());
    }
    m_savedEnvironment.clear();
}

namespace {
QStringList recorderArguments(const QString& monitor) {
    return {QStringLiteral("--device=") + monitor, QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")};
}

double rmsDb(const char* data, qsizetype bytes) {
    const auto* samples = reinterpret_cast<const qint16*>(data);
    const qsizetype count = bytes / 2;
    if (count == 0)
        return -700;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    const double rms = std::sqrt(sum / double(count)) / 32768.0;
    return rms > 0 ? 20 * std::log10(rms) : -700;
}
}  // namespace

PulseServer::OutputMeter::OutputMeter(PulseServer& server) {
    m_recorder.setProcessEnvironment(server.clientEnvironment());
    ChildProcess::endWithTest(m_recorder);
    m_recorder.start(QStringLiteral("parec"), recorderArguments(server.sinkMonitor()));
    m_recorder.waitForStarted(5000);
}

PulseServer::OutputMeter::~OutputMeter() {
    m_recorder.terminate();
    if (!m_recorder.waitForFinished(2000)) {
        m_recorder.kill();
        m_recorder.waitForFinished(2000);
    }
}

double PulseServer::OutputMeter::levelDb(int ms) {
    m_recorder.waitForReadyRead(0);
    m_samples += m_recorder.readAllStandardOutput();
    constexpr qsizetype kKeep = 2 * kRate * 2;  // two seconds
    if (m_samples.size() > kKeep)
        m_samples.remove(0, m_samples.size() - kKeep);
    const qsizetype want = std::min<qsizetype>(m_samples.size() & ~qsizetype(1), qsizetype(2) * kRate * ms / 1000);
    return rmsDb(m_samples.constData() + m_samples.size() - want, want);
}

double PulseServer::outputLevelDb(int ms) {
    if (!isRunning())
        return -700;
    QProcess rec;
    rec.setProcessEnvironment(clientEnvironment());
    ChildProcess::endWithTest(rec);
    rec.start(QStringLiteral("parec"), recorderArguments(sinkMonitor()));
    if (!rec.waitForStarted(5000))
        return -700;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    rec.terminate();
    rec.waitForFinished(2000);
    const QByteArray data = rec.readAllStandardOutput();
    return rmsDb(data.constData(), data.size());
}

QString PulseServer::pactl(const QStringList& arguments, int timeoutMs) {
    if (!m_dir)
        return {};
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    ChildProcess::endWithTest(p);
    p.start(QStringLiteral("pactl"), arguments);
    if (!p.waitForFinished(timeoutMs) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PulseServer::recordingStreams() {
    QString microphone;
    for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}).split('\n'))
        if (line.section('\t', 1, 1) == sourceName())
            microphone = line.section('\t', 0, 0);
    if (microphone.isEmpty())
        return 0;
    int count = 0;
    const QString outputs = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    for (const QString& line : outputs.split('\n', Qt::SkipEmptyParts))
        count += line.section('\t', 1, 1) == microphone;
    return count;
}

QString PulseServer::log() const {
    if (!m_dir)
        return {};
    QFile f(logPath(*m_dir));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
