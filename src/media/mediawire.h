#pragma once
#include <QByteArray>
#include <QCborMap>
#include <deque>
#include <optional>
#include <utility>

// What the application and its media process say to each other: frames of
// one CBOR map each over one end of a Unix stream socket, a frame being its
// length (4 bytes, little-endian) and its bytes. A frame of the
// application's may carry one descriptor (the bytes of a file, in sealed
// anonymous memory); the media process never sends any. Both ends are
// non-blocking: nothing here ever waits for the other side.
namespace MediaWire {
// No frame is larger: a side that announces more has broken the conversation.
inline constexpr qint64 kMaxFrameBytes = 4LL * 1024 * 1024;
// Where the media process finds its end of the socket.
inline constexpr int kSocketFd = 3;
// The key a frame that carries a descriptor holds (true).
inline constexpr char kCarriesFd[] = "fd";

class Channel {
public:
    // Takes the descriptor over (closed with the channel) and makes it non-blocking.
    explicit Channel(int fd);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int fd() const { return m_fd; }
    // Reads whatever the socket holds now. False once the other side has
    // closed its end, or has sent what is not a frame.
    bool receive();
    // The next whole frame read, and the descriptor it carried (-1 when
    // none); the caller owns the descriptor.
    std::optional<std::pair<QCborMap, int>> take();
    // Queues a frame, with a descriptor to pass along (-1: none; it stays
    // the caller's, the other side gets its own), and writes what the
    // socket takes now. False when the socket is broken.
    bool send(const QCborMap& frame, int passFd = -1);
    // Writes more of what is queued; false when the socket is broken.
    bool flush();
    bool hasQueued() const { return !m_out.empty(); }

private:
    struct Out {
        QByteArray bytes;
        int fd = -1;  // a duplicate, closed once sent
        qsizetype sent = 0;
    };
    int m_fd;
    QByteArray m_in;
    std::deque<int> m_fds;  // received with frames not yet taken
    std::deque<Out> m_out;
    bool m_broken = false;
};
}  // namespace MediaWire
