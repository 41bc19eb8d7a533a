/*
 * Measures how much a thread does while it is left to its event loop. run() reads the thread's
 * context switches and processor time before and after a nested loop, while TimerLog, an event
 * filter on the application, tallies the timer events delivered meanwhile. describe() puts the
 * result into one line of text.
 */
#include "support/idlewatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <ctime>

namespace {
// Reads thread-self because /proc/self/status would give the main thread's count, whichever thread
// asks. The sizeof counts the closing zero byte, hence the minus one.
long voluntarySwitches() {
    QFile status(QStringLiteral("/proc/thread-self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(int(sizeof("voluntary_ctxt_switches:") - 1)).trimmed().toLong();
    return -1;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

class TimerLog : public QObject {
public:
    QMap<QString, int> seen;
    // Returning false passes the event on to its receiver, so the timers still do their work while
    // they are counted.
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            QString name = QString::fromLatin1(receiver->metaObject()->className());
            if (QObject* parent = receiver->parent())
                name += QStringLiteral(" (") + QString::fromLatin1(parent->metaObject()->className()) +
                        QLatin1Char(')');
            if (!receiver->objectName().isEmpty())
                name += QLatin1Char(' ') + receiver->objectName();
            ++seen[name];
        }
        return false;
    }
};
}  // namespace

IdleWatch IdleWatch::run(int ms) {
    TimerLog log;
    QCoreApplication::instance()->installEventFilter(&log);
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    const long switchesBefore = voluntarySwitches();
    // Read last before the loop and first after it, so that reading /proc stays out of the
    // processor time.
    const double cpuBefore = threadCpuMs();
    // This timer passes the filter too, so even an otherwise idle run lists one plain QTimer.
    end.start(ms);
    loop.exec();
    IdleWatch out;
    out.cpuMs = threadCpuMs() - cpuBefore;
    out.wakes = int(voluntarySwitches() - switchesBefore);
    QCoreApplication::instance()->removeEventFilter(&log);
    out.timers = log.seen;
    return out;
}

QString IdleWatch::describe() const {
    QStringList parts;
    for (auto it = timers.cbegin(); it != timers.cend(); ++it)
        parts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    return QStringLiteral("%1 wake-ups, %2 ms of processor; timers: %3")
        .arg(wakes)
        .arg(cpuMs, 0, 'f', 1)
        .arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", ")));
}
