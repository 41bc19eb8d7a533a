#pragma once
#include <QDateTime>
#include <QString>
#include <optional>

namespace Iso8601 {
// The client's own stamp: UTC, whole seconds, "Z" (2024-05-01T12:30:45Z).
QString stamp(const QDateTime& time);
QString now();
// Strict internet date-time with fractional seconds and a zone
// (2024-05-01T12:30:45.123Z, 2024-05-01T12:30:45.123+03:00).
std::optional<QDateTime> parseWithFraction(const QString& text);
// Strict internet date-time with or without fractional seconds.
std::optional<QDateTime> parseWithoutFraction(const QString& text);
std::optional<QDateTime> parse(const QString& text);
}  // namespace Iso8601
