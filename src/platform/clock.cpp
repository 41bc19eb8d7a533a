/*
 * Turns seconds into precise single-shot timers, for callbacks and for coroutines. The
 * process-wide scale is read when a wait starts, so changing it leaves running timers as they are.
 */
#include "platform/clock.h"

#include <QCoroTimer>
#include <cmath>

namespace {
double g_scale = 1.0;
}

namespace Clock {
double scale() { return g_scale; }
// Zero, negative and NaN scales all fall back to 1.0.
void setScale(double s) { g_scale = s > 0 ? s : 1.0; }

int scaledMs(double seconds) {
    const double ms = seconds * 1000.0 * g_scale;
    // Rounds to the nearest millisecond: 30 s at scale 0.01 gives 300, and 0.0004 s at scale 1
    // gives 0.
    return ms <= 0 ? 0 : static_cast<int>(std::lround(ms));
}

QTimer* singleShot(double seconds, QObject* context, std::function<void()> fn) {
    // The context owns the timer, so destroying it cancels the wait. A timer that is stopped early
    // stays allocated until then, because only the timeout schedules its deletion.
    auto* timer = new QTimer(context);
    // Coarse timers may fire up to 5 % early; a named wait never ends early.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    timer->setInterval(scaledMs(seconds));
    QObject::connect(timer, &QTimer::timeout, context, [timer, fn = std::move(fn)] {
        // Deletion is deferred to the event loop, so the timer and this lambda still exist while
        // fn runs.
        timer->deleteLater();
        fn();
    });
    timer->start();
    return timer;
}

QCoro::Task<> sleep(double seconds) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.setInterval(scaledMs(seconds));
    timer.start();
    co_await timer;
}
}  // namespace Clock
