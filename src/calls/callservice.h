#pragma once
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <optional>

#include "calls/callclient.h"
#include "calls/iceservers.h"
#include "chat_service/callsignalingreceiver.h"

class ChatService;

// The one-to-one voice call engine: the call phase and identifiers, the
// signalling frames on the chat socket, and the audio peer connection of the
// current call. One call at a time; everything on the main thread.
//
// Events from the peer are matched by call id, peer-connection reports by the
// client that made them, and the results of waits by the call they were
// started for: anything meant for a call or client that is no longer current
// is dropped.
class CallService : public CallSignalingReceiver {
    Q_OBJECT
    Q_PROPERTY(CallPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString peerName READ peerName NOTIFY peerNameChanged)
    Q_PROPERTY(bool isIncoming READ isIncoming NOTIFY isIncomingChanged)
    Q_PROPERTY(bool isMinimized READ isMinimized WRITE setMinimized NOTIFY isMinimizedChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)
    Q_PROPERTY(bool isSpeaker READ isSpeaker NOTIFY isSpeakerChanged)
    // Invalid while the call has not connected yet.
    Q_PROPERTY(QDateTime connectedAt READ connectedAtValue NOTIFY connectedAtChanged)
    Q_PROPERTY(bool hasConnectedAt READ hasConnectedAt NOTIFY connectedAtChanged)
    Q_PROPERTY(bool hasActiveCall READ hasActiveCall NOTIFY hasActiveCallChanged)
    // The peer's picture (a large variant), "" when the chat gives none.
    Q_PROPERTY(QString peerAvatarUrl READ peerAvatarUrl NOTIFY peerAvatarUrlChanged)
    // The call's connection found no microphone / no sound output; the call
    // goes on silent in that direction.
    Q_PROPERTY(bool microphoneMissing READ microphoneMissing NOTIFY audioDevicesChanged)
    Q_PROPERTY(bool soundOutputMissing READ soundOutputMissing NOTIFY audioDevicesChanged)
    // The open microphone sends (next to) no sound and restarting it did not
    // help; cleared once it does again.
    Q_PROPERTY(bool microphoneSilent READ microphoneSilent NOTIFY microphoneSilentChanged)
    // The call ended because it failed, and why; set with the ended phase,
    // which then lasts long enough to be read.
    Q_PROPERTY(bool callFailed READ callFailed NOTIFY callFailedChanged)
    Q_PROPERTY(CallFailure failure READ failure NOTIFY callFailedChanged)

public:
    enum CallPhase { Idle, Outgoing, Incoming, Connecting, Active, Ended };
    Q_ENUM(CallPhase)
    enum CallFailure {
        NoFailure,
        NotVerified,  // the peer's identity could not be verified
        NotSetUp,     // the peer's description offers nothing this client can use
    };
    Q_ENUM(CallFailure)

    static constexpr double kRingTimeoutSeconds = 45;
    static constexpr double kReconnectGraceSeconds = 15;
    static constexpr double kEndedResetSeconds = 0.4;
    static constexpr double kFailedResetSeconds = 3;
    static constexpr double kIceServersMaxAgeSeconds = 300;
    static constexpr int kMaxPendingCandidates = 200;
    static constexpr int kMaxEarlyCallIds = 4;
    static constexpr int kMaxEarlyCandidates = 40;
    // Larger than any real session description: refused unread.
    static constexpr qsizetype kMaxDescriptionBytes = 256 * 1024;

    // The application's instance.
    static CallService& shared();

    explicit CallService(QObject* parent = nullptr);
    ~CallService() override;

    // Builds a call's peer connection; null when it cannot be built.
    using ClientFactory = std::function<CallClient*(const QList<IceServer>& servers)>;
    void setClientFactory(ClientFactory factory);
    // Tests: every frame goes here instead of the chat service's socket.
    using FrameSink = std::function<void(const QJsonObject& frame)>;
    void setFrameSink(FrameSink sink);

    // ---- published state
    CallPhase phase() const { return m_phase; }
    QString peerName() const { return m_peerName; }
    bool isIncoming() const { return m_isIncoming; }
    bool isMinimized() const { return m_isMinimized; }
    void setMinimized(bool minimized);
    bool isMuted() const { return m_isMuted; }
    bool isSpeaker() const { return m_isSpeaker; }
    std::optional<QDateTime> connectedAt() const { return m_connectedAt; }
    QDateTime connectedAtValue() const { return m_connectedAt.value_or(QDateTime()); }
    bool hasConnectedAt() const { return m_connectedAt.has_value(); }
    bool hasActiveCall() const { return m_phase != Idle && m_phase != Ended; }
    QString peerAvatarUrl() const { return m_peerAvatarUrl; }
    bool microphoneMissing() const { return m_microphoneMissing; }
    bool soundOutputMissing() const { return m_soundOutputMissing; }
    bool microphoneSilent() const { return m_microphoneSilent; }
    bool callFailed() const { return m_failure != NoFailure; }
    CallFailure failure() const { return m_failure; }

    // The current call's peer connection (none between calls).
    CallClient* client() const { return m_client; }
    std::optional<QString> callId() const { return m_callId; }
    std::optional<QString> chatId() const { return m_chatId; }
    const QList<IceServer>& cachedIceServers() const { return m_cachedIceServers; }

    // ---- operations for the application
    // Registers as the chat service's call receiver and refreshes the ICE
    // servers; the shell calls it whenever the main tabs appear.
    void attach(ChatService* chatService);
    Q_INVOKABLE void startOutgoing(const QString& chatId, const QString& peerName);
    Q_INVOKABLE void performAccept();
    Q_INVOKABLE void performEnd(bool sendSignal);
    // The call screen's mute and loudspeaker controls.
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleSpeaker();
    // Sign-out and account switches: the call ends with its signal while the
    // old account's socket is still there.
    void endForSessionChange() { endCall(true, QStringLiteral("the session ended")); }

    QCoro::Task<> refreshIceServers();
    QCoro::Task<> refreshIceServersIfStale();

    // ---- CallSignalingReceiver
    void onCallIncoming(const QString& callId, const QString& chatId, const QString& fromUserId,
                        const QString& fromName, const QString& sdp, bool video) override;
    void onCallAnswered(const QString& callId, const QString& sdp) override;
    void onCallRenegotiate(const QString& callId, const QString& sdp) override;
    void onCallIce(const QString& callId, const QString& candidate, const std::optional<QString>& sdpMid,
                   qint32 sdpMLineIndex) override;
    void onCallDeclined(const QString& callId) override;
    void onCallEnded(const QString& callId) override;

signals:
    void phaseChanged();
    void peerNameChanged();
    void isIncomingChanged();
    void isMinimizedChanged();
    void isMutedChanged();
    void isSpeakerChanged();
    void connectedAtChanged();
    void hasActiveCallChanged();
    void peerAvatarUrlChanged();
    void audioDevicesChanged();
    void microphoneSilentChanged();
    void callFailedChanged();

private:
    struct RemoteCandidate {
        QString candidate;
        std::optional<QString> sdpMid;
        qint32 sdpMLineIndex = 0;
    };
    struct LocalCandidate {
        QString candidate;
        std::optional<QString> sdpMid;
        qint32 sdpMLineIndex = 0;
    };

    void setPhase(CallPhase phase);
    void setPeerName(const QString& name);
    void setIncoming(bool incoming);
    void setMuted(bool muted);
    void setSpeaker(bool speaker);
    void setConnectedAt(std::optional<QDateTime> at);
    void setPeerAvatarUrl(const QString& url);
    void setAudioDevicesMissing(bool microphone, bool output);
    void setMicrophoneSilent(bool silent);
    void setFailure(CallFailure failure);
    // The picture of the peer of a private chat the chat service lists; with
    // `userId`, only when the chat's peer is that user.
    QString avatarForChat(const QString& chatId, const QString& userId = QString()) const;
    // Ends the call as failed: the reason goes to the log, the peer is told.
    void endFailed(CallFailure failure, const QString& reason);
    // Ends the current call (performEnd is the user's hang-up or decline). A
    // call that failed or never connected leaves one log line with the
    // reason; a connected one that simply ends leaves none.
    void endCall(bool sendSignal, const QString& reason);
    // What makes a description of the peer unusable (too large, not a session
    // description, no usable fingerprint, no audio this client plays, or
    // anything else the peer connection would refuse); none when it may be
    // applied.
    struct Refusal {
        CallFailure failure;
        QString reason;
    };
    static std::optional<Refusal> refusalOf(const QString& sdp);
    // A description of this side's that carries no audio (the connection
    // refused the peer's, or offered nothing) cannot make a call: it is not
    // sent, and the call ends as not set up. True when it ended.
    bool endWithoutAudio(const QString& localSdp, bool isOffer);
    // An invite that cannot become a call is declined before it rings: the
    // user never sees it, the log says why. True when it was declined.
    bool declineUnusableInvite(const QString& callId, const QString& chatId, const QString& sdp);
    // The call may carry the user's voice: accepted here, or answered by the
    // callee. Opens the microphone of the current connection.
    void allowMedia();

    void prepareForNewCall();
    void teardownOutgoingForGlare();
    void cancelTimers();
    void cancelEndedReset();
    void scheduleRingTimeout();
    void startReconnectGrace();
    void restartIce();
    void flushPendingCandidates();
    void applyRemoteCandidate(const RemoteCandidate& c);

    // Builds a client for the current call and makes it the current one
    // (closing any earlier one); null when none could be built.
    // replacing: a new connection for the same call (ICE restart), which
    // starts without remote description and without queued candidates.
    CallClient* installClient(bool replacing);
    void dropClient();
    void onClientState(CallClient* client, IceConnectionState state);
    void onClientVerificationFailed(CallClient* client, const QString& reason);
    void onClientCandidate(CallClient* client, const QString& candidate, const std::optional<QString>& sdpMid,
                           qint32 sdpMLineIndex);
    // The client's description went out: its candidates may follow.
    void releaseLocalCandidates(CallClient* client);
    void sendLocalCandidate(const LocalCandidate& c);

    void sendFrame(const QJsonObject& frame);
    bool isCurrent(const QString& callId) const { return m_callId && *m_callId == callId; }

    // The background work of a call; each re-checks the call after every wait.
    QCoro::Task<> runOutgoing(QUuid uuid, QString chatId);
    QCoro::Task<> runIncomingSetup(QString callId, QString sdp);
    QCoro::Task<> runAnswer(CallClient* client, quint64 serial, QString callId, QString chatId);
    QCoro::Task<> runAnswered(CallClient* client, quint64 serial, QString callId, QString sdp);
    QCoro::Task<> runRenegotiate(CallClient* client, quint64 serial, QString callId, QString chatId, QString sdp);
    QCoro::Task<> runIceRestart(CallClient* client, quint64 serial, QString callId, QString chatId);
    // Applies a remote description to the call's client: true once applied
    // (its queued candidates follow); a refused one ends the call, and a call
    // or client no longer current gets false and nothing else.
    QCoro::Task<bool> applyRemote(CallClient* client, quint64 serial, QString callId, QString sdp, bool isOffer);
    // The call and client a task was started for are still the current ones.
    bool stillCurrent(const QString& callId, quint64 serial) const {
        return isCurrent(callId) && m_client && m_clientSerial == serial;
    }

    QPointer<ChatService> m_chatService;
    ClientFactory m_clientFactory;
    FrameSink m_frameSink;

    CallPhase m_phase = Idle;
    QString m_peerName;
    bool m_isIncoming = false;
    bool m_isMinimized = false;
    bool m_isMuted = false;
    bool m_isSpeaker = false;
    std::optional<QDateTime> m_connectedAt;
    QString m_peerAvatarUrl;
    bool m_microphoneMissing = false;
    bool m_soundOutputMissing = false;
    bool m_microphoneSilent = false;
    CallFailure m_failure = NoFailure;
    bool m_mediaAllowed = false;  // accepted here, or answered by the peer

    CallClient* m_client = nullptr;  // owned
    quint64 m_clientSerial = 0;      // one per client built
    bool m_clientSignalled = false;  // its invite, answer or renegotiate frame went out
    bool m_awaitingAnswer = false;   // its offer went out and no answer came yet
    QList<LocalCandidate> m_heldLocalCandidates;
    QString m_remoteUfrag;           // of the remote offer the current client answered
    std::optional<QString> m_callId;
    std::optional<QUuid> m_uuid;
    std::optional<QString> m_chatId;
    bool m_remoteDescriptionSet = false;
    QList<RemoteCandidate> m_pendingRemoteCandidates;
    bool m_pendingAccept = false;
    QList<QString> m_earlyOrder;  // call ids of earlyCandidates, oldest first
    QHash<QString, QList<RemoteCandidate>> m_earlyCandidates;
    QPointer<QTimer> m_ringTimeout;
    QPointer<QTimer> m_reconnectFailTimer;
    QPointer<QTimer> m_endedResetTask;
    int m_iceRestartAttempts = 0;
    QList<IceServer> m_cachedIceServers;
    std::optional<QDateTime> m_cachedIceAt;
};
