#pragma once
#include <QLoggingCategory>
#include <QString>

// The application's four log categories, all under the logger subsystem
// "<app id>.app". A line is written at the error level unless said otherwise;
// "notice" is the default level.
class Logger {
public:
    explicit Logger(const QLoggingCategory& category) : m_category(category) {}
    void error(const QString& line) const;
    void notice(const QString& line) const;
    const QLoggingCategory& category() const { return m_category; }

private:
    const QLoggingCategory& m_category;
};

namespace Log {
const Logger& ws();
const Logger& api();
const Logger& store();
const Logger& ui();
QString subsystem();                                 // "<app id>.app"
QString shortCategory(const char* categoryName);     // "com.x.app.ws" -> "ws"
}  // namespace Log
