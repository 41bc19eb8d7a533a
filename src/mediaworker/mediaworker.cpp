#include "mediaworker/mediaworker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cmath>

#include "mediaworker/audiolevels.h"
#include "mediaworker/audiotags.h"
#include "mediaworker/pcmstream.h"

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
// Only files up to this size are kept; a job that reads the whole file has
// their pages put in place at once (one call instead of a fault a page).
constexpr qint64 kKeptMappingBytes = 16LL * 1024 * 1024;

// How a job reads its file: all of it (a waveform), or only where it looks
// (tags; a playback, which sounds after its first part): those pages come
// in as they are read, on the reading thread.
enum class Reading { Whole, AsNeeded };

// The bytes of a descriptor (closed here), and what keeps them readable.
Mapped mapped(int fd, Reading reading) {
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
        const bool small = st.st_size <= kKeptMappingBytes;
        const int populate = small && reading == Reading::Whole ? MAP_POPULATE : 0;
        void* data = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | populate, fd, 0);
        if (data != MAP_FAILED) {
            mapping->data = data;
            mapping->size = size_t(st.st_size);
            out.first = QByteArray::fromRawData(static_cast<const char*>(data), qsizetype(st.st_size));
            out.second = std::move(mapping);
            if (sealed && small)
                last = LastMapping{st.st_dev, st.st_ino, out};
        }
    }
    ::close(fd);
    return out;
}
}  // namespace

MediaWorker::MediaWorker(int socketFd, QObject* parent)
    : QObject(parent),
      m_channel(std::make_unique<MediaWire::Channel>(socketFd, MediaWire::Channel::Peer::Application)),
      m_read(socketFd, QSocketNotifier::Read),
      m_write(socketFd, QSocketNotifier::Write) {
    m_write.setEnabled(false);
    connect(&m_read, &QSocketNotifier::activated, this, &MediaWorker::readable);
    connect(&m_write, &QSocketNotifier::activated, this, [this] {
        if (!m_channel->flush())
            leave();
        m_write.setEnabled(m_channel->hasQueued());
        // What waited for room on the socket goes on.
        if (!m_channel->hasQueued())
            for (auto& [job, play] : m_plays)
                stream(job);
    });
}

MediaWorker::~MediaWorker() = default;

void MediaWorker::leave() {
    // Nobody is listening: nothing of this process is worth tidying up.
    ::_exit(0);
}

void MediaWorker::readable() {
    const bool open = m_channel->receive();
    while (std::optional<std::pair<MediaWire::Message, int>> message = m_channel->take())
        handle(message->first, message->second);
    if (!open)
        leave();
}

void MediaWorker::send(const MediaWire::Message& message) {
    if (!m_channel->send(message))
        leave();
    m_write.setEnabled(m_channel->hasQueued());
}

void MediaWorker::handle(const MediaWire::Message& message, int fd) {
    if (const auto* m = std::get_if<MediaWire::Levels>(&message))
        levels(*m, fd);
    else if (const auto* m = std::get_if<MediaWire::Tags>(&message))
        tags(*m, fd);
    else if (const auto* m = std::get_if<MediaWire::Prepare>(&message))
        prepare(*m, fd);
    else if (const auto* m = std::get_if<MediaWire::Credit>(&message)) {
        if (auto it = m_plays.find(m->job); it != m_plays.end()) {
            it->second.credit = std::max(it->second.credit, m->total);
            stream(m->job);
        }
    } else if (const auto* m = std::get_if<MediaWire::Seek>(&message)) {
        if (auto it = m_plays.find(m->job); it != m_plays.end() && it->second.stream) {
            it->second.epoch = m->epoch;
            it->second.ended = false;
            it->second.stream->seek(m->seconds);
            stream(m->job);
        }
    } else if (const auto* m = std::get_if<MediaWire::Release>(&message)) {
        m_plays.erase(m->job);
        send(MediaWire::Released{m->job});
    }
}

void MediaWorker::levels(const MediaWire::Levels& job, int fd) {
    auto [bytes, owner] = mapped(fd, Reading::Whole);
    QElapsedTimer clock;
    clock.start();
    const int deadlineMs = int(AudioLevels::kDecodeSeconds * 1000);
    const std::optional<AudioLevels::Result> result =
        AudioLevels::decodeAndReduce(decodable(bytes), job.buckets, AudioLevels::kMaxSamples, deadlineMs, owner);
    if (result && !result->levels.isEmpty())
        send(MediaWire::LevelsDone{job.job, result->seconds, result->levels.mid(0, MediaWire::kMaxLevels)});
    else
        send(MediaWire::Failed{job.job, bytes.isEmpty()                ? MediaWire::Failure::NoData
                                        : clock.hasExpired(deadlineMs) ? MediaWire::Failure::TooSlow
                                                                       : MediaWire::Failure::Undecodable});
}

void MediaWorker::tags(const MediaWire::Tags& job, int fd) {
    auto [bytes, owner] = mapped(fd, Reading::AsNeeded);
    AudioTags::Tags tags = AudioTags::readTags(bytes);
    send(MediaWire::Info{job.job, tags.title, tags.artist});
    MediaWire::Cover cover{job.job, 0, 0, {}};
    if (!tags.pictures.isEmpty()) {
        const QImage image = AudioTags::decodeCover(tags.pictures, job.coverBudgetMs)
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (!image.isNull() && image.width() <= MediaWire::kMaxCoverSide && image.height() <= MediaWire::kMaxCoverSide) {
            cover.width = image.width();
            cover.height = image.height();
            cover.pixels.reserve(qsizetype(image.width()) * image.height() * 4);
            for (int y = 0; y < image.height(); ++y)
                cover.pixels.append(reinterpret_cast<const char*>(image.constScanLine(y)), qsizetype(image.width()) * 4);
        }
    }
    send(cover);
}

void MediaWorker::prepare(const MediaWire::Prepare& job, int fd) {
    auto [bytes, owner] = mapped(fd, Reading::AsNeeded);
    Play& play = m_plays[job.job];
    play.credit = job.credit;
    play.stream = PcmStream::prepare(decodable(bytes), owner);
    PcmStream* stream = play.stream.get();
    const qint64 id = job.job;
    connect(stream, &PcmStream::prepared, this, [this, id, stream](bool ok, MediaWire::Failure why) {
        auto it = m_plays.find(id);
        if (it == m_plays.end() || it->second.stream.get() != stream)
            return;
        if (!ok) {
            m_plays.erase(it);
            send(MediaWire::Failed{id, why});
            return;
        }
        it->second.length = stream->duration();
        it->second.prepared = true;
        send(MediaWire::Prepared{id, it->second.length});
        if (const std::optional<double> measured = std::exchange(it->second.measured, std::nullopt))
            send(MediaWire::Length{id, *measured, true});
        this->stream(id);
    });
    connect(stream, &PcmStream::available, this, [this, id] { this->stream(id); });
    if (job.measure) {
        // Beside the playback's own decode, from the start: told once the
        // track is known to decode (after Prepared), and only once.
        connect(stream, &PcmStream::measured, this, [this, id, stream](double seconds) {
            auto it = m_plays.find(id);
            if (it == m_plays.end() || it->second.stream.get() != stream)
                return;
            if (it->second.prepared)
                send(MediaWire::Length{id, seconds, true});
            else
                it->second.measured = seconds;
        });
        stream->measure();
    }
}

void MediaWorker::stream(qint64 job) {
    auto it = m_plays.find(job);
    if (it == m_plays.end() || !it->second.stream || !it->second.stream->isReady())
        return;
    Play& play = it->second;
    // The socket takes what the application reads; no more is decoded
    // meanwhile.
    while (!play.ended && play.sent < play.credit && m_channel->queuedBytes() < MediaWire::kMaxPcmBytes) {
        std::optional<PcmStream::Chunk> chunk =
            play.stream->pull(std::min<qint64>(MediaWire::kMaxPcmBytes, play.credit - play.sent));
        if (!chunk) {
            if (play.stream->atEnd()) {
                play.ended = true;
                send(MediaWire::End{job, play.epoch, play.stream->error()});
            }
            break;
        }
        play.sent += chunk->bytes.size();
        send(MediaWire::Pcm{job, play.epoch, chunk->frame, std::move(chunk->bytes)});
        // The engine's estimate of the length, as it changes.
        if (const double now = play.stream->duration(); now > 0 && std::abs(now - play.length) > 0.01) {
            play.length = now;
            send(MediaWire::Length{job, now});
        }
    }
}
