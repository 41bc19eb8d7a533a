// Resources a call or a playback takes are given back: hundreds of calls,
// each accepted, renegotiated on a new connection and ended, and hundreds of
// playbacks leave the process with the file descriptors and threads it had
// (counted from /proc/self). Everything runs against a private sound server,
// as the application does on a desktop.
#include <QDir>
#include <QRegularExpression>
#include <QUuid>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <cstring>

#include "calls/callservice.h"
#include "calls/webrtcclient.h"
#include "media/audioclips.h"
#include "media/pcmplayout.h"
#include "platform/clock.h"
#include "support/pulseserver.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
constexpr int kCalls = 300;
constexpr int kPlaybacks = 500;
constexpr int kSlack = 10;
constexpr int kStepMs = 15000;
const QString kChat = QStringLiteral("chat-1");

int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }
int threads() { return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

// Lets deferred deletions and the pipelines' own shutdown finish.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(20);
    }
}

QString withUfrag(QString sdp, const QString& ufrag) {
    static const QRegularExpression re(QStringLiteral("a=ice-ufrag:[^\r\n]*"));
    return sdp.replace(re, QStringLiteral("a=ice-ufrag:") + ufrag);
}
}  // namespace

class TestCallLeaks : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    PulseServer sound;

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        QVERIFY(sound.start());
        sound.useInThisProcess();
        WebRTCAudioSettings settings;  // the application's, on loopback
        settings.localAddress = QStringLiteral("127.0.0.1");
        WebRTCClient::setAudioSettings(settings);
        Clock::setScale(1.0);  // no ring timeout may end a slow cycle
    }
    void cleanupTestCase() { sound.stop(); }

    // Ring, accept, renegotiate onto a new connection, end: over and over.
    void callsGiveEverythingBack() {
        std::optional<QString> offer;
        {
            WebRTCClient caller({});
            QVERIFY(caller.isValid());
            offer = QCoro::waitFor(caller.offer(false));
            QVERIFY(offer && offer->contains("a=fingerprint:"));
        }
        CallService svc;
        int answers = 0;
        svc.setFrameSink([&](const QJsonObject& f) { answers += f.value("type").toString() == "call_answer"; });
        auto cycle = [&](int i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const int before = answers;
            svc.onCallIncoming(id, kChat, "u-2", "Boris", withUfrag(*offer, QStringLiteral("r%1a").arg(i)), false);
            svc.performAccept();  // runs once the offer is applied
            QTRY_VERIFY_WITH_TIMEOUT(answers == before + 1, kStepMs);
            QVERIFY(svc.client()->isMicrophoneOpen());
            svc.onCallRenegotiate(id, withUfrag(*offer, QStringLiteral("r%1b").arg(i)));
            QTRY_VERIFY_WITH_TIMEOUT(answers == before + 2, kStepMs);
            svc.onCallEnded(id);
            QVERIFY(!svc.hasActiveCall());  // ended; the next invite starts from there
        };
        for (int i = 0; i < 3; ++i)  // what the first calls set up for good (GStreamer, thread pools)
            cycle(i);
        settle();
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        const int fds = openDescriptors(), tasks = threads();
        for (int i = 3; i < kCalls + 3; ++i) {
            cycle(i);
            if (QTest::currentTestFailed())
                return;
        }
        settle();
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= fds + kSlack,
                                  qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(openDescriptors()).arg(fds)),
                                  5000);
        QTRY_VERIFY2_WITH_TIMEOUT(threads() <= tasks + kSlack,
                                  qPrintable(QStringLiteral("%1 threads, %2 before").arg(threads()).arg(tasks)), 5000);
        qInfo("%d calls: %d descriptors (%d before), %d threads (%d before)", kCalls, openDescriptors(), fds, threads(),
              tasks);
    }

    // A short clip of decoded sound played to the end through the sound
    // server, over and over (what the window plays of the media process's).
    void playbacksGiveEverythingBack() {
        QByteArray clip(960 * 4, Qt::Uninitialized);
        for (int f = 0; f < 960; ++f) {
            const qint16 v = qint16(std::sin(f * 0.06) * 0.3 * 32767);
            std::memcpy(clip.data() + f * 4, &v, 2);
            std::memcpy(clip.data() + f * 4 + 2, &v, 2);
        }
        auto play = [&] {
            PcmPlayout pb(QStringLiteral("pulsesink"), 192000);
            QSignalSpy prepared(&pb, &PcmPlayout::prerolled);
            QVERIFY(pb.push(0, 0, clip));
            pb.endOfStream(0);
            QTRY_VERIFY_WITH_TIMEOUT(!prepared.isEmpty(), kStepMs);
            QVERIFY2(prepared.first().at(0).toBool(), qPrintable(prepared.first().at(1).toString()));
            bool done = false;
            connect(&pb, &PcmPlayout::ended, this, [&] { done = true; });
            pb.play();
            QTRY_VERIFY_WITH_TIMEOUT(done, kStepMs);
        };
        for (int i = 0; i < 3; ++i)
            play();
        settle();
        const int fds = openDescriptors(), tasks = threads();
        for (int i = 0; i < kPlaybacks; ++i) {
            play();
            if (QTest::currentTestFailed())
                return;
        }
        settle();
        QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors() <= fds + kSlack,
                                  qPrintable(QStringLiteral("%1 descriptors, %2 before").arg(openDescriptors()).arg(fds)),
                                  5000);
        QTRY_VERIFY2_WITH_TIMEOUT(threads() <= tasks + kSlack,
                                  qPrintable(QStringLiteral("%1 threads, %2 before").arg(threads()).arg(tasks)), 5000);
        qInfo("%d playbacks: %d descriptors (%d before), %d threads (%d before)", kPlaybacks, openDescriptors(), fds,
              threads(), tasks);
    }
};

QTEST_GUILESS_MAIN(TestCallLeaks)
#include "tst_callleaks.moc"
