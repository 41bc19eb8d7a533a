/*
 * Decides whether a URL asks to open a user, and by id or by name. The QUrl overload does the
 * deciding: the profile scheme yields an id, a web link on the configured host yields a user name.
 * The text overload runs it first, then only restores the letter case of an id, because QUrl
 * lowers the host.
 */
#include "app/deeplink.h"

#include <QStringList>

#include "platform/config.h"

namespace {
// First path segments of the link host that name pages, not users.
bool isReservedSegment(const QString& segment) {
    // The empty entry rejects a path of just "@", since the caller strips that sign before asking.
    static const QStringList reserved = {QString(), QStringLiteral("faq"), QStringLiteral("api"),
                                         QStringLiteral("android"), QStringLiteral("assets"),
                                         QStringLiteral("fonts"), QStringLiteral(".well-known")};
    return reserved.contains(segment.toLower());
}

std::optional<QString> firstPathSegment(const QUrl& url) {
    const QStringList pieces = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.first();
}
}  // namespace

std::optional<DeepLink> DeepLink::parse(const QUrl& url) {
    const QString scheme = url.scheme();
    if (scheme == userScheme()) {
        const QString host = url.host(QUrl::FullyDecoded);
        if (!host.isEmpty())
            return userId(host);
        if (const std::optional<QString> first = firstPathSegment(url))
            return userId(*first);
        return std::nullopt;
    }
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    const QString linkHost = Config::linkHost();
    const QString host = url.host(QUrl::FullyDecoded);
    // QUrl lowers the host and this comparison is case-sensitive, so the configured host matches
    // only in lower case.
    if (host.isEmpty() || (host != linkHost && host != QStringLiteral("www.") + linkHost))
        return std::nullopt;
    std::optional<QString> first = firstPathSegment(url);
    if (!first)
        return std::nullopt;
    QString name = *first;
    if (name.startsWith(QLatin1Char('@')))
        name.remove(0, 1);
    if (isReservedSegment(name))
        return std::nullopt;
    return username(name);
}

std::optional<DeepLink> DeepLink::parse(const QString& link) {
    const QUrl url(link);
    std::optional<DeepLink> out = parse(url);
    if (!out || out->kind != Kind::UserId || url.host().isEmpty())
        return out;
    // The id as written: the authority between "//" and the next "/", "?" or "#".
    const qsizetype start = link.indexOf(QStringLiteral("://"));
    if (start < 0)
        return out;
    qsizetype end = start + 3;
    while (end < link.size() && link.at(end) != QLatin1Char('/') && link.at(end) != QLatin1Char('?') &&
           link.at(end) != QLatin1Char('#'))
        ++end;
    const QString written = QUrl::fromPercentEncoding(link.mid(start + 3, end - start - 3).toUtf8());
    // An authority with a port or user info differs by more than case, so the parsed host stays.
    if (written.compare(out->value, Qt::CaseInsensitive) == 0)
        out->value = written;
    return out;
}
