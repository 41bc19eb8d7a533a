// The event dispatcher and the handlers of every incoming socket frame.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>
#include <limits>

#include "platform/l10n.h"
#include "chat_model/recordsupport.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "platform/iso8601.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "platform/saturating.h"

namespace {
// How long a typist stays listed after the latest typing frame for that chat and user.
constexpr double kTypingLifetime = 3.0;

// Members read from a frame: ids are strings, message ids numbers (a
// fraction is cut off); anything else counts as missing.
std::optional<QString> str(const QJsonObject& frame, QLatin1String key) {
    const QJsonValue v = frame.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> int64(const QJsonObject& frame, QLatin1String key) {
    const QJsonValue v = frame.value(key);
    if (!v.isDouble())
        return std::nullopt;
    // The exact reading is tried first because a double holds whole numbers without loss only up
    // to 2^53; a larger id taken through the double could turn into a neighbouring one.
    if (std::optional<qint64> exact = Json::exactInt64(v))
        return exact;
    // Truncation goes towards zero: 42.9 becomes 42 and -1.5 becomes -1.
    const double d = std::trunc(v.toDouble());
    // Out of the 64-bit range (or not finite): not a usable id.
    if (!std::isfinite(d) || d < -9.2233720368547748e18 || d >= 9.2233720368547748e18)
        return std::nullopt;
    // The lower bound is inclusive and the upper one exclusive because -2^63 fits a qint64 and
    // 2^63 does not. Casting a double outside that range would be undefined behaviour.
    return qint64(d);
}

std::optional<bool> boolean(const QJsonObject& frame, QLatin1String key) {
    const QJsonValue v = frame.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

// What a frame that cannot be dispatched looked like, without its content.
QString describeUnparsable(const QByteArray& utf8, qsizetype textLength) {
    // Parses the bytes a second time, which costs nothing on the normal path since dispatch calls
    // this just for rejected frames. The error is tested first because a failed parse yields a
    // null document that is neither array nor object.
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    QString shape;
    if (err.error != QJsonParseError::NoError)
        shape = QStringLiteral("not JSON");
    else if (doc.isArray())
        shape = QStringLiteral("a JSON array");
    else if (doc.isObject())
        shape = QStringLiteral("a JSON object without a string \"type\"");
    else
        shape = QStringLiteral("not a JSON object");
    // The length is that of the received QString in UTF-16 units, not the number of UTF-8 bytes.
    return QStringLiteral("%1 characters, %2").arg(textLength).arg(shape);
}

// No mute time means not muted, and a time that has passed no longer mutes. Both ISO 8601 forms
// are tried, the one with fractional seconds first.
bool isMutedNow(const std::optional<QString>& mutedUntil) {
    if (!mutedUntil)
        return false;
    std::optional<QDateTime> until = Iso8601::parseWithFraction(*mutedUntil);
    if (!until)
        until = Iso8601::parseWithoutFraction(*mutedUntil);
    if (!until)
        return true;  // a time that cannot be read counts as muted
    // The comparison is strict, so a mute until 12:00:00 has ended at 12:00:00 itself.
    return *until > QDateTime::currentDateTimeUtc();
}

using RecordSupport::finish;
}  // namespace

// ---- typed events

std::optional<ChatService::NewMessageEvent> ChatService::NewMessageEvent::fromJson(const QJsonObject& frame,
                                                                                 QString* error) {
    // The reader remembers faults while the members are read, and finish looks at them once at the
    // end. The event may therefore be partly filled in between, but it is handed out only when the
    // reader is still ok.
    Json::Reader r(frame);
    NewMessageEvent e;
    e.type = r.string("type");
    e.message = r.record<Message>("message", &Message::fromJson);
    e.sender = r.optRecord<MessageSender>("sender", &MessageSender::fromJson);
    return finish(r, std::move(e), error);
}

std::optional<ChatService::MessageSentEvent> ChatService::MessageSentEvent::fromJson(const QJsonObject& frame,
                                                                                   QString* error) {
    Json::Reader r(frame);
    MessageSentEvent e;
    e.type = r.string("type");
    // Optional, unlike the message: a frame without it is still valid and takes the plain insert
    // path in handleMessageSent.
    e.clientId = r.optString("clientId");
    e.message = r.record<Message>("message", &Message::fromJson);
    return finish(r, std::move(e), error);
}

std::optional<ChatService::ChatCreatedEvent> ChatService::ChatCreatedEvent::fromJson(const QJsonObject& frame,
                                                                                   QString* error) {
    Json::Reader r(frame);
    ChatCreatedEvent e;
    e.type = r.string("type");
    e.chat = r.record<ChatListItem>("chat", &ChatListItem::fromJson);
    return finish(r, std::move(e), error);
}

// ---- dispatcher

void ChatService::handleWSJSON(const QString& text) { dispatch(text.toUtf8(), text.size()); }

// Parses one socket frame, checks that it is an object with a string type and calls the handler
// for that type. Handlers get the raw object and check their own members, so a frame with missing
// members is dropped there and not here.
void ChatService::dispatch(const QByteArray& utf8, qsizetype textLength) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    // For a document that is not an object this gives an empty object, so the type lookup below is
    // harmless before the checks have run.
    const QJsonObject frame = doc.object();
    const QJsonValue typeValue = frame.value(QLatin1String("type"));
    if (err.error != QJsonParseError::NoError || !doc.isObject() || !typeValue.isString()) {
        // The frame may hold message text or call credentials: only its shape is logged.
        Log::ws().error(QStringLiteral("WS: failed to parse JSON: %1").arg(describeUnparsable(utf8, textLength)));
        return;
    }
    const QString type = typeValue.toString();
    Log::ws().error(QStringLiteral("WS event: %1").arg(type));

    using Handler = void (ChatService::*)(const QJsonObject&);
    // Built on the first call and then shared. It holds member function pointers without an
    // instance, which is why the call below goes through this. A new event type needs an entry
    // here, or it ends up in the unknown-type log.
    static const QHash<QString, Handler> table = {
        {QStringLiteral("new_message"), &ChatService::handleNewMessage},
        {QStringLiteral("message_sent"), &ChatService::handleMessageSent},
        {QStringLiteral("message_edited"), &ChatService::handleMessageEdited},
        {QStringLiteral("message_deleted"), &ChatService::handleMessageDeleted},
        {QStringLiteral("typing"), &ChatService::handleTyping},
        {QStringLiteral("online"), &ChatService::handleOnline},
        {QStringLiteral("read_receipt"), &ChatService::handleReadReceipt},
        {QStringLiteral("delivery"), &ChatService::handleDelivery},
        {QStringLiteral("chat_created"), &ChatService::handleChatCreated},
        {QStringLiteral("chat_updated"), &ChatService::handleChatUpdated},
        {QStringLiteral("member_added"), &ChatService::handleMemberAdded},
        {QStringLiteral("member_removed"), &ChatService::handleMemberRemoved},
        {QStringLiteral("role_changed"), &ChatService::handleRoleChanged},
        {QStringLiteral("user_updated"), &ChatService::handleUserUpdated},
        {QStringLiteral("message_pinned"), &ChatService::handleMessagePinned},
        {QStringLiteral("call_incoming"), &ChatService::handleCallIncoming},
        {QStringLiteral("call_answered"), &ChatService::handleCallAnswered},
        {QStringLiteral("call_renegotiate"), &ChatService::handleCallRenegotiate},
        {QStringLiteral("call_ice"), &ChatService::handleCallIceEvent},
        {QStringLiteral("call_declined"), &ChatService::handleCallDeclined},
        {QStringLiteral("call_ended"), &ChatService::handleCallEnded},
        {QStringLiteral("login_notification"), &ChatService::handleLoginNotification},
    };
    if (const auto it = table.constFind(type); it != table.cend()) {
        (this->*(*it))(frame);
        return;
    }
    // Types without a handler of their own: an error is logged with its code and text, where
    // missing parts read as empty, and a pong needs no reaction.
    if (type == QLatin1String("error")) {
        Log::ws().error(QStringLiteral("WS error: %1 %2")
                            .arg(str(frame, QLatin1String("code")).value_or(QString()),
                                 str(frame, QLatin1String("message")).value_or(QString())));
        return;
    }
    if (type == QLatin1String("pong"))
        return;
    Log::ws().error(QStringLiteral("WS unknown type: %1").arg(type));
}

// ---- message events

void ChatService::handleNewMessage(const QJsonObject& frame) {
    // Stores a pushed message, then updates the unread count, alerts the user and refreshes the
    // chat's row. The order matters: the gap start is noted before the store changes, and the
    // unread test runs before the row's messageSeq is raised.
    std::optional<NewMessageEvent> event = NewMessageEvent::fromJson(frame);
    if (!event)
        return;
    Message message = std::move(event->message);
    // The sender may stand beside the message in the frame instead of inside it; one inside the
    // message wins.
    if (!message.sender)
        message.sender = event->sender;
    const bool fromOthers = message.senderId != m_currentUserId;
    // Must precede insertMessage, since it asks the store for its last message. Afterwards the
    // answer could be the pushed message itself, and the gap below it would go unnoticed.
    notePushedMessage(message.chatId);
    m_store->insertMessage(message);
    // Kept together with its origin while pushes are being recorded during a fetch.
    if (m_recordingPushes)
        m_pushedDuringFetch.push_back({message, fromOthers});

    if (fromOthers) {
        if (m_notifier->activeChatId() == std::optional<QString>(message.chatId)) {
            m_feedback->impactLight(0.5);
            m_feedback->playIncoming();
        }
        // A message for a chat outside the list is stored all the same, but it raises no unread
        // count and no notification.
        const int row = m_chats.indexOf(message.chatId);
        if (row >= 0) {
            // Counts just messages above the newest one the row knows. With messageSeq at 10,
            // message 11 adds one unread and updateChatAfterMessage then sets messageSeq to 11, so
            // a second delivery of 11 adds nothing.
            if (m_chats.at(row).messageSeq < message.id)
                m_chats.modifyAt(row, [](ChatListItem& c) { c.unreadCount = Saturating::add(c.unreadCount, 1); });
            const ChatListItem& chat = m_chats.at(row);
            if (!isMutedNow(chat.mutedUntil)) {
                // A missing or non-boolean flag counts as not silent.
                const bool silent = boolean(frame, QLatin1String("silent")).value_or(false);
                m_notifier->notifyMessage(message.chatId, chat.displayName(ownerId(), std::nullopt),
                                          notificationBody(message), silent);
            }
        }
    }
    // Runs for the user's own messages too, so the row follows what was sent from elsewhere.
    updateChatAfterMessage(message);
    fillGapAfterPush(message.chatId);
}

void ChatService::notePushedMessage(const QString& chatId) {
    // Behind, a pushed message may lie above messages the cache lacks: the
    // chat's gap starts after what the cache held before the first of them
    // (a chat with nothing cached loads its newest page when it is opened).
    if (!m_behind || m_heldUpTo.contains(chatId))
        return;
    // The first position noted for a chat stands. If the cache held up to 40 and messages 45 and
    // 46 are pushed, 40 is noted for 45, and the check above returns for 46, so the gap still
    // starts after 40.
    if (const qint64 held = m_store->lastMessageSeq(chatId); held > 0)
        m_heldUpTo.insert(chatId, held);
}

void ChatService::fillGapAfterPush(const QString& chatId) {
    // A chat list fetch under way or queued fills the gaps itself.
    const auto it = m_heldUpTo.constFind(chatId);
    // Filling needs a noted gap start and an open socket, and must not already be running for this
    // chat. A chat list fetch holds it back only when it belongs to the current account epoch; one
    // left over from an earlier epoch does not count.
    if (it == m_heldUpTo.cend() || m_fillingGaps.contains(chatId) || !socketIsOpen() || m_chatsRefetchQueued ||
        (m_chatsFetch && m_chatsFetch->epoch == m_accountEpoch))
        return;
    fillGap(chatId, *it);
}

// Picks the first description that applies: the text, then the first media item, then a general
// phrase. Further media items are not mentioned, so three photos read like one.
QString ChatService::notificationBody(const Message& message) {
    if (message.text && !message.text->isEmpty())
        return *message.text;
    const L10n& l10n = L10n::shared();
    if (!message.media.isEmpty()) {
        const MediaItem& first = message.media.first();
        // Tested before the audio case, so an item that passes both tests is announced as a voice
        // message and not by its track name.
        if (first.isVoice())
            return QStringLiteral("\U0001F3A4 ") + l10n.localized(QStringLiteral("voice_message"));
        if (first.isAudioType())
            return QStringLiteral("\U0001F3B5 ") + first.trackName();
        if (first.type.startsWith(QLatin1String("image/")))
            return QStringLiteral("\U0001F4F7 ") + l10n.localized(QStringLiteral("photo"));
        return QStringLiteral("\U0001F4CE ") + first.displayName();
    }
    return l10n.localized(QStringLiteral("new_message"));
}

// Handles the server's confirmation of a sent message. It takes the same steps as a pushed message
// but without unread count, sound or notification.
void ChatService::handleMessageSent(const QJsonObject& frame) {
    std::optional<MessageSentEvent> event = MessageSentEvent::fromJson(frame);
    if (!event)
        return;
    // As with pushed messages, the gap start has to be read before the store changes.
    notePushedMessage(event->message.chatId);
    if (event->clientId) {
        // Directly connected slots run inside this emit, so they see the store before the
        // optimistic entry has been replaced.
        emit messageAcknowledged(*event->clientId, event->message);
        m_store->replaceOptimistic(*event->clientId, event->message);
    } else {
        // Without a client id there is no local entry to match, so the message is added like a
        // pushed one.
        m_store->insertMessage(event->message);
    }
    // The flag is false because the message is the user's own and must not be taken for one from
    // others.
    if (m_recordingPushes)
        m_pushedDuringFetch.push_back({event->message, false});
    updateChatAfterMessage(event->message);
    fillGapAfterPush(event->message.chatId);
}

void ChatService::updateChatAfterMessage(const Message& message) {
    const int row = m_chats.indexOf(message.chatId);
    if (row < 0)
        return;
    m_chats.modifyAt(row, [&message](ChatListItem& c) {
        c.lastMessageAt = message.createdAt;
        c.lastMessagePreview = message.listPreview();
        // Never moves back: with messageSeq at 12, message 9 leaves it at 12. The unread test in
        // handleNewMessage and the edit check rely on this.
        c.messageSeq = std::max(c.messageSeq, message.id);
    });
    sortChats();
}

void ChatService::handleMessageEdited(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    const std::optional<qint64> messageId = int64(frame, QLatin1String("message_id"));
    if (!chatId || !messageId)
        return;
    // A missing text is treated like an empty one and is stored as such.
    const QString text = str(frame, QLatin1String("text")).value_or(QString());
    m_store->editMessage(*chatId, *messageId, text, str(frame, QLatin1String("edited_at")));
    // An edit of the newest message shows in the row's preview.
    const int row = m_chats.indexOf(*chatId);
    // With messageSeq at 20, an edit of message 18 stops here with just the store changed, while
    // an edit of 20 goes on to the preview.
    if (row < 0 || *messageId < m_chats.at(row).messageSeq)
        return;
    if (text.isEmpty()) {
        // An empty text cannot serve as the preview, for instance when a media message lost its
        // caption. The preview is derived again from the store, which already holds the edit.
        refreshChatPreview(*chatId);
        return;
    }
    m_chats.modifyAt(row, [&text](ChatListItem& c) { c.lastMessagePreview = text; });
    saveChats();
}

void ChatService::handleMessageDeleted(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    const std::optional<qint64> messageId = int64(frame, QLatin1String("message_id"));
    if (!chatId || !messageId)
        return;
    m_store->deleteMessage(*messageId, *chatId);
    // The preview is read back from the store, so the deletion has to come first. This runs for
    // older messages as well, where it arrives at the same newest message.
    refreshChatPreview(*chatId);
}

// Rebuilds the row's time and preview from the cached messages, taking the last of the list as the
// newest.
void ChatService::refreshChatPreview(const QString& chatId) {
    const int row = m_chats.indexOf(chatId);
    if (row < 0)
        return;
    // No result and an empty result differ: without a result the row stays as it is, while an
    // empty list clears the preview.
    const std::optional<QList<Message>> messages = m_store->messagesOrNil(chatId, 100);
    if (!messages)
        return;
    m_chats.modifyAt(row, [&messages](ChatListItem& c) {
        if (messages->isEmpty()) {
            // The time of the last message is left alone, so a chat that has become empty keeps
            // the one it had.
            c.lastMessagePreview.reset();
        } else {
            c.lastMessageAt = messages->last().createdAt;
            c.lastMessagePreview = messages->last().listPreview();
        }
    });
    sortChats();
    saveChats();
}

void ChatService::handleMessagePinned(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    if (!chatId)
        return;
    // A missing message id is passed on as empty, which clears the pin. A missing scope means the
    // pin is for all.
    applyPinned(*chatId, int64(frame, QLatin1String("message_id")),
                str(frame, QLatin1String("scope")).value_or(QStringLiteral("all")));
}

void ChatService::applyPinned(const QString& chatId, const std::optional<qint64>& messageId, const QString& scope) {
    // Any scope other than "me" changes the shared pin; the two pins are separate fields and do
    // not overwrite each other.
    const bool mine = scope == QLatin1String("me");
    const auto pin = [mine, &messageId](ChatListItem& c) {
        if (mine)
            c.myPinnedMessageId = messageId;
        else
            c.pinnedMessageId = messageId;
    };
    // The chat may be in either list, so the change is offered to both.
    m_chats.modify(chatId, pin);
    m_archivedChats.modify(chatId, pin);
    saveChats();
}

// ---- presence and receipts

void ChatService::handleTyping(const QJsonObject& frame) {
    // Lists the user as typing and arms a timer that takes the entry away again unless a later
    // frame renews it.
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    const std::optional<QString> userId = str(frame, QLatin1String("user_id"));
    if (!chatId || !userId)
        return;
    const QString key = *chatId + QLatin1Char(':') + *userId;
    // Gives this frame a token of its own. Say a first frame gets 7 and the next one from the same
    // user gets 8: the timer of 7 finds 8 stored and does nothing, and the timer of 8 removes the
    // typist. Timers thus never need to be cancelled.
    const quint64 token = ++m_typingCounter;
    m_typingTokens.insert(key, token);
    QSet<QString>& typists = m_typingUsers[*chatId];
    // A repeated frame merely renews the token; listeners hear of it only when the set really
    // changes.
    if (!typists.contains(*userId)) {
        typists.insert(*userId);
        emit typingUsersChanged();
    }
    const QString chat = *chatId;
    const QString user = *userId;
    Clock::singleShot(kTypingLifetime, this, [this, key, token, chat, user] {
        const auto it = m_typingTokens.constFind(key);
        if (it == m_typingTokens.cend() || *it != token)
            return;  // a later event of the same user renewed it (or the account changed)
        m_typingTokens.remove(key);
        const auto set = m_typingUsers.find(chat);
        if (set == m_typingUsers.end())
            return;
        set->remove(user);
        // An empty set is erased, so chats where nobody types any more leave no entry behind.
        if (set->isEmpty())
            m_typingUsers.erase(set);
        emit typingUsersChanged();
    });
}

void ChatService::handleOnline(const QJsonObject& frame) {
    const std::optional<QString> userId = str(frame, QLatin1String("user_id"));
    const std::optional<bool> online = boolean(frame, QLatin1String("is_online"));
    if (!userId || !online)
        return;
    // A user the account does not know is not remembered as online.
    const bool remembered = !*online || isKnownUser(*userId);
    // Worked out before the set is touched, since afterwards the old membership is gone. Going
    // online counts as a change only for a remembered user not yet in the set, going offline only
    // for one who was in it.
    const bool changed = *online ? remembered && !m_onlineUsers.contains(*userId) : m_onlineUsers.contains(*userId);
    // The else branch also takes an unknown user reported as online, who is thereby kept out of
    // the set.
    if (*online && remembered)
        m_onlineUsers.insert(*userId);
    else
        m_onlineUsers.remove(*userId);
    if (changed)
        emit onlineUsersChanged();
    Log::ws().error(QStringLiteral("Online: user=%1 isOnline=%2 total=%3")
                        .arg(*userId, *online ? QStringLiteral("true") : QStringLiteral("false"))
                        .arg(m_onlineUsers.size()));
    const std::optional<QString> lastSeen = str(frame, QLatin1String("last_seen_at"));
    const QList<ChatListItem>& rows = m_chats.items();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!rows[i].otherUser || rows[i].otherUser->id != *userId)
            continue;
        m_chats.modifyAt(int(i), [&](ChatListItem& c) {
            c.otherUser->isOnline = *online;
            // A given time is always taken over. Without one, going offline clears the old time
            // because it is out of date, while coming online leaves it.
            if (lastSeen)
                c.otherUser->lastSeenAt = *lastSeen;
            else if (!*online)
                c.otherUser->lastSeenAt.reset();
        });
        break;
    }
}

// Applies a read position to the row and then the store. The user's own receipt moves the unread
// count; one from somebody else moves the position shown for the other side.
void ChatService::handleReadReceipt(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    const std::optional<QString> userId = str(frame, QLatin1String("user_id"));
    const std::optional<qint64> messageId = int64(frame, QLatin1String("message_id"));
    if (!chatId || !userId || !messageId)
        return;
    Log::ws().notice(QStringLiteral("Read: chat=%1 user=%2 msg=%3").arg(*chatId, *userId).arg(*messageId));
    const qint64 id = *messageId;
    if (m_currentUserId && *userId == *m_currentUserId) {
        // Read on another device. Positions never move back: a receipt that
        // arrives late keeps the higher one.
        noteReadDuringFetch(*chatId, id);
        m_chats.modify(*chatId, [id](ChatListItem& c) {
            c.lastReadId = std::max(c.lastReadId, id);
            // Counted afresh from the two positions instead of being lowered step by step. With
            // messageSeq 15 and lastReadId 10, a receipt for 13 recounts from 13 to 15; a late
            // receipt for 11 keeps 13 and gives the same count again.
            c.unreadCount = Saturating::countBetween(c.lastReadId, c.messageSeq);
        });
    } else {
        m_chats.modify(*chatId, [id](ChatListItem& c) {
            if (c.otherUser)
                c.otherUser->lastReadId = std::max(c.otherUser->lastReadId, id);
        });
        // Group positions are raised only for chats that already have a read state; this does not
        // create one.
        const auto group = m_groupReadState.find(*chatId);
        if (group != m_groupReadState.end()) {
            // A user without a position yet is inserted with 0 and then raised to the receipt's
            // id.
            qint64& position = (*group)[*userId];
            position = std::max(position, id);
        }
    }
    // Reached for the user's own receipts and those of others, and also when the chat is not in
    // the list.
    m_store->markReadUpTo(*chatId, id);
}

void ChatService::handleDelivery(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    const std::optional<QString> userId = str(frame, QLatin1String("user_id"));
    const std::optional<qint64> messageId = int64(frame, QLatin1String("message_id"));
    if (!chatId || !userId || !messageId)
        return;
    Log::ws().notice(QStringLiteral("Delivery: chat=%1 user=%2 msg=%3").arg(*chatId, *userId).arg(*messageId));
    const int row = m_chats.indexOf(*chatId);
    if (row < 0)
        return;
    const qint64 id = *messageId;
    const std::optional<OtherUser>& peer = m_chats.at(row).otherUser;
    // Copied before the row is changed, because peer refers into that row. Read afterwards it
    // would already equal id, and the feedback test below would fail for each new delivery.
    // Without a peer the value is 0.
    const qint64 previous = peer ? peer->lastDeliveredId : 0;
    if (peer && id > previous)
        m_chats.modifyAt(row, [id](ChatListItem& c) { c.otherUser->lastDeliveredId = id; });
    // With 30 known for the peer, a delivery of 32 is stored and gives feedback; a later one of 31
    // does neither. Deliveries to the user's own devices stay quiet.
    if (previous < id && userId != m_currentUserId) {
        m_feedback->impactSoft(0.65);
        m_feedback->playDelivered();
    }
}

// ---- chats, members, users

void ChatService::handleChatCreated(const QJsonObject& frame) {
    std::optional<ChatCreatedEvent> event = ChatCreatedEvent::fromJson(frame);
    // A chat already in the list keeps its row, so a repeated event adds no duplicate.
    if (!event || m_chats.indexOf(event->chat.id) >= 0)
        return;
    m_chats.append(event->chat);
    sortChats();
}

void ChatService::handleChatUpdated(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    if (!chatId)
        return;
    const std::optional<QString> title = str(frame, QLatin1String("title"));
    // Presence and value are read apart: an avatar_url of null removes the avatar, while a frame
    // without the key leaves it as it is. A missing title leaves the title unchanged.
    const bool hasAvatar = frame.contains(QLatin1String("avatar_url"));
    const std::optional<QString> avatar = str(frame, QLatin1String("avatar_url"));
    const bool found = m_chats.modify(*chatId, [&](ChatListItem& c) {
        if (title)
            c.title = *title;
        if (hasAvatar)
            c.avatarUrl = avatar;
    });
    if (found)
        saveChats();
}

namespace {
// The guarded pointer is taken by value so that the coroutine holds its own copy and can tell
// whether the service still exists.
QCoro::Task<> fetchChatsOf(QPointer<ChatService> service) {
    if (service)
        co_await service->fetchChats();
}
}  // namespace

void ChatService::refetchChatsLater() {
    // An event says the list changed: a fetch already under way may have been
    // answered before the change, so one more follows it (however many events
    // come meanwhile).
    if (m_chatsFetch && m_chatsFetch->epoch == m_accountEpoch && m_chatsFetch->owner == ownerId()) {
        // Reached only when the running fetch has the current epoch and owner; a fetch left over
        // from another account does not delay a new one.
        m_chatsRefetchQueued = true;
        return;
    }
    // The task is dropped on purpose: QCoro starts a coroutine at once and lets it run on without
    // its handle.
    fetchChatsOf(this);
}

void ChatService::handleMemberAdded(const QJsonObject& frame) {
    // The refetch does not depend on the frame's members; without a chat id just the notification
    // below falls away.
    refetchChatsLater();
    notifyMembersChanged(str(frame, QLatin1String("chat_id")));
}

void ChatService::handleMemberRemoved(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    const std::optional<QString> userId = str(frame, QLatin1String("user_id"));
    if (!chatId || !userId)
        return;
    // When the user was removed, the chat itself goes. Otherwise the chat remains and the list is
    // fetched again to pick up the change.
    if (m_currentUserId && *userId == *m_currentUserId)
        removeChat(*chatId);
    else
        refetchChatsLater();
    notifyMembersChanged(chatId);
}

void ChatService::handleRoleChanged(const QJsonObject& frame) {
    const std::optional<QString> chatId = str(frame, QLatin1String("chat_id"));
    if (!chatId)
        return;
    Log::ws().notice(QStringLiteral("RoleChanged: chat=%1 user=%2 role=%3")
                         .arg(*chatId, str(frame, QLatin1String("user_id")).value_or(QString()),
                              str(frame, QLatin1String("role")).value_or(QString())));
    // The role and user id of the frame are merely logged; the row is not changed here but left to
    // the refetch.
    refetchChatsLater();
    notifyMembersChanged(chatId);
}

void ChatService::notifyMembersChanged(const std::optional<QString>& chatId) {
    if (!chatId)
        return;
    NotificationCenter::defaultCenter().post(NotificationName::chatMembersChanged,
                                             {{QStringLiteral("chat_id"), *chatId}});
    // Member read positions are reloaded only for chats that already keep them.
    if (m_groupReadState.contains(*chatId))
        reseedMembers(*chatId);
}

// The chat id is taken by value because the coroutine goes on after the caller's string may be
// gone.
QCoro::Task<> ChatService::reseedMembers(QString chatId) {
    QPointer<ChatService> self(this);
    // Remembered before the wait: by the time the members arrive, the service may be deleted or
    // the account changed. The check afterwards tests self first, since reading m_accountEpoch
    // needs a living object.
    const quint64 epoch = m_accountEpoch;
    const std::optional<QList<ChatMember>> members = co_await loadMembers(chatId);
    // A failed fetch keeps the positions known so far.
    if (!self || epoch != m_accountEpoch || !members)
        co_return;
    seedGroupReadState(chatId, *members);
}

void ChatService::handleUserUpdated(const QJsonObject& frame) {
    const std::optional<QString> userId = str(frame, QLatin1String("user_id"));
    if (!userId)
        return;
    const std::optional<QString> firstName = str(frame, QLatin1String("first_name"));
    const std::optional<QString> lastName = str(frame, QLatin1String("last_name"));
    const std::optional<QString> username = str(frame, QLatin1String("username"));
    // As for chats, a null avatar clears the old one and an absent key keeps it.
    const bool hasAvatar = frame.contains(QLatin1String("avatar_url"));
    const std::optional<QString> avatar = str(frame, QLatin1String("avatar_url"));
    const QList<ChatListItem>& rows = m_chats.items();
    // Goes through all rows by index, since modifyAt changes the very list being walked. Names
    // absent from the frame keep their old values.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!rows[i].otherUser || rows[i].otherUser->id != *userId)
            continue;
        m_chats.modifyAt(int(i), [&](ChatListItem& c) {
            OtherUser& u = *c.otherUser;
            if (firstName)
                u.firstName = *firstName;
            if (lastName)
                u.lastName = *lastName;
            if (username)
                u.username = *username;
            if (hasAvatar)
                u.avatarUrl = avatar;
        });
    }
}

void ChatService::handleLoginNotification(const QJsonObject& frame) {
    // Without a usable message the fixed English text is posted, so listeners get a text in either
    // case.
    const QString text = str(frame, QLatin1String("message")).value_or(QStringLiteral("New login detected"));
    Log::ws().error(QStringLiteral("Login notification: %1").arg(text));
    NotificationCenter::defaultCenter().post(NotificationName::loginNotification, {{QStringLiteral("message"), text}});
}

// ---- calls: handed on unchanged, when a receiver is attached

void ChatService::handleCallIncoming(const QJsonObject& frame) {
    const auto callId = str(frame, QLatin1String("call_id"));
    const auto chatId = str(frame, QLatin1String("chat_id"));
    const auto from = str(frame, QLatin1String("from_user_id"));
    const auto fromName = str(frame, QLatin1String("from_name"));
    const auto sdp = str(frame, QLatin1String("sdp"));
    // An incoming call needs all five strings and an attached receiver; if one is lacking, the
    // frame is dropped without a reply. Only video has a default, which is false.
    if (!callId || !chatId || !from || !fromName || !sdp || !m_callReceiver)
        return;
    m_callReceiver->onCallIncoming(*callId, *chatId, *from, *fromName, *sdp,
                                   boolean(frame, QLatin1String("video")).value_or(false));
}

void ChatService::handleCallAnswered(const QJsonObject& frame) {
    const auto callId = str(frame, QLatin1String("call_id"));
    const auto sdp = str(frame, QLatin1String("sdp"));
    if (callId && sdp && m_callReceiver)
        m_callReceiver->onCallAnswered(*callId, *sdp);
}

void ChatService::handleCallRenegotiate(const QJsonObject& frame) {
    const auto callId = str(frame, QLatin1String("call_id"));
    const auto sdp = str(frame, QLatin1String("sdp"));
    if (callId && sdp && m_callReceiver)
        m_callReceiver->onCallRenegotiate(*callId, *sdp);
}

void ChatService::handleCallIceEvent(const QJsonObject& frame) {
    const auto callId = str(frame, QLatin1String("call_id"));
    const auto candidate = str(frame, QLatin1String("candidate"));
    if (!callId || !candidate || !m_callReceiver)
        return;
    // A missing or non-numeric index counts as 0.
    qint32 index = 0;
    if (const std::optional<qint64> raw = int64(frame, QLatin1String("sdp_mline_index"))) {
        // An index a media section cannot have: the candidate is unusable.
        if (*raw < std::numeric_limits<qint32>::min() || *raw > std::numeric_limits<qint32>::max())
            return;
        // The cast cannot lose anything after the range check: 3000000000 is above 2147483647 and
        // has already been dropped, while 1 passes unchanged.
        index = qint32(*raw);
    }
    // A missing mid stays empty instead of becoming an empty string, so the receiver can tell the
    // two apart.
    m_callReceiver->onCallIce(*callId, *candidate, str(frame, QLatin1String("sdp_mid")), index);
}

void ChatService::handleCallDeclined(const QJsonObject& frame) {
    const auto callId = str(frame, QLatin1String("call_id"));
    // Ending a call takes no more than its id, so this and call_ended still work when other
    // members are absent.
    if (callId && m_callReceiver)
        m_callReceiver->onCallDeclined(*callId);
}

void ChatService::handleCallEnded(const QJsonObject& frame) {
    const auto callId = str(frame, QLatin1String("call_id"));
    if (callId && m_callReceiver)
        m_callReceiver->onCallEnded(*callId);
}
