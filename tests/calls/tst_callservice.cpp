// The call state machine with hand-driven peer connections and recorded
// frames; the ICE server list comes from the live test service.
#include <QSignalSpy>
#include <QtTest>

#include "calls/callservice.h"
#include "calls/fakecallclient.h"
#include "calls/timerorder.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
const QString kChat = QStringLiteral("chat-1");
// The description the peer sends by default. The argument names the ICE session: a later offer
// made from "remote1" counts as the same session, while one made from "remote2" or "remote9"
// counts as a new one and leads the callee to a new connection.
const QString kOffer = fakeDescription(QStringLiteral("remote1"));
// Call ids that sort before and after every upper-case UUID.
const QString kLowId = QStringLiteral("00000000-0000-4000-8000-000000000001");
// Lower-case "f" sorts after the digits and after upper-case "F", so this id is greater than an id
// written in upper case, whatever that id holds. Together with kLowId it fixes how a glare turns
// out although the service makes up its own id.
const QString kHighId = QStringLiteral("ffffffff-ffff-4fff-bfff-ffffffffffff");
// The id ringIn() uses unless it is given another. Tests that have an outgoing call running also
// pass it as the id of a call that is not theirs.
const QString kOtherId = QStringLiteral("5B2E3F4A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
const QString kCandidate = QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host");
// Ring 4.5 s, grace 1.5 s, ended 40 ms: a ringing call outlasts any step of
// a test on a starved machine.
constexpr double kScale = 0.1;

// A frame without a "type" gives an empty string, so it still shows up in types() and makes an
// exact comparison of the list fail.
QString typeOf(const QJsonObject& f) { return f.value(QStringLiteral("type")).toString(); }
}  // namespace

// Drives one CallService from both sides: calls on the service play the user and the peer's
// signalling, and calls on the current FakeCallClient play the media connection. What the service
// does is read back from the frames it sent, the phases it announced and the calls recorded on the
// connection. A test begins with a fresh service and ends with none, so no call carries over into
// the next one.
class TestCallService : public QObject {
    Q_OBJECT
    TestEnv env;
    // Started once for the whole run and reset before each test. The tests use it for the sign-in
    // and for the ICE server list; call signalling does not pass through it but through the frame
    // sink and direct calls on the service.
    TestServer server;
    // Exists from init() to cleanup(). Slots connected to it with a local context object must go
    // before the locals they capture, because the service outlives the body of the test function.
    std::unique_ptr<CallService> svc;
    // Builds the connections and keeps them in "made", which tests count to see whether a
    // replacement was built. Its switches (holdNew, failNext, noMicrophone, noSoundOutput) act on
    // connections built after they are set, so a test sets them before the step that leads to a
    // new connection.
    FakeClientFactory clients;
    // Filled by the sink set in init(), in sending order. Tests clear it after their setup so that
    // an exact comparison with types() covers just the step under test.
    QList<QJsonObject> frames;
    QList<CallService::CallPhase> phases;  // every phase the service went through

    // Comparing this whole list, and not just looking for one type, also proves that no further
    // frame went out and that the order was right.
    QStringList types() const {
        QStringList out;
        for (const QJsonObject& f : frames)
            out << typeOf(f);
        return out;
    }
    // Picks out one type when other frames, such as candidates, may lie in between. Waiting for a
    // size of exactly 1 therefore needs a list with no older frame of that type in it; clear
    // frames before a second call in the same test.
    QList<QJsonObject> framesOf(const QString& type) const {
        QList<QJsonObject> out;
        for (const QJsonObject& f : frames)
            if (typeOf(f) == type)
                out << f;
        return out;
    }
    // Null until the service has its connection, which for a new call may take a turn of the event
    // loop, and null again once the call has ended. Tests therefore wait with
    // QTRY_VERIFY(client()) before they touch it.
    FakeCallClient* client() const { return qobject_cast<FakeCallClient*>(svc->client()); }

    // An outgoing call whose invite went out.
    void placeCall(const QString& chat = kChat) {
        // The call is placed at once, but the invite needs the connection and its finished offer,
        // hence the wait. With clients.holdNew set the offer would stay unfinished and the invite
        // would not come, so tests that hold connections call startOutgoing() themselves.
        svc->startOutgoing(chat, QStringLiteral("Anna Smith"));
        QTRY_COMPARE(framesOf(QStringLiteral("call_invite")).size(), 1);
    }
    // An incoming call whose offer is applied.
    void ringIn(const QString& id = kOtherId, const QString& chat = kChat) {
        // Takes the path of a real invite: call id, chat, caller's id, caller's name, offer, no
        // video. The wait that follows matters, since an accept given before the offer is applied
        // is put off instead of moving the call to connecting at once.
        svc->onCallIncoming(id, chat, QStringLiteral("u-2"), QStringLiteral("Boris"), kOffer, false);
        QTRY_VERIFY(client() && client()->calls.contains(QStringLiteral("remote offer ") + kOffer));
        QTRY_VERIFY(!client()->calls.isEmpty());
    }
    void answerOutgoing() {
        // Needs a running call, because the id is dereferenced. The check after it looks at the
        // newest entry recorded on the connection, so nothing else may be recorded there between
        // the answer and the check.
        svc->onCallAnswered(*svc->callId(), fakeDescription(QStringLiteral("remote1")));
        QTRY_VERIFY(client()->calls.last().startsWith(QStringLiteral("remote answer")));
    }
    // Connected once, as the caller.
    void activeOutgoing() {
        // The order is the one the service insists on: an answer counts only while the connection
        // waits for one, and a connection report makes the call active. The phase is compared
        // without a wait, so report() has to take effect before it returns.
        placeCall();
        answerOutgoing();
        client()->report(IceConnectionState::Connected);
        QCOMPARE(svc->phase(), CallService::Active);
    }
    void activeIncoming() {
        ringIn();
        svc->performAccept();
        // The answer is created asynchronously after the accept. Waiting for its frame makes sure
        // that the call was really answered before the connection reports that it is up, and that
        // clearing frames afterwards leaves no late "call_answer" behind.
        QTRY_COMPARE(framesOf(QStringLiteral("call_answer")).size(), 1);
        client()->report(IceConnectionState::Connected);
        QCOMPARE(svc->phase(), CallService::Active);
    }
    // Brings a fresh, idle service into the given phase through its public calls, so that ids,
    // timers and connections are what a real call would have. Incoming is reached as the callee,
    // the other running phases as the caller; a test that needs the callee's side of a connected
    // call uses activeIncoming() instead.
    void setPhase(CallService::CallPhase phase) {
        switch (phase) {
        case CallService::Idle:
            break;
        case CallService::Outgoing:
            placeCall();
            break;
        case CallService::Incoming:
            ringIn();
            break;
        case CallService::Connecting:
            placeCall();
            answerOutgoing();
            break;
        case CallService::Active:
            activeOutgoing();
            break;
        case CallService::Ended:
            placeCall();
            // The end takes effect within the call, so the check below sees Ended. The phase lasts
            // only 40 ms at this scale, and a test that wants to act on it must do so before it
            // runs the event loop for long.
            svc->performEnd(false);
            break;
        }
        QCOMPARE(svc->phase(), phase);
    }
    void setTurn(const QJsonValue& servers) {
        // Sets what the test server hands out as "ice_servers" from now on. It takes any JSON
        // value, and the list reaches the service only with its next fetch.
        server.control("POST", QStringLiteral("turn"), {{QStringLiteral("ice_servers"), servers}});
    }
    // Counts requests, not successes: a fetch answered with an error is in the journal too, which
    // iceServers() relies on when it expects a third fetch after an injected 500.
    int turnFetches() { return server.journal("GET", QStringLiteral("/api/turn")).size(); }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(kScale);
    }
    void init() {
        // Set again before each test because iceServers() changes the scale; without this its
        // faster clock would stay on for the tests after it and let ringing calls run out under
        // them.
        Clock::setScale(kScale);
        server.reset();
        env.reset();
        // The session is made after both resets, which would otherwise wipe it. It has to be there
        // before the service is built and asks the server for anything.
        SessionFixture::signIn(server, QStringLiteral("alice"));
        // A new factory object drops the switches and the list of connections left by the test
        // before. This comes before factory() is handed to the new service.
        clients = FakeClientFactory();
        frames.clear();
        svc = std::make_unique<CallService>();
        svc->setClientFactory(clients.factory());
        svc->setFrameSink([this](const QJsonObject& f) { frames << f; });
        phases.clear();
        // Kept as a list because Ended can pass between two looks at the service. Asking
        // phases.contains(Ended) still gives the right answer after the call has gone back to
        // idle.
        connect(svc.get(), &CallService::phaseChanged, this, [this] { phases << svc->phase(); });
    }
    // Destroying the service also ends its signal connections, so nothing from this test's call
    // can be added to frames or phases once the next test has cleared them.
    void cleanup() { svc.reset(); }

    // ---- placing and answering

    void outgoingCallRunsToActive() {
        QSignalSpy phases(svc.get(), &CallService::phaseChanged);
        // The connection holds its offer until release(). That opens the gap this test needs, in
        // which candidates are gathered although no invite has gone out yet.
        clients.holdNew = true;
        svc->startOutgoing(kChat, QStringLiteral("Anna Smith"));
        QCOMPARE(svc->phase(), CallService::Outgoing);
        QVERIFY(svc->hasActiveCall());
        QVERIFY(!svc->isIncoming());
        QCOMPARE(svc->peerName(), QStringLiteral("Anna Smith"));
        // The id is an upper-case UUID.
        const QString id = *svc->callId();
        // Glare is settled by comparing the two call ids as text, so the case of the letters
        // matters: a lower-case id would sort differently from the same id in upper case.
        QCOMPARE(id, id.toUpper());
        QVERIFY(!QUuid::fromString(id).isNull());
        QTRY_VERIFY(client());
        // The recorded list holds the offer as started although it is still held, and nothing
        // else: without an answer from the peer there is no remote description to apply.
        QCOMPARE(client()->calls, QStringList{QStringLiteral("offer")});
        // Candidates gathered before the invite wait for it; empty ones never go.
        client()->gather(kCandidate);
        client()->gather(QString());
        QVERIFY(frames.isEmpty());
        // Finishes the held offer. The invite must be the first frame, since the peer knows the
        // call by it, and the waiting candidate follows. Two candidates were gathered but one was
        // empty, so exactly two frames are expected.
        client()->release();
        QTRY_COMPARE(types(), (QStringList{"call_invite", "call_ice"}));
        const QJsonObject invite = frames.first();
        QCOMPARE(invite.value("call_id").toString(), id);
        QCOMPARE(invite.value("chat_id").toString(), kChat);
        QCOMPARE(invite.value("sdp").toString(), *client()->offerResult);
        QCOMPARE(invite.value("video"), QJsonValue(false));
        QCOMPARE(frames[1].value("candidate").toString(), kCandidate);
        QCOMPARE(frames[1].value("sdp_mid").toString(), QStringLiteral("0"));
        // Later candidates go at once; one without a media id has no "sdp_mid".
        client()->gather(kCandidate, std::nullopt, 0);
        // Compared without a wait: once the invite is out a candidate is passed on within the
        // signal that reports it.
        QCOMPARE(frames.size(), 3);
        QVERIFY(!frames[2].contains("sdp_mid"));
        QCOMPARE(frames[2].value("sdp_mline_index"), QJsonValue(0));

        // release() finished only the work held so far. Clearing the flag lets the steps that
        // follow, such as applying the answer, finish on their own.
        client()->hold = false;
        answerOutgoing();
        QCOMPARE(svc->phase(), CallService::Connecting);
        client()->report(IceConnectionState::Checking);
        QCOMPARE(svc->phase(), CallService::Connecting);
        // The connection time is when the connection came up.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        client()->report(IceConnectionState::Connected);
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(svc->phase(), CallService::Active);
        QVERIFY(svc->connectedAt());
        QVERIFY(before <= *svc->connectedAt() && *svc->connectedAt() <= after);
        // A second call is not placed while one is running.
        svc->startOutgoing(QStringLiteral("chat-2"), QStringLiteral("Other"));
        // The attempt for "chat-2" changes neither the id nor the number of connections, so it was
        // refused as a whole and not just hidden behind the running call.
        QCOMPARE(*svc->callId(), id);
        QCOMPARE(clients.made.size(), 1);
    }

    void incomingCallRunsToActive() {
        ringIn();
        QCOMPARE(svc->phase(), CallService::Incoming);
        QVERIFY(svc->isIncoming());
        QCOMPARE(svc->peerName(), QStringLiteral("Boris"));
        QCOMPARE(*svc->callId(), kOtherId);
        svc->performAccept();
        // The phase changes with the accept itself, because ringIn() has already seen the offer
        // applied. The answer frame comes later, when the connection has created it.
        QCOMPARE(svc->phase(), CallService::Connecting);
        QTRY_COMPARE(types(), QStringList{"call_answer"});
        QCOMPARE(frames[0].value("call_id").toString(), kOtherId);
        QCOMPARE(frames[0].value("sdp").toString(), *client()->answerResult);
        // Completed is a state of its own in ICE. Here it arrives without a Connected before it
        // and must still count as being connected, including the connection time.
        client()->report(IceConnectionState::Completed);
        QCOMPARE(svc->phase(), CallService::Active);
        QVERIFY(svc->connectedAt());
    }

    // The user accepts while the answering connection is still being built
    // or its offer is still being applied: the answer follows once it can.
    void acceptBeforeTheOfferIsApplied() {
        // With the connection's work held, the accept can be given at two early moments: before
        // there is a connection, and with a connection whose offer is not applied. Both leave the
        // call ringing.
        clients.holdNew = true;
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
        svc->performAccept();  // no client yet
        QCOMPARE(svc->phase(), CallService::Incoming);
        QTRY_VERIFY(client());
        svc->performAccept();  // client, offer not applied yet
        QCOMPARE(svc->phase(), CallService::Incoming);
        QVERIFY(!client()->calls.contains("answer"));
        client()->hold = false;
        client()->release();
        // Two accepts were given, yet one answer is expected. The accept is remembered as a wish,
        // not queued as a number of them, and it is carried out when the offer has been applied.
        QTRY_COMPARE(types(), QStringList{"call_answer"});
        QCOMPARE(svc->phase(), CallService::Connecting);
    }

    // ---- ending

    void userEnd_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("outgoing") << int(CallService::Outgoing) << QStringList{"call_hangup"};
        QTest::newRow("incoming") << int(CallService::Incoming) << QStringList{"call_decline"};
        QTest::newRow("connecting") << int(CallService::Connecting) << QStringList{"call_hangup"};
        QTest::newRow("active") << int(CallService::Active) << QStringList{"call_hangup"};
        QTest::newRow("idle") << int(CallService::Idle) << QStringList{};
        QTest::newRow("ended") << int(CallService::Ended) << QStringList{};
    }
    void userEnd() {
        QFETCH(int, phase);
        QFETCH(QStringList, sent);
        setPhase(CallService::CallPhase(phase));
        // Taken before the end, because the service forgets both ids with the call and the frame
        // could not be compared with them afterwards. The QPointer is there for the same reason:
        // svc->client() is null by then.
        const std::optional<QString> id = svc->callId();
        const std::optional<QString> chat = svc->chatId();
        QPointer<FakeCallClient> was = client();
        frames.clear();
        // Both switches are turned on first so that the checks at the end show a real reset.
        // Without this they would find the flags off simply because nobody had touched them.
        svc->toggleMute();
        svc->toggleSpeaker();
        svc->performEnd(true);
        QCOMPARE(types(), sent);
        if (sent.isEmpty())
            return;
        QCOMPARE(frames[0].value("call_id").toString(), *id);
        QCOMPARE(frames[0].value("chat_id").toString(), *chat);
        QCOMPARE(svc->phase(), CallService::Ended);
        QVERIFY(!svc->hasActiveCall());
        // The old connection must be closed by the time performEnd() returns, and the object must
        // still exist at that moment. The checks run with no turn of the event loop in between.
        QVERIFY(was && was->closed);
        QVERIFY(!svc->client());
        QVERIFY(!svc->callId() && !svc->chatId());
        QVERIFY(!svc->isMuted() && !svc->isSpeaker() && !svc->connectedAt());
    }

    void remoteEnd_data() {
        QTest::addColumn<bool>("declined");
        QTest::addColumn<bool>("sameId");
        QTest::newRow("declined") << true << true;
        QTest::newRow("ended") << false << true;
        QTest::newRow("declined, other call") << true << false;
        QTest::newRow("ended, other call") << false << false;
    }
    // An end that comes from the peer is not answered with a frame, since the peer already knows.
    // One with another call's id leaves the call ringing out, so the id is checked before anything
    // is ended.
    void remoteEnd() {
        QFETCH(bool, declined);
        QFETCH(bool, sameId);
        placeCall();
        frames.clear();
        const QString id = sameId ? *svc->callId() : kOtherId;
        declined ? svc->onCallDeclined(id) : svc->onCallEnded(id);
        QCOMPARE(svc->phase(), sameId ? CallService::Ended : CallService::Outgoing);
        QVERIFY(frames.isEmpty());
    }

    // Every end of a call that never connected leaves one log line with its
    // reason; a connected call that the user ends leaves none.
    void endsBeforeConnectingSayWhy_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("hung up while calling") << "hang up" << "hung up here";
        QTest::newRow("declined while ringing") << "decline" << "declined here";
        QTest::newRow("declined by the peer") << "peer declines" << "declined by the peer";
        QTest::newRow("ended by the peer while connecting") << "peer ends" << "ended by the peer";
        QTest::newRow("not answered") << "ring out" << "not answered within 45 s";
        QTest::newRow("not accepted") << "ring in" << "not accepted within 45 s";
        QTest::newRow("the connection failed after the answer here") << "ice fails" << "the connection failed";
        QTest::newRow("the connection closed") << "closed" << "the connection closed";
        QTest::newRow("no offer") << "no offer" << "no offer could be created";
        QTest::newRow("no connection") << "no client" << "no peer connection could be built";
        QTest::newRow("the session ended") << "sign out" << "the session ended";
        QTest::newRow("a connected call hung up") << "connected" << "";
    }
    void endsBeforeConnectingSayWhy() {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        // Capturing starts before the call is set up, so a line written early, for instance by a
        // connection that cannot be built, is counted too.
        LogCapture logs;
        if (how == "hang up") {
            placeCall();
            svc->performEnd(true);
        } else if (how == "decline") {
            ringIn();
            svc->performEnd(true);
        } else if (how == "peer declines") {
            placeCall();
            svc->onCallDeclined(*svc->callId());
        } else if (how == "peer ends") {
            setPhase(CallService::Connecting);
            svc->onCallEnded(*svc->callId());
        } else if (how == "ring out") {
            // Nothing more is done in this branch or in "ring in": the ring timer has to end the
            // call, after 45 s × 0.1 = 4.5 s. The wait further down allows for that time plus 30
            // s.
            placeCall();
        } else if (how == "ring in") {
            ringIn();
        } else if (how == "ice fails") {
            ringIn();
            svc->performAccept();
            QTRY_COMPARE(framesOf("call_answer").size(), 1);
            client()->report(IceConnectionState::Failed);
        } else if (how == "closed") {
            setPhase(CallService::Connecting);
            client()->report(IceConnectionState::Closed);
        } else if (how == "no offer") {
            clients.holdNew = true;
            svc->startOutgoing(kChat, QStringLiteral("Anna"));
            QTRY_VERIFY(client());
            // Changed while the connection still holds the offer. Without the hold the offer might
            // be finished with its ordinary result before this line runs.
            client()->offerResult = std::nullopt;
            client()->release();
        } else if (how == "no client") {
            clients.failNext = true;
            svc->startOutgoing(kChat, QStringLiteral("Anna"));
        } else if (how == "sign out") {
            placeCall();
            svc->endForSessionChange();
        } else if (how == "connected") {
            activeOutgoing();
            svc->performEnd(true);
        }
        // Ended lasts a scaled moment before the service rests: what counts
        // is that the call went through it, not that a look caught it there.
        QTRY_VERIFY_WITH_TIMEOUT(phases.contains(CallService::Ended),
                                 Clock::scaledMs(CallService::kRingTimeoutSeconds) + 30000);
        QStringList said;
        for (const LogCapture::Line& line : logs.linesIn("ws"))
            if (line.text.startsWith("CALL "))
                said << line.text;
        if (reason.isEmpty()) {
            QVERIFY2(said.isEmpty(), qPrintable(said.join(" | ")));
            return;
        }
        // Exactly one line is accepted. A call ended by one cause must not be logged a second time
        // when its connection is closed or its timers are stopped as a consequence.
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().endsWith(reason), qPrintable(said.first()));
    }

    // Ended returns to idle 0.4 s later; a call placed meanwhile cancels that.
    void endedReturnsToIdle() {
        ringIn();
        svc->setMinimized(true);
        QElapsedTimer t;
        // Started before the end, so the time measured covers the whole reset. The check that it
        // is at least 40 ms then holds however slowly the machine gets back to the test.
        t.start();
        svc->performEnd(true);
        QSignalSpy phases(svc.get(), &CallService::phaseChanged);
        QTRY_COMPARE(svc->phase(), CallService::Idle);
        QVERIFY(t.elapsed() >= Clock::scaledMs(CallService::kEndedResetSeconds));
        QCOMPARE(svc->peerName(), QString());
        QVERIFY(svc->isIncoming());   // kept
        QVERIFY(svc->isMinimized());  // kept until the next call

        svc->performEnd(true);  // idle: nothing
        QCOMPARE(svc->phase(), CallService::Idle);

        placeCall();
        QVERIFY(!svc->isMinimized());
        // Ended and placed again with no event loop in between, so the reset armed by this end is
        // still pending when the new call starts. If it were not cancelled, it would put the new
        // call back to idle.
        svc->performEnd(true);
        svc->startOutgoing(kChat, QStringLiteral("Again"));
        QCOMPARE(svc->phase(), CallService::Outgoing);
        // The reset was armed before this wait of its length.
        TimerSentinel reset(CallService::kEndedResetSeconds);
        // The sentinel has the reset's length and was armed after it, so the reset would have come
        // first. Once the sentinel has fired and the call is still outgoing, the reset is known to
        // be gone; a plain wait could not show that on a slow machine.
        QTRY_VERIFY(reset.fired);
        QCOMPARE(svc->phase(), CallService::Outgoing);
        QCOMPARE(svc->peerName(), QStringLiteral("Again"));
    }

    // ---- invites

    void invites_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("inviteId");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<bool>("takesIt");
        const QString other = QStringLiteral("chat-2");
        QTest::newRow("active: busy") << int(CallService::Active) << kLowId << kChat << QStringList{"call_decline"} << false;
        QTest::newRow("connecting: busy") << int(CallService::Connecting) << kLowId << other << QStringList{"call_decline"} << false;
        QTest::newRow("ringing: busy") << int(CallService::Incoming) << kLowId << other << QStringList{"call_decline"} << false;
        QTest::newRow("outgoing elsewhere: busy") << int(CallService::Outgoing) << kLowId << other << QStringList{"call_decline"} << false;
        QTest::newRow("idle: rings") << int(CallService::Idle) << kLowId << kChat << QStringList{} << true;
        QTest::newRow("ended: rings") << int(CallService::Ended) << kLowId << kChat << QStringList{} << true;
        QTest::newRow("idle: not a UUID") << int(CallService::Idle) << QStringLiteral("call-7") << kChat << QStringList{} << false;
        // QUuid itself reads an id in braces, so a check that only tried to parse it would let
        // this one through. The service asks for the plain form.
        QTest::newRow("idle: UUID with braces") << int(CallService::Idle) << "{" + kLowId + "}" << kChat << QStringList{} << false;
    }
    void invites() {
        QFETCH(int, phase);
        QFETCH(QString, inviteId);
        QFETCH(QString, chat);
        QFETCH(QStringList, sent);
        QFETCH(bool, takesIt);
        setPhase(CallService::CallPhase(phase));
        const std::optional<QString> before = svc->callId();
        frames.clear();
        // All that follows is compared without a wait: whether an invite is taken, declined or
        // dropped is decided before this call returns. Only the connection for a taken one may
        // come later.
        svc->onCallIncoming(inviteId, chat, "u-3", "Carol", kOffer, false);
        QCOMPARE(types(), sent);
        if (!sent.isEmpty()) {
            QCOMPARE(frames[0].value("call_id").toString(), inviteId);
            QCOMPARE(frames[0].value("chat_id").toString(), chat);
        }
        if (takesIt) {
            QCOMPARE(svc->phase(), CallService::Incoming);
            QCOMPARE(*svc->callId(), inviteId);
            QCOMPARE(svc->peerName(), QStringLiteral("Carol"));
        } else {
            QCOMPARE(int(svc->phase()), phase == int(CallService::Ended) ? int(CallService::Idle) : phase);
            QCOMPARE(svc->callId(), before);
        }
    }

    // A repeated invite is ignored, except while ringing without a client.
    void repeatedInvite() {
        // Fails the next build and no other. The call was already ringing when the build failed,
        // so the caller gets a decline, and the service must be idle again before the second half
        // of the test starts.
        clients.failNext = true;
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
        // The first client could not be built: the call ended with a decline.
        QTRY_VERIFY(phases.contains(CallService::Ended));
        QCOMPARE(types(), QStringList{"call_decline"});
        QTRY_COMPARE(svc->phase(), CallService::Idle);

        frames.clear();
        clients.holdNew = true;
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);  // before the client: builds again
        QTRY_VERIFY(client());
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);  // with a client: ignored
        QTest::qWait(50);
        // One connection in the whole test: the failed build is not in the list, and the two
        // invites that came before the connection did not leave two of them. The pause before
        // gives a surplus one time to appear.
        QCOMPARE(clients.made.size(), 1);
        QVERIFY(frames.isEmpty());
    }

    // Both sides call each other in one chat: the smaller call id survives.
    void glare_data() {
        QTest::addColumn<QString>("inviteId");
        QTest::addColumn<bool>("yields");
        QTest::newRow("invite smaller: own call yields") << kLowId << true;
        QTest::newRow("invite greater: invite ignored") << kHighId << false;
        QTest::newRow("invite not a UUID: own call kept") << QStringLiteral("000-not-a-uuid") << false;
    }
    void glare() {
        QFETCH(QString, inviteId);
        QFETCH(bool, yields);
        placeCall();
        const QString own = *svc->callId();
        QPointer<FakeCallClient> first = client();
        frames.clear();
        svc->onCallIncoming(inviteId, kChat, "u-2", "Boris", kOffer, false);
        if (!yields) {
            QVERIFY(frames.isEmpty());
            QCOMPARE(*svc->callId(), own);
            QCOMPARE(svc->phase(), CallService::Outgoing);
            return;
        }
        // The own call is taken back with a hang-up that carries its own id, and the peer's call
        // rings in its place. It is not answered by itself: the phase is Incoming, and the user
        // still has to accept.
        QCOMPARE(types(), QStringList{"call_hangup"});
        QCOMPARE(frames[0].value("call_id").toString(), own);
        QVERIFY(first->closed);
        QCOMPARE(svc->phase(), CallService::Incoming);
        QCOMPARE(*svc->callId(), inviteId);
        // The invite is served by a connection of its own. The first one was made for an offer
        // from this side and is closed, so it cannot take the peer's offer.
        QTRY_VERIFY(client() && client() != first);
    }

    // ---- candidates

    void remoteCandidates() {
        // Before the invite: kept per call id, then applied after the offer.
        for (int i = 0; i < CallService::kMaxEarlyCandidates + 1; ++i)
            svc->onCallIce(kOtherId, kCandidate + QString::number(i), QStringLiteral("0"), 0);
        // Held so that the offer stays unfinished while one more candidate arrives. The test can
        // then tell the early candidates from those that wait for the remote description.
        clients.holdNew = true;
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
        QTRY_VERIFY(client());
        // While the offer is being applied they queue.
        svc->onCallIce(kOtherId, kCandidate + "late", std::nullopt, 0);
        QVERIFY(client()->candidates().isEmpty());
        client()->release();
        // One more than the limit was sent early and one more came late, so limit + 1 applied
        // means that exactly one early candidate was dropped. Entry limit - 1 is the last that
        // fitted, which shows that the surplus one is refused and the older ones stay, in the
        // order of their arrival.
        QTRY_COMPARE(client()->candidates().size(), CallService::kMaxEarlyCandidates + 1);
        QCOMPARE(client()->candidates().first(), "candidate " + kCandidate + "0");
        QCOMPARE(client()->candidates().at(CallService::kMaxEarlyCandidates - 1),
                 "candidate " + kCandidate + QString::number(CallService::kMaxEarlyCandidates - 1));
        QCOMPARE(client()->candidates().last(), "candidate " + kCandidate + "late");
        // Now they go straight through.
        svc->onCallIce(kOtherId, "a=" + kCandidate, QStringLiteral("0"), 0);
        // With the offer applied there is no queue any more and the candidate is on the connection
        // before onCallIce() returns. The "a=" prefix is accepted and handed on as it came.
        QCOMPARE(client()->candidates().last(), "candidate a=" + kCandidate);
    }

    void unusableCandidatesAreDropped_data() {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("applied");
        QTest::newRow("plain") << kCandidate << true;
        QTest::newRow("with a=") << "a=" + kCandidate << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not a candidate") << QStringLiteral("end-of-candidates") << false;
        QTest::newRow("a= only") << QStringLiteral("a=") << false;
        // The padding brings the whole text to 1024 characters, which is still allowed; the next
        // row has 1025 and is dropped. The candidate is plain ASCII, so characters and bytes are
        // the same number here.
        QTest::newRow("exactly 1 KiB") << kCandidate + QString(1024 - kCandidate.size(), 'x') << true;
        QTest::newRow("over 1 KiB") << kCandidate + QString(1025 - kCandidate.size(), 'x') << false;
    }
    void unusableCandidatesAreDropped() {
        QFETCH(QString, candidate);
        QFETCH(bool, applied);
        // In an active call the remote description is already set, so a usable candidate is
        // applied at once. A count of 0 then means that it was dropped and not that it is waiting.
        activeIncoming();
        svc->onCallIce(kOtherId, candidate, std::nullopt, 0);
        QCOMPARE(client()->candidates().size(), applied ? 1 : 0);
    }

    // At most 200 candidates wait for the remote description; a fifth
    // early call id makes room by dropping the oldest.
    void candidateLimits() {
        // Five ids, one candidate each, with room for four ids. kLowId came first and is the one
        // that goes when kOtherId, the fifth, arrives.
        const QStringList ids{kLowId, kHighId, QStringLiteral("A0000000-0000-4000-8000-000000000000"),
                              QStringLiteral("B0000000-0000-4000-8000-000000000000"), kOtherId};
        for (const QString& id : ids)
            svc->onCallIce(id, kCandidate + "-" + id, std::nullopt, 0);
        // kLowId was evicted; the newest, kOtherId, is held.
        clients.holdNew = true;
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
        QTRY_VERIFY(client());
        for (int i = 0; i < 300; ++i)
            svc->onCallIce(kOtherId, kCandidate + QString::number(i), std::nullopt, 0);
        client()->release();
        // The one early candidate counts towards the limit: 1 + 300 arrived, 200 are applied, so
        // 199 of the 300 found room. That the early one is still the first shows that a full queue
        // turns new candidates away and does not push out old ones.
        QTRY_COMPARE(client()->candidates().size(), CallService::kMaxPendingCandidates);
        QCOMPARE(client()->candidates().first(), "candidate " + kCandidate + "-" + kOtherId);
        // Ends the call before kLowId is tried, because an invite during a running call would be
        // declined as busy and prove nothing about the kept candidates.
        svc->performEnd(false);

        QTRY_COMPARE(svc->phase(), CallService::Idle);
        clients.holdNew = false;
        svc->onCallIncoming(kLowId, kChat, "u-2", "Boris", kOffer, false);
        QTRY_VERIFY(client() && client()->calls.size() >= 1);
        QTest::qWait(20);
        QVERIFY(client()->candidates().isEmpty());  // evicted, and cleared when the call ended
    }

    // ---- timers

    void ringTimeout_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("sent");
        QTest::newRow("outgoing") << int(CallService::Outgoing) << "call_hangup";
        QTest::newRow("incoming") << int(CallService::Incoming) << "call_decline";
        QTest::newRow("connecting") << int(CallService::Connecting) << "call_hangup";
    }
    // The ring counts from the invite (placed or received): whatever else
    // happens meanwhile, the call ends no earlier than 45 s after it.
    void ringTimeout() {
        QFETCH(int, phase);
        QFETCH(QString, sent);
        // 45 s × 0.1 = 4500 ms. The limit serves as a lower bound only; how much later the end
        // comes depends on the machine, which is why the wait adds 30 s.
        const int limit = Clock::scaledMs(CallService::kRingTimeoutSeconds);  // 45 s
        QElapsedTimer sinceRinging;
        qint64 endedAfter = -1;
        // The context of the connection below. It is declared after the values the lambda refers
        // to, so it is destroyed first and takes the connection with it. Otherwise a later phase
        // change, when the service is already done with this test, would write to variables that
        // no longer exist.
        QObject watch;
        connect(svc.get(), &CallService::phaseChanged, &watch, [&] {
            if (svc->phase() == CallService::Outgoing || svc->phase() == CallService::Incoming)
                sinceRinging.start();
            else if (svc->phase() == CallService::Ended)
                endedAfter = sinceRinging.elapsed();
        });
        // The stopwatch starts inside this call, on the change to Outgoing or Incoming. For the
        // connecting row the answer does not restart it, so the time is measured from the invite
        // as the rule demands.
        setPhase(CallService::CallPhase(phase));
        frames.clear();
        QTRY_VERIFY_WITH_TIMEOUT(endedAfter >= 0, limit + 30000);
        QVERIFY2(endedAfter >= limit, qPrintable(QString::number(endedAfter)));
        QCOMPARE(types(), QStringList{sent});
    }

    void connectionStopsTheRingTimeout() {
        activeOutgoing();
        // Armed after the ring timeout, with its length.
        TimerSentinel ring(CallService::kRingTimeoutSeconds);
        // A ring timer still running would end the call before this sentinel fires, since it has
        // the same length and was armed earlier. An active call at this point means that the timer
        // was stopped.
        QTRY_VERIFY_WITH_TIMEOUT(ring.fired, 30000);
        QCOMPARE(svc->phase(), CallService::Active);
    }

    // After the first connection a break moves the call to connecting; the
    // grace counts from the first break and ends the call unless it is back.
    void reconnectGrace() {
        // The callee's side is used because it waits for the peer after a break. The caller would
        // restart on a new connection at once, and the grace could not be watched alone.
        activeIncoming();
        const QDateTime connected = *svc->connectedAt();
        const int graceMs = Clock::scaledMs(CallService::kReconnectGraceSeconds);  // 15 s
        client()->report(IceConnectionState::Disconnected);
        QCOMPARE(svc->phase(), CallService::Connecting);
        client()->report(IceConnectionState::Connected);
        QCOMPARE(svc->phase(), CallService::Active);
        // Coming back does not set a new connection time. A duration counted from it goes on from
        // the first connection and does not begin again at zero.
        QCOMPARE(*svc->connectedAt(), connected);
        {
            // Back in time: the grace armed by the break never ends the call.
            TimerSentinel grace(CallService::kReconnectGraceSeconds);
            QTRY_VERIFY_WITH_TIMEOUT(grace.fired, 30000);
            QCOMPARE(svc->phase(), CallService::Active);
        }

        frames.clear();
        QElapsedTimer sinceBreak;
        qint64 endedAfter = -1;
        std::unique_ptr<TimerSentinel> grace;
        bool endedBeforeSentinel = false;
        QObject watch;
        // Notes at the moment of the end whether the sentinel had already fired. Looking later
        // would be too late, because both could have happened by then. The lambda reads through
        // "grace", which is set before the event loop runs again and so before the grace can end
        // the call.
        connect(svc.get(), &CallService::phaseChanged, &watch, [&] {
            if (svc->phase() == CallService::Ended && endedAfter < 0) {
                endedAfter = sinceBreak.elapsed();
                endedBeforeSentinel = !grace->fired;
            }
        });
        sinceBreak.start();
        client()->report(IceConnectionState::Disconnected);
        // Falls due after the grace this break armed and before any a later
        // break would arm: a second break does not put the end off.
        grace = std::make_unique<TimerSentinel>(CallService::kReconnectGraceSeconds);
        // If this second report armed the grace anew, the end would be due after the sentinel and
        // endedBeforeSentinel would stay false. Both timers last 1.5 s, so their order decides and
        // not a measured difference.
        client()->report(IceConnectionState::Disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(grace->fired, 30000);
        QVERIFY(phases.contains(CallService::Ended));
        QVERIFY(endedBeforeSentinel);
        QVERIFY2(endedAfter >= graceMs, qPrintable(QString::number(endedAfter)));
        QCOMPARE(types(), QStringList{"call_hangup"});
    }

    // Who placed the call decides what a break does. Only the caller restarts, which shows as a
    // second connection, so the two sides do not both send a new offer. The callee waits after
    // Disconnected and ends after Failed. Before the first connection Disconnected means nothing
    // yet.
    void connectionStates_data() {
        QTest::addColumn<bool>("caller");
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("clientsMade");
        using S = IceConnectionState;
        QTest::newRow("caller, failed after connection: restart")
            << true << true << int(S::Failed) << int(CallService::Connecting) << 2;
        QTest::newRow("caller, disconnected after connection: restart")
            << true << true << int(S::Disconnected) << int(CallService::Connecting) << 2;
        QTest::newRow("callee, failed after connection: ends")
            << false << true << int(S::Failed) << int(CallService::Ended) << 1;
        QTest::newRow("callee, disconnected after connection: waits")
            << false << true << int(S::Disconnected) << int(CallService::Connecting) << 1;
        QTest::newRow("caller, failed before connection: ends")
            << true << false << int(S::Failed) << int(CallService::Ended) << 1;
        QTest::newRow("caller, disconnected before connection: ignored")
            << true << false << int(S::Disconnected) << int(CallService::Connecting) << 1;
        QTest::newRow("closed: ends") << true << true << int(S::Closed) << int(CallService::Ended) << 1;
        QTest::newRow("new: ignored") << true << true << int(S::New) << int(CallService::Active) << 1;
    }
    void connectionStates() {
        QFETCH(bool, caller);
        QFETCH(bool, connectedBefore);
        QFETCH(int, state);
        QFETCH(int, phase);
        QFETCH(int, clientsMade);
        if (caller) {
            placeCall();
            answerOutgoing();
        } else {
            ringIn();
            svc->performAccept();
            QTRY_COMPARE(framesOf("call_answer").size(), 1);
        }
        if (connectedBefore)
            client()->report(IceConnectionState::Connected);
        frames.clear();
        client()->report(IceConnectionState(state));
        QCOMPARE(int(svc->phase()), phase);
        // Read without a wait, so the replacement has to be built inside report(). The count tells
        // a restart (2) from mere waiting (1), which the phase alone cannot do, as both are
        // Connecting.
        QCOMPARE(clients.made.size(), clientsMade);
        if (phase == int(CallService::Ended))
            QCOMPARE(types(), QStringList{"call_hangup"});
    }

    // ---- renegotiation on a new connection

    void callerRestartsOnANewConnection() {
        activeOutgoing();
        const QString id = *svc->callId();
        const QDateTime connected = *svc->connectedAt();
        // Kept so that the test can look at the old connection and let it speak up after it has
        // been replaced. From the restart on, client() returns the new one.
        QPointer<FakeCallClient> old = client();
        frames.clear();
        client()->report(IceConnectionState::Disconnected);
        QCOMPARE(svc->phase(), CallService::Connecting);
        QVERIFY(old->closed);
        QTRY_COMPARE(types(), QStringList{"call_renegotiate"});
        QCOMPARE(frames[0].value("call_id").toString(), id);
        // The new connection is asked for a restart offer and for nothing else. It goes out as
        // "call_renegotiate" under the old call id, so for the peer it is the same call and does
        // not ring.
        QCOMPARE(client()->calls, QStringList{"offer restart"});
        // The old connection's reports no longer count.
        emit old->connectionStateChanged(IceConnectionState::Closed);
        // Sent on the old connection it would become a "call_ice" frame for a connection the peer
        // no longer talks to. That the list of frames stays the same shows that the service has
        // let go of the old signals.
        emit old->localCandidate(kCandidate, QStringLiteral("0"), 0);
        QCOMPARE(svc->phase(), CallService::Connecting);
        QCOMPARE(types(), QStringList{"call_renegotiate"});
        // Candidates from the peer wait for its answer.
        svc->onCallIce(id, kCandidate, QStringLiteral("0"), 0);
        // The queue works again as at the start of the call. The new connection has no remote
        // description until the peer's second answer, and the candidate is applied after it.
        QVERIFY(client()->candidates().isEmpty());
        svc->onCallAnswered(id, fakeDescription(QStringLiteral("remote2")));
        QTRY_COMPARE(client()->candidates().size(), 1);
        client()->report(IceConnectionState::Connected);
        QCOMPARE(svc->phase(), CallService::Active);
        QCOMPARE(*svc->connectedAt(), connected);
        QCOMPARE(*svc->callId(), id);
    }

    // Two restarts per outage; a third failure ends the call.
    void restartsPerOutage() {
        activeOutgoing();
        // The reports come one at a time, each followed by a wait for the new offer, so that the
        // next report comes from the connection then in use. There is no Connected in between,
        // hence the three failures belong to one outage.
        client()->report(IceConnectionState::Failed);
        QTRY_COMPARE(framesOf("call_renegotiate").size(), 1);
        client()->report(IceConnectionState::Failed);
        QTRY_COMPARE(framesOf("call_renegotiate").size(), 2);
        QCOMPARE(svc->phase(), CallService::Connecting);
        frames.clear();
        client()->report(IceConnectionState::Failed);
        QCOMPARE(svc->phase(), CallService::Ended);
        QCOMPARE(types(), QStringList{"call_hangup"});
        // The first connection and two restarts. The third failure ended the call without building
        // a fourth.
        QCOMPARE(clients.made.size(), 3);
    }

    // The callee recognises a restart by the ICE session in the offer. ringIn() applied an offer
    // of "remote1": the same name again is answered on the existing connection, another name needs
    // a new one.
    void calleeFollowsTheRenegotiation_data() {
        QTest::addColumn<QString>("ufrag");
        QTest::addColumn<bool>("newConnection");
        QTest::newRow("new ICE session") << "remote2" << true;
        QTest::newRow("same ICE session") << "remote1" << false;
    }
    void calleeFollowsTheRenegotiation() {
        QFETCH(QString, ufrag);
        QFETCH(bool, newConnection);
        activeIncoming();
        QPointer<FakeCallClient> old = client();
        client()->report(IceConnectionState::Disconnected);
        QCOMPARE(svc->phase(), CallService::Connecting);
        frames.clear();
        const QString offer = fakeDescription(ufrag);
        svc->onCallRenegotiate(kOtherId, offer);
        QTRY_COMPARE(types(), QStringList{"call_answer"});
        QCOMPARE(client() != old.data(), newConnection);
        // With the same session the old connection must stay open, as it carries the call. With a
        // new session it must be closed, or two of them would be open for one call.
        QCOMPARE(old->closed, newConnection);
        QVERIFY(client()->calls.contains("remote offer " + offer));
        client()->report(IceConnectionState::Connected);
        QCOMPARE(svc->phase(), CallService::Active);
        // Another call's renegotiation is not ours.
        svc->onCallRenegotiate(kLowId, fakeDescription(QStringLiteral("x")));
        QTest::qWait(20);
        // Still just the one answer from before. The pause gives an answer to the foreign offer
        // time to appear if one were made.
        QCOMPARE(frames.size(), 1);
    }

    // ---- renegotiation is for calls that carry media

    // Only a call accepted here (or answered by the peer) is renegotiated; a
    // ringing or finished one ignores the offer: no answer goes out, nothing
    // connects and the microphone stays closed.
    void renegotiationNeedsAnAcceptedCall_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("ufrag");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("newConnection");
        QTest::addColumn<bool>("microphoneOpen");  // of the connection current afterwards
        QTest::newRow("outgoing, same ICE session") << "outgoing" << "remote1" << false << false << false;
        QTest::newRow("outgoing, new ICE session") << "outgoing" << "remote9" << false << false << false;
        QTest::newRow("incoming, same ICE session") << "incoming" << "remote1" << false << false << false;
        QTest::newRow("incoming, new ICE session") << "incoming" << "remote9" << false << false << false;
        QTest::newRow("connecting, same ICE session") << "connecting" << "remote1" << true << false << true;
        QTest::newRow("connecting, new ICE session") << "connecting" << "remote9" << true << true << true;
        QTest::newRow("active, same ICE session") << "active" << "remote1" << true << false << true;
        QTest::newRow("active, new ICE session") << "active" << "remote9" << true << true << true;
        // The caller has answered no offer of the peer's: any offer of the
        // peer's is a new connection.
        QTest::newRow("active as the caller, same ICE session") << "active as the caller" << "remote1" << true << true << true;
        QTest::newRow("active as the caller, new ICE session") << "active as the caller" << "remote9" << true << true << true;
        QTest::newRow("ended, same ICE session") << "ended" << "remote1" << false << false << false;
        QTest::newRow("ended, new ICE session") << "ended" << "remote9" << false << false << false;
    }
    void renegotiationNeedsAnAcceptedCall() {
        QFETCH(QString, phase);
        QFETCH(QString, ufrag);
        QFETCH(bool, answered);
        QFETCH(bool, newConnection);
        QFETCH(bool, microphoneOpen);
        if (phase == "outgoing") {
            placeCall();
        } else if (phase == "incoming") {
            ringIn();
        } else if (phase == "connecting") {
            ringIn();
            svc->performAccept();
            QTRY_COMPARE(framesOf("call_answer").size(), 1);
        } else if (phase == "active") {
            activeIncoming();
        } else if (phase == "active as the caller") {
            activeOutgoing();
        } else {
            ringIn();
            svc->onCallEnded(kOtherId);
        }
        const CallService::CallPhase before = svc->phase();
        // An ended call has no id any more, so the id it had as an incoming call is used. The
        // offer then looks exactly like one that arrives just after the end.
        const QString id = svc->callId().value_or(kOtherId);
        const int madeBefore = clients.made.size();
        const QString offer = fakeDescription(ufrag);
        // For the same ICE session the text of the offer equals the one ringIn() had applied, so
        // it is already in the list once. This count is taken off later: in the active row 1
        // before and 2 after give 1 newly applied.
        const int appliedBefore = client() ? client()->calls.count("remote offer " + offer) : 0;
        frames.clear();
        LogCapture logs;
        svc->onCallRenegotiate(id, offer);
        if (answered)
            QTRY_COMPARE(types(), QStringList{"call_answer"});
        else
            QTest::qWait(30);
        QCOMPARE(types(), answered ? QStringList{"call_answer"} : QStringList{});
        // An offer ignored because the call is only ringing is logged. After the end there is no
        // call to speak of, and the offer passes without that line.
        QCOMPARE(logs.containsPart("ws", "CALL renegotiate ignored"), !answered && phase != "ended");
        QCOMPARE(clients.made.size(), madeBefore + (newConnection ? 1 : 0));
        if (phase == "ended") {
            QVERIFY(!svc->hasActiveCall());
            QVERIFY(!svc->client());
            return;
        }
        // A renegotiation does not change the phase by itself, even when it is answered on a new
        // connection. An active call stays active until the connection reports otherwise.
        QCOMPARE(svc->phase(), before);
        QCOMPARE(client()->microphoneOpen, microphoneOpen);
        // An ignored offer never reaches the connection.
        const int applied = client()->calls.count("remote offer " + offer) - (newConnection ? 0 : appliedBefore);
        QCOMPARE(applied, answered ? 1 : 0);
    }

    // The microphone opens when the call may carry the user's voice: the
    // callee's accept, the caller's answer; a replacement connection of such
    // a call opens it at once.
    void microphoneOpensWithConsent() {
        clients.holdNew = true;
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
        QTRY_VERIFY(client());
        QVERIFY(!client()->microphoneOpen);
        svc->performAccept();  // before the offer is applied
        // An accept is not enough on its own. While the offer is not applied the call cannot be
        // answered, so the microphone stays closed until the accept is really carried out.
        QVERIFY(!client()->microphoneOpen);
        client()->hold = false;
        client()->release();
        QTRY_COMPARE(types(), QStringList{"call_answer"});
        QVERIFY(client()->microphoneOpen);
        svc->performEnd(true);
        QTRY_COMPARE(svc->phase(), CallService::Idle);

        clients.holdNew = false;
        frames.clear();
        placeCall();
        QVERIFY(!client()->microphoneOpen);
        answerOutgoing();
        QVERIFY(client()->microphoneOpen);
        client()->report(IceConnectionState::Connected);
        client()->report(IceConnectionState::Disconnected);  // the caller restarts on a new connection
        // One connection for the incoming call, one for the call placed after it and one for the
        // restart. The microphone of the last is open without a new answer, because consent
        // belongs to the call and not to the connection.
        QTRY_COMPARE(clients.made.size(), 3);
        QVERIFY(client()->microphoneOpen);
    }

    // ---- the peer's identity

    // A connection whose peer cannot be verified ends the call as failed: the
    // reason is logged, the peer is told, the screens see "failed" for a
    // while, then the call is idle again.
    void unverifiedPeerEndsTheCall_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("sent");
        QTest::newRow("certificate mismatch while connecting") << "mismatch connecting" << "call_hangup";
        QTest::newRow("certificate mismatch while active") << "mismatch active" << "call_hangup";
        QTest::newRow("answer without usable fingerprint") << "answer" << "call_hangup";
        QTest::newRow("ringing offer the connection cannot verify") << "offer" << "call_decline";
    }
    void unverifiedPeerEndsTheCall() {
        QFETCH(QString, when);
        QFETCH(QString, sent);
        Clock::setScale(0.1);  // the failed end lasts 300 ms, an ordinary one 40 ms
        // What the screens saw while the call was ended, however short that was.
        QElapsedTimer sinceEnd;
        qint64 endedFor = -1;
        bool failedWhenEnded = false;
        QObject watch;
        // Reads the mark while the call is ended, since it is cleared on the way to idle, and
        // takes the time until the next change of phase. The test for endedFor < 0 keeps that
        // first value when the short call at the end of the test changes phases again.
        connect(svc.get(), &CallService::phaseChanged, &watch, [&] {
            if (svc->phase() == CallService::Ended) {
                sinceEnd.start();
                failedWhenEnded = svc->callFailed();
            } else if (sinceEnd.isValid() && endedFor < 0) {
                endedFor = sinceEnd.elapsed();
            }
        });
        LogCapture logs;
        const QString reason = QStringLiteral("the peer's certificate does not match");
        if (when == "mismatch connecting") {
            ringIn();
            svc->performAccept();
            QTRY_COMPARE(framesOf("call_answer").size(), 1);
            frames.clear();
            client()->failVerification(reason);
        } else if (when == "mismatch active") {
            activeOutgoing();
            frames.clear();
            client()->failVerification(reason);
        } else if (when == "answer") {
            placeCall();
            frames.clear();
            client()->failure = reason;
            svc->onCallAnswered(*svc->callId(), fakeDescription(QStringLiteral("remote1")));
        } else {
            // Held so that the failure can be set before the offer is applied. Both switches are
            // then cleared: one lets this connection go on, the other lets the later placeCall()
            // have its invite.
            clients.holdNew = true;
            svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
            QTRY_VERIFY(client());
            client()->failure = reason;
            client()->hold = false;
            clients.holdNew = false;
            client()->release();
        }
        QTRY_VERIFY(sinceEnd.isValid());
        QCOMPARE(types(), QStringList{sent});
        QVERIFY(failedWhenEnded);
        QVERIFY(logs.containsPart("ws", "CALL failed: " + reason));
        QVERIFY(!svc->client());
        // Longer than an ordinary end, so the failure can be read.
        QTRY_COMPARE(svc->phase(), CallService::Idle);
        // The failed end lasts 3 s × 0.1 = 300 ms against 40 ms for an ordinary one. A failure
        // wrongly treated as an ordinary end would usually be over long before this bound.
        QVERIFY2(endedFor >= Clock::scaledMs(CallService::kFailedResetSeconds),
                 qPrintable(QString::number(endedFor)));
        QVERIFY(!svc->callFailed());
        // A new call starts without the mark at once.
        placeCall();
        svc->performEnd(false);
        QVERIFY(!svc->callFailed());
    }

    // ---- descriptions that cannot make a call

    // An invite that cannot become a call is declined before it rings: no
    // phase, no connection, no failure to show; the log says why, without
    // the description. Also while the own call rings in the same chat, which
    // stays.
    void unusableInvitesAreDeclinedQuietly_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("glare");
        const QString usable = fakeDescription(QStringLiteral("remote1"));
        const QString noFingerprint = QString(usable).remove(kFakeFingerprint);
        QTest::newRow("no fingerprint") << noFingerprint << "carries no certificate fingerprint" << false;
        QTest::newRow("md5 fingerprint only")
            << QString(usable).replace("sha-256", "md5") << "names no usable fingerprint hash" << false;
        QTest::newRow("PCMU and PCMA only")
            << QString(usable).replace("SAVPF 111", "SAVPF 0 8").replace("111 opus/48000/2", "0 PCMU/8000")
            << "offers no audio this client plays" << false;
        // Port 0 in the media line is how SDP refuses a stream. The codec list still names Opus,
        // so looking at the codecs alone would take this for a usable offer.
        QTest::newRow("Opus refused") << QString(usable).replace("m=audio 9", "m=audio 0")
                                      << "offers no audio this client plays" << false;
        QTest::newRow("audio inactive") << QString(usable).replace("a=sendrecv", "a=inactive")
                                        << "holds its audio inactive" << false;
        // The direction is moved from the audio section to the part before it, which speaks for
        // the whole session. A section without a direction of its own takes over that one, so the
        // audio is inactive here as well.
        QTest::newRow("audio inactive by the session")
            << QString(usable).remove("a=sendrecv\r\n").replace("m=audio", "a=inactive\r\nm=audio")
            << "holds its audio inactive" << false;
        QTest::newRow("over 256 KiB")
            << usable + QStringLiteral("a=x-pad:%1\r\n").arg(QString(CallService::kMaxDescriptionBytes, 'p'))
            << "larger than 256 KiB" << false;
        // The character U+00E9 takes two bytes in UTF-8. Half the limit in characters therefore
        // fills the limit in bytes, and the rest of the description goes over it, although the
        // number of characters is far below. The size must be measured in bytes.
        QTest::newRow("over 256 KiB in UTF-8 only")
            << usable + QStringLiteral("a=x-pad:%1\r\n").arg(QString(CallService::kMaxDescriptionBytes / 2, QChar(0xe9)))
            << "larger than 256 KiB" << false;
        QTest::newRow("while the own call rings there") << noFingerprint << "carries no certificate fingerprint" << true;
    }
    void unusableInvitesAreDeclinedQuietly() {
        QFETCH(QString, sdp);
        QFETCH(QString, reason);
        QFETCH(bool, glare);
        if (glare)
            placeCall();
        const std::optional<QString> own = svc->callId();
        // Compared again after a short pause, as a connection for the declined invite could be
        // built a little later than the call. With glare the own call's connection is already in
        // this number.
        const qsizetype made = clients.made.size();
        frames.clear();
        phases.clear();
        LogCapture logs;
        // The smallest id: it would win a glare.
        svc->onCallIncoming(kLowId, kChat, "u-2", "Boris", sdp, false);
        QCOMPARE(types(), QStringList{"call_decline"});
        QCOMPARE(frames[0].value("call_id").toString(), kLowId);
        QCOMPARE(frames[0].value("chat_id").toString(), kChat);
        QVERIFY(phases.isEmpty());
        QCOMPARE(svc->phase(), glare ? CallService::Outgoing : CallService::Idle);
        // Without glare both are empty; with glare the own call goes on under its id. The invite
        // has the smallest id and would have won, so its description must be judged before the ids
        // are compared.
        QCOMPARE(svc->callId(), own);
        QVERIFY(!svc->callFailed());
        QTest::qWait(20);
        QCOMPARE(clients.made.size(), made);
        QVERIFY(logs.containsPart("ws", "CALL invite declined: "));
        QVERIFY(logs.anyContains(reason));
        // The log may name the reason but must not repeat the description. The test looks through
        // all captured lines, not just those of the "ws" category, for an attribute line or a
        // piece of the fingerprint.
        for (const LogCapture::Line& line : logs.lines())
            QVERIFY2(!line.text.contains("a=") && !line.text.contains("0A:1B"), qPrintable(line.text.left(200)));
    }

    // An invite whose description names a fingerprint and Opus but that no
    // peer connection can take is declined like the other unusable ones:
    // before it rings and before a connection is built, with the reason in
    // the log. Made so that a taken invite would show: the ICE servers are
    // fresh, so its connection would be built at once, and that connection
    // holds its work (and refuses the description, as a real one does), so
    // the call would stay ringing.
    void malformedInvitesNeverRing_data() {
        MalformedDescriptions::addColumns();
        MalformedDescriptions::addGarbledRows();
        MalformedDescriptions::addUnconnectableRows();
    }
    void malformedInvitesNeverRing() {
        QFETCH(QString, sdp);
        QFETCH(QString, reason);
        setTurn(QJsonArray{QJsonObject{{"urls", "stun:127.0.0.1:3478"}}});
        // Runs the event loop until the fetch is finished. With a fresh list a taken invite needs
        // no fetch of its own, so its connection would exist when onCallIncoming() returns, and
        // the count of 0 below means something without a wait.
        QCoro::waitFor(svc->refreshIceServers());
        QCOMPARE(svc->cachedIceServers().size(), 1);
        clients.holdNew = true;
        LogCapture logs;
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", sdp, false);
        QVERIFY2(phases.isEmpty(), qPrintable(QString::number(phases.size())));
        QCOMPARE(svc->phase(), CallService::Idle);
        QVERIFY(!svc->hasActiveCall());
        QCOMPARE(clients.made.size(), 0);
        QCOMPARE(types(), QStringList{"call_decline"});
        QCOMPARE(frames[0].value("call_id").toString(), kOtherId);
        QVERIFY(logs.containsPart("ws", "CALL invite declined: "));
        QVERIFY2(logs.anyContains(reason), qPrintable(reason));
        // Not the phase a failed call shows either.
        QVERIFY(!svc->callFailed());
        // The same call again with a description that can be taken rings.
        frames.clear();
        svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
        QCOMPARE(svc->phase(), CallService::Incoming);
        // The counterpart to the count of 0 above: under the same conditions a usable invite has
        // its connection at once. It also shows that the declined id was not remembered as used
        // up.
        QCOMPARE(clients.made.size(), 1);
    }

    // An answer or renegotiation that cannot carry the call ends it at once
    // as failed, saying why; an unusable answer never opens the microphone
    // and never reaches the connection.
    void unusableAnswersEndTheCall_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<int>("failure");
        const QString usable = fakeDescription(QStringLiteral("remote1"));
        const QString pcmu = QString(usable).replace("SAVPF 111", "SAVPF 0").replace("111 opus/48000/2", "0 PCMU/8000");
        const QString noFingerprint = QString(usable).remove(kFakeFingerprint);
        QTest::newRow("answer with PCMU only") << "answer" << pcmu << int(CallService::NotSetUp);
        QTest::newRow("answer without fingerprint") << "answer" << noFingerprint << int(CallService::NotVerified);
        QTest::newRow("answer without ICE credentials")
            << "answer" << QString(usable).remove(QRegularExpression("a=ice-pwd:[^\r]*\r\n")) << int(CallService::NotSetUp);
        QTest::newRow("answer over 256 KiB")
            << "answer" << usable + QString(CallService::kMaxDescriptionBytes, 'p') << int(CallService::NotSetUp);
        QTest::newRow("answer that refuses the audio")
            << "answer" << QString(usable).replace("m=audio 9", "m=audio 0") << int(CallService::NotSetUp);
        QTest::newRow("answer with inactive audio")
            << "answer" << QString(usable).replace("a=sendrecv", "a=inactive") << int(CallService::NotSetUp);
        QTest::newRow("answer inactive by its session")
            << "answer" << QString(usable).remove("a=sendrecv\r\n").replace("m=audio", "a=inactive\r\nm=audio")
            << int(CallService::NotSetUp);
        QTest::newRow("renegotiation with inactive audio")
            << "renegotiate" << QString(usable).replace("remote1", "remote9").replace("a=sendrecv", "a=inactive")
            << int(CallService::NotSetUp);
        // The name is changed to "remote9" to make it a new ICE session. Such an offer would
        // normally get a new connection, and the test later asks that none was built, so the
        // description has to be judged first.
        QTest::newRow("renegotiation with PCMU only")
            << "renegotiate" << QString(pcmu).replace("remote1", "remote9") << int(CallService::NotSetUp);
    }
    void unusableAnswersEndTheCall() {
        QFETCH(QString, when);
        QFETCH(QString, sdp);
        QFETCH(int, failure);
        LogCapture logs;
        if (when == "answer")
            placeCall();
        else
            activeIncoming();
        QPointer<FakeCallClient> connection = client();
        // In an active call the list already holds the first offer, so the number is compared
        // before and after and not with zero. Equal numbers mean that the unusable description was
        // not handed to the connection at all.
        const int remoteSets = connection->calls.filter("remote ").size();
        frames.clear();
        if (when == "answer")
            svc->onCallAnswered(*svc->callId(), sdp);
        else
            svc->onCallRenegotiate(*svc->callId(), sdp);
        // No wait: the description is judged inside the call above, before any work on the
        // connection starts. The end, the failure and the hang-up are all there when it returns.
        QCOMPARE(svc->phase(), CallService::Ended);
        QCOMPARE(int(svc->failure()), failure);
        QCOMPARE(types(), QStringList{"call_hangup"});
        QVERIFY(connection && connection->closed);
        QCOMPARE(connection->calls.filter("remote ").size(), remoteSets);
        if (when == "answer")
            QVERIFY(!connection->microphoneOpen);
        QCOMPARE(clients.made.size(), 1);
        QVERIFY(logs.containsPart("ws", "CALL failed: "));
    }

    // A description of this side's that carries no audio (the connection
    // refused the peer's offer, or offered nothing) is never sent: the call
    // ends at once as not set up, saying why, instead of connecting for ever.
    void localDescriptionsWithoutAudioEndTheCall_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("withheld");  // the frame that would have carried it
        QTest::addColumn<QString>("reason");
        QTest::newRow("the answer to an accepted call") << "accept" << "call_answer" << "answer accepts no audio";
        QTest::newRow("the offer of a new call") << "call" << "call_invite" << "offer carries no audio";
        QTest::newRow("the answer to a renegotiation") << "renegotiate" << "call_answer" << "answer accepts no audio";
        QTest::newRow("the offer of an ICE restart") << "restart" << "call_renegotiate" << "offer carries no audio";
    }
    void localDescriptionsWithoutAudioEndTheCall() {
        QFETCH(QString, when);
        QFETCH(QString, withheld);
        QFETCH(QString, reason);
        // The fake connection hands this out as its own description: the audio stream is refused
        // with port 0, everything else is as usual. Sent to the peer it would look like an answer,
        // but no sound could flow.
        const QString refused = fakeDescription(QStringLiteral("local1")).replace("m=audio 9", "m=audio 0");
        // The failure as the call ended: the failed end lasts a scaled
        // moment, and the mark goes with it.
        std::optional<CallService::CallFailure> failureWhenEnded;
        QObject watch;
        connect(svc.get(), &CallService::phaseChanged, &watch, [&] {
            if (svc->phase() == CallService::Ended && !failureWhenEnded)
                failureWhenEnded = svc->failure();
        });
        LogCapture logs;
        if (when == "accept") {
            ringIn();
            // Replaced before the accept, since the connection hands out its result once the
            // answer is asked for. The offer was applied in ringIn(), so nothing else depends on
            // the order here.
            client()->answerResult = refused;
            frames.clear();
            svc->performAccept();
        } else if (when == "call") {
            clients.holdNew = true;
            svc->startOutgoing(kChat, QStringLiteral("Anna"));
            QTRY_VERIFY(client());
            client()->offerResult = refused;
            client()->hold = false;
            client()->release();
        } else if (when == "renegotiate") {
            activeIncoming();
            client()->answerResult = refused;
            frames.clear();
            // The same ICE session on purpose: the answer then comes from the existing connection,
            // whose result was just replaced. A new session would bring a new connection with an
            // ordinary answer.
            svc->onCallRenegotiate(*svc->callId(), kOffer);
        } else {
            activeOutgoing();
            // Only now, after the call is active, so that the first connection worked normally.
            // The replacement built for the failure is held, which leaves time to give it the
            // refused offer.
            clients.holdNew = true;
            frames.clear();
            client()->report(IceConnectionState::Failed);
            QTRY_COMPARE(clients.made.size(), 2);
            QTRY_VERIFY(client());
            client()->offerResult = refused;
            client()->hold = false;
            client()->release();
        }
        QTRY_VERIFY(failureWhenEnded.has_value());
        QCOMPARE(*failureWhenEnded, CallService::NotSetUp);
        QVERIFY2(!types().contains(withheld), qPrintable(types().join(' ')));
        // The hang-up goes out even where the withheld frame was the invite. The check takes the
        // last frame because the first two setups differ in what they sent before.
        QCOMPARE(types().last(), QStringLiteral("call_hangup"));
        QVERIFY(logs.containsPart("ws", "CALL failed: "));
        QVERIFY(logs.anyContains(reason));
    }

    // ---- what the call screens show

    void missingAudioDevices_data() {
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("output");
        QTest::newRow("both") << true << true;
        QTest::newRow("no microphone") << false << true;
        QTest::newRow("no output") << true << false;
        QTest::newRow("neither") << false << false;
    }
    void missingAudioDevices() {
        QFETCH(bool, microphone);
        QFETCH(bool, output);
        // Set before the call is placed, as the devices are looked for when the connection is
        // built. The columns say what is present, while the switches and the service say what is
        // missing, hence the negations.
        clients.noMicrophone = !microphone;
        clients.noSoundOutput = !output;
        placeCall();
        QCOMPARE(svc->microphoneMissing(), !microphone);
        QCOMPARE(svc->soundOutputMissing(), !output);
        answerOutgoing();
        client()->report(IceConnectionState::Connected);
        QCOMPARE(svc->phase(), CallService::Active);  // the call goes on
        svc->performEnd(true);
        // The marks belong to the call. Once it has ended they are gone, so the next call does not
        // begin with a warning about devices that may be there by then.
        QVERIFY(!svc->microphoneMissing() && !svc->soundOutputMissing());
    }

    // The peer's picture comes from the chat list: the private chat's peer,
    // and for an incoming call only when that peer is the caller.
    void peerPicture() {
        ChatService chat(env.path() + "/chat.sqlite");
        svc->attach(&chat);
        auto row = [](const QString& id, const QString& type, const QString& peer, const std::optional<QString>& avatar) {
            ChatListItem item;
            item.id = id;
            item.type = type;
            OtherUser user;
            user.id = peer;
            user.avatarUrl = avatar;
            item.otherUser = user;
            return item;
        };
        // The rows cover one usable picture and the ways to have none: a peer without a picture, a
        // group, and a text that is no address. "chat-9" below is not in the list at all. The
        // usable one is asked for in a fixed size, so "/480.jpg" is added to the stored address.
        chat.setChats({row("chat-1", "private", "u-2", QStringLiteral("https://media.example/avatars/u2")),
                       row("chat-2", "private", "u-3", std::nullopt),
                       row("chat-3", "group", "u-4", QStringLiteral("https://media.example/avatars/u4")),
                       row("chat-4", "private", "u-5", QStringLiteral("not an address"))});
        const QList<std::tuple<QString, QString>> outgoing = {
            {"chat-1", "https://media.example/avatars/u2/480.jpg"}, {"chat-2", ""}, {"chat-3", ""}, {"chat-4", ""},
            {"chat-9", ""}};
        for (const auto& [chatId, expected] : outgoing) {
            frames.clear();
            svc->startOutgoing(chatId, "Anna");
            QCOMPARE(svc->peerAvatarUrl(), expected);
            svc->performEnd(false);
            // The next round must start from idle, and the picture is cleared with the return to
            // idle. Going on while the call is still in Ended would leave nothing to compare for
            // that.
            QTRY_COMPARE(svc->phase(), CallService::Idle);
            QCOMPARE(svc->peerAvatarUrl(), QString());
        }
        svc->onCallIncoming(kOtherId, "chat-1", "u-2", "Boris", kOffer, false);
        QCOMPARE(svc->peerAvatarUrl(), QStringLiteral("https://media.example/avatars/u2/480.jpg"));
        svc->performEnd(false);
        QTRY_COMPARE(svc->phase(), CallService::Idle);
        // The chat is private and its peer has a picture, but the caller is "u-7" and the chat's
        // peer is "u-2". Showing the picture would put one person's face on another person's call.
        svc->onCallIncoming(kHighId, "chat-1", "u-7", "Mallory", kOffer, false);
        QCOMPARE(svc->peerAvatarUrl(), QString());
    }

    // ---- results that arrive too late

    void lateResultsAreIgnored_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("offer after hang-up") << "offer";
        QTest::newRow("answer after the caller hung up") << "answer";
        QTest::newRow("remote offer after the caller hung up") << "remote";
    }
    void lateResultsAreIgnored() {
        QFETCH(QString, step);
        clients.holdNew = true;
        if (step == "offer") {
            svc->startOutgoing(kChat, "Anna");
        } else {
            svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
            QTRY_VERIFY(client());
            if (step == "answer") {
                // Finishes applying the offer but leaves the hold on, so the answer asked for by
                // the accept is held in its turn. The short pause lets the service take in the
                // finished offer; before that the accept would not move the call to connecting.
                client()->release();
                QTRY_VERIFY(svc->client());
                QTest::qWait(10);
                svc->performAccept();
                QCOMPARE(svc->phase(), CallService::Connecting);
            }
        }
        QTRY_VERIFY(client());
        QPointer<FakeCallClient> held = client();
        // The held steps are made to fail. If the service took a late result for one of the new
        // call's, it would end that call, and the checks at the end would notice.
        held->offerResult.reset();  // would end the call if it counted
        held->answerResult.reset();
        held->remoteResult = false;
        step == "offer" ? svc->performEnd(true) : svc->onCallEnded(kOtherId);
        QTRY_COMPARE(svc->phase(), CallService::Idle);
        // A new call is running when the old results come in.
        clients.holdNew = false;
        placeCall();
        frames.clear();
        // The object may have been deleted after its call ended; the QPointer is null then and
        // there is no late result to deliver.
        if (held)
            held->release();
        QTest::qWait(30);
        QCOMPARE(svc->phase(), CallService::Outgoing);
        QVERIFY(frames.isEmpty());
    }

    // An answer counts only while the current connection waits for one.
    void answerOnlyWhileWaiting() {
        activeOutgoing();
        // The count is taken and compared with the count after the second answer. The phase alone
        // would not show an answer that was applied again without harm.
        const int remoteSets = client()->calls.filter("remote answer").size();
        svc->onCallAnswered(*svc->callId(), fakeDescription(QStringLiteral("remote1")));
        QCOMPARE(svc->phase(), CallService::Active);
        QTest::qWait(10);
        QCOMPARE(client()->calls.filter("remote answer").size(), remoteSets);
        // And only for this call.
        svc->onCallAnswered(kOtherId, fakeDescription(QStringLiteral("remote1")));
        QCOMPARE(svc->phase(), CallService::Active);
    }

    // A description that cannot be created or applied ends the call with
    // its signal at once.
    void failedDescriptions_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("sent");
        QTest::newRow("no offer") << "offer" << "call_hangup";
        QTest::newRow("remote answer refused") << "remote answer" << "call_hangup";
        QTest::newRow("remote offer refused") << "remote offer" << "call_decline";
        QTest::newRow("no answer") << "answer" << "call_hangup";
        QTest::newRow("no connection") << "client" << "call_hangup";
    }
    void failedDescriptions() {
        QFETCH(QString, failure);
        QFETCH(QString, sent);
        // Changes the results on a connection that is still holding its work, so the failure is in
        // place before the first result is delivered. For the remote answer the offer keeps its
        // ordinary result, because the invite must go out first.
        auto fail = [&](FakeCallClient* c) {
            if (failure == "offer")
                c->offerResult.reset();
            if (failure == "answer")
                c->answerResult.reset();
            if (failure.startsWith("remote"))
                c->remoteResult = false;
        };
        clients.holdNew = true;
        clients.failNext = failure == "client";
        if (failure == "offer" || failure == "remote answer" || failure == "client") {
            svc->startOutgoing(kChat, "Anna");
            if (failure != "client") {
                QTRY_VERIFY(client());
                fail(client());
                client()->hold = false;
                client()->release();
                if (failure == "remote answer") {
                    QTRY_COMPARE(framesOf("call_invite").size(), 1);
                    svc->onCallAnswered(*svc->callId(), fakeDescription(QStringLiteral("remote1")));
                }
            }
        } else {
            svc->onCallIncoming(kOtherId, kChat, "u-2", "Boris", kOffer, false);
            QTRY_VERIFY(client());
            fail(client());
            client()->hold = false;
            client()->release();
            if (failure == "answer") {
                QTRY_VERIFY(client()->calls.size() >= 1);
                // Lets the service take in the applied offer, so that the accept asks for the
                // answer straight away and the failure comes from that step.
                QTest::qWait(10);
                svc->performAccept();
            }
        }
        QTRY_VERIFY(phases.contains(CallService::Ended));
        QCOMPARE(types().last(), sent);
    }

    // ---- mute and loudspeaker

    void muteAndSpeaker() {
        // Before the connection exists only the flags change; a connection
        // built afterwards starts muted.
        clients.holdNew = true;
        svc->startOutgoing(kChat, "Anna");
        QVERIFY(!svc->client());
        svc->toggleMute();
        svc->toggleSpeaker();
        QVERIFY(svc->isMuted() && svc->isSpeaker());
        QTRY_VERIFY(client());
        // "enabled" is the opposite of muted. The connection was built after the mute and must
        // start silent, or the first words would be heard although the user had switched the
        // microphone off.
        QVERIFY(!client()->enabled);
        // Unlike the mute, the loudspeaker choice is not handed to the connection when it is
        // built. It reaches the connection with the next toggle: from on, two toggles go to off
        // and back to on, and the last one sets it.
        QVERIFY(!client()->speaker);
        svc->toggleMute();
        QVERIFY(client()->enabled);
        svc->toggleMute();
        QVERIFY(!client()->enabled);
        svc->toggleSpeaker();
        svc->toggleSpeaker();
        QVERIFY(client()->speaker);
        // Ending the call resets both.
        svc->performEnd(true);
        QVERIFY(!svc->isMuted() && !svc->isSpeaker());
    }

    // ---- ICE servers

    void iceServers() {
        Clock::setScale(0.01);  // stale after 3 s
        // A call that set out: its invite went, or, at this scale on a busy
        // machine, its ring already ran out; either way it asked for servers
        // when it needed them.
        const auto callSetsOut = [this] {
            frames.clear();
            phases.clear();
            svc->startOutgoing(kChat, QStringLiteral("Anna"));
            QTRY_VERIFY(!framesOf(QStringLiteral("call_invite")).isEmpty() || phases.contains(CallService::Ended));
            svc->performEnd(false);
            QTRY_COMPARE(svc->phase(), CallService::Idle);
        };
        QVERIFY(svc->cachedIceServers().isEmpty());  // the test build names no built-in STUN server
        ChatService chat(env.path() + "/chat.sqlite");
        // The two entries differ in form: "urls" may be a list or a single string, and the
        // credentials may be absent. Both must be read, which gives two servers, the second with a
        // user name.
        setTurn(QJsonArray{QJsonObject{{"urls", QJsonArray{"stun:127.0.0.1:3478"}}},
                           QJsonObject{{"urls", "turn:127.0.0.1:3478"}, {"username", "u"}, {"credential", "p"}}});
        svc->attach(&chat);
        QCOMPARE(chat.callReceiver(), svc.get());
        QTRY_COMPARE(svc->cachedIceServers().size(), 2);
        QCOMPARE(svc->cachedIceServers()[1].username, std::optional<QString>("u"));
        svc->attach(&chat);  // again: one receiver, a fresh fetch
        QTRY_COMPARE(turnFetches(), 2);
        QCOMPARE(chat.callReceiver(), svc.get());

        // Fresh: a call does not fetch.
        callSetsOut();
        // The list is still younger than 3 s at this scale, so the call uses it and the number of
        // fetches stays at the two made by attaching.
        QCOMPARE(turnFetches(), 2);
        // Stale after 300 s: the next call fetches, and a failed fetch keeps
        // the list (and is tried again by the call after).
        QCOMPARE(Clock::scaledMs(CallService::kIceServersMaxAgeSeconds), 3000);
        QTest::qWait(3000);
        server.inject("GET", "/api/turn", {500});
        callSetsOut();
        QTRY_COMPARE(turnFetches(), 3);
        QCOMPARE(svc->cachedIceServers().size(), 2);
        setTurn(QJsonArray{});  // an empty list changes nothing
        // There is no pause before this call. The failed fetch did not make the old list count as
        // fresh, so the call fetches again at once and gets the empty list, which does not replace
        // the two servers either.
        callSetsOut();
        QTRY_COMPARE(turnFetches(), 4);
        QCOMPARE(svc->cachedIceServers().size(), 2);
    }

    // Sign-out ends the call with its signal before the socket goes.
    void sessionChangeEndsTheCall() {
        activeIncoming();
        frames.clear();
        // The frame and the phase are checked without a wait. The hang-up has to be handed to the
        // sink before this returns, since the socket it needs is closed right after it at
        // sign-out.
        svc->endForSessionChange();
        QCOMPARE(types(), QStringList{"call_hangup"});
        QCOMPARE(svc->phase(), CallService::Ended);
    }
};

// Runs the test slots with an event loop but without a GUI. The first include below brings in the
// meta-object code that a Q_OBJECT class defined in a .cpp file needs; the second does the same
// for the fake connection's header.
QTEST_GUILESS_MAIN(TestCallService)
#include "tst_callservice.moc"
#include "moc_fakecallclient.cpp"
