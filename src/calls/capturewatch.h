#pragma once
#include <QHash>
#include <QList>
#include <QtGlobal>
#include <atomic>
#include <optional>
#include <utility>

// The watch over a call's open microphone.
//
// Each captured buffer is judged as it leaves the capture (on its streaming
// thread), before it is sent:
// - Sound that waited longer than `kStaleNs` is stale and is not sent.
//   After the process or its capture thread was held up, what the capture
//   held meanwhile comes out in a burst; sent on, it would reach the peer as
//   late as it waited, and every word after it as late, to the end of the
//   call. How long a buffer waited is read from how much newer sound the
//   capture already holds behind it (its ring buffer), where the source
//   tells; otherwise from its stamp against the clock. The receiver's jitter
//   buffer would drop such sound as too late all the same.
// - Each buffer is stamped where its sound belongs: when it was captured,
//   by the newer sound behind it where the source tells, else by its own
//   stamp, never ahead of the clock. The connection sends each buffer at
//   its stamp, and a capture that skipped stamps what it reads next ahead of
//   the clock (a second and more after a stop): sent so, it would wait, and
//   the capture behind it would overrun. The stamps go on as one unbroken
//   run while within `kAheadNs` of where the sound belongs; a buffer the run
//   is already past by more is not sent, and a gap (lost sound) stays.
//
// Every tick (on the main thread) the sound delivered over the last window
// is judged: a capture that delivers less than half of real time is
// restarted, and reported silent when that did not help; the first window
// starts with the first sound, or `firstSoundMs` after the capture opened
// when none comes. A window in which the process was starved starts anew:
// a tick held up, a thread of the process that waited for a processor for
// half a tick or more, a stale buffer, a restart under way. Only a
// microphone that delivers nothing while the process runs normally is
// reported; sound flowing again clears the report at the next tick, busy or
// not. While muted nothing is repaired or reported.
class CaptureWatch {
public:
    static constexpr qint64 kStaleNs = 100'000'000;
    // A capture reported silent is tried again every this many windows.
    static constexpr int kRetryWindows = 5;

    CaptureWatch(qint64 tickMs, qint64 windowMs, qint64 firstSoundMs);

    static constexpr qint64 kAheadNs = 20'000'000;

    struct Buffer {
        qint64 durationNs = 0;
        // Newer sound the capture holds behind this buffer, when it tells.
        std::optional<qint64> heldBehindNs;
        // The running time of its first sound, and the clock's now.
        std::optional<qint64> stampNs;
        std::optional<qint64> nowNs;
    };
    struct Verdict {
        bool send = false;
        std::optional<qint64> stampNs;  // to send it with, when it had one
    };
    // One streaming thread calls it.
    Verdict judge(const Buffer& buffer);

    struct Tick {
        qint64 nowMs = 0;  // since the capture opened
        bool muted = false;
        bool restarting = false;
        // The longest any thread of the process waited for a processor
        // since the tick before.
        qint64 threadWaitNs = 0;
    };
    struct Decision {
        bool restart = false;
        std::optional<bool> silent;  // the report changes to this
        int loggedShare = -1;        // a first repair, with the share of real time delivered (%)
        bool operator==(const Decision&) const = default;
    };
    Decision tick(const Tick& tick);

    // A capture opened anew: the window, the repairs and the report start
    // over.
    void reopen();

    quint64 deliveredNs() const { return m_delivered; }
    quint64 staleDropped() const { return m_stale; }
    bool isSilent() const { return m_silent; }

private:
    void restartWindow(qint64 nowMs);

    const qint64 m_tickMs;
    const qint64 m_windowMs;
    const qint64 m_firstSoundMs;
    std::atomic<quint64> m_delivered{0};
    std::atomic<quint64> m_stale{0};
    std::optional<qint64> m_lastEndNs;  // the streaming thread's
    // Main thread only.
    QList<std::pair<qint64, quint64>> m_window;  // (time, delivered) at each tick of the window
    std::optional<qint64> m_lastTickMs;
    quint64 m_staleSeen = 0;
    quint64 m_deliveredAtOpen = 0;
    int m_repairs = 0;  // repairs in a row that did not help
    bool m_silent = false;
};

// How long the threads of this process waited for a processor: the kernel's
// per-thread run-queue wait (/proc/self/task/*/schedstat).
class ThreadWaits {
public:
    // The longest wait any thread added since the call before (0 the first
    // time, and for a thread seen for the first time).
    qint64 longestSinceLast();
    // The same, from the text of each thread's schedstat file by thread id.
    qint64 longestSinceLast(const QHash<int, QByteArray>& schedstats);

private:
    QHash<int, qint64> m_waited;
};
