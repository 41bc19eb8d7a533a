#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "platform/keychain.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
constexpr double kScale = 0.02;  // 1 s -> 20 ms, 3 s -> 60 ms, 30 s -> 600 ms

// Waits the scaled duration while the event loop runs.
void pass(double seconds) { QTest::qWait(Clock::scaledMs(seconds)); }

// The process's highest resident memory so far, in KiB.
long peakResidentKb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double number(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toDouble(); }
}  // namespace

class TestChatSocket : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    QString userId;
    QString token;

    ChatService& makeService() {
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/store.sqlite"));
        return *chat;
    }
    // Signs a user in and connects; returns once the socket is open.
    void connectUser(const QString& name = QStringLiteral("sock")) {
        const QJsonObject user = SessionFixture::signIn(server, name);
        userId = user.value(QStringLiteral("id")).toString();
        token = APIClient::loadAccessToken().value_or(QString());
        makeService().connect(token, userId);
        QTRY_COMPARE(openCount(server, userId), 1);
        QTRY_VERIFY(chat->isConnected());
    }
    int chatListFetches() { return server.journal("GET", QStringLiteral("/api/chats")).size(); }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(kScale);
    }
    void init() {
        server.reset();
        env.reset();
    }
    void cleanup() { chat.reset(); }

    void opensWithTheTokenAsOnlySubprotocol() {
        const QJsonObject user = SessionFixture::signIn(server, QStringLiteral("opener"));
        userId = user.value(QStringLiteral("id")).toString();
        token = APIClient::loadAccessToken().value_or(QString());
        ChatService& svc = makeService();
        QSignalSpy started(&svc, &ChatService::socketStarted);
        svc.connect(QStringLiteral("ignored"), userId);
        QCOMPARE(started.size(), 1);
        QTRY_COMPARE(openCount(server, userId), 1);
        QTRY_VERIFY(svc.isConnected());
        const QJsonArray j = server.journal("GET", QStringLiteral("/ws"));
        QCOMPARE(j.size(), 1);
        QCOMPARE(SessionFixture::header(j[0].toObject(), QStringLiteral("sec-websocket-protocol")), token);
        QCOMPARE(SessionFixture::header(j[0].toObject(), QStringLiteral("authorization")), QString());
        QCOMPARE(svc.store().currentOwner(), userId);
    }

    // Connected means the handshake is done: a socket whose upgrade the
    // service holds is not, and connecting again meanwhile keeps it.
    void connectedOnlyOnceTheHandshakeIsDone() {
        const QJsonObject user = SessionFixture::signIn(server, QStringLiteral("handshake"));
        userId = user.value(QStringLiteral("id")).toString();
        holdUpgrades(server, userId);
        ChatService& svc = makeService();
        QSignalSpy started(&svc, &ChatService::socketStarted);
        QSignalSpy changed(&svc, &ChatService::isConnectedChanged);
        svc.connect(QString(), userId);
        QTRY_COMPARE(heldUpgrades(server, userId), 1);
        QCOMPARE(started.size(), 1);
        svc.connect(QString(), userId);
        pass(4.0);
        QVERIFY(!svc.isConnected());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(started.size(), 1);
        QCOMPARE(heldUpgrades(server, userId), 1);
        QCOMPARE(releaseUpgrades(server, userId), 1);
        QTRY_VERIFY(svc.isConnected());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(openedCount(server, userId), 1);
        // A first opening leaves the chat list to the shell.
        QCOMPARE(chatListFetches(), 0);
    }

    // After a loss the chat list is fetched only once the new socket is open:
    // asked earlier, the answer would miss what is stored before the opening.
    void reopeningFetchesTheChatListOnceOpen() {
        connectUser(QStringLiteral("catchup"));
        holdUpgrades(server, userId);
        closeSockets(server, userId, 1012);
        QTRY_COMPARE(heldUpgrades(server, userId), 1);
        pass(4.0);
        QVERIFY(!chat->isConnected());
        QCOMPARE(chatListFetches(), 0);
        releaseUpgrades(server, userId);
        QTRY_COMPARE(chatListFetches(), 1);
        QVERIFY(chat->isConnected());
        const QJsonArray opened = connections(server, userId).value(QStringLiteral("opened")).toArray();
        QCOMPARE(opened.size(), 2);
        const QJsonObject fetch = server.journal("GET", QStringLiteral("/api/chats"))[0].toObject();
        QVERIFY(number(fetch, "time") >= number(opened[1].toObject(), "opened_at"));
        pass(4.0);
        QCOMPARE(chatListFetches(), 1);
    }

    // With the socket refused and the REST interface answering, every
    // reopening fetches the chat list all the same: the list follows what
    // the service stores while there is no socket.
    void reopeningWhoseSocketCannotOpenStillFetchesTheList() {
        connectUser(QStringLiteral("blocked"));
        const QString peer = idOf(server.seedUser({{"username", "blocker_peer"}, {"email", "bp@example.test"}}));
        refuseUpgrades(server, userId);
        closeSockets(server, userId, 0, true);
        QTRY_VERIFY(!chat->isConnected());
        const QString chatId = idOf(createChat(server, QStringLiteral("private"), {userId, peer}));
        const QJsonObject message = postMessage(server, chatId, peer, QStringLiteral("while blocked"), false);
        QTRY_VERIFY_WITH_TIMEOUT(!chat->chats().isEmpty() && chat->chats()[0].messageSeq == message.value("id").toInteger(),
                                 10000);
        QCOMPARE(chat->chats()[0].lastMessagePreview, std::optional<QString>(QStringLiteral("while blocked")));
        QVERIFY(!chat->isConnected());
        QCOMPARE(openCount(server, userId), 0);
        // Each failed reopening asked once; none overlapped another.
        const int refused = acceptUpgrades(server, userId);
        QVERIFY(refused >= 1);
        QTRY_VERIFY(chat->isConnected());
        QVERIFY(chatListFetches() <= refused + 1);
    }

    void closeRules_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("reopens");
        QTest::addColumn<double>("delay");
        QTest::newRow("1000 stays closed") << 1000 << false << "WS: normal close (1000), not reconnecting" << false << 0.0;
        QTest::newRow("1001 reopens in 3 s") << 1001 << false << "WS: service going away (1001), reconnecting..."
                                             << true << 3.0;
        QTest::newRow("1012 reopens in 1 s") << 1012 << false << "WS: close code 1012 (service restart), reconnecting..."
                                             << true << 1.0;
        QTest::newRow("4000 reopens in 3 s") << 4000 << false << "WS: unexpected close (4000), reconnecting..." << true << 3.0;
        QTest::newRow("dropped reopens in 3 s") << 0 << true << "WS: unexpected close (0), reconnecting..." << true << 3.0;
    }
    void closeRules() {
        QFETCH(int, code);
        QFETCH(bool, drop);
        QFETCH(QString, line);
        QFETCH(bool, reopens);
        QFETCH(double, delay);
        connectUser();
        server.clearJournal();
        LogCapture log;
        QCOMPARE(closeSockets(server, userId, code, drop), 1);
        QTRY_VERIFY(!chat->isConnected());
        QTRY_VERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg, line));
        QVERIFY(log.containsPart(QStringLiteral("ws"), QStringLiteral("WS receive error: ")));
        if (!reopens) {
            pass(4.0);  // longer than any reopening delay
            QCOMPARE(openedCount(server, userId), 1);
            QCOMPARE(chatListFetches(), 0);
            QVERIFY(!chat->isConnected());
            return;
        }
        QTRY_COMPARE(openCount(server, userId), 1);
        QTRY_COMPARE(chatListFetches(), 1);
        QVERIFY(chat->isConnected());
        const QJsonArray opened = connections(server, userId).value(QStringLiteral("opened")).toArray();
        QCOMPARE(opened.size(), 2);
        // Not before the rule's delay (timers never fire early).
        const double gap = number(opened[1].toObject(), "opened_at") - number(opened[0].toObject(), "closed_at");
        QVERIFY2(gap >= delay * kScale * 0.9, qPrintable(QString::number(gap)));
        // The reopened socket carries the token again and works.
        QCOMPARE(push(server, userId, QJsonObject{{QStringLiteral("type"), QStringLiteral("pong")}}), 1);
    }

    // A service that stops closes its sockets as going away (1001): the app
    // tries again at the usual pace (3 s: not the restart's 1 s, and not
    // never), and its first try once the service is back opens the socket.
    // The pace is read from the order of timers, not from a busy machine's
    // clock.
    void reopensAtTheUsualPaceAfterTheServiceGoesAway() {
        QTemporaryDir dir;
        TestServer own;  // keeps its accounts (and so the token) across its restart
        QVERIFY(own.start({QStringLiteral("--state-file"), dir.filePath(QStringLiteral("state.bin"))}));
        const auto backToShared = qScopeGuard([this] { Config::setServiceHost(server.host()); });
        const QJsonObject user = SessionFixture::signIn(own, QStringLiteral("leaver"));
        userId = user.value(QStringLiteral("id")).toString();
        ChatService& svc = makeService();
        // Armed as the socket is lost, just before the service arms its
        // reopening: a reopening of 3 s cannot start before this one fires.
        bool paceArmed = false;
        bool paceWaited = false;
        QObject::connect(&svc, &ChatService::isConnectedChanged, &svc, [&] {
            if (!svc.isConnected() && !std::exchange(paceArmed, true))
                Clock::singleShot(3.0, &svc, [&] { paceWaited = true; });
        });
        int reopenings = 0;
        bool firstWaitedThePace = false;
        QObject::connect(&svc, &ChatService::socketStarted, &svc, [&] {
            if (paceArmed && reopenings++ == 0)
                firstWaitedThePace = paceWaited;
        });
        svc.connect(QString(), userId);
        QTRY_COMPARE(openCount(own, userId), 1);
        QTRY_VERIFY(svc.isConnected());

        LogCapture log;
        QVERIFY(own.stopGracefully());
        QTRY_VERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg,
                                 QStringLiteral("WS: service going away (1001), reconnecting...")));
        QVERIFY(!svc.isConnected());
        // Tried again, and again, while the service is away.
        QTRY_VERIFY(reopenings >= 2);
        QVERIFY(firstWaitedThePace);
        QVERIFY(!svc.isConnected());

        QVERIFY(own.restart());
        const int beforeBack = reopenings;
        QTRY_VERIFY_WITH_TIMEOUT(svc.isConnected(), 30000);
        QVERIFY2(reopenings - beforeBack <= 1, qPrintable(QString::number(reopenings - beforeBack)));
        QCOMPARE(openCount(own, userId), 1);
        // The catch-up after the loss.
        QTRY_VERIFY(!own.journal("GET", QStringLiteral("/api/chats")).isEmpty());
        chat.reset();
    }

    void disconnectClosesWithGoingAway() {
        connectUser();
        server.clearJournal();
        LogCapture log;
        QSignalSpy done(chat.get(), &ChatService::didDisconnect);
        chat->disconnect();
        QVERIFY(!chat->isConnected());
        QCOMPARE(done.size(), 1);
        QTRY_COMPARE(openCount(server, userId), 0);
        const QJsonArray opened = connections(server, userId).value(QStringLiteral("opened")).toArray();
        QCOMPARE(opened[0].toObject().value(QStringLiteral("close_code")).toInt(), 1001);
        pass(4.0);
        QCOMPARE(openedCount(server, userId), 1);
        QCOMPARE(chatListFetches(), 0);
        QVERIFY(!log.containsPart(QStringLiteral("ws"), QStringLiteral("reconnecting")));
        // A second disconnect without a socket is harmless.
        chat->disconnect();
        QVERIFY(!chat->isConnected());
    }

    void connectAfterDisconnectOpensAgain() {
        connectUser();
        chat->disconnect();
        chat->connect(token, userId);
        QTRY_COMPARE(openCount(server, userId), 1);
        QTRY_VERIFY(chat->isConnected());
        QCOMPARE(openedCount(server, userId), 2);
    }

    void replacedSocketReportsAreIgnored() {
        connectUser();
        LogCapture log;
        // The old socket's close arrives while the new one is already current.
        chat->disconnect();
        chat->connect(token, userId);
        QTRY_COMPARE(openedCount(server, userId), 2);
        pass(4.0);
        QVERIFY(chat->isConnected());
        QCOMPARE(openCount(server, userId), 1);
        QCOMPARE(openedCount(server, userId), 2);
        QVERIFY(!log.containsPart(QStringLiteral("ws"), QStringLiteral("WS receive error")));
    }

    void disconnectWhileWaitingForTokenOpensNothing() {
        // A token about to expire makes the opening wait for a refresh.
        const QJsonObject user = SessionFixture::signIn(server, QStringLiteral("waiter"), 30);
        userId = user.value(QStringLiteral("id")).toString();
        server.inject("POST", QStringLiteral("/api/auth/refresh"), {0}, 200);
        makeService().connect(QString(), userId);
        QVERIFY(!chat->isConnected());
        chat->disconnect();
        QTRY_COMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 1);
        pass(4.0);
        QCOMPARE(openedCount(server, userId), 0);
        QVERIFY(!chat->isConnected());
    }

    void noTokenRetriesEveryThreeSeconds() {
        const QJsonObject user = SessionFixture::signIn(server, QStringLiteral("tokenless"));
        userId = user.value(QStringLiteral("id")).toString();
        const QString access = APIClient::loadAccessToken().value_or(QString());
        const QString refresh =
            Keychain::load(QStringLiteral("com.brelo.auth.refresh.") + userId).value_or(QString());
        APIClient::deleteTokens(userId);
        LogCapture log;
        makeService().connect(QString(), userId);
        QVERIFY(!chat->isConnected());
        const auto retries = [&log] {
            int n = 0;
            for (const LogCapture::Line& l : log.linesIn(QStringLiteral("ws")))
                n += l.text == QLatin1String("WS: no valid token, scheduling retry");
            return n;
        };
        QTRY_VERIFY(retries() >= 2);
        QCOMPARE(openedCount(server, userId), 0);
        // Once a token is there, the next retry opens the socket.
        APIClient::saveTokens(access, refresh, userId);
        QTRY_COMPARE(openCount(server, userId), 1);
        QTRY_VERIFY(chat->isConnected());
    }

    void refusedHandshakeCountsAsALoss() {
        connectUser(QStringLiteral("refused"));
        // The service no longer accepts the stored token.
        server.control("POST", QStringLiteral("update_user"),
                       {{QStringLiteral("id"), userId}, {QStringLiteral("deleted_at"), QStringLiteral("2024-01-01T00:00:00Z")}});
        LogCapture log;
        closeSockets(server, userId, 1012);
        QTRY_VERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg,
                                 QStringLiteral("WS: unexpected close (0), reconnecting...")));
        QCOMPARE(openCount(server, userId), 0);
        chat->disconnect();
    }

    void firstPingThirtySecondsAfterOpening() {
        connectUser(QStringLiteral("pinger"));
        QCOMPARE(pings(server, userId), 0);
        QTRY_VERIFY_WITH_TIMEOUT(pings(server, userId) >= 2, 10000);
        const QJsonArray f = frames(server, userId, QStringLiteral("ping"));
        const QJsonObject opened = connections(server, userId).value(QStringLiteral("opened")).toArray()[0].toObject();
        const double first = number(f[0].toObject(), "time") - number(opened, "opened_at");
        QVERIFY2(first >= 30 * kScale * 0.9, qPrintable(QString::number(first)));
        QCOMPARE(f[0].toObject().value(QStringLiteral("text")).toString(), QStringLiteral("{\"type\":\"ping\"}"));
        // The service's pong is taken in silence.
        QVERIFY(chat->isConnected());
    }

    void framesWrittenWhileOpeningAreSentOnOpen() {
        const QJsonObject user = SessionFixture::signIn(server, QStringLiteral("early"));
        userId = user.value(QStringLiteral("id")).toString();
        ChatService& svc = makeService();
        // Without a socket a frame is dropped.
        svc.sendFrame({{QStringLiteral("type"), QStringLiteral("typing")}, {QStringLiteral("chat_id"), QStringLiteral("dropped")}});
        svc.connect(QString(), userId);
        svc.sendFrame({{QStringLiteral("type"), QStringLiteral("typing")}, {QStringLiteral("chat_id"), QStringLiteral("a")}});
        svc.sendFrame({{QStringLiteral("type"), QStringLiteral("typing")}, {QStringLiteral("chat_id"), QStringLiteral("b")}});
        QTRY_COMPARE(frames(server, userId, QStringLiteral("typing")).size(), 2);
        const QJsonArray f = frames(server, userId, QStringLiteral("typing"));
        QCOMPARE(f[0].toObject().value(QStringLiteral("text")).toString(), QStringLiteral("{\"chat_id\":\"a\",\"type\":\"typing\"}"));
        QCOMPARE(f[1].toObject().value(QStringLiteral("frame")).toObject().value(QStringLiteral("chat_id")).toString(),
                 QStringLiteral("b"));
        // After the loss of the socket, frames go nowhere and nothing breaks.
        closeSockets(server, userId, 1000);
        QTRY_VERIFY(!svc.isConnected());
        svc.sendFrame({{QStringLiteral("type"), QStringLiteral("typing")}, {QStringLiteral("chat_id"), QStringLiteral("c")}});
        pass(1.0);
        QCOMPARE(frames(server, userId, QStringLiteral("typing")).size(), 2);
    }

    void binaryFramesAreReadAsText() {
        connectUser(QStringLiteral("binary"));
        LogCapture log;
        QCOMPARE(pushBinary(server, userId, QByteArray("\xff\xfe\xfd", 3)), 1);  // not UTF-8: dropped in silence
        QCOMPARE(pushBinary(server, userId, QByteArray("{\"type\":\"login_notification\",\"message\":\"caf\xc3\xa9\"}")), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg, QStringLiteral("Login notification: caf\u00e9")));
        const QList<LogCapture::Line> lines = log.linesIn(QStringLiteral("ws"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].text, QStringLiteral("WS event: login_notification"));
        QVERIFY(chat->isConnected());
    }

    // A frame far past any real one closes the socket before its bytes are
    // held (a 256 MB frame once took gigabytes); the socket opens again and
    // ordinary frames keep flowing.
    void oversizedFrameIsRefused() {
        connectUser(QStringLiteral("oversized"));
        LogCapture log;
        const long peakBefore = peakResidentKb();
        // (The service may see the connection go before its write ends.)
        server.control("POST", QStringLiteral("ws/push"),
                       {{QStringLiteral("user_id"), userId}, {QStringLiteral("text_size"), 64 << 20}});
        QTRY_VERIFY(log.containsPart(QStringLiteral("ws"), QStringLiteral("WS receive error: ")));
        QVERIFY2(peakResidentKb() - peakBefore < 40 * 1024, "the frame was held in memory");
        QVERIFY(!log.containsPart(QStringLiteral("ws"), QStringLiteral("WS event: padding")));
        QTRY_COMPARE(openCount(server, userId), 1);
        QTRY_COMPARE(openedCount(server, userId), 2);
        // A frame of a few hundred kilobytes is still an ordinary frame.
        QCOMPARE(server.control("POST", QStringLiteral("ws/push"),
                                {{QStringLiteral("user_id"), userId}, {QStringLiteral("text_size"), 512 * 1024}})
                     .value(QStringLiteral("sent"))
                     .toInt(),
                 1);
        QTRY_VERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg, QStringLiteral("WS event: padding")));
    }

    void reopeningResendsThroughSocketStarted() {
        connectUser(QStringLiteral("restart"));
        QSignalSpy started(chat.get(), &ChatService::socketStarted);
        closeSockets(server, userId, 1012);
        QTRY_COMPARE(started.size(), 1);
        QTRY_COMPARE(openCount(server, userId), 1);
    }
};

QTEST_GUILESS_MAIN(TestChatSocket)
#include "tst_chatsocket.moc"
