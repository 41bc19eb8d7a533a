/*
 * Limits the app's folders and files to their owner. The ensure functions each handle one path,
 * while tightenAppFolders() goes over two standard folders and the files directly in them.
 */
#include "platform/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit for its owner to reach what is inside.
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;

void tighten(const QString& dir) {
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return;
    QFile::setPermissions(dir, kOwnerFolder);
    const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    // Setting permissions on a link would change its target, which may lie elsewhere.
    for (const QFileInfo& file : files)
        if (!file.isSymLink())
            QFile::setPermissions(file.absoluteFilePath(), kOwnerFile);
}
}  // namespace

namespace PrivateFiles {
void ensureFolder(const QString& dir) {
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QFile::setPermissions(dir, kOwnerFolder);
}

void ensureFile(const QString& path, bool create) {
    if (create && !QFileInfo::exists(path)) {
        QFile file(path);
        // The mode is given at creation, so the file is never open to others first; NewOnly leaves
        // a file that has appeared meanwhile untouched.
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerFile);
    }
    if (QFileInfo::exists(path))
        QFile::setPermissions(path, kOwnerFile);
}

void tightenAppFolders() {
    tighten(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    tighten(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}
}  // namespace PrivateFiles
