#include <QSignalSpy>
#include <QtTest>

#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "session/apiclient.h"
#include "platform/keychain.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

// Two users of the test service, each with a chat service of its own, in one
// process: what the service tells one shows in that one's state only.
class TestTwoClients : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

    QString alice, bob;
    std::unique_ptr<ChatService> a, b;
    FakeNotifier notifierA, notifierB;
    FakeFeedback feedbackA, feedbackB;

    static QString accessOf(const QString& id) {
        return Keychain::load(QStringLiteral("com.brelo.auth.access.") + id).value_or(QString());
    }
    static ChatListItem chatOf(ChatService& s, const QString& chatId) {
        const int row = s.chatsModel()->indexOf(chatId);
        return row < 0 ? ChatListItem{} : s.chats().at(row);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.02);
    }
    void init() {
        server.reset();
        env.reset();
        // Bob signs in first; Alice is the active account.
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value(QStringLiteral("id")).toString();
        alice = SessionFixture::signIn(server, QStringLiteral("alice")).value(QStringLiteral("id")).toString();
        QCOMPARE(APIClient::activeAccountId(), alice);
        notifierA = notifierB = FakeNotifier();
        feedbackA = feedbackB = FakeFeedback();
        a = std::make_unique<ChatService>(env.path() + QStringLiteral("/alice.sqlite"));
        b = std::make_unique<ChatService>(env.path() + QStringLiteral("/bob.sqlite"));
        a->setAccountId(alice);
        b->setAccountId(bob);
        a->setNotifier(&notifierA);
        b->setNotifier(&notifierB);
        a->setFeedback(&feedbackA);
        b->setFeedback(&feedbackB);
    }
    void cleanup() {
        a.reset();
        b.reset();
    }

    void liveEventsReachTheRightClient() {
        const QString direct = idOf(createChat(server, QStringLiteral("private"), {alice, bob},
                                               {{"created_at", "2024-01-01T00:00:00.000Z"}}));
        const QString group = idOf(createChat(server, QStringLiteral("group"), {bob}, {{"title", "Bob's notes"}}));
        postMessage(server, group, bob, QStringLiteral("note to self"), false);

        // Alice first: she is told when Bob comes online.
        a->connect(QString(), alice);
        QTRY_COMPARE(openCount(server, alice), 1);
        QCoro::waitFor(a->fetchChats());
        QCOMPARE(a->chats().size(), 1);
        QVERIFY(!chatOf(*a, direct).otherUser->isOnline);

        b->connect(QString(), bob);
        QTRY_COMPARE(openCount(server, bob), 1);
        QCoro::waitFor(b->fetchChats());
        QCOMPARE(b->chats().size(), 2);
        QCOMPARE(b->chats().first().id, group);

        // Each socket and each request went with its own user's token.
        for (const QJsonValue& e : server.journal("GET", QStringLiteral("/ws"))) {
            const QString protocol = SessionFixture::header(e.toObject(), QStringLiteral("sec-websocket-protocol"));
            QVERIFY(protocol == accessOf(alice) || protocol == accessOf(bob));
        }
        QCOMPARE(SessionFixture::authHeaders(server.journal("GET", QStringLiteral("/api/chats"))),
                 (QStringList{"Bearer " + accessOf(alice), "Bearer " + accessOf(bob)}));

        // Online.
        QTRY_VERIFY(a->onlineUsers().contains(bob));
        QVERIFY(chatOf(*a, direct).otherUser->isOnline);
        QVERIFY(!b->onlineUsers().contains(bob));

        // A message from Alice, delivered by the service to both sides.
        QSignalSpy moved(b->chatsModel(), &QAbstractItemModel::rowsMoved);
        const QJsonObject sent = postMessage(server, direct, alice, QStringLiteral("hello Bob"), true);
        const qint64 id = sent.value(QStringLiteral("id")).toInteger();
        QTRY_COMPARE(b->store().lastMessageSeq(direct), id);
        QCOMPARE(b->chats().first().id, direct);  // moved to the top
        QCOMPARE(moved.size(), 1);
        QCOMPARE(chatOf(*b, direct).unreadCount, 1);
        QCOMPARE(chatOf(*b, direct).lastMessagePreview, QStringLiteral("hello Bob"));
        QCOMPARE(notifierB.calls.size(), 1);
        QCOMPARE(notifierB.calls[0].title, QStringLiteral("alice"));
        QCOMPARE(notifierB.calls[0].body, QStringLiteral("hello Bob"));
        // Alice's own copy (her "other device"): no unread, no notification.
        QTRY_COMPARE(a->store().lastMessageSeq(direct), id);
        QCOMPARE(chatOf(*a, direct).unreadCount, 0);
        QCOMPARE(chatOf(*a, direct).lastMessagePreview, QStringLiteral("hello Bob"));
        QVERIFY(notifierA.calls.isEmpty());
        // Bob's own group stays his alone.
        QCOMPARE(a->chatsModel()->indexOf(group), -1);
        QCOMPARE(a->store().lastMessageSeq(group), 0);

        // Typing, as the service relays it to Bob.
        QCOMPARE(push(server, bob, QJsonObject{{"type", "typing"}, {"chat_id", direct}, {"user_id", alice}}), 1);
        QTRY_VERIFY(b->typingUsers().value(direct).contains(alice));
        QVERIFY(a->typingUsers().isEmpty());
        QTRY_VERIFY(b->typingUsers().isEmpty());

        // Delivery and read receipts of Bob, as the service tells Alice.
        push(server, alice, QJsonObject{{"type", "delivery"}, {"chat_id", direct}, {"user_id", bob}, {"message_id", id}});
        QTRY_COMPARE(chatOf(*a, direct).otherUser->lastDeliveredId, id);
        QCOMPARE(feedbackA.calls, (QStringList{"soft 0.65", "delivered"}));
        push(server, alice, QJsonObject{{"type", "read_receipt"}, {"chat_id", direct}, {"user_id", bob}, {"message_id", id}});
        QTRY_COMPARE(chatOf(*a, direct).otherUser->lastReadId, id);
        // Bob read it on another device of his.
        push(server, bob, QJsonObject{{"type", "read_receipt"}, {"chat_id", direct}, {"user_id", bob}, {"message_id", id}});
        QTRY_COMPARE(chatOf(*b, direct).unreadCount, 0);
        QCOMPARE(chatOf(*b, direct).lastReadId, id);
        QVERIFY(feedbackB.calls.isEmpty());

        // Bob leaves: Alice sees him offline with a last-seen time.
        b->disconnect();
        QTRY_VERIFY(!a->onlineUsers().contains(bob));
        QVERIFY(!chatOf(*a, direct).otherUser->isOnline);
        QVERIFY(chatOf(*a, direct).otherUser->lastSeenAt.has_value());
        QVERIFY(a->isConnected());
    }
};

QTEST_GUILESS_MAIN(TestTwoClients)
#include "tst_twoclients.moc"
