#pragma once
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "support/testserver.h"

// Helpers for tests that talk to the live test service as a signed-in user.
namespace SessionFixture {
// Seeds a user, stores a token pair for it under its id and makes it the
// active account. Returns the user record.
QJsonObject signIn(TestServer& server, const QString& username, int accessTtl = 3600);
// The same in two steps: the account and its tokens made on the service,
// then the sign-in (tokens saved, the account active) at a moment of the
// test's choosing, without running the event loop in between.
struct PreparedSignIn {
    QJsonObject user;
    QString accessToken, refreshToken;
};
PreparedSignIn prepareSignIn(TestServer& server, const QString& username, int accessTtl = 3600);
QJsonObject completeSignIn(const PreparedSignIn& prepared);
// The "Authorization" header values of the journalled requests to (method, path).
QStringList authHeaders(const QJsonArray& journal);
QByteArray body(const QJsonObject& journalEntry);
QString header(const QJsonObject& journalEntry, const QString& lowerName);
}  // namespace SessionFixture
