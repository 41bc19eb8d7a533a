/*
 * Drives the shared APIClient against a local test server and checks both sides of each exchange.
 * A typical test signs a user in through the fixture, which leaves tokens in the Keychain and an
 * active account in UserDefaults, then injects faulty answers, awaits a request and reads the
 * reply. The server's journal then shows what really went out: how many requests, with which
 * Authorization header and body. Since the client is one object for the whole process, init()
 * clears the server and the stored state before every test function and data row. Faults must be
 * injected after sign-in and before the request they are meant for.
 */
#include <QtTest>

#include <sys/resource.h>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/network.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "platform/keychain.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

namespace {
const QString kProfile = QStringLiteral("/api/users/profile");

// Reads the stored access token straight from the Keychain, past the client, so a test can tell
// what was saved from what was sent. A missing item reads as an empty string, which is how the
// tests below recognise a deleted token.
QString accessOf(const QString& id) {
    return Keychain::load(QStringLiteral("com.brelo.auth.access.") + id).value_or(QString());
}
QString refreshOf(const QString& id) {
    return Keychain::load(QStringLiteral("com.brelo.auth.refresh.") + id).value_or(QString());
}

// A token-shaped text whose payload is the given JSON.
QString tokenWithPayload(const QByteArray& payloadJson, int parts = 3) {
    // JWT segments are Base64 in the URL-safe alphabet without "=" padding, so the payload is
    // encoded the same way. Standard Base64 here would make the good tokens malformed and the
    // expiry rows meaningless.
    const QByteArray p = payloadJson.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The first and last pieces are fixed text, and the signature is not a real one. The loops
    // below then trim or pad to the wanted count: 2 drops "sig", 4 appends an "x", 3 leaves the
    // list as it is.
    QStringList pieces{QStringLiteral("eyJhbGciOiJIUzI1NiJ9"), QString::fromLatin1(p), QStringLiteral("sig")};
    while (pieces.size() > parts) pieces.removeLast();
    while (pieces.size() < parts) pieces << QStringLiteral("x");
    return pieces.join(QLatin1Char('.'));
}
// The process's highest resident memory so far, in KiB.
long peakResidentKb() {
    // ru_maxrss is a high-water mark and does not fall when memory is released. The difference of
    // two readings therefore shows growth beyond the earlier peak, and a large allocation that was
    // already freed still counts.
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Builds a token whose "exp" lies the given number of seconds from now; a negative number gives
// one that has already expired. The clock is read at the call, so the token has to be made just
// before it is used.
QString tokenExpiringIn(qint64 seconds) {
    const qint64 exp = QDateTime::currentSecsSinceEpoch() + seconds;
    return tokenWithPayload("{\"exp\":" + QByteArray::number(exp) + "}");
}
}  // namespace

// Qt Test runs each private slot as a test, once per row where a matching _data slot exists.
// QVERIFY and QCOMPARE return from the slot on failure, so anything a test changes outside
// init()'s reach has to be put back before the checks or by a scope guard.
class TestApiClient : public QObject {
    Q_OBJECT
    TestEnv env;
    // Members are built in the order they are declared and destroyed in reverse, so the test
    // environment exists before the server starts and outlives it.
    TestServer server;
    APIClient& api = APIClient::shared();

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // Shrinks the pauses that run on the scaled clock to a hundredth, so a pause of one second
        // takes about 10 ms. A test that needs real pauses sets its own scale and must restore
        // this one.
        Clock::setScale(0.01);
    }
    void init() {
        // Clears the journal and the injected answers left by the previous test. Tests compare
        // exact journal sizes, so a leftover entry or an unused injection would break the next
        // one.
        server.reset();
        env.reset();
    }

    // One row per request builder. The rows with an empty body stand for methods that must send
    // neither a body nor a Content-Type.
    void builders_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("GET") << QByteArray("GET") << QByteArray();
        QTest::newRow("POST") << QByteArray("POST") << QByteArray(R"({"bio":"hi"})");
        QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray(R"({"bio":"hi"})");
        QTest::newRow("PUT raw") << QByteArray("PUT") << QByteArray(R"({"brelo_theme":{"fontSize":16}})");
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray();
    }
    void builders() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        const QJsonObject user = signIn(server, QStringLiteral("framing"));
        const QString path = QStringLiteral("/api/anything/x");
        // An empty body parses to an empty object, which is harmless because the GET and DELETE
        // rows do not use it. The PUT row sends the raw bytes instead, since that builder takes
        // them as they are.
        const QJsonObject obj = QJsonDocument::fromJson(body).object();
        Outcome<ApiReply> r = method == "GET"     ? QCoro::waitFor(api.getAuth(path))
                              : method == "POST"  ? QCoro::waitFor(api.postAuth(path, obj))
                              : method == "PATCH" ? QCoro::waitFor(api.patchAuth(path, obj))
                              : method == "PUT"   ? QCoro::waitFor(api.putAuthRaw(path, body))
                                                  : QCoro::waitFor(api.deleteAuth(path));
        QVERIFY(r.ok());
        QCOMPARE(r->status, 404);  // no such route: a reply, not an error
        QCOMPARE(APIClient::parseErrorMessage(r->data).isEmpty(), false);
        const QJsonArray j = server.journal(method, path);
        QCOMPARE(j.size(), 1);
        const QJsonObject e = j[0].toObject();
        QCOMPARE(header(e, "authorization"), QStringLiteral("Bearer ") + accessOf(user["id"].toString()));
        // For POST and PATCH the object is serialised again by the client, so the match holds
        // because the row texts are already compact JSON with a single key. A row with spaces or
        // several unsorted keys would fail here without any change in the client.
        QCOMPARE(SessionFixture::body(e), body);
        QCOMPARE(header(e, "content-type"), body.isEmpty() ? QString() : QStringLiteral("application/json"));
    }

    void unauthenticatedPostCarriesNoToken() {
        // A user is signed in on purpose: a token is available, so its absence from the request
        // shows that post() leaves it out rather than having none to send.
        signIn(server, QStringLiteral("anon"));
        Outcome<ApiReply> r = QCoro::waitFor(api.post(QStringLiteral("/api/auth/register"),
                                                      {{QStringLiteral("email"), QStringLiteral("x@example.test")}}));
        QVERIFY(r.ok());
        QCOMPARE(r->status, 200);
        const QJsonArray j = server.journal("POST", QStringLiteral("/api/auth/register"));
        QCOMPARE(j.size(), 1);
        QCOMPARE(header(j[0].toObject(), "authorization"), QString());
    }

    void noTokenSendsNothing() {
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), QStringLiteral("nobody"));
        // Both methods share one signature, so a pointer to member can call them in turn. The
        // active account is "nobody", which has no Keychain items, so the client must stop before
        // it opens a connection.
        for (auto t : {&APIClient::getAuth, &APIClient::deleteAuth}) {
            Outcome<ApiReply> r = QCoro::waitFor((api.*t)(kProfile));
            QVERIFY(!r.ok());
            QCOMPARE(r.error().kind, ApiError::Kind::NoToken);
            QCOMPARE(r.error().description(), QStringLiteral("Not authenticated"));
        }
        Outcome<ApiReply> m = QCoro::waitFor(api.uploadMultipart(QStringLiteral("/api/upload/avatar"), "x",
                                                                 QStringLiteral("avatar.jpg"), QStringLiteral("image/jpeg")));
        QCOMPARE(m.error().kind, ApiError::Kind::NoToken);
        // Covers the two calls in the loop and the upload together: three attempts, no request in
        // the journal.
        QCOMPARE(server.journal().size(), 0);
    }

    void addresses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("sendable");
        QTest::addColumn<QString>("sentPath");
        QTest::addColumn<QString>("sentQuery");
        QTest::newRow("query kept") << "/api/users/search?q=ann" << true << "/api/users/search" << "q=ann";
        QTest::newRow("space encoded") << "/api/users/search?q=a b" << true << "/api/users/search" << "q=a%20b";
        // The two Cyrillic letters are percent-encoded from their UTF-8 bytes: the first becomes
        // D1 91, the second D0 B6.
        QTest::newRow("unicode encoded") << "/api/users/search?q=ёж" << true << "/api/users/search" << "q=%D1%91%D0%B6";
    }
    void addresses() {
        QFETCH(QString, path);
        QFETCH(bool, sendable);
        QFETCH(QString, sentPath);
        QFETCH(QString, sentQuery);
        signIn(server, QStringLiteral("addr"));
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(path));
        QCOMPARE(r.ok(), sendable);
        // The journal is looked up by path alone, so a query wrongly encoded into the path would
        // give zero entries here before the query itself is compared.
        const QJsonArray j = server.journal("GET", sentPath);
        QCOMPARE(j.size(), 1);
        QCOMPARE(j[0].toObject()["query"].toString(), sentQuery);
    }

    void unformableAddressIsNotSent() {
        signIn(server, QStringLiteral("badaddr"));
        // A space and a caret are not allowed in a host name, so no valid URL can be built from
        // this one. The failure has to surface as a Transport error instead of a request to some
        // other address.
        Config::setServiceHost(QStringLiteral("bad host^name"));
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(kProfile));
        // The host goes back before the checks because a failing check leaves the function at
        // once, and the setting is shared by the whole process.
        Config::setServiceHost(server.host());
        QVERIFY(!r.ok());
        QCOMPARE(r.error().kind, ApiError::Kind::Transport);
        QCOMPARE(server.journal().size(), 0);
    }

    // The message is taken only from an "error" object that has both a code and a text message.
    // Every other shape in the table falls back to "Unknown error", including a message at the top
    // level and a numeric one.
    void parseErrorMessage_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("full body") << QByteArray(R"({"error":{"code":"GROUPS_RESTRICTED","message":"No groups"}})") << "No groups";
        QTest::newRow("empty") << QByteArray() << "Unknown error";
        QTest::newRow("not json") << QByteArray("<html>") << "Unknown error";
        QTest::newRow("no code") << QByteArray(R"({"error":{"message":"m"}})") << "Unknown error";
        QTest::newRow("top-level message") << QByteArray(R"({"message":"m"})") << "Unknown error";
        QTest::newRow("message not text") << QByteArray(R"({"error":{"code":"c","message":5}})") << "Unknown error";
    }
    void parseErrorMessage() {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QCOMPARE(APIClient::parseErrorMessage(body), message);
    }

    void concurrent401sShareOneRefresh() {
        const QJsonObject user = signIn(server, QStringLiteral("twice"));
        const QString id = user["id"].toString();
        const QString oldAccess = accessOf(id);
        // Two injected answers, one for each request below. Both requests are thus refused with
        // the same old token, and their resends reach the normal route.
        server.inject("GET", kProfile, {401, 401});  // the service no longer takes it
        // QCoro tasks start running when called, so both requests are under way before the first
        // waitFor. Awaiting t1 before creating t2 would make them sequential and leave nothing to
        // share.
        auto t1 = api.getAuth(kProfile);
        auto t2 = api.getAuth(kProfile);
        Outcome<ApiReply> r1 = QCoro::waitFor(t1);
        Outcome<ApiReply> r2 = QCoro::waitFor(t2);
        QVERIFY(r1.ok() && r2.ok());
        QCOMPARE(r1->status, 200);
        QCOMPARE(r2->status, 200);
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 1);
        const QStringList auths = authHeaders(server.journal("GET", kProfile));
        // Two requests, each sent twice: the counts below require two with the old token and two
        // with the renewed one, so neither request may be resent with the token that was just
        // refused.
        QCOMPARE(auths.size(), 4);
        const QString fresh = QStringLiteral("Bearer ") + accessOf(id);
        QVERIFY(accessOf(id) != oldAccess);
        QCOMPARE(auths.count(QStringLiteral("Bearer ") + oldAccess), 2);
        QCOMPARE(auths.count(fresh), 2);
    }

    // A stored token that has already expired is renewed before the request
    // goes out: no request is spent on a 401, and requests that start together
    // (the first and two that join it) share the one refresh and its token.
    // A named account renews its own.
    void expiredTokenRenewedBeforeTheRequest_data() {
        QTest::addColumn<bool>("named");
        QTest::newRow("active account") << false;
        QTest::newRow("named account") << true;
    }
    void expiredTokenRenewedBeforeTheRequest() {
        QFETCH(bool, named);
        // The lifetime of -10 seconds stores an access token that is already expired, while the
        // refresh token beside it is still accepted by the server.
        const QJsonObject user = signIn(server, QStringLiteral("stale"), -10);
        const QString id = user["id"].toString();
        const QString stale = accessOf(id);
        // The three tasks are created before any is awaited, so the second and third find the
        // first one's refresh still running. The POST in the middle shows that joining works
        // across methods.
        auto t1 = named ? api.getAuthFor(kProfile, id) : api.getAuth(kProfile);
        auto t2 = named ? api.postAuthFor(kProfile, QJsonObject{{"bio", "b"}}, id)
                        : api.postAuth(kProfile, QJsonObject{{"bio", "b"}});
        auto t3 = named ? api.getAuthFor(kProfile, id) : api.getAuth(kProfile);
        Outcome<ApiReply> r1 = QCoro::waitFor(t1);
        Outcome<ApiReply> r2 = QCoro::waitFor(t2);
        Outcome<ApiReply> r3 = QCoro::waitFor(t3);
        QVERIFY(r1.ok() && r2.ok() && r3.ok());
        QCOMPARE(r1->status, 200);
        QCOMPARE(r2->status, 200);
        QCOMPARE(r3->status, 200);
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 1);
        const QString fresh = QStringLiteral("Bearer ") + accessOf(id);
        QVERIFY(accessOf(id) != stale);
        // Exact lists rather than counts: two GETs and one POST, all with the renewed token. A
        // request that went out first with the stale token would add an entry and fail the
        // comparison.
        QCOMPARE(authHeaders(server.journal("GET", kProfile)), (QStringList{fresh, fresh}));
        QCOMPARE(authHeaders(server.journal("POST", kProfile)), QStringList{fresh});
        for (const QJsonValue& entry : server.journal())
            QVERIFY2(entry.toObject()["status"].toInt() != 401, qPrintable(entry.toObject()["path"].toString()));
    }

    void olderTokenResentWithStoredOneWithoutRefresh() {
        const QJsonObject user = signIn(server, QStringLiteral("older"));
        const QString id = user["id"].toString();
        // This pair is issued by the server but not stored yet, so the Keychain still holds the
        // one from signIn when the request starts.
        const QJsonObject newer = server.issueTokens(id, 3600);
        // The 401 is held back for a moment, which leaves time to store the newer pair while the
        // request is still open.
        server.inject("GET", kProfile, {401}, 200);
        auto t = api.getAuth(kProfile);
        // While the first answer is on its way, a newer pair lands in the store.
        APIClient::saveTokens(newer["access_token"].toString(), newer["refresh_token"].toString(), id);
        Outcome<ApiReply> r = QCoro::waitFor(t);
        QVERIFY(r.ok());
        QCOMPARE(r->status, 200);
        // When the refused token differs from the stored one, the client should try the stored one
        // first. A refresh here would be wasteful, as a usable pair is already at hand.
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 0);
        QCOMPARE(authHeaders(server.journal("GET", kProfile)).last(), QStringLiteral("Bearer ") + newer["access_token"].toString());
    }

    void second401GoesToCaller() {
        signIn(server, QStringLiteral("again"));
        // The first 401 triggers the refresh and the second answers the resend. The caller then
        // gets the 401 as an ordinary reply, so there are two GETs and one refresh, not an endless
        // loop.
        server.inject("GET", kProfile, {401, 401});
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(kProfile));
        QVERIFY(r.ok());
        QCOMPARE(r->status, 401);
        QCOMPARE(server.journal("GET", kProfile).size(), 2);
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 1);
    }

    // The split that decides whether a session survives: 400, 401, 403, 404, 410 and 422 from the
    // refresh route end it and delete the tokens. 408, 429, 500 and 503 may pass, so the tokens
    // stay and the caller sees a Transport error.
    void refreshOutcomes_data() {
        QTest::addColumn<int>("refreshStatus");
        QTest::addColumn<bool>("tokensKept");
        QTest::addColumn<int>("errorKind");
        QTest::newRow("refused 401") << 401 << false << int(ApiError::Kind::Unauthorized);
        QTest::newRow("refused 400") << 400 << false << int(ApiError::Kind::Unauthorized);
        QTest::newRow("refused 403") << 403 << false << int(ApiError::Kind::Unauthorized);
        QTest::newRow("refused 404") << 404 << false << int(ApiError::Kind::Unauthorized);
        QTest::newRow("refused 410") << 410 << false << int(ApiError::Kind::Unauthorized);
        QTest::newRow("refused 422") << 422 << false << int(ApiError::Kind::Unauthorized);
        QTest::newRow("time-out 408") << 408 << true << int(ApiError::Kind::Transport);
        QTest::newRow("unavailable 503") << 503 << true << int(ApiError::Kind::Transport);
        QTest::newRow("busy 429") << 429 << true << int(ApiError::Kind::Transport);
        QTest::newRow("failing 500") << 500 << true << int(ApiError::Kind::Transport);
    }
    void refreshOutcomes() {
        QFETCH(int, refreshStatus);
        QFETCH(bool, tokensKept);
        QFETCH(int, errorKind);
        // Real pauses here: the requests below must come within the first one.
        Clock::setScale(1.0);
        // Restores the fast clock on every way out, including a failed check, so the tests that
        // follow do not run at real speed.
        auto unscale = qScopeGuard([] { Clock::setScale(0.01); });
        LogCapture log;
        const QJsonObject user = signIn(server, QStringLiteral("outcome"), -10);
        const QString id = user["id"].toString();
        const QString access = accessOf(id), refresh = refreshOf(id);
        // A single injected status: the first refresh fails with it and a later refresh would
        // succeed. That is why the count of refresh requests tells whether the client asked again.
        server.inject("POST", QStringLiteral("/api/auth/refresh"), {refreshStatus});
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(kProfile));
        QVERIFY(!r.ok());
        QCOMPARE(int(r.error().kind), errorKind);
        if (!tokensKept)
            QCOMPARE(r.error().description(), QStringLiteral("Session expired"));
        // Both tokens are compared with copies taken before the request. Kept means unchanged, not
        // merely present; refused means both items are gone.
        QCOMPARE(accessOf(id), tokensKept ? access : QString());
        QCOMPARE(refreshOf(id), tokensKept ? refresh : QString());
        const QString refreshPath = QStringLiteral("/api/auth/refresh");
        QCOMPARE(server.journal("POST", refreshPath).size(), 1);

        // Requests right after: a refused session has no token left to send;
        // a passing failure makes them wait for the pause instead of asking
        // again (no refresh storm).
        for (int i = 0; i < 3; ++i) {
            // The error kind tells the two cases apart: NoToken when the refusal deleted the
            // session, Transport while the client holds off after a passing failure. In both cases
            // the refresh count below stays at one.
            Outcome<ApiReply> again = QCoro::waitFor(api.getAuth(kProfile));
            QVERIFY(!again.ok());
            QCOMPARE(again.error().kind, tokensKept ? ApiError::Kind::Transport : ApiError::Kind::NoToken);
        }
        QCOMPARE(server.journal("POST", refreshPath).size(), 1);
        if (tokensKept) {
            // Once the pause (1 s, scaled) is over, the next request refreshes.
            QTest::qWait(Clock::scaledMs(1.0) + 100);
            // The injected failure is used up, so this refresh succeeds. The journal then holds
            // exactly two refresh requests: the failed one and this one.
            Outcome<ApiReply> later = QCoro::waitFor(api.getAuth(kProfile));
            QVERIFY(later.ok());
            QCOMPARE(later->status, 200);
            QCOMPARE(server.journal("POST", refreshPath).size(), 2);
        }
        // Secrets never reach the log.
        QVERIFY(!log.anyContains(access));
        QVERIFY(!log.anyContains(refresh));
    }

    // A redirect to another origin is not followed by any request carrying a
    // token (the Bearer header, or the refresh token in the body); one within
    // the service's own origin is.
    void redirects_data() {
        // "route" names the request that gets redirected: the profile GET itself, or the refresh
        // that an expired token triggers ahead of it.
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("otherOrigin");
        QTest::newRow("GET, other origin") << "get" << true;
        QTest::newRow("GET, same origin") << "get" << false;
        QTest::newRow("refresh, other origin") << "refresh" << true;
    }
    void redirects() {
        QFETCH(QString, route);
        QFETCH(bool, otherOrigin);
        const bool refresh = route == QLatin1String("refresh");
        // The expired lifetime is used for the refresh rows only, so that getAuth has to refresh
        // first and meets the redirect there. With 3600 seconds left the GET goes out directly.
        const QString id = signIn(server, QStringLiteral("redirected"), refresh ? -10 : 3600)["id"].toString();
        const QString access = accessOf(id), refreshToken = refreshOf(id);
        // "localhost" is the same service under another origin: its journal
        // shows whatever reaches it.
        const QString target = QStringLiteral("https://%1:%2/api/elsewhere")
                                   .arg(otherOrigin ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
                                   .arg(server.port());
        const QString redirected = refresh ? QStringLiteral("/api/auth/refresh") : kProfile;
        // Status 307 is chosen because it keeps the method and the body. If the client followed it
        // on the refresh route, the refresh token in the POST body would travel on to the target.
        server.control("POST", QStringLiteral("inject"),
                       {{"method", refresh ? "POST" : "GET"}, {"path", redirected}, {"statuses", QJsonArray{307}},
                        {"headers", QJsonObject{{"Location", target}}}});
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(kProfile));
        const QJsonArray reached = server.journal(refresh ? "POST" : "GET", QStringLiteral("/api/elsewhere"));
        if (otherOrigin) {
            QCOMPARE(reached.size(), 0);
            // Either form is accepted for a redirect that is not followed: an error, or the 307
            // handed back as the reply. What matters is that the target was not reached.
            QVERIFY(!r.ok() || r->status == 307);
            if (refresh) {
                QCOMPARE(accessOf(id), access);  // a redirect refuses nothing
                QCOMPARE(refreshOf(id), refreshToken);
            }
        } else {
            QCOMPARE(reached.size(), 1);
            QCOMPARE(header(reached[0].toObject(), "authorization"), QStringLiteral("Bearer ") + access);
        }
        // A second look over the entire journal, independent of the path: whatever arrived under
        // the host name "localhost" must carry neither the Bearer header nor the refresh token.
        for (const QJsonValue& v : server.journal()) {
            const QJsonObject e = v.toObject();
            if (header(e, "host").startsWith(QLatin1String("localhost"))) {
                QVERIFY(header(e, "authorization").isEmpty());
                QVERIFY(!body(e).contains(refreshToken.toUtf8()));
            }
        }
    }

    // A reply past the size limit is cut off as it arrives: an error, not a
    // 64 MB buffer (or an out-of-memory end).
    void oversizedReplyIsDropped() {
        signIn(server, QStringLiteral("huge"));
        // Asks the server for a real 64 MiB body, because a small reply with a large declared
        // length would not show whether the client stops while the data arrives.
        server.control("POST", QStringLiteral("inject"),
                       {{"method", "GET"}, {"path", kProfile}, {"statuses", QJsonArray{200}},
                        {"body_size", 64 * 1024 * 1024}});
        LogCapture log;
        const long peakBefore = peakResidentKb();
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(kProfile));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().description(), QStringLiteral("Reply too large"));
        // The limit is 40 * 1024 KiB, that is 40 MiB. Buffering the whole 64 MiB reply would push
        // the peak past it, while the remaining room allows for normal growth of the process.
        QVERIFY2(peakResidentKb() - peakBefore < 40 * 1024, "the reply was held in memory");
        QVERIFY(log.containsPart("api", QStringLiteral("REST: reply to GET /api/users/profile is larger than")));
        // The next request is served normally.
        Outcome<ApiReply> next = QCoro::waitFor(api.getAuth(kProfile));
        QVERIFY(next.ok());
        QCOMPARE(next->status, 200);
    }

    void refreshesAreKeptPerAccount() {
        // Two accounts' requests fail at once; each is resent with its own account's new token.
        const QJsonObject a = signIn(server, QStringLiteral("acct_a"));
        // Both 401 answers are delayed so that the first request is still open when the second
        // account signs in and sends its own.
        server.inject("GET", kProfile, {401, 401}, 150);
        auto ta = api.getAuth(kProfile);
        // Signing in the second account makes it the active one while the first request is in
        // flight. The first request must stay bound to the account it started with, or its resend
        // would carry the wrong token.
        const QJsonObject b = signIn(server, QStringLiteral("acct_b"));
        auto tb = api.getAuth(kProfile);
        Outcome<ApiReply> ra = QCoro::waitFor(ta);
        Outcome<ApiReply> rb = QCoro::waitFor(tb);
        QVERIFY(ra.ok() && rb.ok());
        QCOMPARE(ra->status, 200);
        QCOMPARE(rb->status, 200);
        // One refresh per account. Sharing is meant for requests of the same account; a single
        // refresh here would mean one account had been given the other's token.
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 2);
        const QString idA = a["id"].toString(), idB = b["id"].toString();
        // The profile in each reply names the user the service saw, which proves the match from
        // the server's side and not just by the stored tokens.
        QCOMPARE(QJsonDocument::fromJson(ra->data).object()["id"].toString(), idA);
        QCOMPARE(QJsonDocument::fromJson(rb->data).object()["id"].toString(), idB);
        QVERIFY(accessOf(idA) != accessOf(idB));
    }

    void legacyItems() {
        const QJsonObject user = server.seedUser({{QStringLiteral("username"), QStringLiteral("legacy")}});
        const QJsonObject pair = server.issueTokens(user["id"].toString(), -10);
        // Older items have no account id in their key. No account is active at this point, so the
        // client falls back to them, and the expired access token forces a refresh on the first
        // request.
        Keychain::save(QStringLiteral("com.brelo.auth.access"), pair["access_token"].toString());
        Keychain::save(QStringLiteral("com.brelo.auth.refresh"), pair["refresh_token"].toString());
        QCOMPARE(APIClient::loadAccessToken(), pair["access_token"].toString());
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(kProfile));
        QVERIFY(r.ok());
        QCOMPARE(r->status, 200);
        // The refreshed pair lands under "default" and is used from then on.
        const QString fresh = accessOf(QStringLiteral("default"));
        QVERIFY(!fresh.isEmpty());
        QVERIFY(!refreshOf(QStringLiteral("default")).isEmpty());
        QCOMPARE(APIClient::loadAccessToken(), fresh);
        // With an active account the legacy items are ignored.
        Keychain::remove(QStringLiteral("com.brelo.auth.access.default"));
        // The id "someone" has no tokens of its own. The result must be empty, because falling
        // back to the items without an id would send another user's token under this account.
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), QStringLiteral("someone"));
        QCOMPARE(APIClient::loadAccessToken(), std::nullopt);
    }

    void isExpiringSoon_data() {
        // Tokens with an "exp" are made when the row runs (expiresIn), so a slow
        // machine cannot move a row across the margin.
        QTest::addColumn<QString>("token");
        // Zero means that the token text of the row is used as it stands. Any other value makes
        // the test append a token with that many seconds left, so -5 is expired and 59 and 61 fall
        // on either side of the 60 second margin.
        QTest::addColumn<int>("expiresIn");
        QTest::addColumn<bool>("expiring");
        QTest::newRow("two parts") << tokenWithPayload("{\"exp\":9999999999}", 2) << 0 << true;
        QTest::newRow("four parts") << tokenWithPayload("{\"exp\":9999999999}", 4) << 0 << true;
        QTest::newRow("not base64") << QStringLiteral("a.!!!.c") << 0 << true;
        QTest::newRow("not an object") << tokenWithPayload("[1,2]") << 0 << true;
        QTest::newRow("exp as text") << tokenWithPayload("{\"exp\":\"9999999999\"}") << 0 << true;
        QTest::newRow("no exp") << tokenWithPayload("{\"sub\":\"1\"}") << 0 << true;
        // The question marks and angle brackets are placed so that the encoded payload contains
        // both "_" and "-", which only the URL-safe alphabet has. The text is 31 bytes long, so
        // two "=" signs are dropped as well; the decoder must cope with both. The backslashes only
        // keep the compiler from reading trigraphs.
        QTest::newRow("url-safe payload") << tokenWithPayload("{\"exp\":9999999999,\"n\":\"\?\?\?>>>\"}") << 0 << false;
        QTest::newRow("expired") << QString() << -5 << true;
        QTest::newRow("59 s left") << QString() << 59 << true;
        QTest::newRow("61 s left") << QString() << 61 << false;
        QTest::newRow("far future") << QString() << 86400 << false;
        // The test appends a good token to "..", which gives five pieces of which the first two
        // are empty. Skipping the empty ones leaves the usual three, and with 600 seconds left the
        // token is not expiring.
        QTest::newRow("empty pieces dropped") << QStringLiteral("..") << 600 << false;
    }
    void isExpiringSoon() {
        QFETCH(QString, token);
        QFETCH(int, expiresIn);
        QFETCH(bool, expiring);
        if (expiresIn != 0)
            token += tokenExpiringIn(expiresIn);
        QCOMPARE(APIClient::isExpiringSoon(token, 60), expiring);
    }

    void freshAccessToken() {
        const QJsonObject user = signIn(server, QStringLiteral("fresh"), 120);
        const QString id = user["id"].toString();
        // With 120 seconds left the token is not close to expiry, so it is returned as stored and
        // the journal stays empty.
        QCOMPARE(QCoro::waitFor(api.freshAccessToken()), accessOf(id));
        QCOMPARE(server.journal().size(), 0);

        // Replaces only the access token with one that has 30 seconds left. The refresh token from
        // signIn stays in place, so the renewal can succeed.
        Keychain::save(QStringLiteral("com.brelo.auth.access.") + id, tokenExpiringIn(30));
        const std::optional<QString> renewed = QCoro::waitFor(api.freshAccessToken());
        QVERIFY(renewed && !APIClient::isExpiringSoon(*renewed, 60));
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 1);

        Keychain::save(QStringLiteral("com.brelo.auth.access.") + id, tokenExpiringIn(30));
        // The same near-expired state, but now the refresh is refused. The caller gets no token at
        // all, not the old one that would still be valid for 30 seconds, and the stored item is
        // removed.
        server.inject("POST", QStringLiteral("/api/auth/refresh"), {401});
        QCOMPARE(QCoro::waitFor(api.freshAccessToken()), std::nullopt);
        QCOMPARE(accessOf(id), QString());
    }

    void multipartBytes() {
        signIn(server, QStringLiteral("multi"));
        // The data holds line breaks and a line that looks like a boundary, to show that the
        // payload is neither altered nor scanned. The length is given because the bytes are
        // binary: 36 covers the 35 written ones and the closing zero byte, so a zero is carried
        // too.
        const QByteArray jpeg("\xff\xd8\xff\xe0 fake jpeg \r\n--not-a-boundary\r\n", 36);
        Outcome<ApiReply> r = QCoro::waitFor(api.uploadMultipart(QStringLiteral("/api/upload/avatar"), jpeg,
                                                                 QStringLiteral("avatar.jpg"), QStringLiteral("image/jpeg")));
        QVERIFY(r.ok());
        QCOMPARE(r->status, 200);
        const QJsonObject e = server.journal("POST", QStringLiteral("/api/upload/avatar")).at(0).toObject();
        const QByteArray sent = SessionFixture::body(e);
        const QString type = header(e, "content-type");
        QVERIFY(type.startsWith(QStringLiteral("multipart/form-data; boundary=Boundary")));
        // The boundary is generated per request, so it is read back from the header and used to
        // build the expected body. Its form, "Boundary" and 32 upper-case hex digits, is checked
        // on its own.
        const QByteArray boundary = type.mid(type.indexOf(QLatin1Char('=')) + 1).toLatin1();
        QVERIFY(QRegularExpression(QStringLiteral("^Boundary[0-9A-F]{32}$")).match(QString::fromLatin1(boundary)).hasMatch());
        const QByteArray expected = "--" + boundary + "\r\n"
                                    "Content-Disposition: form-data; name=\"file\"; filename=\"avatar.jpg\"\r\n"
                                    "Content-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n--" + boundary + "--\r\n";
        QCOMPARE(sent, expected);
        // The declared length must match the complete framed body, counting the part headers and
        // the closing boundary and not just the picture.
        QCOMPARE(header(e, "content-length"), QString::number(expected.size()));
        QVERIFY(header(e, "authorization").startsWith(QStringLiteral("Bearer ")));
        // No refresh on 401 for uploads.
        server.inject("POST", QStringLiteral("/api/upload/avatar"), {401});
        Outcome<ApiReply> again = QCoro::waitFor(api.uploadMultipart(QStringLiteral("/api/upload/avatar"), jpeg,
                                                                     QStringLiteral("avatar.jpg"), QStringLiteral("image/jpeg")));
        QCOMPARE(again->status, 401);
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 0);
    }

    void hostileFileNameStaysInItsHeader() {
        // The name tries to close the quoted value and start a header line of its own. The quote
        // becomes %22, and CR and LF become one space each, which gives the two spaces in the
        // expected text below.
        const QByteArray body = APIClient::multipartBody("BoundaryX", "abc", QStringLiteral("a\"\r\nX-Evil: 1.jpg"),
                                                         QStringLiteral("image/jpeg"));
        QVERIFY(!body.contains("\r\nX-Evil"));
        QVERIFY(body.contains("filename=\"a%22  X-Evil: 1.jpg\""));
    }

    void putRawHandsBackStatus() {
        server.inject("PUT", QStringLiteral("/upload/*"), {403});
        // This call takes a complete URL and returns just the status. A 403 is a successful
        // outcome holding 403, since the exchange itself worked; errors are left for exchanges
        // that did not.
        Outcome<int> r = QCoro::waitFor(api.putRaw(QUrl(Config::baseUrl() + QStringLiteral("/upload/put/nothing")), "xyz",
                                                   QStringLiteral("text/plain")));
        QVERIFY(r.ok());
        QCOMPARE(*r, 403);
        const QJsonObject e = server.journal().at(0).toObject();
        // An upload address of this kind is used without the session token, and the journal
        // confirms that no Authorization header was added.
        QCOMPARE(header(e, "authorization"), QString());
        QCOMPARE(header(e, "content-type"), QStringLiteral("text/plain"));
    }

    void transportErrorPassesThrough() {
        signIn(server, QStringLiteral("down"));
        // Nothing is expected to listen on port 1 of the loopback address, so the connection is
        // refused at once and no time-out has to be waited for.
        Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        Outcome<ApiReply> r = QCoro::waitFor(api.getAuth(kProfile));
        Config::setServiceHost(server.host());
        QVERIFY(!r.ok());
        QCOMPARE(r.error().kind, ApiError::Kind::Transport);
        // Besides the general kind, the original Qt network error must be kept, so that callers
        // can tell a refused connection from other failures.
        QCOMPARE(r.error().transportError, QNetworkReply::ConnectionRefusedError);
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_apiclient.moc"
