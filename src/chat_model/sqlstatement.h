#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <sqlite3.h>

// The SQLite plumbing under the message store: a statement named once and
// prepared when first used, and one use of it (bind, step, read columns)
// that leaves it ready for the next. Nothing here knows the store's tables.
namespace Sqlite {

// A statement prepared on its first use, so that opening a store prepares
// none and a start only the few it runs. A statement that cannot be prepared
// stays unusable (its uses fail, and the connection tells why).
class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void finalize();
    void define(sqlite3* db, const char* sql);
    sqlite3_stmt* get() const;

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
    ~Use();
    bool valid() const { return m_s != nullptr; }

    void bind(int i, const QString& v) {
        sqlite3_bind_text16(m_s, i, v.utf16(), int(v.size() * sizeof(char16_t)), SQLITE_STATIC);
    }
    void bind(int i, const std::optional<QString>& v);
    void bind(int i, qint64 v) { sqlite3_bind_int64(m_s, i, v); }
    void bind(int i, bool v) { sqlite3_bind_int(m_s, i, v ? 1 : 0); }
    void bind(int i, double v) { sqlite3_bind_double(m_s, i, v); }
    void bind(int i, const std::optional<QByteArray>& v);

    // SQLITE_ROW, SQLITE_DONE or an error code; an unusable statement errs.
    int step() { return m_s ? sqlite3_step(m_s) : SQLITE_MISUSE; }
    bool run() { return step() == SQLITE_DONE; }

    bool isNull(int col) const { return sqlite3_column_type(m_s, col) == SQLITE_NULL; }
    QString text(int col) const;
    std::optional<QString> optText(int col) const;
    qint64 int64(int col) const { return sqlite3_column_int64(m_s, col); }
    double real(int col) const { return sqlite3_column_double(m_s, col); }
    std::optional<QByteArray> optBlob(int col) const;

private:
    sqlite3_stmt* m_s;
};

}  // namespace Sqlite
