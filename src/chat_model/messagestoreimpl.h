#pragma once
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <sqlite3.h>
#include <utility>

#include "chat_model/messagestore.h"
#include "chat_model/sqlstatement.h"
#include "platform/log.h"
#include "platform/userdefaults.h"

// The message store's private parts, shared by its files and included by
// them alone: the connection with its statements and state
// (MessageStore::Impl), and how records bind to and read from the columns.
// The tables, their upgrades and the statements' texts are in
// messagestoreschema.cpp, the operations in messagestore.cpp.

namespace StoreSql {

const char* const kEngine = "SQLite";

// ---- rows as the tables hold them (in the column order of the statements)

void bindChat(Sqlite::Use& u, const CachedChat& c, const qint64& updatedAtMs);
CachedChat readChat(const Sqlite::Use& u);
void bindMessage(Sqlite::Use& u, const CachedMessage& m);
CachedMessage readMessage(const Sqlite::Use& u);

inline QString hiddenKeyFor(const QString& chatId, qint64 messageId) {
    return chatId + QLatin1Char(':') + QString::number(messageId);
}

}  // namespace StoreSql

using Sqlite::Statement;
using Sqlite::Use;
using StoreSql::bindChat;
using StoreSql::bindMessage;
using StoreSql::hiddenKeyFor;
using StoreSql::kEngine;
using StoreSql::readChat;
using StoreSql::readMessage;

// ---- the store's private state

struct MessageStore::Impl {
    sqlite3* db = nullptr;
    QString path;
    bool inMemory = false;
    QString owner;

    // A deletion the user or the service asked for (not the cache's own
    // cuts) ran in the open transaction: once it is saved, no copy of what it
    // removed may stay in the store's files (see eraseRemnants).
    bool erasing = false;
    // The remnants are erased once the event that deleted something has
    // been handled, so that what it writes next (a chat row's preview that
    // quoted the deleted message) is in before the log is cut, and a burst of
    // deletions is erased once.
    bool erasePending = false;
    QObject* store = nullptr;  // the MessageStore, whose event loop runs the erase

    bool hiddenLoaded = false;
    QSet<QString> hidden;
    QHash<QString, int> retained;  // chat id -> rows an open list shows
    QHash<QString, qint64> retainedFrom;  // chat id -> oldest id an open list reaches

    Statement begin, commit, rollback;
    Statement chatUpsert, chatsOfOwner, chatsOfAll;
    Statement folderListGet, folderListPut;
    Statement purgeChatIds, purgeMessages, purgeScroll, purgeChats, purgeFolderList, heldChatIds;
    Statement windowService, windowOptimistic, serviceBefore, serviceAfter, byKey, byIdRange, idsInRange;
    Statement messageUpsert, messageDelete, quotesDeleted, messagePrune, messagePruneBelow, messageInsert, messageEdit, lastSeq;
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

    // Why a file did not open. `notAStore`: SQLite calls it no database or
    // damaged, or its tables are not a schema this version reads; only such a
    // file is deleted. Anything else (a full disk, an I/O error, a lock held
    // elsewhere, a file that cannot be written) leaves the file as it is.
    struct OpenError {
        QString text;
        bool notAStore = false;
    };
    // Opens the file (or memory), checks or creates the schema and prepares
    // every statement; on failure the connection is closed again.
    bool open(const QString& file, bool memory, OpenError* error);
    bool checkSchema(OpenError* error);
    // Fills in the connection's last failure, unless a step said more.
    void noteFailure(OpenError* error);
    // Deleted rows are overwritten with zeros where they lay (secure_delete),
    // but the write-ahead log still holds the pages as they were before, and
    // the database file too until those pages are checkpointed into it: the
    // log is checkpointed whole and cut to nothing.
    void eraseRemnants();
    void eraseSoon();
    // A store written before deletions were erased may keep deleted rows in
    // its free pages and the free space of its pages: rebuilt once, on the
    // open store. It needs free room of about the store's size; until it
    // succeeds it is tried again at each start.
    bool eraseEarlierRemnants(QString* error);
    bool addMissingColumns(OpenError* error);
    void defineAll();

    // ---- one write operation: begin, the work, commit (or roll back)
    class Transaction {
    public:
        Transaction(Impl& impl, const char* operation) : d(impl), op(operation) {
            d.erasing = false;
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
            const bool erase = std::exchange(d.erasing, false);
            if (ok && Use(d.commit).run()) {
                if (erase)
                    d.eraseSoon();
                return;
            }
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

    // A message deleted for everyone: the replies that quote it keep no text
    // of it, their quote names a deleted message. Notes the replies so
    // changed, in place of an earlier note of them in the same change.
    bool markQuotesDeleted(const QString& chatId, qint64 id, MessageChange& change) {
        Use u(quotesDeleted);
        u.bind(1, owner);
        u.bind(2, chatId);
        u.bind(3, id);
        MessageChange marked;
        if (!noteReturned(u, marked))
            return false;
        if (!marked.stored.isEmpty())
            erasing = true;
        for (qint64 reply : std::as_const(marked.stored)) {
            change.stored.removeAll(reply);
            change.messages.removeIf([reply](const Message& m) { return m.id == reply; });
        }
        if (marked.carriesMessages)
            change.carriesMessages = true;
        change.stored += marked.stored;
        change.messages += marked.messages;
        return true;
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
