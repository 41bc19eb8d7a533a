// Smoke test of the local test service fixture (tests/support/testserver.h):
// start, seed, an authenticated route over TLS, an injected status, the journal.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>

#include "platform/config.h"
#include "support/testserver.h"

namespace {
// The outcome of one request, as plain values that outlive the reply. Without an HTTP response,
// `status` is 0 and `error` tells why. `json()` gives an empty object when the body is not a JSON
// object, so a chain of lookups on a bad answer ends in empty values and the comparison fails, not
// the access.
struct Answer {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};
}  // namespace

class TestTestService : public QObject {
    Q_OBJECT

    TestServer m_server;
    // Filled in initTestCase() once the service runs, because the CA file comes from it; a request
    // sent before that would carry no trust in the service.
    QSslConfiguration m_ssl;

    // Sends one request and blocks until it ends. The manager lives for this call alone, so no
    // open connection is carried over: a call with `trustCa` false has to make its own TLS
    // handshake and can't ride on one that a trusting call had set up.
    Answer send(const QByteArray& method, const QString& path, const QString& token = {},
                const QJsonObject& body = {}, bool trustCa = true) {
        QNetworkAccessManager nam;
        // Keeps a proxy set for the machine or the application out of the way of a loopback
        // address.
        nam.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(Config::baseUrl() + path));
        request.setSslConfiguration(trustCa ? m_ssl : QSslConfiguration::defaultConfiguration());
        request.setTransferTimeout(15000);
        if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QByteArray data;
        // GET and DELETE drop the `body` argument. Other methods always send JSON, and an omitted
        // body goes out as "{}", not as zero bytes.
        if (method != "GET" && method != "DELETE") {
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            data = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
        QNetworkReply* reply = nam.sendCustomRequest(request, method, data);
        QSignalSpy done(reply, &QNetworkReply::finished);
        // Waiting runs the event loop that the transfer needs. A reply that has already finished
        // would not signal again, and the wait would then last the full 15 s.
        if (!reply->isFinished()) done.wait(15000);
        Answer a;
        // The attribute is not set when no HTTP answer came, and toInt() turns that into 0.
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.error = reply->error();
        a.body = reply->readAll();
        delete reply;
        return a;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.start());
        QVERIFY(m_server.isRunning());
        // Starting the fixture must also have pointed Config at it, since send() builds its
        // addresses from Config and not from `m_server`.
        QCOMPARE(Config::serviceHost(), m_server.host());
        QCOMPARE(Config::serviceHost(), QStringLiteral("127.0.0.1:%1").arg(m_server.port()));
        QCOMPARE(Config::mediaHost(), m_server.mediaHost());
        QCOMPARE(Config::extraCaFile(), m_server.caFile());
        QVERIFY(QFileInfo(m_server.caFile()).isAbsolute());
        m_ssl = QSslConfiguration::defaultConfiguration();
        QVERIFY(m_ssl.addCaCertificates(m_server.caFile()));
    }

    // QtTest calls this before each test function, so each one seeds its own users and can be run
    // alone.
    void init() { m_server.reset(); }

    void untrustedCertificateIsRefused() {
        const Answer a = send("GET", QStringLiteral("/api/users/profile"), {}, {}, false);
        // The handshake fails before HTTP begins, hence no status and a TLS error; a 401 here
        // would mean the certificate had been accepted.
        QCOMPARE(a.status, 0);
        QCOMPARE(a.error, QNetworkReply::SslHandshakeFailedError);
    }

    void authenticatedRouteOverTls() {
        const QJsonObject user = m_server.seedUser({{"email", "ann@example.com"}, {"username", "ann"},
                                                    {"first_name", "Ann"}});
        const QString id = user.value("id").toString();
        QVERIFY(!id.isEmpty());
        const QJsonObject pair = m_server.issueTokens(id);
        const QString access = pair.value("access_token").toString();
        // Two dots: the access token has the three parts of a JWT.
        QCOMPARE(access.count(QLatin1Char('.')), 2);
        QVERIFY(!pair.value("refresh_token").toString().isEmpty());

        Answer a = send("GET", QStringLiteral("/api/users/profile"), access);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.json().value("id").toString(), id);
        QCOMPARE(a.json().value("username").toString(), QStringLiteral("ann"));

        a = send("GET", QStringLiteral("/api/users/profile"));
        QCOMPARE(a.status, 401);
        QVERIFY(!a.json().value("error").toObject().value("message").toString().isEmpty());

        // A lifetime of -10 makes a token that has run out when issued. The user is the one who
        // just got 200, so only the token differs.
        const QString expired = m_server.issueTokens(id, -10).value("access_token").toString();
        QCOMPARE(send("GET", QStringLiteral("/api/users/profile"), expired).status, 401);
    }

    void signInCode() {
        QCOMPARE(send("POST", QStringLiteral("/api/auth/register"), {}, {{"email", "bo@example.com"}}).status, 200);
        // Takes the code from the fixture in place of a mailbox.
        const QString code = m_server.lastCode(QStringLiteral("bo@example.com"));
        QCOMPARE(code.size(), 6);
        const Answer a = send("POST", QStringLiteral("/api/auth/verify"), {},
                              {{"email", "bo@example.com"}, {"code", code}, {"device_name", "test"}});
        QCOMPARE(a.status, 200);
        QCOMPARE(a.json().value("user").toObject().value("email").toString(), QStringLiteral("bo@example.com"));
        QVERIFY(!a.json().value("access_token").toString().isEmpty());
    }

    void injectedStatusAndJournal() {
        const QString id = m_server.seedUser({{"email", "cy@example.com"}}).value("id").toString();
        const QString access = m_server.issueTokens(id).value("access_token").toString();
        // The list is used up one entry per matching request: the first gets 503, the 0 lets the
        // second through to the normal answer, and the third finds nothing left. That gives 503,
        // 200, 200 below.
        m_server.inject("GET", QStringLiteral("/api/users/*"), {503, 0});
        m_server.clearJournal();

        Answer a = send("GET", QStringLiteral("/api/users/profile"), access);
        QCOMPARE(a.status, 503);
        QVERIFY(a.json().value("error").toObject().contains("code"));
        QCOMPARE(send("GET", QStringLiteral("/api/users/profile"), access).status, 200);
        QCOMPARE(send("GET", QStringLiteral("/api/users/profile"), access).status, 200);

        const QJsonArray all = m_server.journal();
        // The injected 503 is recorded as well as the two normal answers, so the journal holds 3.
        QCOMPARE(all.size(), 3);
        const QJsonObject first = all.at(0).toObject();
        QCOMPARE(first.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(first.value("path").toString(), QStringLiteral("/api/users/profile"));
        // The journal keeps header names in lower case, although send() wrote "Authorization".
        QCOMPARE(first.value("headers").toObject().value("authorization").toString(), "Bearer " + access);
        QVERIFY(first.value("time").toDouble() > 0);
        QCOMPARE(m_server.journal("GET", QStringLiteral("/api/users/profile")).size(), 3);
        QCOMPARE(m_server.journal("POST", QStringLiteral("/api/users/profile")).size(), 0);
        m_server.clearJournal();
        QCOMPARE(m_server.journal().size(), 0);
    }

    void startFailureIsReported() {
        // A second fixture beside the running one, to show that a failed start leaves the first
        // and its configuration alone.
        TestServer broken;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!broken.start({QStringLiteral("--no-such-option")}));  // the service refuses it and exits
        QVERIFY(!broken.isRunning());
        // An early exit has to be noticed in reasonable time.
        QVERIFY(clock.elapsed() < 20000);
        if (!qEnvironmentVariableIsSet("BRELO_TESTSERVER_VERBOSE"))
            QVERIFY(broken.serviceLog().contains(QStringLiteral("--no-such-option")));
        QCOMPARE(Config::serviceHost(), m_server.host());  // the running service stays configured
    }

    void cleanupTestCase() {
        m_server.stop();
        QVERIFY(!m_server.isRunning());
    }
};

QTEST_GUILESS_MAIN(TestTestService)
#include "tst_testservice.moc"
