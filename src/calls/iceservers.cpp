#include "calls/iceservers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {
QString escaped(const QString& part) { return QString::fromLatin1(QUrl::toPercentEncoding(part)); }
}  // namespace

namespace IceServers {
QList<IceServer> builtin() {
    const QStringList urls = QStringLiteral(BRELO_STUN_SERVERS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (urls.isEmpty())
        return {};
    return {IceServer{urls, std::nullopt, std::nullopt}};
}

std::optional<QList<IceServer>> parse(const QByteArray& body) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue list = doc.object().value(QStringLiteral("ice_servers"));
    if (!list.isArray())
        return std::nullopt;
    QList<IceServer> servers;
    for (const QJsonValue& item : list.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        const QJsonObject o = item.toObject();
        const QJsonValue urls = o.value(QStringLiteral("urls"));
        IceServer server;
        if (urls.isArray()) {
            bool allText = true;
            for (const QJsonValue& u : urls.toArray()) {
                allText = allText && u.isString();
                server.urls << u.toString();
            }
            if (!allText)
                continue;
        } else if (urls.isString()) {
            server.urls << urls.toString();
        } else {
            continue;
        }
        const QJsonValue user = o.value(QStringLiteral("username"));
        const QJsonValue credential = o.value(QStringLiteral("credential"));
        if (user.isString() && credential.isString()) {
            server.username = user.toString();
            server.credential = credential.toString();
        }
        servers << server;
    }
    return servers;
}

WebRtcBinServers forWebRtcBin(const QList<IceServer>& servers) {
    WebRtcBinServers out;
    for (const IceServer& server : servers) {
        for (const QString& url : server.urls) {
            if (url.startsWith(QLatin1String("stun:"))) {
                if (out.stunServer.isEmpty())
                    out.stunServer = QStringLiteral("stun://") + url.mid(5);
            } else if (url.startsWith(QLatin1String("turn:")) || url.startsWith(QLatin1String("turns:"))) {
                if (!server.username || !server.credential)
                    continue;
                const int colon = url.indexOf(QLatin1Char(':'));
                out.turnServers << url.left(colon) + QStringLiteral("://") + escaped(*server.username) +
                                       QLatin1Char(':') + escaped(*server.credential) + QLatin1Char('@') +
                                       url.mid(colon + 1);
            }
        }
    }
    return out;
}
}  // namespace IceServers
