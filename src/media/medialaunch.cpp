#include "media/medialaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QVariant>

#include "platform/log.h"

namespace {
std::function<void(const QString&)>& listener() {
    static std::function<void(const QString&)> held;
    return held;
}

// What a process says of a layer of its narrowing that the kernel refused.
const QLatin1String kMissingLayer("brelo-media: runs without ");

// Reads a media process's standard output and error into the log, a
// bounded amount at each wake-up and in all; past that, the pipe is closed
// (the process's writes fail there, and are lost).
class OutputReader : public QObject {
public:
    OutputReader(int readEnd, int writeEnd, QObject* parent)
        : QObject(parent), m_fd(readEnd), m_writeEnd(writeEnd), m_note(readEnd, QSocketNotifier::Read) {
        QObject::connect(&m_note, &QSocketNotifier::activated, this, [this] { readable(); });
    }
    ~OutputReader() override {
        closeWriteEnd();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void closeWriteEnd() {
        if (m_writeEnd >= 0)
            ::close(m_writeEnd);
        m_writeEnd = -1;
    }

private:
    void readable() {
        char chunk[4096];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            if (!m_partial.isEmpty())
                line(m_partial);
            stop();
            return;
        }
        m_partial.append(chunk, qsizetype(n));
        qsizetype start = 0;
        for (qsizetype end; (end = m_partial.indexOf('\n', start)) >= 0 && m_fd >= 0; start = end + 1)
            line(m_partial.mid(start, end - start));
        m_partial.remove(0, start);
        // A line without end is taken in pieces.
        if (m_partial.size() > 1024 && m_fd >= 0) {
            line(m_partial);
            m_partial.clear();
        }
    }

    void line(QByteArray bytes) {
        m_bytes += int(bytes.size()) + 1;
        if (++m_lines > MediaLaunch::kOutputLines || m_bytes > MediaLaunch::kOutputBytes) {
            Log::ui().error(QStringLiteral("MediaProcess: the media process said too much; the rest is dropped"));
            stop();
            return;
        }
        bytes.truncate(300);
        const QString text = QString::fromUtf8(bytes).trimmed();
        if (text.isEmpty())
            return;
        if (listener())
            listener()(text);
        if (text.startsWith(kMissingLayer)) {
            // Once a run: every process started says it again.
            static QSet<QString> said;
            if (said.contains(text) || said.size() >= 32)
                return;
            said.insert(text);
        }
        Log::ui().error(QStringLiteral("MediaProcess: ") + text);
    }

    void stop() {
        m_note.setEnabled(false);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
    int m_writeEnd;
    QSocketNotifier m_note;
    QByteArray m_partial;
    int m_lines = 0;
    int m_bytes = 0;
};
}  // namespace

namespace MediaLaunch {
QProcessEnvironment environment(const QProcessEnvironment& window) {
    QProcessEnvironment out;
    for (const char* name :
         {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
          "GST_PLUGIN_SCANNER", "GST_PLUGIN_SCANNER_1_0", "GST_REGISTRY", "GST_REGISTRY_1_0", "GST_REGISTRY_UPDATE",
          "GST_REGISTRY_FORK", "GST_DEBUG"}) {
        const QString key = QLatin1String(name);
        if (window.contains(key))
            out.insert(key, window.value(key));
    }
    // GStreamer's registry where this process's GStreamer keeps it (beneath
    // the cache folder), without the home folder itself.
    QString cache = window.value(QStringLiteral("XDG_CACHE_HOME"));
    if (!cache.startsWith(QLatin1Char('/')) && window.value(QStringLiteral("HOME")).startsWith(QLatin1Char('/')))
        cache = window.value(QStringLiteral("HOME")) + QStringLiteral("/.cache");
    if (cache.startsWith(QLatin1Char('/')))
        out.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    // A few allocator arenas: the address space limit is not spent on
    // arenas of threads that allocate little.
    out.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    out.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return out;
}

void prepare(QProcess* process, int socketEnd, const Limits& limits) {
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    int out[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) == 0) {
        // Its writes never wait for this process: what does not fit is lost.
        new OutputReader(out[0], out[1], process);
    } else {
        out[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    const int output = out[1];
    const rlim_t addressSpace = rlim_t(limits.addressSpaceBytes);
    const rlim_t openFiles = rlim_t(limits.openFiles);
    const int nice = limits.nice;
    process->setChildProcessModifier([socketEnd, output, addressSpace, openFiles, nice] {
        // In the new process, before it runs the media program: only calls
        // that are safe between fork and exec. The two ends are first moved
        // out of the way of the numbers they go to.
        const int socketCopy = ::fcntl(socketEnd, F_DUPFD_CLOEXEC, 10);
        const int outputCopy = output >= 0 ? ::fcntl(output, F_DUPFD_CLOEXEC, 10) : -1;
        ::dup2(socketCopy, 3);
        if (outputCopy >= 0) {
            ::dup2(outputCopy, STDOUT_FILENO);
            ::dup2(outputCopy, STDERR_FILENO);
        }
        // Nothing else of this process's goes along.
        ::syscall(SYS_close_range, 4U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const rlimit space{addressSpace, addressSpace};
        ::setrlimit(RLIMIT_AS, &space);
        const rlimit files{openFiles, openFiles};
        ::setrlimit(RLIMIT_NOFILE, &files);
        const rlimit core{0, 0};
        ::setrlimit(RLIMIT_CORE, &core);
        // Before any thread of it exists: they all inherit it.
        if (nice > 0)
            ::setpriority(PRIO_PROCESS, 0, nice);
    });
    if (!process->findChild<OutputReader*>() && output >= 0)
        process->setProperty("brelo_media_output", output);
}

void started(QProcess* process) {
    if (auto* reader = process->findChild<OutputReader*>())
        reader->closeWriteEnd();
    const QVariant output = process->property("brelo_media_output");
    if (output.isValid()) {
        ::close(output.toInt());
        process->setProperty("brelo_media_output", QVariant());
    }
}

qint64 workerPid(qint64 launched) {
    if (launched <= 0)
        return 0;
    // Its child, when that is the media program too (not, say, GStreamer's
    // plugin scanner run by a media program without a pid namespace).
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(launched));
    if (children.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 child = children.readAll().trimmed().split(' ').value(0).toLongLong(&ok);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(child));
        if (ok && child > 0 && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "brelo-media")
            return child;
    }
    return launched;
}

void setOutputListenerForTests(std::function<void(const QString&)> listener) { ::listener() = std::move(listener); }
}  // namespace MediaLaunch
