#include <QtTest>
#include <cstdio>

#include "chat_service/chatservice.h"
#include "chat_service/outbox.h"
#include "conversation/sendcontract.h"
#include "platform/clock.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

// Many sends over a socket that the service drops at random: every message
// ends stored once on the service or marked failed here; none is lost, none
// stored twice. Loopback only, bounded in time.
namespace {
constexpr int kMessages = 2000;
constexpr int kBatch = 25;
constexpr int kDeadlineMs = 150000;

QString idOf(const QJsonObject& o) { return o.value(QStringLiteral("id")).toString(); }
QString textOf(int i) { return QStringLiteral("soak %1").arg(i, 4, 10, QLatin1Char('0')); }
}  // namespace

class TestSoak : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QString alice, bob, chatId;
    std::unique_ptr<ChatService> a;

    // client id -> text of every send made.
    QHash<QString, QString> sent;

    struct ServiceView {
        QHash<QString, qint64> messageOf;  // client id -> stored message id
        QHash<qint64, QString> textOf;     // stored message id -> text
        int storedByAlice = 0;
    };
    ServiceView serviceView() {
        ServiceView v;
        for (const QJsonValue& s : server.control("POST", QStringLiteral("messaging/sends"), {{"user_id", alice}})
                                       .value("sends")
                                       .toArray())
            v.messageOf.insert(s.toObject().value("client_id").toString(), s.toObject().value("message_id").toInteger());
        for (const QJsonValue& c : server.control("GET", QStringLiteral("chats")).value("chats").toArray()) {
            if (c.toObject().value("id").toString() != chatId)
                continue;
            for (const QJsonValue& m : c.toObject().value("messages").toArray()) {
                const QJsonObject msg = m.toObject();
                if (msg.value("sender_id").toString() != alice)
                    continue;
                ++v.storedByAlice;
                v.textOf.insert(msg.value("id").toInteger(), msg.value("text").toString());
            }
        }
        return v;
    }
    // Optimistic copies still in the cache (not acknowledged), by client id.
    QStringList unconfirmed() {
        QStringList out;
        for (const Message& m : a->store().messagesOrNil(chatId, 1).value_or(QList<Message>()))
            if (m.id < 0)
                out << m.clientId.value_or(QString());
        return out;
    }
    // Nothing in flight: every copy left is marked failed.
    bool settled() {
        const QSet<QString> failed = a->store().failedClientIds(chatId);
        for (const QString& id : unconfirmed())
            if (!failed.contains(id))
                return false;
        return true;
    }
    int drops() {
        return server.control("POST", QStringLiteral("messaging/chaos"), {{"user_id", alice}}).value("drops").toInt();
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start({QStringLiteral("--quiet")}));
        Clock::setScale(0.05);
        bob = idOf(SessionFixture::signIn(server, QStringLiteral("bob")));
        alice = idOf(SessionFixture::signIn(server, QStringLiteral("alice")));
        chatId = idOf(server.control("POST", QStringLiteral("chats/create"),
                                     {{"type", "private"}, {"member_ids", QJsonArray{alice, bob}}}));
        a = std::make_unique<ChatService>(env.path() + QStringLiteral("/soak.sqlite"));
    }
    void cleanupTestCase() { a.reset(); }

    void sendsSurviveDroppedSockets() {
        QElapsedTimer clock;
        clock.start();
        a->connect(QString(), alice);
        QTRY_VERIFY(a->socketIsOpen());
        server.control("POST", QStringLiteral("messaging/chaos"),
                       {{"user_id", alice}, {"min_frames", 150}, {"max_frames", 400}, {"seed", 20240611}});

        // The last quarter is written after the client went offline, with
        // sends of the third quarter still waiting for their acknowledgement.
        for (int i = 0; i < kMessages; ++i) {
            if (i == kMessages * 3 / 4)
                a->disconnect();
            const std::optional<QString> id = SendContract::sendText(*a, chatId, textOf(i));
            QVERIFY(id);
            sent.insert(*id, textOf(i));
            if (i % kBatch == kBatch - 1)
                QTest::qWait(30);
        }
        QCOMPARE(sent.size(), kMessages);

        // Wait until nothing is in flight any more.
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kDeadlineMs - int(clock.elapsed()));
        QTest::qWait(Clock::scaledMs(14));  // a late timer or acknowledgement would show now
        QVERIFY(settled());
        const QSet<QString> failed = a->store().failedClientIds(chatId);
        const int dropped = drops();
        QVERIFY2(dropped >= 3, qPrintable(QStringLiteral("only %1 drops").arg(dropped)));
        QVERIFY(failed.size() >= kMessages / 4);

        const ServiceView service = serviceView();
        const QStringList left = unconfirmed();
        QCOMPARE(QSet<QString>(left.cbegin(), left.cend()).size(), left.size());  // one copy per send
        // Stored at most once: one stored message per client id, and no more.
        QCOMPARE(service.storedByAlice, int(service.messageOf.size()));
        for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
            const bool stored = service.messageOf.contains(it.key());
            const bool waiting = left.contains(it.key());
            // Every message is stored on the service or failed here; one that
            // is no longer waiting was acknowledged, so it is stored.
            QVERIFY2(stored || failed.contains(it.key()), qPrintable(it.value() + " was lost"));
            QVERIFY2(waiting || stored, qPrintable(it.value() + " confirmed but not stored"));
            if (stored)
                QCOMPARE(service.textOf.value(service.messageOf.value(it.key())), it.value());
        }
        std::fprintf(stderr, "soak: %d drops; %d of %d stored, %d failed, after %lld ms\n", dropped, int(service.messageOf.size()),
              kMessages, int(failed.size()), clock.elapsed());

        // Online and calm again: the socket start sends what failed (what the
        // service already holds is acknowledged again, not stored again), and
        // all of it ends stored exactly once.
        server.control("POST", QStringLiteral("messaging/chaos"), {{"user_id", alice}, {"off", true}});
        a->connect(QString(), alice);
        QTRY_VERIFY_WITH_TIMEOUT(unconfirmed().isEmpty(), std::max(10000, kDeadlineMs - int(clock.elapsed())));
        const ServiceView final = serviceView();
        QCOMPARE(final.messageOf.size(), qsizetype(kMessages));
        QCOMPARE(final.storedByAlice, kMessages);
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QCOMPARE(final.textOf.value(final.messageOf.value(it.key())), it.value());
        QVERIFY(a->store().failedClientIds(chatId).isEmpty());
        QVERIFY(a->outbox().pendingClientIds().isEmpty());
    }
};

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
