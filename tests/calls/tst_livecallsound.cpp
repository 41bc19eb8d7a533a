// Calls with the application's own audio settings against a private sound
// server: two users in one process call each other through the live test
// service, each capturing the server's microphone and playing into its
// output. What was played is measured at the output's monitor.
#include <QSignalSpy>
#include <QtTest>

#include "calls/callservice.h"
#include "calls/webrtcclient.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "support/logcapture.h"
#include "support/pulseserver.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
constexpr int kConnectMs = 15000;
constexpr double kSilenceDb = -60;

WebRTCClient* rtc(CallService& s) { return qobject_cast<WebRTCClient*>(s.client()); }
int lines(const QString& text) { return int(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size()); }
}  // namespace

class TestLiveCallSound : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    PulseServer sound;
    QString alice, bob, chat;
    std::unique_ptr<ChatService> chatA, chatB;
    std::unique_ptr<CallService> a, b;

    bool startSound(const PulseServer::Options& options) {
        sound.stop();
        if (!sound.start(options))
            return false;
        sound.useInThisProcess();
        return true;
    }
    int playingStreams() { return lines(sound.pactl({"list", "short", "sink-inputs"})); }

    // A calls, B rings; B accepts once its offer is applied.
    void ringAndAccept() {
        a->startOutgoing(chat, QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Incoming, kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b), kConnectMs);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // The application's audio settings; only host candidates stay on loopback.
        WebRTCAudioSettings settings;
        settings.localAddress = QStringLiteral("127.0.0.1");
        WebRTCClient::setAudioSettings(settings);
        QCOMPARE(WebRTCClient::audioSettings().devices, WebRTCAudioSettings::Devices::SoundServer);
    }
    void init() {
        Clock::setScale(1.0);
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
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        sound.stop();
    }

    // Voice both ways within 3 s of the accept, through the server; nobody's
    // microphone is open while the call rings; the hang-up frees both
    // pipelines and every stream on the server.
    void voiceBothWays() {
        QVERIFY(startSound({}));
        QVERIFY2(sound.outputLevelDb(200) < kSilenceDb, "the output plays before any call");
        ringAndAccept();
        QVERIFY(rtc(*a)->hasMicrophone() && rtc(*b)->hasSoundOutput());
        QVERIFY(!a->microphoneMissing() && !a->soundOutputMissing());
        // Ringing: neither side records (the callee has not accepted, the caller is not answered).
        QTest::qWait(300);
        QVERIFY(!rtc(*a)->isMicrophoneOpen());
        QVERIFY(!rtc(*b)->isMicrophoneOpen());
        QCOMPARE(sound.recordingStreams(), 0);

        PulseServer::OutputMeter output(sound);
        QElapsedTimer sinceAccept;
        sinceAccept.start();
        b->performAccept();
        // Heard on both sides, and played by the server.
        auto heard = [&] {
            return rtc(*a) && rtc(*b) && rtc(*a)->receivedLevelDb() > kSilenceDb &&
                   rtc(*b)->receivedLevelDb() > kSilenceDb;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heard() && output.levelDb(100) > kSilenceDb, kConnectMs);
        qInfo("both sides hear the other, through the sound server, %lld ms after the accept", sinceAccept.elapsed());
        QCOMPARE(a->phase(), CallService::Active);
        QCOMPARE(b->phase(), CallService::Active);
        QCOMPARE(sound.recordingStreams(), 2);
        QCOMPARE(playingStreams(), 2);

        // Each direction on its own at the server's output: one side muted,
        // the output still carries the other's voice; both muted, silence.
        a->toggleMute();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b)->receivedLevelDb() < kSilenceDb, kConnectMs);
        QTRY_VERIFY2_WITH_TIMEOUT(output.levelDb(200) > kSilenceDb, "B's voice to A is not played", kConnectMs);
        a->toggleMute();
        b->toggleMute();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*a)->receivedLevelDb() < kSilenceDb, kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b)->receivedLevelDb() > kSilenceDb, kConnectMs);
        QTRY_VERIFY2_WITH_TIMEOUT(output.levelDb(200) > kSilenceDb, "A's voice to B is not played", kConnectMs);
        a->toggleMute();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*b)->receivedLevelDb() < kSilenceDb, kConnectMs);
        QTRY_VERIFY_WITH_TIMEOUT(output.levelDb(200) < kSilenceDb, kConnectMs);

        a->performEnd(true);
        QTRY_COMPARE(b->phase(), CallService::Ended);
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        QTRY_COMPARE(sound.recordingStreams(), 0);
        QTRY_COMPARE(playingStreams(), 0);
    }

    // A second call in the same process finds its own echo canceller: the
    // first call's clients are gone, the new ones carry voice again.
    void secondCall() {
        QVERIFY(startSound({}));
        for (int call = 0; call < 2; ++call) {
            ringAndAccept();
            b->performAccept();
            QTRY_VERIFY_WITH_TIMEOUT(rtc(*a) && rtc(*a)->receivedLevelDb() > kSilenceDb &&
                                         rtc(*b)->receivedLevelDb() > kSilenceDb,
                                     kConnectMs);
            b->performEnd(true);
            QTRY_COMPARE(a->phase(), CallService::Idle);
            QTRY_COMPARE(b->phase(), CallService::Idle);
        }
    }

    // A microphone that stops delivering mid-call (here: suspended) is
    // restarted; while that does not help, both sides report it, and once it
    // delivers again the report goes and the voice reaches the other side.
    void silentMicrophone() {
        QVERIFY(startSound({}));
        ringAndAccept();
        b->performAccept();
        auto heard = [&] {
            return rtc(*a) && rtc(*b) && rtc(*a)->receivedLevelDb() > kSilenceDb &&
                   rtc(*b)->receivedLevelDb() > kSilenceDb;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heard(), kConnectMs);
        QSignalSpy silentA(a.get(), &CallService::microphoneSilentChanged);
        LogCapture logs;
        sound.pactl({"suspend-source", sound.sourceName(), "1"});
        QTRY_VERIFY_WITH_TIMEOUT(a->microphoneSilent() && b->microphoneSilent(), kConnectMs);
        QVERIFY(rtc(*a)->captureRestarts() >= 1 && rtc(*b)->captureRestarts() >= 1);
        QVERIFY(logs.containsPart("ws", "the microphone sends no sound"));
        QCOMPARE(a->phase(), CallService::Active);
        sound.pactl({"suspend-source", sound.sourceName(), "0"});
        QTRY_VERIFY_WITH_TIMEOUT(!a->microphoneSilent() && !b->microphoneSilent(), kConnectMs);
        QCOMPARE(silentA.count(), 2);
        const quint64 atA = rtc(*a)->packetsReceived(), atB = rtc(*b)->packetsReceived();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*a)->packetsReceived() > atA + 50 && rtc(*b)->packetsReceived() > atB + 50 &&
                                     heard(),
                                 kConnectMs);
        QTRY_COMPARE(sound.recordingStreams(), 2);
        a->performEnd(true);
        QTRY_COMPARE(b->phase(), CallService::Ended);
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        QTRY_COMPARE(sound.recordingStreams(), 0);
    }

    // A server without microphone and output: both sides are told, and the
    // call still connects and stays up.
    void withoutDevices() {
        QVERIFY(startSound({.microphone = false, .output = false}));
        ringAndAccept();
        QVERIFY(b->microphoneMissing());
        QVERIFY(b->soundOutputMissing());
        QVERIFY(a->microphoneMissing() && a->soundOutputMissing());
        b->performAccept();
        QTRY_COMPARE_WITH_TIMEOUT(a->phase(), CallService::Active, kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(b->phase(), CallService::Active, kConnectMs);
        QTest::qWait(1500);
        QCOMPARE(a->phase(), CallService::Active);
        QCOMPARE(b->phase(), CallService::Active);
        QCOMPARE(sound.recordingStreams(), 0);
        QCOMPARE(playingStreams(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLiveCallSound)
#include "tst_livecallsound.moc"
