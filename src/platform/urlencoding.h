#pragma once
#include <QString>

// Percent-encoding of outside values placed into request addresses, so that
// no id, name or search text can change a request's path or query.
namespace UrlEncoding {
// One path segment: everything but A-Z a-z 0-9 - . _ ~ is encoded; a segment
// of dots only ("." or "..") has its dots encoded too.
QString pathSegment(const QString& value);
// One query value: everything but A-Z a-z 0-9 - . _ ~ is encoded.
QString queryValue(const QString& value);
}  // namespace UrlEncoding
