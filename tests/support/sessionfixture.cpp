#include "support/sessionfixture.h"

#include "platform/userdefaults.h"
#include "session/apiclient.h"

namespace SessionFixture {
QJsonObject signIn(TestServer& server, const QString& username, int accessTtl) {
    const QJsonObject user = server.seedUser({{QStringLiteral("username"), username},
                                              {QStringLiteral("email"), username + QStringLiteral("@example.test")}});
    const QString id = user.value(QStringLiteral("id")).toString();
    const QJsonObject pair = server.issueTokens(id, accessTtl);
    APIClient::saveTokens(pair.value(QStringLiteral("access_token")).toString(),
                          pair.value(QStringLiteral("refresh_token")).toString(), id);
    UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), id);
    return user;
}

QString header(const QJsonObject& entry, const QString& lowerName) {
    return entry.value(QStringLiteral("headers")).toObject().value(lowerName).toString();
}

QStringList authHeaders(const QJsonArray& journal) {
    QStringList out;
    for (const QJsonValue& v : journal)
        out << header(v.toObject(), QStringLiteral("authorization"));
    return out;
}

QByteArray body(const QJsonObject& entry) {
    return QByteArray::fromBase64(entry.value(QStringLiteral("body_b64")).toString().toLatin1());
}
}  // namespace SessionFixture
