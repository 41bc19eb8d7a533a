// The store's file: its tables, the tables and columns later versions added,
// opening and checking a file, the text of every statement and how records
// map to the statements' columns.
#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QTimer>
#include <iterator>

#include "chat_model/messagestoreimpl.h"

namespace {

// ---- schema

// The account's folder list as the service sent it (a JSON array), so the
// folder strip shows before the service answers.
#define FOLDER_LIST_TABLE                                                     \
    "CREATE TABLE IF NOT EXISTS cached_folder_list (\n"                      \
    "  owner_id TEXT PRIMARY KEY NOT NULL,\n"                                \
    "  data BLOB NOT NULL\n"                                                 \
    ") WITHOUT ROWID;\n"

// Recorded in store_meta once the file keeps no deleted rows (see
// eraseEarlierRemnants).
const char* const kDeletionsErased =
    "INSERT OR REPLACE INTO store_meta (key, value) VALUES ('deletions_erased', '1')";

// Runs only on a file that holds no objects, hence the plain CREATE TABLE: an existing table would
// make it fail. The folder list table is joined on as text and carries IF NOT EXISTS, because
// addMissingColumns runs the same text on each existing store. A column added here must also go
// into the matching kAdded list, or older files will lack it. Messages with a negative message_id
// are the optimistic ones; the partial indexes hold just those rows, or the failed ones, so they
// stay small.
const char* const kSchema = R"SQL(
CREATE TABLE store_meta (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
);
CREATE TABLE cached_chat (
  owner_id TEXT NOT NULL,
  id TEXT NOT NULL,
  type TEXT NOT NULL,
  title TEXT,
  avatar_url TEXT,
  message_seq INTEGER NOT NULL,
  last_message_at TEXT,
  last_message_preview TEXT,
  last_message_sender_name TEXT,
  created_at TEXT NOT NULL,
  unread_count INTEGER NOT NULL,
  muted_until TEXT,
  last_read_id INTEGER NOT NULL,
  other_user_id TEXT,
  other_user_username TEXT,
  other_user_first_name TEXT,
  other_user_last_name TEXT,
  other_user_avatar_url TEXT,
  other_user_is_online INTEGER NOT NULL,
  other_user_last_read_id INTEGER NOT NULL,
  other_user_last_delivered_id INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  pinned_at TEXT,
  archived_at TEXT,
  PRIMARY KEY (owner_id, id)
) WITHOUT ROWID;
CREATE INDEX cached_chat_by_time ON cached_chat (owner_id, updated_at);
CREATE TABLE cached_message (
  owner_id TEXT NOT NULL,
  chat_id TEXT NOT NULL,
  message_id INTEGER NOT NULL,
  sender_id TEXT,
  text TEXT,
  media_data BLOB,
  reply_to_message_id INTEGER NOT NULL,
  forwarded_from_name TEXT,
  forwarded_from_id TEXT,
  edited_at TEXT,
  deleted_at TEXT,
  sender_username TEXT,
  sender_first_name TEXT,
  sender_last_name TEXT,
  sender_avatar_url TEXT,
  created_at TEXT NOT NULL,
  client_id TEXT,
  send_failed INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  reply_to_id INTEGER,
  reply_to_text TEXT,
  reply_to_sender_name TEXT,
  reply_to_deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (owner_id, chat_id, message_id)
) WITHOUT ROWID;
CREATE INDEX cached_message_by_client ON cached_message (owner_id, client_id) WHERE client_id IS NOT NULL;
CREATE INDEX cached_message_optimistic ON cached_message (owner_id, chat_id) WHERE message_id < 0;
CREATE INDEX cached_message_failed ON cached_message (owner_id, chat_id) WHERE send_failed = 1;
CREATE TABLE cached_scroll_position (
  owner_id TEXT NOT NULL,
  chat_id TEXT NOT NULL,
  offset_y REAL NOT NULL,
  anchor_id INTEGER,
  anchor_offset REAL,
  PRIMARY KEY (owner_id, chat_id)
) WITHOUT ROWID;
)SQL" FOLDER_LIST_TABLE;

// The order is a contract: the nth name is parameter ?n in bindChat and result column n - 1 in
// readChat. For example pinned_at is 23rd, so it is bound as 23 and read as 22. Inserting a name
// in the middle shifts all later numbers in both functions; appending one still needs a new ?n in
// chatUpsert.
#define CHAT_COLUMNS                                                                                      \
    "owner_id, id, type, title, avatar_url, message_seq, last_message_at, last_message_preview, "         \
    "last_message_sender_name, created_at, unread_count, muted_until, last_read_id, other_user_id, "      \
    "other_user_username, other_user_first_name, other_user_last_name, other_user_avatar_url, "           \
    "other_user_is_online, other_user_last_read_id, other_user_last_delivered_id, updated_at, pinned_at, "      \
    "archived_at"

// Also used after RETURNING, so rows that a write hands back have the same layout as selected ones
// and go through readMessage unchanged. The nth name matches parameter n in bindMessage and result
// column n - 1 in readMessage: client_id is 17th, bound as 17 and read as 16.
#define MESSAGE_COLUMNS                                                                                   \
    "owner_id, chat_id, message_id, sender_id, text, media_data, reply_to_message_id, "                   \
    "forwarded_from_name, forwarded_from_id, edited_at, deleted_at, sender_username, sender_first_name, " \
    "sender_last_name, sender_avatar_url, created_at, client_id, send_failed, deleted, reply_to_id, "        \
    "reply_to_text, reply_to_sender_name, reply_to_deleted"

// One parameter for each of the 23 names in MESSAGE_COLUMNS. messageUpsert uses ?24 as well, a
// flag that bindMessage does not bind: the code running that statement has to bind it, and when it
// is 0 or NULL the sender's stored name and avatar stay as they are. A 24th column would collide
// with that flag, which would then have to move.
#define MESSAGE_VALUES \
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23"

// Columns added to cached_message after stores were first written; an older
// file gets them (empty) when it is opened.
const char* const kAddedMessageColumns[][2] = {
    {"reply_to_id", "INTEGER"},
    {"reply_to_text", "TEXT"},
    {"reply_to_sender_name", "TEXT"},
    {"reply_to_deleted", "INTEGER NOT NULL DEFAULT 0"},
};
// Columns of chat rows that stores made by earlier versions lack.
const char* const kAddedChatColumns[][2] = {
    {"pinned_at", "TEXT"},
    {"archived_at", "TEXT"},
};
// Columns of saved scroll positions that stores made by earlier versions lack.
const char* const kAddedScrollColumns[][2] = {
    {"anchor_id", "INTEGER"},
    {"anchor_offset", "REAL"},
};
}  // namespace

namespace StoreSql {

// ---- rows as the tables hold them

void bindChat(Use& u, const CachedChat& c, const qint64& updatedAtMs) {
    u.bind(1, c.ownerId);
    u.bind(2, c.id);
    u.bind(3, c.type);
    u.bind(4, c.title);
    u.bind(5, c.avatarUrl);
    u.bind(6, c.messageSeq);
    u.bind(7, c.lastMessageAt);
    u.bind(8, c.lastMessagePreview);
    u.bind(9, c.lastMessageSenderName);
    u.bind(10, c.createdAt);
    u.bind(11, c.unreadCount);
    u.bind(12, c.mutedUntil);
    u.bind(13, c.lastReadId);
    u.bind(14, c.otherUserId);
    u.bind(15, c.otherUserUsername);
    u.bind(16, c.otherUserFirstName);
    u.bind(17, c.otherUserLastName);
    u.bind(18, c.otherUserAvatarUrl);
    u.bind(19, c.otherUserIsOnline);
    u.bind(20, c.otherUserLastReadId);
    u.bind(21, c.otherUserLastDeliveredId);
    // The one value that does not come from the record: the caller supplies the time by which
    // chatsOfOwner and chatsOfAll sort, newest first. readChat leaves it out, so a chat that is
    // read and saved again needs a time from the caller once more.
    u.bind(22, updatedAtMs);
    u.bind(23, c.pinnedAt);
    u.bind(24, c.archivedAt);
}

// Result columns count from 0 while parameters count from 1, so each index here is one below its
// number in bindChat. Columns declared NOT NULL are read with text or int64, the nullable ones
// with optText, which keeps a missing value apart from an empty one.
CachedChat readChat(const Use& u) {
    CachedChat c;
    c.ownerId = u.text(0);
    c.id = u.text(1);
    c.type = u.text(2);
    c.title = u.optText(3);
    c.avatarUrl = u.optText(4);
    c.messageSeq = u.int64(5);
    c.lastMessageAt = u.optText(6);
    c.lastMessagePreview = u.optText(7);
    c.lastMessageSenderName = u.optText(8);
    c.createdAt = u.text(9);
    c.unreadCount = u.int64(10);
    c.mutedUntil = u.optText(11);
    c.lastReadId = u.int64(12);
    c.otherUserId = u.optText(13);
    c.otherUserUsername = u.optText(14);
    c.otherUserFirstName = u.optText(15);
    c.otherUserLastName = u.optText(16);
    c.otherUserAvatarUrl = u.optText(17);
    c.otherUserIsOnline = u.int64(18) != 0;
    c.otherUserLastReadId = u.int64(19);
    c.otherUserLastDeliveredId = u.int64(20);
    // updated_at (21) is the order key only.
    c.pinnedAt = u.optText(22);
    c.archivedAt = u.optText(23);
    return c;
}

// Binds ?1 to ?23 for both messageUpsert and messageInsert. Which of the values replace those of
// an existing row is decided by the statement: messageInsert changes nothing on a conflict, and
// messageUpsert keeps the stored sender_id, media_data, reply_to_message_id, created_at, client_id
// and send_failed.
void bindMessage(Use& u, const CachedMessage& m) {
    u.bind(1, m.ownerId);
    u.bind(2, m.chatId);
    u.bind(3, m.messageId);
    u.bind(4, m.senderId);
    u.bind(5, m.text);
    u.bind(6, m.mediaData);
    u.bind(7, m.replyToMessageId);
    u.bind(8, m.forwardedFromName);
    u.bind(9, m.forwardedFromId);
    u.bind(10, m.editedAt);
    u.bind(11, m.deletedAt);
    u.bind(12, m.senderUsername);
    u.bind(13, m.senderFirstName);
    u.bind(14, m.senderLastName);
    u.bind(15, m.senderAvatarUrl);
    u.bind(16, m.createdAt);
    u.bind(17, m.clientId);
    u.bind(18, m.sendFailed);
    u.bind(19, m.deleted);
    // Without a quote parameters 20 to 22 get no value here, and a deleted quote leaves 21 without
    // one. SQLite reads an unbound parameter as NULL, but a plain sqlite3_reset keeps earlier
    // bindings, so this relies on the statement holding no values from the row bound before.
    if (m.replyTo) {
        u.bind(20, m.replyTo->id);
        // A quote of a message deleted for everyone keeps no text of it.
        if (!m.replyTo->deleted)
            u.bind(21, m.replyTo->text);
        // The sender's name is kept even for a deleted quote; quotesDeleted likewise clears the
        // text alone.
        u.bind(22, m.replyTo->senderName);
    }
    // Bound outside the block because reply_to_deleted is NOT NULL. Its DEFAULT 0 helps only when
    // an INSERT leaves the column out; this one names it, so an unbound parameter would be a NULL
    // and the insert would fail.
    u.bind(23, m.replyTo && m.replyTo->deleted);
}

// The inverse of bindMessage, with each index one lower. It reads the row the statement currently
// stands on, so noteReturned and readAll call it once after each step that gives SQLITE_ROW.
CachedMessage readMessage(const Use& u) {
    CachedMessage m;
    m.ownerId = u.text(0);
    m.chatId = u.text(1);
    m.messageId = u.int64(2);
    m.senderId = u.optText(3);
    m.text = u.optText(4);
    m.mediaData = u.optBlob(5);
    m.replyToMessageId = u.int64(6);
    m.forwardedFromName = u.optText(7);
    m.forwardedFromId = u.optText(8);
    m.editedAt = u.optText(9);
    m.deletedAt = u.optText(10);
    m.senderUsername = u.optText(11);
    m.senderFirstName = u.optText(12);
    m.senderLastName = u.optText(13);
    m.senderAvatarUrl = u.optText(14);
    m.createdAt = u.text(15);
    m.clientId = u.optText(16);
    m.sendFailed = u.int64(17) != 0;
    m.deleted = u.int64(18) != 0;
    // reply_to_id decides whether there is a quote. Rows written before that column was added hold
    // NULL in it and come back without a replyTo, even where reply_to_message_id is set.
    if (!u.isNull(19))
        m.replyTo = ReplyTo{u.int64(19), u.optText(20), u.optText(21), u.int64(22) != 0};
    return m;
}
}  // namespace StoreSql

bool MessageStore::Impl::open(const QString& file, bool memory, OpenError* error) {
    // Page caches grow page by page instead of starting with a block of 20
    // pages: every statement with RETURNING opens a temporary table whose
    // cache would otherwise take such a block from the heap and hand it back
    // when the statement ends, which can make the allocator give the heap's
    // top back to the system and fault it in again on every save. Set
    // before SQLite's first use (later calls are refused and change nothing).
    static const bool pageCacheSet = [] {
        return sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;
    }();
    (void)pageCacheSet;
    // Lets an Impl that is already open be opened again: the old statements and connection go
    // before db is overwritten. With nothing open it does no harm, as close tests db.
    close();
    inMemory = memory;
    const QByteArray name = memory ? QByteArray(":memory:") : QFile::encodeName(file);
    // NOMUTEX turns off the connection's own locking, so the connection and its statements must
    // not be used by two threads at the same time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // The reason is read from the connection, so it has to be noted before close sets db to null;
    // afterwards lastError could only say "no database".
    const auto failed = [&] {
        noteFailure(error);
        close();
        return false;
    };
    // SQLite usually hands back a connection even when opening fails. That handle carries the
    // error text and still has to be closed, and the lambda does both.
    if (sqlite3_open_v2(name.constData(), &db, flags, nullptr) != SQLITE_OK)
        return failed();
    // Makes the codes in log texts precise, such as which kind of I/O error occurred. noteFailure
    // therefore cuts codes back to their low byte before comparing them.
    sqlite3_extended_result_codes(db, 1);
    // SQLite opens a file it may not write for reading only; every save
    // would then fail.
    if (!memory && sqlite3_db_readonly(db, "main") == 1) {
        // With the text set here noteFailure returns at once and notAStore stays false, so a file
        // that merely lacks write permission is not taken for a damaged one.
        error->text = QStringLiteral("the store file cannot be written");
        return failed();
    }
    // SQLite opens files lazily, so a file that is no database is typically noticed at this first
    // statement rather than at sqlite3_open_v2. A memory database has no write-ahead log, which is
    // also why eraseRemnants skips it.
    if (!memory && !exec("PRAGMA journal_mode=WAL"))
        return failed();
    // Deleted rows are overwritten with zeros, also in pages left free.
    if (!exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA secure_delete=ON") || !checkSchema(error))
        return failed();
    // Comes after checkSchema because the statements name columns, such as reply_to_id or
    // pinned_at, that an older file gets only there.
    defineAll();
    path = memory ? QStringLiteral(":memory:") : file;
    return true;
}

// The first reason wins. Inner steps call this before their own clean-up, since a later successful
// call such as ROLLBACK replaces the connection's last error; the call made on the way out of open
// then changes nothing.
void MessageStore::Impl::noteFailure(OpenError* error) {
    if (!error->text.isEmpty())
        return;
    error->text = lastError();
    // The low byte of an extended code is its primary code: 267, a special case of SQLITE_CORRUPT
    // (11), gives 267 & 0xff = 11 and counts as damaged. Without a connection the code becomes
    // SQLITE_CANTOPEN, so the file is not marked as notAStore.
    const int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_CANTOPEN;
    error->notAStore = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Sorts the file into three cases: no objects, so the schema is created; objects but no
// store_meta, so it is some other database; a store_meta table, whose version must match before
// missing columns are added. False without a text in error means that open's failure path still
// fills it in from the connection.
bool MessageStore::Impl::checkSchema(OpenError* error) {
    // A file without tables is new: it gets the schema. A file with tables
    // must carry this schema's version.
    sqlite3_stmt* s = nullptr;
    // One row answers both questions, because count over a CASE without ELSE skips the NULLs.
    // Indexes are counted as objects too. A result of 0 and 0 is a new file, 3 and 0 a foreign
    // database, 9 and 1 a store.
    if (sqlite3_prepare_v2(db, "SELECT count(*), count(CASE WHEN type = 'table' AND name = 'store_meta' THEN 1 END) "
                               "FROM sqlite_master",
                           -1, &s, nullptr) != SQLITE_OK)
        return false;
    const bool counted = sqlite3_step(s) == SQLITE_ROW;
    const qint64 objects = counted ? sqlite3_column_int64(s, 0) : -1;
    const bool hasMeta = counted && sqlite3_column_int64(s, 1) > 0;
    if (!counted)
        noteFailure(error);
    sqlite3_finalize(s);
    if (!counted)
        return false;
    if (objects == 0) {
        // Tables, version and erase marker are created in one transaction. If the program stops
        // halfway, the file still has no tables and the next open treats it as new, instead of
        // finding a store_meta without a version and rejecting it.
        if (!exec("BEGIN") || !exec(kSchema)) {
            noteFailure(error);
            // The result is ignored on purpose: if BEGIN itself failed there is no transaction,
            // and ROLLBACK just returns an error.
            exec("ROLLBACK");
            return false;
        }
        sqlite3_stmt* meta = nullptr;
        bool ok = sqlite3_prepare_v2(db, "INSERT INTO store_meta (key, value) VALUES ('schema_version', ?1)", -1,
                                     &meta, nullptr) == SQLITE_OK;
        const QByteArray version = MessageStore::schemaVersion.toUtf8();
        // The ok in front keeps a failed prepare from binding to a null statement. SQLITE_STATIC
        // means that SQLite does not copy the text, so version has to outlive the step.
        ok = ok && sqlite3_bind_text(meta, 1, version.constData(), int(version.size()), SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_step(meta) == SQLITE_DONE;
        sqlite3_finalize(meta);
        // Nothing was ever deleted in a new file.
        ok = ok && exec(kDeletionsErased);
        // When an earlier step failed the short circuit skips COMMIT, so a partly built schema is
        // rolled back and not saved.
        if (!ok || !exec("COMMIT")) {
            noteFailure(error);
            exec("ROLLBACK");
            return false;
        }
        return true;
    }
    if (!hasMeta) {
        error->text = QStringLiteral("unknown schema: no store_meta table");
        error->notAStore = true;
        return false;
    }
    if (sqlite3_prepare_v2(db, "SELECT value FROM store_meta WHERE key = 'schema_version'", -1, &s, nullptr) !=
        SQLITE_OK) {
        noteFailure(error);
        return false;
    }
    // Stays empty when store_meta has no version row, which the mismatch text below reports as
    // "none". The text is copied into it before the finalize, since SQLite's pointer is not valid
    // beyond that.
    QString found;
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW)
        found = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    else if (rc != SQLITE_DONE)
        noteFailure(error);
    sqlite3_finalize(s);
    // SQLITE_DONE is no failure here: it means that the row is absent, and the comparison below
    // deals with that. Any other code is a read error, which says nothing about the schema, so it
    // must not end up as a version mismatch.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return false;
    // Compared for equality only, so newer and older versions are both refused and marked
    // notAStore, which permits deleting the file. Tables and columns are therefore added through
    // addMissingColumns under the same version; changing schemaVersion would give up the existing
    // stores.
    if (found != MessageStore::schemaVersion) {
        error->text = QStringLiteral("schema version %1, expected %2")
                          .arg(found.isEmpty() ? QStringLiteral("none") : found, MessageStore::schemaVersion);
        error->notAStore = true;
        return false;
    }
    return addMissingColumns(error);
}

// Must run outside a transaction, as SQLite refuses a checkpoint while its own connection is
// writing. Transaction::commit asks for it only after COMMIT has succeeded.
void MessageStore::Impl::eraseRemnants() {
    if (inMemory || !db)
        return;
    // After a complete TRUNCATE checkpoint SQLite reports 0 frames. Another connection still
    // reading or writing makes it return SQLITE_BUSY, and a database not in WAL mode gives -1
    // frames; both end in the log entry.
    int logFrames = 0;
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, nullptr) != SQLITE_OK ||
        logFrames != 0)
        Log::store().error(QStringLiteral("%1 could not clear the write-ahead log after a deletion: %2")
                               .arg(QLatin1String(kEngine), lastError()));
}

void MessageStore::Impl::eraseSoon() {
    // While an erase is pending further requests add nothing: three deletions handled in one event
    // lead to one checkpoint, which covers all three.
    if (inMemory || erasePending)
        return;
    if (!store) {
        eraseRemnants();
        return;
    }
    erasePending = true;
    // store is the timer's context object, so Qt drops the call if the store is destroyed first
    // and the lambda does not touch a dead Impl. The flag is cleared before the erase so that a
    // later deletion can schedule a new one. If the connection was closed meanwhile, eraseRemnants
    // returns at once.
    QTimer::singleShot(0, store, [this] {
        erasePending = false;
        eraseRemnants();
    });
}

// Returns true both when the marker is already there and after a rebuild. The marker is written
// only if VACUUM succeeded, so a rebuild that was interrupted or ran out of room is repeated at a
// later call. No transaction may be open, because VACUUM refuses to run inside one.
bool MessageStore::Impl::eraseEarlierRemnants(QString* error) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM store_meta WHERE key = 'deletions_erased'", -1, &s, nullptr) !=
        SQLITE_OK) {
        *error = lastError();
        return false;
    }
    const int rc = sqlite3_step(s);
    // Finalized before VACUUM, which fails while another statement on the connection is still
    // active.
    sqlite3_finalize(s);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE) {
        *error = lastError();
        return false;
    }
    // A new file has nothing to rebuild, and an older one is rebuilt once:
    // VACUUM writes the live rows into fresh pages, then the log that holds
    // them goes into the file and is cut.
    if (!exec("VACUUM") || !exec(kDeletionsErased)) {
        *error = lastError();
        return false;
    }
    // Runs after the marker is written, so one checkpoint moves both the rebuilt pages and the
    // marker into the file.
    eraseRemnants();
    return true;
}

// Runs at each open of an existing store. It compares the columns present with the kAdded lists
// and collects the missing ones into one script; when none is missing, the script holds just the
// CREATE TABLE IF NOT EXISTS, which then changes nothing.
bool MessageStore::Impl::addMissingColumns(OpenError* error) {
    // Tables and columns that later versions added to schema 1.0.0.
    QByteArray sql = FOLDER_LIST_TABLE;
    // columns points to pairs of a column's name and its declaration. The declarations have to
    // suit ADD COLUMN, where SQLite accepts NOT NULL only with a default that is not NULL:
    // reply_to_deleted gives existing rows 0, the other columns give them NULL.
    struct Table {
        const char* name;
        const char* const (*columns)[2];
        size_t count;
    };
    const Table tables[] = {
        {"cached_message", kAddedMessageColumns, std::size(kAddedMessageColumns)},
        {"cached_chat", kAddedChatColumns, std::size(kAddedChatColumns)},
        {"cached_scroll_position", kAddedScrollColumns, std::size(kAddedScrollColumns)},
    };
    for (const Table& table : tables) {
        QSet<QString> present;
        sqlite3_stmt* s = nullptr;
        // The table name is pasted into the text, which works because the names come from the
        // constant list above.
        const QByteArray info = QByteArray("SELECT name FROM pragma_table_info('") + table.name + "')";
        if (sqlite3_prepare_v2(db, info.constData(), -1, &s, nullptr) != SQLITE_OK) {
            noteFailure(error);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            present.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
        if (rc != SQLITE_DONE)
            noteFailure(error);
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE)
            return false;
        if (present.isEmpty()) {
            error->text = QStringLiteral("no table ") + QLatin1String(table.name);
            error->notAStore = true;
            return false;
        }
        for (size_t i = 0; i < table.count; ++i) {
            const char* const* column = table.columns[i];
            // A chat table without pinned_at, for instance, adds the line ALTER TABLE cached_chat
            // ADD COLUMN pinned_at TEXT; to the script. Running the script again later is
            // harmless, since the column is then found here.
            if (!present.contains(QLatin1String(column[0])))
                sql += QByteArray("ALTER TABLE ") + table.name + " ADD COLUMN " + column[0] + ' ' + column[1] + ";\n";
        }
    }
    // All additions share one transaction, so a failure leaves the file with its old columns and
    // the next open starts over.
    if (!exec("BEGIN") || !exec(sql.constData()) || !exec("COMMIT")) {
        noteFailure(error);
        exec("ROLLBACK");
        return false;
    }
    return true;
}

// In these texts ids below 0 are optimistic messages and the others come from the service.
// windowService and serviceBefore return the newest first, so that LIMIT keeps the rows nearest
// the end or the given id; serviceAfter returns the oldest first. chatUpsert keeps created_at from
// the first save. In messageUpsert a bare column name means the value before the update, so a
// quote once marked deleted stays marked and without text, and a save that brings no quote leaves
// the stored one alone.
void MessageStore::Impl::defineAll() {
    struct Sql {
        Statement* statement;
        const char* text;
    };
    // messagePrune keeps the newest ?3 service messages. With ids 10 to 50 in tens and ?3 = 3,
    // OFFSET 2 finds 30, so 10 and 20 go, if they are also below ?4. With fewer than ?3 rows the
    // subquery is NULL and nothing is deleted; ?3 must be at least 1, as SQLite takes a negative
    // OFFSET for 0. quotesDeleted skips replies already marked, so RETURNING gives
    // markQuotesDeleted only real changes.
    const Sql all[] = {
        {&begin, "BEGIN"},
        {&commit, "COMMIT"},
        {&rollback, "ROLLBACK"},
        {&chatUpsert,
         "INSERT INTO cached_chat (" CHAT_COLUMNS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
         "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24) "
         "ON CONFLICT (owner_id, id) DO UPDATE SET type = excluded.type, title = excluded.title, "
         "avatar_url = excluded.avatar_url, message_seq = excluded.message_seq, "
         "last_message_at = excluded.last_message_at, last_message_preview = excluded.last_message_preview, "
         "last_message_sender_name = excluded.last_message_sender_name, unread_count = excluded.unread_count, "
         "muted_until = excluded.muted_until, last_read_id = excluded.last_read_id, "
         "other_user_id = excluded.other_user_id, other_user_username = excluded.other_user_username, "
         "other_user_first_name = excluded.other_user_first_name, "
         "other_user_last_name = excluded.other_user_last_name, "
         "other_user_avatar_url = excluded.other_user_avatar_url, "
         "other_user_is_online = excluded.other_user_is_online, "
         "other_user_last_read_id = excluded.other_user_last_read_id, "
         "other_user_last_delivered_id = excluded.other_user_last_delivered_id, updated_at = excluded.updated_at, "
         "pinned_at = excluded.pinned_at, archived_at = excluded.archived_at"},
        {&chatsOfOwner, "SELECT " CHAT_COLUMNS " FROM cached_chat WHERE owner_id = ?1 ORDER BY updated_at DESC, id"},
        {&chatsOfAll, "SELECT " CHAT_COLUMNS " FROM cached_chat ORDER BY updated_at DESC, owner_id, id"},
        {&purgeChatIds,
         "SELECT id FROM cached_chat WHERE owner_id = ?1 UNION SELECT chat_id FROM cached_message WHERE owner_id = ?1 "
         "UNION SELECT chat_id FROM cached_scroll_position WHERE owner_id = ?1"},
        {&purgeMessages, "DELETE FROM cached_message WHERE owner_id = ?1"},
        {&purgeScroll, "DELETE FROM cached_scroll_position WHERE owner_id = ?1"},
        {&purgeChats, "DELETE FROM cached_chat WHERE owner_id = ?1"},
        {&purgeFolderList, "DELETE FROM cached_folder_list WHERE owner_id = ?1"},
        {&folderListGet, "SELECT data FROM cached_folder_list WHERE owner_id = ?1"},
        {&folderListPut,
         "INSERT INTO cached_folder_list (owner_id, data) VALUES (?1, ?2) "
         "ON CONFLICT (owner_id) DO UPDATE SET data = excluded.data"},
        {&heldChatIds, "SELECT id FROM cached_chat UNION SELECT chat_id FROM cached_message"},
        {&windowService,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id >= 0 "
         "ORDER BY message_id DESC LIMIT ?3"},
        {&windowOptimistic,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id < 0 "
         "ORDER BY created_at, message_id"},
        {&serviceBefore,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id >= 0 "
         "AND message_id < ?3 ORDER BY message_id DESC LIMIT ?4"},
        {&serviceAfter,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id >= 0 "
         "AND message_id > ?3 ORDER BY message_id LIMIT ?4"},
        {&byKey,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id = ?3"},
        {&messageUpsert,
         "INSERT INTO cached_message (" MESSAGE_COLUMNS ") VALUES (" MESSAGE_VALUES ") "
         "ON CONFLICT (owner_id, chat_id, message_id) DO UPDATE SET text = excluded.text, "
         "edited_at = excluded.edited_at, deleted_at = excluded.deleted_at, deleted = excluded.deleted, "
         "forwarded_from_name = excluded.forwarded_from_name, forwarded_from_id = excluded.forwarded_from_id, "
         "sender_username = CASE WHEN ?24 THEN excluded.sender_username ELSE sender_username END, "
         "sender_first_name = CASE WHEN ?24 THEN excluded.sender_first_name ELSE sender_first_name END, "
         "sender_last_name = CASE WHEN ?24 THEN excluded.sender_last_name ELSE sender_last_name END, "
         "sender_avatar_url = CASE WHEN ?24 THEN excluded.sender_avatar_url ELSE sender_avatar_url END, "
         // A quote of a message deleted for everyone takes no text again.
         "reply_to_text = CASE WHEN reply_to_deleted OR excluded.reply_to_deleted THEN NULL "
         "WHEN excluded.reply_to_id IS NULL THEN reply_to_text ELSE excluded.reply_to_text END, "
         "reply_to_sender_name = CASE WHEN excluded.reply_to_id IS NULL THEN reply_to_sender_name "
         "ELSE excluded.reply_to_sender_name END, "
         "reply_to_deleted = max(reply_to_deleted, excluded.reply_to_deleted), "
         "reply_to_id = coalesce(excluded.reply_to_id, reply_to_id)"},
        {&byIdRange,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 "
         "AND message_id BETWEEN ?3 AND ?4 ORDER BY message_id"},
        {&idsInRange,
         "SELECT message_id FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 "
         "AND message_id BETWEEN ?3 AND ?4"},
        {&messageDelete, "DELETE FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id = ?3"},
        {&quotesDeleted,
         "UPDATE cached_message SET reply_to_id = ?3, reply_to_text = NULL, reply_to_deleted = 1 "
         "WHERE owner_id = ?1 AND chat_id = ?2 AND (reply_to_id = ?3 OR reply_to_message_id = ?3) "
         "AND NOT (reply_to_deleted = 1 AND reply_to_id = ?3 AND reply_to_text IS NULL) RETURNING " MESSAGE_COLUMNS},
        {&messagePrune,
         "DELETE FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id > 0 AND message_id < ?4 "
         "AND message_id < (SELECT message_id FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 "
         "AND message_id > 0 ORDER BY message_id DESC LIMIT 1 OFFSET ?3 - 1) RETURNING message_id"},
        {&messagePruneBelow,
         "DELETE FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id > 0 AND message_id < ?3 "
         "RETURNING message_id"},
        {&messageInsert,
         "INSERT INTO cached_message (" MESSAGE_COLUMNS ") VALUES (" MESSAGE_VALUES
         ") ON CONFLICT (owner_id, chat_id, message_id) DO NOTHING RETURNING " MESSAGE_COLUMNS},
        {&messageEdit,
         "UPDATE cached_message SET text = ?4, edited_at = ?5 WHERE owner_id = ?1 AND chat_id = ?2 AND message_id = ?3 "
         "RETURNING " MESSAGE_COLUMNS},
        {&lastSeq, "SELECT max(message_id) FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2"},
        // Without statistics the planner prefers the primary key's owner
        // prefix to the partial indexes below, and then walks every message
        // the account has cached: look-ups by client id, failed mark or
        // optimistic id name their index.
        {&byClient,
         "SELECT chat_id, message_id, send_failed FROM cached_message INDEXED BY cached_message_by_client "
         "WHERE owner_id = ?1 AND client_id = ?2 "
         "ORDER BY message_id LIMIT 1"},
        {&setFailed,
         "UPDATE cached_message SET send_failed = ?4 WHERE owner_id = ?1 AND chat_id = ?2 AND message_id = ?3 "
         "RETURNING " MESSAGE_COLUMNS},
        {&deleteByKey, "DELETE FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id = ?3"},
        {&allFailed,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message INDEXED BY cached_message_failed "
         "WHERE owner_id = ?1 AND send_failed = 1 "
         "ORDER BY created_at, chat_id, message_id"},
        {&failedClientIds,
         "SELECT client_id FROM cached_message INDEXED BY cached_message_failed "
         "WHERE owner_id = ?1 AND chat_id = ?2 AND send_failed = 1 "
         "AND client_id IS NOT NULL"},
        {&orphanChats,
         "SELECT DISTINCT chat_id FROM cached_message INDEXED BY cached_message_optimistic "
         "WHERE owner_id = ?1 AND message_id < 0 AND send_failed = 0"},
        {&orphanMark,
         "UPDATE cached_message INDEXED BY cached_message_optimistic SET send_failed = 1 "
         "WHERE owner_id = ?1 AND message_id < 0 AND send_failed = 0 "
         "RETURNING " MESSAGE_COLUMNS},
        {&optimisticOfChat,
         "SELECT message_id, created_at, send_failed FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 "
         "AND message_id < 0"},
        {&scrollGet,
         "SELECT offset_y, anchor_id, anchor_offset FROM cached_scroll_position WHERE owner_id = ?1 AND chat_id = ?2"},
        {&scrollPut,
         "INSERT INTO cached_scroll_position (owner_id, chat_id, offset_y, anchor_id, anchor_offset) "
         "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (owner_id, chat_id) DO UPDATE SET offset_y = excluded.offset_y, "
         "anchor_id = excluded.anchor_id, anchor_offset = excluded.anchor_offset"},
        {&scrollDelete, "DELETE FROM cached_scroll_position WHERE owner_id = ?1 AND chat_id = ?2"},
    };
    // Ties each text to the connection just opened. A new Statement member needs an entry in the
    // table above, or it gets no text.
    for (const Sql& s : all)
        s.statement->define(db, s.text);
}
