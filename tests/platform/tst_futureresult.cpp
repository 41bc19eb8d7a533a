// Awaiting a future for its result: every way a future can end, and one
// future shared by several waiters, while it runs and once it has ended.
#include <QCoroTask>
#include <QPromise>
#include <QtTest>
#include <memory>
#include <stdexcept>

#include "platform/futureresult.h"

namespace {
QCoro::Task<std::optional<int>> awaited(QFuture<int> future) {
    const std::optional<int> value = co_await FutureResult::of(future);
    co_return value;
}

// Ends the promise as `how` says once the event loop runs.
void endLater(std::shared_ptr<QPromise<int>> promise, const QString& how) {
    QTimer::singleShot(20, [promise, how]() mutable {
        if (how == QLatin1String("result")) {
            promise->addResult(7);
            promise->finish();
        } else if (how == QLatin1String("cancelled")) {
            promise->future().cancel();
            promise->finish();
        } else if (how == QLatin1String("exception")) {
            promise->setException(std::make_exception_ptr(std::runtime_error("failed")));
            promise->finish();
        } else {
            promise.reset();  // dropped unfulfilled
        }
    });
}
}  // namespace

class TestFutureResult : public QObject {
    Q_OBJECT

private slots:
    void endings_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("hasValue");
        QTest::newRow("a result") << "result" << true;
        QTest::newRow("cancelled") << "cancelled" << false;
        QTest::newRow("promise dropped unfulfilled") << "dropped" << false;
        QTest::newRow("an exception") << "exception" << false;
    }
    // Three waiters share the future while it runs; a fourth comes after it
    // has ended.
    void endings() {
        QFETCH(QString, how);
        QFETCH(bool, hasValue);
        auto promise = std::make_shared<QPromise<int>>();
        promise->start();
        const QFuture<int> future = promise->future();
        std::vector<QCoro::Task<std::optional<int>>> waiting;
        for (int i = 0; i < 3; ++i)
            waiting.push_back(awaited(future));
        endLater(std::move(promise), how);
        for (auto& task : waiting) {
            const std::optional<int> value = QCoro::waitFor(std::move(task));
            QCOMPARE(value.has_value(), hasValue);
            if (value)
                QCOMPARE(*value, 7);
        }
        QVERIFY(future.isFinished());
        QCOMPARE(QCoro::waitFor(awaited(future)).has_value(), hasValue);
    }
};

QTEST_GUILESS_MAIN(TestFutureResult)
#include "tst_futureresult.moc"
