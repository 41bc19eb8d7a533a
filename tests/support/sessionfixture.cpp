/*
 * Signs a test user in by halves, first a user and token pair made on the test server, then the
 * client's stored tokens and active account, and reads headers and bodies out of journal entries.
 */
#include "support/sessionfixture.h"

#include "platform/userdefaults.h"
#include "session/apiclient.h"

namespace SessionFixture {
PreparedSignIn prepareSignIn(TestServer& server, const QString& username, int accessTtl) {
    const QJsonObject user = server.seedUser({{QStringLiteral("username"), username},
                                              {QStringLiteral("email"), username + QStringLiteral("@example.test")}});
    const QJsonObject pair = server.issueTokens(user.value(QStringLiteral("id")).toString(), accessTtl);
    return {user, pair.value(QStringLiteral("access_token")).toString(),
            pair.value(QStringLiteral("refresh_token")).toString()};
}

// Needs no server: everything it stores comes from `prepared`, so a test can act between the two
// halves.
QJsonObject completeSignIn(const PreparedSignIn& prepared) {
    const QString id = prepared.user.value(QStringLiteral("id")).toString();
    APIClient::saveTokens(prepared.accessToken, prepared.refreshToken, id);
    UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), id);
    return prepared.user;
}

QJsonObject signIn(TestServer& server, const QString& username, int accessTtl) {
    return completeSignIn(prepareSignIn(server, username, accessTtl));
}

// Key lookup is case-sensitive; a missing header reads as an empty string.
QString header(const QJsonObject& entry, const QString& lowerName) {
    return entry.value(QStringLiteral("headers")).toObject().value(lowerName).toString();
}

// Requests without the header add an empty string, so indexes match the journal's.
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
