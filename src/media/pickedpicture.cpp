#include "media/pickedpicture.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PickedPicture {

Result readNow(const QString& path) {
    if (path.isEmpty())
        return {Status::NotAFile, {}};
    // O_NONBLOCK: opening a pipe does not wait for a writer; it makes no
    // difference to a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {Status::Unreadable, {}};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {Status::NotAFile, {}};
    }
    if (st.st_size > kMaxBytes) {
        ::close(fd);
        return {Status::TooLarge, {}};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {Status::Unreadable, {}};
    }
    // Read to its end, which may lie further than its size said (a file
    // still being written): the limit holds all the same.
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0)
            return {Status::Unreadable, {}};
        if (n == 0)
            break;
        if (bytes.size() + n > kMaxBytes)
            return {Status::TooLarge, {}};
        bytes.append(chunk, qsizetype(n));
    }
    return {Status::Ok, std::move(bytes)};
}

QCoro::Task<Result> read(QUrl file) {
    if (!file.isLocalFile())
        co_return Result{Status::NotAFile, {}};
    const QString path = file.toLocalFile();
    QFuture<Result> reading = QtConcurrent::run([path] { return readNow(path); });
    Result result = co_await reading;
    co_return result;
}
}  // namespace PickedPicture
