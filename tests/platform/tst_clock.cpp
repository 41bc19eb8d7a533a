/*
 * Checks that a delay asked for in seconds lasts those seconds times one process-wide scale, both
 * as a one-shot timer and as a coroutine sleep. Tests that wait out a real delay set the scale to
 * 0.01, so 30 s passes in 300 ms. Nothing fires until the event loop runs, which qWait, the QTRY
 * macros and QCoro::waitFor see to. A timer belongs to its context object and dies with it.
 */
#include <QtTest>

#include <QCoroTask>
#include <QElapsedTimer>

#include "platform/clock.h"

class TestClock : public QObject {
    Q_OBJECT

private slots:
    // The scale is static state that outlives a test; Qt Test runs this before each data row too,
    // so one row's scale cannot leak into the next.
    void init() { Clock::setScale(1.0); }
    void cleanup() { Clock::setScale(1.0); }

    void scaledMs_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("ms");
        QTest::newRow("real 2 s") << 1.0 << 2.0 << 2000;
        QTest::newRow("real 0.05 s") << 1.0 << 0.05 << 50;
        QTest::newRow("real 0.8 s") << 1.0 << 0.8 << 800;
        QTest::newRow("hundredth of 30 s") << 0.01 << 30.0 << 300;
        QTest::newRow("hundredth of 45 s") << 0.01 << 45.0 << 450;
        QTest::newRow("tenth of 0.4 s") << 0.1 << 0.4 << 40;
        // 0.05 s at 0.01 is 0.5 ms: a half goes up to 1, where truncation would give 0.
        QTest::newRow("rounds") << 0.01 << 0.05 << 1;
        QTest::newRow("zero") << 1.0 << 0.0 << 0;
        QTest::newRow("negative is zero") << 1.0 << -3.0 << 0;
        QTest::newRow("slowed down") << 2.0 << 1.5 << 3000;
    }
    void scaledMs() {
        QFETCH(double, scale);
        QFETCH(double, seconds);
        QFETCH(int, ms);
        Clock::setScale(scale);
        QCOMPARE(Clock::scale(), scale);
        QCOMPARE(Clock::scaledMs(seconds), ms);
    }

    void badScaleMeansReal() {
        Clock::setScale(0);
        QCOMPARE(Clock::scale(), 1.0);
        Clock::setScale(-0.5);
        QCOMPARE(Clock::scale(), 1.0);
    }

    void singleShotIsScaled() {
        Clock::setScale(0.01);
        QObject context;
        bool fired = false;
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer* timer = Clock::singleShot(30.0, &context, [&] { fired = true; });
        QCOMPARE(timer->interval(), 300);
        QVERIFY(!fired);  // never synchronously
        QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
        // 50 ms below the 300 ms interval, since a coarse Qt timer may fire up to 5% early.
        QVERIFY(elapsed.elapsed() >= 250);   // not early
        QVERIFY(elapsed.elapsed() < 5000);   // far less than the 30 s unscaled
    }

    void singleShotRunsOnce() {
        Clock::setScale(0.01);
        QObject context;
        int runs = 0;
        Clock::singleShot(1.0, &context, [&] { ++runs; });
        QTRY_COMPARE(runs, 1);
        // The delay is 10 ms here, so a repeating timer would have fired several more times by
        // now.
        QTest::qWait(60);
        QCOMPARE(runs, 1);
        QTRY_COMPARE(context.findChildren<QTimer*>().size(), 0);  // the timer does not linger
    }

    void singleShotOrder() {
        Clock::setScale(0.01);
        QObject context;
        QStringList order;
        // Started as 3, 1, 2 but due after 30, 10 and 20 ms, so the list shows due order, not
        // start order.
        Clock::singleShot(3.0, &context, [&] { order << QStringLiteral("3 s"); });
        Clock::singleShot(1.0, &context, [&] { order << QStringLiteral("1 s"); });
        Clock::singleShot(2.0, &context, [&] { order << QStringLiteral("2 s"); });
        QTRY_COMPARE(order.size(), 3);
        QCOMPARE(order, (QStringList{QStringLiteral("1 s"), QStringLiteral("2 s"), QStringLiteral("3 s")}));
    }

    void stoppedTimerRunsNothing() {
        Clock::setScale(0.01);
        QObject context;
        bool fired = false;
        QTimer* timer = Clock::singleShot(1.0, &context, [&] { fired = true; });
        timer->stop();
        QTest::qWait(100);
        QVERIFY(!fired);
    }

    void destroyedContextRunsNothing() {
        Clock::setScale(0.01);
        bool fired = false;
        auto* context = new QObject;
        // QPointer turns null when the timer is destroyed; a raw pointer would dangle after the
        // delete.
        QPointer<QTimer> timer = Clock::singleShot(1.0, context, [&] { fired = true; });
        delete context;
        QVERIFY(!timer);  // the timer went with its context
        QTest::qWait(100);
        QVERIFY(!fired);
    }

    void contextMayBeDestroyedByTheCallback() {
        Clock::setScale(0.01);
        auto* context = new QObject;
        QPointer<QObject> watch = context;
        bool ran = false;
        // The context, and the timer it owns, go while the timeout is still being delivered, so
        // Clock must touch neither once the callback returns.
        Clock::singleShot(0.5, context, [&] {
            ran = true;
            delete context;
        });
        QTRY_VERIFY(ran);
        QVERIFY(!watch);
        QTest::qWait(20);  // nothing left behind runs or crashes
    }

    void sleepIsScaled() {
        Clock::setScale(0.01);
        QElapsedTimer elapsed;
        elapsed.start();
        QCoro::waitFor([]() -> QCoro::Task<> { co_await Clock::sleep(30.0); }());
        QVERIFY(elapsed.elapsed() >= 250);
        QVERIFY(elapsed.elapsed() < 5000);
    }

    void sleepZeroResumes() {
        bool after = false;
        // The coroutine reaches `after` through the lambda object, a temporary that lives until
        // waitFor returns; a task kept for later would outlive it.
        QCoro::waitFor([&]() -> QCoro::Task<> {
            co_await Clock::sleep(0);
            after = true;
        }());
        QVERIFY(after);
    }

    void sleepsOverlap() {
        Clock::setScale(0.01);
        QStringList order;
        auto waiter = [&](double s, QString name) -> QCoro::Task<> {
            co_await Clock::sleep(s);
            order << name;
        };
        // A QCoro task starts when called, so both sleeps run at once, 20 ms and 10 ms; one after
        // the other, "slow" would come first.
        auto slow = waiter(2.0, QStringLiteral("slow"));
        auto fast = waiter(1.0, QStringLiteral("fast"));
        QTRY_COMPARE(order.size(), 2);
        QCOMPARE(order, (QStringList{QStringLiteral("fast"), QStringLiteral("slow")}));
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
