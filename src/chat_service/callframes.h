#pragma once
#include <QJsonObject>
#include <QString>
#include <optional>

// The outgoing call-signalling frames. They are written once, never
// acknowledged, retried or queued: without a socket they are lost, and the
// call service's own timers end a call whose signalling does not get through.
namespace CallFrames {
QJsonObject invite(const QString& callId, const QString& chatId, const QString& sdp, bool video);
QJsonObject answer(const QString& callId, const QString& chatId, const QString& sdp);
QJsonObject decline(const QString& callId, const QString& chatId);
QJsonObject hangup(const QString& callId, const QString& chatId);
QJsonObject renegotiate(const QString& callId, const QString& chatId, const QString& sdp);
// "sdp_mid" only when the candidate has one.
QJsonObject ice(const QString& callId, const QString& chatId, const QString& candidate,
                const std::optional<QString>& sdpMid, qint32 sdpMLineIndex);
}  // namespace CallFrames
