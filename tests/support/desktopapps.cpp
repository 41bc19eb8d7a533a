/*
 * Makes a test's own scripts answer the desktop's requests to open files. isolate() points the XDG
 * search folders at a private tree; registerStandIn() then writes a shell script, a desktop entry
 * that runs it and a default-application line that picks the entry. The name standInName() builds
 * from the file type ties the three together.
 */
#include "support/desktopapps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DesktopApps {
namespace {
QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }
QString configHome() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }

// Truncating lets a second registration of a type replace the earlier file. `extra` is added to
// the permissions the file already has; without it they are left alone.
bool write(const QString& path, const QByteArray& text, QFileDevice::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text);
    file.close();
    return extra == QFileDevice::Permissions() || file.setPermissions(file.permissions() | extra);
}

QString standInName(const QString& mimeType) {
    return QStringLiteral("brelo-stand-in-") + QString(mimeType).replace(QLatin1Char('/'), QLatin1Char('-'));
}
}  // namespace

QString standInProgram(const QString& mimeType) {
    return dataHome() + QStringLiteral("/") + standInName(mimeType) + QStringLiteral(".sh");
}

void isolate(const QString& folder) {
    // The system's folders are left out but for the file types.
    const QString share = folder + QStringLiteral("/share");
    QDir().mkpath(share);
    // File types are looked up in the mime folder of a data folder, so this link keeps them known
    // while the system's applications folder stays out of the search.
    QFile::link(QStringLiteral("/usr/share/mime"), share + QStringLiteral("/mime"));
    qputenv("XDG_DATA_DIRS", share.toUtf8());
    qputenv("XDG_CONFIG_DIRS", (folder + QStringLiteral("/etc")).toUtf8());
    QDir().mkpath(dataHome() + QStringLiteral("/applications"));
}

bool registerStandIn(const QString& mimeType, const QString& markerFile, const QString& environmentFile) {
    const QString name = standInName(mimeType);
    const QString script = standInProgram(mimeType);
    QByteArray body = "#!/bin/sh\n";
    if (!environmentFile.isEmpty())
        body += "env > '" + environmentFile.toUtf8() + "'\n";
    body += "printf '%s\\n' \"$1\" >> '" + markerFile.toUtf8() + "'\n";
    if (!write(script, body, QFileDevice::ExeOwner | QFileDevice::ReadOwner))
        return false;
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Stand-in opener\nNoDisplay=true\nExec=" +
                             script.toUtf8() + " %f\nMimeType=" + mimeType.toUtf8() + ";\n";
    if (!write(dataHome() + QStringLiteral("/applications/") + name + QStringLiteral(".desktop"), entry))
        return false;
    QFile list(configHome() + QStringLiteral("/mimeapps.list"));
    // Asked before open(), which creates the file: the group header must go in once, ahead of the
    // first type.
    const bool fresh = !list.exists();
    QDir().mkpath(configHome());
    if (!list.open(QIODevice::Append))
        return false;
    if (fresh)
        list.write("[Default Applications]\n");
    list.write(mimeType.toUtf8() + "=" + name.toUtf8() + ".desktop\n");
    return true;
}
}  // namespace DesktopApps
