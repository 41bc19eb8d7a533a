#include "mediaworker/mediaworker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCborArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include "mediaworker/audiolevels.h"
#include "mediaworker/audiotags.h"
#include "mediaworker/gstplayback.h"

namespace {
// A file handed over as a descriptor, read where it lies: mapped, never copied.
struct Mapping {
    void* data = nullptr;
    size_t size = 0;
    ~Mapping() {
        if (data)
            ::munmap(data, size);
    }
};

// What the decoder is given of a file: its sound, past the tags in front of
// it, and an Ogg stream's comments only when they are of a sensible size.
// The decoder never reads tags the tag reader bounds.
QByteArray decodable(const QByteArray& bytes) {
    const qint64 start = AudioTags::soundStart(bytes);
    const QByteArray sound = QByteArray::fromRawData(bytes.constData() + start, bytes.size() - start);
    if (std::optional<QByteArray> smaller = AudioTags::withSmallComments(sound))
        return *smaller;
    return sound;
}

using Mapped = std::pair<QByteArray, std::shared_ptr<const void>>;

// The last file mapped, kept while the process lives: handed over again (the
// same sealed memory, as when a note is played again), it is read where it
// already lies, without the cost of mapping and touching it afresh.
struct LastMapping {
    dev_t device = 0;
    ino_t inode = 0;
    Mapped mapped;
};
LastMapping& lastMapping() {
    static LastMapping last;
    return last;
}
// Only files up to this size are kept.
constexpr qint64 kKeptMappingBytes = 16LL * 1024 * 1024;

// The bytes of a descriptor (closed here), and what keeps them readable.
Mapped mapped(int fd) {
    Mapped out;
    if (fd < 0)
        return out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= MediaWorker::kMaxFileBytes) {
        LastMapping& last = lastMapping();
        // Only bytes that can no longer change are kept.
        const int seals = ::fcntl(fd, F_GET_SEALS);
        const int fixed = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
        const bool sealed = seals >= 0 && (seals & fixed) == fixed;
        if (sealed && last.mapped.second && last.device == st.st_dev && last.inode == st.st_ino &&
            last.mapped.first.size() == st.st_size) {
            ::close(fd);
            return last.mapped;
        }
        auto mapping = std::make_shared<Mapping>();
        void* data = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            mapping->data = data;
            mapping->size = size_t(st.st_size);
            out.first = QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(st.st_size));
            out.second = std::move(mapping);
            if (sealed && st.st_size <= kKeptMappingBytes)
                last = LastMapping{st.st_dev, st.st_ino, out};
        }
    }
    ::close(fd);
    return out;
}

QString text(const QCborMap& frame, const char* key) { return frame.value(QLatin1String(key)).toString(); }
double number(const QCborMap& frame, const char* key, double fallback = 0) {
    const QCborValue v = frame.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : v.isInteger() ? double(v.toInteger()) : fallback;
}
qint64 integer(const QCborMap& frame, const char* key) { return frame.value(QLatin1String(key)).toInteger(); }
}  // namespace

MediaWorker::MediaWorker(int socketFd, QObject* parent)
    : QObject(parent),
      m_channel(std::make_unique<MediaWire::Channel>(socketFd)),
      m_read(socketFd, QSocketNotifier::Read),
      m_write(socketFd, QSocketNotifier::Write) {
    m_write.setEnabled(false);
    connect(&m_read, &QSocketNotifier::activated, this, &MediaWorker::readable);
    connect(&m_write, &QSocketNotifier::activated, this, [this] {
        if (!m_channel->flush())
            leave();
        m_write.setEnabled(m_channel->hasQueued());
    });
    m_ticks.setTimerType(Qt::PreciseTimer);
    m_ticks.setInterval(kTickMs);
    connect(&m_ticks, &QTimer::timeout, this, &MediaWorker::tick);
}

MediaWorker::~MediaWorker() = default;

void MediaWorker::leave() {
    // Nobody is listening: nothing of this process is worth tidying up.
    ::_exit(0);
}

void MediaWorker::readable() {
    const bool open = m_channel->receive();
    while (std::optional<std::pair<QCborMap, int>> frame = m_channel->take())
        handle(frame->first, frame->second);
    if (!open)
        leave();
}

void MediaWorker::send(const QCborMap& frame) {
    if (!m_channel->send(frame))
        leave();
    m_write.setEnabled(m_channel->hasQueued());
}

void MediaWorker::handle(const QCborMap& frame, int fd) {
    const QString type = text(frame, "t");
    if (type == QLatin1String("levels"))
        levels(frame, fd);
    else if (type == QLatin1String("tags"))
        tags(frame, fd);
    else if (type == QLatin1String("prepare"))
        prepare(frame, fd);
    else {
        if (fd >= 0)
            ::close(fd);
        command(frame);
    }
}

void MediaWorker::levels(const QCborMap& frame, int fd) {
    const qint64 job = integer(frame, "job");
    auto [bytes, owner] = mapped(fd);
    QCborMap reply{{QStringLiteral("t"), QStringLiteral("levels")}, {QStringLiteral("job"), job}};
    QElapsedTimer clock;
    clock.start();
    const int deadlineMs = int(AudioLevels::kDecodeSeconds * 1000);
    const std::optional<AudioLevels::Result> result = AudioLevels::decodeAndReduce(
        decodable(bytes), int(integer(frame, "buckets")), AudioLevels::kMaxSamples, deadlineMs, owner);
    if (result) {
        QCborArray levels;
        for (float v : result->levels)
            levels.append(double(v));
        reply.insert(QStringLiteral("levels"), levels);
        reply.insert(QStringLiteral("seconds"), result->seconds);
    } else {
        reply.insert(QStringLiteral("error"), clock.hasExpired(deadlineMs) ? QStringLiteral("deadline")
                                                                             : QStringLiteral("no audio could be decoded"));
    }
    send(reply);
}

void MediaWorker::tags(const QCborMap& frame, int fd) {
    const qint64 job = integer(frame, "job");
    auto [bytes, owner] = mapped(fd);
    AudioTags::Tags tags = AudioTags::readTags(bytes);
    QCborMap info{{QStringLiteral("t"), QStringLiteral("info")}, {QStringLiteral("job"), job}};
    if (tags.title)
        info.insert(QStringLiteral("title"), *tags.title);
    if (tags.artist)
        info.insert(QStringLiteral("artist"), *tags.artist);
    send(info);
    QCborMap cover{{QStringLiteral("t"), QStringLiteral("cover")}, {QStringLiteral("job"), job}};
    if (!tags.pictures.isEmpty()) {
        QImage image = AudioTags::decodeCover(tags.pictures, int(integer(frame, "coverBudgetMs")))
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!image.isNull()) {
            cover.insert(QStringLiteral("width"), image.width());
            cover.insert(QStringLiteral("height"), image.height());
            QByteArray pixels;
            pixels.reserve(qsizetype(image.width()) * image.height() * 4);
            for (int y = 0; y < image.height(); ++y)
                pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
            cover.insert(QStringLiteral("pixels"), pixels);
        }
    }
    send(cover);
}

void MediaWorker::prepare(const QCborMap& frame, int fd) {
    const qint64 job = integer(frame, "job");
    auto [bytes, owner] = mapped(fd);
    Play& play = m_plays[job];
    play.playback = GstPlayback::prepare(decodable(bytes), text(frame, "sink"), owner);
    GstPlayback* playback = play.playback.get();
    connect(playback, &GstPlayback::prepared, this, [this, job, playback](bool ok, const QString& error, bool noOutput) {
        send({{QStringLiteral("t"), QStringLiteral("prepared")},
              {QStringLiteral("job"), job},
              {QStringLiteral("ok"), ok},
              {QStringLiteral("error"), error},
              {QStringLiteral("noOutput"), noOutput},
              {QStringLiteral("duration"), ok ? playback->duration() : 0.0}});
        if (!ok)
            m_plays.erase(job);
    });
    connect(playback, &GstPlayback::finished, this, [this, job](const QString& error) {
        send({{QStringLiteral("t"), QStringLiteral("finished")}, {QStringLiteral("job"), job}, {QStringLiteral("error"), error}});
    });
}

void MediaWorker::command(const QCborMap& frame) {
    const qint64 job = integer(frame, "job");
    const QString type = text(frame, "t");
    auto it = m_plays.find(job);
    if (it == m_plays.end() || !it->second.playback)
        return;
    GstPlayback& playback = *it->second.playback;
    it->second.seq = std::max(it->second.seq, integer(frame, "seq"));
    if (type == QLatin1String("release")) {
        m_plays.erase(it);
    } else if (type == QLatin1String("play")) {
        playback.play();
        it->second.from = playback.position();
        it->second.since.start();
    } else if (type == QLatin1String("pause")) {
        playback.pause();
    } else if (type == QLatin1String("seek")) {
        playback.setPosition(number(frame, "seconds"));
    } else if (type == QLatin1String("rate")) {
        playback.setRate(number(frame, "rate", 1.0));
    } else if (type == QLatin1String("volume")) {
        playback.setVolume(number(frame, "volume", 1.0));
    }
    if (!m_ticks.isActive())
        m_ticks.start();
    tick();
}

void MediaWorker::tick() {
    bool playing = false;
    bool starting = false;
    for (auto& [job, play] : m_plays) {
        if (!play.playback || !play.playback->isReady())
            continue;
        playing = playing || play.playback->isPlaying();
        if (play.from >= 0 && play.playback->isPlaying()) {
            if (play.playback->position() > play.from || play.since.hasExpired(kStartingMs))
                play.from = -1;
            else
                starting = true;
        }
        send({{QStringLiteral("t"), QStringLiteral("position")},
              {QStringLiteral("job"), job},
              {QStringLiteral("seq"), play.seq},
              {QStringLiteral("playing"), play.playback->isPlaying()},
              {QStringLiteral("position"), play.playback->position()},
              {QStringLiteral("duration"), play.playback->duration()}});
    }
    if (!playing)
        m_ticks.stop();
    else
        m_ticks.setInterval(starting ? kStartingTickMs : kTickMs);
}
