#include <QtTest>

#include <ctime>

#include "platform/timeformat.h"

// Times on screen are local. The test runs in a zone 5:45 ahead of UTC, so a
// time left in UTC, or a day compared in UTC, shows.
class TestTimeFormat : public QObject {
    Q_OBJECT

    static QDateTime utc(int day, int h, int m) { return QDateTime(QDate(2024, 5, day), QTime(h, m), Qt::UTC); }

private slots:
    void initTestCase() {
        qputenv("TZ", "<+0545>-05:45");
        tzset();
    }

    // Message times as stored: with or without fractional seconds.
    void clockOfText_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("shown");
        QTest::newRow("fraction") << "2024-05-01T10:05:00.123Z" << "15:50";
        QTest::newRow("plain") << "2024-05-01T10:05:00Z" << "15:50";
        QTest::newRow("another zone") << "2024-05-01T12:05:00+02:00" << "15:50";
        QTest::newRow("past local midnight") << "2024-05-01T18:20:59Z" << "00:05";
        QTest::newRow("garbage") << "yesterday" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("no such hour") << "2024-05-01T25:00:00Z" << "";
    }
    void clockOfText() {
        QFETCH(QString, iso);
        QFETCH(QString, shown);
        QCOMPARE(TimeFormat::clock(iso), shown);
    }

    // The chat list: the clock on the same local day, else day and month.
    void clockOrDay_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an hour ago") << utc(15, 11, 0) << utc(15, 12, 0) << "16:45";
        QTest::newRow("the day before") << utc(14, 12, 0) << utc(15, 12, 0) << "14.05";
        QTest::newRow("same UTC day, the local day before") << utc(15, 17, 0) << utc(15, 18, 20) << "15.05";
        QTest::newRow("UTC day before, same local day") << utc(14, 18, 30) << utc(15, 12, 0) << "00:15";
        QTest::newRow("same day a month before") << utc(15, 12, 0).addMonths(-1) << utc(15, 12, 0) << "15.04";
    }
    void clockOrDay() {
        QFETCH(QDateTime, time);
        QFETCH(QDateTime, now);
        QFETCH(QString, shown);
        QCOMPARE(TimeFormat::clockOrDay(time, now), shown);
    }
};

QTEST_GUILESS_MAIN(TestTimeFormat)
#include "tst_timeformat.moc"
