#include "support/logcapture.h"

#include <QMutex>

#include "platform/log.h"

namespace {
QMutex g_mutex;
QList<LogCapture::Line> g_lines;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    {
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
    g_previous = qInstallMessageHandler(handler);
}

LogCapture::~LogCapture() { qInstallMessageHandler(g_previous); }

QList<LogCapture::Line> LogCapture::lines() const {
    QMutexLocker lock(&g_mutex);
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

void LogCapture::clear() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}
