/*
 * Checks the conversion between QDateTime and ISO 8601 text both ways: writing a stamp in whole
 * UTC seconds, and reading text with three parsers that require, refuse or allow a fraction of a
 * second. Most tests are tables: Qt Test runs a _data function first, then the function of the
 * same name once per row. Rows marked not ok carry an empty QDateTime, which is never compared.
 * The remaining tests tie writing and reading together through the current time, text order and a
 * round trip.
 */
#include <QtTest>

#include <QTimeZone>

#include "platform/iso8601.h"

namespace {
// Expected moments are built in UTC, so no row depends on the time zone of the machine the test
// runs on.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}
}  // namespace

class TestIso8601 : public QObject {
    Q_OBJECT

private slots:
    void stamp_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("utc") << utc(2024, 5, 1, 12, 30, 45) << QStringLiteral("2024-05-01T12:30:45Z");
        // The fraction is cut, not rounded: 45.999 seconds stay 45 and do not become 46.
        QTest::newRow("milliseconds dropped") << utc(2024, 5, 1, 12, 30, 45, 999) << QStringLiteral("2024-05-01T12:30:45Z");
        QTest::newRow("zero padded") << utc(2024, 1, 2, 3, 4, 5) << QStringLiteral("2024-01-02T03:04:05Z");
        // QTimeZone takes its offset in seconds, so this is 15:30:45 at +03:00, which is 12:30:45
        // in UTC.
        QTest::newRow("offset converted to utc")
            << QDateTime(QDate(2024, 5, 1), QTime(15, 30, 45), QTimeZone(3 * 3600))
            << QStringLiteral("2024-05-01T12:30:45Z");
        // Taking two hours off 01:00 on 1 January changes the day, month and year too, so the date
        // must come from the converted time.
        QTest::newRow("across midnight")
            << QDateTime(QDate(2024, 1, 1), QTime(1, 0, 0), QTimeZone(2 * 3600))
            << QStringLiteral("2023-12-31T23:00:00Z");
    }
    void stamp() {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(Iso8601::stamp(time), text);
    }

    void nowIsAStampOfNow() {
        const QString now = Iso8601::now();
        // Ten characters of date, the T, eight of time and the Z make 20; a fraction or a numeric
        // offset would make it longer.
        QCOMPARE(now.size(), 20);
        QVERIFY(now.endsWith(QLatin1Char('Z')));
        const auto parsed = Iso8601::parse(now);
        QVERIFY(parsed);
        // The stamp has lost its fraction and the clock moves on between the two calls, so the
        // times cannot be expected to be equal.
        QVERIFY(qAbs(parsed->secsTo(QDateTime::currentDateTimeUtc())) <= 2);
    }

    void stampsOrderAsTexts() {
        // Record times are ordered by comparing their texts.
        const QString a = Iso8601::stamp(utc(2024, 9, 30, 23, 59, 59));
        // September against October shows why months are zero padded: "09" sorts before "10",
        // while a bare "9" would sort after it.
        const QString b = Iso8601::stamp(utc(2024, 10, 1, 0, 0, 0));
        QVERIFY(a < b);
    }

    void withFraction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("Z") << QStringLiteral("2024-05-01T12:30:45.123Z") << true << utc(2024, 5, 1, 12, 30, 45, 123);
        QTest::newRow("plus offset") << QStringLiteral("2024-05-01T12:30:45.123+03:00") << true << utc(2024, 5, 1, 9, 30, 45, 123);
        // A negative offset is added to reach UTC: 22:30 plus 2:30 is 01:00 the next day. The
        // fraction .5 is half a second, 500 ms and not 5.
        QTest::newRow("minus offset") << QStringLiteral("2024-05-01T22:30:45.5-02:30") << true << utc(2024, 5, 2, 1, 0, 45, 500);
        QTest::newRow("offset crosses year") << QStringLiteral("2024-01-01T00:30:00.000+01:00") << true << utc(2023, 12, 31, 23, 30, 0);
        // QDateTime holds milliseconds, so of .123456 only 123 ms are left; the extra digits do
        // not make the text invalid.
        QTest::newRow("microseconds") << QStringLiteral("2024-05-01T12:30:45.123456Z") << true << utc(2024, 5, 1, 12, 30, 45, 123);
        QTest::newRow("one digit") << QStringLiteral("2024-05-01T12:30:45.1Z") << true << utc(2024, 5, 1, 12, 30, 45, 100);
        QTest::newRow("leap day") << QStringLiteral("2024-02-29T00:00:00.000Z") << true << utc(2024, 2, 29, 0, 0, 0);
        QTest::newRow("no fraction") << QStringLiteral("2024-05-01T12:30:45Z") << false << QDateTime();
        QTest::newRow("empty fraction") << QStringLiteral("2024-05-01T12:30:45.Z") << false << QDateTime();
        QTest::newRow("no zone") << QStringLiteral("2024-05-01T12:30:45.123") << false << QDateTime();
        QTest::newRow("zone without colon") << QStringLiteral("2024-05-01T12:30:45.123+0300") << false << QDateTime();
        // The counterpart of the leap day row: 2023 has no 29 February, and the date is refused
        // rather than moved to 1 March.
        QTest::newRow("bad day") << QStringLiteral("2023-02-29T12:30:45.123Z") << false << QDateTime();
        QTest::newRow("bad month") << QStringLiteral("2024-13-01T12:30:45.123Z") << false << QDateTime();
        QTest::newRow("bad hour") << QStringLiteral("2024-05-01T24:00:00.000Z") << false << QDateTime();
        QTest::newRow("bad minute") << QStringLiteral("2024-05-01T12:60:00.000Z") << false << QDateTime();
        QTest::newRow("bad second") << QStringLiteral("2024-05-01T12:30:61.000Z") << false << QDateTime();
        QTest::newRow("bad offset") << QStringLiteral("2024-05-01T12:30:45.123+24:00") << false << QDateTime();
        QTest::newRow("space for T") << QStringLiteral("2024-05-01 12:30:45.123Z") << false << QDateTime();
        QTest::newRow("date only") << QStringLiteral("2024-05-01") << false << QDateTime();
        QTest::newRow("junk") << QStringLiteral("yesterday") << false << QDateTime();
        QTest::newRow("empty") << QString() << false << QDateTime();
        QTest::newRow("leading space") << QStringLiteral(" 2024-05-01T12:30:45.123Z") << false << QDateTime();
        QTest::newRow("trailing junk") << QStringLiteral("2024-05-01T12:30:45.123Zjunk") << false << QDateTime();
        // Worth its own row because in many regular expression dialects a closing $ also matches
        // just before a final newline.
        QTest::newRow("trailing newline") << QStringLiteral("2024-05-01T12:30:45.123Z\n") << false << QDateTime();
        // The year is in full-width digits, which QChar::isDigit accepts as digits; only ASCII
        // ones may pass.
        QTest::newRow("non-ASCII digits") << QStringLiteral("２０２４-05-01T12:30:45.123Z") << false << QDateTime();
    }
    void withFraction() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QDateTime, time);
        const auto parsed = Iso8601::parseWithFraction(text);
        // QCOMPARE leaves the function on a mismatch, so below this line a true ok means that
        // parsed holds a time.
        QCOMPARE(bool(parsed), ok);
        if (ok) {
            QCOMPARE(*parsed, time);
            // QDateTime compares moments, so a result still carrying its +03:00 would pass the
            // comparison above; the spec has to be checked separately.
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
        }
    }

    void withoutFraction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("Z") << QStringLiteral("2024-05-01T12:30:45Z") << true << utc(2024, 5, 1, 12, 30, 45);
        QTest::newRow("offset") << QStringLiteral("2024-05-01T12:30:45+03:00") << true << utc(2024, 5, 1, 9, 30, 45);
        // Valid for parseWithFraction but refused here: the two strict parsers are not
        // interchangeable.
        QTest::newRow("fraction") << QStringLiteral("2024-05-01T12:30:45.123Z") << false << QDateTime();
        QTest::newRow("trailing newline") << QStringLiteral("2024-05-01T12:30:45Z\n") << false << QDateTime();
        QTest::newRow("junk") << QStringLiteral("2024-05-01T12:30:45") << false << QDateTime();
    }
    void withoutFraction() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QDateTime, time);
        const auto parsed = Iso8601::parseWithoutFraction(text);
        QCOMPARE(bool(parsed), ok);
        if (ok)
            QCOMPARE(*parsed, time);
    }

    void lenient_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QDateTime>("time");
        QTest::newRow("with fraction") << QStringLiteral("2024-05-01T12:30:45.123Z") << true << utc(2024, 5, 1, 12, 30, 45, 123);
        QTest::newRow("without fraction") << QStringLiteral("2024-05-01T12:30:45Z") << true << utc(2024, 5, 1, 12, 30, 45);
        QTest::newRow("offset") << QStringLiteral("2024-05-01T12:30:45-05:00") << true << utc(2024, 5, 1, 17, 30, 45);
        // April has 30 days; being lenient about the fraction does not extend to the calendar.
        QTest::newRow("bad date") << QStringLiteral("2024-04-31T12:30:45Z") << false << QDateTime();
        QTest::newRow("junk") << QStringLiteral("not a date") << false << QDateTime();
        QTest::newRow("trailing newline") << QStringLiteral("2024-05-01T12:30:45Z\n") << false << QDateTime();
    }
    void lenient() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QDateTime, time);
        const auto parsed = Iso8601::parse(text);
        QCOMPARE(bool(parsed), ok);
        if (ok) {
            QCOMPARE(*parsed, time);
            QCOMPARE(parsed->timeSpec(), Qt::UTC);
        }
    }

    void stampRoundTrips() {
        // Whole seconds on purpose: stamp drops milliseconds, so a time with some would not come
        // back equal.
        const QDateTime t = utc(2031, 12, 31, 23, 59, 59);
        QCOMPARE(Iso8601::parse(Iso8601::stamp(t)), std::optional<QDateTime>(t));
        QCOMPARE(Iso8601::parseWithoutFraction(Iso8601::stamp(t)), std::optional<QDateTime>(t));
    }
};

QTEST_GUILESS_MAIN(TestIso8601)
#include "tst_iso8601.moc"
