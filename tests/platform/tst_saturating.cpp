/*
 * Runs one table of operations through Saturating's add, subtract and countBetween and compares
 * each result with the value expected at or near the ends of qint64. The "op" column selects the
 * function, and a and b are passed to it in the order of the table.
 */
#include <QtTest>

#include <limits>

#include "platform/saturating.h"

// Counts stop at the type's ends. Built with -fsanitize=undefined (see
// tests/CMakeLists.txt): any wrap-around here ends the test.
class TestSaturating : public QObject {
    Q_OBJECT
    static constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // Its magnitude is one more than kMax, so it cannot be negated. The rows use -kMax, which is
    // kMin + 1, where they need a very low number.
    static constexpr qint64 kMin = std::numeric_limits<qint64>::min();

private slots:
    void arithmetic_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<qint64>("a");
        QTest::addColumn<qint64>("b");
        QTest::addColumn<qint64>("result");
        QTest::newRow("one more unread") << "add" << qint64(4) << qint64(1) << qint64(5);
        QTest::newRow("one more than the most") << "add" << kMax << qint64(1) << kMax;
        QTest::newRow("below the least") << "add" << kMin << qint64(-1) << kMin;
        QTest::newRow("plain difference") << "subtract" << qint64(20) << qint64(25) << qint64(-5);
        // The true result is near -1.8e19, about twice as far down as qint64 reaches, so it stops
        // at kMin.
        QTest::newRow("lowest sequence less a high read position")
            << "subtract" << -kMax << Q_INT64_C(9223372036854775000) << kMin;
        QTest::newRow("highest less the lowest") << "subtract" << kMax << -kMax << kMax;
        // The count runs from the first argument to the second, the reverse of subtract: 25 - 20 =
        // 5. With the two swapped, the next row gives 0 and not -5.
        QTest::newRow("unread between read 20 and sequence 25") << "between" << qint64(20) << qint64(25) << qint64(5);
        QTest::newRow("read past the sequence") << "between" << qint64(25) << qint64(20) << qint64(0);
        QTest::newRow("receipt near the top, sequence at the bottom")
            << "between" << Q_INT64_C(9223372036854775000) << -kMax << qint64(0);
        // The true distance is twice kMax, so the count stops at kMax.
        QTest::newRow("read at the bottom, sequence at the top") << "between" << -kMax << kMax << kMax;
    }
    void arithmetic() {
        QFETCH(QString, op);
        QFETCH(qint64, a);
        QFETCH(qint64, b);
        QFETCH(qint64, result);
        // Any op other than "add" and "subtract" ends up in countBetween, so a new operation needs
        // a branch of its own.
        if (op == QLatin1String("add"))
            QCOMPARE(Saturating::add(a, b), result);
        else if (op == QLatin1String("subtract"))
            QCOMPARE(Saturating::subtract(a, b), result);
        else
            QCOMPARE(Saturating::countBetween(a, b), result);
    }
};

QTEST_GUILESS_MAIN(TestSaturating)
#include "tst_saturating.moc"
