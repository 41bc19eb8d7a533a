/*
 * Compiles SQL on first use and lends the compiled handle to short-lived Use objects, which bind,
 * step and read through it and reset it on destruction, so one handle serves many runs.
 */
#include "chat_model/sqlstatement.h"

namespace Sqlite {

Statement::~Statement() { sqlite3_finalize(m_stmt); }

void Statement::finalize() {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_db = nullptr;
    m_sql = nullptr;
}

void Statement::define(sqlite3* db, const char* sql) {
    finalize();
    m_db = db;
    // Just the pointer is kept, so the SQL text must stay alive until get has prepared it.
    m_sql = sql;
}

sqlite3_stmt* Statement::get() const {
    if (!m_stmt && m_db)
        sqlite3_prepare_v3(m_db, m_sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    return m_stmt;
}

Use::~Use() {
    if (m_s) {
        sqlite3_reset(m_s);
        // A reset leaves bindings in place, and these may point at memory of the caller.
        sqlite3_clear_bindings(m_s);
    }
}

void Use::bind(int i, const std::optional<QString>& v) {
    if (v)
        bind(i, *v);
    else
        sqlite3_bind_null(m_s, i);
}

void Use::bind(int i, const std::optional<QByteArray>& v) {
    if (v)
        sqlite3_bind_blob(m_s, i, v->constData(), int(v->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(m_s, i);
}

QString Use::text(int col) const {
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(m_s, col));
    // The length is asked for after the text, so it counts the UTF-8 bytes just produced.
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_s, col)) : QString();
}

std::optional<QString> Use::optText(int col) const {
    if (isNull(col))
        return std::nullopt;
    return text(col);
}

std::optional<QByteArray> Use::optBlob(int col) const {
    if (isNull(col))
        return std::nullopt;
    const void* p = sqlite3_column_blob(m_s, col);
    return QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(m_s, col));
}

}  // namespace Sqlite
