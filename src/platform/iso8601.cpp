/*
 * Turns date-times into UTC text and back. One pattern fixes the form, and parseWith() then checks
 * the ranges and builds a UTC time from the captured groups. The three public readers differ only
 * in whether they demand, refuse or accept a fraction.
 */
#include "platform/iso8601.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace {
// yyyy-MM-ddTHH:mm:ss[.f+](Z|±HH:MM), the whole text ("$" would also match
// before a final line break).
const QRegularExpression& pattern() {
    static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
        "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(\\.(\\d+))?(Z|z|[+-]\\d{2}:\\d{2})")));
    return re;
}

std::optional<QDateTime> parseWith(const QString& text, bool requireFraction, bool allowFraction) {
    const QRegularExpressionMatch m = pattern().match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const bool hasFraction = m.capturedLength(7) > 0;
    if ((requireFraction && !hasFraction) || (!allowFraction && hasFraction))
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
    // The pattern checks digits only, so 2023-02-29, hour 24 and second 60 are refused here.
    if (!date.isValid() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    int ms = 0;
    // Padded, then cut to three digits: ".5" becomes "500" and ".123456" becomes 123, truncated
    // rather than rounded.
    if (hasFraction)
        ms = (m.captured(8) + QStringLiteral("00")).left(3).toInt();
    const QString zone = m.captured(9);
    int offset = 0;
    if (zone != QLatin1String("Z") && zone != QLatin1String("z")) {
        const int zh = zone.mid(1, 2).toInt(), zm = zone.mid(4, 2).toInt();
        if (zh > 23 || zm > 59)
            return std::nullopt;
        offset = (zh * 3600 + zm * 60) * (zone[0] == QLatin1Char('-') ? -1 : 1);
    }
    QDateTime dt(date, QTime(h, mi, s, ms), Qt::UTC);
    // The offset is what local time runs ahead of UTC, hence the minus: 12:30:45+03:00 gives 10800
    // seconds and ends as 09:30:45 UTC.
    dt = dt.addSecs(-offset);
    return dt;
}
}  // namespace

namespace Iso8601 {
QString stamp(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}
QString now() { return stamp(QDateTime::currentDateTimeUtc()); }
std::optional<QDateTime> parseWithFraction(const QString& text) { return parseWith(text, true, true); }
std::optional<QDateTime> parseWithoutFraction(const QString& text) { return parseWith(text, false, false); }
std::optional<QDateTime> parse(const QString& text) { return parseWith(text, false, true); }
}  // namespace Iso8601
