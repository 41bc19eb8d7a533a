#pragma once
// Judging the call service's timers by the order they fire in rather than by
// the time a busy machine takes: timers of one thread fire in the order they
// fall due, and of two that fall due together, the one armed first.
#include <QObject>

#include "platform/clock.h"

// A timer of a named wait's length, armed when made. When it has fired,
// every timer armed before it on this thread with no longer a duration has
// fired too (or was stopped); none armed after it with the same duration has.
struct TimerSentinel {
    explicit TimerSentinel(double seconds) {
        Clock::singleShot(seconds, &context, [this] { fired = true; });
    }
    TimerSentinel(const TimerSentinel&) = delete;
    TimerSentinel& operator=(const TimerSentinel&) = delete;

    bool fired = false;
    QObject context;
};
