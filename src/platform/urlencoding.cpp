/*
 * Percent-encodes the UTF-8 bytes of a value, with a detour for path segments made of dots alone.
 */
#include "platform/urlencoding.h"

#include <QByteArray>

namespace UrlEncoding {
QString queryValue(const QString& value) {
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

QString pathSegment(const QString& value) {
    // An empty value starts as false, so it skips the dots branch and stays empty.
    bool onlyDots = !value.isEmpty();
    for (QChar c : value)
        if (c != QLatin1Char('.')) {
            onlyDots = false;
            break;
        }
    if (onlyDots)
        return QString(value).replace(QLatin1Char('.'), QStringLiteral("%252E"));
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}
}  // namespace UrlEncoding
