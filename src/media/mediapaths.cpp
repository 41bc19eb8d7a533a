/*
 * Places recordings and downloads under the cache folder and decides which addresses may be
 * fetched. An address passes through fetchable(), which parses it strictly, rewrites it and only
 * then checks it, with isInside() settling local files. The MediaSettings functions just read and
 * write SettingKeys.
 */
#include "media/mediapaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/mediaurl.h"
#include "platform/settingkeys.h"

namespace {
QString cacheRoot() { return QStandardPaths::writableLocation(QStandardPaths::CacheLocation); }

bool isInside(const QString& path, const QString& root) {
    if (root.isEmpty())
        return false;
    // Canonical paths have links and ".." resolved, so a link leading out of the root does not
    // count as inside; a path that does not exist comes back empty and is refused.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonical.isEmpty())
        return false;
    // The added slash keeps "/a/cache2/x" from passing for root "/a/cache".
    return canonical.startsWith(canonicalRoot + QLatin1Char('/'));
}
}  // namespace

namespace MediaPaths {
bool makePrivateDir(const QString& path) {
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString tempDir() {
    const QString dir = cacheRoot() + QStringLiteral("/tmp");
    static QString emptied;
    // Compared by path, so later calls keep this run's recordings, while a changed cache location
    // is emptied once too.
    if (emptied != dir) {
        // Left over from an earlier run (a crash mid-recording): nothing there is ours now.
        QDir(dir).removeRecursively();
        emptied = dir;
    }
    makePrivateDir(dir);
    return dir;
}

QString filesDir() {
    const QString dir = cacheRoot() + QStringLiteral("/brelo-files");
    makePrivateDir(dir);
    return dir;
}

bool isInsideAppFolders(const QString& path) {
    return isInside(path, cacheRoot()) ||
           isInside(path, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

std::optional<QUrl> fetchable(const QString& urlString) {
    const QUrl url(urlString, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QUrl resolved = MediaURL::resolved(url);
    if (MediaURL::isServiceMedia(resolved))
        return resolved;
    if (resolved.isLocalFile() && resolved.host().isEmpty() && isInsideAppFolders(resolved.toLocalFile()))
        return resolved;
    return std::nullopt;
}
}  // namespace MediaPaths

namespace MediaSettings {
QString audioSink() { return SettingKeys::audioSink.get(); }
QString audioSource() { return SettingKeys::audioSource.get(); }
void setAudioSink(const QString& description) { SettingKeys::audioSink.set(description); }
void setAudioSource(const QString& description) { SettingKeys::audioSource.set(description); }
}  // namespace MediaSettings
