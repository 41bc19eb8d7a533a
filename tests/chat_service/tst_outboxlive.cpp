#include <QSignalSpy>
#include <QtTest>

#include "chat_service/chatservice.h"
#include "chat_service/outbox.h"
#include "conversation/sendcontract.h"
#include "platform/clock.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

// Sends between two signed-in clients over the live test service: offline
// sends, missing acknowledgements, restarts and account switches.
namespace {
QString idOf(const QJsonObject& o) { return o.value(QStringLiteral("id")).toString(); }

QJsonArray receivedFrames(TestServer& s, const QString& userId, const QString& type) {
    return s.control("POST", QStringLiteral("ws/frames"), {{"user_id", userId}, {"type", type}})
        .value(QStringLiteral("frames"))
        .toArray();
}
QStringList clientIdsSent(TestServer& s, const QString& userId) {
    QStringList out;
    for (const QJsonValue& v : receivedFrames(s, userId, QStringLiteral("send_message")))
        out << v.toObject().value("frame").toObject().value("client_id").toString();
    return out;
}
QJsonArray sends(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("messaging/sends"), {{"user_id", userId}}).value("sends").toArray();
}
int openSockets(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/connections"), {{"user_id", userId}}).value("open").toArray().size();
}

// Messages of a chat in a client's cache.
QList<Message> cached(ChatService& c, const QString& chatId) {
    return c.store().messagesOrNil(chatId, 100).value_or(QList<Message>());
}
int countText(ChatService& c, const QString& chatId, const QString& text) {
    int n = 0;
    for (const Message& m : cached(c, chatId))
        n += m.text == text ? 1 : 0;
    return n;
}
bool confirmed(ChatService& c, const QString& chatId, const QString& text) {
    for (const Message& m : cached(c, chatId))
        if (m.text == text && m.id > 0 && !m.clientId)
            return true;
    return false;
}
}  // namespace

class TestOutboxLive : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QString alice, bob, carol, chatId;
    QString aliceStore;
    int stores = 0;
    std::unique_ptr<ChatService> a, b;

    std::unique_ptr<ChatService> client(const QString& storePath, const std::optional<QString>& account) {
        auto c = std::make_unique<ChatService>(storePath);
        c->setAccountId(account);
        return c;
    }
    QString newStore() { return env.path() + QStringLiteral("/store%1.sqlite").arg(++stores); }
    bool failed(ChatService& c, const QString& clientId) {
        return c.store().failedClientIds(chatId).contains(clientId);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);
    }
    void init() {
        server.reset();
        env.reset();
        // Bob and Carol keep their tokens under their ids; Alice is the active account.
        bob = idOf(SessionFixture::signIn(server, QStringLiteral("bob")));
        carol = idOf(SessionFixture::signIn(server, QStringLiteral("carol")));
        alice = idOf(SessionFixture::signIn(server, QStringLiteral("alice")));
        chatId = idOf(server.control("POST", QStringLiteral("chats/create"),
                                     {{"type", "private"}, {"member_ids", QJsonArray{alice, bob}}}));
        aliceStore = newStore();
        a = client(aliceStore, std::nullopt);
        b = client(newStore(), bob);
        b->connect(QString(), bob);
        QTRY_COMPARE(openSockets(server, bob), 1);
    }
    void cleanup() {
        a.reset();
        b.reset();
        Clock::setScale(0.05);
    }

    // Sent while offline: failed at once, sent again under the same client id
    // when the socket opens, stored and delivered exactly once.
    void offlineSendIsResentWhenTheSocketOpens() {
        const QString text = QStringLiteral("written on the train");
        a->connect(QString(), alice);
        a->disconnect();
        const std::optional<QString> clientId = SendContract::sendText(*a, chatId, QStringLiteral("  ") + text + "\n");
        QVERIFY(clientId);
        QVERIFY(!failed(*a, *clientId));
        QTRY_VERIFY(failed(*a, *clientId));

        a->connect(QString(), alice);
        QTRY_VERIFY(confirmed(*a, chatId, text));
        QVERIFY(!failed(*a, *clientId));
        QTRY_COMPARE(countText(*b, chatId, text), 1);
        QCOMPARE(clientIdsSent(server, alice), QStringList{*clientId});
        QTest::qWait(Clock::scaledMs(4));
        QCOMPARE(countText(*b, chatId, text), 1);
        QCOMPARE(countText(*a, chatId, text), 1);
        QCOMPARE(sends(server, alice).size(), 1);
    }

    // No acknowledgement: failed after 12 s; the late one still clears it.
    void lateAcknowledgementClearsTheFailedMark() {
        a->connect(QString(), alice);
        QTRY_COMPARE(openSockets(server, alice), 1);
        server.control("POST", QStringLiteral("messaging/acks"), {{"withhold", true}});
        QElapsedTimer clock;
        clock.start();
        const QString clientId = *SendContract::sendText(*a, chatId, QStringLiteral("anyone there?"));
        QTRY_COMPARE(countText(*b, chatId, QStringLiteral("anyone there?")), 1);  // stored and delivered
        QTRY_VERIFY_WITH_TIMEOUT(failed(*a, clientId), 10000);
        QVERIFY(clock.elapsed() >= qint64(Clock::scaledMs(12) * 0.95));  // coarse timers may fire 5 % early

        QCOMPARE(server.control("POST", QStringLiteral("messaging/acks/release")).value("released").toInt(), 1);
        QTRY_VERIFY(!failed(*a, clientId));
        QVERIFY(confirmed(*a, chatId, QStringLiteral("anyone there?")));
        QVERIFY(!a->outbox().hasPending(clientId));
    }

    // A failed send of an earlier run is rebuilt from the cache when the
    // first socket starts (without "silent", which the cache does not keep);
    // a photo whose upload never finished stays failed.
    void failedSendOfAnEarlierRunIsRebuilt() {
        a->connect(QString(), alice);
        a->disconnect();
        const QString clientId = *SendContract::sendText(*a, chatId, QStringLiteral("quietly"), std::nullopt,
                                                         std::nullopt, /*silent*/ true);
        MediaItem uploading;
        uploading.url = Outbox::uploadingUrl;
        uploading.type = QStringLiteral("image/jpeg");
        const Message photo = SendContract::optimisticMessage(chatId, alice, std::nullopt, {uploading}, std::nullopt,
                                                              std::nullopt, QStringLiteral("PHOTO-1"));
        a->store().insertMessage(photo);
        QTRY_VERIFY(failed(*a, clientId));
        a.reset();  // the application quits

        a = client(aliceStore, std::nullopt);
        QVERIFY(!a->outbox().hasPending(clientId));
        a->connect(QString(), alice);
        QTRY_VERIFY(confirmed(*a, chatId, QStringLiteral("quietly")));
        const QJsonArray frames = receivedFrames(server, alice, QStringLiteral("send_message"));
        QCOMPARE(frames.size(), 1);
        const QJsonObject frame = frames.first().toObject().value("frame").toObject();
        QCOMPARE(frame, (QJsonObject{{"type", "send_message"}, {"chat_id", chatId}, {"client_id", clientId}, {"text", "quietly"}}));
        QTRY_COMPARE(countText(*b, chatId, QStringLiteral("quietly")), 1);
        QVERIFY(failed(*a, QStringLiteral("PHOTO-1")));

        a->retrySend(QStringLiteral("PHOTO-1"), chatId);
        QVERIFY(failed(*a, QStringLiteral("PHOTO-1")));
        QTest::qWait(Clock::scaledMs(2));
        QCOMPARE(receivedFrames(server, alice, QStringLiteral("send_message")).size(), 1);
    }

    // Failed and in-flight sends go out only on their own account's socket.
    void anotherAccountDoesNotSendThem() {
        a->connect(QString(), alice);
        QTRY_COMPARE(openSockets(server, alice), 1);
        server.control("POST", QStringLiteral("messaging/acks"), {{"withhold", true}});
        const QString inFlight = *SendContract::sendText(*a, chatId, QStringLiteral("in flight"));
        QTRY_COMPARE(clientIdsSent(server, alice).size(), 1);
        a->disconnect();
        const QString offline = *SendContract::sendText(*a, chatId, QStringLiteral("offline"));
        QTRY_VERIFY(failed(*a, offline));
        server.control("POST", QStringLiteral("messaging/acks/release"), {{"drop", true}});
        server.control("POST", QStringLiteral("messaging/acks"), {{"withhold", false}});

        // Carol signs in on this machine; the service switches to her.
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), carol);
        a->connect(QString(), carol);
        QTRY_COMPARE(openSockets(server, carol), 1);
        QTest::qWait(Clock::scaledMs(14));
        QVERIFY(receivedFrames(server, carol, QStringLiteral("send_message")).isEmpty());
        QVERIFY(a->outbox().pendingClientIds().isEmpty());

        // Back to Alice: both go out on her socket, under their own ids.
        a->disconnect();
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), alice);
        a->connect(QString(), alice);
        QTRY_VERIFY(confirmed(*a, chatId, QStringLiteral("offline")));
        QTRY_VERIFY(confirmed(*a, chatId, QStringLiteral("in flight")));
        QVERIFY(clientIdsSent(server, alice).contains(inFlight));
        QVERIFY(clientIdsSent(server, alice).contains(offline));
        QCOMPARE(sends(server, alice).size(), 2);
        QTRY_COMPARE(countText(*b, chatId, QStringLiteral("in flight")), 1);
        QTRY_COMPARE(countText(*b, chatId, QStringLiteral("offline")), 1);
    }

    // A dropped connection: what was waiting for its acknowledgement is sent
    // again on the new socket and stored once.
    void lostSocketResendsTheSendsInFlight() {
        a->connect(QString(), alice);
        QTRY_COMPARE(openSockets(server, alice), 1);
        server.control("POST", QStringLiteral("messaging/acks"), {{"withhold", true}});
        const QString clientId = *SendContract::sendText(*a, chatId, QStringLiteral("through the tunnel"));
        QTRY_COMPARE(clientIdsSent(server, alice).size(), 1);
        server.control("POST", QStringLiteral("messaging/acks/release"), {{"drop", true}});
        server.control("POST", QStringLiteral("messaging/acks"), {{"withhold", false}});
        server.control("POST", QStringLiteral("ws/close"), {{"user_id", alice}, {"drop", true}});
        QTRY_VERIFY(confirmed(*a, chatId, QStringLiteral("through the tunnel")));
        QCOMPARE(clientIdsSent(server, alice), (QStringList{clientId, clientId}));
        QCOMPARE(sends(server, alice).size(), 1);
        QTRY_COMPARE(countText(*b, chatId, QStringLiteral("through the tunnel")), 1);
    }

    // A copy whose send is still alive in this run is not purged as stale.
    void purgeKeepsSendsStillAlive() {
        Clock::setScale(1.0);  // the acknowledgement timer must not fire during the wait
        a->connect(QString(), alice);
        QTRY_COMPARE(openSockets(server, alice), 1);
        server.control("POST", QStringLiteral("messaging/acks"), {{"withhold", true}});
        const QString alive = *SendContract::sendText(*a, chatId, QStringLiteral("alive"));
        // An old copy of the same age whose send is not held by this run.
        Message orphan = SendContract::optimisticMessage(chatId, alice, QStringLiteral("orphan"), {}, std::nullopt,
                                                         std::nullopt, QStringLiteral("ORPHAN"));
        a->store().insertMessage(orphan);
        QTest::qWait(1100);
        a->purgeStaleOptimistics(chatId, 1);
        QCOMPARE(countText(*a, chatId, QStringLiteral("orphan")), 0);
        QCOMPARE(countText(*a, chatId, QStringLiteral("alive")), 1);
        server.control("POST", QStringLiteral("messaging/acks/release"));
        QTRY_VERIFY(confirmed(*a, chatId, QStringLiteral("alive")));
        QVERIFY(!a->outbox().hasPending(alive));
    }
};

QTEST_MAIN(TestOutboxLive)
#include "tst_outboxlive.moc"
