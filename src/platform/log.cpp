/*
 * Builds the four logging categories under the application's subsystem and writes lines to them.
 * Each accessor in Log makes its Logger once, on first use, around a category that is itself
 * static, so the reference a Logger holds stays valid. A line is checked against the category's
 * enabled level before it is formatted and sent.
 */
#include "platform/log.h"

#include "platform/config.h"

namespace {
QByteArray categoryName(const char* cat) {
    return (Log::subsystem() + QLatin1Char('.') + QLatin1String(cat)).toUtf8();
}

const QLoggingCategory& category(const char* cat) {
    // One QLoggingCategory per name, created once and kept for the process.
    static const QByteArray wsName = categoryName("ws");
    static const QByteArray apiName = categoryName("api");
    static const QByteArray storeName = categoryName("store");
    static const QByteArray uiName = categoryName("ui");
    // QLoggingCategory keeps the name pointer without copying the text, so the byte arrays are
    // static too and stand before the categories that point into them.
    static const QLoggingCategory ws(wsName.constData());
    static const QLoggingCategory api(apiName.constData());
    static const QLoggingCategory store(storeName.constData());
    static const QLoggingCategory ui(uiName.constData());
    // The first letter tells the names apart; anything not starting with w, a or s falls to ui.
    switch (cat[0]) {
    case 'w': return ws;
    case 'a': return api;
    case 's': return store;
    default: return ui;
    }
}
}  // namespace

void Logger::error(const QString& line) const {
    // The line goes in as an argument to "%s", so a percent sign in it is not read as a format.
    if (m_category.isCriticalEnabled())
        QMessageLogger(nullptr, 0, nullptr, m_category.categoryName()).critical("%s", qUtf8Printable(line));
}

void Logger::notice(const QString& line) const {
    if (m_category.isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, m_category.categoryName()).info("%s", qUtf8Printable(line));
}

namespace Log {
QString subsystem() { return Config::appId() + QStringLiteral(".app"); }

QString shortCategory(const char* name) {
    const QString s = QString::fromUtf8(name);
    const QString prefix = subsystem() + QLatin1Char('.');
    return s.startsWith(prefix) ? s.mid(prefix.size()) : s;
}

const Logger& ws() { static const Logger l(category("ws")); return l; }
const Logger& api() { static const Logger l(category("api")); return l; }
const Logger& store() { static const Logger l(category("store")); return l; }
const Logger& ui() { static const Logger l(category("ui")); return l; }
}  // namespace Log
