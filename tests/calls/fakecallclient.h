#pragma once
// A peer connection the tests drive by hand: it records what the call service
// asks of it, answers with preset results, and can hold an operation until
// the test releases it.
#include <QCoroSignal>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include "calls/callclient.h"
#include "calls/callservice.h"

// A session description the call service takes from a peer, as WebRTC peers
// write them: a certificate fingerprint, ICE credentials with the given user
// fragment, a DTLS role and one bundled Opus audio section.
inline const QString kFakeFingerprint = QStringLiteral(
    "a=fingerprint:sha-256 "
    "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n");
inline QString fakeDescription(const QString& ufrag) {
    return QStringLiteral("v=0\r\n"
                          "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
                          "s=-\r\n"
                          "t=0 0\r\n"
                          "a=group:BUNDLE 0\r\n") +
           kFakeFingerprint +
           QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                          "c=IN IP4 0.0.0.0\r\n"
                          "a=ice-ufrag:%1\r\n"
                          "a=ice-pwd:3b9c7c2e5f1d4a8b9e0f1a2b\r\n"
                          "a=setup:actpass\r\n"
                          "a=mid:0\r\n"
                          "a=sendrecv\r\n"
                          "a=rtcp-mux\r\n"
                          "a=rtpmap:111 opus/48000/2\r\n")
               .arg(ufrag);
}

// Descriptions that name a usable certificate fingerprint and (but for the
// first) an Opus audio section but cannot make a call; rows "sdp" (the
// description) and "reason" (what the refusal says).
namespace MalformedDescriptions {
inline void addColumns() {
    QTest::addColumn<QString>("sdp");
    QTest::addColumn<QString>("reason");
}
// Texts that are not session descriptions at all (a lenient parser may still
// read something out of some of them).
inline void addGarbledRows() {
    const QString usable = fakeDescription(QStringLiteral("remote1"));
    const QString notOne = QStringLiteral("is not a session description");
    QTest::newRow("garbage naming a fingerprint") << kFakeFingerprint + QStringLiteral("\x01\x7f{not a description}")
                                                  << notOne;
    QTest::newRow("garbage naming a fingerprint and Opus")
        << kFakeFingerprint + QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n]]}")
        << notOne;
    QTest::newRow("a description inside JSON") << QStringLiteral("{\"sdp\": \"%1\"}").arg(usable) << notOne;
    QTest::newRow("a line that is not type=value") << QString(usable).replace("s=-\r\n", "s=-\r\n<html>\r\n") << notOne;
    QTest::newRow("an upper-case type") << QString(usable).replace("s=-", "S=-") << notOne;
    QTest::newRow("bare line feeds") << QString(usable).replace("\r\n", "\n") << notOne;
    QTest::newRow("a line with NUL") << QString(usable).replace("s=-", QStringLiteral("s=-") + QChar(0) + "x") << notOne;
    QTest::newRow("an empty line inside") << QString(usable).replace("t=0 0\r\n", "t=0 0\r\n\r\n") << notOne;
    QTest::newRow("a media line without a port") << QString(usable).replace("m=audio 9 UDP", "m=audio nine UDP")
                                                 << notOne;
}
// Session descriptions that a peer connection refuses as a whole.
inline void addUnconnectableRows() {
    const QString usable = fakeDescription(QStringLiteral("remote1"));
    const auto without = [&usable](const char* line) {
        QString out = usable;
        return out.remove(QRegularExpression(QStringLiteral("(?m)^") + QLatin1String(line) + QStringLiteral("[^\r]*\r\n")));
    };
    // A second audio section, bundled with the first unless told otherwise.
    const auto withSecond = [&usable](const QString& lines, const QString& group = QStringLiteral("0 1")) {
        return QString(usable).replace(QStringLiteral("a=group:BUNDLE 0"), QStringLiteral("a=group:BUNDLE ") + group) +
               QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n") + lines +
               QStringLiteral("a=mid:1\r\na=setup:actpass\r\na=rtpmap:111 opus/48000/2\r\n");
    };
    const QString credentials = QStringLiteral("gives no ICE user fragment and password");
    QTest::newRow("no ICE password") << without("a=ice-pwd:") << credentials;
    QTest::newRow("no ICE user fragment") << without("a=ice-ufrag:") << credentials;
    QTest::newRow("an empty ICE password")
        << QString(usable).replace(QRegularExpression("a=ice-pwd:[^\r]*"), "a=ice-pwd:") << credentials;
    QTest::newRow("no DTLS role") << without("a=setup:") << "names no DTLS role";
    QTest::newRow("an unknown DTLS role") << QString(usable).replace("a=setup:actpass", "a=setup:holdconn")
                                          << "names no DTLS role";
    QTest::newRow("no media id") << without("a=mid:") << "names no media id";
    QTest::newRow("a key line") << QString(usable).replace("t=0 0\r\n", "t=0 0\r\nk=clear:x\r\n")
                                << "carries a key line";
    QTest::newRow("bundled sections with different ICE credentials")
        << withSecond(QStringLiteral("a=ice-ufrag:other\r\na=ice-pwd:3b9c7c2e5f1d4a8b9e0f1a2b\r\n"))
        << "bundles media with different ICE credentials";
    QTest::newRow("a second section without a fingerprint")
        << withSecond(QStringLiteral("a=ice-ufrag:remote2\r\na=ice-pwd:3b9c7c2e5f1d4a8b9e0f1a2b\r\n"),
                      QStringLiteral("0"))
               .remove(kFakeFingerprint)
               .replace("a=ice-ufrag:remote1\r\n", kFakeFingerprint + "a=ice-ufrag:remote1\r\n")
        << "carries no certificate fingerprint for media section 1";
    QTest::newRow("an inactive second section without a fingerprint")
        << withSecond(QStringLiteral("a=inactive\r\na=ice-ufrag:remote2\r\na=ice-pwd:3b9c7c2e5f1d4a8b9e0f1a2b\r\n"),
                      QStringLiteral("0"))
               .remove(kFakeFingerprint)
               .replace("a=ice-ufrag:remote1\r\n", kFakeFingerprint + "a=ice-ufrag:remote1\r\n")
        << "carries no certificate fingerprint for media section 1";
    QTest::newRow("a refused video section without ICE credentials")
        << usable + QStringLiteral("m=video 0 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\n")
        << "gives no ICE user fragment and password for media section 1";
    QTest::newRow("a section's own fingerprint differs from the session's")
        << QString(usable).replace("a=mid:0\r\n", "a=mid:0\r\n" + QString(kFakeFingerprint).replace("0A:1B", "FF:1B"))
        << "names two different certificate fingerprints";
}
}  // namespace MalformedDescriptions

class FakeCallClient : public CallClient {
    Q_OBJECT
public:
    std::optional<QString> offerResult = fakeDescription(QStringLiteral("caller1"));
    std::optional<QString> answerResult = fakeDescription(QStringLiteral("callee1"));
    bool remoteResult = true;
    bool hold = false;  // operations wait for release()
    QStringList calls;  // "offer", "offer restart", "answer", "remote offer|answer <sdp>", "candidate <c>", ...
    bool enabled = true;
    bool speaker = false;
    bool closed = false;
    bool microphoneOpen = false;
    bool microphone = true;  // what the desktop offers
    bool soundOutput = true;
    QString failure;  // set: a remote description is refused as unverifiable
    bool silent = false;  // the open microphone sends no sound

    QCoro::Task<std::optional<QString>> offer(bool iceRestart) override {
        calls << (iceRestart ? QStringLiteral("offer restart") : QStringLiteral("offer"));
        co_await gate();
        // As set when the operation is released; a copy, as the task's
        // promise moves from what it is given.
        co_return std::optional<QString>(offerResult);
    }
    QCoro::Task<std::optional<QString>> answer() override {
        calls << QStringLiteral("answer");
        co_await gate();
        co_return std::optional<QString>(answerResult);
    }
    QCoro::Task<bool> setRemoteSdp(const QString& sdp, bool isOffer) override {
        calls << (isOffer ? QStringLiteral("remote offer ") : QStringLiteral("remote answer ")) + sdp;
        co_await gate();
        co_return remoteResult && failure.isEmpty();  // as set when the operation is released
    }
    void addRemoteCandidate(const QString& candidate, const std::optional<QString>&, qint32) override {
        calls << QStringLiteral("candidate ") + candidate;
    }
    void setSpeaker(bool on) override { speaker = on; }
    void close() override {
        closed = true;
        calls << QStringLiteral("close");
    }
    void openMicrophone() override { microphoneOpen = true; }
    bool isMicrophoneOpen() const override { return microphoneOpen; }
    bool hasMicrophone() const override { return microphone; }
    bool hasSoundOutput() const override { return soundOutput; }
    QString verificationFailure() const override { return failure; }
    bool isMicrophoneSilent() const override { return silent; }
    bool hasLocalAudioTrack() const override { return true; }
    bool isLocalAudioEnabled() const override { return enabled; }
    void setLocalAudioEnabled(bool on) override { enabled = on; }

    // What the connection reports.
    void report(IceConnectionState state) { emit connectionStateChanged(state); }
    void gather(const QString& candidate, const std::optional<QString>& mid = QStringLiteral("0"), qint32 index = 0) {
        emit localCandidate(candidate, mid, index);
    }
    void release() { emit released(); }
    void reportSilent(bool on) {
        silent = on;
        emit microphoneSilentChanged();
    }
    // The peer's certificate did not match its description.
    void failVerification(const QString& reason) {
        failure = reason;
        emit verificationFailed(reason);
    }
    QStringList candidates() const { return calls.filter(QRegularExpression(QStringLiteral("^candidate "))); }

signals:
    void released();

private:
    QCoro::Task<> gate() {
        if (hold) {
            auto wait = qCoro(this, &FakeCallClient::released);
            co_await wait;
        }
    }
};

// Hands the call service fake clients and keeps track of them.
struct FakeClientFactory {
    QList<QPointer<FakeCallClient>> made;
    bool failNext = false;
    bool holdNew = false;
    bool noMicrophone = false;  // what the next clients find
    bool noSoundOutput = false;
    CallService::ClientFactory factory() {
        return [this](const QList<IceServer>&) -> CallClient* {
            if (failNext) {
                failNext = false;
                return nullptr;
            }
            auto* c = new FakeCallClient;
            c->hold = holdNew;
            c->microphone = !noMicrophone;
            c->soundOutput = !noSoundOutput;
            made << c;
            return c;
        };
    }
    FakeCallClient* last() const { return made.isEmpty() ? nullptr : made.last().data(); }
};
