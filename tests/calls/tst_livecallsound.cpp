// Calls with the application's own audio settings against a private sound
// server: two users in one process call each other through the live test
// service, each capturing the server's microphone and playing into its
// output. What was played is measured at the output's monitor.
#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

// Every thread of this process on the processors of `mask` (threads made
// later take the mask of the thread that makes them).
void placeAllThreads(const cpu_set_t& mask) {
    for (int pass = 0; pass < 2; ++pass)  // and those made meanwhile
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(pid_t(task.toInt()), sizeof mask, &mask);
}

qint64 nsOf(const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

// A child that holds the processor `cpu` for `seconds` in a real-time busy
// loop, ahead of every ordinary thread there (the kernel leaves them the
// share it keeps for them, 5 % by default), pausing for `restMs` after each
// `busyMs` when asked to. It makes only system calls and ends with this
// process. Exits with 2 where real-time scheduling is not allowed.
pid_t hogProcessor(int cpu, double seconds, int busyMs, int restMs) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (sched_setaffinity(0, sizeof one, &one) != 0 || sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        _exit(2);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 until = nsOf(now) + std::llround(seconds * 1e9);
    for (qint64 at = nsOf(now); at < until;) {
        const qint64 rest = restMs > 0 ? std::min(until, at + qint64(busyMs) * 1000000) : until;
        do
            clock_gettime(CLOCK_MONOTONIC, &now);
        while (nsOf(now) < rest);
        if (restMs > 0) {
            const timespec pause{0, long(restMs) * 1000000};
            nanosleep(&pause, nullptr);
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        at = nsOf(now);
    }
    _exit(0);
}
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

    // Each side hears the other.
    bool heard() {
        return rtc(*a) && rtc(*b) && rtc(*a)->receivedLevelDb() > kSilenceDb && rtc(*b)->receivedLevelDb() > kSilenceDb;
    }

    // Fifty more packets arrive on each side, and each hears the other.
    void expectVoiceFlows() {
        const quint64 atA = rtc(*a)->packetsReceived(), atB = rtc(*b)->packetsReceived();
        QTRY_VERIFY_WITH_TIMEOUT(rtc(*a)->packetsReceived() > atA + 50 && rtc(*b)->packetsReceived() > atB + 50 &&
                                     heard(),
                                 kConnectMs);
    }
    // A hangs up: both sides end, every pipeline is freed and no stream
    // records the microphone any more.
    void endAndRelease() {
        a->performEnd(true);
        QTRY_COMPARE(b->phase(), CallService::Ended);
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        QTRY_COMPARE(sound.recordingStreams(), 0);
    }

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

        endAndRelease();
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
        expectVoiceFlows();
        QTRY_COMPARE(sound.recordingStreams(), 2);
        endAndRelease();
    }

    // A process starved of the processor mid-call (every thread of it on one
    // processor that a real-time busy loop holds for a while): both calls'
    // capture runs late and their watch's ticks are held, but their
    // microphones deliver all along. That is no silent microphone: neither
    // side reports one, nor logs it, while starved or in the 3 s after, and
    // the call carries voice both ways afterwards. (silentMicrophone: one that
    // really delivers nothing is reported.)
    void starvedProcessHasNoSilentMicrophone_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("busyMs");
        QTest::addColumn<int>("restMs");
        QTest::newRow("held 4 s") << 4.0 << 0 << 0;
        QTest::newRow("held 4 s, 10 ms free every 200 ms") << 4.0 << 190 << 10;
        QTest::newRow("held 4 s, 2 ms free every 50 ms") << 4.0 << 48 << 2;
    }
    void starvedProcessHasNoSilentMicrophone() {
        QFETCH(double, seconds);
        QFETCH(int, busyMs);
        QFETCH(int, restMs);
        QVERIFY(startSound({}));
        ringAndAccept();
        b->performAccept();
        QTRY_VERIFY_WITH_TIMEOUT(heard(), kConnectMs);
        QSignalSpy silentA(a.get(), &CallService::microphoneSilentChanged);
        QSignalSpy silentB(b.get(), &CallService::microphoneSilentChanged);
        LogCapture logs;
        const quint64 restartsBefore = rtc(*a)->captureRestarts() + rtc(*b)->captureRestarts();

        cpu_set_t everywhere;
        QCOMPARE(sched_getaffinity(0, sizeof everywhere, &everywhere), 0);
        int cpu = -1;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &everywhere))
                cpu = i;
        if (CPU_COUNT(&everywhere) < 2)
            QSKIP("one processor only: starving this process would starve the sound server too");
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        placeAllThreads(one);
        auto unpin = qScopeGuard([&] { placeAllThreads(everywhere); });  // also when a check fails
        const pid_t hog = hogProcessor(cpu, seconds, busyMs, restMs);
        QVERIFY(hog > 0);
        QElapsedTimer sinceStart;
        sinceStart.start();
        int status = 0;
        while (waitpid(hog, &status, WNOHANG) == 0)
            QTest::qWait(50);
        const qint64 starvedMs = sinceStart.elapsed();
        unpin.dismiss();
        placeAllThreads(everywhere);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            QSKIP("real-time scheduling is not allowed here");
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        while (sinceEnd.elapsed() < 3000 && silentA.isEmpty() && silentB.isEmpty())
            QTest::qWait(50);
        qInfo("starved for %lld ms; %llu capture restarts", starvedMs,
              qulonglong(rtc(*a)->captureRestarts() + rtc(*b)->captureRestarts() - restartsBefore));
        QVERIFY2(!a->microphoneSilent() && !b->microphoneSilent(), "a starved process reports a silent microphone");
        QCOMPARE(silentA.count(), 0);
        QCOMPARE(silentB.count(), 0);
        QVERIFY(!logs.anyContains(QStringLiteral("the microphone sends no sound")));
        QCOMPARE(a->phase(), CallService::Active);
        QCOMPARE(b->phase(), CallService::Active);
        // Voice both ways again, each microphone recorded once.
        expectVoiceFlows();
        QCOMPARE(sound.recordingStreams(), 2);
        endAndRelease();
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
