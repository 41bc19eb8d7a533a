#pragma once

#include <QFile>

// The process's anonymous memory in KiB (RssAnon of /proc/self/status), or -1
// where the system does not tell.
inline qint64 anonMemoryKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toLongLong();
    return -1;
}
