/*
 * Moves the current call through its phases on user operations, the peer's signalling events and
 * reports of the peer connection. A caller passes through startOutgoing, runOutgoing and
 * onCallAnswered, a callee through onCallIncoming, runIncomingSetup, performAccept and runAnswer;
 * after a break the caller's restartIce is met by the callee's onCallRenegotiate. The coroutines
 * keep copies of the call's identifiers and compare them with the members after a wait, since the
 * call may have ended meanwhile. Candidates are queued until the matching description has been
 * applied or sent. A call ends through endCall, except in the glare teardown, which returns
 * straight to Idle.
 */
#include "calls/callservice.h"

#include <QMetaEnum>
#include <QRegularExpression>

#include "calls/dtlsfingerprint.h"
#include "calls/sdptext.h"
#include "calls/webrtcclient.h"
#include "chat_service/callframes.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "session/apiclient.h"

namespace {
// The text form of a UUID: 8-4-4-4-12 hexadecimal digits, either case.
bool isUuidText(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return re.match(text).hasMatch();
}

// Accepts a null pointer and leaves it null, so a null timer member means that nothing is pending;
// startReconnectGrace relies on that.
void stopTimer(QPointer<QTimer>& timer) {
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
    timer = nullptr;
}

// A client that reports itself invalid is deleted here, so the caller sees either a usable client
// or null and has nothing to free on failure.
CallClient* buildWebRTCClient(const QList<IceServer>& servers) {
    auto* client = new WebRTCClient(servers);
    if (!client->isValid()) {
        delete client;
        return nullptr;
    }
    return client;
}
}  // namespace

// Created on first use and never deleted, so the destructor does not run for this instance when
// the process exits.
CallService& CallService::shared() {
    static CallService* instance = new CallService;
    return *instance;
}

// The built-in servers let a call start before a refresh has succeeded. m_cachedIceAt stays empty,
// so they count as stale and the first call still tries to fetch a list.
CallService::CallService(QObject* parent)
    : CallSignalingReceiver(parent), m_clientFactory(buildWebRTCClient), m_cachedIceServers(IceServers::builtin()) {}

CallService::~CallService() { dropClient(); }

void CallService::setClientFactory(ClientFactory factory) {
    // An empty factory brings back the default one, so m_clientFactory can always be called and
    // installClient need not test it.
    m_clientFactory = factory ? std::move(factory) : ClientFactory(buildWebRTCClient);
}

void CallService::setFrameSink(FrameSink sink) { m_frameSink = std::move(sink); }

// ---- published state

void CallService::setPhase(CallPhase phase) {
    if (m_phase == phase)
        return;
    // hasActiveCall is derived from m_phase, so the old value must be read before the assignment.
    // Outgoing to Connecting emits phaseChanged alone; Active to Ended emits hasActiveCallChanged
    // as well.
    const bool wasActive = hasActiveCall();
    m_phase = phase;
    emit phaseChanged();
    if (wasActive != hasActiveCall())
        emit hasActiveCallChanged();
}

void CallService::setPeerName(const QString& name) {
    if (m_peerName == name)
        return;
    m_peerName = name;
    emit peerNameChanged();
}

void CallService::setIncoming(bool incoming) {
    if (m_isIncoming == incoming)
        return;
    m_isIncoming = incoming;
    emit isIncomingChanged();
}

void CallService::setMinimized(bool minimized) {
    if (m_isMinimized == minimized)
        return;
    m_isMinimized = minimized;
    emit isMinimizedChanged();
}

void CallService::setMuted(bool muted) {
    if (m_isMuted == muted)
        return;
    m_isMuted = muted;
    emit isMutedChanged();
}

void CallService::setSpeaker(bool speaker) {
    if (m_isSpeaker == speaker)
        return;
    m_isSpeaker = speaker;
    emit isSpeakerChanged();
}

void CallService::setConnectedAt(std::optional<QDateTime> at) {
    if (m_connectedAt == at)
        return;
    m_connectedAt = at;
    emit connectedAtChanged();
}

void CallService::setPeerAvatarUrl(const QString& url) {
    if (m_peerAvatarUrl == url)
        return;
    m_peerAvatarUrl = url;
    emit peerAvatarUrlChanged();
}

void CallService::setAudioDevicesMissing(bool microphone, bool output) {
    if (m_microphoneMissing == microphone && m_soundOutputMissing == output)
        return;
    m_microphoneMissing = microphone;
    m_soundOutputMissing = output;
    emit audioDevicesChanged();
}

void CallService::setMicrophoneSilent(bool silent) {
    if (m_microphoneSilent == silent)
        return;
    m_microphoneSilent = silent;
    emit microphoneSilentChanged();
}

void CallService::setFailure(CallFailure failure) {
    if (m_failure == failure)
        return;
    m_failure = failure;
    emit callFailedChanged();
}

// The first listed chat with this id decides, active chats before archived ones: if it fails a
// condition the result is empty and the search stops. An empty userId skips the comparison with
// the chat's peer, which is how startOutgoing calls it.
QString CallService::avatarForChat(const QString& chatId, const QString& userId) const {
    if (!m_chatService)
        return {};
    for (const QList<ChatListItem>* list : {&m_chatService->chats(), &m_chatService->archivedChats()}) {
        for (const ChatListItem& chat : *list) {
            if (chat.id != chatId)
                continue;
            if (chat.type != QLatin1String("private") || !chat.otherUser || !chat.otherUser->avatarUrl ||
                chat.otherUser->avatarUrl->isEmpty() || (!userId.isEmpty() && chat.otherUser->id != userId))
                return {};
            const QString text = *chat.otherUser->avatarUrl + QStringLiteral("/480.jpg");
            // Requiring a scheme and a host keeps relative addresses out: "/a/b" would become
            // "/a/b/480.jpg", which parses but has neither, so the result is empty.
            const QUrl parsed(text, QUrl::StrictMode);
            if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
                return {};
            return text;
        }
    }
    return {};
}

// ---- application operations

void CallService::attach(ChatService* chatService) {
    m_chatService = chatService;
    if (chatService)
        chatService->setCallReceiver(this);
    // Fetches whatever the age of the cached list. The task is not awaited; it goes on by itself
    // after its first wait.
    refreshIceServers();
}

void CallService::startOutgoing(const QString& chatId, const QString& peerName) {
    // An Ended call does not count as active, so a new call may start while the last one is still
    // shown; prepareForNewCall clears it away.
    if (hasActiveCall())
        return;
    prepareForNewCall();
    const QUuid uuid = QUuid::createUuid();
    m_uuid = uuid;
    // This text goes into the frames, and isCurrent compares it exactly, letter case included. The
    // glare rule in onCallIncoming also orders calls by it.
    m_callId = uuid.toString(QUuid::WithoutBraces).toUpper();
    m_chatId = chatId;
    setPeerName(peerName);
    setPeerAvatarUrl(avatarForChat(chatId));
    setIncoming(false);
    // The direction, name and picture are set before the phase, so a handler of phaseChanged
    // already reads the new call's values.
    setPhase(Outgoing);
    scheduleRingTimeout();
    runOutgoing(uuid, chatId);
}

QCoro::Task<> CallService::runOutgoing(QUuid uuid, QString chatId) {
    // The service may be destroyed during a wait. The guard must be tested first after each
    // co_await, before a member is touched.
    QPointer<CallService> self(this);
    auto refresh = refreshIceServersIfStale();
    co_await refresh;
    // No client exists yet at this point, so the call is recognised by its UUID; stillCurrent
    // would fail without a client.
    if (!self || m_uuid != uuid)
        co_return;
    CallClient* client = installClient(false);
    if (!client) {
        endCall(true, QStringLiteral("no peer connection could be built"));
        co_return;
    }
    // m_callId and m_uuid are set and reset together, so the UUID match above proves that there is
    // an id to read.
    const QString callId = *m_callId;
    const quint64 serial = m_clientSerial;
    auto offerOp = client->offer(false);
    const std::optional<QString> sdp = co_await offerOp;
    if (!self || m_uuid != uuid || !stillCurrent(callId, serial))
        co_return;
    if (!sdp) {
        endCall(true, QStringLiteral("no offer could be created"));
        co_return;
    }
    if (endWithoutAudio(*sdp, true))
        co_return;
    // onCallAnswered drops an answer while this flag is false, so it is set before the offer
    // leaves.
    m_awaitingAnswer = true;
    sendFrame(CallFrames::invite(callId, chatId, *sdp, false));
    releaseLocalCandidates(client);
}

void CallService::performAccept() {
    if (m_phase != Incoming)
        return;
    // The answer needs the client and the caller's offer applied to it.
    if (!m_client || !m_remoteDescriptionSet) {
        // The accept is remembered and the phase stays Incoming, with the ring timeout still
        // running. runIncomingSetup calls this method again once the offer has been applied.
        m_pendingAccept = true;
        return;
    }
    if (!m_callId || !m_chatId)
        return;
    m_pendingAccept = false;
    // Leaving Incoming before the answer is built makes a second accept fail the phase test above,
    // so one call cannot start two answers.
    setPhase(Connecting);
    allowMedia();
    runAnswer(m_client, m_clientSerial, *m_callId, *m_chatId);
}

void CallService::allowMedia() {
    // The flag outlives the client: installClient reads it to open the microphone of a connection
    // that later replaces this one.
    m_mediaAllowed = true;
    if (m_client)
        m_client->openMicrophone();
}

void CallService::endFailed(CallFailure failure, const QString& reason) {
    if (!hasActiveCall())
        return;
    // Must come before endCall, which reads the failure to choose the log line and how long the
    // Ended phase lasts.
    setFailure(failure);
    endCall(true, reason);
}

// Runs the size test before any parsing. The limit is 262144 bytes: a text of 200000 two-byte
// characters passes the length test but is refused at 400000 bytes after conversion.
std::optional<CallService::Refusal> CallService::refusalOf(const QString& sdp) {
    // Characters never outnumber UTF-8 bytes: most texts are judged unconverted.
    if (sdp.size() > kMaxDescriptionBytes || sdp.toUtf8().size() > kMaxDescriptionBytes)
        return Refusal{NotSetUp, QStringLiteral("the peer's description is larger than %1 KiB")
                                     .arg(kMaxDescriptionBytes / 1024)};
    if (!SdpText::isWellFormed(sdp))
        return Refusal{NotSetUp, QStringLiteral("the peer's description is not a session description")};
    const DtlsFingerprint::Result fingerprint = DtlsFingerprint::usable(DtlsFingerprint::fromSdp(sdp));
    // The one refusal reported as NotVerified; the others are NotSetUp. The audio is looked at
    // only once the fingerprint has been found usable.
    if (fingerprint != DtlsFingerprint::Result::Match)
        return Refusal{NotVerified, DtlsFingerprint::describe(fingerprint)};
    switch (SdpText::audioOf(sdp)) {
    case SdpText::AudioOffer::Playable: break;
    case SdpText::AudioOffer::Inactive:
        return Refusal{NotSetUp, QStringLiteral("the peer's description holds its audio inactive")};
    case SdpText::AudioOffer::None:
        return Refusal{NotSetUp, QStringLiteral("the peer's description offers no audio this client plays")};
    }
    // What the peer connection would refuse is refused here, before anything is built.
    if (const QString fault = SdpText::transportFault(sdp); !fault.isEmpty())
        return Refusal{NotSetUp, fault};
    return std::nullopt;
}

// Callers test this before sending their frame, so the peer gets a hangup in place of a
// description without audio. On true the call's state is already reset and the caller must return.
bool CallService::endWithoutAudio(const QString& localSdp, bool isOffer) {
    if (SdpText::hasPlayableAudio(localSdp))
        return false;
    endFailed(NotSetUp, isOffer ? QStringLiteral("this side's offer carries no audio")
                                : QStringLiteral("this side's answer accepts no audio of the peer's offer"));
    return true;
}

// Works on the ids of the invite and leaves the members alone, because during glare those still
// describe this side's own outgoing call, which goes on.
bool CallService::declineUnusableInvite(const QString& callId, const QString& chatId, const QString& sdp) {
    const std::optional<Refusal> refusal = refusalOf(sdp);
    if (!refusal)
        return false;
    Log::ws().error(QStringLiteral("CALL invite declined: %1").arg(refusal->reason));
    sendFrame(CallFrames::decline(callId, chatId));
    return true;
}

QCoro::Task<> CallService::runAnswer(CallClient* client, quint64 serial, QString callId, QString chatId) {
    QPointer<CallService> self(this);
    auto answerOp = client->answer();
    const std::optional<QString> sdp = co_await answerOp;
    // The client pointer may be used after this test: a matching serial means that no other client
    // has been installed since the task began.
    if (!self || !stillCurrent(callId, serial))
        co_return;
    if (!sdp) {
        endCall(true, QStringLiteral("no answer could be created"));
        co_return;
    }
    if (endWithoutAudio(*sdp, false))
        co_return;
    sendFrame(CallFrames::answer(callId, chatId, *sdp));
    releaseLocalCandidates(client);
}

void CallService::performEnd(bool sendSignal) {
    if (!hasActiveCall())
        return;
    if (m_phase == Incoming && m_isIncoming)
        endCall(sendSignal, QStringLiteral("declined here"));
    else
        endCall(sendSignal, QStringLiteral("hung up here"));
}

// Does nothing without an active call, so of several endings that meet, the first gives the
// reason. The order inside matters: the log and the frame need the phase, the connection time and
// the ids that are reset further down.
void CallService::endCall(bool sendSignal, const QString& reason) {
    if (!hasActiveCall())
        return;
    // One line for every call that failed or never connected.
    if (callFailed())
        Log::ws().error(QStringLiteral("CALL failed: %1").arg(reason));
    else if (!m_connectedAt)
        Log::ws().notice(QStringLiteral("CALL ended before connecting: %1").arg(reason));
    cancelTimers();
    m_iceRestartAttempts = 0;
    m_pendingAccept = false;
    m_mediaAllowed = false;
    // Must run while the phase and ids still stand: an incoming call that was not accepted is
    // declined, any other is hung up.
    if (sendSignal && m_callId && m_chatId) {
        if (m_isIncoming && m_phase == Incoming)
            sendFrame(CallFrames::decline(*m_callId, *m_chatId));
        else
            sendFrame(CallFrames::hangup(*m_callId, *m_chatId));
    }
    // Closing comes after the frame and disconnects the client first, so its closing cannot report
    // back and end the call a second time.
    dropClient();
    m_callId.reset();
    m_uuid.reset();
    m_chatId.reset();
    m_remoteDescriptionSet = false;
    m_pendingRemoteCandidates.clear();
    // Drops the early candidates of every call id, together with their order list, so that both
    // keep holding the same ids.
    m_earlyCandidates.clear();
    m_earlyOrder.clear();
    setMuted(false);
    setSpeaker(false);
    setConnectedAt(std::nullopt);
    setAudioDevicesMissing(false, false);
    // Published after the cleanup, so a handler of phaseChanged finds no ids and no client of the
    // old call.
    setPhase(Ended);
    cancelEndedReset();
    // A failed call stays on screen long enough for its reason to be read.
    m_endedResetTask = Clock::singleShot(callFailed() ? kFailedResetSeconds : kEndedResetSeconds, this, [this] {
        m_endedResetTask = nullptr;
        if (m_phase != Ended)
            return;
        // The name, picture and failure were kept through the Ended phase for display, 3 s after a
        // failure and 0.4 s otherwise, and are cleared only now.
        setPhase(Idle);
        setPeerName(QString());
        setPeerAvatarUrl(QString());
        setFailure(NoFailure);
    });
}

void CallService::toggleMute() {
    // The old muted value is also the new enabled value of the track: with true, the call becomes
    // unmuted and the track is enabled. Without a client or track the choice is just stored, and
    // installClient applies a stored mute.
    const bool wasMuted = m_isMuted;
    setMuted(!wasMuted);
    if (m_client && m_client->hasLocalAudioTrack())
        m_client->setLocalAudioEnabled(wasMuted);
}

void CallService::toggleSpeaker() {
    setSpeaker(!m_isSpeaker);
    if (m_client)
        m_client->setSpeaker(m_isSpeaker);
}

// ---- ICE servers

QCoro::Task<> CallService::refreshIceServers() {
    QPointer<CallService> self(this);
    auto request = APIClient::shared().getAuth(QStringLiteral("/api/turn"));
    const Outcome<ApiReply> reply = co_await request;
    // A failed request, another status or an empty list leaves the cached servers in place, so
    // there is always a list to build a client from.
    if (!self || !reply || reply->status != 200)
        co_return;
    const std::optional<QList<IceServer>> servers = IceServers::parse(reply->data);
    if (!servers || servers->isEmpty())
        co_return;
    m_cachedIceServers = *servers;
    // Stamped only after a success, so a failed refresh leaves the list stale and the next call
    // tries again.
    m_cachedIceAt = QDateTime::currentDateTimeUtc();
}

QCoro::Task<> CallService::refreshIceServersIfStale() {
    // With the scale at one, a list fetched 299 s ago is reused and one fetched 300 s ago is
    // requested again.
    if (m_cachedIceAt &&
        m_cachedIceAt->msecsTo(QDateTime::currentDateTimeUtc()) < Clock::scaledMs(kIceServersMaxAgeSeconds))
        co_return;
    auto refresh = refreshIceServers();
    co_await refresh;
}

// ---- events from the peer

void CallService::onCallIncoming(const QString& callId, const QString& chatId, const QString& fromUserId,
                                 const QString& fromName, const QString& sdp, bool video) {
    Q_UNUSED(video);
    // An invite repeated before the client exists starts the setup again with the new description.
    // Two setups may then be waiting; the first to resume builds the client, and the other stops
    // at its m_client test. An unusable repeat is ignored and the call keeps ringing.
    if (m_phase == Incoming && isCurrent(callId) && !m_client) {
        if (!refusalOf(sdp))
            runIncomingSetup(callId, sdp);
        return;
    }
    if (isCurrent(callId))
        return;  // a repeated invite
    // The ids are compared as text. With own id "3F..." and incoming "7A..." the invite is dropped
    // without a frame and this side keeps waiting for its answer. With the two swapped, the own
    // call is hung up and the invite is taken below. An unusable invite is declined and the own
    // call goes on.
    if (m_phase == Outgoing && m_callId && m_chatId && chatId == *m_chatId) {
        // Both sides called each other: the call with the smaller id survives,
        // unless it cannot become a call at all.
        if (!isUuidText(callId) || *m_callId < callId || declineUnusableInvite(callId, chatId, sdp))
            return;
        teardownOutgoingForGlare();
    }
    if (m_phase == Idle || m_phase == Ended) {
        // A malformed id is dropped without a frame, so m_uuid below is always parsed from a
        // well-formed text.
        if (!isUuidText(callId) || declineUnusableInvite(callId, chatId, sdp))
            return;
        prepareForNewCall();
        // The ids are stored before the setup starts, because that task recognises its call by
        // them after its wait.
        m_callId = callId;
        m_uuid = QUuid::fromString(callId);
        m_chatId = chatId;
        setPeerName(fromName);
        setPeerAvatarUrl(avatarForChat(chatId, fromUserId));
        setIncoming(true);
        setPhase(Incoming);
        scheduleRingTimeout();
        runIncomingSetup(callId, sdp);
        return;
    }
    sendFrame(CallFrames::decline(callId, chatId));  // busy
}

QCoro::Task<> CallService::runIncomingSetup(QString callId, QString sdp) {
    QPointer<CallService> self(this);
    auto refresh = refreshIceServersIfStale();
    co_await refresh;
    // An existing client means that a repeated invite has already done this setup.
    if (!self || !isCurrent(callId) || m_client)
        co_return;
    CallClient* client = installClient(false);
    if (!client) {
        endCall(true, QStringLiteral("no peer connection could be built"));
        co_return;
    }
    const quint64 serial = m_clientSerial;
    // These candidates came before the invite. They are queued behind those that arrived during
    // the wait, and must be in the queue before applyRemote, which flushes it on success. The id
    // leaves both early containers together.
    if (m_earlyCandidates.contains(callId)) {
        for (const RemoteCandidate& c : m_earlyCandidates.take(callId)) {
            if (m_pendingRemoteCandidates.size() < kMaxPendingCandidates)
                m_pendingRemoteCandidates.append(c);
        }
        m_earlyOrder.removeAll(callId);
    }
    // Stored after installClient, since dropping an older client clears it. onCallRenegotiate
    // compares it to tell a new ICE session from the current one.
    m_remoteUfrag = SdpText::iceUfrag(sdp);
    auto applyOp = applyRemote(client, serial, callId, sdp, true);
    // The user may have accepted while the offer was still being applied; the postponed answer
    // starts here.
    if (co_await applyOp && m_pendingAccept)
        performAccept();
}

// Serves the answer to the first invite and the answer to an ICE restart alike. The awaiting flag
// lets one answer through for each offer, so a repeated one is dropped.
void CallService::onCallAnswered(const QString& callId, const QString& sdp) {
    if (!isCurrent(callId) || !m_client || !m_awaitingAnswer)
        return;
    m_awaitingAnswer = false;
    // Judged before the microphone opens: an answer that cannot carry the
    // call ends it at once.
    if (const std::optional<Refusal> refusal = refusalOf(sdp)) {
        endFailed(refusal->failure, refusal->reason);
        return;
    }
    setPhase(Connecting);
    allowMedia();
    runAnswered(m_client, m_clientSerial, callId, sdp);
}

QCoro::Task<> CallService::runAnswered(CallClient* client, quint64 serial, QString callId, QString sdp) {
    auto applyOp = applyRemote(client, serial, callId, sdp, false);
    // The result is not needed: applyRemote has already flushed the candidates on success or ended
    // the call on refusal.
    co_await applyOp;
}

QCoro::Task<bool> CallService::applyRemote(CallClient* client, quint64 serial, QString callId, QString sdp,
                                           bool isOffer) {
    QPointer<CallService> self(this);
    auto setOp = client->setRemoteSdp(sdp, isOffer);
    const bool applied = co_await setOp;
    if (!self || !stillCurrent(callId, serial))
        co_return false;
    if (!applied) {
        // A reason given by the client marks the refusal as a failed verification, which the user
        // gets to see; without one the call ends with no failure set.
        const QString why = client->verificationFailure();
        if (!why.isEmpty())
            endFailed(NotVerified, why);
        else
            endCall(true, QStringLiteral("the connection refused the peer's description"));
        co_return false;
    }
    // The flag is set before the flush, which returns at once without it. From here onCallIce
    // hands candidates straight to the client.
    m_remoteDescriptionSet = true;
    flushPendingCandidates();
    co_return true;
}

void CallService::onCallRenegotiate(const QString& callId, const QString& sdp) {
    if (!isCurrent(callId) || !m_client || !m_chatId)
        return;
    // Only a call that carries media may be renegotiated: answering one that
    // still rings would connect it without the callee's accept.
    if (!m_mediaAllowed || (m_phase != Connecting && m_phase != Active)) {
        Log::ws().error(QStringLiteral("CALL renegotiate ignored: the call is %1")
                            .arg(QString::fromLatin1(QMetaEnum::fromType<CallPhase>().valueToKey(m_phase)).toLower()));
        return;
    }
    if (const std::optional<Refusal> refusal = refusalOf(sdp)) {
        endFailed(refusal->failure, refusal->reason);
        return;
    }
    // A new ICE session (new user fragment) needs a new connection here too;
    // the same one is renegotiated on the current connection.
    const QString ufrag = SdpText::iceUfrag(sdp);
    CallClient* client = m_client;
    // With "abcd" stored, an offer carrying "abcd" or no fragment stays on this client, and one
    // carrying "wxyz" gets a new client. That also empties the candidate queue, so what is queued
    // afterwards belongs to the new session.
    if (!ufrag.isEmpty() && ufrag != m_remoteUfrag) {
        client = installClient(true);
        if (!client) {
            endCall(true, QStringLiteral("no peer connection could be built"));
            return;
        }
        // Must follow installClient, because dropping the old client clears the stored fragment.
        m_remoteUfrag = ufrag;
    }
    runRenegotiate(client, m_clientSerial, callId, *m_chatId, sdp);
}

QCoro::Task<> CallService::runRenegotiate(CallClient* client, quint64 serial, QString callId, QString chatId,
                                          QString sdp) {
    QPointer<CallService> self(this);
    auto applyOp = applyRemote(client, serial, callId, sdp, true);
    if (!co_await applyOp)
        co_return;
    auto answerOp = client->answer();
    const std::optional<QString> answer = co_await answerOp;
    // The order of the tests matters: endWithoutAudio reads the answer and may end the call, so it
    // runs last, for a current call with an answer in hand.
    if (!self || !stillCurrent(callId, serial) || !answer || endWithoutAudio(*answer, false))
        co_return;
    sendFrame(CallFrames::answer(callId, chatId, *answer));
    releaseLocalCandidates(client);
}

void CallService::onCallIce(const QString& callId, const QString& candidate, const std::optional<QString>& sdpMid,
                            qint32 sdpMLineIndex) {
    // Checked before queuing, so an unacceptable candidate takes no place in a queue and need not
    // be tested again when it is applied.
    if (!SdpText::isAcceptableRemoteCandidate(candidate))
        return;
    const RemoteCandidate c{candidate, sdpMid, sdpMLineIndex};
    if (isCurrent(callId)) {
        if (m_remoteDescriptionSet && m_client)
            applyRemoteCandidate(c);
        else if (m_pendingRemoteCandidates.size() < kMaxPendingCandidates)
            m_pendingRemoteCandidates.append(c);
        return;
    }
    // Candidates may overtake their invite: keep a few calls' worth.
    auto it = m_earlyCandidates.find(callId);
    // Memory stays bounded: at most 4 call ids with 40 candidates each, 160 in all. Further
    // candidates of a full id are dropped.
    if (it != m_earlyCandidates.end()) {
        if (it->size() < kMaxEarlyCandidates)
            it->append(c);
        return;
    }
    // A fifth id pushes out the oldest with all its candidates. The order list and the hash must
    // change together, or an entry could never be evicted.
    if (m_earlyOrder.size() >= kMaxEarlyCallIds)
        m_earlyCandidates.remove(m_earlyOrder.takeFirst());
    m_earlyOrder.append(callId);
    m_earlyCandidates.insert(callId, {c});
}

void CallService::onCallDeclined(const QString& callId) {
    // The peer ended the call itself, so no frame goes back; onCallEnded does the same.
    if (isCurrent(callId))
        endCall(false, QStringLiteral("declined by the peer"));
}

void CallService::onCallEnded(const QString& callId) {
    if (isCurrent(callId))
        endCall(false, QStringLiteral("ended by the peer"));
}

// ---- the call's lifecycle

void CallService::prepareForNewCall() {
    // A reset timer left over from the last call could otherwise cut short the Ended phase of this
    // one, should it end quickly.
    cancelEndedReset();
    if (m_phase == Ended)
        setPhase(Idle);
    setMinimized(false);
    // A failure left from the last call would make endCall log this one as failed and keep it on
    // screen for longer.
    setFailure(NoFailure);
    setPeerAvatarUrl(QString());
    m_mediaAllowed = false;
    m_remoteDescriptionSet = false;
    // The early candidates are left alone, since they may belong to the invite that is just being
    // taken.
    m_pendingRemoteCandidates.clear();
}

// Differs from endCall in that there is no Ended phase, log line or reset timer, and the early
// candidates survive: those of the winning invite may already be among them. Ending in Idle lets
// onCallIncoming go on to take that invite.
void CallService::teardownOutgoingForGlare() {
    if (m_callId && m_chatId)
        sendFrame(CallFrames::hangup(*m_callId, *m_chatId));
    cancelTimers();
    m_iceRestartAttempts = 0;
    m_pendingAccept = false;
    m_mediaAllowed = false;
    dropClient();
    m_callId.reset();
    m_uuid.reset();
    m_chatId.reset();
    m_remoteDescriptionSet = false;
    m_pendingRemoteCandidates.clear();
    setConnectedAt(std::nullopt);
    setPhase(Idle);
}

void CallService::cancelTimers() {
    stopTimer(m_ringTimeout);
    stopTimer(m_reconnectFailTimer);
}

void CallService::cancelEndedReset() { stopTimer(m_endedResetTask); }

// One 45 s limit covers ringing and connecting together, because accepting does not restart it. A
// call accepted after 40 s has 5 s left to connect.
void CallService::scheduleRingTimeout() {
    stopTimer(m_ringTimeout);
    m_ringTimeout = Clock::singleShot(kRingTimeoutSeconds, this, [this] {
        m_ringTimeout = nullptr;
        const QString within = QStringLiteral(" within %1 s").arg(kRingTimeoutSeconds);
        if (m_phase == Outgoing)
            endCall(true, QStringLiteral("not answered") + within);
        else if (m_phase == Incoming)
            endCall(true, QStringLiteral("not accepted") + within);
        else if (m_phase == Connecting)
            endCall(true, QStringLiteral("not connected") + within);
    });
}

void CallService::startReconnectGrace() {
    if (m_reconnectFailTimer)
        return;  // the grace counts from the first break
    // Later breaks do not extend the wait: if the first is at 0 s and a restart fails at 10 s, the
    // call still ends at 15 s. Reaching Connected or Completed stops the timer.
    m_reconnectFailTimer = Clock::singleShot(kReconnectGraceSeconds, this, [this] {
        m_reconnectFailTimer = nullptr;
        if (m_phase == Active)
            return;
        Log::ws().error(QStringLiteral("CALL lost: the connection did not come back within %1 s")
                            .arg(kReconnectGraceSeconds));
        endCall(true, QStringLiteral("the connection did not come back"));
    });
}

void CallService::restartIce() {
    // Only the caller restarts, so the two sides do not send competing offers; the callee waits
    // for the renegotiation.
    if (m_isIncoming || !m_client || !m_callId || !m_chatId)
        return;
    ++m_iceRestartAttempts;
    // A new connection for the same call: the peer sees a new ICE session in
    // the renegotiation offer and answers it with a new connection of its own.
    CallClient* client = installClient(true);
    if (!client) {
        endCall(true, QStringLiteral("no peer connection could be built"));
        return;
    }
    runIceRestart(client, m_clientSerial, *m_callId, *m_chatId);
}

QCoro::Task<> CallService::runIceRestart(CallClient* client, quint64 serial, QString callId, QString chatId) {
    QPointer<CallService> self(this);
    auto offerOp = client->offer(true);
    const std::optional<QString> sdp = co_await offerOp;
    // The call is not ended here because both places that call restartIce have started the grace
    // timer first.
    if (!self || !stillCurrent(callId, serial) || !sdp)
        co_return;  // without an offer the grace timer decides
    if (endWithoutAudio(*sdp, true))
        co_return;
    m_awaitingAnswer = true;
    sendFrame(CallFrames::renegotiate(callId, chatId, *sdp));
    releaseLocalCandidates(client);
}

void CallService::flushPendingCandidates() {
    if (!m_remoteDescriptionSet || !m_client)
        return;
    // The queue is emptied before the loop, so a candidate is handed over once, in order of
    // arrival.
    const QList<RemoteCandidate> queued = std::exchange(m_pendingRemoteCandidates, {});
    for (const RemoteCandidate& c : queued)
        applyRemoteCandidate(c);
}

// Needs a client that has its remote description; both callers test for that first.
void CallService::applyRemoteCandidate(const RemoteCandidate& c) {
    m_client->addRemoteCandidate(c.candidate, c.sdpMid, c.sdpMLineIndex);
}

// ---- the peer connection

CallClient* CallService::installClient(bool replacing) {
    // The old client goes first, so when the factory returns null there is no current client left
    // and a waiting task fails stillCurrent.
    dropClient();
    CallClient* client = m_clientFactory(m_cachedIceServers);
    if (!client)
        return nullptr;
    client->setParent(this);
    // Each connection captures its own client, and the handlers compare it with m_client, so a
    // report from a client that is not current has no effect.
    connect(client, &CallClient::localCandidate, this,
            [this, client](const QString& candidate, const std::optional<QString>& sdpMid, qint32 index) {
                onClientCandidate(client, candidate, sdpMid, index);
            });
    connect(client, &CallClient::connectionStateChanged, this,
            [this, client](IceConnectionState state) { onClientState(client, state); });
    connect(client, &CallClient::verificationFailed, this,
            [this, client](const QString& reason) { onClientVerificationFailed(client, reason); });
    connect(client, &CallClient::microphoneSilentChanged, this, [this, client] {
        if (client == m_client)
            setMicrophoneSilent(client->isMicrophoneSilent());
    });
    // The user may have muted before the connection existed.
    if (m_isMuted && client->hasLocalAudioTrack())
        client->setLocalAudioEnabled(false);
    // A connection that replaces one of an accepted call carries the voice at once.
    if (m_mediaAllowed)
        client->openMicrophone();
    setAudioDevicesMissing(!client->hasMicrophone(), !client->hasSoundOutput());
    m_client = client;
    // Tasks compare this number and not the pointer, because a new client may be allocated at the
    // address of a deleted one.
    ++m_clientSerial;
    m_clientSignalled = false;
    m_awaitingAnswer = false;
    m_heldLocalCandidates.clear();
    if (replacing) {
        client->setTrafficConfirmsConnection(true);
        // The new connection has no description applied yet, and the queued candidates belong to
        // the old session. For a first client the queue is kept, since candidates may have arrived
        // while the setup was waiting.
        m_remoteDescriptionSet = false;
        m_pendingRemoteCandidates.clear();
    }
    return client;
}

void CallService::dropClient() {
    if (!m_client)
        return;
    // The member is cleared and the signals are cut before close, so the closing cannot reach
    // onClientState and end a call that is merely changing clients.
    CallClient* client = std::exchange(m_client, nullptr);
    disconnect(client, nullptr, this, nullptr);
    setMicrophoneSilent(false);
    client->close();
    // Deletion is deferred because this can run inside one of the client's own signals, for
    // example when a Failed state leads to endCall.
    client->deleteLater();
    m_clientSignalled = false;
    m_awaitingAnswer = false;
    m_heldLocalCandidates.clear();
    m_remoteUfrag.clear();
}

void CallService::onClientState(CallClient* client, IceConnectionState state) {
    if (client != m_client)
        return;
    switch (state) {
    case IceConnectionState::Connected:
    case IceConnectionState::Completed:
        stopTimer(m_reconnectFailTimer);
        stopTimer(m_ringTimeout);
        // Each successful connection gives the next break its full number of restarts again.
        m_iceRestartAttempts = 0;
        if (m_phase != Active) {
            setPhase(Active);
            // Set once per call and kept through reconnects, so the time counts from the first
            // connection.
            if (!m_connectedAt)
                setConnectedAt(QDateTime::currentDateTimeUtc());
        }
        break;
    case IceConnectionState::Failed:
        // The counter is tested before restartIce raises it, so values 0 and 1 each allow a
        // restart and 2 does not: two restarts per break. A further failure ends the call, as does
        // any failure on the callee's side or before the first connection.
        if (m_connectedAt && !m_isIncoming && m_iceRestartAttempts <= 1) {
            if (m_phase == Active)
                setPhase(Connecting);
            // Started before the restart on purpose: if no client can be built, restartIce ends
            // the call, and that also cancels this timer.
            startReconnectGrace();
            restartIce();
        } else {
            if (m_connectedAt)
                Log::ws().error(QStringLiteral("CALL lost: the connection failed"));
            endCall(true, QStringLiteral("the connection failed"));
        }
        break;
    case IceConnectionState::Disconnected:
        // Before the first connection a disconnect changes nothing; the ring timeout still limits
        // the attempt.
        if (!m_connectedAt)
            break;
        if (m_phase == Active)
            setPhase(Connecting);
        startReconnectGrace();
        // With both restarts used up the call is not ended here; the grace timer decides.
        if (!m_isIncoming && m_iceRestartAttempts <= 1)
            restartIce();
        break;
    case IceConnectionState::Closed:
        if (m_connectedAt)
            Log::ws().error(QStringLiteral("CALL lost: the connection closed"));
        // A close made by dropClient does not arrive here, since the signals are cut first; this
        // is a connection that closed by itself.
        endCall(true, QStringLiteral("the connection closed"));
        break;
    case IceConnectionState::New:
    case IceConnectionState::Checking:
        break;
    }
}

void CallService::onClientVerificationFailed(CallClient* client, const QString& reason) {
    if (client != m_client)
        return;
    endFailed(NotVerified, reason);
}

void CallService::onClientCandidate(CallClient* client, const QString& candidate, const std::optional<QString>& sdpMid,
                                    qint32 sdpMLineIndex) {
    if (client != m_client || candidate.isEmpty())
        return;
    const LocalCandidate c{candidate, sdpMid, sdpMLineIndex};
    // The peer matches candidates by call id, so they are held until the description that
    // introduces this connection has gone out.
    if (m_clientSignalled)
        sendLocalCandidate(c);
    else
        m_heldLocalCandidates.append(c);
}

void CallService::releaseLocalCandidates(CallClient* client) {
    if (client != m_client)
        return;
    // Set before the held ones are sent, so a candidate reported from now on is sent directly and
    // cannot be left behind in the list.
    m_clientSignalled = true;
    const QList<LocalCandidate> held = std::exchange(m_heldLocalCandidates, {});
    for (const LocalCandidate& c : held)
        sendLocalCandidate(c);
}

void CallService::sendLocalCandidate(const LocalCandidate& c) {
    if (!m_callId || !m_chatId)
        return;
    sendFrame(CallFrames::ice(*m_callId, *m_chatId, c.candidate, c.sdpMid, c.sdpMLineIndex));
}

// With neither a sink nor a living chat service the frame is dropped silently; the QPointer reads
// null once the service is destroyed.
void CallService::sendFrame(const QJsonObject& frame) {
    if (m_frameSink)
        m_frameSink(frame);
    else if (m_chatService)
        m_chatService->sendFrame(frame);
}
