#pragma once
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkReply;

// Downloads message attachments into one private folder per address
// ("brelo-files/<sha256 of the address>"), reports progress and the end of
// each download by "brelo.fileTransfer.changed", and finds a file downloaded
// before. A download streams into a partial file beside the folders; only a
// complete, successful body is moved into the folder, and no more than a
// small buffer of it is ever held in memory. Only the service's own media
// files are fetched (MediaPaths::fetchable), through the files' media network
// manager (Network::mediaManager); a body over MediaLimits::kFileBytes fails,
// and so does one that stalls or crawls.
class FileTransfer : public QObject {
    Q_OBJECT
public:
    static FileTransfer& shared();

    Q_INVOKABLE void start(const QString& urlString, const QString& fileName, bool autoOpen);
    Q_INVOKABLE void cancel(const QString& urlString);
    // The downloaded file of an address, or nothing.
    std::optional<QUrl> localURL(const QString& urlString) const;
    Q_INVOKABLE bool isDownloading(const QString& urlString) const { return m_tasks.contains(urlString); }
    Q_INVOKABLE double progress(const QString& urlString) const { return m_progress.value(urlString, 0.0); }

    // The folder of an address: "<files dir>/<sha256 hex of the address>".
    static QString cacheDir(const QString& urlString);
    // A name that stays inside its folder and reads as it is: bidi controls
    // are dropped, "/" and control characters become "_", "", "." and ".."
    // become "file", and names longer than 255 bytes are cut keeping the
    // extension and whole characters.
    static QString safeFileName(const QString& name);

    static const QString& changedNotification();

private:
    FileTransfer() = default;
    struct Task {
        QPointer<QNetworkReply> reply;
        std::unique_ptr<QFile> partial;
        bool failed = false;
    };
    void post(const QString& urlString, const QString& state, bool open = false);
    void finished(const QString& urlString, QNetworkReply* reply);
    bool moveIntoPlace(const QString& urlString, const QString& partialPath);

    QHash<QString, std::shared_ptr<Task>> m_tasks;
    QHash<QString, QString> m_fileNames;
    QHash<QString, double> m_progress;
    QSet<QString> m_autoOpen;
};
