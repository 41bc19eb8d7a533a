#pragma once
#include <QString>

// Percent-encoding of outside values placed into request addresses, so that
// no id, name or search text can change a request's path or query.
namespace UrlEncoding {
// One path segment: everything but A-Z a-z 0-9 - . _ ~ is encoded. A segment
// of dots only ("." or "..") becomes "%252E" per dot: QUrl turns "%2E" back
// into "." and the network layer then resolves the dot segment (a user id
// ".." would address "/api"), whereas "%252E" reaches the service as the
// literal text "%2E" and names nothing.
QString pathSegment(const QString& value);
// One query value: everything but A-Z a-z 0-9 - . _ ~ is encoded.
QString queryValue(const QString& value);
}  // namespace UrlEncoding
