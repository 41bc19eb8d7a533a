/*
 * Turns times into short local-time labels; the other two functions format through the first
 * clock().
 */
#include "platform/timeformat.h"

namespace TimeFormat {
QString clock(const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("HH:mm")); }

QString clock(const QString& iso) {
    QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(iso, Qt::ISODate);
    return time.isValid() ? clock(time) : QString();
}

QString clockOrDay(const QDateTime& time, const QDateTime& now) {
    const QDateTime local = time.toLocalTime();
    // Both days are taken in local time: at UTC+2, 23:00 UTC already belongs to the next day.
    return local.date() == now.toLocalTime().date() ? clock(local) : local.toString(QStringLiteral("dd.MM"));
}
}  // namespace TimeFormat
