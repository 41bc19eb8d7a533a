/*
 * Records what the chat service reports to its notification, feedback and call hooks, and steers
 * the chats and sockets of the test server. The fakes append each report to a public list in order
 * of arrival, so a test triggers something and then compares the list. The ChatControls functions
 * build a JSON body, post it through TestServer::control and hand back the answer or one field of
 * it. A field missing from the answer reads as 0 or as an empty value, so a count of 0 can also
 * mean that the control gave no such field.
 */
#pragma once
// Shared pieces of the chat service tests: recording fakes of the
// notification, feedback and call hooks, and the test service's chat controls.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "chat_service/callsignalingreceiver.h"
#include "chat_service/chathooks.h"
#include "support/testserver.h"

// A test sets active to choose what activeChatId() answers; it starts as nullopt, meaning no chat.
// Calls are recorded whatever active holds, because the fake does no filtering of its own.
struct FakeNotifier : ChatNotifier {
    struct Call {
        QString chatId, title, body;
        bool silent = false;
    };
    std::optional<QString> active;
    QList<Call> calls;
    std::optional<QString> activeChatId() const override { return active; }
    void notifyMessage(const QString& chatId, const QString& title, const QString& body, bool silent) override {
        calls.push_back({chatId, title, body, silent});
    }
};

struct FakeFeedback : ChatFeedback {
    QStringList calls;  // "delivered", "incoming", "soft 0.65", "light 0.5"
    void playDelivered() override { calls << QStringLiteral("delivered"); }
    void playIncoming() override { calls << QStringLiteral("incoming"); }
    // QString::arg writes a double in its short form without trailing zeros, so 0.65 is recorded
    // as "soft 0.65" and 1.0 as "soft 1". Expected strings have to be spelled that way.
    void impactSoft(double i) override { calls << QStringLiteral("soft %1").arg(i); }
    void impactLight(double i) override { calls << QStringLiteral("light %1").arg(i); }
};

class FakeCallReceiver : public CallSignalingReceiver {
public:
    QStringList calls;
    void onCallIncoming(const QString& callId, const QString& chatId, const QString& fromUserId,
                        const QString& fromName, const QString& sdp, bool video) override {
        // All six values go into one arg() call, which replaces the placeholders in a single pass.
        // Chained calls would take a "%1" inside a name or an sdp for a placeholder.
        calls << QStringLiteral("incoming %1 %2 %3 %4 %5 %6")
                     .arg(callId, chatId, fromUserId, fromName, sdp, video ? QStringLiteral("video") : QStringLiteral("audio"));
    }
    void onCallAnswered(const QString& callId, const QString& sdp) override {
        calls << QStringLiteral("answered %1 %2").arg(callId, sdp);
    }
    void onCallRenegotiate(const QString& callId, const QString& sdp) override {
        calls << QStringLiteral("renegotiate %1 %2").arg(callId, sdp);
    }
    void onCallIce(const QString& callId, const QString& candidate, const std::optional<QString>& sdpMid,
                   qint32 index) override {
        calls << QStringLiteral("ice %1 %2 %3 %4").arg(callId, candidate, sdpMid.value_or(QStringLiteral("<none>"))).arg(index);
    }
    void onCallDeclined(const QString& callId) override { calls << QStringLiteral("declined %1").arg(callId); }
    void onCallEnded(const QString& callId) override { calls << QStringLiteral("ended %1").arg(callId); }
};

// The test service's chat and socket controls.
namespace ChatControls {
// Returns an empty string when "id" is missing or is not a JSON string. Message ids are numbers,
// so tests read those with toInteger() instead.
inline QString idOf(const QJsonObject& o) { return o.value(QStringLiteral("id")).toString(); }

// The extra fields are copied first and the named arguments inserted over them, so a "type" or
// "member_ids" in extra is replaced by the argument.
inline QJsonObject createChat(TestServer& s, const QString& type, const QStringList& members,
                              const QJsonObject& extra = {}) {
    QJsonObject body = extra;
    body.insert(QStringLiteral("type"), type);
    body.insert(QStringLiteral("member_ids"), QJsonArray::fromStringList(members));
    return s.control("POST", QStringLiteral("chats/create"), body);
}

// Sets fields of one user's membership, such as "archived_at", "pinned_at" or "last_read_id". The
// two ids are inserted last and win over the same keys in fields.
inline QJsonObject setMember(TestServer& s, const QString& chatId, const QString& userId, const QJsonObject& fields) {
    QJsonObject body = fields;
    body.insert(QStringLiteral("chat_id"), chatId);
    body.insert(QStringLiteral("user_id"), userId);
    return s.control("POST", QStringLiteral("chats/member"), body);
}

// A message stored by the service; with deliver, also pushed as "new_message"
// to every member's sockets.
inline QJsonObject postMessage(TestServer& s, const QString& chatId, const QString& senderId, const QString& text,
                               bool deliver, const QJsonObject& extra = {}) {
    // The arguments replace equal keys in extra, which suits optional fields such as "created_at".
    // The answer is the stored message itself: tests decode it with Message::fromJson or take its
    // "id".
    QJsonObject body = extra;
    body.insert(QStringLiteral("chat_id"), chatId);
    body.insert(QStringLiteral("sender_id"), senderId);
    body.insert(QStringLiteral("text"), text);
    body.insert(QStringLiteral("deliver"), deliver);
    return s.control("POST", QStringLiteral("chats/message"), body);
}

// Sends a frame given as a JSON value and returns the answer's "sent" count. Use pushText for a
// string that must go out as it stands, even if it is not valid JSON.
inline int push(TestServer& s, const QString& userId, const QJsonValue& frame) {
    return s.control("POST", QStringLiteral("ws/push"), {{QStringLiteral("user_id"), userId}, {QStringLiteral("frame"), frame}})
        .value(QStringLiteral("sent")).toInt();
}
inline int pushText(TestServer& s, const QString& userId, const QString& text) {
    return s.control("POST", QStringLiteral("ws/push"), {{QStringLiteral("user_id"), userId}, {QStringLiteral("text"), text}})
        .value(QStringLiteral("sent")).toInt();
}
// JSON cannot carry raw bytes, so they travel as base64. That is plain ASCII, which fromLatin1
// converts without loss.
inline int pushBinary(TestServer& s, const QString& userId, const QByteArray& data) {
    return s.control("POST", QStringLiteral("ws/push"),
                     {{QStringLiteral("user_id"), userId}, {QStringLiteral("binary_b64"), QString::fromLatin1(data.toBase64())}})
        .value(QStringLiteral("sent")).toInt();
}

// Closes the user's sockets with a close frame of that code, or drops them.
inline int closeSockets(TestServer& s, const QString& userId, int code, bool drop = false) {
    // Both the code and the drop flag are in the request every time; a caller that drops the
    // sockets still has to pass some code, for example 0.
    return s.control("POST", QStringLiteral("ws/close"),
                     {{QStringLiteral("user_id"), userId}, {QStringLiteral("code"), code}, {QStringLiteral("drop"), drop}})
        .value(QStringLiteral("closed")).toInt();
}

// From now on the user's socket upgrades wait, before the service answers
// them, until released; heldUpgrades counts those waiting.
inline void holdUpgrades(TestServer& s, const QString& userId) {
    s.control("POST", QStringLiteral("ws/hold"), {{QStringLiteral("user_id"), userId}});
}
inline int releaseUpgrades(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/release"), {{QStringLiteral("user_id"), userId}})
        .value(QStringLiteral("released")).toInt();
}
inline int heldUpgrades(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/held"), {{QStringLiteral("user_id"), userId}})
        .value(QStringLiteral("waiting")).toInt();
}

// From now on the user's socket upgrades are refused (503) while the REST
// routes go on answering, until accepted again.
inline void refuseUpgrades(TestServer& s, const QString& userId) {
    s.control("POST", QStringLiteral("ws/refuse"), {{QStringLiteral("user_id"), userId}});
}
// How many upgrades were refused so far.
inline int acceptUpgrades(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/accept"), {{QStringLiteral("user_id"), userId}})
        .value(QStringLiteral("refused")).toInt();
}

// The answer holds the arrays "opened" and "open", whose sizes openedCount and openCount return.
// Each call asks the server again, so both can be polled inside QTRY_COMPARE.
inline QJsonObject connections(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/connections"), {{QStringLiteral("user_id"), userId}});
}
inline int openedCount(TestServer& s, const QString& userId) {
    return connections(s, userId).value(QStringLiteral("opened")).toArray().size();
}
inline int openCount(TestServer& s, const QString& userId) {
    return connections(s, userId).value(QStringLiteral("open")).toArray().size();
}
inline int pings(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/pings"), {{QStringLiteral("user_id"), userId}}).value(QStringLiteral("count")).toInt();
}
// Frames the service received from the user, optionally of one type.
inline QJsonArray frames(TestServer& s, const QString& userId, const QString& type = {}) {
    QJsonObject body{{QStringLiteral("user_id"), userId}};
    // Without a type the key is left out altogether, which asks for frames of every type rather
    // than for those whose type is empty.
    if (!type.isEmpty())
        body.insert(QStringLiteral("type"), type);
    return s.control("POST", QStringLiteral("ws/frames"), body).value(QStringLiteral("frames")).toArray();
}
}  // namespace ChatControls
