#include "calls/capturewatch.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>

CaptureWatch::CaptureWatch(qint64 tickMs, qint64 windowMs, qint64 firstSoundMs)
    : m_tickMs(std::max<qint64>(1, tickMs)), m_windowMs(std::max<qint64>(1, windowMs)), m_firstSoundMs(firstSoundMs) {}

CaptureWatch::Verdict CaptureWatch::judge(const Buffer& buffer) {
    const qint64 duration = std::max<qint64>(0, buffer.durationNs);
    const bool timed = buffer.stampNs && buffer.nowNs;
    const qint64 waited = buffer.heldBehindNs ? *buffer.heldBehindNs
                          : timed             ? *buffer.nowNs - (*buffer.stampNs + duration)
                                              : 0;
    if (waited > kStaleNs) {
        ++m_stale;
        return {};
    }
    Verdict verdict{true, buffer.stampNs};
    if (timed) {
        // Where its sound belongs: when it was captured, by what the capture
        // holds behind it, else by its own stamp, never ahead of the clock.
        const qint64 belongs = buffer.heldBehindNs ? *buffer.nowNs - *buffer.heldBehindNs - duration
                                                   : std::min(*buffer.stampNs, *buffer.nowNs - duration);
        qint64 at = belongs;
        if (m_lastEndNs) {
            const qint64 off = belongs - *m_lastEndNs;
            if (off < -kAheadNs) {
                ++m_stale;  // the run is already past this sound
                return {};
            }
            if (off <= kAheadNs)
                at = *m_lastEndNs;  // close enough: the run goes on unbroken
        }
        m_lastEndNs = at + duration;
        verdict.stampNs = at;
    }
    m_delivered += quint64(duration);
    return verdict;
}

void CaptureWatch::restartWindow(qint64 nowMs) {
    m_window.clear();
    m_window.append({nowMs, m_delivered.load()});
}

void CaptureWatch::reopen() {
    m_window.clear();
    m_lastTickMs.reset();
    m_staleSeen = m_stale;
    m_deliveredAtOpen = m_delivered;
    m_repairs = 0;
    m_silent = false;
}

CaptureWatch::Decision CaptureWatch::tick(const Tick& tick) {
    Decision decision;
    const quint64 delivered = m_delivered;
    const quint64 stale = m_stale;
    const bool lateBuffer = stale != m_staleSeen;
    m_staleSeen = stale;
    const bool heldUp = m_lastTickMs && tick.nowMs - *m_lastTickMs > 2 * m_tickMs;
    m_lastTickMs = tick.nowMs;
    const bool starved =
        heldUp || lateBuffer || tick.restarting || tick.threadWaitNs * 2 >= m_tickMs * 1'000'000;
    // The first window starts with the first sound (a slow server's first
    // second is no fault), or once none came for a while.
    if (delivered == m_deliveredAtOpen && tick.nowMs < m_firstSoundMs) {
        m_window.clear();
        return decision;
    }
    if (starved) {
        // Nothing is blamed on a starved window; but sound that flows clears
        // a report at once, however busy the machine.
        const qint64 since = m_window.isEmpty() ? tick.nowMs : m_window.constLast().first;
        if (m_silent && !m_window.isEmpty() &&
            double(delivered - m_window.constLast().second) / 1e6 >= double(tick.nowMs - since) / 2) {
            m_repairs = 0;
            m_silent = false;
            decision.silent = false;
        }
        restartWindow(tick.nowMs);
        return decision;
    }
    m_window.append({tick.nowMs, delivered});
    while (m_window.size() > 1 && tick.nowMs - m_window.at(1).first >= m_windowMs)
        m_window.removeFirst();
    const auto [since, deliveredThen] = m_window.constFirst();
    if (tick.nowMs - since < m_windowMs)
        return decision;
    const double share = double(delivered - deliveredThen) / 1e6 / double(std::max<qint64>(1, tick.nowMs - since));
    if (share >= 0.5) {
        m_repairs = 0;
        if (m_silent) {
            m_silent = false;
            decision.silent = false;
        }
        return decision;
    }
    if (tick.muted)
        return decision;  // nothing to repair for the user
    // Restart it; once that did not help, say so, and keep trying now and
    // then (quietly: the log said why).
    const int repairs = m_repairs++;
    if (repairs > 0 && !m_silent) {
        m_silent = true;
        decision.silent = true;
    }
    if (repairs == 0)
        decision.loggedShare = qRound(share * 100);
    decision.restart = repairs % kRetryWindows == 0;
    restartWindow(tick.nowMs);
    return decision;
}

qint64 ThreadWaits::longestSinceLast() {
    QHash<int, QByteArray> stats;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& name : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int tid = name.toInt(&ok);
        QFile file(tasks.filePath(name) + QStringLiteral("/schedstat"));
        if (ok && file.open(QIODevice::ReadOnly))
            stats.insert(tid, file.read(128));
    }
    return longestSinceLast(stats);
}

qint64 ThreadWaits::longestSinceLast(const QHash<int, QByteArray>& schedstats) {
    qint64 longest = 0;
    QHash<int, qint64> waited;
    for (auto it = schedstats.constBegin(); it != schedstats.constEnd(); ++it) {
        // "<on the processor> <waiting for one> <time slices>", in ns.
        const QList<QByteArray> fields = it.value().simplified().split(' ');
        bool ok = false;
        const qint64 wait = fields.size() >= 2 ? fields.at(1).toLongLong(&ok) : 0;
        if (!ok)
            continue;
        waited.insert(it.key(), wait);
        const auto before = m_waited.constFind(it.key());
        if (before != m_waited.constEnd())
            longest = std::max(longest, wait - *before);
    }
    m_waited = waited;
    return longest;
}
