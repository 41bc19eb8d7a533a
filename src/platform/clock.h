#pragma once
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>

// Every named wait of the client goes through here. Durations are the real
// ones; tests may set a scale (0.01 runs a 30 s wait in 300 ms).
namespace Clock {
double scale();
void setScale(double scale);  // tests only

// A duration in seconds, scaled, as whole milliseconds (at least 0).
int scaledMs(double seconds);

// Runs fn once after the scaled duration, on the context's thread; nothing
// runs if the context is gone by then. Returns the timer so it can be stopped.
QTimer* singleShot(double seconds, QObject* context, std::function<void()> fn);

// Awaitable pause of the scaled duration.
QCoro::Task<> sleep(double seconds);
}  // namespace Clock
