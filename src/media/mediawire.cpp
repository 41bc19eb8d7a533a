/*
 * Turns messages between the application and a media process into length-prefixed little-endian
 * frames and moves them, with open file descriptors, over a non-blocking socket. encode() and
 * decode() mirror each other field by field, and the index of a Message alternative ties together
 * the kind table, the size limits and the decode switch. Channel::receive() gathers bytes and
 * descriptors, take() cuts one checked message at a time from them, and send() queues frames that
 * flush() writes as the socket allows. Input that breaks the rules ends the conversation for good
 * through breakOff(), while m_closed records that the socket itself has ended.
 */
#include "media/mediawire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace MediaWire {
namespace {
// 4 + 2 + 2 + 8 bytes, written by Writer's constructor. The length field counts what follows
// itself, so a frame with no payload announces 12.
constexpr qsizetype kHeaderBytes = 16;  // length, kind, zero, job
// Bounds both the descriptors accepted in one recvmsg() and those waiting in m_fds to be claimed
// by a message.
constexpr int kMaxFdsPerRead = 4;

// The kind numbers on the wire, in the order of Message's alternatives.
constexpr quint16 kKinds[] = {1, 2, 3, 4, 5, 6, 64, 65, 66, 67, 68, 69, 70, 71, 72};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];
// Catches an alternative added without a kind number, but not a changed order: the table,
// kApplicationKinds, maxPayload() and the switch in decode() all have to follow the order of the
// variant.
static_assert(kKindCount == std::variant_size_v<Message>);

// Gives the position in the table, which is also the variant index: kind 64 gives 6, LevelsDone. A
// number not in the table gives none.
std::optional<size_t> indexOfKind(quint16 kind) {
    for (size_t i = 0; i < kKindCount; ++i)
        if (kKinds[i] == kind)
            return i;
    return std::nullopt;
}

// The application's messages come first among the alternatives.
constexpr size_t kApplicationKinds = 6;

// The most bytes after the header a message of the kind can have.
qint64 maxPayload(size_t index) {
    // Each sum follows the fields that encode() writes. Seek, for example, is a 4-byte epoch and
    // an 8-byte double, 12 in all. For kinds of variable size this is the upper bound, and
    // decode() checks the exact size.
    switch (index) {
    case 0:  // Levels
    case 1:  // Tags
        return 4;
    case 2:  // Prepare
        return 9;
    case 3:  // Seek
        return 12;
    case 4:  // Credit
        return 8;
    case 5:  // Release
        return 0;
    case 6:  // LevelsDone
        return 12 + qint64(kMaxLevels) * 4;
    case 7:  // Failed
        return 2;
    case 8:  // Info
        return 1 + 2 * (4 + kMaxTextBytes);
    case 9:  // Cover
        return 4 + qint64(kMaxCoverSide) * kMaxCoverSide * 4;
    case 10:  // Prepared
        return 8;
    case 11:  // Pcm
        return 12 + kMaxPcmBytes;
    case 12:  // End
        return 6;
    case 13:  // Length
        return 9;
    case 14:  // Released
        return 0;
    }
    // Less than an empty payload, so an index without a case is refused by both headerFits() and
    // decode().
    return -1;
}

// Builds one frame: the constructor writes the header, the caller appends the payload fields in
// order, and finish() fills in the length.
class Writer {
public:
    explicit Writer(quint16 kind, qint64 job) {
        m_bytes.reserve(64);
        // Holds the place of the length, which is known only once the payload is written.
        u32(0);
        u16(kind);
        u16(0);
        i64(job);
    }
    void u8(quint8 v) { m_bytes.append(char(v)); }
    void u16(quint16 v) { put(qToLittleEndian(v)); }
    void u32(quint32 v) { put(qToLittleEndian(v)); }
    void i32(qint32 v) { put(qToLittleEndian(v)); }
    void i64(qint64 v) { put(qToLittleEndian(v)); }
    // The bit pattern goes through an integer of the same size, so that the byte order is settled
    // as for the other numbers.
    void f32(float v) {
        quint32 bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void f64(double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        put(qToLittleEndian(bits));
    }
    void bytes(const QByteArray& b) { m_bytes.append(b); }
    // A byte count followed by UTF-8, cut to the limit that Reader::text() enforces. An absent
    // text is written as count 0, which reads back as none.
    void text(const std::optional<QString>& t) {
        const QByteArray utf8 = t ? t->toUtf8().left(kMaxTextBytes) : QByteArray();
        u32(quint32(utf8.size()));
        m_bytes.append(utf8);
    }
    QByteArray finish() {
        // The length leaves out its own four bytes: a Credit frame of 16 + 8 = 24 bytes announces
        // 20.
        qToLittleEndian<quint32>(quint32(m_bytes.size() - 4), m_bytes.data());
        // Moves the buffer out, so a Writer makes one frame and is then spent.
        return std::move(m_bytes);
    }

private:
    template <typename T>
    void put(T v) {
        m_bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    QByteArray m_bytes;
};

// Reads fields in order from memory it does not own, which has to outlive it. A read past the end
// clears m_ok for good and gives zero, and later reads fail too, so a caller can read several
// fields and check once at the end.
class Reader {
public:
    Reader(const char* data, qsizetype size) : m_data(data), m_left(size) {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_ok && m_left == 0; }
    qsizetype left() const { return m_left; }
    quint8 u8() { return take<quint8>(); }
    quint16 u16() { return qFromLittleEndian(take<quint16>()); }
    quint32 u32() { return qFromLittleEndian(take<quint32>()); }
    qint32 i32() { return qFromLittleEndian(take<qint32>()); }
    qint64 i64() { return qFromLittleEndian(take<qint64>()); }
    float f32() {
        const quint32 bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    double f64() {
        const quint64 bits = qFromLittleEndian(take<quint64>());
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    QByteArray bytes(qsizetype n) {
        // The size is checked before the copy, so a count taken from the wire cannot reach beyond
        // the frame.
        if (!m_ok || n < 0 || n > m_left) {
            m_ok = false;
            return {};
        }
        QByteArray out(m_data, n);
        m_data += n;
        m_left -= n;
        return out;
    }
    // A title or an artist: none when empty.
    std::optional<QString> text() {
        const quint32 n = u32();
        // Checked while still unsigned, before the count is converted and used as a size.
        if (n > quint32(kMaxTextBytes)) {
            m_ok = false;
            return std::nullopt;
        }
        const QByteArray utf8 = bytes(qsizetype(n));
        if (!m_ok || utf8.isEmpty())
            return std::nullopt;
        return QString::fromUtf8(utf8);
    }

private:
    template <typename T>
    T take() {
        T v{};
        if (!m_ok || m_left < qsizetype(sizeof v)) {
            m_ok = false;
            return v;
        }
        // Copied rather than cast, since fields in a frame need not be aligned for their type.
        std::memcpy(&v, m_data, sizeof v);
        m_data += sizeof v;
        m_left -= sizeof v;
        return v;
    }
    const char* m_data;
    qsizetype m_left;
    bool m_ok = true;
};

// The rule for times in either direction. The finite test turns away NaN and infinity, and zero is
// allowed.
bool seconds(double s) { return std::isfinite(s) && s >= 0 && s <= kMaxSeconds; }

// Accepts a wire number only from NoData to TooSlow, both included, so the numbering of Failure
// matters here. Failures outside that range, such as Crashed, are not accepted from the wire.
bool sentByMediaProcess(quint16 why) { return why >= quint16(Failure::NoData) && why <= quint16(Failure::TooSlow); }

// Joins one lambda per alternative into a single visitor, so std::visit in encode() does not
// compile if an alternative has no lambda.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

// laneNamed() searches by these names, so each has to be distinct.
const char* laneName(Lane lane) {
    switch (lane) {
    case Lane::Levels:
        return "waveform";
    case Lane::Tags:
        return "tags";
    case Lane::Play:
        return "playback";
    }
    return "?";
}

std::optional<Lane> laneNamed(const QString& name) {
    // Tries the lanes by number from 0 to kLanes - 1, which requires the enum to be numbered
    // without gaps.
    for (int i = 0; i < kLanes; ++i)
        if (name == QLatin1String(laneName(Lane(i))))
            return Lane(i);
    return std::nullopt;
}

QString describe(Failure failure) {
    switch (failure) {
    case Failure::NoData:
        return QStringLiteral("no data");
    case Failure::NotAudio:
        return QStringLiteral("not audio");
    case Failure::NoAudio:
        return QStringLiteral("the file holds no audio");
    case Failure::Undecodable:
        return QStringLiteral("the audio cannot be decoded");
    case Failure::TooSlow:
        return QStringLiteral("the decode took too long");
    case Failure::Refused:
        return QStringLiteral("not audio");
    case Failure::Crashed:
        return QStringLiteral("crashed");
    case Failure::Deadline:
        return QStringLiteral("deadline");
    case Failure::Memory:
        return QStringLiteral("memory");
    case Failure::BrokeWire:
        return QStringLiteral("broke the conversation");
    case Failure::Remembered:
        return QStringLiteral("ended a media process before");
    case Failure::Ended:
        return QStringLiteral("ended");
    case Failure::NotStarted:
        return QStringLiteral("the media process could not be started");
    case Failure::NoOutput:
        return QStringLiteral("no audio output device");
    }
    return QStringLiteral("unknown");
}

// Lists the exceptions, so a failure added later counts against the file unless it is named here.
bool isFilesFault(Failure failure) {
    return failure != Failure::Ended && failure != Failure::NotStarted && failure != Failure::NoOutput;
}

// Narrower than isFilesFault(): a Deadline, for example, is the file's fault but is not
// remembered.
bool isRemembered(Failure failure) {
    return failure == Failure::Crashed || failure == Failure::Memory || failure == Failure::BrokeWire;
}

qint64 jobOf(const Message& message) {
    // One generic lambda serves every alternative, so each message type needs a job member.
    return std::visit([](const auto& m) { return m.job; }, message);
}

bool fromApplication(const Message& message) { return message.index() < kApplicationKinds; }

// take() claims a waiting descriptor for exactly these kinds and breaks the channel if there is
// none, so they have to be sent with one.
bool carriesFile(const Message& message) {
    return std::holds_alternative<Levels>(message) || std::holds_alternative<Tags>(message) ||
           std::holds_alternative<Prepare>(message);
}

QByteArray encode(const Message& message) {
    // The variant index picks the kind number. The fields below are written in the order in which
    // decode() reads them, and a change to one side needs the same change to the other.
    Writer w(kKinds[message.index()], jobOf(message));
    std::visit(Overloaded{
                   [&](const Levels& m) { w.i32(m.buckets); },
                   [&](const Tags& m) { w.i32(m.coverBudgetMs); },
                   [&](const Prepare& m) {
                       w.i64(m.credit);
                       w.u8(m.measure ? 1 : 0);
                   },
                   [&](const Seek& m) {
                       w.u32(m.epoch);
                       w.f64(m.seconds);
                   },
                   [&](const Credit& m) { w.i64(m.total); },
                   [&](const Release&) {},
                   [&](const LevelsDone& m) {
                       w.f64(m.seconds);
                       // The count written is the capped one, so it matches the number of floats
                       // that follow.
                       const int n = int(std::min<qsizetype>(m.levels.size(), kMaxLevels));
                       w.u32(quint32(n));
                       for (int i = 0; i < n; ++i)
                           w.f32(m.levels[i]);
                   },
                   [&](const Failed& m) { w.u16(quint16(m.why)); },
                   [&](const Info& m) {
                       // Bit 1 stands for the title and bit 2 for the artist, so 3 means both.
                       // decode() compares the flags with the texts it finds.
                       w.u8(quint8((m.title ? 1 : 0) | (m.artist ? 2 : 0)));
                       w.text(m.title);
                       w.text(m.artist);
                   },
                   [&](const Cover& m) {
                       w.u16(quint16(m.width));
                       w.u16(quint16(m.height));
                       w.bytes(m.pixels);
                   },
                   [&](const Prepared& m) { w.f64(m.seconds); },
                   [&](const Pcm& m) {
                       w.u32(m.epoch);
                       w.i64(m.frame);
                       w.bytes(m.bytes);
                   },
                   [&](const End& m) {
                       w.u32(m.epoch);
                       // 0 stands for an end without a failure, and decode() turns it back into
                       // none.
                       w.u16(m.why ? quint16(*m.why) : 0);
                   },
                   [&](const Length& m) {
                       w.f64(m.seconds);
                       w.u8(m.measured ? 1 : 0);
                   },
                   [&](const Released&) {},
               },
               message);
    return w.finish();
}

// Expects exactly one whole frame and gives a message only if the header, each value's range and
// the total size all hold. The result owns its data, so the caller may drop the buffer afterwards.
std::optional<Message> decode(const char* data, qsizetype size) {
    if (size < kHeaderBytes)
        return std::nullopt;
    Reader r(data, size);
    const quint32 length = r.u32();
    const quint16 kind = r.u16();
    const quint16 zero = r.u16();
    const qint64 job = r.i64();
    const std::optional<size_t> index = indexOfKind(kind);
    // The announced length has to match the size given and job numbers start at 1. Too large a
    // payload is refused here, before any of it is read.
    if (!index || zero != 0 || qsizetype(length) + 4 != size || job <= 0 || r.left() > maxPayload(*index))
        return std::nullopt;
    std::optional<Message> out;
    switch (*index) {
    case 0: {
        const qint32 buckets = r.i32();
        if (buckets >= 1 && buckets <= kMaxBuckets)
            out = Levels{job, buckets};
        break;
    }
    case 1: {
        const qint32 budget = r.i32();
        // The budget is in milliseconds, so the upper limit is ten minutes.
        if (budget >= 0 && budget <= 600000)
            out = Tags{job, budget};
        break;
    }
    case 2: {
        const qint64 credit = r.i64();
        const quint8 measure = r.u8();
        if (credit >= 0 && measure <= 1)
            out = Prepare{job, credit, measure == 1};
        break;
    }
    case 3: {
        // Braces evaluate their items from left to right, so the epoch is read before the seconds.
        // Parentheses would not promise that order. The other messages built from several reads
        // rely on it too.
        Seek m{job, r.u32(), r.f64()};
        if (seconds(m.seconds))
            out = m;
        break;
    }
    case 4: {
        const qint64 total = r.i64();
        if (total >= 0)
            out = Credit{job, total};
        break;
    }
    case 5:
        out = Release{job};
        break;
    case 6: {
        LevelsDone m{job, r.f64(), {}};
        const quint32 n = r.u32();
        // The count is limited first and then compared with the bytes really there, so the reserve
        // below never follows a mere claim. Three levels, for example, need exactly 12 bytes left.
        if (!r.ok() || !seconds(m.seconds) || n < 1 || n > quint32(kMaxLevels) || r.left() != qsizetype(n) * 4)
            break;
        m.levels.reserve(n);
        bool fine = true;
        for (quint32 i = 0; i < n && fine; ++i) {
            const float v = r.f32();
            // A level is a fraction from 0 to 1, and one bad value rejects the whole message.
            fine = std::isfinite(v) && v >= 0.0f && v <= 1.0f;
            m.levels.append(v);
        }
        if (fine)
            out = std::move(m);
        break;
    }
    case 7: {
        const quint16 why = r.u16();
        if (sentByMediaProcess(why))
            out = Failed{job, Failure(why)};
        break;
    }
    case 8: {
        const quint8 flags = r.u8();
        Info m{job, r.text(), r.text()};
        // What it says it holds, it holds.
        if (flags <= 3 && bool(flags & 1) == m.title.has_value() && bool(flags & 2) == m.artist.has_value())
            out = std::move(m);
        break;
    }
    case 9: {
        Cover m{job, r.u16(), r.u16(), {}};
        // A cover of 0 by 0 without pixels is valid and says there is none. Otherwise both sides
        // have to be positive and the pixels take four bytes each: 2 by 3 needs exactly 24 bytes.
        const bool none = m.width == 0 && m.height == 0;
        const bool sized = m.width > 0 && m.height > 0 && m.width <= kMaxCoverSide && m.height <= kMaxCoverSide;
        if (r.ok() && (none ? r.left() == 0 : sized && r.left() == qsizetype(m.width) * m.height * 4)) {
            m.pixels = r.bytes(r.left());
            out = std::move(m);
        }
        break;
    }
    case 10: {
        Prepared m{job, r.f64()};
        if (seconds(m.seconds))
            out = m;
        break;
    }
    case 11: {
        Pcm m{job, r.u32(), r.i64(), {}};
        const qsizetype n = r.left();
        // The position may not lie beyond the longest allowed time, and the samples have to be
        // whole frames, neither empty nor over the limit.
        if (r.ok() && m.frame >= 0 && m.frame <= qint64(kMaxSeconds) * kPcmRate && n > 0 && n <= kMaxPcmBytes &&
            n % kPcmFrameBytes == 0) {
            m.bytes = r.bytes(n);
            out = std::move(m);
        }
        break;
    }
    case 12: {
        End m{job, r.u32(), std::nullopt};
        const quint16 why = r.u16();
        if (why == 0 || sentByMediaProcess(why)) {
            if (why != 0)
                m.why = Failure(why);
            out = m;
        }
        break;
    }
    case 13: {
        Length m{job, r.f64()};
        const quint8 measured = r.u8();
        m.measured = measured == 1;
        // An estimate is a length; a measure may say that none was found.
        if (measured <= 1 && seconds(m.seconds) && (m.seconds > 0 || m.measured))
            out = m;
        break;
    }
    case 14:
        out = Released{job};
        break;
    }
    // Covers short payloads for the cases that do not test ok() themselves, and also refuses bytes
    // left over after the last field.
    if (!r.atEnd())
        return std::nullopt;
    return out;
}

// Takes ownership of fd, which the destructor closes. The peer is the other side and decides which
// kinds and descriptors are accepted from it.
Channel::Channel(int fd, Peer peer) : m_fd(fd), m_peer(peer) {
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

Channel::~Channel() {
    for (int fd : m_fds)
        ::close(fd);
    // Frames never begun still hold the duplicate that send() made for them.
    for (const Out& out : m_out)
        if (out.fd >= 0)
            ::close(out.fd);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Ends the conversation and keeps the first reason. Unread bytes and unclaimed descriptors are
// dropped, and receive(), take() and send() refuse from then on. The socket stays open until the
// destructor.
void Channel::breakOff(const QString& why) {
    if (m_broken)
        return;
    m_broken = true;
    m_brokenBecause = why;
    for (int fd : m_fds)
        ::close(fd);
    m_fds.clear();
    m_in.clear();
    m_inStart = 0;
}

// Whether the frame that begins the unread bytes is of a kind the other side
// sends, announced no longer than its kind can be (true while too little is
// in to tell).
bool Channel::headerFits() const {
    // Four bytes of length and two of kind are enough to judge a frame.
    if (m_in.size() - m_inStart < 6)
        return true;
    const char* head = m_in.constData() + m_inStart;
    const qint64 length = qFromLittleEndian<quint32>(head);
    const std::optional<size_t> index = indexOfKind(qFromLittleEndian<quint16>(head + 4));
    // The sum is done in 64 bits, so a huge announced length cannot wrap. A Release announcing 12
    // gives 12 + 4 - 16 = 0, just what its kind allows, while 13 would be refused.
    return index && (*index < kApplicationKinds) == (m_peer == Peer::Application) && length + 4 >= kHeaderBytes &&
           length + 4 - kHeaderBytes <= maxPayload(*index);
}

// Reads until the socket is drained or the budget is used up. False means broken or closed, yet
// after a plain close the whole frames already received can still be fetched with take().
bool Channel::receive(qint64 budget) {
    m_mayHoldMore = false;
    if (m_broken || m_closed)
        return false;
    const bool filesExpected = m_peer == Peer::Application;
    qint64 read = 0;
    while (read < budget) {
        // Room for the frame that is coming: read into the buffer itself.
        const qsizetype chunk = qsizetype(std::min<qint64>(64 * 1024, budget - read));
        // Consumed bytes are dropped only once they make up at least half of the buffer: with 60
        // of 100 consumed, 40 are moved. This avoids shifting the rest after every small frame.
        if (m_inStart > 0 && m_inStart >= m_in.size() / 2) {
            m_in.remove(0, m_inStart);
            m_inStart = 0;
        }
        const qsizetype had = m_in.size();
        m_in.resize(had + chunk);
        iovec iov{m_in.data() + had, size_t(chunk)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFdsPerRead)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        // Cuts the buffer back to what really arrived, also on an error, so no unfilled bytes are
        // taken for input.
        m_in.resize(had + std::max<ssize_t>(n, 0));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Nothing more to read for now, which is the normal way out and leaves m_mayHoldMore
            // false.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_closed = true;
            return false;
        }
        bool strayFile = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                // Received descriptors belong to this process at once, so each is either queued
                // for take() or closed.
                if (filesExpected) {
                    m_fds.push_back(fd);
                } else {
                    ::close(fd);
                    strayFile = true;
                }
            }
        }
        // Breaks off if a side that may not pass files did so, if more descriptors came than the
        // control buffer holds, or if too many wait unclaimed.
        if (strayFile || (msg.msg_flags & MSG_CTRUNC) || m_fds.size() > size_t(kMaxFdsPerRead)) {
            breakOff(QStringLiteral("it passed descriptors"));
            return false;
        }
        if (n == 0) {
            m_closed = true;
            return false;
        }
        read += n;
        // A frame announced longer than its kind can be is not read on.
        if (!headerFits()) {
            breakOff(QStringLiteral("a frame of no kind it may send"));
            return false;
        }
    }
    // The budget ran out before the socket was seen to be empty, so the caller should call again
    // rather than wait for new input.
    m_mayHoldMore = true;
    return true;
}

// Gives the next whole message with its descriptor, or -1 if its kind carries none. The caller
// then owns the descriptor. None means either that more bytes are needed or that the channel is
// broken.
std::optional<std::pair<Message, int>> Channel::take() {
    if (m_broken)
        return std::nullopt;
    const qsizetype have = m_in.size() - m_inStart;
    if (have < 6)
        return std::nullopt;
    // receive() judges only the first unread frame, so those behind it are checked here when their
    // turn comes.
    if (!headerFits()) {
        breakOff(QStringLiteral("a frame of no kind it may send"));
        return std::nullopt;
    }
    const char* head = m_in.constData() + m_inStart;
    const quint32 length = qFromLittleEndian<quint32>(head);
    if (have < qsizetype(length) + 4)
        return std::nullopt;
    std::optional<Message> message = decode(head, qsizetype(length) + 4);
    m_inStart += qsizetype(length) + 4;
    if (!message) {
        breakOff(QStringLiteral("a frame that does not decode"));
        return std::nullopt;
    }
    int fd = -1;
    if (carriesFile(*message)) {
        if (m_fds.empty()) {
            breakOff(QStringLiteral("a file announced and not passed"));
            return std::nullopt;
        }
        // Descriptors are matched to messages purely by order of arrival.
        fd = m_fds.front();
        m_fds.pop_front();
    }
    if (m_inStart == m_in.size()) {
        m_in.clear();
        m_inStart = 0;
    }
    return std::make_pair(std::move(*message), fd);
}

bool Channel::send(const Message& message, int passFd) {
    if (m_broken || m_closed)
        return false;
    Out out;
    out.bytes = encode(message);
    if (passFd >= 0) {
        // The queue keeps its own duplicate, so the caller still owns passFd and may close it at
        // once, even if the frame has to wait.
        out.fd = ::fcntl(passFd, F_DUPFD_CLOEXEC, 0);
        if (out.fd < 0)
            return false;
    }
    m_queuedBytes += out.bytes.size();
    m_out.push_back(std::move(out));
    // True means sent or queued. What the socket does not take now stays in m_out for a later
    // flush().
    return flush();
}

// Writes queued frames in order until the queue is empty or the socket is full. Both give true,
// and false means that the connection has ended.
bool Channel::flush() {
    while (!m_out.empty() && !m_closed) {
        Out& out = m_out.front();
        iovec iov{out.bytes.data() + out.sent, size_t(out.bytes.size() - out.sent)};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        // Attached only to the first bytes of a frame, so that a frame sent in several pieces
        // passes its file once.
        if (out.fd >= 0 && out.sent == 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &out.fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that could end
        // the process.
        const ssize_t n = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_closed = true;
            return false;
        }
        if (out.fd >= 0) {
            // Passed with the frame's first bytes: the other side has its own now.
            ::close(out.fd);
            out.fd = -1;
        }
        // A partial write leaves the frame at the front, and the next round goes on from this
        // offset.
        out.sent += n;
        m_queuedBytes -= n;
        if (out.sent == out.bytes.size())
            m_out.pop_front();
    }
    return !m_closed;
}
}  // namespace MediaWire
