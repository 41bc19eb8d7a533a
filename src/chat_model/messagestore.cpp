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

const char* const kEngine = "SQLite";

// ---- schema

// The account's folder list as the service sent it (a JSON array), so the
// folder strip shows before the service answers.
#define FOLDER_LIST_TABLE                                                     \
    "CREATE TABLE IF NOT EXISTS cached_folder_list (\n"                      \
    "  owner_id TEXT PRIMARY KEY NOT NULL,\n"                                \
    "  data BLOB NOT NULL\n"                                                 \
    ") WITHOUT ROWID;\n"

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

#define CHAT_COLUMNS                                                                                      \
    "owner_id, id, type, title, avatar_url, message_seq, last_message_at, last_message_preview, "         \
    "last_message_sender_name, created_at, unread_count, muted_until, last_read_id, other_user_id, "      \
    "other_user_username, other_user_first_name, other_user_last_name, other_user_avatar_url, "           \
    "other_user_is_online, other_user_last_read_id, other_user_last_delivered_id, updated_at, pinned_at, "      \
    "archived_at"

#define MESSAGE_COLUMNS                                                                                   \
    "owner_id, chat_id, message_id, sender_id, text, media_data, reply_to_message_id, "                   \
    "forwarded_from_name, forwarded_from_id, edited_at, deleted_at, sender_username, sender_first_name, " \
    "sender_last_name, sender_avatar_url, created_at, client_id, send_failed, deleted, reply_to_id, "        \
    "reply_to_text, reply_to_sender_name"

#define MESSAGE_VALUES \
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22"

// Columns added to cached_message after stores were first written; an older
// file gets them (empty) when it is opened.
const char* const kAddedMessageColumns[][2] = {
    {"reply_to_id", "INTEGER"},
    {"reply_to_text", "TEXT"},
    {"reply_to_sender_name", "TEXT"},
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

// ---- statements

// A statement prepared on its first use, so that opening a store prepares
// none and a start only the few it runs. A statement that cannot be prepared
// stays unusable (its uses fail, and the connection tells why).
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }

    void finalize() {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        m_db = nullptr;
        m_sql = nullptr;
    }
    void define(sqlite3* db, const char* sql) {
        finalize();
        m_db = db;
        m_sql = sql;
    }
    sqlite3_stmt* get() const {
        if (!m_stmt && m_db)
            sqlite3_prepare_v3(m_db, m_sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
        return m_stmt;
    }

private:
    mutable sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
    const char* m_sql = nullptr;
};

// One use of a prepared statement: binds, steps, reads columns, and leaves
// the statement reset with no bindings. Bound texts must outlive the use.
class Use {
public:
    explicit Use(const Statement& s) : m_s(s.get()) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() {
        if (m_s) {
            sqlite3_reset(m_s);
            sqlite3_clear_bindings(m_s);
        }
    }
    bool valid() const { return m_s != nullptr; }

    void bind(int i, const QString& v) {
        sqlite3_bind_text16(m_s, i, v.utf16(), int(v.size() * sizeof(char16_t)), SQLITE_STATIC);
    }
    void bind(int i, const std::optional<QString>& v) {
        if (v)
            bind(i, *v);
        else
            sqlite3_bind_null(m_s, i);
    }
    void bind(int i, qint64 v) { sqlite3_bind_int64(m_s, i, v); }
    void bind(int i, bool v) { sqlite3_bind_int(m_s, i, v ? 1 : 0); }
    void bind(int i, double v) { sqlite3_bind_double(m_s, i, v); }
    void bind(int i, const std::optional<QByteArray>& v) {
        if (v)
            sqlite3_bind_blob(m_s, i, v->constData(), int(v->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(m_s, i);
    }

    // SQLITE_ROW, SQLITE_DONE or an error code; an unusable statement errs.
    int step() { return m_s ? sqlite3_step(m_s) : SQLITE_MISUSE; }
    bool run() { return step() == SQLITE_DONE; }

    bool isNull(int col) const { return sqlite3_column_type(m_s, col) == SQLITE_NULL; }
    QString text(int col) const {
        const char* p = reinterpret_cast<const char*>(sqlite3_column_text(m_s, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_s, col)) : QString();
    }
    std::optional<QString> optText(int col) const {
        if (isNull(col))
            return std::nullopt;
        return text(col);
    }
    qint64 int64(int col) const { return sqlite3_column_int64(m_s, col); }
    double real(int col) const { return sqlite3_column_double(m_s, col); }
    std::optional<QByteArray> optBlob(int col) const {
        if (isNull(col))
            return std::nullopt;
        const void* p = sqlite3_column_blob(m_s, col);
        return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(m_s, col));
    }

private:
    sqlite3_stmt* m_s;
};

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
    u.bind(22, updatedAtMs);
    u.bind(23, c.pinnedAt);
    u.bind(24, c.archivedAt);
}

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
    if (m.replyTo) {
        u.bind(20, m.replyTo->id);
        u.bind(21, m.replyTo->text);
        u.bind(22, m.replyTo->senderName);
    }
}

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
    if (!u.isNull(19))
        m.replyTo = ReplyTo{u.int64(19), u.optText(20), u.optText(21)};
    return m;
}

QString hiddenKeyFor(const QString& chatId, qint64 messageId) {
    return chatId + QLatin1Char(':') + QString::number(messageId);
}

void postMessagesDidChange(const QString& chatId, const MessageChange& change) {
    NotificationCenter::defaultCenter().post(NotificationName::messagesDidChange, change.userInfo(chatId));
}

MessageChange removedChange(QList<qint64> ids) {
    MessageChange c;
    c.removed = std::move(ids);
    return c;
}

}  // namespace

// ---- the store's private state

struct MessageStore::Impl {
    sqlite3* db = nullptr;
    QString path;
    bool inMemory = false;
    QString owner;

    bool hiddenLoaded = false;
    QSet<QString> hidden;
    QHash<QString, int> retained;  // chat id -> rows an open list shows
    QHash<QString, qint64> retainedFrom;  // chat id -> oldest id an open list reaches

    Statement begin, commit, rollback;
    Statement chatUpsert, chatsOfOwner, chatsOfAll;
    Statement folderListGet, folderListPut;
    Statement purgeChatIds, purgeMessages, purgeScroll, purgeChats, purgeFolderList, heldChatIds;
    Statement windowService, windowOptimistic, serviceBefore, serviceAfter, byKey, byIdRange, idsInRange;
    Statement messageUpsert, messageDelete, messagePrune, messagePruneBelow, messageInsert, messageEdit, lastSeq;
    Statement byClient, setFailed, deleteByKey;
    Statement allFailed, failedClientIds, orphanChats, orphanMark, optimisticOfChat;
    Statement scrollGet, scrollPut, scrollDelete;

    ~Impl() { close(); }

    void close() {
        // Statements go before the connection.
        for (Statement* s : {&begin, &commit, &rollback, &chatUpsert, &chatsOfOwner, &chatsOfAll, &folderListGet,
                             &folderListPut, &purgeChatIds, &purgeMessages, &purgeScroll, &purgeChats,
                             &purgeFolderList, &heldChatIds, &windowService, &windowOptimistic, &serviceBefore,
                             &serviceAfter, &byKey, &byIdRange, &idsInRange, &messageUpsert, &messageDelete, &messagePrune,
                             &messagePruneBelow, &messageInsert,
                             &messageEdit, &lastSeq, &byClient, &setFailed, &deleteByKey, &allFailed,
                             &failedClientIds, &orphanChats, &orphanMark, &optimisticOfChat, &scrollGet, &scrollPut,
                             &scrollDelete})
            s->finalize();
        if (db)
            sqlite3_close_v2(db);
        db = nullptr;
    }

    QString lastError() const {
        if (!db)
            return QStringLiteral("no database");
        return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(sqlite3_errmsg(db))).arg(sqlite3_extended_errcode(db));
    }

    bool exec(const char* sql) { return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // Opens the file (or memory), checks or creates the schema and prepares
    // every statement; on failure the connection is closed again.
    bool open(const QString& file, bool memory, QString* error);
    bool checkSchema(QString* error);
    bool addMissingColumns(QString* error);
    void defineAll();

    // ---- one write operation: begin, the work, commit (or roll back)
    class Transaction {
    public:
        Transaction(Impl& impl, const char* operation) : d(impl), op(operation) {
            ok = Use(d.begin).run();
            if (!ok)
                reason = d.lastError();
        }
        // Records the first failure of the operation's work.
        bool check(bool stepOk) {
            if (!stepOk && ok) {
                ok = false;
                reason = d.lastError();
            }
            return stepOk;
        }
        // Saves the work; a failure is logged under the operation's name.
        void commit() {
            if (ok && Use(d.commit).run())
                return;
            if (ok)
                reason = d.lastError();
            if (d.db && !sqlite3_get_autocommit(d.db))
                Use(d.rollback).run();
            Log::store().error(QStringLiteral("%1 save failed in %2: %3")
                                   .arg(QLatin1String(kEngine), QLatin1String(op), reason));
        }

    private:
        Impl& d;
        const char* op;
        bool ok = true;
        QString reason;
    };

    QSet<QString>& hiddenIds() {
        if (!hiddenLoaded) {
            hiddenLoaded = true;
            const QVariant v = UserDefaults::standard().value(MessageStore::hiddenKey);
            QStringList keys;
            bool allStrings = true;
            if (v.typeId() == QMetaType::QStringList) {
                keys = v.toStringList();
            } else if (v.typeId() == QMetaType::QVariantList) {
                for (const QVariant& item : v.toList()) {
                    if (item.typeId() != QMetaType::QString) {
                        allStrings = false;
                        break;
                    }
                    keys << item.toString();
                }
            }
            if (allStrings)
                hidden = QSet<QString>(keys.cbegin(), keys.cend());
        }
        return hidden;
    }

    // Adds the message of a row unless it is deleted or hidden.
    void keepShown(const CachedMessage& row, const QString& chatId, QList<Message>& out) {
        Message m = row.toMessage();
        if (m.isDeleted())
            return;
        const QSet<QString>& hidden = hiddenIds();
        if (!hidden.isEmpty() && hidden.contains(hiddenKeyFor(chatId, m.id)))
            return;
        out.push_back(std::move(m));
    }

    // Records a row just written in a change notice: the message as the
    // chat shows it (or its id as removed) and its failed mark.
    void noteWritten(MessageChange& change, const CachedMessage& row, bool asStored = true) {
        change.carriesMessages = true;
        const qsizetype before = change.messages.size();
        keepShown(row, row.chatId, change.messages);
        if (change.messages.size() == before)
            change.removed << row.messageId;
        else if (asStored)
            change.stored << row.messageId;
        if (row.clientId)
            (row.sendFailed ? change.failed : change.cleared) << *row.clientId;
    }

    // Steps a statement that returns the rows it wrote, noting each.
    bool noteReturned(Use& u, MessageChange& change, bool asStored = true) {
        int rc;
        while ((rc = u.step()) == SQLITE_ROW)
            noteWritten(change, readMessage(u), asStored);
        return rc == SQLITE_DONE;
    }

    // Service messages on one side of an id, for messagesBefore/After.
    enum class SpanSide { Before, After };
    std::optional<MessageStore::Span> readSpan(const Statement& statement, SpanSide side, const QString& chatId,
                                               qint64 fromId, int limit);

    // Steps a read to its end; false when it failed.
    static bool readAll(Use& u, QList<CachedMessage>& out) {
        int rc;
        while ((rc = u.step()) == SQLITE_ROW)
            out.push_back(readMessage(u));
        return rc == SQLITE_DONE;
    }

    // Steps a statement that returns the ids it deleted.
    static bool collectIds(Use& u, QList<qint64>& out) {
        int rc;
        while ((rc = u.step()) == SQLITE_ROW)
            out.push_back(u.int64(0));
        return rc == SQLITE_DONE;
    }

    void writeHidden() {
        const QStringList keys(hidden.cbegin(), hidden.cend());
        UserDefaults::standard().setValue(MessageStore::hiddenKey, keys);
    }

    // The row of the client id under the current owner (an optimistic copy
    // before a stored message that carries the same client id).
    struct ClientRow {
        QString chatId;
        qint64 messageId = 0;
        bool sendFailed = false;
    };
    std::optional<ClientRow> rowOfClient(const QString& clientId) {
        Use u(byClient);
        u.bind(1, owner);
        u.bind(2, clientId);
        if (u.step() != SQLITE_ROW)
            return std::nullopt;
        return ClientRow{u.text(0), u.int64(1), u.int64(2) != 0};
    }
};

bool MessageStore::Impl::open(const QString& file, bool memory, QString* error) {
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
    close();
    const QByteArray name = memory ? QByteArray(":memory:") : QFile::encodeName(file);
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(name.constData(), &db, flags, nullptr) != SQLITE_OK) {
        *error = lastError();
        close();
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    if (!memory && !exec("PRAGMA journal_mode=WAL")) {
        *error = lastError();
        close();
        return false;
    }
    if (!exec("PRAGMA synchronous=NORMAL") || !checkSchema(error)) {
        if (error->isEmpty())
            *error = lastError();
        close();
        return false;
    }
    defineAll();
    path = memory ? QStringLiteral(":memory:") : file;
    inMemory = memory;
    return true;
}

bool MessageStore::Impl::checkSchema(QString* error) {
    // A file without tables is new: it gets the schema. A file with tables
    // must carry this schema's version.
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &s, nullptr) != SQLITE_OK)
        return false;
    const bool counted = sqlite3_step(s) == SQLITE_ROW;
    const qint64 objects = counted ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    if (!counted)
        return false;
    if (objects == 0) {
        if (!exec("BEGIN") || !exec(kSchema)) {
            *error = lastError();
            exec("ROLLBACK");
            return false;
        }
        sqlite3_stmt* meta = nullptr;
        bool ok = sqlite3_prepare_v2(db, "INSERT INTO store_meta (key, value) VALUES ('schema_version', ?1)", -1,
                                     &meta, nullptr) == SQLITE_OK;
        const QByteArray version = MessageStore::schemaVersion.toUtf8();
        ok = ok && sqlite3_bind_text(meta, 1, version.constData(), int(version.size()), SQLITE_STATIC) == SQLITE_OK &&
             sqlite3_step(meta) == SQLITE_DONE;
        sqlite3_finalize(meta);
        if (!ok || !exec("COMMIT")) {
            *error = lastError();
            exec("ROLLBACK");
            return false;
        }
        return true;
    }
    if (sqlite3_prepare_v2(db, "SELECT value FROM store_meta WHERE key = 'schema_version'", -1, &s, nullptr) !=
        SQLITE_OK) {
        *error = QStringLiteral("unknown schema: ") + lastError();
        return false;
    }
    QString found;
    if (sqlite3_step(s) == SQLITE_ROW)
        found = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    if (found != MessageStore::schemaVersion) {
        *error = QStringLiteral("schema version %1, expected %2")
                     .arg(found.isEmpty() ? QStringLiteral("none") : found, MessageStore::schemaVersion);
        return false;
    }
    return addMissingColumns(error);
}

bool MessageStore::Impl::addMissingColumns(QString* error) {
    // Tables and columns that later versions added to schema 1.0.0.
    QByteArray sql = FOLDER_LIST_TABLE;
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
        const QByteArray info = QByteArray("SELECT name FROM pragma_table_info('") + table.name + "')";
        if (sqlite3_prepare_v2(db, info.constData(), -1, &s, nullptr) != SQLITE_OK) {
            *error = lastError();
            return false;
        }
        while (sqlite3_step(s) == SQLITE_ROW)
            present.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
        sqlite3_finalize(s);
        if (present.isEmpty()) {
            *error = QStringLiteral("no table ") + QLatin1String(table.name);
            return false;
        }
        for (size_t i = 0; i < table.count; ++i) {
            const char* const* column = table.columns[i];
            if (!present.contains(QLatin1String(column[0])))
                sql += QByteArray("ALTER TABLE ") + table.name + " ADD COLUMN " + column[0] + ' ' + column[1] + ";\n";
        }
    }
    if (!exec("BEGIN") || !exec(sql.constData()) || !exec("COMMIT")) {
        *error = lastError();
        exec("ROLLBACK");
        return false;
    }
    return true;
}

void MessageStore::Impl::defineAll() {
    struct Sql {
        Statement* statement;
        const char* text;
    };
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
         "sender_username = CASE WHEN ?23 THEN excluded.sender_username ELSE sender_username END, "
         "sender_first_name = CASE WHEN ?23 THEN excluded.sender_first_name ELSE sender_first_name END, "
         "sender_last_name = CASE WHEN ?23 THEN excluded.sender_last_name ELSE sender_last_name END, "
         "sender_avatar_url = CASE WHEN ?23 THEN excluded.sender_avatar_url ELSE sender_avatar_url END, "
         "reply_to_text = CASE WHEN excluded.reply_to_id IS NULL THEN reply_to_text ELSE excluded.reply_to_text END, "
         "reply_to_sender_name = CASE WHEN excluded.reply_to_id IS NULL THEN reply_to_sender_name "
         "ELSE excluded.reply_to_sender_name END, "
         "reply_to_id = coalesce(excluded.reply_to_id, reply_to_id)"},
        {&byIdRange,
         "SELECT " MESSAGE_COLUMNS " FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 "
         "AND message_id BETWEEN ?3 AND ?4 ORDER BY message_id"},
        {&idsInRange,
         "SELECT message_id FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 "
         "AND message_id BETWEEN ?3 AND ?4"},
        {&messageDelete, "DELETE FROM cached_message WHERE owner_id = ?1 AND chat_id = ?2 AND message_id = ?3"},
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
    for (const Sql& s : all)
        s.statement->define(db, s.text);
}

// ---- opening

QString MessageStore::defaultPath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.local/share/brelo");
    return dir + QStringLiteral("/MessageStore.sqlite");
}

MessageStore::MessageStore(QObject* parent) : MessageStore(defaultPath(), parent) {}

MessageStore::MessageStore(const QString& databasePath, QObject* parent) : QObject(parent), d(new Impl) {
    // SQLite gives the WAL and SHM files the mode of the store itself, so a
    // private store keeps all three private.
    PrivateFiles::ensureFolder(QFileInfo(databasePath).absolutePath());
    PrivateFiles::ensureFile(databasePath, true);
    QString error;
    if (d->open(databasePath, false, &error)) {
        PrivateFiles::ensureFile(databasePath + QStringLiteral("-wal"));
        PrivateFiles::ensureFile(databasePath + QStringLiteral("-shm"));
        return;
    }
    Log::api().error(QStringLiteral("MessageStore: schema migration failed, resetting store: ") + error);
    QFile::remove(databasePath);
    QFile::remove(databasePath + QStringLiteral("-wal"));
    QFile::remove(databasePath + QStringLiteral("-shm"));
    PrivateFiles::ensureFile(databasePath, true);
    error.clear();
    if (d->open(databasePath, false, &error))
        return;
    Log::api().error(QStringLiteral("MessageStore: store still cannot be opened after reset, keeping the cache in "
                                    "memory for this run: ") +
                     error);
    error.clear();
    d->open(QString(), true, &error);
}

MessageStore::~MessageStore() = default;

QString MessageStore::databasePath() const { return d->path; }
bool MessageStore::isInMemory() const { return d->inMemory; }

void MessageStore::setCurrentOwner(const QString& ownerId) { d->owner = ownerId; }
QString MessageStore::currentOwner() const { return d->owner; }

// ---- conversions

Message MessageStore::toMessage(const CachedMessage& cached) { return cached.toMessage(); }
CachedMessage MessageStore::toCached(const Message& message) const { return CachedMessage::from(message, d->owner); }

QVariantMap MessageStore::scrollToMessageUserInfo(const QString& chatId, qint64 messageId) {
    return {{scrollChatIdKey, chatId}, {scrollMessageIdKey, QVariant::fromValue<qint64>(messageId)}};
}

// ---- chat rows

QList<ChatListItem> MessageStore::chats(const std::optional<QString>& ownerId) const {
    QList<ChatListItem> out;
    Use u(ownerId ? d->chatsOfOwner : d->chatsOfAll);
    if (ownerId)
        u.bind(1, *ownerId);
    int rc;
    while ((rc = u.step()) == SQLITE_ROW)
        out.push_back(readChat(u).toChatListItem());
    if (rc != SQLITE_DONE)
        return {};
    return out;
}

void MessageStore::saveChats(const QList<ChatListItem>& chats, const QString& ownerId) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        Impl::Transaction t(*d, "saveChats(_:ownerId:)");
        for (const ChatListItem& chat : chats) {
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
            t.check(u.run());
        }
        t.commit();
    }
    if (!purged.isEmpty()) {
        // A chat that another account on this machine still holds keeps its
        // hidden marks.
        QSet<QString> held;
        {
            Use u(d->heldChatIds);
            while (u.step() == SQLITE_ROW)
                held.insert(u.text(0));
        }
        QSet<QString>& hidden = d->hiddenIds();
        bool changed = false;
        for (auto it = hidden.begin(); it != hidden.end();) {
            const QString chat = it->section(QLatin1Char(':'), 0, 0);
            if (purged.contains(chat) && !held.contains(chat)) {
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
    QList<CachedMessage> service;
    QList<CachedMessage> optimistic;
    bool ok = true;
    {
        Use u(d->windowService);
        u.bind(1, d->owner);
        u.bind(2, chatId);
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

    QList<Message> out;
    out.reserve(service.size() + optimistic.size());
    // The service rows came newest first.
    for (auto it = service.crbegin(); it != service.crend(); ++it)
        d->keepShown(*it, chatId, out);
    for (const CachedMessage& row : optimistic)
        d->keepShown(row, chatId, out);
    return out;
}

void MessageStore::retainWindow(const QString& chatId, int rows) {
    if (rows > 0)
        d->retained.insert(chatId, rows);
    else
        d->retained.remove(chatId);
}

void MessageStore::retainFrom(const QString& chatId, std::optional<qint64> lowestId) {
    if (lowestId) {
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

void MessageStore::saveMessages(const QList<Message>& messages, const QString& chatId, bool isPagination,
                                bool replaceOlder) {
    MessageChange change;
    change.carriesMessages = true;
    change.page = isPagination;
    {
        Impl::Transaction t(*d, "saveMessages(_:chatId:isPagination:)");
        if (replaceOlder && !messages.isEmpty()) {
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
            QSet<qint64>& ids = given[m.chatId];
            if (ids.contains(m.id))
                readBack[m.chatId].insert(m.id);
            ids.insert(m.id);
        }
        // Reads the span of the given ids in one chat, handing on the rows of those ids.
        const auto readSpanOf = [&](const Statement& statement, const QString& chat, const QSet<qint64>& ids,
                                    int idColumn, const auto& onRow) {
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
        for (auto chat = given.cbegin(); chat != given.cend(); ++chat)
            t.check(readSpanOf(d->idsInRange, chat.key(), *chat, 0,
                               [&](const Use& u) { readBack[chat.key()].insert(u.int64(0)); }));
        for (const Message& m : messages) {
            if (m.isDeleted()) {
                Use u(d->messageDelete);
                u.bind(1, d->owner);
                u.bind(2, chatId);
                u.bind(3, m.id);
                t.check(u.run());
                change.removed << m.id;
                continue;
            }
            const CachedMessage row = CachedMessage::from(m, d->owner);
            Use u(d->messageUpsert);
            bindMessage(u, row);
            u.bind(23, m.sender.has_value());
            t.check(u.run());
            const auto stored = readBack.constFind(m.chatId);
            if (stored == readBack.cend() || !stored->contains(m.id))
                d->noteWritten(change, row);
        }
        for (auto chat = readBack.cbegin(); chat != readBack.cend(); ++chat)
            t.check(readSpanOf(d->byIdRange, chat.key(), *chat, 2,
                               [&](const Use& u) { d->noteWritten(change, readMessage(u)); }));
        if (!isPagination) {
            Use u(d->messagePrune);
            u.bind(1, d->owner);
            u.bind(2, chatId);
            u.bind(3, qint64(std::max(100, d->retained.value(chatId))));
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
        std::optional<Impl::ClientRow> row = d->rowOfClient(clientId);
        if (row) {
            Use u(d->deleteByKey);
            u.bind(1, d->owner);
            u.bind(2, row->chatId);
            u.bind(3, row->messageId);
            t.check(u.run());
        }
        const bool replaces = row && row->chatId == real.chatId && row->messageId != real.id;
        if (replaces)
            change.replaced = {row->messageId, real.id};
        const CachedMessage cached = CachedMessage::from(real, d->owner);
        {
            Use u(d->messageInsert);
            bindMessage(u, cached);
            t.check(d->noteReturned(u, change, !replaces));
        }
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
        t.check(d->noteReturned(u, change));
        t.commit();
    }
    if (change.carriesMessages)
        postMessagesDidChange(chatId, change);
}

void MessageStore::deleteMessage(qint64 id, const QString& chatId) {
    bool changed = false;
    {
        Impl::Transaction t(*d, "deleteMessage(id:chatId:)");
        Use u(d->messageDelete);
        u.bind(1, d->owner);
        u.bind(2, chatId);
        u.bind(3, id);
        if (t.check(u.run()))
            changed = sqlite3_changes(d->db) > 0;
        t.commit();
    }
    if (changed)
        postMessagesDidChange(chatId, removedChange({id}));
}

qint64 MessageStore::lastMessageSeq(const QString& chatId) {
    Use u(d->lastSeq);
    u.bind(1, d->owner);
    u.bind(2, chatId);
    if (u.step() != SQLITE_ROW || u.isNull(0))
        return 0;
    return u.int64(0);
}

void MessageStore::markReadUpTo(const QString& chatId, qint64 messageId) {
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
    d->hiddenIds().insert(hiddenKeyFor(chatId, id));
    d->writeHidden();
    deleteMessage(id, chatId);
}

// ---- failed and optimistic messages

void MessageStore::markFailed(const QString& clientId, const QString& chatId) {
    bool changed = false;
    MessageChange change;
    {
        Impl::Transaction t(*d, "markFailed(clientId:chatId:)");
        const std::optional<Impl::ClientRow> row = d->rowOfClient(clientId);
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
        if (const std::optional<Impl::ClientRow> row = d->rowOfClient(clientId)) {
            Use u(d->deleteByKey);
            u.bind(1, d->owner);
            u.bind(2, row->chatId);
            u.bind(3, row->messageId);
            changed = t.check(u.run());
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
            if (!marked.contains(row.chatId))
                chatIds << row.chatId;
            d->noteWritten(marked[row.chatId], row);
        }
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
        if (rc != SQLITE_DONE || rows.isEmpty())
            return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<qint64> stale;
    for (const Row& r : rows) {
        if (r.failed)
            continue;
        const std::optional<QDateTime> created = Iso8601::parseWithoutFraction(r.createdAt);
        if (!created)
            continue;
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
    postMessagesDidChange(chatId, removedChange(stale));
}
