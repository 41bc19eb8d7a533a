// REST reads: the chat list with its gap fill, the archive, message pages,
// members and users, and the group read positions.
#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonValue>

#include "chat_model/chatordering.h"
#include "chat_model/messagechange.h"
#include "chat_service/chatservice.h"
#include "chat_service/messageoperations.h"
#include "platform/apipath.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "platform/saturating.h"
#include "platform/urlencoding.h"

namespace {
// Also the test for more to come: a page holding this many messages counts as full, so fillGap
// asks again and fetchMessages returns true. A history that ends exactly on a full page costs one
// more request.
constexpr int kPageSize = 50;
constexpr int kChatListAttempts = 3;
// With three attempts the waits are 0.8 after the first failure and 1.6 after the second; the
// third is followed by none.
constexpr double kChatListPause = 0.8;  // times the attempt number

// Parsing and decoding report through the same error string and both fail as an empty optional, so
// a caller has one case to handle. T has to be named at the call, as it can't be deduced from
// Decode.
template <class T, class Decode>
std::optional<T> decodeReply(const QByteArray& bytes, Decode decode, QString* error) {
    const std::optional<Json::Value> value = Json::Value::parse(bytes, error);
    if (!value)
        return std::nullopt;
    return decode(*value, error);
}

ApiPath chatPath(const QString& chatId) { return ApiPath("/api/chats").id(chatId); }
}  // namespace

// ---- chat list

QCoro::Task<> ChatService::fetchChats() {
    // One fetch at a time per account: a caller that comes while one runs
    // (the shell and the chat list both ask at start) joins it instead of
    // sending the same request, saving and gap-filling a second time.
    QPointer<ChatService> self(this);
    // Epoch and owner must match too: a run started for another account drops its answer, so
    // joining it would bring this caller nothing.
    if (m_chatsFetch && m_chatsFetch->epoch == m_accountEpoch && m_chatsFetch->owner == ownerId()) {
        const quint64 joined = m_chatsFetch->id;
        while (self) {
            // The signal carries the id of the run that ended, and ids only grow. A caller that
            // joined run 4 goes on waiting when run 3 ends, and is released by 4 or anything
            // later.
            const quint64 finished = co_await qCoro(this, &ChatService::chatsFetchFinished);
            if (finished >= joined)
                break;
        }
        co_return;
    }
    const quint64 id = ++m_chatsFetchCounter;
    const quint64 epoch = m_accountEpoch;
    const QString owner = ownerId();
    // This may overwrite the record of a run for an earlier account. That run then finds a foreign
    // id at its end and leaves the record alone.
    m_chatsFetch = RunningChatsFetch{id, epoch, owner};
    co_await fetchChatList();
    if (!self)
        co_return;
    // Reached after a failed fetch as well, so the list counts as known once the attempts are
    // over, as long as the account is the same.
    if (epoch == m_accountEpoch && owner == ownerId())
        setChatListKnown(true);
    const bool current = m_chatsFetch && m_chatsFetch->id == id;
    // Cleared before the signal goes out, so that a woken caller which asks again starts a new run
    // instead of joining one that has already ended.
    if (current)
        m_chatsFetch.reset();
    emit chatsFetchFinished(id);
    // The service is tested again because a slot of the signal may have deleted it. Only the
    // current run serves the queued refetch; a superseded one leaves it to its successor.
    if (current && m_chatsRefetchQueued && self) {
        m_chatsRefetchQueued = false;
        refetchChatsLater();
    }
}

// Shows the cached rows, asks the server, replays what happened while the request was out,
// publishes and saves the result, then fills message gaps. Each co_await is followed by
// stillCurrent(), since the service or the account may be gone by then.
QCoro::Task<> ChatService::fetchChatList() {
    QPointer<ChatService> self(this);
    const QString owner = ownerId();
    const quint64 epoch = m_accountEpoch;
    // A reply that arrives after the account changed belongs to nobody here.
    const auto stillCurrent = [&self, epoch, owner]() {
        return self && self->m_accountEpoch == epoch && self->ownerId() == owner;
    };

    const QList<ChatListItem> cached = m_store->chats(owner);
    // The cache only fills an empty list; on a refetch, the rows already held are not replaced by
    // stored ones.
    if (!cached.isEmpty() && chats().isEmpty()) {
        QList<ChatListItem> live;
        for (const ChatListItem& c : cached)
            if (!c.archivedAt)
                live.push_back(c);
        setChats(live);
    }

    // Messages pushed from here until the answer may be newer than it says,
    // and reads made meanwhile newer than its read positions; so may reads
    // whose receipts still wait to go out.
    const quint64 recording = ++m_pushRecordings;
    // A number and not a flag: a later fetch puts its own here, by which an earlier one sees that
    // the shared records are no longer its to replay or clear.
    m_recordingPushes = recording;
    m_pushedDuringFetch.clear();
    m_readsDuringFetch = readReceipts().pending();
    // Ends the recording on every early co_return, when the coroutine's locals are destroyed.
    // After a full run the number has already been reset to 0, so the destructor does nothing.
    struct StopRecording {
        QPointer<ChatService> service;
        quint64 recording;
        ~StopRecording() {
            if (service && service->m_recordingPushes == recording) {
                service->m_recordingPushes = 0;
                service->m_pushedDuringFetch.clear();
                service->m_readsDuringFetch.clear();
            }
        }
    } stopRecording{self, recording};

    std::optional<QList<ChatListItem>> rows;
    // The opening of the socket the answered request was sent on (0: none open).
    quint64 opening = 0;
    for (int attempt = 0; attempt < kChatListAttempts && !rows; ++attempt) {
        // Taken anew before each request, because the check at the end needs the socket to have
        // been open already when the answered request was sent.
        opening = socketIsOpen() ? m_socketOpenings : 0;
        const Outcome<ApiReply> reply = co_await apiGet(QStringLiteral("/api/chats"));
        if (!stillCurrent())
            co_return;
        if (reply.ok() && reply->status == 200) {
            QString error;
            rows = decodeReply<QList<ChatListItem>>(reply->data, &ChatListItem::listFromJson, &error);
            // A 200 that can't be decoded ends the fetch at once; only failed requests and other
            // statuses are tried again.
            if (!rows) {
                Log::api().error(QStringLiteral("fetchChats: %1").arg(error));
                co_return;
            }
            break;
        }
        if (!reply.ok())
            Log::api().error(QStringLiteral("fetchChats (attempt %1): %2").arg(attempt + 1).arg(reply.error().description()));
        if (attempt + 1 < kChatListAttempts) {
            co_await Clock::sleep((attempt + 1) * kChatListPause);
            if (!stillCurrent())
                co_return;
        }
    }
    if (!rows)
        co_return;

    QList<ChatListItem> live;
    QList<ChatListItem> archived;
    for (const ChatListItem& c : *rows)
        (c.archivedAt ? archived : live).push_back(c);
    if (m_recordingPushes == recording) {
        // Pushes go first because they raise messageSeq, which replayReads compares with. Take an
        // answer at 10 with 2 unread, then message 11 pushed and read: the push gives 3 unread at
        // 11, and the read at 11 clears them. The other way round, the push would leave 1 unread.
        replayPushes(live);
        replayReads(live);
    }
    m_recordingPushes = 0;
    m_pushedDuringFetch.clear();
    m_readsDuringFetch.clear();
    ChatOrdering::sortChatList(live);
    setChats(live);
    setChatListKnown(true);
    if (!archived.isEmpty()) {
        // Rows already in the archive win over the answer's rows with the same id, and rows the
        // answer lacks stay. fetchArchivedChats replaces the whole archive instead.
        QList<ChatListItem> merged = archivedChats();
        QSet<QString> known;
        for (const ChatListItem& c : merged)
            known.insert(c.id);
        for (const ChatListItem& c : archived) {
            if (!known.contains(c.id)) {
                merged.push_back(c);
                known.insert(c.id);
            }
        }
        ChatOrdering::sortArchive(merged);
        setArchivedChats(merged);
    }
    m_store->saveChats(live, owner);

    // Gap fill: the messages after the newest cached one of every chat whose
    // cache is behind, one chat at a time. A chat that messages were pushed
    // to while the socket was lost starts after what it held before them.
    QSet<QString> gapsLeft;
    for (const ChatListItem& c : live) {
        // The mark in m_heldUpTo goes before the newest stored message, which a push may have
        // lifted over a hole. With messages whole up to 40, 41 to 44 missed and 45 pushed, the
        // store says 45 but the fill must start after 40.
        const qint64 held = m_heldUpTo.value(c.id, m_store->lastMessageSeq(c.id));
        if (held <= 0 || held >= c.messageSeq)
            continue;
        if (m_fillingGaps.contains(c.id)) {
            gapsLeft.insert(c.id);  // already being fetched after a push
            continue;
        }
        if (!co_await fillGap(c.id, held))
            gapsLeft.insert(c.id);
        if (!stillCurrent())
            co_return;
    }
    // Asked on a socket that is still open: everything stored since came as
    // pushes, so only the chats whose fill did not finish still miss messages.
    if (opening != 0 && opening == m_socketOpenings && socketIsOpen()) {
        m_behind = false;
        // Chats that were not behind lose their mark here too, not just the ones filled in this
        // run.
        for (const ChatListItem& c : live)
            if (!gapsLeft.contains(c.id))
                m_heldUpTo.remove(c.id);
    }
}

// Applies the recorded pushes in order. For a row at 10 with 2 unread, a push of 10 is passed
// over, and 11 gives 3 unread at 11. As messageSeq moves along, a message recorded twice counts
// once. Pushes for chats not in the rows have no effect.
void ChatService::replayPushes(QList<ChatListItem>& rows) const {
    for (const auto& [message, unread] : m_pushedDuringFetch) {
        for (ChatListItem& row : rows) {
            if (row.id != message.chatId)
                continue;
            // At or below the answer's sequence: the answer counted it already.
            if (message.id > row.messageSeq) {
                if (unread)
                    row.unreadCount = Saturating::add(row.unreadCount, 1);
                row.lastMessageAt = message.createdAt;
                row.lastMessagePreview = message.listPreview();
                row.messageSeq = message.id;
            }
            break;
        }
    }
}

void ChatService::replayReads(QList<ChatListItem>& rows) const {
    for (ChatListItem& row : rows) {
        const auto read = m_readsDuringFetch.constFind(row.id);
        if (read == m_readsDuringFetch.cend() || *read <= row.lastReadId)
            continue;  // the answer knew of it
        if (*read >= row.messageSeq) {
            row.unreadCount = 0;
        } else {
            // Newer messages stay unread; the ones the answer counted up to
            // the read do not.
            const qint64 nowRead = cachedFromOthers(row.id, row.lastReadId, *read);
            // Only cached messages can be subtracted, and the floor of zero holds when the cache
            // has more of them than the answer counted.
            row.unreadCount = std::max<qint64>(0, Saturating::subtract(row.unreadCount, nowRead));
        }
        row.lastReadId = *read;
    }
}

void ChatService::noteReadDuringFetch(const QString& chatId, qint64 upTo) {
    if (!m_recordingPushes)
        return;
    const auto it = m_readsDuringFetch.find(chatId);
    if (it == m_readsDuringFetch.end())
        m_readsDuringFetch.insert(chatId, upTo);
    else
        *it = std::max(*it, upTo);
}

// Counts the messages after the first bound, up to and including the second, that the current user
// didn't send. It reads the cache in spans of 200 and stops at the first id above the bound, so it
// relies on spans in ascending order.
qint64 ChatService::cachedFromOthers(const QString& chatId, qint64 after, qint64 upTo) const {
    constexpr int kSpan = 200;
    qint64 count = 0;
    while (after < upTo) {
        const std::optional<MessageStore::Span> span = m_store->messagesAfter(chatId, after, kSpan);
        if (!span || span->messages.isEmpty())
            break;
        for (const Message& m : span->messages) {
            if (m.id > upTo)
                return count;
            if (m.senderId != m_currentUserId)
                ++count;
            after = std::max(after, m.id);
        }
        if (span->reachedEnd)
            break;
    }
    return count;
}

// Pages forward from the given sequence; fetchPage stores each page. From 40 with the newest at
// 130, the first page brings 41 to 90 and the second, with 40 messages, ends the loop. True means
// the chat now misses nothing, not merely that the requests worked.
QCoro::Task<bool> ChatService::fillGap(QString chatId, qint64 after) {
    QPointer<ChatService> self(this);
    const quint64 epoch = m_accountEpoch;
    // While the chat is in this set, fetchChatList leaves it out of its own gap fill and counts it
    // as unfinished.
    m_fillingGaps.insert(chatId);
    bool caughtUp = false;
    for (;;) {
        const quint64 opening = socketIsOpen() ? m_socketOpenings : 0;
        const std::optional<QList<Message>> page = co_await fetchPage(chatId, std::nullopt, after);
        if (!self || epoch != m_accountEpoch)
            co_return false;
        qint64 newest = after;
        // A failed page counts as an empty one here, so newest stays at the point reached by the
        // pages before it.
        for (const Message& m : page.value_or(QList<Message>()))
            newest = std::max(newest, m.id);
        // Asking for newer progress as well as a full page keeps the loop from repeating the same
        // request forever.
        if (page && page->size() >= kPageSize && newest > after) {
            after = newest;
            continue;
        }
        // A last page asked on a socket still open: everything after it was
        // pushed. Otherwise, after a failure or while behind, the chat keeps
        // where its cache is whole for the next try.
        caughtUp = page && opening != 0 && opening == m_socketOpenings && socketIsOpen();
        // A failed page always leaves a mark. If the page after 90 fails, the mark is 90 and the
        // next try resumes there instead of at the start.
        if (!caughtUp && (!page || m_behind))
            m_heldUpTo.insert(chatId, newest);
        else
            m_heldUpTo.remove(chatId);
        break;
    }
    m_fillingGaps.remove(chatId);
    co_return caughtUp;
}

QCoro::Task<> ChatService::fetchArchivedChats() {
    QPointer<ChatService> self(this);
    const quint64 epoch = m_accountEpoch;
    const Outcome<ApiReply> reply = co_await apiGet(QStringLiteral("/api/chats?archived=true"));
    if (!self || epoch != m_accountEpoch)
        co_return;
    if (!reply.ok()) {
        Log::api().error(QStringLiteral("fetchArchivedChats: %1").arg(reply.error().description()));
        co_return;
    }
    if (reply->status != 200)
        co_return;
    QString error;
    std::optional<QList<ChatListItem>> rows =
        decodeReply<QList<ChatListItem>>(reply->data, &ChatListItem::listFromJson, &error);
    if (!rows) {
        Log::api().error(QStringLiteral("fetchArchivedChats: %1").arg(error));
        co_return;
    }
    // Only a decoded answer gets this far, so after any failure the archive on display stays as it
    // was.
    ChatOrdering::sortArchive(*rows);
    setArchivedChats(*rows);
}

// False covers a short page as well as a failed request; a caller that must tell them apart needs
// fetchPage.
QCoro::Task<bool> ChatService::fetchMessages(QString chatId, std::optional<qint64> before,
                                             std::optional<qint64> after) {
    const std::optional<QList<Message>> page = co_await fetchPage(chatId, before, after);
    co_return page && page->size() >= kPageSize;
}

// Stores the page before returning it. An empty optional means failure, while an empty list is a
// valid answer with no messages, and fillGap depends on that difference. With neither bound given,
// the newest page is requested.
QCoro::Task<std::optional<QList<Message>>> ChatService::fetchPage(QString chatId, std::optional<qint64> before,
                                                                  std::optional<qint64> after) {
    QPointer<ChatService> self(this);
    const quint64 epoch = m_accountEpoch;
    QString path = chatPath(chatId).add("/messages?limit=").text() + QString::number(kPageSize);
    if (before)
        path += QStringLiteral("&before=") + QString::number(*before);
    if (after)
        path += QStringLiteral("&after=") + QString::number(*after);
    const Outcome<ApiReply> reply = co_await apiGet(path);
    // Tested before anything is saved, so a page requested under one account isn't written to the
    // store after a switch.
    if (!self || epoch != m_accountEpoch)
        co_return std::nullopt;
    if (!reply.ok()) {
        Log::api().error(QStringLiteral("fetchMessages: %1").arg(reply.error().description()));
        co_return std::nullopt;
    }
    if (reply->status != 200)
        co_return std::nullopt;
    QString error;
    const std::optional<QList<Message>> messages =
        decodeReply<QList<Message>>(reply->data, &Message::listFromJson, &error);
    if (!messages) {
        Log::api().error(QStringLiteral("fetchMessages: %1").arg(error));
        co_return std::nullopt;
    }
    // A full newest page wholly above the cached messages leaves a gap of
    // unknown messages: the cached ones make way, and paging fetches the rest.
    bool replaceOlder = false;
    if (!before && !after && messages->size() >= kPageSize) {
        const qint64 cachedNewest = m_store->lastMessageSeq(chatId);
        qint64 oldest = messages->first().id;
        for (const Message& m : *messages)
            oldest = std::min(oldest, m.id);
        // With 100 the newest cached, a page of 151 to 200 replaces the older messages, while one
        // of 81 to 130 overlaps them and keeps them. An empty cache has nothing to replace.
        replaceOlder = cachedNewest > 0 && oldest > cachedNewest;
    }
    m_store->saveMessages(*messages, chatId, before.has_value(), replaceOlder);
    co_return messages;
}

// ---- users

QCoro::Task<QList<PublicUser>> ChatService::searchUsers(QString query) {
    const Outcome<ApiReply> reply =
        co_await apiGet(QStringLiteral("/api/users/search?q=") + UrlEncoding::queryValue(query));
    if (!reply.ok() || reply->status != 200)
        co_return QList<PublicUser>{};
    QString error;
    const auto decodeUsers = [](const Json::Value& v, QString* e) {
        return Json::decodeList<PublicUser>(v, [](const Json::Value& u, QString* why) { return PublicUser::fromJson(u, why); }, e);
    };
    const std::optional<QList<PublicUser>> users = decodeReply<QList<PublicUser>>(reply->data, decodeUsers, &error);
    co_return users.value_or(QList<PublicUser>{});
}

QCoro::Task<std::optional<PublicUser>> ChatService::resolveUsername(QString name) {
    QPointer<ChatService> self(this);
    QString bare = name.startsWith(QLatin1Char('@')) ? name.mid(1) : name;
    bare = bare.trimmed();
    if (bare.isEmpty())
        co_return std::nullopt;
    const Outcome<ApiReply> reply =
        co_await apiGet(ApiPath("/api/users/by-username").id(bare));
    if (!self)
        co_return std::nullopt;
    // A failed request, another status or an undecodable body all fall through to the search
    // below.
    if (reply.ok() && reply->status == 200) {
        QString error;
        const auto decodeUser = [](const Json::Value& v, QString* e) { return PublicUser::fromJson(v, e); };
        if (std::optional<PublicUser> user = decodeReply<PublicUser>(reply->data, decodeUser, &error))
            co_return user;
    }
    // The search may return near matches, so only a username equal to the name apart from case is
    // accepted. A user without one never matches, since the name isn't empty here.
    const QList<PublicUser> found = co_await searchUsers(bare);
    for (const PublicUser& u : found)
        if (u.username.value_or(QString()).compare(bare, Qt::CaseInsensitive) == 0)
            co_return u;
    co_return std::nullopt;
}

QCoro::Task<std::optional<PublicUser>> ChatService::fetchUser(QString userId) {
    const Outcome<ApiReply> reply = co_await apiGet(ApiPath("/api/users").id(userId));
    if (!reply.ok()) {
        Log::api().error(QStringLiteral("fetchUser: %1").arg(reply.error().description()));
        co_return std::nullopt;
    }
    // Another status gives an empty result without a log entry, unlike a failed request or a body
    // that can't be decoded.
    if (reply->status != 200)
        co_return std::nullopt;
    QString error;
    const auto decodeUser = [](const Json::Value& v, QString* e) { return PublicUser::fromJson(v, e); };
    std::optional<PublicUser> user = decodeReply<PublicUser>(reply->data, decodeUser, &error);
    if (!user)
        Log::api().error(QStringLiteral("fetchUser: %1").arg(error));
    co_return user;
}

// ---- members

QCoro::Task<std::optional<QList<ChatMember>>> ChatService::loadMembers(QString chatId) {
    const Outcome<ApiReply> reply = co_await apiGet(chatPath(chatId).add("/members"));
    if (!reply.ok() || reply->status != 200)
        co_return std::nullopt;
    QString error;
    co_return decodeReply<QList<ChatMember>>(reply->data, &ChatMember::listFromJson, &error);
}

// Turns a failed load into an empty list; loadMembers keeps the two apart.
QCoro::Task<QList<ChatMember>> ChatService::fetchMembers(QString chatId) {
    const std::optional<QList<ChatMember>> members = co_await loadMembers(chatId);
    co_return members.value_or(QList<ChatMember>{});
}

QCoro::Task<bool> ChatService::addMember(QString chatId, QString userId) {
    const QString path = chatPath(chatId).add("/members");
    const QJsonObject body{{QStringLiteral("user_id"), userId}};
    const Outcome<ApiReply> reply = co_await apiPost(path, body);
    // Success is exactly 200: any other status, even another 2xx, gives false. The same goes for
    // removeMember and setMemberRole.
    co_return reply.ok() && reply->status == 200;
}

QCoro::Task<bool> ChatService::removeMember(QString chatId, QString userId) {
    const Outcome<ApiReply> reply =
        co_await apiDelete(chatPath(chatId).add("/members").id(userId));
    co_return reply.ok() && reply->status == 200;
}

QCoro::Task<bool> ChatService::setMemberRole(QString chatId, QString userId, QString role) {
    const QString path = chatPath(chatId).add("/members").id(userId);
    const QJsonObject body{{QStringLiteral("role"), role}};
    const Outcome<ApiReply> reply = co_await apiPatch(path, body);
    co_return reply.ok() && reply->status == 200;
}

void ChatService::seedGroupReadState(const QString& chatId, const QList<ChatMember>& members) {
    QHash<QString, qint64> positions;
    for (const ChatMember& m : members) {
        // The user's own position is left out because groupReadUpTo takes the lowest one, which
        // must speak for the others only.
        if (m_currentUserId && m.userId == *m_currentUserId)
            continue;
        // A member with no read position counts as 0, which holds the group's mark at 0 until that
        // member reads something.
        positions.insert(m.userId, m.lastReadId.value_or(0));
    }
    // Replaces the chat's whole table, so people no longer among the members stop holding the mark
    // back.
    m_groupReadState.insert(chatId, positions);
    // Only the read marks change: an open list redraws its rows in place.
    MessageChange change;
    change.readMarks = true;
    NotificationCenter::defaultCenter().post(NotificationName::messagesDidChange, change.userInfo(chatId));
}

// The sequence up to which all the other members have read: positions 12, 7 and 30 give 7. An
// empty table must return early, as min_element would yield the end iterator, which can't be
// dereferenced.
qint64 ChatService::groupReadUpTo(const QString& chatId) const {
    const auto it = m_groupReadState.constFind(chatId);
    if (it == m_groupReadState.cend() || it->isEmpty())
        return 0;
    return *std::min_element(it->cbegin(), it->cend());
}
