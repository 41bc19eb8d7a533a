// Calls between the application's call service, with its real peer
// connection and a private sound server, and a peer built on an independent
// WebRTC implementation (aiortc, tests/calls/webrtcpeer.py) signed in to the
// live test service. Each side sends its own tone; what each side hears is
// judged by frequency, 100 ms at a time: on the sound server's output for
// the application, on the received track for the peer.
#include <QJsonDocument>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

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
constexpr int kRate = 48000;
constexpr int kBlock = kRate / 10;  // 100 ms
constexpr double kAppTone = 440;    // the application's microphone
constexpr double kPeerTone = 660;
constexpr double kPeerOtherTone = 550;  // what the peer switches to
constexpr int kConnectMs = 15000;
constexpr double kMeasureSeconds = 8;
constexpr double kWanted = 0.95;  // share of the blocks that must carry the tone
constexpr double kMarkTone = 800;  // a mark in the application's microphone
constexpr int kMarkMs = 100;
constexpr int kLeaveMs = 1000;  // a hang-up leaves the call within this

WebRTCClient* rtc(CallService& s) { return qobject_cast<WebRTCClient*>(s.client()); }

// Holds this whole process up for `seconds`, as a machine that swaps, a
// closed lid, a debugger or a starving scheduler would, then lets it go on:
// a child stops it and continues it. The child makes only system calls (the
// fork copied locks other threads may hold) and runs ahead of other work, so
// a busy machine does not lengthen the stop.
void holdUp(double seconds) {
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        sched_setscheduler(0, SCHED_FIFO, &param);
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const long long ns = until.tv_nsec + std::llround(seconds * 1e9);
        until.tv_sec += time_t(ns / 1000000000);
        until.tv_nsec = long(ns % 1000000000);
        ::kill(self, SIGSTOP);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        ::kill(self, SIGCONT);
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Ends the test process with a message when the thread that made it is
// stuck for longer than `seconds` (a frozen application never runs the
// test's checks again): disarmed when it goes.
class FreezeWatch {
public:
    FreezeWatch(double seconds, const char* what)
        : m_thread([this, seconds, what] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_disarmed; })) {
                  std::fprintf(stderr, "FAIL: the application froze %s (stuck for %.0f s)\n", what, seconds);
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~FreezeWatch() {
        {
            std::lock_guard lock(m_mutex);
            m_disarmed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

// Whether 100 ms of 16-bit samples are mostly the tone, at an audible level:
// the share of their energy in the tone's bin of the Fourier transform.
bool carriesTone(const qint16* samples, int count, double hz) {
    double energy = 0, re = 0, im = 0;
    for (int i = 0; i < count; ++i) {
        const double x = samples[i] / 32768.0;
        energy += x * x;
        re += x * std::cos(2 * M_PI * hz * i / kRate);
        im += x * std::sin(2 * M_PI * hz * i / kRate);
    }
    if (energy <= 0 || 10 * std::log10(energy / count) < -45)
        return false;
    return 2 * (re * re + im * im) / (count * energy) >= 0.5;
}

// The peer process: commands in, events out, one JSON object a line.
class Peer {
public:
    ~Peer() { stop(); }
    bool start(const TestServer& server, const QString& token) {
        const QString script = QStringLiteral(BRELO_WEBRTC_PEER_SCRIPT);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The peer goes with this process, even when it crashes.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {script, QStringLiteral("--host"), server.host(), QStringLiteral("--ca"), server.caFile(),
                         QStringLiteral("--token"), token, QStringLiteral("--tone"), QString::number(kPeerTone)});
        return m_process.waitForStarted(10000) && waitFor(QStringLiteral("ready"), 30000);
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    void send(const QJsonObject& command) {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }
    // The next event of that name that has not been taken yet, within the time.
    std::optional<QJsonObject> take(const QString& name, int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            read();
            for (qsizetype i = 0; i < m_events.size(); ++i) {
                if (m_events.at(i).value(QStringLiteral("event")).toString() == name)
                    return m_events.takeAt(i);
                if (m_events.at(i).value(QStringLiteral("event")).toString() == QLatin1String("error"))
                    qWarning("peer: %s", qPrintable(m_events.takeAt(i--).value(QStringLiteral("message")).toString()));
            }
            if (waited.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return std::nullopt;
            QTest::qWait(10);
        }
    }
    bool waitFor(const QString& name, int timeoutMs) { return take(name, timeoutMs).has_value(); }
    // Events not taken so far are forgotten.
    void forget() {
        read();
        m_events.clear();
    }

private:
    void read() {
        while (m_process.canReadLine()) {
            const QJsonObject event = QJsonDocument::fromJson(m_process.readLine()).object();
            if (!event.isEmpty())
                m_events << event;
        }
    }
    QProcess m_process;
    QList<QJsonObject> m_events;
};

// Records the sound server's output (its monitor) from now on. It asks for
// 10 ms: the output then renders no further ahead than that, so a stream
// that joins it starts within 10 ms, as on a sound card that takes back
// what it rendered ahead.
class Speaker {
public:
    explicit Speaker(PulseServer& sound) {
        m_recorder.setProcessEnvironment(sound.clientEnvironment());
        m_recorder.start(QStringLiteral("parec"),
                         {QStringLiteral("--device=") + sound.sinkMonitor(), QStringLiteral("--raw"),
                          QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                          QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10")});
        m_recorder.waitForStarted(5000);
    }
    ~Speaker() {
        m_recorder.kill();
        m_recorder.waitForFinished(2000);
    }
    // Whole 100 ms blocks recorded since the last restart(), or since the
    // sample `from`.
    int blocks(qsizetype from = 0) {
        m_samples += m_recorder.readAllStandardOutput();
        // The recorder delivers late, never early: the earliest origin any
        // read of its sound implies is the truest.
        if (!m_samples.isEmpty())
            m_originNs = std::min(m_originNs, monotonicNs() - qint64(m_samples.size() / 2) * 1000000000LL / kRate);
        return int(std::max<qsizetype>(0, m_samples.size() / 2 - from) / kBlock);
    }
    void restart() {
        blocks();
        if (!m_samples.isEmpty())
            m_originNs += qint64(m_samples.size() / 2) * 1000000000LL / kRate;
        m_samples.clear();
    }
    // The sample that was recorded at that moment of CLOCK_MONOTONIC, read
    // from the recording's own pace rather than from when its bytes arrived
    // here (on a busy machine they come in bursts).
    qsizetype sampleAt(qint64 monotonicNs) {
        blocks();
        return std::max<qsizetype>(0, (monotonicNs - m_originNs) * kRate / 1000000000LL);
    }
    static qint64 monotonicNs() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    // The samples recorded so far.
    qsizetype recorded() {
        blocks();
        return m_samples.size() / 2;
    }
    // The first sample of the first 50 ms slice from the sample `from` that
    // carries the tone; -1 while none does.
    qsizetype firstSound(double hz, qsizetype from = 0) {
        blocks();
        constexpr int slice = kRate / 20;
        for (qsizetype at = from; (at + slice) * 2 <= m_samples.size(); at += slice)
            if (carriesTone(samples() + at, slice, hz))
                return at;
        return -1;
    }
    // How many of the first `count` blocks from the sample `from` carry the tone.
    int toneBlocks(int count, double hz, qsizetype from = 0) const {
        int found = 0;
        for (int b = 0; b < count && from + (b + 1) * kBlock <= m_samples.size() / 2; ++b)
            found += carriesTone(samples() + from + b * kBlock, kBlock, hz);
        return found;
    }
    // Which of the first `count` blocks from the sample `from` carry the
    // tone: "#" or ".".
    QString pattern(int count, double hz, qsizetype from = 0) const {
        QString out;
        for (int b = 0; b < count && from + (b + 1) * kBlock <= m_samples.size() / 2; ++b)
            out += carriesTone(samples() + from + b * kBlock, kBlock, hz) ? QLatin1Char('#') : QLatin1Char('.');
        return out;
    }
    // The longest run of 50 ms slices without the tone in the first
    // `seconds` recorded from the sample `from`, in milliseconds.
    int longestGapMs(double seconds, double hz, qsizetype from = 0) const {
        constexpr int slice = kRate / 20;
        const qsizetype slices =
            std::min<qsizetype>((m_samples.size() / 2 - from) / slice, std::lround(seconds * 20));
        int run = 0, longest = 0;
        for (qsizetype i = 0; i < slices; ++i) {
            run = carriesTone(samples() + from + i * slice, slice, hz) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        return longest * 50;
    }
    // Whether the last whole block carries the tone.
    bool hearing(double hz) {
        const int n = blocks();
        return n > 0 && carriesTone(samples() + (n - 1) * kBlock, kBlock, hz);
    }

private:
    const qint16* samples() const { return reinterpret_cast<const qint16*>(m_samples.constData()); }

    QProcess m_recorder;
    QByteArray m_samples;
    qint64 m_originNs = std::numeric_limits<qint64>::max();  // when the first sample kept was recorded
};
}  // namespace

class TestCallInterop : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    PulseServer sound;
    Peer peer;
    QString me, other, chat;
    std::unique_ptr<ChatService> chatService;
    std::unique_ptr<CallService> calls;


    // A call between the two, connected on both sides and each hearing the
    // other; the peer places it and the application accepts, or the other
    // way round. Without `directions` the peer's offer or answer carries no
    // direction lines.
    void connect(Speaker& speaker, bool peerCalls, bool directions = true) {
        peer.forget();
        if (peerCalls) {
            peer.send({{"cmd", "call"}, {"chat_id", chat}, {"direction", directions}});
            QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Incoming, kConnectMs);
            calls->performAccept();
        } else {
            calls->startOutgoing(chat, QStringLiteral("peer"));
            QVERIFY(peer.waitFor(QStringLiteral("incoming"), kConnectMs));
            peer.send({{"cmd", "answer"}, {"direction", directions}});
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Active, kConnectMs);
        QVERIFY(peer.waitFor(QStringLiteral("connected"), kConnectMs));
        peer.send({{"cmd", "hear"}, {"hz", kAppTone}});
        QVERIFY2(peer.waitFor(QStringLiteral("hearing"), kConnectMs), "the peer never hears the application");
        QTRY_VERIFY2_WITH_TIMEOUT(speaker.hearing(kPeerTone), "the application never plays the peer", kConnectMs);
    }
    // `seconds` measured on both sides, each of which must carry the other's
    // tone nearly throughout: here from the first sound of the peer's that
    // the output played in this call, or, after a pause, from the moment it
    // plays the peer again, or from the speaker's start without waiting for
    // anything; at the peer from now. `began`: the sample the measure began
    // with here. The frames that never reached the peer go to `missing`.
    enum class From { FirstSound, Now, SpeakerStart };
    // `meanwhile` runs once the measure began (marks in the microphone are
    // not judged).
    void measureBothWays(Speaker& speaker, double seconds, From from, qsizetype* began = nullptr,
                         int* missing = nullptr, double peerTone = kPeerTone,
                         const std::function<void()>& meanwhile = {}) {
        if (from != From::SpeakerStart)
            QTRY_VERIFY2_WITH_TIMEOUT(speaker.hearing(peerTone), "the application does not play the peer", kConnectMs);
        if (from == From::Now)
            speaker.restart();
        const qsizetype start = from == From::FirstSound ? speaker.firstSound(peerTone) : 0;
        if (began)
            *began = start;
        peer.send({{"cmd", "measure"}, {"seconds", seconds}, {"hz", kAppTone}});
        if (meanwhile)
            meanwhile();
        const int expected = int(std::lround(seconds * 10));
        QTRY_VERIFY_WITH_TIMEOUT(speaker.blocks(start) >= expected, int(seconds * 1000) + kConnectMs);
        const std::optional<QJsonObject> measured = peer.take(QStringLiteral("measured"), kConnectMs);
        QVERIFY(measured);
        const int played = speaker.toneBlocks(expected, peerTone, start);
        const double atPeer = measured->value("ratio").toDouble();
        if (missing)
            *missing = measured->value("missing").toInt();
        qInfo("the tone in %d of %d blocks played here%s, in %.1f %% of those the peer received", played, expected,
              from == From::FirstSound ? " from the first sound" : "", atPeer * 100);
        QVERIFY2(played >= kWanted * expected, qPrintable(QStringLiteral("played: %1 of %2: %3")
                                                              .arg(played)
                                                              .arg(expected)
                                                              .arg(speaker.pattern(expected, peerTone, start))));
        QVERIFY2(atPeer >= kWanted, qPrintable(QStringLiteral("at the peer: %1: %2 (%3 frames never came)")
                                                  .arg(atPeer)
                                                  .arg(measured->value("pattern").toString())
                                                  .arg(measured->value("missing").toInt())));
        QCOMPARE(calls->phase(), CallService::Active);
    }
    // How long the application takes to play the peer's switch to another
    // tone, in milliseconds: from the moment the peer sent the first frame of
    // it to the first 50 ms recorded with it; -1 when it did not play. Its
    // mouth-to-ear delay. Both ends are read on one clock, so neither the
    // peer nor the recorder running late on a busy machine counts.
    int toneSwitchMs(Speaker& speaker, double hz) {
        const qsizetype sentAbout = speaker.recorded();
        peer.send({{"cmd", "tone"}, {"hz", hz}});
        const std::optional<QJsonObject> toned = peer.take(QStringLiteral("toned"), kConnectMs);
        if (!toned) {
            qWarning("the peer did not send the tone");
            return -1;
        }
        QElapsedTimer waited;
        waited.start();
        while (speaker.firstSound(hz, sentAbout) < 0 && waited.elapsed() < kConnectMs)
            QTest::qWait(20);
        // Placed once the recording has gone on past the tone, with every
        // read of it so far.
        const qsizetype sent =
            std::max(sentAbout, speaker.sampleAt(toned->value(QStringLiteral("sent_ns")).toInteger()));
        while (speaker.firstSound(hz, sent) < 0 && waited.elapsed() < kConnectMs)
            QTest::qWait(20);
        const qsizetype at = speaker.firstSound(hz, sent);
        return at < 0 ? -1 : int((at - sent) * 1000 / kRate);
    }
    // The delay of the user's sound at the peer, in milliseconds: from the
    // moment a mark went into the microphone (the sound server's input) to
    // the moment its onset reached the peer, on the same clock; -1 when it
    // did not arrive within `timeoutMs`.
    double microphoneToPeerMs(int timeoutMs = kConnectMs) {
        peer.send({{"cmd", "mark"}, {"hz", kMarkTone}, {"ms", kMarkMs}});
        if (!peer.waitFor(QStringLiteral("marking"), kConnectMs)) {
            qWarning("the peer does not watch for the mark");
            return -1;
        }
        const qint64 marked = sound.markMicrophone(kMarkTone, kMarkMs);
        if (marked < 0) {
            qWarning("the microphone took no mark");
            return -1;
        }
        const std::optional<QJsonObject> arrived = peer.take(QStringLiteral("marked"), timeoutMs);
        if (!arrived) {
            qWarning("the mark did not reach the peer within %d ms", timeoutMs);
            return -1;
        }
        return double(arrived->value("onset_ns").toInteger() - marked) / 1e6;
    }
    static QString delays(const QList<double>& ms) {
        QStringList out;
        for (const double d : ms)
            out << QString::number(d, 'f', 1);
        return out.join(QStringLiteral(", "));
    }
    void hangUp(bool here) {
        if (here) {
            calls->performEnd(true);
            QVERIFY(peer.waitFor(QStringLiteral("ended"), kConnectMs));
        } else {
            peer.send({{"cmd", "hangup"}});
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Idle, kConnectMs);
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        QTRY_COMPARE(sound.recordingStreams(), 0);
    }

private slots:
    void initTestCase() {
        Clock::setScale(1.0);
        QVERIFY(server.start());
        QVERIFY(sound.start({.toneHz = kAppTone}));
        sound.useInThisProcess();
        WebRTCAudioSettings settings;
        settings.localAddress = QStringLiteral("127.0.0.1");
        WebRTCClient::setAudioSettings(settings);
        server.reset();
        env.reset();
        const QJsonObject seeded = server.seedUser({{"username", "peer"}, {"email", "peer@example.test"}});
        other = idOf(seeded);
        me = SessionFixture::signIn(server, QStringLiteral("me")).value("id").toString();
        chat = idOf(createChat(server, QStringLiteral("private"), {me, other}));
        chatService = std::make_unique<ChatService>(env.path() + QStringLiteral("/me.sqlite"));
        chatService->setAccountId(me);
        chatService->connect(QString(), me);
        QTRY_COMPARE(openCount(server, me), 1);
        calls = std::make_unique<CallService>();
        calls->attach(chatService.get());
        QVERIFY(peer.start(server, server.issueTokens(other).value("access_token").toString()));
    }
    // A test that failed halfway leaves no call behind for the next.
    void cleanup() {
        FreezeWatch watch(30, "leaving the call after the test");
        peer.send({{"cmd", "tone"}, {"hz", kPeerTone}});
        peer.send({{"cmd", "hangup"}});
        calls->performEnd(true);
        QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Idle, kConnectMs);
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
    }
    void cleanupTestCase() {
        peer.stop();
        calls.reset();
        chatService.reset();
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        sound.stop();
    }

    // The first call of a process, which runs first here: its first sound
    // reaches the output while the application is busy (making its call
    // screen), before it can hand out the latency that includes the output.
    // The output starts at that latency all the same, so from the first
    // sound on the peer is heard throughout, without a gap (a jump to the
    // final latency would leave about a quarter of a second of silence
    // there).
    void noGapAfterTheFirstSound() {
        Speaker speaker(sound);
        peer.forget();
        peer.send({{"cmd", "call"}, {"chat_id", chat}});
        QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Incoming, kConnectMs);
        calls->performAccept();
        // With the answer and the application's candidates out, the peer
        // connects and its sound arrives without this thread, kept busy.
        QTRY_VERIFY_WITH_TIMEOUT(!frames(server, me, QStringLiteral("call_answer")).isEmpty() &&
                                     !frames(server, me, QStringLiteral("call_ice")).isEmpty(),
                                 kConnectMs);
        QThread::msleep(2000);
        qsizetype first = 0;
        measureBothWays(speaker, kMeasureSeconds, From::FirstSound, &first);
        if (QTest::currentTestFailed())
            return;
        const int gap = speaker.longestGapMs(kMeasureSeconds, kPeerTone, first);
        QVERIFY2(gap < 200, qPrintable(QStringLiteral("%1 ms without the peer after the first sound: %2")
                                           .arg(gap)
                                           .arg(speaker.pattern(int(kMeasureSeconds * 10), kPeerTone, first))));
        hangUp(true);
    }

    // Three calls in a row in either direction: each carries the other
    // side's tone, without a break, to both sides for the whole measure.
    void callsCarryToneBothWays_data() {
        QTest::addColumn<bool>("peerCalls");
        QTest::newRow("the peer calls, the application accepts") << true;
        QTest::newRow("the application calls, the peer answers") << false;
    }
    void callsCarryToneBothWays() {
        QFETCH(bool, peerCalls);
        for (int call = 0; call < 3; ++call) {
            qInfo("call %d", call + 1);
            Speaker speaker(sound);
            connect(speaker, peerCalls);
            if (QTest::currentTestFailed())
                return;
            measureBothWays(speaker, kMeasureSeconds, From::FirstSound);
            if (QTest::currentTestFailed())
                return;
            hangUp(call % 2 == 0);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A peer that sends no audio at all for 20 s (muted or on hold, as
    // browsers do) keeps an active call on the same connection, and is heard
    // again when it resumes.
    void silentPeerKeepsTheCall() {
        Speaker speaker(sound);
        connect(speaker, true);
        if (QTest::currentTestFailed())
            return;
        WebRTCClient* connection = rtc(*calls);
        QSignalSpy phases(calls.get(), &CallService::phaseChanged);
        const quint64 audioBefore = connection->packetsReceived();
        const quint64 trafficBefore = connection->connectionPacketsReceived();
        peer.send({{"cmd", "silence"}, {"seconds", 20}});
        // Meanwhile the peer is still heard on the connection: its reports.
        QTRY_VERIFY_WITH_TIMEOUT(connection->connectionPacketsReceived() - trafficBefore >=
                                     connection->packetsReceived() - audioBefore + 5,
                                 kConnectMs);
        QVERIFY(peer.waitFor(QStringLiteral("resumed"), 20000 + kConnectMs));
        QCOMPARE(phases.count(), 0);
        QCOMPARE(rtc(*calls), connection);
        // Hardly any audio came meanwhile: the silence was real.
        QVERIFY2(connection->packetsReceived() - audioBefore < 20 * 50 / 4,
                 qPrintable(QString::number(connection->packetsReceived() - audioBefore)));
        QCOMPARE(frames(server, me, QStringLiteral("call_renegotiate")).size(), 0);
        // As long as the other measures: a block or two lost to a busy machine
        // is within the share a short measure cannot spare.
        measureBothWays(speaker, kMeasureSeconds, From::Now);
        hangUp(true);
    }

    // The application held up mid-call for half a second, one and a half,
    // four and eight, in either direction of the call: from a second after
    // it goes on, the peer receives the user's sound at the usual rate to the
    // end of the call, and the application plays the peer's, as soon after
    // the peer sent it as before the stop. From two seconds after it goes on,
    // the user's sound reaches the peer as soon after the microphone took it
    // as before the stop (within 50 ms), at each of three marks two seconds
    // apart: nothing the microphone held meanwhile is sent late. Only the
    // stop is lost.
    void callSurvivesAStop_data() {
        QTest::addColumn<bool>("peerCalls");
        QTest::addColumn<double>("seconds");
        for (const bool peerCalls : {false, true})
            for (const double seconds : {0.5, 1.5, 4.0, 8.0})
                QTest::addRow("%s, held up %.1f s", peerCalls ? "the peer calls" : "the application calls", seconds)
                    << peerCalls << seconds;
    }
    void callSurvivesAStop() {
        QFETCH(bool, peerCalls);
        QFETCH(double, seconds);
        constexpr double kAfter = 6;
        int before = 0;
        {
            Speaker speaker(sound);
            connect(speaker, peerCalls);
            if (QTest::currentTestFailed())
                return;
            before = toneSwitchMs(speaker, kPeerOtherTone);
            QVERIFY(before >= 0);
            QVERIFY(toneSwitchMs(speaker, kPeerTone) >= 0);
        }
        // The delay before the stop: the median of three marks, as the first
        // second of a call may still settle.
        QList<double> delaysBefore;
        for (int mark = 0; mark < 3; ++mark) {
            delaysBefore << microphoneToPeerMs();
            QVERIFY2(delaysBefore.last() >= 0, "the peer never received the microphone's mark before the stop");
        }
        QList<double> sorted = delaysBefore;
        std::sort(sorted.begin(), sorted.end());
        const double delayBefore = sorted.at(1);
        holdUp(seconds);
        QElapsedTimer sinceContinued;
        sinceContinued.start();
        // What the peer sends right after the stop plays as soon as before it.
        Speaker speaker(sound);
        QTRY_VERIFY(speaker.recorded() > 0);
        const int after = toneSwitchMs(speaker, kPeerOtherTone);
        qInfo("the peer's switch of tone played after %d ms before the stop, %d ms after it (%llu late packets "
              "dropped, %llu capture restarts)",
              before, after, qulonglong(rtc(*calls)->latePacketsDropped()), qulonglong(rtc(*calls)->captureRestarts()));
        QVERIFY(after >= 0);
        QVERIFY2(after <= before + 150, qPrintable(QStringLiteral("%1 ms, before the stop %2 ms").arg(after).arg(before)));
        // Back to the tone the peer sent while the microphone's delay was
        // measured before the stop: the echo canceller treats the
        // microphone's marks alike (while the output plays the other tone,
        // it damps them within a few frames).
        QVERIFY(toneSwitchMs(speaker, kPeerTone) >= 0);
        QTest::qWait(int(std::max<qint64>(0, 1000 - sinceContinued.elapsed())));
        speaker.restart();
        int missing = 0;
        // Marks at 2, 4 and 6 s after the stop, within the measure.
        QList<double> delaysAfter;
        const auto markAfter = [&] {
            for (const int atMs : {2000, 4000, 6000}) {
                QTest::qWait(int(std::max<qint64>(0, atMs - sinceContinued.elapsed())));
                delaysAfter << microphoneToPeerMs(kConnectMs + int(seconds * 1000));
                if (delaysAfter.last() < 0)
                    return;
            }
        };
        measureBothWays(speaker, kAfter, From::SpeakerStart, nullptr, &missing, kPeerTone, markAfter);
        qInfo("the user's sound reached the peer after %s ms before the stop, %s ms from 2 s after it",
              qPrintable(delays(delaysBefore)), qPrintable(delays(delaysAfter)));
        for (const double after : std::as_const(delaysAfter)) {
            QVERIFY2(after >= 0, "the peer never received the microphone's mark after the stop");
            QVERIFY2(std::abs(after - delayBefore) <= 50,
                     qPrintable(QStringLiteral("the user's sound reached the peer after %1 ms, before the stop %2 ms")
                                    .arg(after, 0, 'f', 1)
                                    .arg(delayBefore, 0, 'f', 1)));
        }
        if (QTest::currentTestFailed())
            return;
        // Opus frames of 20 ms: at most one in twenty never reached the peer.
        QVERIFY2(missing <= kAfter * 50 / 20, qPrintable(QStringLiteral("%1 frames never came").arg(missing)));
        hangUp(true);
    }

    // The peer's description without direction lines sends and receives, as
    // the standard reads it: the call connects and carries both tones.
    void descriptionsWithoutDirections_data() {
        QTest::addColumn<bool>("peerCalls");
        QTest::newRow("the peer's offer") << true;
        QTest::newRow("the peer's answer") << false;
    }
    void descriptionsWithoutDirections() {
        QFETCH(bool, peerCalls);
        LogCapture logs;
        Speaker speaker(sound);
        connect(speaker, peerCalls, false);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!logs.containsPart(QStringLiteral("ws"), QStringLiteral("CALL failed: ")));
        hangUp(true);
    }

    // A call the peer only sends on, as its offer says (the application
    // answers receive-only) or as its answer to the application's offer
    // says: it connects and plays the peer, while the application records
    // nothing at all: no stream on the sound server throughout, and no
    // report of a silent microphone. Hung up on either side, it leaves the
    // call within a second, its pipeline and recording gone.
    void receiveOnlyCalls_data() {
        QTest::addColumn<bool>("peerCalls");
        QTest::addColumn<bool>("hangUpHere");
        QTest::newRow("the peer's sendonly offer, hung up here") << true << true;
        QTest::newRow("the peer's sendonly offer, hung up by the peer") << true << false;
        QTest::newRow("the peer's sendonly answer, hung up here") << false << true;
        QTest::newRow("the peer's sendonly answer, hung up by the peer") << false << false;
    }
    void receiveOnlyCalls() {
        QFETCH(bool, peerCalls);
        QFETCH(bool, hangUpHere);
        constexpr int kCallMs = 5000;
        LogCapture logs;
        QSignalSpy silent(calls.get(), &CallService::microphoneSilentChanged);
        Speaker speaker(sound);
        // Until `done` or the time is out, the sound server is asked now and
        // then for the streams that record the microphone.
        int recording = 0;
        const auto watch = [&](const std::function<bool()>& done, int timeoutMs) {
            QElapsedTimer waited;
            waited.start();
            for (;;) {
                recording = std::max(recording, sound.recordingStreams());
                if (done() || waited.elapsed() > timeoutMs)
                    return done();
                QTest::qWait(100);
            }
        };
        peer.forget();
        if (peerCalls) {
            peer.send({{"cmd", "call"}, {"chat_id", chat}, {"direction", "sendonly"}});
            QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Incoming, kConnectMs);
            calls->performAccept();
        } else {
            calls->startOutgoing(chat, QStringLiteral("peer"));
            QVERIFY(peer.waitFor(QStringLiteral("incoming"), kConnectMs));
            peer.send({{"cmd", "answer"}, {"direction", "sendonly"}});
        }
        QVERIFY(watch([&] { return calls->phase() == CallService::Active; }, kConnectMs));
        QVERIFY(peer.waitFor(QStringLiteral("connected"), kConnectMs));
        QVERIFY2(watch([&] { return speaker.hearing(kPeerTone); }, kConnectMs), "the application never plays the peer");
        // The call goes on, playing the peer throughout.
        speaker.restart();
        QElapsedTimer during;
        during.start();
        watch([&] { return during.elapsed() >= kCallMs; }, kCallMs);
        const int expected = kCallMs / 100 - 1;
        QTRY_VERIFY(speaker.blocks() >= expected);  // what the recorder holds, read
        const int played = speaker.toneBlocks(expected, kPeerTone);
        qInfo("the tone in %d of %d blocks played here, %llu packets sent", played, expected,
              qulonglong(rtc(*calls) ? rtc(*calls)->packetsSent() : 0));
        QCOMPARE(calls->phase(), CallService::Active);
        QCOMPARE(recording, 0);
        QVERIFY2(played >= kWanted * expected,
                 qPrintable(QStringLiteral("played: %1 of %2: %3")
                                .arg(played)
                                .arg(expected)
                                .arg(speaker.pattern(expected, kPeerTone))));
        QVERIFY(!calls->microphoneSilent());
        QCOMPARE(silent.count(), 0);
        QVERIFY(!logs.anyContains(QStringLiteral("the microphone sends no sound")));

        QElapsedTimer sinceHangUp;
        qint64 toIdle = -1, toFreed = -1;
        {
            FreezeWatch freeze(30, "leaving a receive-only call");
            sinceHangUp.start();
            if (hangUpHere)
                calls->performEnd(true);
            else
                peer.send({{"cmd", "hangup"}});
            while (calls->phase() != CallService::Idle && sinceHangUp.elapsed() < kConnectMs)
                QTest::qWait(5);
            toIdle = sinceHangUp.elapsed();
            while (WebRTCClient::livePipelines() > 0 && sinceHangUp.elapsed() < kConnectMs)
                QTest::qWait(5);
            toFreed = sinceHangUp.elapsed();
        }
        qInfo("idle %lld ms after the hang-up, the pipeline freed after %lld ms", toIdle, toFreed);
        QCOMPARE(calls->phase(), CallService::Idle);
        QVERIFY2(toIdle <= kLeaveMs, qPrintable(QStringLiteral("idle only %1 ms after the hang-up").arg(toIdle)));
        QCOMPARE(WebRTCClient::livePipelines(), 0);
        QCOMPARE(sound.recordingStreams(), 0);
        if (hangUpHere)
            QVERIFY(peer.waitFor(QStringLiteral("ended"), kConnectMs));
        QVERIFY(!logs.anyContains(QStringLiteral("the microphone sends no sound")));
        QCOMPARE(silent.count(), 0);
    }

    // An answer whose audio is inactive ends the call at once as not set up,
    // with the reason in the log; nothing waits for the ring timeout.
    void inactiveAnswerEndsTheCall() {
        LogCapture logs;
        peer.forget();
        calls->startOutgoing(chat, QStringLiteral("peer"));
        QVERIFY(peer.waitFor(QStringLiteral("incoming"), kConnectMs));
        QElapsedTimer sinceAnswer;
        sinceAnswer.start();
        peer.send({{"cmd", "answer"}, {"direction", "inactive"}});
        QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Ended, kConnectMs);
        qInfo("ended %lld ms after the answer went out", sinceAnswer.elapsed());
        QVERIFY(calls->callFailed());
        QCOMPARE(calls->failure(), CallService::NotSetUp);
        QVERIFY(logs.containsPart(QStringLiteral("ws"), QStringLiteral("CALL failed: ")));
        QVERIFY(logs.anyContains(QStringLiteral("holds its audio inactive")));
        QVERIFY(peer.waitFor(QStringLiteral("ended"), kConnectMs));
        QTRY_COMPARE_WITH_TIMEOUT(calls->phase(), CallService::Idle, kConnectMs);
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        QTRY_COMPARE(sound.recordingStreams(), 0);
    }

    // Invites that cannot become a call are declined at once and quietly:
    // nothing rings, no screen, no connection, no microphone; the log says why.
    void unusableInvitesAreDeclined_data() {
        QTest::addColumn<QJsonArray>("codecs");
        QTest::addColumn<bool>("fingerprint");
        QTest::addColumn<bool>("inactive");
        QTest::addColumn<QString>("reason");
        QTest::newRow("PCMU only") << QJsonArray{"PCMU"} << true << false << "offers no audio this client plays";
        QTest::newRow("PCMU and PCMA") << QJsonArray{"PCMU", "PCMA"} << true << false
                                       << "offers no audio this client plays";
        QTest::newRow("no fingerprint") << QJsonArray{"opus"} << false << false << "carries no certificate fingerprint";
        QTest::newRow("audio inactive") << QJsonArray{"opus"} << true << true << "holds its audio inactive";
    }
    void unusableInvitesAreDeclined() {
        QFETCH(QJsonArray, codecs);
        QFETCH(bool, fingerprint);
        QFETCH(bool, inactive);
        QFETCH(QString, reason);
        LogCapture logs;
        peer.forget();
        QSignalSpy phases(calls.get(), &CallService::phaseChanged);
        QElapsedTimer sinceInvite;
        QJsonObject command{{"cmd", "call"}, {"chat_id", chat}, {"codecs", codecs}, {"fingerprint", fingerprint}};
        if (inactive)
            command.insert("direction", "inactive");
        peer.send(command);
        QVERIFY(peer.waitFor(QStringLiteral("invited"), kConnectMs));
        sinceInvite.start();
        QVERIFY2(peer.waitFor(QStringLiteral("declined"), kConnectMs), "the invite was not declined");
        qInfo("declined %lld ms after the invite went out", sinceInvite.elapsed());
        QCOMPARE(phases.count(), 0);
        QCOMPARE(calls->phase(), CallService::Idle);
        QVERIFY(!calls->client());
        QCOMPARE(WebRTCClient::livePipelines(), 0);
        QCOMPARE(sound.recordingStreams(), 0);
        QVERIFY(logs.containsPart(QStringLiteral("ws"), QStringLiteral("CALL invite declined: ") ));
        QVERIFY(logs.anyContains(reason));
    }
};

QTEST_GUILESS_MAIN(TestCallInterop)
#include "tst_callinterop.moc"
