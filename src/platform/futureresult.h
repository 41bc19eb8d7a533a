#pragma once
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <coroutine>
#include <optional>

// Waits in a coroutine for a future to finish and gives its first result, or
// nothing when it finished without one: cancelled, its promise dropped
// unfulfilled, its task never run, or it stored an exception. Reading the
// result of such a future (QFuture::result(), or co_await on the future
// itself) reads a result that does not exist.
//
//     const std::optional<T> value = co_await FutureResult::of(future);
//
// Any number of waiters may share one future this way. A continuation
// (QFuture::then) may not: a future keeps only the last one attached, and
// the earlier ones end cancelled.
namespace FutureResult {
template <typename T>
class Awaiter {
public:
    explicit Awaiter(QFuture<T> future) : m_future(std::move(future)) {}
    bool await_ready() const noexcept { return m_future.isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        auto* watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, waiting] {
            watcher->deleteLater();
            waiting.resume();
        });
        watcher->setFuture(m_future);
    }
    std::optional<T> await_resume() const {
        if (m_future.resultCount() < 1)
            return std::nullopt;
        return m_future.resultAt(0);
    }

private:
    QFuture<T> m_future;
};

template <typename T>
Awaiter<T> of(QFuture<T> future) {
    return Awaiter<T>(std::move(future));
}
}  // namespace FutureResult
