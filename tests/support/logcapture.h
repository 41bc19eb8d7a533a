#pragma once
#include <QList>
#include <QString>
#include <QtGlobal>

// Captures every log line written while it lives (one at a time).
class LogCapture {
public:
    struct Line {
        QString category;  // "ws", "api", "store", "ui", "glib" (or the raw name)
        QtMsgType level;
        QString text;
    };
    LogCapture();
    ~LogCapture();
    QList<Line> lines() const;
    QList<Line> linesIn(const QString& category) const;
    bool contains(const QString& category, QtMsgType level, const QString& text) const;
    bool containsPart(const QString& category, const QString& part) const;
    bool anyContains(const QString& part) const;  // any line, any category
    void clear();

    // GLib's own warnings and criticals (GLib, GObject, GIO, GStreamer's
    // assertions) become Qt messages of the category "glib" at the same
    // level, written as GLib writes them ("GLib-GObject-CRITICAL **: …"),
    // so that Qt's message handlers see them too. From the first call on,
    // for the rest of the process; the other GLib levels keep GLib's writer.
    static void forwardGLibMessages();
};
