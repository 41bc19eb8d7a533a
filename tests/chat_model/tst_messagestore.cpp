/*
 * Exercises a message cache kept in an SQLite file from three sides: what its calls return, which
 * notifications it posts, and what raw SQL or the bare bytes of the file show afterwards. A
 * typical test takes a store on a new file from freshStore, already set to account u1, sets up its
 * rows, and then creates a Posted so that the notices of the setup stay out of the count. Tests
 * about persistence destroy the first store before they open a second one on the same path and set
 * the owner again before reading messages. The failure tests take away disk space, file
 * permissions or the lock while a store opens, then give them back and open the file again.
 */
#include <QtTest>
#include <csignal>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "chat_model/messagechange.h"
#include "chat_model/messagestore.h"
#include "platform/iso8601.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {

// Every notification posted while it lives.
class Posted {
public:
    // The spy records from construction on, so a test creates it after the steps whose notices it
    // does not want to count, or calls clear() in between.
    Posted() : m_spy(&NotificationCenter::defaultCenter(), &NotificationCenter::posted) {}
    // The first argument of the signal is the notification's name and the second its info map; the
    // maps come out in the order of posting.
    QList<QVariantMap> of(const QString& name) const {
        QList<QVariantMap> out;
        for (const QList<QVariant>& args : m_spy)
            if (args.at(0).toString() == name)
                out << args.at(1).toMap();
        return out;
    }
    // The "chatId" of every "MessageStoreMessagesDidChange", in order.
    QStringList changedChats() const {
        // A chat told about twice appears twice, so comparing with {"c1"} checks both which chat
        // changed and that there was a single notice.
        QStringList out;
        for (const QVariantMap& info : of(NotificationName::messagesDidChange))
            out << info.value("chatId").toString();
        return out;
    }
    // Counts notices of every name, so a count of 0 proves that a call told nobody anything, not
    // merely that no message change was posted.
    int count() const { return int(m_spy.count()); }
    void clear() { m_spy.clear(); }

private:
    QSignalSpy m_spy;
};

// Gives the UTC time that many seconds before now. The tests of stale messages depend on the real
// clock: stampAgo(121) is already past a limit of 120 seconds, stampAgo(100) is still 20 seconds
// short of it.
QString stampAgo(qint64 seconds) { return Iso8601::stamp(QDateTime::currentDateTimeUtc().addSecs(-seconds)); }

// Each message made here has the same creation time, so when several are listed in order, that
// order must come from their ids, unless a test changes createdAt.
Message msg(const QString& chat, qint64 id, const QString& text = QStringLiteral("m")) {
    Message m;
    m.id = id;
    m.chatId = chat;
    m.senderId = QStringLiteral("u1");
    m.text = text;
    m.createdAt = QStringLiteral("2024-05-01T10:00:00Z");
    return m;
}

// A message still being sent. Callers pass a negative id, which cannot collide with the positive
// ids of the service's messages, and a client id by which the store finds the row later.
Message optimistic(const QString& chat, qint64 id, const QString& clientId, const QString& createdAt) {
    Message m = msg(chat, id, QStringLiteral("sending"));
    m.clientId = clientId;
    m.createdAt = createdAt;
    return m;
}

// Both ends are included: range("c1", 1, 3) gives 1, 2 and 3, and a start above the end gives
// nothing. Each text is the id in decimal, which lets a test quote message 21 as "21".
QList<Message> range(const QString& chat, qint64 from, qint64 to) {
    QList<Message> out;
    for (qint64 id = from; id <= to; ++id)
        out << msg(chat, id, QString::number(id));
    return out;
}

// A failed read (no value) and an empty chat both come out as an empty list here. Tests that must
// tell the two apart check has_value() themselves.
QList<qint64> idsOf(const std::optional<QList<Message>>& messages) {
    QList<qint64> out;
    if (messages)
        for (const Message& m : *messages)
            out << m.id;
    return out;
}

// The counters are set to values other than zero so that a later save can be seen to change them.
// With no lastMessageAt, the row takes its place in the list by createdAt.
ChatListItem chat(const QString& id, const std::optional<QString>& lastMessageAt,
                  const QString& createdAt = QStringLiteral("2024-01-01T00:00:00.000Z")) {
    ChatListItem c;
    c.id = id;
    c.type = QStringLiteral("private");
    c.messageSeq = 5;
    c.createdAt = createdAt;
    c.lastMessageAt = lastMessageAt;
    c.unreadCount = 2;
    c.lastReadId = 3;
    return c;
}

// Keeps the order of the list, so comparing the result checks the sorting of the chats as well as
// which ones are there.
QStringList chatIds(const QList<ChatListItem>& chats) {
    QStringList out;
    for (const ChatListItem& c : chats)
        out << c.id;
    return out;
}

// Runs SQL on a store file through a connection of its own.
bool execRaw(const QString& path, const char* sql) {
    // sqlite3_open can hand out a connection even when it fails, so the close stands outside the
    // condition; closing a null pointer does nothing. The open also creates a missing file, which
    // the case with foreign tables uses. Several statements may be given, separated by semicolons.
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Returns the first column of the first row as text. An SQL error, no row and an SQL NULL all give
// an empty string, so a test that looks for NULL asks for quote(column), which answers with the
// word NULL.
QString queryRaw(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    QString out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    // The statement must be finalized first: sqlite3_close refuses with SQLITE_BUSY while one is
    // open and would leave the connection, and its hold on the file, in place.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// Has to return void, because QVERIFY leaves the function with a plain return when the check
// fails.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A missing file reads as empty bytes, just like an empty one. storeBytes depends on this, since
// SQLite's companion files come and go.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The bytes of the store's file and its two companions, as a reader of the
// disk would find them.
QByteArray storeBytes(const QString& path) {
    // The log must be searched along with the main file: in WAL mode a committed page can sit in
    // "-wal" until a checkpoint copies it over, so a text may be on disk without being in the main
    // file yet.
    QByteArray all;
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        all += readFile(path + suffix);
    return all;
}

// A disk that is full at `bytes`: while it lives, no file of this process
// grows past that. The signal such a write raises is ignored, so the write
// fails as it does on a full disk.
class FileSizeLimit {
public:
    // Lowers just the soft limit. A process without privileges may raise its soft limit again up
    // to the hard one but cannot raise a lowered hard limit, so this way the destructor can always
    // go back.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // The default action of SIGXFSZ ends the process. It is switched off before the limit is
        // set, so no write can meet the limit with the default still in force.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // Remembered so that the test can stop when the limit was not accepted; without it, the
        // case would run on a disk with room and check the wrong thing.
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the constructor in reverse: the limit is lifted while the signal is still ignored,
    // and the earlier handler comes back last.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = SIG_DFL;
    bool m_set = false;
};

// The calling thread without the powers that let root write, read or
// change the mode of any file, while it lives: the modes of a file that
// belongs to someone else apply to it as to any user.
class OrdinaryUser {
public:
    // The header's process id stays 0, which means the calling thread. Capabilities belong to a
    // thread, so the object has to be created and destroyed on the thread that opens the store.
    OrdinaryUser() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        // If the present capabilities cannot be read, nothing is changed and isLowered() stays
        // false, which the test checks before it goes on.
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // Version 3 of the call splits each 64-bit set into two 32-bit halves, hence two elements.
        // The three capabilities cleared below have numbers under 32, so they are all in the
        // first.
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        // Clears them in the effective set alone. They stay in the permitted set, and that is what
        // allows the destructor to take them back.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~OrdinaryUser() {
        // Without a successful capset there is nothing to restore. After a failed capget, m_saved
        // is still all zeros, and writing it back would strip the thread of its capabilities.
        if (m_lowered)
            syscall(SYS_capset, &m_header, m_saved);
    }
    bool isLowered() const { return m_lowered; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

// Reads the hidden marks straight from the defaults, as "chat:id" strings such as "c1:42", past
// the store. They are sorted as text, so the checks do not depend on the order in which they were
// recorded.
QStringList hiddenInDefaults() {
    QStringList keys = UserDefaults::standard().stringList(MessageStore::hiddenKey);
    keys.sort();
    return keys;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data gives the rows for the
// slot of the same name without the ending, which then runs once per row.
class TestMessageStore : public QObject {
    Q_OBJECT
    TestEnv env;
    // Counts up over the whole run and is not reset by init, so each store gets a folder number
    // that no earlier test has used.
    int serial = 0;

    // Only makes up the path; nothing is created on disk here. openingThatFails creates the folder
    // itself, the other tests hand the path straight to the store.
    QString freshPath() {
        return env.path() + QStringLiteral("/stores/%1/MessageStore.sqlite").arg(++serial);
    }
    // A new store on a new file, connected as u1.
    std::unique_ptr<MessageStore> freshStore(QString* path = nullptr) {
        const QString p = freshPath();
        // Given by tests that go on to look into the file with raw SQL, read its bytes, or open a
        // second store on it.
        if (path)
            *path = p;
        auto store = std::make_unique<MessageStore>(p);
        store->setCurrentOwner(QStringLiteral("u1"));
        return store;
    }

private slots:
    // Qt Test calls this before each test function, and again before each row of a test with data.
    void init() { env.reset(); }

    // ---- opening

    void newFileCarriesSchemaVersion() {
        // Created before the store, so that lines logged while the file is being opened are caught
        // as well.
        LogCapture log;
        QString path;
        auto store = freshStore(&path);
        QVERIFY(!store->isInMemory());
        QCOMPARE(store->databasePath(), path);
        QVERIFY(log.linesIn("api").isEmpty());
        QCOMPARE(queryRaw(path, "SELECT value FROM store_meta WHERE key = 'schema_version'"), "1.0.0");
        // WAL mode is recorded in the database file, so this separate connection sees the mode
        // that the store chose.
        QCOMPARE(queryRaw(path, "PRAGMA journal_mode"), "wal");
        // Reopening a good file keeps its contents.
        store->saveChats({chat("c1", std::nullopt)}, "u1");
        // Destroying the first store closes its connection; the chats read below therefore come
        // from the file and not from an object still in use.
        store.reset();
        MessageStore again(path);
        QCOMPARE(chatIds(again.chats(QStringLiteral("u1"))), QStringList{"c1"});
        QVERIFY(log.linesIn("api").isEmpty());
    }

    // A store that does not open. Only a file that is no store (SQLite finds
    // no database in it or a damaged one, or tables this version does not
    // read) is deleted and made afresh; companions it left are replaced too.
    // Any other failure keeps the file with the unsent messages in it: the
    // store runs in memory for this run and opens the file fully at the next
    // start. A file written before deletions were erased is rebuilt once it
    // is open; a rebuild that finds the disk full leaves the store open on
    // its file and is tried again at the next start.
    void openingThatFails_data() {
        // Three outcomes are possible: the file is kept and used (kept, not inMemory), kept but
        // left alone for this run (both true), or replaced by a new one (both false). No row has a
        // store in memory whose file was not kept.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");       // the file and its messages stay
        QTest::addColumn<bool>("inMemory");   // this run
        QTest::newRow("disk full while rebuilding an older store") << "full rebuilding" << true << false;
        QTest::newRow("disk full while opening") << "full opening" << true << true;
        QTest::newRow("read-only file") << "read-only" << true << true;
        QTest::newRow("lock held by another connection") << "locked" << true << true;
        QTest::newRow("not a database") << "not a database" << false << false;
        QTest::newRow("damaged") << "damaged" << false << false;
        QTest::newRow("schema too new") << "newer schema" << false << false;
        QTest::newRow("someone else's tables") << "foreign tables" << false << false;
        QTest::newRow("empty file") << "empty" << false << false;
    }
    // Runs in four stages: build an older store with known contents, break the file or its
    // surroundings as `how` says, open it under that condition and check the outcome, then lift
    // the condition and check that a later start finds everything again.
    void openingThatFails() {
        QFETCH(QString, how);
        QFETCH(bool, kept);
        QFETCH(bool, inMemory);
        const QString path = freshPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // An older store (its deletions not yet erased) of 3,000 messages,
        // about a mebibyte, and a message the user wrote and never sent.
        {
            // The block closes this store before the file is changed below, so that it has no
            // connection left on it.
            MessageStore old(path);
            old.setCurrentOwner("u1");
            QList<Message> rows = range("c1", 1, 3000);
            // "message 3000 " has 13 characters, so 20 copies make 260 bytes. Over all 3,000 rows
            // this comes to roughly 758,000 bytes of text, well above the 262,144 bytes that the
            // rebuilding case allows.
            for (Message& m : rows)
                m.text = QStringLiteral("message %1 ").arg(m.id).repeated(20);
            // Saved as an older page (true). Saved as a new page, the rows would be cut to the
            // newest hundred and the file would be far too small for the cases with a full disk.
            old.saveMessages(rows, "c1", true);
            // This failed message is the one thing here that no service could send again. Whether
            // allFailed() finds it shows below if the store really works on the old file.
            old.insertMessage(optimistic("c1", -5, "cid-5", stampAgo(60)));
            old.markFailed("cid-5", "c1");
        }
        // Without this key the file counts as one whose deletions were not erased, so opening it
        // has to rebuild it.
        QVERIFY(execRaw(path, "DELETE FROM store_meta WHERE key = 'deletions_erased'"));
        // 1,500 recognisable bytes, used to see whether old companion files are still lying next
        // to a newly made store.
        const QByteArray junk = QByteArray("junk companion ").repeated(100);
        // Held by pointer so that either condition can be lifted in the middle of the test, right
        // after the store has been opened.
        std::unique_ptr<FileSizeLimit> full;
        std::unique_ptr<OrdinaryUser> ordinary;
        sqlite3* holder = nullptr;
        if (how == "full rebuilding") {
            // 256 KiB leave room for the small writes of opening, but not for a second copy of
            // some 758,000 bytes of text, so it is the rebuild that fails.
            full = std::make_unique<FileSizeLimit>(256 * 1024);
        } else if (how == "full opening") {
            // 16 KiB are less than the 32 KiB that SQLite's "-shm" file takes in WAL mode, so here
            // the opening itself fails.
            full = std::make_unique<FileSizeLimit>(16 * 1024);
        } else if (how == "read-only") {
            // Giving a file away needs privileges, so this row needs a test run that has them. The
            // new owner matters as much as the mode 0444, because the owner of a file could simply
            // make it writable again.
            QVERIFY2(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0 &&
                         ::chmod(QFile::encodeName(path).constData(), 0444) == 0,
                     "the store file could not be given to another user");
            // Comes after chown and chmod, since both need the capabilities that are dropped here.
            ordinary = std::make_unique<OrdinaryUser>();
            QVERIFY(ordinary->isLowered());
        } else if (how == "locked") {
            // This connection stays open while the store is created, and is closed only after the
            // store in memory has been checked.
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &holder), SQLITE_OK);
            // In WAL mode an exclusive transaction by itself still lets other connections read.
            // With the exclusive locking mode set first, the file is closed to them altogether.
            QCOMPARE(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
                     SQLITE_OK);
        } else if (how == "not a database") {
            // 7,000 bytes that do not begin with SQLite's file header. The junk companions written
            // next to it must not end up beside the new store.
            writeFile(path, QByteArray("this is not a database file at all ").repeated(200));
            writeFile(path + "-wal", junk);
            writeFile(path + "-shm", junk);
        } else if (how == "damaged") {
            // The first page's b-tree header, past the file header.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The database header takes up the first 100 bytes and stays intact, so the file still
            // looks like a database; the damage shows once SQLite reads the first page, which
            // holds the schema.
            f.seek(100);
            f.write(QByteArray(16, '\xff'));
        } else if (how == "newer schema") {
            // The rest of the file is in order, so the version number alone must be enough for the
            // store to turn it down.
            QVERIFY(execRaw(path, "UPDATE store_meta SET value = '2.0.0' WHERE key = 'schema_version'"));
        } else if (how == "foreign tables") {
            // Removed first, so that execRaw creates a new, healthy database that has none of the
            // store's tables.
            QFile::remove(path);
            QVERIFY(execRaw(path, "CREATE TABLE things (a INTEGER); INSERT INTO things VALUES (1);"));
        } else {
            // SQLite takes a file of zero bytes for a new database, so there is nothing broken to
            // report, but the old messages are gone.
            writeFile(path, QByteArray());
        }
        if (full)
            QVERIFY(full->isSet());
        // Taken after the file was broken and before the store sees it: the bytes that a run in
        // memory has to leave as they are.
        const QByteArray before = readFile(path);

        LogCapture log;
        auto store = std::make_unique<MessageStore>(path);
        store->setCurrentOwner("u1");
        // Lifted before the checks, so the writes below find a working disk and an ordinary user
        // again. A store that chose memory must still not go back to the file during this run.
        full.reset();
        ordinary.reset();
        QCOMPARE(store->isInMemory(), inMemory);
        const QList<LogCapture::Line> api = log.linesIn("api");
        if (how == "empty") {
            QVERIFY(api.isEmpty());  // an empty file is a new store, not a broken one
        } else if (inMemory) {
            // One line per opening, not one for each attempt or statement that failed.
            QCOMPARE(api.size(), 1);
            QVERIFY2(api.first().text.startsWith(
                         "MessageStore: store cannot be opened, keeping it and the cache in memory for this run: "),
                     qPrintable(api.first().text));
        } else if (how == "full rebuilding") {
            QVERIFY(api.isEmpty());
            // The store works in this case, so the note goes to the "store" category and the "api"
            // category stays empty.
            QVERIFY(log.containsPart("store", "could not rebuild the store without its earlier deletions"));
        } else {
            QCOMPARE(api.size(), 1);
            // Logged as critical because here the contents of the file are given up.
            QCOMPARE(api.first().level, QtCriticalMsg);
            QVERIFY2(api.first().text.startsWith("MessageStore: schema migration failed, resetting store: "),
                     qPrintable(api.first().text));
        }
        if (inMemory) {
            // Nothing of the file shows, nothing reaches it, and it stays as it was.
            QCOMPARE(store->allFailed().size(), 0);
            // The file holds ids 1 to 3000 for this chat, so getting back 7000 and nothing else
            // shows that none of its rows came through.
            store->insertMessage(msg("c1", 7000));
            QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), QList<qint64>{7000});
            store.reset();
            // Setting the pointer to null while closing keeps the connection from being closed
            // twice; the lock has to be gone before the next store opens the file.
            if (holder)
                sqlite3_close(std::exchange(holder, nullptr));
            // Compares the whole file, so even a changed header or an added mark in store_meta
            // would be noticed.
            QVERIFY(readFile(path) == before);
        } else if (kept) {
            // Open on its file: the unsent message is there now.
            QCOMPARE(store->allFailed().size(), 1);
            QCOMPARE(store->lastMessageSeq("c1"), 3000);
            store.reset();
        }
        if (!kept) {
            // A companion that no longer exists reads as empty bytes and passes too; what must not
            // be there is the old junk.
            QVERIFY(readFile(path + "-wal") != junk);
            QVERIFY(readFile(path + "-shm") != junk);
            QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), QList<qint64>{});
            QCOMPARE(store->allFailed().size(), 0);
            // Shows that the new store takes writes, and the version read below comes from the
            // file, so it is not one in memory.
            store->insertMessage(msg("c1", 7));
            QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), QList<qint64>{7});
            QCOMPARE(queryRaw(path, "SELECT value FROM store_meta WHERE key = 'schema_version'"), "1.0.0");
            // A replaced file has nothing left for the next start to find, so the rest applies
            // only to the rows that keep it.
            return;
        }

        // The next start opens the file fully, rebuilt, with everything in it.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Takes the file back after the read-only case. In the other rows it already has this
        // owner and the call changes nothing.
        QVERIFY(::chown(QFile::encodeName(path).constData(), geteuid(), getegid()) == 0);
        log.clear();
        MessageStore next(path);
        next.setCurrentOwner("u1");
        QVERIFY(!next.isInMemory());
        // Not a single line in any category: once the obstacle is gone, even the rebuild passes
        // silently.
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().isEmpty() ? QString() : log.lines().first().text));
        const QList<Message> unsent = next.allFailed();
        QCOMPARE(unsent.size(), 1);
        QCOMPARE(unsent.first().clientId, QStringLiteral("cid-5"));
        QCOMPARE(next.lastMessageSeq("c1"), 3000);
        // The 3,000 messages of the service and the one never sent.
        QCOMPARE(queryRaw(path, "SELECT count(*) FROM cached_message"), "3001");
        // The mark removed at the start is back, so later starts have no reason to rebuild again.
        QCOMPARE(queryRaw(path, "SELECT value FROM store_meta WHERE key = 'deletions_erased'"), "1");
    }

    void storeWithoutQuoteColumnsIsUpgraded() {
        // A store written before quotes, pins and folders were kept: its
        // messages and chat rows stay and take the new fields from now on.
        QString path;
        // The old file is made from a current one by dropping the newer columns and the folder
        // table with raw SQL, after the store has been closed.
        auto store = freshStore(&path);
        Message old = msg("c1", 1, "kept");
        // The id of the quoted message has a column of its own that is not dropped, so this link
        // has to survive although the quote's columns do not.
        old.replyToMessageId = 9;
        store->insertMessage(old);
        store->saveChats({chat("c1", "2025-03-01T10:00:00.000Z")}, "u1");
        store.reset();
        QVERIFY(execRaw(path, "ALTER TABLE cached_message DROP COLUMN reply_to_id; "
                              "ALTER TABLE cached_message DROP COLUMN reply_to_text; "
                              "ALTER TABLE cached_message DROP COLUMN reply_to_sender_name; "
                              "ALTER TABLE cached_message DROP COLUMN reply_to_deleted; "
                              "ALTER TABLE cached_chat DROP COLUMN pinned_at; "
                              "ALTER TABLE cached_chat DROP COLUMN archived_at; "
                              "ALTER TABLE cached_scroll_position DROP COLUMN anchor_id; "
                              "ALTER TABLE cached_scroll_position DROP COLUMN anchor_offset; "
                              "DROP TABLE cached_folder_list;"));

        LogCapture log;
        MessageStore reopened(path);
        reopened.setCurrentOwner("u1");
        // A store that gave up the old file would have logged a line here, so an empty "api"
        // category shows that the tables were extended in place.
        QVERIFY(log.linesIn("api").isEmpty());
        QVERIFY(!reopened.isInMemory());
        QList<Message> back = *reopened.messagesOrNil("c1", 100);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].text, QString("kept"));
        QCOMPARE(back[0].replyToMessageId, 9);
        // The added columns are empty for old rows: the message has the id it answers, but no
        // quote.
        QVERIFY(!back[0].replyTo);

        Message reply = msg("c1", 2, "answer");
        // The three values are the id, the text and the sender's name of the quoted message; the
        // deleted mark is left out and so is not set.
        reply.replyTo = ReplyTo{1, QString("kept"), QString("Ann")};
        reopened.insertMessage(reply);
        back = *reopened.messagesOrNil("c1", 100);
        QCOMPARE(back[1].replyTo, reply.replyTo);
        reopened.deleteMessage(1, "c1");
        // With message 1 gone, the reply comes first. Its quote has lost the text, keeps the name
        // and is marked deleted, which takes all the quote columns that were added.
        QCOMPARE(reopened.messagesOrNil("c1", 100)->first().replyTo, (ReplyTo{1, std::nullopt, QString("Ann"), true}));
        QCOMPARE(chatIds(reopened.chats(QStringLiteral("u1"))), QStringList{"c1"});
        ChatListItem pinned = chat("c1", "2025-03-01T10:00:00.000Z");
        pinned.pinnedAt = "2025-03-02T00:00:00Z";
        reopened.saveChats({pinned}, "u1");
        QCOMPARE(reopened.chats(QStringLiteral("u1")).first().pinnedAt, pinned.pinnedAt);
        reopened.saveFolderList("[]", "u1");
        QCOMPARE(reopened.folderList("u1"), QByteArray("[]"));
        // The anchor goes into the two columns added to the scroll table: message 1 at the top,
        // with an offset of -12.
        reopened.saveScrollPosition(40, "c1", MessageStore::ScrollAnchor{1, -12});
        QCOMPARE(reopened.scrollAnchor("c1")->messageId, 1);
        // The version stays 1.0.0 although columns and a table were added, so the number does not
        // tell an older file from a current one; the columns themselves have to be looked at.
        QCOMPARE(queryRaw(path, "SELECT value FROM store_meta WHERE key = 'schema_version'"), "1.0.0");
    }

    void folderListPerOwner() {
        auto store = freshStore();
        // No value means that nothing was ever saved for this account, which is different from a
        // saved empty list such as "[]".
        QCOMPARE(store->folderList("u1"), std::nullopt);
        store->saveFolderList(R"([{"id":"f1"}])", "u1");
        // The account is named in the call, so u2's list can be saved while u1 is the current
        // owner.
        store->saveFolderList(R"([{"id":"f2"}])", "u2");
        store->saveFolderList(R"([{"id":"f3"}])", "u1");  // replaces u1's
        QCOMPARE(store->folderList("u1"), QByteArray(R"([{"id":"f3"}])"));
        QCOMPARE(store->folderList("u2"), QByteArray(R"([{"id":"f2"}])"));
        store->purge("u1");
        QCOMPARE(store->folderList("u1"), std::nullopt);
        QCOMPARE(store->folderList("u2"), QByteArray(R"([{"id":"f2"}])"));
    }

    void storeThatCannotBeCreatedRunsInMemory() {
        // The folder of the store is a plain file, so nothing can be created in it.
        const QString blocker = env.path() + "/blocker";
        // A folder cannot be created under a plain file, whatever rights the process has, so this
        // needs no privileges to fail.
        writeFile(blocker, "x");
        LogCapture log;
        MessageStore store(blocker + "/MessageStore.sqlite");
        QVERIFY(store.isInMemory());
        const QList<LogCapture::Line> api = log.linesIn("api");
        QCOMPARE(api.size(), 1);
        QVERIFY(api.at(0).text.startsWith("MessageStore: store cannot be opened, keeping it"));
        // For the length of the run, the store in memory answers for chats and messages just as
        // one on a file does.
        store.setCurrentOwner("u1");
        store.saveChats({chat("c1", std::nullopt)}, "u1");
        QCOMPARE(chatIds(store.chats(QStringLiteral("u1"))), QStringList{"c1"});
        store.saveMessages(range("c1", 1, 3), "c1", false);
        QCOMPARE(idsOf(store.messagesOrNil("c1", 100)), (QList<qint64>{1, 2, 3}));
    }

    // ---- chat rows

    void chatRowOrder() {
        auto store = freshStore();
        Posted posted;
        // The stamps are written in different ways on purpose. Compared as text, the 12:40 of
        // "zoned" would come first, but with its offset of +02:00 it is 10:40Z and belongs between
        // 10:45 and 10:30. "created" has no last message and is placed by its creation time.
        store->saveChats({chat("a", "2025-03-01T10:00:00.000Z"), chat("b", "2025-03-01T11:00:00.000Z"),
                          chat("whole", "2025-03-01T10:30:00Z"),
                          chat("created", std::nullopt, "2025-03-01T10:45:00.500+00:00"),
                          chat("zoned", "2025-03-01T12:40:00.000+02:00")},
                         "u1");
        // One notice for the whole batch of five, and its map is empty: it says that the list
        // changed, not which chat did.
        QCOMPARE(posted.of(NotificationName::chatsDidChange).size(), 1);
        QCOMPARE(posted.of(NotificationName::chatsDidChange).first(), QVariantMap());
        // 10:40Z (zoned), 10:45 (created), 10:30 (whole seconds), ...
        QCOMPARE(chatIds(store->chats(QStringLiteral("u1"))), QStringList({"b", "created", "zoned", "whole", "a"}));
        // A text that is no time at all orders as the time of saving.
        store->saveChats({chat("garbled", "yesterday")}, "u1");
        // The time of saving is later than every stamp above, which are all from March 2025, so
        // this chat comes first.
        QCOMPARE(chatIds(store->chats(QStringLiteral("u1"))).first(), "garbled");
    }

    void chatRowRoundTrip() {
        auto store = freshStore();
        ChatListItem c = chat("c1", "2025-03-01T10:00:00.000Z");
        c.title = "T";
        c.avatarUrl = "av";
        c.lastMessagePreview = "hi";
        c.lastMessageSenderName = "Ann";
        c.mutedUntil = "2030-01-01T00:00:00Z";
        c.pinnedAt = "2025-01-01T00:00:00Z";
        c.archivedAt = "2025-01-02T00:00:00Z";
        c.pinnedMessageId = 4;
        c.myPinnedMessageId = 5;
        OtherUser peer;
        peer.id = "u2";
        peer.isOnline = true;
        peer.lastReadId = 9;
        peer.lastDeliveredId = 10;
        peer.lastSeenAt = "2025-01-01T00:00:00Z";
        peer.lastSeenApprox = "this_week";
        c.otherUser = peer;
        store->saveChats({c}, "u1");
        const QList<ChatListItem> back = store->chats(QStringLiteral("u1"));
        QCOMPARE(back.size(), 1);
        // Pin and archive times stay, so the list can be drawn in its order
        // before the service answers.
        ChatListItem expected = c;
        // These four values are not kept in the file and come back unset. Everything else that was
        // filled in above has to return, including the peer's online mark and read marks.
        expected.pinnedMessageId.reset();
        expected.myPinnedMessageId.reset();
        expected.otherUser->lastSeenAt.reset();
        expected.otherUser->lastSeenApprox.reset();
        QVERIFY(back.first() == expected);
        QCOMPARE(back.first().createdAt, c.createdAt);
        // Names that the peer never had come back as missing, not as empty strings.
        QVERIFY(!back.first().otherUser->username && !back.first().otherUser->firstName);

        // A later save refreshes the row but keeps its creation time.
        ChatListItem later = chat("c1", "2025-03-02T10:00:00.000Z", "1999-01-01T00:00:00Z");
        // The creation time of 1999 passed with this row has to be ignored, while the unread count
        // of 0 has to replace the 2.
        later.unreadCount = 0;
        store->saveChats({later, chat("c2", std::nullopt)}, "u1");
        const QList<ChatListItem> rows = store->chats(QStringLiteral("u1"));
        QCOMPARE(chatIds(rows), QStringList({"c1", "c2"}));
        QCOMPARE(rows.first().createdAt, c.createdAt);
        QCOMPARE(rows.first().unreadCount, 0);
        // For chat rows a missing value clears the stored one: this save had neither a peer nor a
        // title. Messages behave differently and keep their sender when an update brings none.
        QVERIFY(!rows.first().otherUser);
        QVERIFY(!rows.first().title);
        // Saving only one chat leaves the others as they are.
        store->saveChats({chat("c2", std::nullopt)}, "u1");
        // Saving adds or refreshes rows but does not remove the ones left out, so c1 is still
        // there.
        QCOMPARE(store->chats(QStringLiteral("u1")).size(), 2);
        // An empty list still saves and tells.
        Posted posted;
        store->saveChats({}, "u1");
        QCOMPARE(posted.of(NotificationName::chatsDidChange).size(), 1);
    }

    void chatRowsBelongToTheirAccount() {
        auto store = freshStore();
        store->saveChats({chat("shared", "2025-03-01T10:00:00.000Z"), chat("a1", std::nullopt)}, "u1");
        store->saveChats({chat("shared", "2025-03-01T10:00:00.000Z"), chat("b1", std::nullopt)}, "u2");
        QCOMPARE(chatIds(store->chats(QStringLiteral("u1"))), QStringList({"shared", "a1"}));
        QCOMPARE(chatIds(store->chats(QStringLiteral("u2"))), QStringList({"shared", "b1"}));
        // Without an account the rows of all accounts are returned. "shared" exists once for u1
        // and once for u2, so there are 2 + 2 = 4 rows and not 3.
        QCOMPARE(store->chats(std::nullopt).size(), 4);
        QCOMPARE(store->chats(QStringLiteral("nobody")).size(), 0);
    }

    void purgeRemovesOnlyThatAccount() {
        QString path;
        auto store = freshStore(&path);
        store->saveChats({chat("shared", std::nullopt), chat("mine", std::nullopt)}, "u1");
        store->saveChats({chat("shared", std::nullopt), chat("theirs", std::nullopt)}, "u2");
        store->saveMessages(range("mine", 1, 3), "mine", false);
        store->saveMessages(range("shared", 1, 3), "shared", false);
        store->insertMessage(optimistic("mine", -5, "cid-u1", stampAgo(5)));
        store->markFailed("cid-u1", "mine");
        store->saveScrollPosition(50, "mine");
        store->hideMessage(2, "mine");
        // Hidden marks name a chat and a message but no account. That is why purging u1 has to ask
        // whether somebody else still has the chat before dropping a mark.
        store->hideMessage(2, "shared");
        store->setCurrentOwner("u2");
        store->saveMessages(range("shared", 1, 4), "shared", false);
        store->saveMessages(range("theirs", 1, 2), "theirs", false);
        store->insertMessage(optimistic("theirs", -6, "cid-u2", stampAgo(5)));
        store->markFailed("cid-u2", "theirs");
        store->saveScrollPosition(70, "theirs");
        store->hideMessage(1, "theirs");
        // Checks the starting point: all three marks are there, so those missing later were
        // removed by the purge.
        QCOMPARE(hiddenInDefaults(), QStringList({"mine:2", "shared:2", "theirs:1"}));

        Posted posted;
        store->purge("u1");
        QCOMPARE(posted.of(NotificationName::chatsDidChange).size(), 1);
        QCOMPARE(store->chats(QStringLiteral("u1")).size(), 0);
        QCOMPARE(chatIds(store->chats(QStringLiteral("u2"))), QStringList({"shared", "theirs"}));
        // u2's messages, failed send and scroll position stay.
        QCOMPARE(idsOf(store->messagesOrNil("shared", 100)), (QList<qint64>{1, 3, 4}));
        // Message 1 is hidden, 2 remains, and the failed send -6 follows after the service's
        // messages.
        QCOMPARE(idsOf(store->messagesOrNil("theirs", 100)), (QList<qint64>{2, -6}));
        QCOMPARE(store->allFailed().size(), 1);
        QCOMPARE(store->scrollPosition("theirs"), 70.0);
        // Hidden marks go only for chats no other account holds.
        QCOMPARE(hiddenInDefaults(), QStringList({"shared:2", "theirs:1"}));
        // Nothing of u1 is left in the file.
        QCOMPARE(queryRaw(path, "SELECT count(*) FROM cached_message WHERE owner_id = 'u1'"), "0");
        QCOMPARE(queryRaw(path, "SELECT count(*) FROM cached_scroll_position WHERE owner_id = 'u1'"), "0");
        store->setCurrentOwner("u1");
        QCOMPARE(store->allFailed().size(), 0);
        QVERIFY(!store->scrollPosition("mine"));

        // An account without anything cached: defaults untouched, still told.
        UserDefaults::standard().setValue(MessageStore::hiddenKey, QVariantList{1, 2});
        posted.clear();
        store->purge("nobody");
        QCOMPARE(posted.of(NotificationName::chatsDidChange).size(), 1);
        QCOMPARE(UserDefaults::standard().value(MessageStore::hiddenKey).toList().size(), 2);
    }

    // ---- messages

    void windowIsTheNewestMessages() {
        auto store = freshStore();
        // Saved as an older page, so all 150 rows stay and the limit of the read does the cutting,
        // not the pruning of the save.
        store->saveMessages(range("c1", 1, 150), "c1", true);
        QList<qint64> expected;
        for (qint64 id = 51; id <= 150; ++id)
            expected << id;
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), expected);
        // The limit counts from the newest end, but the result still runs from the oldest to the
        // newest.
        QCOMPARE(idsOf(store->messagesOrNil("c1", 3)), (QList<qint64>{148, 149, 150}));
        QCOMPARE(idsOf(store->messagesOrNil("c1", 0)), QList<qint64>{});
        QCOMPARE(idsOf(store->messagesOrNil("empty", 100)), QList<qint64>{});
        // An empty chat gives an empty list. Having no value at all is kept for a read that
        // failed, as failedFetchAndSaveAreLogged shows.
        QVERIFY(store->messagesOrNil("empty", 100).has_value());
    }

    void optimisticOrder_data() {
        QTest::addColumn<QString>("createdNine");
        QTest::addColumn<QString>("createdThree");
        QTest::addColumn<QList<qint64>>("expected");
        // The service's messages 5 to 7 are from 10:00:00 too, and -3 still follows them: messages
        // on their way come last, and among themselves the earlier creation time goes first.
        QTest::newRow("by creation time") << "2024-05-01T10:00:02Z" << "2024-05-01T10:00:00Z"
                                          << QList<qint64>{5, 6, 7, -3, -9};
        // With equal times the lower id goes first, and -9 is lower than -3.
        QTest::newRow("same time by id") << "2024-05-01T10:00:01Z" << "2024-05-01T10:00:01Z"
                                         << QList<qint64>{5, 6, 7, -9, -3};
        // The stamps first differ after the seconds, where "." sorts before "Z". So 10:00:01.5
        // comes ahead of 10:00:01 although it is half a second later; comparing them as times
        // would swap the two rows.
        QTest::newRow("as text, not as instants") << "2024-05-01T10:00:01.5Z" << "2024-05-01T10:00:01Z"
                                                  << QList<qint64>{5, 6, 7, -9, -3};
    }
    void optimisticOrder() {
        QFETCH(QString, createdNine);
        QFETCH(QString, createdThree);
        QFETCH(QList<qint64>, expected);
        auto store = freshStore();
        // One is inserted before the service's page and the other after it, so the expected order
        // cannot come about from the order of insertion.
        store->insertMessage(optimistic("c1", -9, "n", createdNine));
        store->saveMessages(range("c1", 5, 7), "c1", false);
        store->insertMessage(optimistic("c1", -3, "t", createdThree));
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), expected);
        // Optimistic rows come on top of the limit.
        QCOMPARE(idsOf(store->messagesOrNil("c1", 1)), expected.mid(2));
    }

    void pruningKeepsTheNewestHundred_data() {
        QTest::addColumn<bool>("paged");
        QTest::newRow("new page prunes") << false;
        QTest::newRow("older page keeps everything") << true;
    }
    void pruningKeepsTheNewestHundred() {
        QFETCH(bool, paged);
        auto store = freshStore();
        // Saved as an older page so that the chat starts with more than a hundred rows; the next
        // save then has something to cut.
        store->saveMessages(range("c1", 1, 120), "c1", true);
        store->saveMessages(range("other", 1, 120), "other", true);
        store->insertMessage(optimistic("c1", -1, "a", stampAgo(1)));
        store->insertMessage(optimistic("c1", -2, "b", stampAgo(1)));
        Posted posted;
        // Both messages are already cached. The cut depends on the kind of page being saved, not
        // on whether the page brought anything new.
        store->saveMessages(range("c1", 118, 119), "c1", paged);
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        const QList<qint64> ids = idsOf(store->messagesOrNil("c1", 1000));
        // A new page cuts 120 rows to the newest 100, ids 21 to 120; the two messages on their way
        // are not counted, which makes 102. An older page leaves all 120, and 122 in total.
        QCOMPARE(ids.size(), paged ? 122 : 102);
        QCOMPARE(ids.first(), paged ? 1 : 21);
        QVERIFY(ids.contains(-1) && ids.contains(-2));
        // The other chat also has more than a hundred rows, but pruning touches only the chat
        // being saved.
        QCOMPARE(idsOf(store->messagesOrNil("other", 1000)).size(), 120);
    }

    void saveUpdatesOnlyTheChangingFields() {
        auto store = freshStore();
        Message first = msg("c1", 10, "old");
        first.media = {MediaItem{"https://m/a.jpg", std::nullopt, "image/jpeg", QString("a.jpg"), 5, 10.0, 20.0,
                                 std::nullopt}};
        first.replyToMessageId = 3;
        first.sender = MessageSender{QString("ann"), QString("Ann"), std::nullopt, QString("av")};
        store->saveMessages({first}, "c1", false);

        // Mixes values that may change later (text, edit time, forwarded name) with ones that may
        // not (sender id, creation time), and leaves out the media, the answered id and the
        // sender, which must all stay.
        Message update = msg("c1", 10, "new");
        update.senderId = "someone else";
        update.editedAt = "2024-05-02T00:00:00Z";
        update.forwardedFromName = "Cy";
        update.createdAt = "2030-01-01T00:00:00Z";
        Posted posted;
        store->saveMessages({update}, "c1", false);
        Message back = store->messagesOrNil("c1", 100)->first();
        // The notice carries the row as it is stored, not as it was given.
        QCOMPARE(posted.of(NotificationName::messagesDidChange).size(), 1);
        // Builds the change from the notice's map in the way a receiver does, so the check covers
        // what a listener would get to see.
        const MessageChange change = MessageChange::fromUserInfo(posted.of(NotificationName::messagesDidChange).first());
        QCOMPARE(change.messages.size(), 1);
        QCOMPARE(change.messages.first(), back);
        QCOMPARE(change.stored, QList<qint64>{10});

        QCOMPARE(back.text, QString("new"));
        QCOMPARE(back.editedAt, QString("2024-05-02T00:00:00Z"));
        QCOMPARE(back.forwardedFromName, QString("Cy"));
        QCOMPARE(back.senderId, QString("u1"));
        QCOMPARE(back.createdAt, first.createdAt);
        QCOMPARE(back.media, first.media);
        QCOMPARE(back.replyToMessageId, 3);
        QCOMPARE(back.sender, first.sender);  // no sender in the update: kept

        // A sender that is given replaces the stored one as a whole. The earlier user name and
        // avatar are not merged in; they come back empty, as in this value.
        update.sender = MessageSender{std::nullopt, QString("Bo"), std::nullopt, std::nullopt};
        store->saveMessages({update}, "c1", false);
        back = store->messagesOrNil("c1", 100)->first();
        QCOMPARE(back.sender, update.sender);

        // The quote follows the service's copy when it has one and stays otherwise.
        update.replyTo = ReplyTo{3, QString("quoted"), QString("Ann")};
        store->saveMessages({update}, "c1", false);
        QCOMPARE(store->messagesOrNil("c1", 100)->first().replyTo, update.replyTo);
        update.replyTo.reset();
        store->saveMessages({update}, "c1", false);
        QCOMPARE(store->messagesOrNil("c1", 100)->first().replyTo, (ReplyTo{3, QString("quoted"), QString("Ann")}));
        // A quote without text still counts as a quote and replaces the stored one, text included.
        // Only a missing quote leaves the stored one alone.
        update.replyTo = ReplyTo{3, std::nullopt, QString("Ann B")};
        store->saveMessages({update}, "c1", false);
        QCOMPARE(store->messagesOrNil("c1", 100)->first().replyTo, update.replyTo);

        // A deleted message removes the cached row and stores nothing.
        Message gone = msg("c1", 10);
        // A message counts as deleted by its deletion time or by its mark; this one has the first,
        // the next one the second.
        gone.deletedAt = "2024-05-03T00:00:00Z";
        Message goneNew = msg("c1", 11);
        goneNew.deleted = true;
        store->saveMessages({gone, goneNew}, "c1", false);
        // 0 is the answer for a chat without rows: 10 was removed and 11 was not stored.
        QCOMPARE(store->lastMessageSeq("c1"), 0);
        // A new row, and one given twice in the same page: the later copy
        // has no sender and keeps the earlier one's.
        Message fresh = msg("c1", 21, "fresh");
        fresh.sender = MessageSender{QString("cy"), QString("Cy"), std::nullopt, std::nullopt};
        Message again = fresh;
        again.text = QString("fresh, edited");
        again.sender.reset();
        posted.clear();
        // The order in the page matters: `again` comes last, so its text wins, while the sender
        // comes from the copy before it.
        store->saveMessages({msg("c1", 20, "twenty"), fresh, again}, "c1", false);
        // The notice has to hold message 21 once, in its merged form, and not both copies from the
        // page.
        const MessageChange page = MessageChange::fromUserInfo(posted.of(NotificationName::messagesDidChange).first());
        QList<Message> stored = store->messagesOrNil("c1", 100).value_or(QList<Message>());
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(1).text, QString("fresh, edited"));
        QCOMPARE(stored.at(1).sender, fresh.sender);
        QList<Message> noticed = page.messages;
        const auto byId = [](const Message& x, const Message& y) { return x.id < y.id; };
        // Sorted by id before comparing, so the test does not lay down the order of the messages
        // inside a notice.
        std::sort(noticed.begin(), noticed.end(), byId);
        QCOMPARE(noticed, stored);
    }

    void messageRoundTrip() {
        QString path;
        auto store = freshStore(&path);
        Message m = msg("c1", 1);
        // The three items leave different fields empty, so a missing value turned into 0 or an
        // empty string would show. 9007199254740993 is 2^53 + 1, which a double cannot hold: a
        // size that passed through one would come back one lower.
        m.media = {MediaItem{"https://m/1", QString("t1"), "image/png", std::nullopt, 1, 1.5, 2.5, std::nullopt},
                   MediaItem{"https://m/2", std::nullopt, "audio/m4a", QString("voice.m4a"), std::nullopt,
                             std::nullopt, std::nullopt, 3.25},
                   MediaItem{"https://m/3", std::nullopt, "application/pdf", QString("r.pdf"), 9007199254740993LL,
                             std::nullopt, std::nullopt, std::nullopt}};
        m.replyTo = ReplyTo{4, QString("q"), std::nullopt};
        m.forwardedFromId = "u7";
        m.clientId = "cid";
        Message plain = msg("c1", 2);
        // A sender known by an avatar alone is not worth keeping: without any name the row comes
        // back with no sender.
        plain.sender = MessageSender{std::nullopt, std::nullopt, std::nullopt, QString("avatar only")};
        // An id of 0 names no message and is read back as no answer at all.
        plain.replyToMessageId = 0;
        store->saveMessages({m, plain}, "c1", false);
        store.reset();
        MessageStore reopened(path);
        reopened.setCurrentOwner("u1");
        const QList<Message> back = *reopened.messagesOrNil("c1", 100);
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].media, m.media);
        QCOMPARE(back[0].replyTo, m.replyTo);  // the quote is kept, though the target id is not
        QVERIFY(!back[0].replyToMessageId);
        QCOMPARE(back[0].forwardedFromId, QString("u7"));
        QCOMPARE(back[0].clientId, QString("cid"));
        QVERIFY(back[1].media.isEmpty());
        QVERIFY(!back[1].sender);
        QVERIFY(!back[1].replyToMessageId);
        QVERIFY(!back[1].replyTo);
        // An empty attachment list is stored as SQL NULL and not as an empty list. quote() turns
        // the NULL into text so that it can be compared.
        QCOMPARE(queryRaw(path, "SELECT quote(media_data) FROM cached_message WHERE message_id = 2"), "NULL");
        // Unreadable attachment bytes give no attachments.
        QVERIFY(execRaw(path, "UPDATE cached_message SET media_data = x'7b7b' WHERE message_id = 1"));
        QVERIFY(reopened.messagesOrNil("c1", 100)->first().media.isEmpty());
    }

    void insertAndReplace() {
        QString path;
        auto store = freshStore(&path);
        Posted posted;
        store->insertMessage(msg("c1", 1, "first"));
        // The id is already cached, so this insert changes nothing and is not told: one notice in
        // total, and the text stays "first".
        store->insertMessage(msg("c1", 1, "second"));
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        QCOMPARE(store->messagesOrNil("c1", 100)->first().text, QString("first"));

        // Replacing an optimistic copy by the service's.
        store->insertMessage(optimistic("c1", -4, "cid", stampAgo(1)));
        posted.clear();
        // Removes the row with this client id and stores the service's copy as one change with a
        // single notice, so no listener is told of a state with both or with neither.
        store->replaceOptimistic("cid", msg("c1", 2));
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), (QList<qint64>{1, 2}));
        // When the service's copy is already cached there is no duplicate.
        store->insertMessage(optimistic("c1", -5, "cid2", stampAgo(1)));
        posted.clear();
        // Message 2 is cached already, so only the waiting copy goes away, and that is still told.
        store->replaceOptimistic("cid2", msg("c1", 2, "other"));
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), (QList<qint64>{1, 2}));
        // A replacement with no optimistic copy still stores and tells.
        posted.clear();
        store->replaceOptimistic("unknown", msg("c2", 8));
        QCOMPARE(posted.changedChats(), QStringList{"c2"});
        QCOMPARE(idsOf(store->messagesOrNil("c2", 100)), QList<qint64>{8});

        // A deleted mark given on insert or replace survives a reload.
        Message deleted = msg("c3", 1);
        deleted.deleted = true;
        store->insertMessage(deleted);
        store->insertMessage(optimistic("c3", -1, "cid3", stampAgo(1)));
        Message deletedReal = msg("c3", 2);
        deletedReal.deleted = true;
        store->replaceOptimistic("cid3", deletedReal);
        // A message that is not deleted, to show that the chat can be read after the reload and
        // that the other two are missing because of their mark.
        store->insertMessage(msg("c3", 3));
        store.reset();
        MessageStore reopened(path);
        reopened.setCurrentOwner("u1");
        QCOMPARE(idsOf(reopened.messagesOrNil("c3", 100)), QList<qint64>{3});
        QCOMPARE(reopened.lastMessageSeq("c3"), 3);
    }

    void editDeleteAndSequence() {
        auto store = freshStore();
        Posted posted;
        // Neither message is cached. Calls about unknown rows are silent instead of announcing a
        // change that did not take place.
        store->editMessage("c1", 1, "x", QString("t"));
        store->deleteMessage(1, "c1");
        QCOMPARE(posted.count(), 0);
        QCOMPARE(store->lastMessageSeq("c1"), 0);

        store->insertMessage(optimistic("c1", -7, "cid", stampAgo(1)));
        // The result is the highest id in the chat, negative ones included: with nothing but a
        // message on its way it is -7, and it turns to 3 once the service's messages are there.
        QCOMPARE(store->lastMessageSeq("c1"), -7);
        store->saveMessages(range("c1", 1, 3), "c1", false);
        QCOMPARE(store->lastMessageSeq("c1"), 3);

        posted.clear();
        store->editMessage("c1", 2, "edited", QString("2024-06-01T00:00:00Z"));
        store->deleteMessage(3, "c1");
        QCOMPARE(posted.changedChats(), QStringList({"c1", "c1"}));
        const QList<Message> rows = *store->messagesOrNil("c1", 100);
        QCOMPARE(idsOf(rows), (QList<qint64>{1, 2, -7}));
        QCOMPARE(rows[1].text, QString("edited"));
        QCOMPARE(rows[1].editedAt, QString("2024-06-01T00:00:00Z"));
        // Passing no edit time clears the stored one; it does not mean "leave it as it is".
        store->editMessage("c1", 2, "again", std::nullopt);
        QVERIFY(!store->messagesOrNil("c1", 100)->at(1).editedAt);

        posted.clear();
        // Reading posts a receipt notice of its own kind and no message change, and the cached
        // messages stay the same.
        store->markReadUpTo("c1", 2);
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.of(NotificationName::readReceiptDidChange).first(), (QVariantMap{{"chatId", "c1"}}));
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), (QList<qint64>{1, 2, -7}));
    }

    // A message deleted for everyone leaves no text in the replies quoting
    // it, by their quote or by its id alone, sent or still on their way: their
    // quote names a deleted message, in the change notice, when read back in
    // a later run, and when the service's copy of a reply brings the text
    // again. A page that carries the deletion does the same; a message hidden
    // on this device only leaves its quotes as they are.
    void deletionForEveryoneEmptiesItsQuotes() {
        QString path;
        auto store = freshStore(&path);
        // Message 1 is referred to in every way a reply can have: by id and quote (2), by id alone
        // (3) and by the quote of a message still being sent (-5). Message 4 quotes something else
        // and has to stay untouched.
        Message quoted = msg("c1", 1, "the secret");
        Message reply = msg("c1", 2, "answer");
        reply.replyToMessageId = 1;
        reply.replyTo = ReplyTo{1, QString("the secret"), QString("Ann")};
        Message byId = msg("c1", 3, "by id");
        byId.replyToMessageId = 1;
        Message other = msg("c1", 4, "elsewhere");
        other.replyToMessageId = 9;
        other.replyTo = ReplyTo{9, QString("kept"), QString("Bo")};
        Message sending = optimistic("c1", -5, "cid", stampAgo(1));
        sending.replyTo = ReplyTo{1, QString("the secret"), QString("Ann")};
        store->saveMessages({quoted, reply, byId, other}, "c1", false);
        store->insertMessage(sending);
        // Hidden here only: the quotes stay.
        store->saveMessages({msg("c2", 1, "hidden"), [] {
                                 Message m = msg("c2", 2, "answer");
                                 m.replyTo = ReplyTo{1, QString("hidden"), QString("Ann")};
                                 return m;
                             }()},
                            "c2", false);
        // Hiding removes message 1 from this device's view, so the reply is the first row left,
        // with its quote complete.
        store->hideMessage(1, "c2");
        QCOMPARE(store->messagesOrNil("c2", 100)->first().replyTo, (ReplyTo{1, QString("hidden"), QString("Ann")}));

        Posted posted;
        store->deleteMessage(1, "c1");
        // The name of the quoted sender remains, only the text goes. A reply that had just the id
        // gets a quote with no name, since there was none to keep.
        const ReplyTo gone{1, std::nullopt, QString("Ann"), true};
        const ReplyTo goneById{1, std::nullopt, std::nullopt, true};
        // The same state is checked right after the deletion, after the service sends a reply
        // again, and after the file is opened anew.
        const auto check = [&](MessageStore& s) {
            const QList<Message> rows = *s.messagesOrNil("c1", 100);
            QCOMPARE(idsOf(rows), (QList<qint64>{2, 3, 4, -5}));
            QCOMPARE(rows.at(0).replyTo, gone);
            QCOMPARE(rows.at(1).replyTo, goneById);
            QCOMPARE(rows.at(2).replyTo, other.replyTo);
            QCOMPARE(rows.at(3).replyTo, gone);
        };
        check(*store);
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        const MessageChange change = MessageChange::fromUserInfo(posted.of(NotificationName::messagesDidChange).first());
        QCOMPARE(change.removed, QList<qint64>{1});
        // Compared as a set, since the order of the ids is not what matters. 4 must not be in it:
        // a reply that did not change is not reported as stored.
        QCOMPARE(QSet<qint64>(change.stored.cbegin(), change.stored.cend()), (QSet<qint64>{2, 3, -5}));
        for (const Message& m : change.messages)
            QVERIFY2(m.replyTo && m.replyTo->deleted && !m.replyTo->text, qPrintable(QString::number(m.id)));
        // The service's deletion after the user's own: nothing more to say.
        posted.clear();
        // The row is gone and the quotes are already emptied, so there is no change left to tell.
        store->deleteMessage(1, "c1");
        QCOMPARE(posted.count(), 0);
        // The service's copy of the reply with the quoted text again.
        store->saveMessages({reply}, "c1", false);
        // The row of message 1 no longer exists, so its deletion must be remembered apart from it;
        // otherwise the incoming copy would bring the text back into the quote.
        check(*store);

        store.reset();
        MessageStore reopened(path);
        reopened.setCurrentOwner("u1");
        check(reopened);

        // Learnt from a page: the deleted message and a reply to it.
        Message deleted = msg("c3", 7, "old secret");
        deleted.deleted = true;
        Message answer = msg("c3", 8, "answer");
        answer.replyToMessageId = 7;
        answer.replyTo = ReplyTo{7, QString("old secret"), QString("Ann")};
        posted.clear();
        // The deleted message still carries its text in the page, and the reply quotes it. Neither
        // may be stored, even though message 7 was never cached before.
        reopened.saveMessages({deleted, answer}, "c3", true);
        QCOMPARE(reopened.messagesOrNil("c3", 100)->first().replyTo, (ReplyTo{7, std::nullopt, QString("Ann"), true}));
        const MessageChange page = MessageChange::fromUserInfo(posted.of(NotificationName::messagesDidChange).first());
        // Only the reply counts as stored, and the copy of it in the notice already has the
        // emptied quote.
        QCOMPARE(page.stored, QList<qint64>{8});
        QCOMPARE(page.messages.size(), 1);
        QVERIFY(page.messages.first().replyTo->deleted);
    }

    // Whatever removes a message on request (not the cache's own cuts) leaves
    // no copy of its text in the file, its free pages or its write-ahead log.
    void deletedTextLeavesNoBytesBehind_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("deleted for everyone") << "event";
        QTest::newRow("deleted, learnt from a page") << "page";
        QTest::newRow("deleted, in the newest messages") << "save";
        QTest::newRow("hidden on this device") << "hide";
        QTest::newRow("unsent copy cancelled") << "cancel";
        QTest::newRow("account signed out") << "purge";
    }
    void deletedTextLeavesNoBytesBehind() {
        QFETCH(QString, how);
        // Plain ASCII, so it lies in the file as the very same bytes and can be found with a
        // simple search.
        const QByteArray secret = "the vault code is 7319-LIMA-0042";
        // The counterpart: a text that has to stay. It shows that the search does find stored text
        // and that the erasing does not hit other rows.
        const QByteArray kept = "lunch at the usual place";
        // Deleted for everyone, its quotes lose its text too; a quote of a
        // message hidden here only is the reply's own and stays.
        const bool forEveryone = how == "event" || how == "page" || how == "save";
        QString path;
        auto store = freshStore(&path);
        // Enough rows around it that the pages stay in use.
        QList<Message> rows = range("c1", 1, 60);
        // The list starts at id 1, so index 20 is message 21, the one that each case except
        // "cancel" and "purge" removes by its id.
        if (how != "cancel")
            rows[20].text = QString::fromUtf8(secret);
        rows[40].text = QString::fromUtf8(kept);
        Message reply = msg("c1", 61, "an answer");
        reply.replyToMessageId = 21;
        // Hiding leaves quotes alone, so with the secret in this quote the search could not come
        // out empty; in those cases the quote holds the plain "21" instead.
        reply.replyTo = ReplyTo{21, forEveryone ? QString::fromUtf8(secret) : QString("21"), QString("Ann")};
        rows << reply;
        store->saveMessages(rows, "c1", false);
        if (how == "cancel") {
            Message unsent = optimistic("c1", -7, "cid-7", stampAgo(1));
            unsent.text = QString::fromUtf8(secret);
            store->insertMessage(unsent);
        }
        // Confirms that the secret really reached the disk. Without this, the search for it after
        // the deletion could pass without proving anything.
        QVERIFY(storeBytes(path).contains(secret));

        Message deleted = msg("c1", 21);
        deleted.text.reset();
        deleted.deleted = true;
        // There are 61 rows, ids 1 to 61, and one is taken away. "save" also brings message 62,
        // and "cancel" began with one more row on its way, so both end at 61.
        int left = 60;
        if (how == "event") {
            store->deleteMessage(21, "c1");
        } else if (how == "page") {
            store->saveMessages({deleted}, "c1", true);
        } else if (how == "save") {
            store->saveMessages({deleted, msg("c1", 62, "newer")}, "c1", false);
            left = 61;
        } else if (how == "hide") {
            store->hideMessage(21, "c1");
        } else if (how == "cancel") {
            store->deleteOptimisticMessage("cid-7", "c1");
            left = 61;
        } else {
            store->purge("u1");
            left = 0;
        }
        // Once the deleting event has been handled.
        QTRY_VERIFY(!storeBytes(path).contains(secret));
        // Signing out takes the other texts along as well; each other case must leave them on
        // disk.
        QCOMPARE(storeBytes(path).contains(kept), how != "purge");
        // Nothing else went with it.
        store.reset();
        MessageStore reopened(path);
        reopened.setCurrentOwner("u1");
        // The limit of 100 is above the largest number of rows in any case, so the size is the
        // full count for the chat.
        QCOMPARE(reopened.messagesOrNil("c1", 100)->size(), left);
        // Looked for once more after closing and reopening, since both can move pages between the
        // log and the main file.
        QVERIFY(!storeBytes(path).contains(secret));
    }

    // A file written before deletions were erased still holds deleted rows in
    // its free space: it is rebuilt without them once, when opened.
    void earlierDeletionsAreErasedOnOpening() {
        const QByteArray secret = "the vault code is 7319-LIMA-0042";
        QString path;
        auto store = freshStore(&path);
        QList<Message> rows = range("c1", 1, 60);
        rows[20].text = QString::fromUtf8(secret);
        store->saveMessages(rows, "c1", false);
        // The store is closed first, so that the raw deletion below works on the file alone.
        store.reset();
        // As an earlier version deleted it: nothing overwritten.
        QVERIFY(execRaw(path, "PRAGMA secure_delete=OFF; DELETE FROM cached_message WHERE message_id = 21; "
                              "DELETE FROM store_meta WHERE key = 'deletions_erased'"));
        // With secure_delete off, SQLite only marks the space of the row as free, so its bytes are
        // still in the file.
        QVERIFY(storeBytes(path).contains(secret));
        // For SQL the row is gone, which is why an ordinary query cannot tell whether the text is
        // still on disk.
        QCOMPARE(queryRaw(path, "SELECT count(*) FROM cached_message WHERE text LIKE '%vault%'"), "0");

        MessageStore reopened(path);
        reopened.setCurrentOwner("u1");
        // Checked without waiting: the rebuild takes place while the store is being opened, not in
        // a later event.
        QVERIFY(!storeBytes(path).contains(secret));
        QCOMPARE(reopened.messagesOrNil("c1", 100)->size(), 59);
        QCOMPARE(queryRaw(path, "SELECT count(*) FROM cached_message"), "59");
        QCOMPARE(queryRaw(path, "SELECT value FROM store_meta WHERE key = 'deletions_erased'"), "1");
    }

    void messagesBelongToTheCurrentAccount() {
        auto store = freshStore();
        store->saveMessages(range("c1", 1, 3), "c1", false);
        store->setCurrentOwner("u2");
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), QList<qint64>{});
        QCOMPARE(store->lastMessageSeq("c1"), 0);
        // Message 3 now exists once for each account. Neither this save nor the deletion of
        // message 1 below, both done as u2, may touch u1's rows.
        store->saveMessages(range("c1", 3, 4), "c1", false);
        store->deleteMessage(1, "c1");
        store->setCurrentOwner("u1");
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), (QList<qint64>{1, 2, 3}));
    }

    // ---- scroll positions and hidden messages

    void scrollPositions() {
        auto store = freshStore();
        Posted posted;
        QVERIFY(!store->scrollPosition("c1"));
        store->saveScrollPosition(120.5, "c1");
        QCOMPARE(store->scrollPosition("c1"), 120.5);
        store->saveScrollPosition(300, "c1");
        QCOMPARE(store->scrollPosition("c1"), 300.0);
        // A plain position has no anchor, and asking for one gives no value instead of a made-up
        // message 0.
        QVERIFY(!store->scrollAnchor("c1"));
        // Saved against the message at the top of the view; a later save
        // without one forgets it.
        store->saveScrollPosition(310, "c1", MessageStore::ScrollAnchor{Q_INT64_C(9007199254740993), -17.5});
        QCOMPARE(store->scrollPosition("c1"), 310.0);
        QCOMPARE(store->scrollAnchor("c1")->messageId, Q_INT64_C(9007199254740993));
        QCOMPARE(store->scrollAnchor("c1")->offset, -17.5);
        store->saveScrollPosition(300, "c1");
        QVERIFY(!store->scrollAnchor("c1"));
        store->saveScrollPosition(300, "c1", MessageStore::ScrollAnchor{7, 8});
        store->setCurrentOwner("u2");
        // Positions and anchors belong to the account that saved them: u2 sees neither, and they
        // are back once u1 is set again.
        QVERIFY(!store->scrollAnchor("c1"));
        QVERIFY(!store->scrollPosition("c1"));
        store->setCurrentOwner("u1");
        QCOMPARE(store->scrollAnchor("c1")->messageId, 7);
        store->clearScrollPosition("c1");
        QVERIFY(!store->scrollPosition("c1"));
        QVERIFY(!store->scrollAnchor("c1"));
        // Clearing a chat without a saved position is allowed and changes nothing.
        store->clearScrollPosition("c1");
        // Scroll positions are saved and cleared silently; nothing in this test posted a notice.
        QCOMPARE(posted.count(), 0);
    }

    void scrollToMessageUserInfo() {
        const QVariantMap info = MessageStore::scrollToMessageUserInfo("c1", Q_INT64_C(9007199254740993));
        // These keys are written with an underscore, unlike the "chatId" of the change notices, so
        // the two kinds of map are not interchangeable.
        QCOMPARE(info.keys(), QStringList({"chat_id", "message_id"}));
        QCOMPARE(info.value("chat_id").toString(), "c1");
        // The id has to travel as a 64-bit integer. As a double, this value would be rounded and
        // lead to another message.
        QCOMPARE(info.value("message_id").typeId(), int(QMetaType::LongLong));
        QCOMPARE(info.value("message_id").toLongLong(), Q_INT64_C(9007199254740993));
    }

    void hiddenMessages() {
        QString path;
        auto store = freshStore(&path);
        store->saveMessages(range("c1", 40, 43), "c1", false);
        Posted posted;
        // Does two things: it records the mark in the defaults and removes the cached row, and
        // because a row was removed it is told.
        store->hideMessage(42, "c1");
        QCOMPARE(hiddenInDefaults(), QStringList{"c1:42"});
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), (QList<qint64>{40, 41, 43}));
        // Brought back by a later page: stored, still not shown, and it uses a
        // place of the window.
        store->saveMessages({msg("c1", 42)}, "c1", false);
        QCOMPARE(store->lastMessageSeq("c1"), 43);
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), (QList<qint64>{40, 41, 43}));
        // The window takes the newest two rows, 42 and 43, and then leaves out the hidden one, so
        // a single message is left and 41 does not move up.
        QCOMPARE(idsOf(store->messagesOrNil("c1", 2)), QList<qint64>{43});
        // Hiding something not cached records it and tells nobody.
        posted.clear();
        store->hideMessage(99, "c1");
        store->hideMessage(42, "c1");
        QCOMPARE(hiddenInDefaults(), QStringList({"c1:42", "c1:99"}));
        QCOMPARE(posted.changedChats(), QStringList{"c1"});  // 42 was cached again
        // Hiding the same message again does not add a second mark.
        store->hideMessage(42, "c1");
        QCOMPARE(hiddenInDefaults(), QStringList({"c1:42", "c1:99"}));
    }

    void hiddenMarksSurviveARestart() {
        QString path;
        {
            auto store = freshStore(&path);
            store->saveMessages(range("c1", 1, 3), "c1", false);
            store->hideMessage(2, "c1");
            // Stores the row again after hiding, so that after the restart nothing but the
            // recorded mark keeps message 2 out of view.
            store->saveMessages({msg("c1", 2)}, "c1", false);
        }
        MessageStore again(path);
        again.setCurrentOwner("u1");
        QCOMPARE(idsOf(again.messagesOrNil("c1", 100)), (QList<qint64>{1, 3}));
    }

    void hiddenValueThatIsNoListOfStrings() {
        // The single number makes the whole value unusable, so even the well-formed "c1:1" counts
        // for nothing and message 1 is shown.
        UserDefaults::standard().setValue(MessageStore::hiddenKey, QVariantList{"c1:1", 5});
        auto store = freshStore();
        store->saveMessages(range("c1", 1, 2), "c1", false);
        QCOMPARE(idsOf(store->messagesOrNil("c1", 100)), (QList<qint64>{1, 2}));
        store->hideMessage(2, "c1");
        // The next mark replaces the unusable value with a proper list that holds just this mark.
        QCOMPARE(hiddenInDefaults(), QStringList{"c1:2"});
    }

    // ---- failed and optimistic messages

    void failedMarks() {
        auto store = freshStore();
        store->insertMessage(optimistic("c1", -1, "a", stampAgo(1)));
        store->insertMessage(optimistic("c2", -2, "b", stampAgo(1)));
        Posted posted;
        store->markFailed("a", "c1");
        store->markFailed("a", "c1");  // already failed: nothing
        store->markFailed("missing", "c1");
        store->clearFailed("b", "c2");  // not failed: nothing
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        // Only "a" has been marked by now; the unknown id and the two repeated or needless calls
        // left no trace.
        QCOMPARE(store->failedClientIds("c1"), QSet<QString>{"a"});
        // The row is found by client id; the chat id only names the notification.
        posted.clear();
        store->markFailed("b", "c1");
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        QCOMPARE(store->failedClientIds("c2"), QSet<QString>{"b"});
        QCOMPARE(store->failedClientIds("c1"), QSet<QString>{"a"});
        posted.clear();
        store->clearFailed("a", "c1");
        store->clearFailed("a", "c1");
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        QVERIFY(store->failedClientIds("c1").isEmpty());
        const QList<Message> failed = store->allFailed();
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().clientId, QString("b"));
        QCOMPARE(failed.first().chatId, "c2");

        posted.clear();
        store->deleteOptimisticMessage("b", "c2");
        // The row is gone after the first call, so the second is silent.
        store->deleteOptimisticMessage("b", "c2");
        QCOMPARE(posted.changedChats(), QStringList{"c2"});
        QCOMPARE(idsOf(store->messagesOrNil("c2", 100)), QList<qint64>{});

        // Failed rows of another account are not this account's to resend.
        store->setCurrentOwner("u2");
        store->markFailed("a", "c1");
        QVERIFY(store->allFailed().isEmpty());
        QVERIFY(store->failedClientIds("c1").isEmpty());
    }

    void failedRowWithoutClientId() {
        QString path;
        auto store = freshStore(&path);
        store->insertMessage(optimistic("c1", -1, "a", stampAgo(1)));
        store->markFailed("a", "c1");
        // Makes a row that a failed send does not normally leave: failed, but without the client
        // id by which it could be found.
        QVERIFY(execRaw(path, "UPDATE cached_message SET client_id = NULL"));
        QVERIFY(store->failedClientIds("c1").isEmpty());
        // The row still counts as a failed message, while failedClientIds above has no id to give
        // for it.
        QCOMPARE(store->allFailed().size(), 1);
    }

    void orphanedOptimisticsBecomeFailed() {
        auto store = freshStore();
        store->insertMessage(optimistic("c1", -1, "a", stampAgo(1)));
        store->insertMessage(optimistic("c1", -2, "b", stampAgo(1)));
        store->insertMessage(optimistic("c2", -3, "c", stampAgo(1)));
        store->insertMessage(optimistic("c3", -4, "d", stampAgo(1)));
        store->insertMessage(optimistic("c4", -5, "e", stampAgo(1)));
        // Already failed before the sweep, so it must be neither marked nor told again.
        store->markFailed("e", "c4");
        // Messages of the service in a chat of their own; the sweep must not take them for
        // abandoned sends.
        store->saveMessages(range("c5", 1, 2), "c5", false);
        store->setCurrentOwner("u2");
        store->insertMessage(optimistic("c9", -9, "z", stampAgo(1)));
        store->setCurrentOwner("u1");

        Posted posted;
        store->markOrphanedOptimisticsFailed();
        QStringList chats = posted.changedChats();
        chats.sort();
        // One notice per chat and not per message: c1 has two such rows but appears once. c4 was
        // failed before, and c5 holds nothing to mark.
        QCOMPARE(chats, QStringList({"c1", "c2", "c3"}));
        // The four rows marked now and the one that had failed earlier.
        QCOMPARE(store->allFailed().size(), 5);
        posted.clear();
        store->markOrphanedOptimisticsFailed();
        QCOMPARE(posted.count(), 0);
        store->setCurrentOwner("u2");
        // The message waiting for u2 was not marked, since the sweep ran for u1.
        QVERIFY(store->allFailed().isEmpty());
    }

    void staleOptimisticsArePurged() {
        auto store = freshStore();
        store->insertMessage(optimistic("c1", -1, "old", stampAgo(121)));
        store->insertMessage(optimistic("c1", -2, "recent", stampAgo(100)));
        // Far older than the limit, but failed: it waits for the user to send it again, so its age
        // does not count.
        store->insertMessage(optimistic("c1", -3, "failed", stampAgo(100000)));
        store->markFailed("failed", "c1");
        QString fraction = stampAgo(1000);
        // Index 19 lies just behind the seconds, so a stamp ending in ":00Z" becomes one ending in
        // ":00.250Z".
        fraction.insert(19, ".250");
        store->insertMessage(optimistic("c1", -4, "fraction", fraction));
        store->insertMessage(optimistic("c1", -5, "garbled", "long ago"));
        store->insertMessage(optimistic("c2", -6, "elsewhere", stampAgo(1000)));
        // As old as the others but sent by the service, so the sweep has to pass it over.
        Message service = msg("c1", 7);
        service.createdAt = stampAgo(1000);
        store->insertMessage(service);

        Posted posted;
        store->purgeStaleOptimistics("c1", 120);
        QCOMPARE(posted.changedChats(), QStringList{"c1"});
        QList<qint64> left = idsOf(store->messagesOrNil("c1", 100));
        std::sort(left.begin(), left.end());
        // Only -1 was removed. -2 is too young, -3 has failed, and 7 is no pending message. -4 and
        // -5 stay although -4 is 1,000 seconds old: a stamp with a fraction counts as unreadable
        // here, like "long ago", and such rows are kept.
        QCOMPARE(left, (QList<qint64>{-5, -4, -3, -2, 7}));
        QCOMPARE(idsOf(store->messagesOrNil("c2", 100)), QList<qint64>{-6});
        posted.clear();
        store->purgeStaleOptimistics("c1", 120);
        QCOMPARE(posted.count(), 0);
    }

    // ---- failures of the file underneath

    void failedFetchAndSaveAreLogged() {
        QString path;
        auto store = freshStore(&path);
        store->saveMessages(range("c1", 1, 2), "c1", false);
        // The table is dropped through another connection while the store is open, so its next
        // read and write of messages fail.
        QVERIFY(execRaw(path, "DROP TABLE cached_message"));
        LogCapture log;
        Posted posted;
        // This is the failed read that gives no value at all, in contrast to the empty list of a
        // chat without messages.
        QVERIFY(!store->messagesOrNil("c1", 100).has_value());
        QCOMPARE(log.linesIn("api").size(), 1);
        QCOMPARE(log.linesIn("api").first().text, "MessageStore.messages: SQLite fetch failed for c1");
        store->saveMessages(range("c1", 3, 4), "c1", false);
        const QList<LogCapture::Line> saves = log.linesIn("store");
        QCOMPARE(saves.size(), 1);
        QCOMPARE(saves.first().level, QtCriticalMsg);
        // The line names the call that failed. Only its beginning is compared, since SQLite's own
        // error text follows after the colon.
        QVERIFY2(saves.first().text.startsWith("SQLite save failed in saveMessages(_:chatId:isPagination:): "),
                 qPrintable(saves.first().text));
        QCOMPARE(posted.changedChats(), QStringList{"c1"});  // told all the same
        // Reads that fail count as nothing.
        QCOMPARE(store->lastMessageSeq("c1"), 0);
        QVERIFY(store->allFailed().isEmpty());
        QCOMPARE(store->chats(QStringLiteral("u1")).size(), 0);
    }
};

// Runs on a core application without a window system, so no display is needed, while the event
// loop that QTRY_VERIFY relies on is still there.
QTEST_GUILESS_MAIN(TestMessageStore)
#include "tst_messagestore.moc"
