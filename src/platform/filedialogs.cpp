/*
 * Decides whether a file dialog can open, where it starts and whether its pick may be used.
 * Availability comes from compiling a tiny QML import for each needed module, with the outcome
 * cached in the shared instance. Start folders are read from and written to the settings,
 * separately for pictures and other files. FilePick asks the lock query through dropUnderLock
 * twice, when a pick is taken and again after its files are read.
 */
#include "platform/filedialogs.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUrl>

#include "platform/log.h"
#include "platform/settingkeys.h"

namespace {
QStringList& extraModules() {
    static QStringList modules;
    return modules;
}

std::function<bool()>& lockedQuery() {
    static std::function<bool()> query;
    return query;
}
}  // namespace

void FileDialogs::setLockedQuery(std::function<bool()> locked) { lockedQuery() = std::move(locked); }

bool FileDialogs::dropUnderLock(const QString& what) {
    // The first test is for a query being set at all: calling an empty std::function throws. Until
    // one is set, nothing counts as locked.
    if (!lockedQuery() || !lockedQuery()())
        return false;
    Log::ui().error(what + QStringLiteral(": picked under the passcode lock, dropped"));
    return true;
}

std::optional<FilePick> FilePick::take(const QString& what, const QList<QUrl>& files) {
    if (!files.isEmpty() && FileDialogs::dropUnderLock(what))
        return std::nullopt;
    return FilePick(what, files);
}

QStringList FilePick::paths() const {
    QStringList out;
    out.reserve(m_files.size());
    // A URL that is not a local file gives an empty string, so the list keeps the length and order
    // of files().
    for (const QUrl& file : m_files)
        out << file.toLocalFile();
    return out;
}

FileDialogs& FileDialogs::shared() {
    // Allocated once and not deleted, so it stays valid while other statics are torn down at exit.
    static FileDialogs* instance = new FileDialogs;
    return *instance;
}

QUrl FileDialogs::startFolder(Kind kind) const {
    const auto& last = kind == Pictures ? SettingKeys::lastPictureFolder : SettingKeys::lastFileFolder;
    // The folder may have been removed or unmounted since it was saved, so it is checked on each
    // call.
    if (const std::optional<QString> folder = last.get(); folder && QFileInfo(*folder).isDir())
        return QUrl::fromLocalFile(*folder);
    if (kind == Pictures) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
            return QUrl::fromLocalFile(pictures);
    }
    return QUrl::fromLocalFile(QDir::homePath());
}

void FileDialogs::remember(Kind kind, const QUrl& picked) {
    if (!picked.isLocalFile())
        return;
    const QFileInfo info(picked.toLocalFile());
    // A picked file /home/u/a/x.jpg stores /home/u/a; a picked folder is stored itself, not its
    // parent.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    (kind == Pictures ? SettingKeys::lastPictureFolder : SettingKeys::lastFileFolder).set(folder);
    emit foldersChanged();
}

QStringList FileDialogs::requiredModules() {
    return QStringList{QStringLiteral("QtQuick"),
                       QStringLiteral("QtQuick.Templates"),
                       QStringLiteral("QtQuick.Controls"),
                       QStringLiteral("QtQuick.Controls.impl"),
                       QStringLiteral("QtQuick.Layouts"),
                       QStringLiteral("QtQuick.Dialogs"),
                       QStringLiteral("QtQuick.Dialogs.quickimpl"),
                       QStringLiteral("Qt.labs.folderlistmodel")} +
           extraModules();
}

QStringList FileDialogs::missingModules() {
    // An unset m_missing means not checked yet, while an empty list means checked and complete. A
    // failed check is kept too, so a module installed later is noticed only after a restart.
    if (m_missing)
        return *m_missing;
    // Each module on its own, so the log names exactly the ones missing.
    QQmlEngine engine;
    QStringList missing;
    for (const QString& module : requiredModules()) {
        QQmlComponent probe(&engine);
        // The import is compiled from memory; the URL only serves as the document's address and no
        // such file has to exist. QtQml is imported because QtObject comes from it.
        probe.setData(QStringLiteral("import %1\nimport QtQml\nQtObject {}\n").arg(module).toUtf8(),
                      QUrl(QStringLiteral("file:///file-dialog-probe.qml")));
        if (probe.status() != QQmlComponent::Ready)
            missing << module;
    }
    if (!missing.isEmpty())
        Log::ui().error(QStringLiteral("File dialogs: the modules %1 do not load; no file dialog is opened")
                            .arg(missing.join(QStringLiteral(", "))));
    m_missing = missing;
    return missing;
}

bool FileDialogs::available() { return missingModules().isEmpty(); }

QStringList FileDialogs::pictureSuffixes() {
    static const char* const kOffered[] = {"jpg", "jpeg", "png", "webp", "gif", "bmp", "heic", "heif", "tif", "tiff"};
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    QStringList out;
    // Looping over the offered list, not the readable one, keeps the order fixed and leaves out
    // formats Qt reads but which are not listed here.
    for (const char* suffix : kOffered)
        if (readable.contains(QByteArray(suffix)))
            out << QString::fromLatin1(suffix);
    return out;
}

QString FileDialogs::pictureFilter(const QString& label) const {
    QStringList globs;
    for (const QString& suffix : pictureSuffixes())
        globs << QStringLiteral("*.") + suffix;
    // The label "Photos" with jpg and png readable gives "Photos (*.jpg *.png)". Both values go in
    // with one arg call, so a "%2" inside the label is not replaced.
    return QStringLiteral("%1 (%2)").arg(label, globs.join(QLatin1Char(' ')));
}

void FileDialogs::setExtraModulesForTest(const QStringList& modules) {
    extraModules() = modules;
    // Drops the cached outcome, so the next check probes again with the new list.
    shared().m_missing.reset();
}
