/*
 * Builds the JSON objects of outgoing call signalling and passes them to the chat socket. The
 * builders start from one shared base of type, call id and chat id, and add the members their
 * frame needs. The ChatService methods at the end pair one builder with one sendFrame call and
 * keep no call state of their own.
 */
#include "chat_service/callframes.h"

#include "chat_service/chatservice.h"

namespace {
// The type is read as Latin-1, so callers pass plain ASCII literals.
QJsonObject base(const char* type, const QString& callId, const QString& chatId) {
    return {{QStringLiteral("type"), QLatin1String(type)},
            {QStringLiteral("call_id"), callId},
            {QStringLiteral("chat_id"), chatId}};
}
}  // namespace

namespace CallFrames {
QJsonObject invite(const QString& callId, const QString& chatId, const QString& sdp, bool video) {
    QJsonObject f = base("call_invite", callId, chatId);
    f.insert(QStringLiteral("sdp"), sdp);
    f.insert(QStringLiteral("video"), video);
    return f;
}

QJsonObject answer(const QString& callId, const QString& chatId, const QString& sdp) {
    QJsonObject f = base("call_answer", callId, chatId);
    f.insert(QStringLiteral("sdp"), sdp);
    return f;
}

// Nothing beyond the base is needed here: the type alone tells a decline from a hangup.
QJsonObject decline(const QString& callId, const QString& chatId) { return base("call_decline", callId, chatId); }

QJsonObject hangup(const QString& callId, const QString& chatId) { return base("call_hangup", callId, chatId); }

QJsonObject renegotiate(const QString& callId, const QString& chatId, const QString& sdp) {
    // Carries the same members as an answer, so the receiving side can tell the two apart by type
    // alone.
    QJsonObject f = base("call_renegotiate", callId, chatId);
    f.insert(QStringLiteral("sdp"), sdp);
    return f;
}

QJsonObject ice(const QString& callId, const QString& chatId, const QString& candidate,
                const std::optional<QString>& sdpMid, qint32 sdpMLineIndex) {
    QJsonObject f = base("call_ice", callId, chatId);
    f.insert(QStringLiteral("candidate"), candidate);
    // Written even when it is 0 and when no sdp_mid follows, so the frame still names a media
    // section for a candidate without a mid.
    f.insert(QStringLiteral("sdp_mline_index"), sdpMLineIndex);
    if (sdpMid)
        f.insert(QStringLiteral("sdp_mid"), *sdpMid);
    return f;
}
}  // namespace CallFrames

void ChatService::sendCallInvite(const QString& callId, const QString& chatId, const QString& sdp, bool video) {
    sendFrame(CallFrames::invite(callId, chatId, sdp, video));
}

void ChatService::sendCallAnswer(const QString& callId, const QString& chatId, const QString& sdp) {
    sendFrame(CallFrames::answer(callId, chatId, sdp));
}

void ChatService::sendCallDecline(const QString& callId, const QString& chatId) {
    sendFrame(CallFrames::decline(callId, chatId));
}

void ChatService::sendCallHangup(const QString& callId, const QString& chatId) {
    sendFrame(CallFrames::hangup(callId, chatId));
}

void ChatService::sendCallRenegotiate(const QString& callId, const QString& chatId, const QString& sdp) {
    sendFrame(CallFrames::renegotiate(callId, chatId, sdp));
}

void ChatService::sendCallIce(const QString& callId, const QString& chatId, const QString& candidate,
                              const std::optional<QString>& sdpMid, qint32 sdpMLineIndex) {
    sendFrame(CallFrames::ice(callId, chatId, candidate, sdpMid, sdpMLineIndex));
}
