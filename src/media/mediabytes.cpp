/*
 * Copies bytes into an anonymous memory file, seals its content and length, and reads them back on
 * request. The descriptor closes when the last handle sharing it goes.
 */
#include "media/mediabytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

struct MediaBytes::File {
    int fd = -1;
    ~File() {
        if (fd >= 0)
            ::close(fd);
    }
};

MediaBytes MediaBytes::fromBytes(const QByteArray& bytes) {
    MediaBytes out;
    auto file = std::make_shared<File>();
    file->fd = ::memfd_create("brelo-media", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // Each early return gives a null handle, and File's destructor closes any descriptor already
    // opened.
    if (file->fd < 0)
        return out;
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from what was accepted.
        const ssize_t n = ::write(file->fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        written += n;
    }
    // Nobody changes them after this, the media process included.
    ::fcntl(file->fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    out.m_file = std::move(file);
    out.m_size = bytes.size();
    return out;
}

int MediaBytes::fd() const { return m_file ? m_file->fd : -1; }

QByteArray MediaBytes::read() const {
    if (!m_file || m_size <= 0)
        return {};
    QByteArray out(qsizetype(m_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < out.size()) {
        // An explicit position is needed because writing left the descriptor's own at the end.
        const ssize_t n = ::pread(m_file->fd, out.data() + done, size_t(out.size() - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        // An early end counts as failure too, so a partial copy is never returned.
        if (n <= 0)
            return {};
        done += n;
    }
    return out;
}
