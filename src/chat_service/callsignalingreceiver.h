#pragma once
#include <QObject>
#include <QString>
#include <optional>

// Where the chat socket's call events go: the call service implements it and
// attaches itself to the chat service, which holds it weakly (a receiver that
// goes away simply stops getting events).
class CallSignalingReceiver : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CallSignalingReceiver() override = default;

    virtual void onCallIncoming(const QString& callId, const QString& chatId, const QString& fromUserId,
                                const QString& fromName, const QString& sdp, bool video) = 0;
    virtual void onCallAnswered(const QString& callId, const QString& sdp) = 0;
    virtual void onCallRenegotiate(const QString& callId, const QString& sdp) = 0;
    virtual void onCallIce(const QString& callId, const QString& candidate, const std::optional<QString>& sdpMid,
                           qint32 sdpMLineIndex) = 0;
    virtual void onCallDeclined(const QString& callId) = 0;
    virtual void onCallEnded(const QString& callId) = 0;
};
