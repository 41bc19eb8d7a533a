#pragma once
#include <QDateTime>
#include <QString>

// Times as the screens show them, in local time.
namespace TimeFormat {
// "HH:mm".
QString clock(const QDateTime& time);
// "HH:mm" of an ISO 8601 time (with or without fractional seconds); empty
// when the text does not parse.
QString clock(const QString& iso);
// "HH:mm" for a time on the day of `now`, else "dd.MM".
QString clockOrDay(const QDateTime& time, const QDateTime& now);
}  // namespace TimeFormat
