#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

// The bytes of a picture the user picked in a file dialog (a profile photo,
// a group picture, photos to send). A picked path can name anything: a pipe
// named x.png never ends, a device never ends, a huge file fills the memory.
// So only a regular file is read, only up to a limit, and the reading runs
// on a pool thread, never on the window's.
namespace PickedPicture {
constexpr qint64 kMaxBytes = 50LL * 1024 * 1024;

enum class Status { Ok, NotAFile, TooLarge, Unreadable };
struct Result {
    Status status = Status::Unreadable;
    QByteArray bytes;  // the whole file when Ok
    bool ok() const { return status == Status::Ok; }
};

// Reads the file now, on the calling thread: opened without waiting for a
// writer, checked to be a regular file of at most kMaxBytes once open (so a
// file swapped for a pipe after a check cannot block), read whole.
Result readNow(const QString& path);
// The same on a pool thread; the task resumes on the caller's thread.
QCoro::Task<Result> read(QUrl file);
}  // namespace PickedPicture
