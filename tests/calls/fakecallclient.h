#pragma once
// A peer connection the tests drive by hand: it records what the call service
// asks of it, answers with preset results, and can hold an operation until
// the test releases it.
#include <QCoroSignal>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QStringList>

#include "calls/callclient.h"
#include "calls/callservice.h"

// A session description the call service takes from a peer: a certificate
// fingerprint and an Opus audio section, with the ICE user fragment given.
inline QString fakeDescription(const QString& ufrag) {
    return QStringLiteral("v=0\r\n"
                          "a=fingerprint:sha-256 "
                          "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9\r\n"
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                          "a=ice-ufrag:%1\r\n"
                          "a=rtpmap:111 opus/48000/2\r\n")
        .arg(ufrag);
}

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

    QCoro::Task<std::optional<QString>> offer(bool iceRestart) override {
        calls << (iceRestart ? QStringLiteral("offer restart") : QStringLiteral("offer"));
        const std::optional<QString> result = offerResult;
        co_await gate();
        co_return result;
    }
    QCoro::Task<std::optional<QString>> answer() override {
        calls << QStringLiteral("answer");
        const std::optional<QString> result = answerResult;
        co_await gate();
        co_return result;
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
    bool hasLocalAudioTrack() const override { return true; }
    bool isLocalAudioEnabled() const override { return enabled; }
    void setLocalAudioEnabled(bool on) override { enabled = on; }

    // What the connection reports.
    void report(IceConnectionState state) { emit connectionStateChanged(state); }
    void gather(const QString& candidate, const std::optional<QString>& mid = QStringLiteral("0"), qint32 index = 0) {
        emit localCandidate(candidate, mid, index);
    }
    void release() { emit released(); }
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
