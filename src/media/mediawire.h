#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>
#include <optional>
#include <variant>

// What the application and its media process say to each other, defined
// once for both sides: every message, its fields and their bounds.
//
// A frame is a header and the message's fields, all little-endian:
//   u32 length (of what follows), u16 kind, u16 0, i64 job, fields...
// A frame of the application's may carry one descriptor (a file's bytes, in
// sealed anonymous memory); the media process never sends any. Both ends are
// non-blocking: nothing here ever waits for the other side.
//
// A frame is taken only whole and only as its kind defines it: a kind the
// sender does not send, a length its kind cannot have, a field out of its
// bounds (a level that is not a finite number in 0...1, a length past 48
// hours, a title longer than a title is, a cover larger than the tile) is a
// broken conversation, and the side that reads it stops listening.
namespace MediaWire {
// Where the media process finds its end of the socket.
inline constexpr int kSocketFd = 3;

// The lanes: one media process for each kind of job.
enum class Lane : quint8 { Levels, Tags, Play };
inline constexpr int kLanes = 3;
const char* laneName(Lane lane);
std::optional<Lane> laneNamed(const QString& name);

// Why a job on a file gave nothing. The media process sends the first few;
// the application adds the rest when the process itself fails.
enum class Failure : quint16 {
    NoData = 1,       // nothing was handed over, or nothing could be read of it
    NotAudio = 2,     // the bytes are of no kind the media process decodes
    NoAudio = 3,      // the file holds no audio stream
    Undecodable = 4,  // its audio could not be decoded
    TooSlow = 5,      // the decode passed its own time limit
    // Told by the application, never sent:
    Refused = 64,      // refused from its first bytes (AudioKind)
    Crashed = 65,      // the media process ended under it
    Deadline = 66,     // the job passed its deadline
    Memory = 67,       // the media process passed its memory
    BrokeWire = 68,    // the media process said what it may not say
    Remembered = 69,   // the file ended a media process at an earlier start
    Ended = 70,        // the application ended the process (idle, quitting): not the file's fault
    NotStarted = 71,   // no media process could be started: not the file's fault
    NoOutput = 72,     // no sound output to play on: not the file's fault
};
// A few words for the log.
QString describe(Failure failure);
// Whether the failure says something of the file itself.
bool isFilesFault(Failure failure);
// Whether a failure that ended a media process is remembered for the file
// across starts of the application.
bool isRemembered(Failure failure);

// The sound a playback hands over: 16-bit signed little-endian samples,
// interleaved, two channels at 48 kHz.
inline constexpr int kPcmRate = 48000;
inline constexpr int kPcmChannels = 2;
inline constexpr int kPcmFrameBytes = 4;

// Bounds.
inline constexpr int kMaxLevels = 1024;
inline constexpr int kMaxTextBytes = 1024;        // a title or an artist, UTF-8 (256 characters)
inline constexpr int kMaxCoverSide = 4 * 48 * 3;  // the music tile at the largest scale
inline constexpr qint64 kMaxPcmBytes = 64 * 1024;
inline constexpr double kMaxSeconds = 48.0 * 3600.0;
inline constexpr int kMaxBuckets = 1024;
inline constexpr int kMaxFileBytes = 128 * 1024 * 1024;
inline constexpr qint64 kMaxFrameBytes = 128 * 1024;

// From the application.
struct Levels {  // carries the file
    qint64 job = 0;
    qint32 buckets = 0;
};
struct Tags {  // carries the file
    qint64 job = 0;
    qint32 coverBudgetMs = 0;
};
struct Prepare {  // carries the file
    qint64 job = 0;
    qint64 credit = 0;  // bytes of sound it may send before it is told more
    // The track's own length is wanted (its message gives none): the media
    // process decodes it whole beside the playback and tells it (Length,
    // measured).
    bool measure = false;
};
struct Seek {
    qint64 job = 0;
    quint32 epoch = 0;  // sound sent after this is stamped with it
    double seconds = 0;
};
struct Credit {
    qint64 job = 0;
    qint64 total = 0;  // bytes of sound it may have sent in all, from the start
};
struct Release {
    qint64 job = 0;
};
// From the media process.
struct LevelsDone {
    qint64 job = 0;
    double seconds = 0;  // the recording's length as decoded; 0 when not known
    QList<float> levels;
};
struct Failed {
    qint64 job = 0;
    Failure why = Failure::Undecodable;
};
struct Info {
    qint64 job = 0;
    std::optional<QString> title;
    std::optional<QString> artist;
};
struct Cover {
    qint64 job = 0;
    int width = 0;  // 0: none
    int height = 0;
    QByteArray pixels;  // premultiplied ARGB32, width × height × 4
};
struct Prepared {
    qint64 job = 0;
    double seconds = 0;  // the engine's estimate of the length; 0 when it cannot tell
};
struct Pcm {
    qint64 job = 0;
    quint32 epoch = 0;
    qint64 frame = 0;  // where in the track its first sample lies, in samples of one channel
    QByteArray bytes;
};
struct End {
    qint64 job = 0;
    quint32 epoch = 0;
    std::optional<Failure> why;  // none: the end of the track
};
// The engine's estimate of a playback's length, as it changes; or, once,
// `measured`: the length of the whole track as decoded, for a playback that
// asked for it (after its Prepared; 0: it could not be measured).
struct Length {
    qint64 job = 0;
    double seconds = 0;
    bool measured = false;
};
struct Released {
    qint64 job = 0;
};

using Message = std::variant<Levels, Tags, Prepare, Seek, Credit, Release, LevelsDone, Failed, Info, Cover, Prepared,
                             Pcm, End, Length, Released>;
// The job a message is about.
qint64 jobOf(const Message& message);
// Whether a message is one the application sends (else the media process's).
bool fromApplication(const Message& message);
// Whether a message carries a file.
bool carriesFile(const Message& message);

// The bytes of a frame for a message (its header included).
QByteArray encode(const Message& message);
// The message of a frame's bytes (its header included); none when they are
// not a frame of one whole message within its bounds.
std::optional<Message> decode(const char* data, qsizetype size);

// One end of the conversation.
class Channel {
public:
    // Takes the descriptor over (closed with the channel) and makes it
    // non-blocking. `peer` says who speaks at the other end: only messages
    // of that side are taken, and only the application's may carry a file.
    enum class Peer { Application, MediaProcess };
    Channel(int fd, Peer peer);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int fd() const { return m_fd; }
    // Reads what the socket holds now, at most `budget` bytes. False once
    // the other side has closed its end or broken the conversation.
    bool receive(qint64 budget = 256 * 1024);
    // Whether the socket may hold more than the last receive() took.
    bool mayHoldMore() const { return m_mayHoldMore; }
    // The next whole message read, and the descriptor it carried (-1 when
    // none; the caller owns it). None when no whole frame is in, or the
    // conversation is broken.
    std::optional<std::pair<Message, int>> take();
    // Whether the other side broke the conversation (see above), and how.
    bool isBroken() const { return m_broken; }
    QString brokenBecause() const { return m_brokenBecause; }
    // Queues a message, with the descriptor of a file to pass along (-1:
    // none; it stays the caller's, the other side gets its own), and writes
    // what the socket takes now. False when the socket is broken.
    bool send(const Message& message, int passFd = -1);
    // Writes more of what is queued; false when the socket is broken.
    bool flush();
    bool hasQueued() const { return !m_out.empty(); }
    qint64 queuedBytes() const { return m_queuedBytes; }

private:
    void breakOff(const QString& why);
    bool headerFits() const;
    struct Out {
        QByteArray bytes;
        int fd = -1;  // a duplicate, closed once sent
        qsizetype sent = 0;
    };
    int m_fd;
    Peer m_peer;
    QByteArray m_in;
    qsizetype m_inStart = 0;  // what of m_in is taken already
    std::deque<int> m_fds;    // received with frames not yet taken
    std::deque<Out> m_out;
    qint64 m_queuedBytes = 0;
    bool m_broken = false;
    bool m_closed = false;
    bool m_mayHoldMore = false;
    QString m_brokenBecause;
};
}  // namespace MediaWire
