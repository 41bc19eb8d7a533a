#include "media/mediawire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCborValue>
#include <QtEndian>
#include <cerrno>
#include <cstring>

namespace MediaWire {
namespace {
constexpr int kMaxFdsPerRead = 8;
}

Channel::Channel(int fd) : m_fd(fd) {
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

Channel::~Channel() {
    for (int fd : m_fds)
        ::close(fd);
    for (const Out& out : m_out)
        if (out.fd >= 0)
            ::close(out.fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Channel::receive() {
    if (m_broken)
        return false;
    char buffer[64 * 1024];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
    for (;;) {
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_broken = true;
            return false;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                m_fds.push_back(fd);
            }
        }
        if (n == 0) {
            m_broken = true;
            return false;
        }
        m_in.append(buffer, n);
        // A frame announced larger than any frame may be is not read on.
        if (m_in.size() >= 4 && qFromLittleEndian<quint32>(m_in.constData()) > kMaxFrameBytes) {
            m_broken = true;
            return false;
        }
    }
}

std::optional<std::pair<QCborMap, int>> Channel::take() {
    if (m_in.size() < 4)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(m_in.constData());
    if (length > kMaxFrameBytes || m_in.size() < 4 + qsizetype(length))
        return std::nullopt;
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(m_in.constData() + 4, qsizetype(length), &error);
    m_in.remove(0, 4 + qsizetype(length));
    QCborMap frame = value.isMap() ? value.toMap() : QCborMap();
    int fd = -1;
    if (frame.value(QLatin1String(kCarriesFd)).toBool() && !m_fds.empty()) {
        fd = m_fds.front();
        m_fds.pop_front();
    }
    return std::make_pair(std::move(frame), fd);
}

bool Channel::send(const QCborMap& frame, int passFd) {
    if (m_broken)
        return false;
    QCborMap body = frame;
    if (passFd >= 0)
        body.insert(QLatin1String(kCarriesFd), true);
    const QByteArray bytes = body.toCborValue().toCbor();
    Out out;
    out.bytes.resize(4);
    qToLittleEndian<quint32>(quint32(bytes.size()), out.bytes.data());
    out.bytes.append(bytes);
    if (passFd >= 0) {
        out.fd = ::fcntl(passFd, F_DUPFD_CLOEXEC, 0);
        if (out.fd < 0)
            return false;
    }
    m_out.push_back(std::move(out));
    return flush();
}

bool Channel::flush() {
    while (!m_out.empty() && !m_broken) {
        Out& out = m_out.front();
        iovec iov{out.bytes.data() + out.sent, size_t(out.bytes.size() - out.sent)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (out.fd >= 0 && out.sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &out.fd, sizeof(int));
        }
        const ssize_t n = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_broken = true;
            return false;
        }
        if (out.fd >= 0) {
            // Passed with the frame's first bytes: the other side has its own now.
            ::close(out.fd);
            out.fd = -1;
        }
        out.sent += n;
        if (out.sent == out.bytes.size())
            m_out.pop_front();
    }
    return !m_broken;
}
}  // namespace MediaWire
