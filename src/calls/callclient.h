#pragma once
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// The connectivity of a call's peer connection, in the order of the ICE
// connection states.
enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

// The audio peer connection of one call, as the call service drives it. The
// real one is WebRTCClient; tests put in their own. Everything is called and
// reported on the main thread; the asynchronous operations resume their
// caller there.
class CallClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallClient() override = default;

    // An offer (or answer to the remote offer already set), rewritten for
    // Opus FEC and DTX and set as the local description; none when none could
    // be created.
    virtual QCoro::Task<std::optional<QString>> offer(bool iceRestart) = 0;
    virtual QCoro::Task<std::optional<QString>> answer() = 0;
    // Applies a remote description; false when it could not be applied.
    virtual QCoro::Task<bool> setRemoteSdp(const QString& sdp, bool isOffer) = 0;
    virtual void addRemoteCandidate(const QString& candidate, const std::optional<QString>& sdpMid,
                                    qint32 sdpMLineIndex) = 0;
    virtual void setSpeaker(bool on) = 0;
    virtual void close() = 0;

    // The microphone is opened only when the call may carry the user's voice
    // (the callee accepted, or the caller's call was answered); until then
    // nothing is captured.
    virtual void openMicrophone() = 0;
    virtual bool isMicrophoneOpen() const = 0;
    // What the desktop offered when the connection was built: without a
    // microphone the call sends silence, without a sound output nothing is
    // heard; the call goes on either way.
    virtual bool hasMicrophone() const { return true; }
    virtual bool hasSoundOutput() const { return true; }
    // Why the peer's identity could not be verified (a description without a
    // usable fingerprint, or a certificate that does not match it); empty
    // while nothing failed.
    virtual QString verificationFailure() const { return {}; }
    // The open microphone delivers (next to) no sound and restarting it did
    // not help; cleared once it does again.
    virtual bool isMicrophoneSilent() const { return false; }

    // The local audio track: disabled, it sends silence (packets keep flowing).
    virtual bool hasLocalAudioTrack() const = 0;
    virtual bool isLocalAudioEnabled() const = 0;
    virtual void setLocalAudioEnabled(bool enabled) = 0;
    // A connection that replaces a broken one counts as connected only once
    // the peer is heard on it again, audio or not (the first one as soon as
    // ICE is up).
    virtual void setTrafficConfirmsConnection(bool confirms) { Q_UNUSED(confirms); }

signals:
    void localCandidate(const QString& candidate, const std::optional<QString>& sdpMid, qint32 sdpMLineIndex);
    void connectionStateChanged(IceConnectionState state);
    // The peer's certificate does not match its description: no media flows
    // and the call has to end.
    void verificationFailed(const QString& reason);
    void microphoneSilentChanged();
};
