/*
 * Keeps chats, messages, folder lists and scroll positions in one SQLite database, working through
 * the statements that Impl holds. A typical write opens a Transaction, binds a statement, gathers
 * the touched rows in a MessageChange, commits, and posts the notice only after the transaction's
 * block has closed. Reads of a chat's messages step rows into CachedMessage, check that the loop
 * ran to its end, and pass the rows through keepShown. Message and scroll statements are bound to
 * d->owner, so setCurrentOwner has to be called before they mean anything, while chat rows and
 * folder lists take their owner as an argument.
 */
#include "chat_model/messagestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QVariant>
#include <algorithm>
#include <iterator>
#include <limits>
#include <sqlite3.h>

#include "chat_model/messagestoreimpl.h"
#include "platform/iso8601.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "platform/privatefiles.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"

const QString MessageStore::schemaVersion = QStringLiteral("1.0.0");
const QString MessageStore::hiddenKey = SettingKeys::hiddenMessages.key();
const QString MessageStore::chatIdKey = QStringLiteral("chatId");
const QString MessageStore::scrollChatIdKey = QStringLiteral("chat_id");
const QString MessageStore::scrollMessageIdKey = QStringLiteral("message_id");

namespace {

// Called once the caller's transaction block has ended, so a listener that reads the store from
// its handler is not inside that transaction.
void postMessagesDidChange(const QString& chatId, const MessageChange& change) {
    NotificationCenter::defaultCenter().post(NotificationName::messagesDidChange, change.userInfo(chatId));
}

// For paths that only take rows out: everything but the removed list stays at its default.
MessageChange removedChange(QList<qint64> ids) {
    MessageChange c;
    c.removed = std::move(ids);
    return c;
}

}  // namespace

// ---- opening

QString MessageStore::defaultPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Qt returns an empty string when it cannot determine the location. Without the fallback the
    // path would become "/MessageStore.sqlite", at the root of the file system.
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/brelo");
    return dir + QStringLiteral("/MessageStore.sqlite");
}

MessageStore::MessageStore(QObject* parent) : MessageStore(defaultPath(), parent) {}

// error.notAStore decides what a failed open leads to: without it the file is kept and memory is
// used; with it the file is deleted and opened once more.
MessageStore::MessageStore(const QString& databasePath, QObject* parent) : QObject(parent), d(new Impl) {
    d->store = this;
    // SQLite gives the WAL and SHM files the mode of the store itself, so a
    // private store keeps all three private.
    PrivateFiles::ensureFolder(QFileInfo(databasePath).absolutePath());
    // The file has to exist before SQLite opens it, since SQLite would otherwise create it with
    // its own default permissions.
    PrivateFiles::ensureFile(databasePath, true);
    Impl::OpenError error;
    if (d->open(databasePath, false, &error)) {
        // SQLite makes these two files itself while it uses the database, so they can only be seen
        // to after open() has succeeded.
        PrivateFiles::ensureFile(databasePath + QStringLiteral("-wal"));
        PrivateFiles::ensureFile(databasePath + QStringLiteral("-shm"));
        QString rebuildError;
        // A failed rebuild is logged and nothing more: the store stays open and in use for this
        // run.
        if (!d->eraseEarlierRemnants(&rebuildError))
            Log::store().error(QStringLiteral("%1 could not rebuild the store without its earlier deletions, trying "
                                              "again at the next start: %2")
                                   .arg(QLatin1String(kEngine), rebuildError));
        return;
    }
    if (!error.notAStore) {
        // A full disk, an I/O error, a lock held elsewhere, a file that cannot
        // be written: the file and what it holds (unsent messages among it)
        // stay for the next start.
        Log::api().error(QStringLiteral("MessageStore: store cannot be opened, keeping it and the cache in memory for "
                                        "this run: ") +
                         error.text);
        error = {};
        d->open(QString(), true, &error);
        return;
    }
    Log::api().error(QStringLiteral("MessageStore: schema migration failed, resetting store: ") + error.text);
    // All three files go together. A "-wal" file left beside a new database belongs to the old
    // one, and SQLite could try to recover from it. A companion that does not exist just makes
    // remove() return false.
    QFile::remove(databasePath);
    QFile::remove(databasePath + QStringLiteral("-wal"));
    QFile::remove(databasePath + QStringLiteral("-shm"));
    PrivateFiles::ensureFile(databasePath, true);
    error = {};
    if (d->open(databasePath, false, &error))
        return;
    Log::api().error(QStringLiteral("MessageStore: store still cannot be opened after reset, keeping the cache in "
                                    "memory for this run: ") +
                     error.text);
    // A second failure does not lead to another reset, so the constructor ends after one deletion
    // at most.
    error = {};
    d->open(QString(), true, &error);
}

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
MessageStore::~MessageStore() = default;

QString MessageStore::databasePath() const { return d->path; }
bool MessageStore::isInMemory() const { return d->inMemory; }

// Only changes which owner later statements are bound to: nothing is read again and no notice is
// posted. The retained windows are keyed by chat id alone, so they are not reset by the switch.
void MessageStore::setCurrentOwner(const QString& ownerId) { d->owner = ownerId; }
QString MessageStore::currentOwner() const { return d->owner; }

// ---- conversions

Message MessageStore::toMessage(const CachedMessage& cached) { return cached.toMessage(); }
// Stamps the row with the owner current at the time of the call.
CachedMessage MessageStore::toCached(const Message& message) const { return CachedMessage::from(message, d->owner); }

QVariantMap MessageStore::scrollToMessageUserInfo(const QString& chatId, qint64 messageId) {
    return {{scrollChatIdKey, chatId}, {scrollMessageIdKey, QVariant::fromValue<qint64>(messageId)}};
}

// ---- chat rows

QList<ChatListItem> MessageStore::chats(const std::optional<QString>& ownerId) const {
    QList<ChatListItem> out;
    // The statement for all owners takes no parameter, which is why the bind below depends on the
    // same test.
    Use u(ownerId ? d->chatsOfOwner : d->chatsOfAll);
    if (ownerId)
        u.bind(1, *ownerId);
    int rc;
    while ((rc = u.step()) == SQLITE_ROW)
        out.push_back(readChat(u).toChatListItem());
    // Any other end than SQLITE_DONE means the read broke off. The rows so far are dropped, so a
    // caller gets a full list or an empty one, never a part.
    if (rc != SQLITE_DONE)
        return {};
    return out;
}

void MessageStore::saveChats(const QList<ChatListItem>& chats, const QString& ownerId) {
    // Taken once for the batch, so all chats without a readable time share the same order time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        Impl::Transaction t(*d, "saveChats(_:ownerId:)");
        for (const ChatListItem& chat : chats) {
            // A chat without a last message is ordered by its creation time. The choice is made
            // before parsing: a lastMessageAt that is present but unreadable falls back to now,
            // not to createdAt.
            const QString& when = chat.lastMessageAt ? *chat.lastMessageAt : chat.createdAt;
            const QDateTime orderTime = Iso8601::parse(when).value_or(now);
            const CachedChat row = CachedChat::from(chat, ownerId, orderTime);
            const qint64 updatedAtMs = row.updatedAt.toMSecsSinceEpoch();
            Use u(d->chatUpsert);
            bindChat(u, row, updatedAtMs);
            t.check(u.run());
        }
        t.commit();
    }
    NotificationCenter::defaultCenter().post(NotificationName::chatsDidChange);
}

std::optional<QByteArray> MessageStore::folderList(const QString& ownerId) const {
    Use u(d->folderListGet);
    u.bind(1, ownerId);
    // Absent covers both an owner without a saved list and a failed read.
    if (u.step() != SQLITE_ROW)
        return std::nullopt;
    return u.optBlob(0);
}

void MessageStore::saveFolderList(const QByteArray& json, const QString& ownerId) {
    Impl::Transaction t(*d, "saveFolderList(_:ownerId:)");
    Use u(d->folderListPut);
    u.bind(1, ownerId);
    u.bind(2, std::optional<QByteArray>(json));
    t.check(u.run());
    t.commit();
}

void MessageStore::purge(const QString& ownerId) {
    QSet<QString> purged;
    {
        // The chat ids must be collected before the deletions, because afterwards the owner's rows
        // are no longer there to name them. They are needed to clear the hidden marks further
        // down.
        Use u(d->purgeChatIds);
        u.bind(1, ownerId);
        while (u.step() == SQLITE_ROW)
            purged.insert(u.text(0));
    }
    {
        Impl::Transaction t(*d, "purge(ownerId:)");
        for (Statement* s : {&d->purgeMessages, &d->purgeScroll, &d->purgeChats, &d->purgeFolderList}) {
            Use u(*s);
            u.bind(1, ownerId);
            // sqlite3_changes reports on the latest completed write, so it is read straight after
            // run() and only when that succeeded; otherwise it would give the count of an earlier
            // statement.
            if (t.check(u.run()) && sqlite3_changes(d->db) > 0)
                d->erasing = true;
        }
        t.commit();
    }
    if (!purged.isEmpty()) {
        // A chat that another account on this machine still holds keeps its
        // hidden marks.
        QSet<QString> held;
        {
            // Read after the deletions, so that the purged owner's own rows do not count as
            // holding the chat.
            Use u(d->heldChatIds);
            while (u.step() == SQLITE_ROW)
                held.insert(u.text(0));
        }
        QSet<QString>& hidden = d->hiddenIds();
        bool changed = false;
        for (auto it = hidden.begin(); it != hidden.end();) {
            // A mark starts with its chat id, followed by a colon: "c7:42" gives "c7". This relies
            // on chat ids that contain no colon themselves.
            const QString chat = it->section(QLatin1Char(':'), 0, 0);
            if (purged.contains(chat) && !held.contains(chat)) {
                // erase() returns the next position, so the iterator advances in the other branch
                // only. The set is Impl's own, changed in place and written out once after the
                // loop.
                it = hidden.erase(it);
                changed = true;
            } else {
                ++it;
            }
        }
        if (changed)
            d->writeHidden();
    }
    NotificationCenter::defaultCenter().post(NotificationName::chatsDidChange);
}

// ---- messages

std::optional<QList<Message>> MessageStore::messagesOrNil(const QString& chatId, int limit) {
    // Two reads feed one result: the service messages, limited in number, and all optimistic
    // copies. If the first fails the second is not tried, and the caller gets no list rather than
    // half of one.
    QList<CachedMessage> service;
    QList<CachedMessage> optimistic;
    bool ok = true;
    {
        Use u(d->windowService);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        // Clamped because SQLite takes a negative LIMIT as no limit, which would read the whole
        // chat.
        u.bind(3, qint64(std::max(limit, 0)));
        int rc;
        while ((rc = u.step()) == SQLITE_ROW)
            service.push_back(readMessage(u));
        ok = rc == SQLITE_DONE;
    }
    if (ok) {
        Use u(d->windowOptimistic);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        int rc;
        while ((rc = u.step()) == SQLITE_ROW)
            optimistic.push_back(readMessage(u));
        ok = rc == SQLITE_DONE;
    }
    if (!ok) {
        Log::api().error(QStringLiteral("MessageStore.messages: %1 fetch failed for %2").arg(QLatin1String(kEngine), chatId));
        return std::nullopt;
    }

    // Service rows 9, 8, 7 come out as 7, 8, 9, with the optimistic copies after them. Rows that
    // keepShown leaves out are not replaced by older ones, so the list can be shorter than the
    // limit even when the cache holds more.
    QList<Message> out;
    out.reserve(service.size() + optimistic.size());
    // The service rows came newest first.
    for (auto it = service.crbegin(); it != service.crend(); ++it)
        d->keepShown(*it, chatId, out);
    for (const CachedMessage& row : optimistic)
        d->keepShown(row, chatId, out);
    return out;
}

// A later call replaces the earlier count for the chat. The value takes effect at the next
// saveMessages that is not a page; nothing is pruned here.
void MessageStore::retainWindow(const QString& chatId, int rows) {
    if (rows > 0)
        d->retained.insert(chatId, rows);
    else
        d->retained.remove(chatId);
}

void MessageStore::retainFrom(const QString& chatId, std::optional<qint64> lowestId) {
    if (lowestId) {
        // Kept apart from the row count of retainWindow: the pruning in saveMessages is given
        // both.
        d->retainedFrom.insert(chatId, *lowestId);
        return;
    }
    d->retainedFrom.remove(chatId);
    // The list that read the chat is gone: the pages it brought into the
    // cache's memory go back as well.
    if (d->db)
        sqlite3_db_release_memory(d->db);
}

// The statement's rows come nearest to the id first; rows read backwards are
// turned round into ascending order.
std::optional<MessageStore::Span> MessageStore::Impl::readSpan(const Statement& statement, SpanSide side,
                                                                const QString& chatId, qint64 fromId, int limit) {
    MessageStore::Span span;
    Use u(statement);
    u.bind(1, owner);
    u.bind(2, chatId);
    u.bind(3, fromId);
    // One row more than asked tells whether the cache ends here.
    u.bind(4, qint64(std::max(limit, 0)) + 1);
    QList<CachedMessage> rows;
    if (!readAll(u, rows)) {
        Log::api().error(QStringLiteral("MessageStore.messages: %1 fetch failed for %2").arg(QLatin1String(kEngine), chatId));
        return std::nullopt;
    }
    // With a limit of 50 the statement is asked for 51 rows. If 51 come, more lie beyond and the
    // last, farthest from fromId, is dropped; 50 or fewer mean the end. This is judged before
    // keepShown filters, so a span can be short or even empty without reachedEnd, and the caller
    // must go by the flag and not by the number of messages.
    span.reachedEnd = rows.size() <= limit;
    if (!span.reachedEnd)
        rows.removeLast();
    span.messages.reserve(rows.size());
    if (side == SpanSide::Before)
        for (auto it = rows.crbegin(); it != rows.crend(); ++it)
            keepShown(*it, chatId, span.messages);
    else
        for (const CachedMessage& row : rows)
            keepShown(row, chatId, span.messages);
    return span;
}

std::optional<MessageStore::Span> MessageStore::messagesBefore(const QString& chatId, qint64 beforeId, int limit) {
    // Statement and side must match: this statement yields descending ids, which SpanSide::Before
    // turns round. With the other side the messages would come out newest first.
    return d->readSpan(d->serviceBefore, Impl::SpanSide::Before, chatId, beforeId, limit);
}

std::optional<MessageStore::Span> MessageStore::messagesAfter(const QString& chatId, qint64 afterId, int limit) {
    return d->readSpan(d->serviceAfter, Impl::SpanSide::After, chatId, afterId, limit);
}

std::optional<QList<Message>> MessageStore::optimisticMessages(const QString& chatId) {
    Use u(d->windowOptimistic);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    QList<CachedMessage> rows;
    // A failed read gives no list, while a chat without optimistic copies gives an empty one.
    if (!d->readAll(u, rows))
        return std::nullopt;
    QList<Message> out;
    for (const CachedMessage& row : rows)
        d->keepShown(row, chatId, out);
    return out;
}

std::optional<QList<Message>> MessageStore::messagesWithIds(const QString& chatId, const QList<qint64>& ids) {
    QList<Message> out;
    out.reserve(ids.size());
    // One lookup by key per id. An id that is not cached ends in SQLITE_DONE and is skipped, while
    // an error gives up the whole result. An id listed twice is returned twice.
    for (qint64 id : ids) {
        Use u(d->byKey);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        u.bind(3, id);
        const int rc = u.step();
        if (rc == SQLITE_ROW)
            d->keepShown(readMessage(u), chatId, out);
        else if (rc != SQLITE_DONE)
            return std::nullopt;
    }
    return out;
}

// The order inside the transaction matters: first the older messages go if asked, then the ids
// already cached are noted, then the batch is written, the updated rows are read back, quotes of
// deleted messages are emptied, and last the chat is pruned.
void MessageStore::saveMessages(const QList<Message>& messages, const QString& chatId, bool isPagination,
                                bool replaceOlder) {
    MessageChange change;
    change.carriesMessages = true;
    change.page = isPagination;
    {
        Impl::Transaction t(*d, "saveMessages(_:chatId:isPagination:)");
        // An empty batch has no oldest id to prune below, so it removes nothing here.
        if (replaceOlder && !messages.isEmpty()) {
            // The batch may come in any order, so the lowest id is searched for: 120, 118, 125
            // gives 118, and what lies below 118 goes. Messages marked deleted count as well.
            qint64 oldest = messages.first().id;
            for (const Message& m : messages)
                oldest = std::min(oldest, m.id);
            Use u(d->messagePruneBelow);
            u.bind(1, d->owner);
            u.bind(2, chatId);
            u.bind(3, oldest);
            t.check(Impl::collectIds(u, change.removed));
        }
        change.stored.reserve(messages.size());
        // The notice carries each row as it is now stored. A row new to the
        // cache is stored as it is given; an update keeps some fields of the
        // row it meets, so the rows stored before (and a row given twice)
        // are read back after the writes, in one pass per chat.
        QHash<QString, QSet<qint64>> given, readBack;
        for (const Message& m : messages) {
            if (m.isDeleted())
                continue;
            // For ids 5, 6, 5 in one chat, given ends as {5, 6} and readBack as {5}: the second 5
            // will update the row that the first one wrote.
            QSet<qint64>& ids = given[m.chatId];
            if (ids.contains(m.id))
                readBack[m.chatId].insert(m.id);
            ids.insert(m.id);
        }
        // Reads the span of the given ids in one chat, handing on the rows of those ids.
        const auto readSpanOf = [&](const Statement& statement, const QString& chat, const QSet<qint64>& ids,
                                    int idColumn, const auto& onRow) {
            // The set must not be empty, or these iterators could not be dereferenced. Both hashes
            // meet this, since a chat gets its entry only together with an id. For ids 3 and 9 the
            // statement covers 3 to 9, and the contains() test below drops a cached 5 that was not
            // asked for.
            const auto [lowest, highest] = std::minmax_element(ids.cbegin(), ids.cend());
            Use u(statement);
            u.bind(1, d->owner);
            u.bind(2, chat);
            u.bind(3, *lowest);
            u.bind(4, *highest);
            int rc;
            while ((rc = u.step()) == SQLITE_ROW)
                if (ids.contains(u.int64(idColumn)))
                    onRow(u);
            return rc == SQLITE_DONE;
        };
        // Has to run before the upserts: after them each given id would be found in the cache, and
        // the whole batch would be read back.
        for (auto chat = given.cbegin(); chat != given.cend(); ++chat)
            t.check(readSpanOf(d->idsInRange, chat.key(), *chat, 0,
                               [&](const Use& u) { readBack[chat.key()].insert(u.int64(0)); }));
        // Kept for the quote pass after the loop, because a reply later in the same batch may
        // quote a message deleted earlier in it.
        QList<Message> deleted;
        for (const Message& m : messages) {
            if (m.isDeleted()) {
                Use u(d->messageDelete);
                u.bind(1, d->owner);
                u.bind(2, chatId);
                u.bind(3, m.id);
                if (t.check(u.run()) && sqlite3_changes(d->db) > 0)
                    d->erasing = true;
                // Reported as removed even if the cache held no such row, so an open list that
                // still shows the message can drop it.
                change.removed << m.id;
                deleted << m;
                continue;
            }
            const CachedMessage row = CachedMessage::from(m, d->owner);
            Use u(d->messageUpsert);
            bindMessage(u, row);
            u.bind(24, m.sender.has_value());
            t.check(u.run());
            // A row that was not cached before is stored just as given and can be reported at
            // once. The others wait for the pass below.
            const auto stored = readBack.constFind(m.chatId);
            if (stored == readBack.cend() || !stored->contains(m.id))
                d->noteWritten(change, row);
        }
        // Runs after all writes, so an id given twice is noted here once, in its final state.
        for (auto chat = readBack.cbegin(); chat != readBack.cend(); ++chat)
            t.check(readSpanOf(d->byIdRange, chat.key(), *chat, 2,
                               [&](const Use& u) { d->noteWritten(change, readMessage(u)); }));
        // Deleted for everyone: the replies quoting them, cached or just
        // written, keep no text of them.
        for (const Message& m : std::as_const(deleted))
            t.check(d->markQuotesDeleted(m.chatId, m.id, change));
        // A page of older messages is exempt, since pruning to the newest rows could throw out the
        // very page just saved.
        if (!isPagination) {
            Use u(d->messagePrune);
            u.bind(1, d->owner);
            u.bind(2, chatId);
            // value() gives 0 for a chat without a retained window, so 100 rows stay; a window of
            // 250 raises that to 250.
            u.bind(3, qint64(std::max(100, d->retained.value(chatId))));
            // Without a retained id the bound is the largest qint64, so no real message counts as
            // lying in the retained range.
            u.bind(4, d->retainedFrom.value(chatId, std::numeric_limits<qint64>::max()));
            t.check(Impl::collectIds(u, change.removed));
        }
        t.commit();
    }
    postMessagesDidChange(chatId, change);
}

void MessageStore::insertMessage(const Message& message) {
    MessageChange change;
    {
        Impl::Transaction t(*d, "insertMessage(_:)");
        const CachedMessage row = CachedMessage::from(message, d->owner);
        Use u(d->messageInsert);
        bindMessage(u, row);
        // If the message is already cached the insert returns no row, so carriesMessages stays
        // false and no notice is posted.
        t.check(d->noteReturned(u, change));
        t.commit();
    }
    if (change.carriesMessages)
        postMessagesDidChange(message.chatId, change);
}

void MessageStore::replaceOptimistic(const QString& clientId, const Message& real) {
    MessageChange change;
    {
        Impl::Transaction t(*d, "replaceOptimistic(clientId:withReal:)");
        // The client id may have no row, for example after the copy was purged. The real message
        // is then stored all the same.
        std::optional<Impl::ClientRow> row = d->rowOfClient(clientId);
        if (row) {
            // The copy goes before the insert. The insert leaves an existing row alone, so a copy
            // already stored under the real id would otherwise block the new content.
            Use u(d->deleteByKey);
            u.bind(1, d->owner);
            u.bind(2, row->chatId);
            u.bind(3, row->messageId);
            t.check(u.run());
        }
        // A copy with id -3 that becomes message 812 of the same chat is reported as {-3, 812}.
        // With another chat or an unchanged id there is no swap for a list to make.
        const bool replaces = row && row->chatId == real.chatId && row->messageId != real.id;
        if (replaces)
            change.replaced = {row->messageId, real.id};
        const CachedMessage cached = CachedMessage::from(real, d->owner);
        {
            Use u(d->messageInsert);
            bindMessage(u, cached);
            t.check(d->noteReturned(u, change, !replaces));
        }
        // Can happen when saveMessages stored the real message first. The row is read back so that
        // the notice still carries it.
        if (!change.carriesMessages) {
            // The stored message was there already and stays as it was.
            Use u(d->byKey);
            u.bind(1, d->owner);
            u.bind(2, real.chatId);
            u.bind(3, real.id);
            t.check(d->noteReturned(u, change, !replaces));
        }
        t.commit();
    }
    postMessagesDidChange(real.chatId, change);
}

void MessageStore::editMessage(const QString& chatId, qint64 messageId, const QString& text,
                               const std::optional<QString>& editedAt) {
    MessageChange change;
    {
        Impl::Transaction t(*d, "editMessage(chatId:messageId:text:editedAt:)");
        Use u(d->messageEdit);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        u.bind(3, messageId);
        u.bind(4, text);
        u.bind(5, editedAt);
        // Only a row that was really updated comes back, so an edit of a message that is not
        // cached ends without a notice.
        t.check(d->noteReturned(u, change));
        t.commit();
    }
    if (change.carriesMessages)
        postMessagesDidChange(chatId, change);
}

void MessageStore::deleteMessage(qint64 id, const QString& chatId) {
    MessageChange change;
    {
        Impl::Transaction t(*d, "deleteMessage(id:chatId:)");
        Use u(d->messageDelete);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        u.bind(3, id);
        if (t.check(u.run()) && sqlite3_changes(d->db) > 0) {
            change.removed << id;
            d->erasing = true;
        }
        // Runs even if the message itself was not cached, because cached replies may still quote
        // it. The notice can therefore carry changed replies and no removed id.
        t.check(d->markQuotesDeleted(chatId, id, change));
        t.commit();
    }
    if (!change.isEmpty())
        postMessagesDidChange(chatId, change);
}

void MessageStore::removeMessage(qint64 id, const QString& chatId) {
    bool changed = false;
    {
        Impl::Transaction t(*d, "removeMessage(id:chatId:)");
        Use u(d->messageDelete);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        u.bind(3, id);
        if (t.check(u.run()))
            changed = d->erasing = sqlite3_changes(d->db) > 0;
        t.commit();
    }
    if (changed)
        postMessagesDidChange(chatId, removedChange({id}));
}

qint64 MessageStore::lastMessageSeq(const QString& chatId) {
    Use u(d->lastSeq);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    // An aggregate such as max() over no rows still returns one row, holding NULL, hence both
    // tests. A failed read gives 0 too.
    if (u.step() != SQLITE_ROW || u.isNull(0))
        return 0;
    return u.int64(0);
}

void MessageStore::markReadUpTo(const QString& chatId, qint64 messageId) {
    // The id does not travel with the notice, which names only the chat.
    Q_UNUSED(messageId);
    NotificationCenter::defaultCenter().post(NotificationName::readReceiptDidChange, {{chatIdKey, chatId}});
}

// ---- scroll positions and hidden messages

std::optional<double> MessageStore::scrollPosition(const QString& chatId) {
    Use u(d->scrollGet);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    if (u.step() != SQLITE_ROW)
        return std::nullopt;
    return u.real(0);
}

std::optional<MessageStore::ScrollAnchor> MessageStore::scrollAnchor(const QString& chatId) {
    Use u(d->scrollGet);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    // Column 1 is NULL for a position saved without an anchor; scrollPosition still returns the
    // plain offset of such a row.
    if (u.step() != SQLITE_ROW || u.isNull(1))
        return std::nullopt;
    return ScrollAnchor{u.int64(1), u.real(2)};
}

void MessageStore::saveScrollPosition(double offset, const QString& chatId, std::optional<ScrollAnchor> anchor) {
    Impl::Transaction t(*d, "saveScrollPosition(_:chatId:)");
    Use u(d->scrollPut);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    u.bind(3, offset);
    // Without an anchor parameters 4 and 5 stay unbound, which SQLite treats as NULL. This needs a
    // statement with no bindings left from an earlier use.
    if (anchor) {
        u.bind(4, anchor->messageId);
        u.bind(5, anchor->offset);
    }
    t.check(u.run());
    t.commit();
}

void MessageStore::clearScrollPosition(const QString& chatId) {
    Impl::Transaction t(*d, "clearScrollPosition(chatId:)");
    Use u(d->scrollDelete);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    t.check(u.run());
    t.commit();
}

void MessageStore::hideMessage(qint64 id, const QString& chatId) {
    // The mark is set and written first: removeMessage posts a notice, and a listener reading then
    // must already find the message hidden. The mark also keeps the message out of sight if a
    // later save brings it back into the cache.
    d->hiddenIds().insert(hiddenKeyFor(chatId, id));
    d->writeHidden();
    removeMessage(id, chatId);
}

// ---- failed and optimistic messages

void MessageStore::markFailed(const QString& clientId, const QString& chatId) {
    bool changed = false;
    MessageChange change;
    {
        Impl::Transaction t(*d, "markFailed(clientId:chatId:)");
        const std::optional<Impl::ClientRow> row = d->rowOfClient(clientId);
        // An already failed send is left alone, so repeated calls post nothing. The row is
        // addressed by its own chat id; the argument only names the chat in the notice.
        if (row && !row->sendFailed) {
            Use u(d->setFailed);
            u.bind(1, d->owner);
            u.bind(2, row->chatId);
            u.bind(3, row->messageId);
            u.bind(4, true);
            changed = t.check(d->noteReturned(u, change));
        }
        t.commit();
    }
    if (changed)
        postMessagesDidChange(chatId, change);
}

void MessageStore::clearFailed(const QString& clientId, const QString& chatId) {
    bool changed = false;
    MessageChange change;
    {
        Impl::Transaction t(*d, "clearFailed(clientId:chatId:)");
        const std::optional<Impl::ClientRow> row = d->rowOfClient(clientId);
        // The reverse of markFailed, with the same statement: only a send now marked failed is
        // changed and reported.
        if (row && row->sendFailed) {
            Use u(d->setFailed);
            u.bind(1, d->owner);
            u.bind(2, row->chatId);
            u.bind(3, row->messageId);
            u.bind(4, false);
            changed = t.check(d->noteReturned(u, change));
        }
        t.commit();
    }
    if (changed)
        postMessagesDidChange(chatId, change);
}

void MessageStore::deleteOptimisticMessage(const QString& clientId, const QString& chatId) {
    bool changed = false;
    qint64 id = 0;
    {
        Impl::Transaction t(*d, "deleteOptimisticMessage(clientId:chatId:)");
        // An unknown client id leaves the cache untouched and posts nothing, so a second call does
        // no harm.
        if (const std::optional<Impl::ClientRow> row = d->rowOfClient(clientId)) {
            Use u(d->deleteByKey);
            u.bind(1, d->owner);
            u.bind(2, row->chatId);
            u.bind(3, row->messageId);
            changed = d->erasing = t.check(u.run());
            id = row->messageId;
        }
        t.commit();
    }
    if (changed)
        postMessagesDidChange(chatId, removedChange({id}));
}

QList<Message> MessageStore::allFailed() {
    QList<Message> out;
    Use u(d->allFailed);
    u.bind(1, d->owner);
    int rc;
    while ((rc = u.step()) == SQLITE_ROW)
        out.push_back(readMessage(u).toMessage());
    // A read that breaks off gives an empty list, so an empty result does not prove that nothing
    // failed.
    if (rc != SQLITE_DONE)
        return {};
    return out;
}

QSet<QString> MessageStore::failedClientIds(const QString& chatId) {
    QSet<QString> out;
    Use u(d->failedClientIds);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    int rc;
    while ((rc = u.step()) == SQLITE_ROW)
        out.insert(u.text(0));
    if (rc != SQLITE_DONE)
        return {};
    return out;
}

void MessageStore::markOrphanedOptimisticsFailed() {
    {
        // A plain read first: with no orphans the method returns here, without opening a write
        // transaction.
        Use u(d->orphanChats);
        u.bind(1, d->owner);
        const int rc = u.step();
        if (rc != SQLITE_ROW)
            return;
    }
    QStringList chatIds;
    QHash<QString, MessageChange> marked;
    {
        Impl::Transaction t(*d, "markOrphanedOptimisticsFailed()");
        Use u(d->orphanMark);
        u.bind(1, d->owner);
        int rc;
        while ((rc = u.step()) == SQLITE_ROW) {
            const CachedMessage row = readMessage(u);
            // chatIds keeps the order in which chats first appear, which the hash does not. Rows
            // are grouped so that each chat gets one notice for all its marked messages.
            if (!marked.contains(row.chatId))
                chatIds << row.chatId;
            d->noteWritten(marked[row.chatId], row);
        }
        // The statement updates as it is stepped, so an early end means the marking is incomplete
        // and has to count as a failed write.
        t.check(rc == SQLITE_DONE);
        t.commit();
    }
    for (const QString& chatId : chatIds)
        postMessagesDidChange(chatId, marked.value(chatId));
}

void MessageStore::purgeStaleOptimistics(const QString& chatId, double olderThanSeconds) {
    struct Row {
        qint64 id;
        QString createdAt;
        bool failed;
    };
    QList<Row> rows;
    {
        Use u(d->optimisticOfChat);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        int rc;
        while ((rc = u.step()) == SQLITE_ROW)
            rows.push_back({u.int64(0), u.text(1), u.int64(2) != 0});
        // This read only picks candidates. It is finished before the delete transaction begins,
        // and a failed read removes nothing.
        if (rc != SQLITE_DONE || rows.isEmpty())
            return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<qint64> stale;
    for (const Row& r : rows) {
        // Failed sends stay whatever their age, and so does a row whose creation time cannot be
        // read.
        if (r.failed)
            continue;
        const std::optional<QDateTime> created = Iso8601::parseWithoutFraction(r.createdAt);
        if (!created)
            continue;
        // With a limit of 90, a copy made 90.5 seconds ago goes and one of exactly 90 stays. A
        // creation time in the future gives a negative age and also stays.
        if (double(created->msecsTo(now)) / 1000.0 > olderThanSeconds)
            stale << r.id;
    }
    if (stale.isEmpty())
        return;
    {
        Impl::Transaction t(*d, "purgeStaleOptimistics(chatId:olderThan:)");
        for (qint64 id : stale) {
            Use u(d->deleteByKey);
            u.bind(1, d->owner);
            u.bind(2, chatId);
            u.bind(3, id);
            t.check(u.run());
        }
        t.commit();
    }
    // One notice lists all the stale ids, so an open list is updated once and not per message.
    postMessagesDidChange(chatId, removedChange(stale));
}
