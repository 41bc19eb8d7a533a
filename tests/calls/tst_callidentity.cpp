// Two real call clients whose signalling is relayed in this process, with
// one description's certificate fingerprint altered on the way: whoever
// relays the descriptions must not be able to stand in for a peer. The call
// ends as failed and no media flows; untouched descriptions connect.
#include <QRegularExpression>
#include <QtTest>

#include "calls/callservice.h"
#include "calls/webrtcclient.h"
#include "platform/clock.h"
#include "support/logcapture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
constexpr int kConnectMs = 15000;
const QString kChat = QStringLiteral("chat-1");

WebRTCClient* rtc(CallService& s) { return qobject_cast<WebRTCClient*>(s.client()); }

// The fingerprint lines of a description, altered.
QString tamper(QString sdp, const QString& how) {
    static const QRegularExpression line(QStringLiteral("a=fingerprint:(\\S+) (\\S+)\r\n"));
    if (how == "wrong value") {
        // Same hash, same length, another digest: the first byte changed.
        QRegularExpressionMatchIterator it = line.globalMatch(sdp);
        QString out = sdp;
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            QString value = m.captured(2);
            value.replace(0, 2, value.startsWith(QLatin1String("00")) ? QStringLiteral("01") : QStringLiteral("00"));
            out.replace(m.captured(0), QStringLiteral("a=fingerprint:%1 %2\r\n").arg(m.captured(1), value));
        }
        return out;
    }
    if (how == "wrong hash name")
        return sdp.replace(line, QStringLiteral("a=fingerprint:sha-999 \\2\r\n"));
    if (how == "missing")
        return sdp.remove(line);
    return sdp;
}
}  // namespace

class TestCallIdentity : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;  // ICE servers are asked for; the service answers no list
    std::unique_ptr<CallService> a, b;
    QString tamperedDescription;  // "offer" or "answer"
    QString how;

    // What each side sent goes to the other as the service would hand it on.
    void relay(CallService& from, CallService& to) {
        from.setFrameSink([this, &from, &to](const QJsonObject& f) {
            QMetaObject::invokeMethod(&to, [this, &from, &to, f] { deliver(from, to, f); }, Qt::QueuedConnection);
        });
    }
    void deliver(CallService& from, CallService& to, const QJsonObject& f) {
        const QString type = f.value("type").toString();
        const QString id = f.value("call_id").toString();
        QString sdp = f.value("sdp").toString();
        if ((type == "call_invite" && tamperedDescription == "offer") ||
            (type == "call_answer" && tamperedDescription == "answer"))
            sdp = tamper(sdp, how);
        if (type == "call_invite")
            to.onCallIncoming(id, f.value("chat_id").toString(), "u-a", "alice", sdp, false);
        else if (type == "call_answer")
            to.onCallAnswered(id, sdp);
        else if (type == "call_renegotiate")
            to.onCallRenegotiate(id, sdp);
        else if (type == "call_ice")
            to.onCallIce(id, f.value("candidate").toString(),
                         f.contains("sdp_mid") ? std::optional(f.value("sdp_mid").toString()) : std::nullopt,
                         f.value("sdp_mline_index").toInt());
        else if (type == "call_decline")
            to.onCallDeclined(id);
        else if (type == "call_hangup")
            to.onCallEnded(id);
        Q_UNUSED(from);
    }

    // The most packets any client of either side received or sent while
    // `done` is false.
    struct Traffic {
        quint64 receivedA = 0, receivedB = 0, sentA = 0, sentB = 0;
    };
    bool watch(const std::function<bool()>& done, Traffic* t, int timeoutMs = kConnectMs) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (WebRTCClient* c = rtc(*a)) {
                t->receivedA = std::max(t->receivedA, c->packetsReceived());
                t->sentA = std::max(t->sentA, c->packetsSent());
            }
            if (WebRTCClient* c = rtc(*b)) {
                t->receivedB = std::max(t->receivedB, c->packetsReceived());
                t->sentB = std::max(t->sentB, c->packetsSent());
            }
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(5);
        }
        return true;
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
        Clock::setScale(1.0);
        tamperedDescription.clear();
        how.clear();
        a = std::make_unique<CallService>();
        b = std::make_unique<CallService>();
        relay(*a, *b);
        relay(*b, *a);
    }
    void cleanup() {
        a.reset();
        b.reset();
        QTRY_COMPARE(WebRTCClient::livePipelines(), 0);
    }

    // An offer whose fingerprint is unusable on its face never rings: the
    // callee declines it unseen. Every other alteration fails the call on the
    // side that judges it.
    void alteredFingerprint_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("unseen");
        for (const char* d : {"offer", "answer"})
            for (const char* h : {"wrong value", "wrong hash name", "missing"})
                QTest::addRow("%s, %s", d, h) << d << h << (QLatin1String(d) == "offer" && QLatin1String(h) != "wrong value");
    }
    void alteredFingerprint() {
        QFETCH(QString, description);
        QFETCH(QString, how);
        QFETCH(bool, unseen);
        tamperedDescription = description;
        this->how = how;
        LogCapture logs;
        // Which side judges the altered description and fails.
        CallService& judge = description == "offer" ? *b : *a;
        CallService& other = description == "offer" ? *a : *b;
        QList<CallService::CallPhase> judged;
        connect(&judge, &CallService::phaseChanged, this, [&] { judged << judge.phase(); });
        bool failedShown = false;
        connect(&judge, &CallService::callFailedChanged, this, [&] { failedShown |= judge.callFailed(); });

        Traffic traffic;
        a->startOutgoing(kChat, "bob");
        // The callee accepts whatever rings, as a user would.
        QVERIFY(watch([&] {
            return (b->phase() == CallService::Incoming && rtc(*b)) || judged.contains(CallService::Ended) ||
                   (unseen && !a->hasActiveCall());
        }, &traffic));
        if (b->phase() == CallService::Incoming)
            b->performAccept();
        QVERIFY(watch([&] { return !a->hasActiveCall() && !b->hasActiveCall(); }, &traffic));
        QVERIFY(!judged.contains(CallService::Active));
        QVERIFY(!other.callFailed());
        if (unseen) {
            QVERIFY(judged.isEmpty());
            QVERIFY(!failedShown);
            QVERIFY(logs.containsPart("ws", "CALL invite declined: the peer's"));
        } else {
            QVERIFY(failedShown);
            QVERIFY(logs.containsPart("ws", "CALL failed: the peer's"));
        }
        // No media reached either side; the judging side sent none.
        QCOMPARE(traffic.receivedA, 0u);
        QCOMPARE(traffic.receivedB, 0u);
        QCOMPARE(description == "offer" ? traffic.sentB : traffic.sentA, 0u);
    }

    // The descriptions as they were made: both sides verify each other and
    // the call carries audio both ways.
    void trueFingerprints() {
        Traffic traffic;
        a->startOutgoing(kChat, "bob");
        QVERIFY(watch([&] { return b->phase() == CallService::Incoming && rtc(*b); }, &traffic));
        b->performAccept();
        QVERIFY(watch([&] { return a->phase() == CallService::Active && b->phase() == CallService::Active; }, &traffic));
        QVERIFY(watch([&] { return traffic.receivedA > 25 && traffic.receivedB > 25; }, &traffic));
        QVERIFY(!a->callFailed() && !b->callFailed());
        a->performEnd(true);
        QTRY_COMPARE(b->phase(), CallService::Ended);
    }
};

QTEST_GUILESS_MAIN(TestCallIdentity)
#include "tst_callidentity.moc"
