/*
 * Decides which addresses count as the service's media and maps those on the storage host to the
 * service host. resolved() does the mapping, isServiceMedia() judges the mapped result, and
 * picture() hands back the address as it was given, so a storage host address still needs the
 * mapping when it is fetched.
 */
#include "platform/mediaurl.h"

#include "platform/config.h"

namespace {
QString hostOnly(const QString& hostPort) {
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    return (colon > 0 && !hostPort.contains(QLatin1Char(']'))) ? hostPort.left(colon) : hostPort;
}

bool hasDotSegment(const QUrl& url) {
    // Decoding comes first so that an encoded slash also separates: "a%2F..%2Fb" splits into "a",
    // ".." and "b" and is caught.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    for (const QString& s : segments)
        if (s == QLatin1String(".") || s == QLatin1String(".."))
            return true;
    return false;
}
}  // namespace

namespace MediaURL {
bool isMediaHost(const QUrl& url) {
    const QString host = url.host();
    return !host.isEmpty() && host.compare(hostOnly(Config::mediaHost()), Qt::CaseInsensitive) == 0;
}

QUrl resolved(const QUrl& url) {
    if (url.host().isEmpty() || !isMediaHost(url))
        return url;
    // Keep the path exactly as encoded; a path that climbs with dot segments
    // is not rewritten.
    if (hasDotSegment(url))
        return url;
    // The leading slash goes because "/media/" brings its own: "/a%20b.jpg" becomes the base URL
    // plus "/media/a%20b.jpg".
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty())
        return url;
    const QUrl out(Config::baseUrl() + QStringLiteral("/media/") + path, QUrl::StrictMode);
    return out.isValid() ? out : url;
}

bool isServiceMedia(const QUrl& url) {
    const QUrl fetched = resolved(url);
    if (fetched.scheme() != QLatin1String("https") || fetched.host().isEmpty() || !fetched.userInfo().isEmpty())
        return false;
    const QUrl service(Config::baseUrl());
    if (fetched.host().compare(service.host(), Qt::CaseInsensitive) != 0 || fetched.port(443) != service.port(443))
        return false;
    return fetched.path(QUrl::FullyDecoded).startsWith(QLatin1String("/media/")) && !hasDotSegment(fetched);
}

QUrl picture(const QString& address) {
    if (address.isEmpty())
        return {};
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !isServiceMedia(url))
        return {};
    return url;
}
}  // namespace MediaURL
