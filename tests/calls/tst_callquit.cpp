// Quitting the application during a call: the quit path ends the call over
// the chat socket, and the service has the frame by the time the path
// returns (the peer stops ringing or waiting at once).
#include <QtTest>

#include "app/appwiring.h"
#include "calls/callservice.h"
#include "calls/fakecallclient.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
constexpr int kGenerousBoundMs = 60000;
}

class TestCallQuit : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QString alice, bob, chat;
    std::unique_ptr<ChatService> chatA, chatB;
    std::unique_ptr<CallService> peer;  // Bob's side
    FakeClientFactory ours, theirs;

    CallService& quitting() { return CallService::shared(); }  // Alice's side, as the application has it
    FakeCallClient* ourClient() { return qobject_cast<FakeCallClient*>(quitting().client()); }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // Real lengths: the peer's own ring and grace timers stay far off
        // however slowly a busy machine relays the frame.
        Clock::setScale(1.0);
    }
    void init() {
        server.reset();
        env.reset();
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value("id").toString();
        alice = SessionFixture::signIn(server, QStringLiteral("alice")).value("id").toString();
        chat = idOf(createChat(server, QStringLiteral("private"), {alice, bob}));
        chatA = std::make_unique<ChatService>(env.path() + QStringLiteral("/a.sqlite"));
        chatB = std::make_unique<ChatService>(env.path() + QStringLiteral("/b.sqlite"));
        chatA->setAccountId(alice);
        chatB->setAccountId(bob);
        chatA->connect(QString(), alice);
        chatB->connect(QString(), bob);
        QTRY_COMPARE(openCount(server, alice), 1);
        QTRY_COMPARE(openCount(server, bob), 1);
        ours = FakeClientFactory();
        theirs = FakeClientFactory();
        quitting().setClientFactory(ours.factory());
        quitting().attach(chatA.get());
        peer = std::make_unique<CallService>();
        peer->setClientFactory(theirs.factory());
        peer->attach(chatB.get());
    }
    void cleanup() {
        quitting().performEnd(false);
        QTRY_COMPARE(quitting().phase(), CallService::Idle);
        peer.reset();
        chatA.reset();
        chatB.reset();
    }

    void quitEndsTheCall_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("frame");
        QTest::newRow("ringing here") << "ringing" << "call_decline";
        QTest::newRow("placed, ringing there") << "placed" << "call_hangup";
        QTest::newRow("active") << "active" << "call_hangup";
    }
    void quitEndsTheCall() {
        QFETCH(QString, phase);
        QFETCH(QString, frame);
        if (phase == "ringing") {
            peer->startOutgoing(chat, QStringLiteral("alice"));
            QTRY_COMPARE(quitting().phase(), CallService::Incoming);
        } else {
            quitting().startOutgoing(chat, QStringLiteral("bob"));
            QTRY_COMPARE(peer->phase(), CallService::Incoming);
            if (phase == "active") {
                QTRY_VERIFY(peer->client());
                peer->performAccept();
                QTRY_COMPARE(quitting().phase(), CallService::Connecting);
                QTRY_VERIFY(ourClient()->calls.contains(QStringLiteral("remote answer ") +
                                                        *qobject_cast<FakeCallClient*>(peer->client())->answerResult));
                ourClient()->report(IceConnectionState::Connected);
                QCOMPARE(quitting().phase(), CallService::Active);
            }
        }
        // Bounded far beyond any machine's delay here: the path returns
        // because the socket closed behind the frame, not because time ran out.
        AppWiring::endCallBeforeQuit(*chatA, kGenerousBoundMs);
        QVERIFY(!chatA->isConnected());
        // Nothing more runs in this process before the service is asked.
        QCOMPARE(frames(server, alice, frame).size(), 1);
        QVERIFY(!quitting().hasActiveCall());
        // The peer learns it from the frame, not from a timer of its own
        // (which would have sent a frame of its own).
        QTRY_VERIFY_WITH_TIMEOUT(!peer->hasActiveCall(), 15000);
        for (const char* type : {"call_decline", "call_hangup"})
            QVERIFY2(frames(server, bob, type).isEmpty(), type);
    }

    // Without a call the quit path sends nothing and does not wait.
    void quitWithoutACall() {
        QElapsedTimer took;
        took.start();
        AppWiring::endCallBeforeQuit(*chatA, kGenerousBoundMs);
        QVERIFY2(took.elapsed() < kGenerousBoundMs / 2, qPrintable(QString::number(took.elapsed())));
        for (const char* type : {"call_decline", "call_hangup"})
            QVERIFY(frames(server, alice, type).isEmpty());
        QVERIFY(chatA->isConnected());
    }
};

QTEST_GUILESS_MAIN(TestCallQuit)
#include "tst_callquit.moc"
#include "moc_fakecallclient.cpp"
