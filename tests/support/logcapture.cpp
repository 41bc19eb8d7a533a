/*
 * Collects Qt's log messages in a list that a test can search, and still hands them to the message
 * handler that was there before. The list and that earlier handler are globals, because Qt takes a
 * plain function as its handler. GLib's warnings join the same path: writeGLib() logs them through
 * Qt, and handler() records them like the rest.
 */
#include "support/logcapture.h"

#include <glib.h>

#include <QMutex>

#include "platform/log.h"

namespace {
// Guards g_lines, as messages may come from any thread.
QMutex g_mutex;
QList<LogCapture::Line> g_lines;
QtMessageHandler g_previous = nullptr;

GLogWriterOutput writeGLib(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    const bool critical = level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL);
    if (!critical && !(level & G_LOG_LEVEL_WARNING))
        return g_log_writer_default(level, fields, count, nullptr);
    QByteArray domain;
    QByteArray message;
    for (gsize i = 0; i < count; ++i) {
        const QByteArray key(fields[i].key);
        // A negative length marks a zero-terminated string; otherwise the value is exactly that
        // many bytes and need not end in a zero.
        const QByteArray value = fields[i].length < 0
                                     ? QByteArray(static_cast<const char*>(fields[i].value))
                                     : QByteArray(static_cast<const char*>(fields[i].value), fields[i].length);
        if (key == "GLIB_DOMAIN")
            domain = value;
        else if (key == "MESSAGE")
            message = value;
    }
    const QByteArray line = (domain.isEmpty() ? QByteArray("GLib") : domain) +
                            ((level & G_LOG_LEVEL_ERROR) ? "-ERROR" : critical ? "-CRITICAL" : "-WARNING") + " **: " +
                            message;
    QMessageLogger logger(nullptr, 0, nullptr, "glib");
    // Errors and criticals both become Qt criticals; the text still tells them apart. The "%s"
    // keeps percent signs in a message from being read as a format.
    if (critical)
        logger.critical("%s", line.constData());
    else
        logger.warning("%s", line.constData());
    return G_LOG_WRITER_HANDLED;
}

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    {
        // Released before the earlier handler runs, so that one may log or take its time without
        // blocking on this lock.
        QMutexLocker lock(&g_mutex);
        g_lines.append({Log::shortCategory(ctx.category ? ctx.category : "default"), type, msg});
    }
    if (g_previous)
        g_previous(type, ctx, msg);
}
}  // namespace

LogCapture::LogCapture() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
    // Installed under the lock, so a message from another thread waits in handler() until
    // g_previous is set. A second capture at the same time would get handler() itself as the
    // previous one, which would then call itself without end.
    g_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(g_previous); }

QList<LogCapture::Line> LogCapture::lines() const {
    QMutexLocker lock(&g_mutex);
    // Hands out a copy, so the searches below walk it without the lock while other threads go on
    // logging.
    return g_lines;
}

QList<LogCapture::Line> LogCapture::linesIn(const QString& category) const {
    QList<Line> out;
    for (const Line& l : lines())
        if (l.category == category)
            out << l;
    return out;
}

bool LogCapture::contains(const QString& category, QtMsgType level, const QString& text) const {
    for (const Line& l : lines())
        if (l.category == category && l.level == level && l.text == text)
            return true;
    return false;
}

bool LogCapture::containsPart(const QString& category, const QString& part) const {
    for (const Line& l : lines())
        if (l.category == category && l.text.contains(part))
            return true;
    return false;
}

bool LogCapture::anyContains(const QString& part) const {
    for (const Line& l : lines())
        if (l.text.contains(part))
            return true;
    return false;
}

void LogCapture::forwardGLibMessages() {
    // GLib takes one writer per process, set once.
    static const bool installed = [] {
        g_log_set_writer_func(writeGLib, nullptr, nullptr);
        return true;
    }();
    Q_UNUSED(installed);
}

void LogCapture::clear() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}
