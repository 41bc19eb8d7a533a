/*
 * Streams attachments from a URL to disk and announces each step under that URL. start() opens a
 * partial file, registers a Task in m_tasks and connects the reply's signals; those write chunks,
 * update the progress and end in finished(), which passes a good body to moveIntoPlace(). The maps
 * are keyed by the URL string exactly as given. An entry in m_tasks decides whether a reply still
 * counts, so cancel() and finished() take it out before they do anything else with the task. The
 * maps have no lock, so calls belong on this object's thread, where the reply handlers run too.
 */
#include "media/filetransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "platform/bidi.h"
#include "platform/log.h"
#include "platform/network.h"
#include "platform/notificationcenter.h"
#include "platform/sha256.h"

namespace {
constexpr int kMaxNameBytes = 255;
constexpr qint64 kReadBufferBytes = 256 * 1024;
const QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Cuts a name to at most `limit` UTF-8 bytes without splitting a character.
QString cutToBytes(const QString& text, int limit) {
    QString out;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is measured and copied as one step: an emoji of two QChars counts as
        // its 4 UTF-8 bytes and is kept or dropped whole.
        const qsizetype step = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const int size = text.mid(i, step).toUtf8().size();
        if (bytes + size > limit)
            break;
        out += text.mid(i, step);
        bytes += size;
        i += step;
    }
    return out;
}
}  // namespace

const QString& FileTransfer::changedNotification() { return NotificationName::fileTransferChanged; }

// Created on first use and never deleted, so the reference stays valid until the process ends.
FileTransfer& FileTransfer::shared() {
    static FileTransfer* transfer = new FileTransfer;
    return *transfer;
}

// The hash turns an address of any length and characters into one folder name of 64 hex digits.
// start() places the partial file beside this folder, under the same hash.
QString FileTransfer::cacheDir(const QString& urlString) {
    return MediaPaths::filesDir() + QLatin1Char('/') + sha256Hex(urlString.toUtf8());
}

QString FileTransfer::safeFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    // Bidi controls go: a file manager would show the name's ending reversed.
    for (const QChar c : Bidi::fileName(name))
        out += (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
                   ? QLatin1Char('_')
                   : c;
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("file");
    if (out.toUtf8().size() <= kMaxNameBytes)
        return out;
    // A dot at index 0 does not start an extension, so ".profile" is all stem.
    const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
    QString extension = dot > 0 ? out.mid(dot) : QString();
    // A tail of more than 32 bytes, its dot included, is not treated as an extension; the whole
    // name is then cut as one piece.
    if (extension.toUtf8().size() > 32)
        extension.clear();
    const QString stem = extension.isEmpty() ? out : out.left(dot);
    // With ".pdf" the stem may take 255 - 4 = 251 bytes. A stem of 3-byte characters keeps 83 of
    // them (249 bytes), as one more would make 252.
    return cutToBytes(stem, kMaxNameBytes - extension.toUtf8().size()) + extension;
}

// A folder that does not exist lists as empty, so an address never downloaded gives nullopt.
// moveIntoPlace() empties the folder before each move, which leaves one file to find here.
std::optional<QUrl> FileTransfer::localURL(const QString& urlString) const {
    const QDir dir(cacheDir(urlString));
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    if (entries.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(dir.filePath(entries.first()));
}

// "done" carries `open`; the other states carry `progress`, which reads 0.0 once the entry in
// m_progress has been removed, as it has for "failed" and "cancelled".
void FileTransfer::post(const QString& urlString, const QString& state, bool open) {
    QVariantMap info;
    info.insert(QStringLiteral("url"), urlString);
    info.insert(QStringLiteral("state"), state);
    if (state == QLatin1String("done"))
        info.insert(QStringLiteral("open"), open);
    else
        info.insert(QStringLiteral("progress"), m_progress.value(urlString, 0.0));
    info.insert(QStringLiteral("name"), m_fileNames.value(urlString));
    NotificationCenter::defaultCenter().post(changedNotification(), info);
}

void FileTransfer::start(const QString& urlString, const QString& fileName, bool autoOpen) {
    // A second start of a running download is ignored, its name and autoOpen included; otherwise
    // two replies would write to the same partial file.
    if (m_tasks.contains(urlString))
        return;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        return;
    const QString partialPath = MediaPaths::filesDir() + QLatin1Char('/') + sha256Hex(urlString.toUtf8()) +
                                QStringLiteral(".part");
    // Shared with the reply's handlers, so the file object outlives its entry in m_tasks for as
    // long as a handler may still use it.
    auto task = std::make_shared<Task>();
    task->partial = std::make_unique<QFile>(partialPath);
    if (!task->partial->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Log::ui().error(QStringLiteral("FileTransfer: cannot write %1").arg(task->partial->errorString()));
        return;
    }
    task->partial->setPermissions(kPrivateFile);

    // Nothing is recorded before the file is open, so the early returns above leave no state
    // behind. The name outlives the task, because moveIntoPlace() and the closing post() look it
    // up after the entry in m_tasks is gone.
    m_fileNames.insert(urlString, fileName);
    if (autoOpen)
        m_autoOpen.insert(urlString);
    m_progress.insert(urlString, 0.0);

    // On the files' media manager: a long or slow file never holds up the
    // service's requests nor voice notes and songs, a stalled or crawling
    // one ends, and redirects stay within the service's media.
    QNetworkReply* reply = Network::mediaManager(Network::MediaLane::Files).get(QNetworkRequest(*url));
    // The body goes to disk as it arrives, and the network thread reads at
    // most this much ahead of it, so a large file from a fast server never
    // piles up in memory.
    reply->setReadBufferSize(kReadBufferBytes);
    task->reply = reply;
    // Registered before the signals are connected, since the progress and finished handlers drop
    // whatever has no matching entry.
    m_tasks.insert(urlString, task);

    connect(reply, &QNetworkReply::readyRead, this, [task, reply] {
        if (task->failed)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A missing status only lets the bytes through here; finished() counts it as 0 and fails
        // the download.
        const int code = status.isValid() ? status.toInt() : 200;
        // An error page is not the file: nothing of it is kept.
        if (code < 200 || code > 299) {
            // The body is still drained: with a bounded read buffer, unread data would hold the
            // reply back from its end.
            reply->readAll();
            return;
        }
        const QByteArray chunk = reply->readAll();
        // After a short write finished() discards the partial file, even when the reply itself
        // ends without an error.
        if (task->partial->write(chunk) != chunk.size())
            task->failed = true;
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, urlString, task, reply](qint64 received, qint64) {
        auto it = m_tasks.constFind(urlString);
        // Comparing the task as well as the address filters out late signals of a reply that was
        // cancelled and followed by a new start.
        if (it == m_tasks.constEnd() || *it != task)
            return;
        // The length the server announced; without one every fraction is 0.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 total = announced.isValid() ? announced.toLongLong() : -1;
        if (received > MediaLimits::kFileBytes || total > MediaLimits::kFileBytes) {
            Log::ui().error(QStringLiteral("FileTransfer: body larger than %1 bytes").arg(MediaLimits::kFileBytes));
            // Set before abort(), because abort() leads to finished(), which reads the flag.
            task->failed = true;
            reply->abort();
            return;
        }
        // 524288 bytes received of 2097152 announced gives 0.25.
        m_progress.insert(urlString, total < 1 ? 0.0 : static_cast<double>(received) / static_cast<double>(total));
        post(urlString, QStringLiteral("progress"));
    });
    connect(reply, &QNetworkReply::finished, this, [this, urlString, reply] { finished(urlString, reply); });
    post(urlString, QStringLiteral("progress"));
}

void FileTransfer::cancel(const QString& urlString) {
    // Taking the entry out first makes the finished signal caused by abort() below return early,
    // so listeners get "cancelled" and no "failed" after it.
    std::shared_ptr<Task> task = m_tasks.take(urlString);
    m_progress.remove(urlString);
    m_autoOpen.remove(urlString);
    // The task is null when nothing was running for the address; "cancelled" is posted all the
    // same.
    if (task && task->reply) {
        const QString partialPath = task->partial->fileName();
        task->partial->close();
        QFile::remove(partialPath);
        task->reply->abort();
    }
    post(urlString, QStringLiteral("cancelled"));
}

void FileTransfer::finished(const QString& urlString, QNetworkReply* reply) {
    reply->deleteLater();
    auto it = m_tasks.find(urlString);
    // An outdated reply must stop here, before any file is touched: a later start of the same
    // address uses the same partial path.
    if (it == m_tasks.end() || (*it)->reply != reply)
        return;  // cancelled, or replaced by a later start
    std::shared_ptr<Task> task = *it;
    // Removed before the closing post(), so isDownloading() is already false when listeners hear
    // of the end.
    m_tasks.erase(it);
    m_progress.remove(urlString);
    const bool open = m_autoOpen.remove(urlString);

    const QString partialPath = task->partial->fileName();
    // Bytes may still sit in the reply's buffer when it ends; without this last read the file
    // would lack its tail.
    if (!task->failed && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        task->failed = task->partial->write(rest) != rest.size();
    }
    task->partial->close();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    const bool ok = reply->error() == QNetworkReply::NoError && code >= 200 && code <= 299 && !task->failed;
    // A failed transfer never reaches moveIntoPlace(), so a file downloaded earlier for this
    // address stays as it was.
    if (!ok || !moveIntoPlace(urlString, partialPath)) {
        QFile::remove(partialPath);
        post(urlString, QStringLiteral("failed"));
        return;
    }
    post(urlString, QStringLiteral("done"), open);
}

bool FileTransfer::moveIntoPlace(const QString& urlString, const QString& partialPath) {
    const QString folder = cacheDir(urlString);
    if (!MediaPaths::makePrivateDir(folder)) {
        Log::ui().error(QStringLiteral("FileTransfer move failed: cannot create %1").arg(folder));
        return false;
    }
    const QString name = safeFileName(m_fileNames.value(urlString));
    const QString target = QDir(folder).filePath(name);
    // The target must lie directly in the folder before anything there is touched.
    if (QFileInfo(target).absolutePath() != QFileInfo(folder).absoluteFilePath() || name.contains(QLatin1Char('/'))) {
        Log::ui().error(QStringLiteral("FileTransfer move failed: bad file name"));
        return false;
    }
    // The newest download replaces whatever the folder held.
    QDir dir(folder);
    // QFile::rename() does not overwrite, so a file of the same name has to go first; files of
    // other names go too, or localURL() might pick an old one.
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        dir.remove(entry);
    if (!QFile::rename(partialPath, target)) {
        Log::ui().error(QStringLiteral("FileTransfer move failed: cannot move the file to %1").arg(target));
        return false;
    }
    QFile::setPermissions(target, kPrivateFile);
    return true;
}
