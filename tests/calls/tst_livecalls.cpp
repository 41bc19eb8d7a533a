// Two users call each other through the live test service in one process:
// real peer connections on loopback, a test tone in and a level meter out.
#include <QSignalSpy>
#include <QtTest>

#include "calls/callservice.h"
#include "calls/fakecallclient.h"
#include "calls/sdptext.h"
#include "calls/timerorder.h"
#include "calls/webrtcclient.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "session/apiclient.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
// Ring 22.5 s, grace 7.5 s, a silent connection lost after 5 s, reset 200 ms:
// a call is set up well within its ring also on a starved machine.
constexpr double kScale = 0.5;
constexpr int kConnectMs = 30000;

WebRTCClient* rtc(CallService& s) { return qobject_cast<WebRTCClient*>(s.client()); }
}  // namespace

class TestLiveCalls : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QString alice, bob, carol, chat;
    std::unique_ptr<ChatService> chatA, chatB;
    std::unique_ptr<CallService> a, b;

    // Both sides in the call, audio flowing both ways.
    void connectCall() {
        a->startOutgoing(chat, QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Incoming, kConnectMs);
        QCOMPARE(b->peerName(), QStringLiteral("alice"));
        QCOMPARE(*b->callId(), *a->callId());
        b->performAccept();
        QTRY_COMPARE_WITH_TIMEOUT(a->phase(), CallService::Active, kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Active, kConnectMs);
    }
    void expectAudioBothWays() {
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*a) && rtc(*a)->packetsReceived() > 25, kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b) && rtc(*b)->packetsReceived() > 25, kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*a)->receivedLevelDb() > -20, kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b)->receivedLevelDb() > -20, kConnectMs);
    }
    void expectBothEnd() {
        QTRY_COMPARE_WITH_TIMEOUT(a->phase(), CallService::Idle, kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Idle, kConnectMs);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        WebRTCAudioSettings settings;
        settings.devices = WebRTCAudioSettings::Devices::TestTone;
        settings.localAddress = QStringLiteral("127.0.0.1");
        WebRTCClient::setAudioSettings(settings);
    }
    void init() {
        Clock::setScale(kScale);
        WebRTCClient::setDropIncomingForAll(false);
        server.reset();
        env.reset();
        carol = SessionFixture::signIn(server, QStringLiteral("carol")).value("id").toString();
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
        a = std::make_unique<CallService>();
        b = std::make_unique<CallService>();
        a->attach(chatA.get());
        b->attach(chatB.get());
    }
    void cleanup() {
        a.reset();
        b.reset();
        chatA.reset();
        chatB.reset();
        WebRTCClient::setDropIncomingForAll(false);
    }

    // Place, ring, accept, talk, mute, hang up; ICE servers on loopback
    // that answer nothing do not stand in the way, and no log line carries
    // a description, a candidate or a relay credential.
    void callCarriesAudio() {
        LogCapture logs;
        server.control("POST", QStringLiteral("turn"),
                       {{"ice_servers", QJsonArray{QJsonObject{{"urls", "stun:127.0.0.1:9"}},
                                                   QJsonObject{{"urls", QJsonArray{"turn:127.0.0.1:9?transport=udp"}},
                                                               {"username", "turn-user-7"},
                                                               {"credential", "turn-secret-7"}}}}});
        a->attach(chatA.get());
        b->attach(chatB.get());
        QTRY_COMPARE(a->cachedIceServers().size(), 2);
        QTRY_COMPARE(b->cachedIceServers().size(), 2);

        connectCall();
        QVERIFY(a->connectedAt() && b->connectedAt());
        expectAudioBothWays();

        // Muted: the peer hears silence while packets keep coming.
        a->toggleMute();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b)->receivedLevelDb() < -60, kConnectMs);
        const quint64 before = rtc(*b)->packetsReceived();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b)->packetsReceived() > before + 20, kConnectMs);
        QCOMPARE(a->phase(), CallService::Active);
        QCOMPARE(b->phase(), CallService::Active);
        a->toggleMute();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b)->receivedLevelDb() > -20, kConnectMs);

        // Hang-up: ended on both, idle 0.4 s later.
        QElapsedTimer t;
        t.start();
        a->performEnd(true);
        QCOMPARE(a->phase(), CallService::Ended);
        QTRY_COMPARE(b->phase(), CallService::Ended);
        expectBothEnd();
        QVERIFY(t.elapsed() >= Clock::scaledMs(CallService::kEndedResetSeconds));

        for (const LogCapture::Line& line : logs.lines()) {
            for (const char* secret : {"a=ice-pwd", "candidate:", "turn-user-7", "turn-secret-7", "a=fingerprint"})
                QVERIFY2(!line.text.contains(QLatin1String(secret)), qPrintable(line.text));
        }
    }

    void decline() {
        a->startOutgoing(chat, QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Incoming, kConnectMs);
        b->performEnd(true);
        QCOMPARE(b->phase(), CallService::Ended);
        QTRY_COMPARE(a->phase(), CallService::Ended);
        QCOMPARE(frames(server, bob, QStringLiteral("call_decline")).size(), 1);
        expectBothEnd();
    }

    // Bob is calling Carol when Alice calls him: Alice is told he is busy.
    void busy() {
        const QString other = idOf(createChat(server, QStringLiteral("private"), {bob, carol}));
        b->startOutgoing(other, QStringLiteral("carol"));
        QTRY_COMPARE(frames(server, bob, QStringLiteral("call_invite")).size(), 1);
        a->startOutgoing(chat, QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(a->phase(), CallService::Ended, kConnectMs);
        QCOMPARE(b->phase(), CallService::Outgoing);
        QCOMPARE(*b->chatId(), other);
        const QJsonArray declines = frames(server, bob, QStringLiteral("call_decline"));
        QCOMPARE(declines.size(), 1);
        QCOMPARE(declines[0].toObject().value("frame").toObject().value("chat_id").toString(), chat);
    }

    // Both call each other at once: both end up in the call with the
    // smaller id, which then connects.
    void glare() {
        a->startOutgoing(chat, QStringLiteral("bob"));
        b->startOutgoing(chat, QStringLiteral("alice"));
        const QString smaller = std::min(*a->callId(), *b->callId());
        CallService& survivor = *a->callId() == smaller ? *a : *b;
        CallService& yielder = *a->callId() == smaller ? *b : *a;
        QTRY_COMPARE_WITH_TIMEOUT(yielder.phase(), CallService::Incoming, kConnectMs);
        QCOMPARE(*yielder.callId(), smaller);
        QCOMPARE(survivor.phase(), CallService::Outgoing);
        QCOMPARE(*survivor.callId(), smaller);
        yielder.performAccept();
        QTRY_COMPARE_WITH_TIMEOUT(survivor.phase(), CallService::Active, kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(yielder.phase(), CallService::Active, kConnectMs);
        QCOMPARE(*a->callId(), *b->callId());
    }

    // Nothing arrives any more either way, as when the network is cut: the
    // caller goes to connecting and renegotiates on new connections, and the
    // call is back with its clock.
    void lossRecovers() {
        connectCall();
        expectAudioBothWays();
        const QDateTime startA = *a->connectedAt();
        const QDateTime startB = *b->connectedAt();
        const QString id = *a->callId();
        WebRTCClient* oldA = rtc(*a);
        WebRTCClient* oldB = rtc(*b);
        // Each side's phases as they change: the second side may pass through
        // "connecting" faster than a poll would see it.
        QList<CallService::CallPhase> phasesA, phasesB;
        const QMetaObject::Connection watchA =
            QObject::connect(a.get(), &CallService::phaseChanged, this, [&] { phasesA << a->phase(); });
        const QMetaObject::Connection watchB =
            QObject::connect(b.get(), &CallService::phaseChanged, this, [&] { phasesB << b->phase(); });
        oldA->setDropIncoming(true);
        oldB->setDropIncoming(true);
        // The caller sees the break and renegotiates. The callee shows it too
        // when it notices the break before the caller's new connection comes;
        // a renegotiation itself leaves the callee's phase as it is.
        QTRY_VERIFY_WITH_TIMEOUT(phasesA.contains(CallService::Connecting), kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(phasesB.contains(CallService::Connecting) || rtc(*b) != oldB, kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(a->phase(), CallService::Active, kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Active, kConnectMs);
        QObject::disconnect(watchA);
        QObject::disconnect(watchB);
        QVERIFY(rtc(*a) != oldA);
        QVERIFY(rtc(*b) != oldB);
        QCOMPARE(*a->connectedAt(), startA);
        QCOMPARE(*b->connectedAt(), startB);
        QCOMPARE(*b->callId(), id);
        QCOMPARE(frames(server, alice, QStringLiteral("call_renegotiate")).size(), 1);
        expectAudioBothWays();
    }

    // Loss that lasts: the call ends 15 s after the first break, not later.
    void lastingLossEnds() {
        connectCall();
        expectAudioBothWays();
        QList<CallService::CallPhase> phases;
        QElapsedTimer sinceBreak;
        qint64 endedAfter = -1;
        // Each side counts its grace from the break it saw itself, and the
        // first to give up ends the call for both. On a busy machine either
        // side can see the break first, so the clock starts at the first
        // break of either and the end is the first end of either.
        // Armed just after that break, with the grace's length: the end
        // comes before it fires, also when a busy machine runs late.
        std::unique_ptr<TimerSentinel> grace;
        bool endedBeforeSentinel = false;
        QObject watch;
        auto watchSide = [&](CallService* side, bool caller) {
            QObject::connect(side, &CallService::phaseChanged, &watch, [&, side, caller] {
                if (caller)
                    phases << side->phase();
                if (side->phase() == CallService::Connecting && !sinceBreak.isValid()) {
                    sinceBreak.start();
                    QTimer::singleShot(0, &watch, [&] {
                        grace = std::make_unique<TimerSentinel>(CallService::kReconnectGraceSeconds);
                    });
                } else if (side->phase() == CallService::Ended && endedAfter < 0) {
                    endedAfter = sinceBreak.isValid() ? sinceBreak.elapsed() : -1;
                    endedBeforeSentinel = grace && !grace->fired;
                }
            });
        };
        watchSide(a.get(), true);
        watchSide(b.get(), false);
        WebRTCClient::setDropIncomingForAll(true);
        QTRY_VERIFY_WITH_TIMEOUT(phases.contains(CallService::Connecting), kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(phases.contains(CallService::Ended), kConnectMs);
        const int graceMs = Clock::scaledMs(CallService::kReconnectGraceSeconds);
        QVERIFY2(endedAfter >= graceMs, qPrintable(QString::number(endedAfter)));
        QVERIFY(endedBeforeSentinel);
        QTRY_COMPARE(b->phase(), CallService::Ended);
        // The caller did not come back to active in between.
        QVERIFY(!phases.contains(CallService::Active));
    }

    // An offer whose Opus payload type is not ours is answered with that
    // payload type, with FEC and DTX switched on in the answer.
    void answerTakesTheOffersPayloadType() {
        WebRTCClient caller({});
        WebRTCClient callee({});
        QVERIFY(caller.isValid() && callee.isValid());
        std::optional<QString> offer = QCoro::waitFor(caller.offer(false));
        QVERIFY(offer);
        // Made at once, before the sending branch has negotiated: still two channels.
        QVERIFY2(offer->contains("a=rtpmap:111 OPUS/48000/2"), qPrintable(*offer));
        QVERIFY(offer->contains(QRegularExpression("a=fmtp:111 [^\r]*useinbandfec=1;usedtx=1")));
        QString foreign = *offer;
        foreign.replace(" 111\r\n", " 109\r\n").replace("a=rtpmap:111", "a=rtpmap:109").replace("a=fmtp:111", "a=fmtp:109")
            .replace("a=rtcp-fb:111", "a=rtcp-fb:109");
        QVERIFY(QCoro::waitFor(callee.setRemoteSdp(foreign, true)));
        const std::optional<QString> answer = QCoro::waitFor(callee.answer());
        QVERIFY(answer);
        QVERIFY2(answer->contains("a=rtpmap:109 OPUS/48000/2"), qPrintable(QString::number(answer->size())));
        QVERIFY(answer->contains(QRegularExpression("a=fmtp:109 [^\r]*useinbandfec=1")));
        QVERIFY(!answer->contains("a=rtpmap:111"));
        // A description that does not parse is refused.
        QVERIFY(!QCoro::waitFor(callee.setRemoteSdp(QStringLiteral("not a description"), true)));
    }

    // A section without a direction line sends and receives: the answer
    // accepts its audio, both ways. An answer without one is taken the same.
    void offerWithoutDirectionIsAnsweredWithAudio() {
        WebRTCClient caller({});
        WebRTCClient callee({});
        QVERIFY(caller.isValid() && callee.isValid());
        const std::optional<QString> offer = QCoro::waitFor(caller.offer(false));
        QVERIFY(offer && offer->contains("a=sendrecv\r\n"));
        const QString undirected = QString(*offer).remove("a=sendrecv\r\n");
        QVERIFY(QCoro::waitFor(callee.setRemoteSdp(undirected, true)));
        const std::optional<QString> answer = QCoro::waitFor(callee.answer());
        QVERIFY(answer);
        QVERIFY2(SdpText::hasPlayableAudio(*answer), qPrintable(answer->section("\r\n", 0, 8)));
        QVERIFY2(answer->contains("a=sendrecv\r\n"), qPrintable(*answer));
        QVERIFY(QCoro::waitFor(caller.setRemoteSdp(QString(*answer).remove("a=sendrecv\r\n"), false)));
    }

    // An invite that a real connection would refuse is declined before
    // anything is built: nothing rings, no pipeline starts, the log says
    // why. A real connection does refuse it (and takes the usable one), so
    // such an invite could never have become a call.
    void unconnectableInvitesBuildNothing_data() {
        MalformedDescriptions::addColumns();
        MalformedDescriptions::addUnconnectableRows();
    }
    void unconnectableInvitesBuildNothing() {
        QFETCH(QString, sdp);
        QFETCH(QString, reason);
        LogCapture logs;
        QList<CallService::CallPhase> phases;
        QObject watch;
        QObject::connect(b.get(), &CallService::phaseChanged, &watch, [&] { phases << b->phase(); });
        b->onCallIncoming(QStringLiteral("5B2E3F4A-1C2D-4E5F-8A9B-0C1D2E3F4A5B"), chat, alice, QStringLiteral("alice"),
                          sdp, false);
        QVERIFY(phases.isEmpty());
        QVERIFY(!b->client());
        QCOMPARE(WebRTCClient::livePipelines(), 0);
        QVERIFY(logs.containsPart("ws", "CALL invite declined: "));
        QVERIFY(logs.anyContains(reason));

        WebRTCClient usable({});
        QVERIFY(QCoro::waitFor(usable.setRemoteSdp(fakeDescription(QStringLiteral("remote1")), true)));
        WebRTCClient refusing({});
        QVERIFY(refusing.isValid());
        QVERIFY(!QCoro::waitFor(refusing.setRemoteSdp(sdp, true)));
        QVERIFY(logs.containsPart("ws", "CALL setRemoteDescription(0) error: "));
    }

    // Nobody answers: the call ends 45 s after it started ringing.
    void unanswered() {
        Clock::setScale(0.05);
        QElapsedTimer t;
        t.start();
        a->startOutgoing(chat, QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Incoming, kConnectMs);
        // Ended, and at this scale perhaps already back to idle.
        QTRY_VERIFY_WITH_TIMEOUT(!a->hasActiveCall(), kConnectMs);
        QVERIFY2(t.elapsed() >= Clock::scaledMs(CallService::kRingTimeoutSeconds), qPrintable(QString::number(t.elapsed())));
        QTRY_VERIFY(!b->hasActiveCall());
        // The callee's own ring timer may end its side before the service has
        // read the caller's hang-up from the socket.
        QTRY_COMPARE(frames(server, alice, QStringLiteral("call_hangup")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLiveCalls)
#include "tst_livecalls.moc"
#include "moc_fakecallclient.cpp"
