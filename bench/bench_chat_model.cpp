// Throughput of the chat records and the message store, each against a
// reference run on the same machine in the same process:
//  - store operations against the raw SQLite statements that write or read
//    the same rows in a file of the same schema and settings (values bound
//    from ready-made fields, read back into plain structs of Qt strings);
//  - record decoding against the floor of the same bytes: the project's own
//    parse reading every value the decoder reads (parsefloor.h).
// After the runs a table prints each operation's time as a ratio to its
// reference. Every benchmark runs nine times, the runs of all of them in
// random order, so that subject and reference see the same load; the table
// takes medians. Times are processor time; the saves are also timed on the
// clock on the wall, store and bare statements in paired rounds
// ("..._wall"), as a commit can wait for the disk off the processor.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parsefloor.h"
#include "ratioreporter.h"
#include "timedsides.h"
#include "chat_model/cachedmodels.h"
#include "chat_model/chatrecords.h"
#include "chat_model/messagerecords.h"
#include "chat_model/messagestore.h"
#include "platform/iso8601.h"
#include "platform/userdefaults.h"

namespace {

// Created on first use and removed at process exit, after main's own stores and connections have
// closed. Every database here and the preferences file live in it.
QTemporaryDir& tempDir() {
    static QTemporaryDir dir;
    return dir;
}

// The name alone picks the file, so two openings with one name share their rows. The raw side
// relies on this to open files the store has made; everything else needs a name of its own. A
// benchmark function that is called again finds the file its earlier call left.
QString dbPath(const char* name) { return tempDir().path() + QLatin1Char('/') + QLatin1String(name) + ".sqlite"; }

// ---- sample data, as the service sends it

QString stamp(qint64 secondsAfter) {
    // Counts from 09:00 UTC on 1 March 2025, so the data is the same in every run. 37 gives
    // 2025-03-01T09:00:37.000Z, and -86400 gives the same hour a day earlier.
    return QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC).addSecs(secondsAfter).toString(Qt::ISODateWithMs);
}

// Every field depends on the row number alone, so the decoder and its floor, which each build the
// bytes themselves, work on equal input. Optional fields are sent as explicit nulls, so the null
// paths are exercised too.
QByteArray chatListBytes(int count) {
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        // Seven rows in ten are private: row 12 is (12 % 10 = 2), row 17 is a group (7). Of 1,000
        // rows, 700 are private and 300 are groups.
        const bool isPrivate = i % 10 < 7;
        QJsonObject row{{"id", QStringLiteral("chat-%1-3f6c1a2e").arg(i)},
                        {"type", isPrivate ? "private" : "group"},
                        {"title", isPrivate ? QJsonValue(QJsonValue::Null) : QJsonValue(QStringLiteral("Group %1").arg(i))},
                        {"avatar_url", QStringLiteral("https://media.example/avatars/%1").arg(i)},
                        {"message_seq", 1000 + i},
                        {"pinned_message_id", QJsonValue::Null},
                        {"my_pinned_message_id", QJsonValue::Null},
                        {"last_message_at", stamp(i * 37)},
                        {"last_message_preview", QStringLiteral("See you tomorrow at the usual place, %1").arg(i)},
                        {"last_message_sender_name", "Alexandra"},
                        {"created_at", stamp(-86400 - i)},
                        {"unread_count", i % 5},
                        {"muted_until", QJsonValue::Null},
                        {"pinned_at", i % 50 == 0 ? QJsonValue(stamp(i)) : QJsonValue(QJsonValue::Null)},
                        {"archived_at", QJsonValue::Null},
                        {"last_read_id", 990 + i}};
        // Group rows lack this key altogether, while private rows have a null title, so the
        // decoder meets both a missing object and a null value.
        if (isPrivate)
            row.insert("other_user", QJsonObject{{"id", QStringLiteral("user-%1-9a8b").arg(i)},
                                                 {"username", QStringLiteral("user%1").arg(i)},
                                                 {"first_name", "Alexandra"},
                                                 {"last_name", "Lindqvist"},
                                                 {"avatar_url", QStringLiteral("https://media.example/u/%1").arg(i)},
                                                 {"last_seen_at", stamp(i)},
                                                 {"last_seen_approx", QJsonValue::Null},
                                                 {"is_online", i % 3 == 0},
                                                 {"last_read_id", 995 + i},
                                                 {"last_delivered_id", 1000 + i}});
        list.append(row);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// One message made from its id alone: odd ids come from the other user, even ids from "me-1234".
// Ids are expected to start at 1, and a larger id also has a later created_at, so id order and
// time order agree.
QJsonObject messageJson(qint64 id) {
    QJsonObject m{{"id", id},
                  {"chat_id", "chat-0-3f6c1a2e"},
                  {"sender_id", id % 2 ? "user-0-9a8b" : "me-1234"},
                  {"text", QStringLiteral("Message number %1 with a sentence or two of ordinary chat text.").arg(id)},
                  {"media", QJsonArray{}},
                  {"reply_to_message_id", QJsonValue::Null},
                  {"reply_to", QJsonValue::Null},
                  {"forwarded_from_name", QJsonValue::Null},
                  {"edited_at", QJsonValue::Null},
                  {"deleted_at", QJsonValue::Null},
                  {"deleted", false},
                  {"sender", QJsonObject{{"username", "user0"},
                                         {"first_name", "Alexandra"},
                                         {"last_name", "Lindqvist"},
                                         {"avatar_url", "https://media.example/u/0"}}},
                  {"created_at", stamp(id * 11)}};
    // In a page of ids 1 to 100 this gives ten messages with one attachment; the others keep the
    // empty array.
    if (id % 10 == 0)
        m.insert("media", QJsonArray{QJsonObject{{"url", QStringLiteral("https://media.example/f/%1.jpg").arg(id)},
                                                 {"thumb_url", QStringLiteral("https://media.example/t/%1.jpg").arg(id)},
                                                 {"type", "image/jpeg"},
                                                 {"name", "photo.jpg"},
                                                 {"size", 123456},
                                                 {"width", 1280},
                                                 {"height", 960}}});
    // Ids 7, 14 and so on answer the message just before them, so 7 answers 6. That makes 14
    // replies in ids 1 to 100, and id 70 has both a reply and an attachment.
    if (id % 7 == 0) {
        m.insert("reply_to_message_id", id - 1);
        m.insert("reply_to", QJsonObject{{"id", id - 1}, {"text", "Earlier words"}, {"sender_name", "Alexandra"}});
    }
    return m;
}

// Ids run upwards from firstId without gaps: (101, 50) gives 101 to 150. Callers count on this
// when they renumber a page or work out what the prune leaves.
QByteArray messagePageBytes(qint64 firstId, int count) {
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(messageJson(firstId + i));
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Goes through the project's own decoder, so the saved records have the form the application would
// hold. The result is dereferenced unchecked: the sample has to decode.
QList<ChatListItem> sampleChats(int count) {
    return *ChatListItem::listFromJson(QJsonDocument::fromJson(chatListBytes(count)).array());
}

QList<Message> samplePage(qint64 firstId, int count) {
    return *Message::listFromJson(QJsonDocument::fromJson(messagePageBytes(firstId, count)).array());
}

// ---- the raw reference: one connection on a file of the store's schema

struct RawDb {
    // Owns one connection, closed in the destructor. Statements from prepare belong to the caller,
    // who finalizes them.
    sqlite3* db = nullptr;
    explicit RawDb(const char* name) {
        const QString path = dbPath(name);
        { MessageStore schema(path); }  // the same tables and indexes as the store's
        // Opened without the create flag, so the file must already exist; the short-lived
        // MessageStore above has made it and closed it again. NOMUTEX drops SQLite's own locking,
        // so the connection is for one thread at a time.
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr);
        // WAL mode is kept in the file, but synchronous belongs to the connection and has to be
        // set on each one. With another value the raw commits would sync to disk at a different
        // rate, and the saves could not be compared.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    }
    // close_v2 puts off the real close while statements are still open, so the order of finalize
    // and destruction cannot make it fail.
    ~RawDb() { sqlite3_close_v2(db); }
    // The persistent flag tells SQLite the statement will be kept and reused. On an error the
    // message is printed and null comes back.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
        return s;
    }
    void exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

// The length is in bytes and UTF-16 takes two per unit, so "u1" binds 4. SQLITE_STATIC means
// SQLite keeps the pointer and makes no copy: the string must stay alive and unchanged until the
// statement has been stepped. This keeps copying out of the raw side's time.
void bindText(sqlite3_stmt* s, int i, const QString& v) {
    sqlite3_bind_text16(s, i, v.utf16(), int(v.size() * 2), SQLITE_STATIC);
}
// An absent value is bound as NULL, which colOptText reads back as nullopt. Binding it explicitly
// also matters for reuse, since a parameter otherwise keeps the value of the row before.
void bindText(sqlite3_stmt* s, int i, const std::optional<QString>& v) {
    if (v)
        bindText(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}
// Copies the text, because SQLite's buffer lasts only until the next step or reset. A NULL column
// comes out as an empty string, so nullable columns go through colOptText.
QString colText(sqlite3_stmt* s, int i) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}
std::optional<QString> colOptText(sqlite3_stmt* s, int i) {
    // The type is asked before the text is fetched, as reading a column as text can convert it and
    // make a later type query unreliable.
    if (sqlite3_column_type(s, i) == SQLITE_NULL)
        return std::nullopt;
    return colText(s, i);
}

// ---- message page save and window read

void BM_StoreSavePage50(benchmark::State& state) {
    // Times the store saving 50 new messages per iteration into a chat that already has rows.
    // Opening the store and making the samples happen before the loop and are not timed;
    // BM_RawSavePage50 follows the same steps.
    MessageStore store(dbPath("store-page"));
    store.setCurrentOwner("u1");
    store.saveMessages(samplePage(1, 100), "chat-0-3f6c1a2e", false);
    // Decoded once and reused: only the ids change between iterations, so the loop measures saving
    // and not the making of messages.
    QList<Message> page = samplePage(101, 50);
    qint64 next = 101;
    for (auto _ : state) {
        // Fresh ids make every page an insert of new rows instead of an update of the last ones:
        // 101 to 150 first, then 151 to 200. The raw run renumbers inside its loop as well, so the
        // small cost is on both sides.
        for (qsizetype i = 0; i < page.size(); ++i)
            page[i].id = next + i;
        next += page.size();
        store.saveMessages(page, "chat-0-3f6c1a2e", false);
    }
    state.SetItemsProcessed(state.iterations() * page.size());
}

// Inserts a message, or updates it when owner, chat and id are already there. The update leaves
// out columns such as created_at, media_data and client_id, which keep their stored values. ?20
// decides whether the sender's name and avatar are replaced or kept. The parameter numbers must
// match the binds in rawSavePage.
const char* const kRawMessageUpsert =
    "INSERT INTO cached_message (owner_id, chat_id, message_id, sender_id, text, media_data, reply_to_message_id, "
    "forwarded_from_name, forwarded_from_id, edited_at, deleted_at, sender_username, sender_first_name, "
    "sender_last_name, sender_avatar_url, created_at, client_id, send_failed, deleted) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) ON CONFLICT (owner_id, chat_id, message_id) "
    "DO UPDATE SET text = excluded.text, edited_at = excluded.edited_at, deleted_at = excluded.deleted_at, "
    "deleted = excluded.deleted, forwarded_from_name = excluded.forwarded_from_name, "
    "forwarded_from_id = excluded.forwarded_from_id, "
    "sender_username = CASE WHEN ?20 THEN excluded.sender_username ELSE sender_username END, "
    "sender_first_name = CASE WHEN ?20 THEN excluded.sender_first_name ELSE sender_first_name END, "
    "sender_last_name = CASE WHEN ?20 THEN excluded.sender_last_name ELSE sender_last_name END, "
    "sender_avatar_url = CASE WHEN ?20 THEN excluded.sender_avatar_url ELSE sender_avatar_url END";
// Keeps the ?3 newest messages of a chat. The subquery finds the oldest id to keep: with ids 1 to
// 150 and a limit of 100 it skips 99 and gets 51, so 1 to 50 go. With fewer rows than the limit it
// yields NULL, the comparison is never true and nothing is deleted. Negative ids are neither
// counted nor removed.
const char* const kRawPrune =
    "DELETE FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id > 0 AND message_id < "
    "(SELECT message_id FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id > 0 "
    "ORDER BY message_id DESC LIMIT 1 OFFSET ?3 - 1)";

// Ready-made rows: the raw run binds fields it does not have to compute.
QList<CachedMessage> cachedRows(const QList<Message>& page) {
    // The conversion from Message is done here, ahead of the timed loops, so the store is measured
    // with its own conversion and the raw side without one.
    QList<CachedMessage> rows;
    for (const Message& m : page)
        rows << CachedMessage::from(m, "u1");
    return rows;
}

// One page the way bare SQLite would save it: 50 upserts and one prune. The statements must come
// from `raw`, and `rows`, `owner` and `chat` must outlive the call's steps, as the binds only
// borrow their memory.
void rawSavePage(RawDb& raw, sqlite3_stmt* upsert, sqlite3_stmt* prune, const QList<CachedMessage>& rows,
                 const QString& owner, const QString& chat) {
    // One transaction for the whole page means one commit. Without it each row would commit by
    // itself, and the reference would be slowed by commits instead of showing the cost of the
    // rows.
    raw.exec("BEGIN");
    for (const CachedMessage& m : rows) {
        bindText(upsert, 1, owner);
        bindText(upsert, 2, m.chatId);
        sqlite3_bind_int64(upsert, 3, m.messageId);
        bindText(upsert, 4, m.senderId);
        bindText(upsert, 5, m.text);
        // Only messages with an attachment have a blob. NULL is bound for the others, or they
        // would keep the blob bound for an earlier row.
        if (m.mediaData)
            sqlite3_bind_blob(upsert, 6, m.mediaData->constData(), int(m.mediaData->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(upsert, 6);
        sqlite3_bind_int64(upsert, 7, m.replyToMessageId);
        bindText(upsert, 8, m.forwardedFromName);
        bindText(upsert, 9, m.forwardedFromId);
        bindText(upsert, 10, m.editedAt);
        bindText(upsert, 11, m.deletedAt);
        bindText(upsert, 12, m.senderUsername);
        bindText(upsert, 13, m.senderFirstName);
        bindText(upsert, 14, m.senderLastName);
        bindText(upsert, 15, m.senderAvatarUrl);
        bindText(upsert, 16, m.createdAt);
        bindText(upsert, 17, m.clientId);
        // Constants stand for send_failed and deleted, since the sample messages are neither
        // failed nor deleted.
        sqlite3_bind_int(upsert, 18, 0);
        sqlite3_bind_int(upsert, 19, 0);
        // Switches on ?20, so an update would overwrite the sender columns as well.
        sqlite3_bind_int(upsert, 20, 1);
        sqlite3_step(upsert);
        // A statement must be reset before it can take new values. Reset does not clear the old
        // ones, which is why each pass binds all twenty.
        sqlite3_reset(upsert);
    }
    // Inside the same transaction, so the new page and the removal of the old rows are committed
    // together.
    bindText(prune, 1, owner);
    bindText(prune, 2, chat);
    // The chat stays at 100 messages: 100 rows plus a page of 50 make 150, and the oldest 50 are
    // deleted. The table does not grow with the number of iterations.
    sqlite3_bind_int64(prune, 3, 100);
    sqlite3_step(prune);
    sqlite3_reset(prune);
    raw.exec("COMMIT");
}

// The reference for BM_StoreSavePage50, with the same starting rows, the same page size and the
// same run of ids. A change to one has to be made in the other, or the ratio compares different
// work.
void BM_RawSavePage50(benchmark::State& state) {
    RawDb raw("raw-page");
    sqlite3_stmt* upsert = raw.prepare(kRawMessageUpsert);
    sqlite3_stmt* prune = raw.prepare(kRawPrune);
    const QString owner = "u1", chat = "chat-0-3f6c1a2e";
    rawSavePage(raw, upsert, prune, cachedRows(samplePage(1, 100)), owner, chat);
    // Converted before the loop; inside it only messageId changes, so the time goes to binding and
    // SQLite.
    QList<CachedMessage> rows = cachedRows(samplePage(101, 50));
    qint64 next = 101;
    for (auto _ : state) {
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows[i].messageId = next + i;
        next += rows.size();
        rawSavePage(raw, upsert, prune, rows, owner, chat);
    }
    state.SetItemsProcessed(state.iterations() * rows.size());
    sqlite3_finalize(upsert);
    sqlite3_finalize(prune);
}

// Times the store reading a chat's newest 100 messages into full Message records. The result is
// built and destroyed in every iteration, so freeing it counts too, as it does in
// BM_RawReadWindow100.
void BM_StoreReadWindow100(benchmark::State& state) {
    MessageStore store(dbPath("store-window"));
    store.setCurrentOwner("u1");
    store.saveMessages(samplePage(1, 150), "chat-0-3f6c1a2e", true);
    for (auto _ : state) {
        std::optional<QList<Message>> rows = store.messagesOrNil("chat-0-3f6c1a2e", 100);
        // Keeps the compiler from dropping a result that nothing else uses.
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}

// The row as the raw run reads it back.
struct RawMessage {
    // Mirrors the columns of the raw SELECT after owner_id. Nullable columns are optional, so the
    // raw run also pays for telling NULL from text, but nothing is parsed: dates stay strings and
    // media stays bytes.
    QString chatId;
    qint64 messageId;
    std::optional<QString> senderId, text;
    std::optional<QByteArray> mediaData;
    qint64 replyToMessageId;
    std::optional<QString> forwardedFromName, forwardedFromId, editedAt, deletedAt, senderUsername, senderFirstName,
        senderLastName, senderAvatarUrl;
    QString createdAt;
    std::optional<QString> clientId;
    bool sendFailed, deleted;
};

// Appends to `out`, so two queries can fill one list. Column numbers follow the SELECT list in
// BM_RawReadWindow100, where 0 is owner_id and is skipped. Any step result other than a row ends
// the loop, and the reset makes the statement ready for its next binds.
void rawReadMessages(sqlite3_stmt* s, QList<RawMessage>& out) {
    while (sqlite3_step(s) == SQLITE_ROW) {
        RawMessage m;
        m.chatId = colText(s, 1);
        m.messageId = sqlite3_column_int64(s, 2);
        m.senderId = colOptText(s, 3);
        m.text = colOptText(s, 4);
        // The bytes are copied, because SQLite's pointer is good only until the next step.
        if (sqlite3_column_type(s, 5) != SQLITE_NULL)
            m.mediaData = QByteArray(static_cast<const char*>(sqlite3_column_blob(s, 5)), sqlite3_column_bytes(s, 5));
        m.replyToMessageId = sqlite3_column_int64(s, 6);
        m.forwardedFromName = colOptText(s, 7);
        m.forwardedFromId = colOptText(s, 8);
        m.editedAt = colOptText(s, 9);
        m.deletedAt = colOptText(s, 10);
        m.senderUsername = colOptText(s, 11);
        m.senderFirstName = colOptText(s, 12);
        m.senderLastName = colOptText(s, 13);
        m.senderAvatarUrl = colOptText(s, 14);
        m.createdAt = colText(s, 15);
        m.clientId = colOptText(s, 16);
        m.sendFailed = sqlite3_column_int(s, 17) != 0;
        m.deleted = sqlite3_column_int(s, 18) != 0;
        out.push_back(std::move(m));
    }
    sqlite3_reset(s);
}

void BM_RawReadWindow100(benchmark::State& state) {
    RawDb raw("raw-window");
    {
        // Seeds through the save path. The prune inside rawSavePage cuts the 150 rows to the
        // newest 100, ids 51 to 150, so the query below finds exactly a full window.
        sqlite3_stmt* upsert = raw.prepare(kRawMessageUpsert);
        sqlite3_stmt* prune = raw.prepare(kRawPrune);
        rawSavePage(raw, upsert, prune, cachedRows(samplePage(1, 150)), "u1", "chat-0-3f6c1a2e");
        sqlite3_finalize(upsert);
        sqlite3_finalize(prune);
    }
    // Shared by both queries, because rawReadMessages reads columns by position. Moving or adding
    // a name here means changing the numbers there.
    const char* cols =
        "owner_id, chat_id, message_id, sender_id, text, media_data, reply_to_message_id, forwarded_from_name, "
        "forwarded_from_id, edited_at, deleted_at, sender_username, sender_first_name, sender_last_name, "
        "sender_avatar_url, created_at, client_id, send_failed, deleted";
    // The newest rows by id, newest first. The joined string is a temporary that lives until
    // prepare returns, which is long enough as SQLite compiles the text at once.
    sqlite3_stmt* newest = raw.prepare((std::string("SELECT ") + cols +
                                        " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id >= 0 "
                                        "ORDER BY message_id DESC LIMIT ?3")
                                           .c_str());
    // Rows with negative ids are fetched apart and ordered by time, as the first query takes only
    // ids from 0 up. The sample has none, so this adds no rows, but the cost of asking is still
    // part of the reference.
    sqlite3_stmt* pending = raw.prepare((std::string("SELECT ") + cols +
                                         " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id < 0 "
                                         "ORDER BY created_at, message_id")
                                            .c_str());
    const QString owner = "u1", chat = "chat-0-3f6c1a2e";
    for (auto _ : state) {
        // A new list for each iteration, so its growth is measured as it is for the store's
        // returned list.
        QList<RawMessage> rows;
        bindText(newest, 1, owner);
        bindText(newest, 2, chat);
        sqlite3_bind_int64(newest, 3, 100);
        rawReadMessages(newest, rows);
        bindText(pending, 1, owner);
        bindText(pending, 2, chat);
        rawReadMessages(pending, rows);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * 100);
    sqlite3_finalize(newest);
    sqlite3_finalize(pending);
}

// ---- 1,000 chat rows: save and read back

void BM_StoreSaveChats1000(benchmark::State& state) {
    // Saves the same 1,000 rows over and over: on an empty file the first iteration inserts and
    // the later ones update rows that exist. BM_RawSaveChats1000 goes through the same change.
    MessageStore store(dbPath("store-chats"));
    const QList<ChatListItem> chats = sampleChats(1000);
    for (auto _ : state)
        store.saveChats(chats, "u1");
    state.SetItemsProcessed(state.iterations() * chats.size());
}

// Inserts a chat, or updates it when owner and id are already there. created_at is missing from
// the update list, so the first stored value stays. updated_at, ?22, holds the time as a number
// that the read query sorts by. The numbers must match the binds in rawSaveChats.
const char* const kRawChatUpsert =
    "INSERT INTO cached_chat (owner_id, id, type, title, avatar_url, message_seq, last_message_at, "
    "last_message_preview, last_message_sender_name, created_at, unread_count, muted_until, last_read_id, "
    "other_user_id, other_user_username, other_user_first_name, other_user_last_name, other_user_avatar_url, "
    "other_user_is_online, other_user_last_read_id, other_user_last_delivered_id, updated_at) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22) "
    "ON CONFLICT (owner_id, id) DO UPDATE SET type = excluded.type, title = excluded.title, "
    "avatar_url = excluded.avatar_url, message_seq = excluded.message_seq, "
    "last_message_at = excluded.last_message_at, last_message_preview = excluded.last_message_preview, "
    "last_message_sender_name = excluded.last_message_sender_name, unread_count = excluded.unread_count, "
    "muted_until = excluded.muted_until, last_read_id = excluded.last_read_id, "
    "other_user_id = excluded.other_user_id, other_user_username = excluded.other_user_username, "
    "other_user_first_name = excluded.other_user_first_name, other_user_last_name = excluded.other_user_last_name, "
    "other_user_avatar_url = excluded.other_user_avatar_url, other_user_is_online = excluded.other_user_is_online, "
    "other_user_last_read_id = excluded.other_user_last_read_id, "
    "other_user_last_delivered_id = excluded.other_user_last_delivered_id, updated_at = excluded.updated_at";

// The 1,000 rows upserted in one transaction by bare statements.
void rawSaveChats(RawDb& raw, sqlite3_stmt* upsert, const QList<CachedChat>& rows, const QList<qint64>& order) {
    // A single commit covers all the rows, so the disk cost is spread over 1,000 upserts.
    raw.exec("BEGIN");
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const CachedChat& c = rows[i];
        bindText(upsert, 1, c.ownerId);
        bindText(upsert, 2, c.id);
        bindText(upsert, 3, c.type);
        bindText(upsert, 4, c.title);
        bindText(upsert, 5, c.avatarUrl);
        sqlite3_bind_int64(upsert, 6, c.messageSeq);
        bindText(upsert, 7, c.lastMessageAt);
        bindText(upsert, 8, c.lastMessagePreview);
        bindText(upsert, 9, c.lastMessageSenderName);
        bindText(upsert, 10, c.createdAt);
        sqlite3_bind_int64(upsert, 11, c.unreadCount);
        bindText(upsert, 12, c.mutedUntil);
        sqlite3_bind_int64(upsert, 13, c.lastReadId);
        bindText(upsert, 14, c.otherUserId);
        bindText(upsert, 15, c.otherUserUsername);
        bindText(upsert, 16, c.otherUserFirstName);
        bindText(upsert, 17, c.otherUserLastName);
        bindText(upsert, 18, c.otherUserAvatarUrl);
        sqlite3_bind_int(upsert, 19, c.otherUserIsOnline);
        sqlite3_bind_int64(upsert, 20, c.otherUserLastReadId);
        sqlite3_bind_int64(upsert, 21, c.otherUserLastDeliveredId);
        // `order` runs parallel to `rows` and must be at least as long: entry i is row i's
        // updated_at in milliseconds, worked out beforehand so the date conversion is not timed.
        sqlite3_bind_int64(upsert, 22, order[i]);
        sqlite3_step(upsert);
        sqlite3_reset(upsert);
    }
    raw.exec("COMMIT");
}

void BM_RawSaveChats1000(benchmark::State& state) {
    RawDb raw("raw-chats");
    sqlite3_stmt* upsert = raw.prepare(kRawChatUpsert);
    QList<CachedChat> rows;
    // The time of the last message becomes the row's updated time. Both dereferences need the
    // sample to carry a valid last_message_at in every row, which chatListBytes provides. Row 1
    // comes out 37 s, or 37,000 ms, after row 0.
    for (const ChatListItem& c : sampleChats(1000))
        rows << CachedChat::from(c, "u1", *Iso8601::parse(*c.lastMessageAt));
    QList<qint64> order;
    for (const CachedChat& c : rows)
        order << c.updatedAt.toMSecsSinceEpoch();
    for (auto _ : state)
        rawSaveChats(raw, upsert, rows, order);
    state.SetItemsProcessed(state.iterations() * rows.size());
    sqlite3_finalize(upsert);
}


// Times the store reading 1,000 chats back into ChatListItem records. The rows are saved once
// before the loop, in a file apart from the save benchmark's.
void BM_StoreReadChats1000(benchmark::State& state) {
    MessageStore store(dbPath("store-chats-read"));
    store.saveChats(sampleChats(1000), "u1");
    for (auto _ : state) {
        QList<ChatListItem> chats = store.chats(QStringLiteral("u1"));
        benchmark::DoNotOptimize(chats);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The plain target of the raw chat read, in the order of its SELECT list. updated_at, the last
// column there, only serves the sorting and has no field.
struct RawChat {
    QString ownerId, id, type;
    std::optional<QString> title, avatarUrl;
    qint64 messageSeq;
    std::optional<QString> lastMessageAt, lastMessagePreview, lastMessageSenderName;
    QString createdAt;
    qint64 unreadCount;
    std::optional<QString> mutedUntil;
    qint64 lastReadId;
    std::optional<QString> otherUserId, otherUserUsername, otherUserFirstName, otherUserLastName, otherUserAvatarUrl;
    bool otherUserIsOnline;
    qint64 otherUserLastReadId, otherUserLastDeliveredId;
};

void BM_RawReadChats1000(benchmark::State& state) {
    {
        // The store itself writes these rows, so both read benchmarks find the same content. The
        // inner block closes the store before the raw connection opens the file.
        MessageStore seed(dbPath("raw-chats-read"));
        seed.saveChats(sampleChats(1000), "u1");
    }
    RawDb raw("raw-chats-read");
    // Newest first, with the id settling equal times, so the order does not vary between runs. The
    // loop below reads the columns by position, so the list and the numbers have to change
    // together.
    sqlite3_stmt* select = raw.prepare(
        "SELECT owner_id, id, type, title, avatar_url, message_seq, last_message_at, last_message_preview, "
        "last_message_sender_name, created_at, unread_count, muted_until, last_read_id, other_user_id, "
        "other_user_username, other_user_first_name, other_user_last_name, other_user_avatar_url, "
        "other_user_is_online, other_user_last_read_id, other_user_last_delivered_id, updated_at FROM cached_chat "
        "WHERE owner_id = ?1 ORDER BY updated_at DESC, id");
    const QString owner = "u1";
    for (auto _ : state) {
        QList<RawChat> out;
        // The bind borrows the string's memory, so `owner` is a variable that outlives the loop.
        bindText(select, 1, owner);
        while (sqlite3_step(select) == SQLITE_ROW) {
            RawChat c;
            c.ownerId = colText(select, 0);
            c.id = colText(select, 1);
            c.type = colText(select, 2);
            c.title = colOptText(select, 3);
            c.avatarUrl = colOptText(select, 4);
            c.messageSeq = sqlite3_column_int64(select, 5);
            c.lastMessageAt = colOptText(select, 6);
            c.lastMessagePreview = colOptText(select, 7);
            c.lastMessageSenderName = colOptText(select, 8);
            c.createdAt = colText(select, 9);
            c.unreadCount = sqlite3_column_int64(select, 10);
            c.mutedUntil = colOptText(select, 11);
            c.lastReadId = sqlite3_column_int64(select, 12);
            c.otherUserId = colOptText(select, 13);
            c.otherUserUsername = colOptText(select, 14);
            c.otherUserFirstName = colOptText(select, 15);
            c.otherUserLastName = colOptText(select, 16);
            c.otherUserAvatarUrl = colOptText(select, 17);
            c.otherUserIsOnline = sqlite3_column_int(select, 18) != 0;
            c.otherUserLastReadId = sqlite3_column_int64(select, 19);
            c.otherUserLastDeliveredId = sqlite3_column_int64(select, 20);
            out.push_back(std::move(c));
        }
        // Ends the read and frees the statement for the next bind; a statement still in progress
        // would refuse it.
        sqlite3_reset(select);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    sqlite3_finalize(select);
}

// ---- decoding against its floor

void BM_DecodeChatList1000(benchmark::State& state) {
    // The bytes are made once outside the loop. Each iteration then covers both the parse and the
    // building of the records, and the floor also covers its parse.
    const QByteArray bytes = chatListBytes(1000);
    for (auto _ : state) {
        const std::optional<Json::Value> doc = Json::Value::parse(bytes);
        std::optional<QList<ChatListItem>> chats = doc ? ChatListItem::listFromJson(*doc) : std::nullopt;
        // Guards the figure: a decoder that gave up early would look fast. A wrong row count marks
        // the run as an error instead.
        if (!chats || chats->size() != 1000)
            state.SkipWithError("chat list did not decode");
        benchmark::DoNotOptimize(chats);
    }
    // Reports throughput over the input size; the floor does the same, so the two can be read in
    // bytes per second.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_FloorChatList1000(benchmark::State& state) {
    // Builds the same bytes as BM_DecodeChatList1000, so the ratio of the two is the cost of
    // making records on top of reading the values.
    const QByteArray bytes = chatListBytes(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseFloor::parseAndRead(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The same test on 100 messages, with the attachments and replies that messageJson mixes in. A
// page that is not exactly 100 long is reported as an error.
void BM_DecodeMessagePage100(benchmark::State& state) {
    const QByteArray bytes = messagePageBytes(1, 100);
    for (auto _ : state) {
        const std::optional<Json::Value> doc = Json::Value::parse(bytes);
        std::optional<QList<Message>> page = doc ? Message::listFromJson(*doc) : std::nullopt;
        if (!page || page->size() != 100)
            state.SkipWithError("message page did not decode");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_FloorMessagePage100(benchmark::State& state) {
    const QByteArray bytes = messagePageBytes(1, 100);
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseFloor::parseAndRead(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// main looks the results up by these function names written as strings. A function renamed here
// but not in `pairs` has no median there, and its table row is left out.
BENCHMARK(BM_StoreSavePage50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSavePage50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreReadWindow100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawReadWindow100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreSaveChats1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawSaveChats1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreReadChats1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawReadChats1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeChatList1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorChatList1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeMessagePage100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorMessagePage100)->Unit(benchmark::kMicrosecond);

}  // namespace

// The saves' ratios on the clock on the wall. Their natural values on two
// shared cores: 1.78-1.80 for the page and 1.29-1.31 for the chat rows; a
// store whose every commit syncs (fdatasync 96 -> 333 times in the page's
// runs) reads 2.95 for the page.
constexpr double kPageWallTarget = 2.2;
// Leaves about the same room as the page's target: 1.6 / 1.31 and 2.2 / 1.80 are both near 1.22,
// so roughly a fifth of extra time passes before a target is exceeded.
constexpr double kChatsWallTarget = 1.6;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Keep the machine's own preferences out of it.
    UserDefaults::standard().useFile(tempDir().path() + "/defaults.json");
    // Holds the argument array handed to Initialize below, so it has to stay alive as a variable
    // of main.
    std::vector<char*> args = RatioReporter::busyMachineArgs(argc, argv);
    benchmark::Initialize(&argc, args.data());
    // Every benchmark here does its work on its own thread (the store and
    // the decoders are synchronous): processor time.
    RatioReporter reporter(true);
    // Runs everything registered above; the reporter gathers the times, which the table and the
    // ratio lines read afterwards through median.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // `subject` and `reference` must be the exact names of registered benchmarks, while `name` is
    // the key printed in the ratio line. The prefix of `name` matters too, as the final loop sorts
    // out the "decode_" entries by it.
    struct Pair {
        const char* label;
        const char* name;
        const char* subject;
        const char* reference;
        double target;
    };
    const Pair pairs[] = {
        {"save 50-message page into a chat of 100", "store_save_page_50", "BM_StoreSavePage50", "BM_RawSavePage50", 2.0},
        {"read the 100-message window", "store_read_window_100", "BM_StoreReadWindow100", "BM_RawReadWindow100", 2.0},
        {"save 1,000 chat rows", "store_save_chats_1000", "BM_StoreSaveChats1000", "BM_RawSaveChats1000", 2.0},
        {"read 1,000 chat rows back", "store_read_chats_1000", "BM_StoreReadChats1000", "BM_RawReadChats1000", 2.0},
        {"decode a 1,000-row chat list", "decode_chat_list_1000", "BM_DecodeChatList1000", "BM_FloorChatList1000", 1.5},
        {"decode a 100-message page", "decode_message_page_100", "BM_DecodeMessagePage100", "BM_FloorMessagePage100",
         1.5},
    };
    std::printf("\n%-42s %12s %12s %8s %8s\n", "operation", "subject", "reference", "ratio", "target");
    for (const Pair& p : pairs) {
        const std::optional<double> s = reporter.median(p.subject);
        const std::optional<double> r = reporter.median(p.reference);
        // A benchmark that did not run, for instance because of a filter on the command line, has
        // no median, and its row is skipped.
        if (!s || !r)
            continue;
        std::printf("%-42s %10.1fus %10.1fus %7.2fx %7.1fx\n", p.label, *s, *r, *s / *r, p.target);
    }
    // Decoding against its floor: the two sides alternate in batches
    // in the same run, 15 rounds each, and the medians are compared (the
    // runs above each have the machine to themselves at another moment).
    struct Decode {
        // `bytes` feeds both sides. `decode` gets the parsed document and tells whether the full
        // number of rows came out.
        const char* label;
        const char* name;
        QByteArray bytes;
        std::function<bool(const Json::Value&)> decode;
    };
    const Decode decodes[] = {
        {"decode a 1,000-row chat list", "decode_chat_list_1000", chatListBytes(1000),
         [](const Json::Value& a) {
             const std::optional<QList<ChatListItem>> rows = ChatListItem::listFromJson(a);
             // Checks the count as well as success, so a list decoded in part does not pass.
             return rows && rows->size() == 1000;
         }},
        {"decode a 100-message page", "decode_message_page_100", messagePageBytes(1, 100),
         [](const Json::Value& a) {
             const std::optional<QList<Message>> page = Message::listFromJson(a);
             return page && page->size() == 100;
         }},
    };
    // Keeps the results until the ratio lines at the end. The pointers lead into `decodes`, which
    // lives as long as main does.
    std::vector<std::pair<const Decode*, TimedSides::Paired>> interleaved;
    for (const Decode& d : decodes) {
        bool decoded = true;
        // The reference goes first and the subject second, here and in the calls below. Swapping
        // the two lambdas would turn the ratio upside down.
        const TimedSides::Paired m = TimedSides::paired(
            61, [&] { benchmark::DoNotOptimize(ParseFloor::parseAndRead(d.bytes)); },
            [&] {
                const std::optional<Json::Value> parsed = Json::Value::parse(d.bytes);
                // Once false, the flag stays false. It is tested last on purpose: with `decoded`
                // in front, a single failure would make all later rounds skip the decoding and
                // look fast.
                decoded = parsed && d.decode(*parsed) && decoded;
            });
        // Stops before any ratio line is printed, so a broken decoder leaves no figure behind.
        if (!decoded) {
            std::fprintf(stderr, "%s: did not decode\n", d.name);
            return 1;
        }
        // The paired times are in milliseconds, hence the factor: 1.25 prints as 1250.0us.
        std::printf("%-42s %10.1fus %10.1fus %7.2fx (%d paired rounds)\n", d.label, m.subject * 1000,
                    m.reference * 1000, m.ratio, m.rounds);
        interleaved.emplace_back(&d, m);
    }

    // The saves on the clock on the wall as well: a commit that waits for
    // the disk to sync waits off the processor, where the runs above cannot
    // see it. The store and the bare statements save alternately in paired
    // rounds, each into a file of its own with the same settings.
    const QString chat = QStringLiteral("chat-0-3f6c1a2e");
    // The "wall-" files are not used by the benchmarks above, so both sides start from new files
    // and the same 100 messages.
    MessageStore pageStore(dbPath("wall-store-page"));
    pageStore.setCurrentOwner("u1");
    pageStore.saveMessages(samplePage(1, 100), chat, false);
    QList<Message> storePage = samplePage(101, 50);
    RawDb rawPage("wall-raw-page");
    sqlite3_stmt* pageUpsert = rawPage.prepare(kRawMessageUpsert);
    sqlite3_stmt* pagePrune = rawPage.prepare(kRawPrune);
    rawSavePage(rawPage, pageUpsert, pagePrune, cachedRows(samplePage(1, 100)), "u1", chat);
    QList<CachedMessage> rawRows = cachedRows(samplePage(101, 50));
    // Each side has a counter of its own and moves it only when it saves, so both go through 101
    // to 150, 151 to 200 and so on, whichever is called first.
    qint64 nextStored = 101, nextRaw = 101;
    // The last argument picks the wall clock in place of the processor time used for decoding.
    // Each lambda renumbers and saves one page, just like one iteration of the matching benchmark.
    const TimedSides::Paired pageWall = TimedSides::paired(
        31,
        [&] {
            for (qsizetype i = 0; i < rawRows.size(); ++i)
                rawRows[i].messageId = nextRaw + i;
            nextRaw += rawRows.size();
            rawSavePage(rawPage, pageUpsert, pagePrune, rawRows, "u1", chat);
        },
        [&] {
            for (qsizetype i = 0; i < storePage.size(); ++i)
                storePage[i].id = nextStored + i;
            nextStored += storePage.size();
            pageStore.saveMessages(storePage, chat, false);
        },
        2, TimedSides::wallMs);
    sqlite3_finalize(pageUpsert);
    sqlite3_finalize(pagePrune);
    // Files of their own again. The first save on each side inserts the rows and the later ones
    // update them, so the two stay in the same state.
    MessageStore chatStore(dbPath("wall-store-chats"));
    const QList<ChatListItem> chats = sampleChats(1000);
    RawDb rawChats("wall-raw-chats");
    sqlite3_stmt* chatUpsert = rawChats.prepare(kRawChatUpsert);
    QList<CachedChat> chatRows;
    QList<qint64> chatOrder;
    for (const ChatListItem& c : chats) {
        chatRows << CachedChat::from(c, "u1", *Iso8601::parse(*c.lastMessageAt));
        // Filled in the same pass as chatRows, so the two lists stay parallel as rawSaveChats
        // needs. constLast reads the row just added without detaching the list.
        chatOrder << chatRows.constLast().updatedAt.toMSecsSinceEpoch();
    }
    const TimedSides::Paired chatsWall = TimedSides::paired(
        31, [&] { rawSaveChats(rawChats, chatUpsert, chatRows, chatOrder); },
        [&] { chatStore.saveChats(chats, "u1"); }, 2, TimedSides::wallMs);
    sqlite3_finalize(chatUpsert);
    std::printf("%-42s %10.1fus %10.1fus %7.2fx (wall clock, %d paired rounds of %d)\n",
                "save 50-message page into a chat of 100", pageWall.subject * 1000, pageWall.reference * 1000,
                pageWall.ratio, pageWall.rounds, pageWall.calls);
    std::printf("%-42s %10.1fus %10.1fus %7.2fx (wall clock, %d paired rounds of %d)\n", "save 1,000 chat rows",
                chatsWall.subject * 1000, chatsWall.reference * 1000, chatsWall.ratio, chatsWall.rounds,
                chatsWall.calls);

    std::printf("\n");
    // rfind with start 0 tests for a prefix: "store_save_page_50" is printed here,
    // "decode_chat_list_1000" is passed over. The decoding ratios come from the paired rounds
    // instead, so each name gets one ratio line.
    for (const Pair& p : pairs)
        if (std::string(p.name).rfind("decode_", 0) != 0)
            reporter.printRatio(p.name, p.subject, p.reference, p.target);
    TimedSides::printRatio("store_save_page_50_wall", pageWall.ratio, kPageWallTarget);
    TimedSides::printRatio("store_save_chats_1000_wall", chatsWall.ratio, kChatsWallTarget);
    // The 1.5 here repeats the decode targets in `pairs`, which only the table uses. A new target
    // has to be set in both places.
    for (const auto& [d, m] : interleaved)
        TimedSides::printRatio(d->name, m.ratio, 1.5);
    // Returned whatever the ratios came to; a failed decode is the one case above that returns 1.
    return 0;
}
