#include "media/audioartwork.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/aifffile.h>
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QList>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <memory>

#include "media/imagedecoder.h"
#include "media/mediadownload.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "platform/clock.h"
#include "platform/futureresult.h"

namespace {
// Decoded covers, least recently used out first, costing their bytes.
QCache<QString, QImage>& artCache() {
    static QCache<QString, QImage> c(AudioArtwork::kCoverCacheBytes);
    return c;
}
QSet<QString>& artFailed() {
    static QSet<QString> s;
    return s;
}
QHash<QString, AudioArtwork::TrackInfo>& infoCache() {
    static QHash<QString, AudioArtwork::TrackInfo> m;
    return m;
}
QSet<QString>& infoFailed() {
    static QSet<QString> s;
    return s;
}

// One reading of a fetched address: its title and artist, told once the
// tags are read, then its cover, once the pictures have been tried.
struct Reading {
    QFuture<AudioArtwork::TrackInfo> info;
    QFuture<QImage> cover;
};
// Readings under way, by the address fetched (MediaPaths::fetchable).
QHash<QString, Reading>& inFlight() {
    static QHash<QString, Reading> m;
    return m;
}
QString workKey(const QUrl& fetched) { return fetched.toString(QUrl::FullyEncoded); }

// No single read of the tags takes more than this: an item beyond it reads
// short (and does not parse) instead of being copied whole.
constexpr qint64 kMaxTagReadBytes = 16LL * 1024 * 1024;

// A file held in memory as TagLib reads it, without a copy of it: the bytes
// of `whole` from `from` on, after `head` (a rewritten start, or nothing).
// Reads of more than kMaxTagReadBytes give only that much, and move on as
// far as asked.
class BytesStream : public TagLib::IOStream {
public:
    BytesStream(QByteArray head, QByteArray whole, qint64 from)
        : m_head(std::move(head)), m_whole(std::move(whole)), m_from(std::min<qint64>(from, m_whole.size())) {}

    TagLib::FileName name() const override { return ""; }
    TagLib::ByteVector readBlock(unsigned long length) override {
        const qint64 size = total();
        const qint64 want = std::min<qint64>(qint64(length), std::max<qint64>(0, size - m_pos));
        const qint64 give = std::min(want, kMaxTagReadBytes);
        TagLib::ByteVector out(static_cast<unsigned int>(give), '\0');
        qint64 at = m_pos;
        qint64 done = 0;
        if (at < m_head.size() && done < give) {
            const qint64 n = std::min(give - done, m_head.size() - at);
            std::memcpy(out.data() + done, m_head.constData() + at, size_t(n));
            done += n;
            at += n;
        }
        if (done < give)
            std::memcpy(out.data() + done, m_whole.constData() + m_from + (at - m_head.size()), size_t(give - done));
        m_pos += want;
        return out;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p) override {
        const qint64 base = p == Beginning ? 0 : p == Current ? m_pos : total();
        m_pos = std::max<qint64>(0, base + offset);
    }
    long tell() const override { return long(m_pos); }
    long length() override { return long(total()); }
    void truncate(long) override {}

private:
    qint64 total() const { return m_head.size() + (m_whole.size() - m_from); }
    QByteArray m_head;
    QByteArray m_whole;
    qint64 m_from = 0;
    qint64 m_pos = 0;
};

// The pictures worth trying as a cover, taken as the tags name them: the
// first few, none too large, within one byte budget. Their bytes are looked
// at in place and copied only when taken.
class PictureBudget {
public:
    // Whether a picture of `size` bytes is taken; counts it when it is.
    bool take(qint64 size) {
        if (m_count >= AudioArtwork::kCoverTries || size <= 0 || size > AudioArtwork::kCoverBytes ||
            m_bytes + size > AudioArtwork::kCoverBudgetBytes)
            return false;
        ++m_count;
        m_bytes += size;
        return true;
    }

private:
    int m_count = 0;
    qint64 m_bytes = 0;
};

// An ID3v2 tag at the start of a file (an MP3's) with only what is read
// from it: its title and artist frames and the pictures PictureBudget takes,
// no frame over kCoverBytes and no more than kMaxTagReadBytes in all; every
// other frame is left out. Nothing when the file
// has no such tag, nothing is left out, or the tag cannot be walked frame by
// frame (then TagLib reads it as it is, within kMaxTagReadBytes a read).
struct PrunedId3 {
    QByteArray head;  // the tag as TagLib is to read it
    qint64 end = 0;   // where the tag ended in the file
};

quint32 syncsafe(const uchar* p) { return (quint32(p[0] & 0x7f) << 21) | (quint32(p[1] & 0x7f) << 14) | (quint32(p[2] & 0x7f) << 7) | quint32(p[3] & 0x7f); }

std::optional<PrunedId3> prunedId3(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    if (n < 10 || std::memcmp(p, "ID3", 3) != 0)
        return std::nullopt;
    const int major = p[3];
    const uchar flags = p[5];
    if (major < 2 || major > 4 || (p[6] | p[7] | p[8] | p[9]) & 0x80)
        return std::nullopt;
    // Unsynchronised (2.2, 2.3) or compressed (2.2) tags are stored in
    // another form than their frames' sizes count.
    if (major < 4 && (flags & 0x80))
        return std::nullopt;
    if (major == 2 && (flags & 0x40))
        return std::nullopt;
    const qint64 tagEnd = 10 + qint64(syncsafe(p + 6));
    const qint64 fileEnd = tagEnd + ((major == 4 && (flags & 0x10)) ? 10 : 0);
    if (tagEnd > n)
        return std::nullopt;
    qint64 at = 10;
    if (major >= 3 && (flags & 0x40)) {  // an extended header: left out
        if (at + 4 > tagEnd)
            return std::nullopt;
        at += major == 3 ? 4 + qint64(qFromBigEndian<quint32>(p + at)) : qint64(syncsafe(p + at));
    }
    const int idBytes = major == 2 ? 3 : 4;
    const int headerBytes = major == 2 ? 6 : 10;
    const auto isId = [&](qint64 i) {
        if (i + idBytes > tagEnd)
            return false;
        for (int k = 0; k < idBytes; ++k)
            if (!((p[i + k] >= 'A' && p[i + k] <= 'Z') || (p[i + k] >= '0' && p[i + k] <= '9')))
                return false;
        return true;
    };
    // Where a frame of that size that starts at `i` ends, when a frame,
    // padding or the tag's end follows it.
    const auto endsWell = [&](qint64 i, qint64 size) {
        const qint64 next = i + headerBytes + size;
        return next <= tagEnd && (next == tagEnd || p[next] == 0 || isId(next));
    };
    QByteArray frames;
    bool leftOut = false;
    PictureBudget budget;
    while (at + headerBytes <= tagEnd && p[at] != 0) {
        if (!isId(at))
            return std::nullopt;
        qint64 size = 0;
        if (major == 2) {
            size = (qint64(p[at + 3]) << 16) | (qint64(p[at + 4]) << 8) | p[at + 5];
        } else if (major == 3) {
            size = qFromBigEndian<quint32>(p + at + 4);
        } else {
            size = syncsafe(p + at + 4);
            // Some writers store 2.4 frame sizes as plain numbers.
            const qint64 plain = qFromBigEndian<quint32>(p + at + 4);
            if (!endsWell(at, size) && endsWell(at, plain))
                size = plain;
        }
        if (!endsWell(at, size))
            return std::nullopt;
        const QByteArrayView id(reinterpret_cast<const char*>(p + at), idBytes);
        const bool named = id == QByteArrayView("TIT2") || id == QByteArrayView("TPE1") ||
                           id == QByteArrayView("TT2") || id == QByteArrayView("TP1");
        const bool picture = id == QByteArrayView("APIC") || id == QByteArrayView("PIC");
        const bool kept = size <= AudioArtwork::kCoverBytes &&
                          frames.size() + headerBytes + size <= kMaxTagReadBytes &&
                          (named || (picture && budget.take(size)));
        if (kept)
            frames.append(reinterpret_cast<const char*>(p + at), headerBytes + size);
        else
            leftOut = true;
        at += headerBytes + size;
    }
    if (!leftOut)
        return std::nullopt;
    PrunedId3 out;
    out.end = fileEnd;
    out.head = QByteArray(reinterpret_cast<const char*>(p), 10) + frames;
    out.head[5] = char(flags & ~0x50);  // no extended header, no footer
    const quint32 size = quint32(frames.size());
    for (int i = 0; i < 4; ++i)
        out.head[6 + i] = char((size >> (7 * (3 - i))) & 0x7f);
    return out;
}

QString toQt(const TagLib::String& s) { return QString::fromUtf8(s.toCString(true)); }

// A kept value: trimmed, and absent when nothing is left.
std::optional<QString> kept(const QString& raw) {
    const QString t = raw.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

struct Walk {
    std::optional<QString> title;
    std::optional<QString> artist;
    QList<QByteArray> pictures;
    PictureBudget budget;

    void picture(const TagLib::ByteVector& data) {
        // Looked at in place: a picture passed over is never copied.
        if (budget.take(data.size()))
            pictures.append(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    }
};

void walkId3(const TagLib::ID3v2::Tag* tag, Walk& w) {
    if (!tag)
        return;
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const TagLib::ByteVector id = frame->frameID();
        if (id == "TIT2")
            w.title = toQt(frame->toString());
        else if (id == "TPE1")
            w.artist = toQt(frame->toString());
        else if (id == "APIC")
            if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                w.picture(pic->picture());
    }
}

void walkXiph(const TagLib::Ogg::XiphComment* tag, Walk& w) {
    if (!tag)
        return;
    const TagLib::Ogg::FieldListMap fields = tag->fieldListMap();
    if (fields.contains("TITLE") && !fields["TITLE"].isEmpty())
        w.title = toQt(fields["TITLE"].back());
    if (fields.contains("ARTIST") && !fields["ARTIST"].isEmpty())
        w.artist = toQt(fields["ARTIST"].back());
    for (const TagLib::FLAC::Picture* p : const_cast<TagLib::Ogg::XiphComment*>(tag)->pictureList())
        w.picture(p->data());
}

Walk walkFile(TagLib::File* file, TagLib::Tag* generic) {
    Walk w;
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        walkId3(mpeg->ID3v2Tag(), w);
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        walkId3(wav->ID3v2Tag(), w);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        walkId3(aiff->tag(), w);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = mp4->tag();
        if (tag) {
            if (tag->contains("\251nam") && !tag->item("\251nam").toStringList().isEmpty())
                w.title = toQt(tag->item("\251nam").toStringList().back());
            if (tag->contains("\251ART") && !tag->item("\251ART").toStringList().isEmpty())
                w.artist = toQt(tag->item("\251ART").toStringList().back());
            if (tag->contains("covr"))
                for (const TagLib::MP4::CoverArt& art : tag->item("covr").toCoverArtList())
                    w.picture(art.data());
        }
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        walkXiph(flac->xiphComment(), w);
        for (const TagLib::FLAC::Picture* p : flac->pictureList())
            w.picture(p->data());
    } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        walkXiph(vorbis->tag(), w);
    } else if (generic) {
        if (!generic->title().isEmpty())
            w.title = toQt(generic->title());
        if (!generic->artist().isEmpty())
            w.artist = toQt(generic->artist());
    }
    return w;
}

template <typename T>
void fulfil(const std::shared_ptr<QPromise<T>>& promise, T value) {
    promise->addResult(std::move(value));
    promise->finish();
}

// Reads one fetched file into the promises every load of its address waits
// on: its title and artist once the tags are read, then its cover once the
// pictures have been tried. Nothing read (the fetch failed or ended without
// a result) is no tags.
QCoro::Task<> readInto(std::shared_ptr<QPromise<AudioArtwork::TrackInfo>> info,
                       std::shared_ptr<QPromise<QImage>> cover, QString key, QUrl url) {
    const QFuture<MediaFetchResult> fetching = MediaDownload::fetch(url, MediaLimits::kMusicBytes);
    std::optional<MediaFetchResult> fetched = co_await FutureResult::of(fetching);
    AudioArtwork::Tags tags;
    if (fetched && fetched->ok()) {
        QFuture<AudioArtwork::Tags> reading = QtConcurrent::run(&AudioArtwork::readTags, fetched->bytes);
        // The bytes are dropped once the tags are read.
        fetched.reset();
        if (std::optional<AudioArtwork::Tags> read = co_await FutureResult::of(reading))
            tags = std::move(*read);
    }
    fulfil(info, AudioArtwork::TrackInfo{tags.title, tags.artist});
    QImage image;
    if (!tags.pictures.isEmpty()) {
        QFuture<QImage> decoding = QtConcurrent::run(&AudioArtwork::decodeCover, std::move(tags.pictures),
                                                     Clock::scaledMs(AudioArtwork::kCoverBudgetSeconds));
        image = (co_await FutureResult::of(decoding)).value_or(QImage());
    }
    inFlight().remove(key);
    fulfil(cover, std::move(image));
}

// One reading per fetched address: spellings of one file (the media host in
// capitals, the media host or the service's "/media/") share it. Waiters
// only wait on its futures; the reading itself is this file's coroutine, so
// no continuation is ever attached to the download that others share.
Reading readingOf(const QUrl& url) {
    const QString key = workKey(url);
    if (auto it = inFlight().constFind(key); it != inFlight().constEnd())
        return *it;
    auto info = std::make_shared<QPromise<AudioArtwork::TrackInfo>>();
    auto cover = std::make_shared<QPromise<QImage>>();
    info->start();
    cover->start();
    const Reading reading{info->future(), cover->future()};
    inFlight().insert(key, reading);
    QCoro::Task<> task = readInto(info, cover, key, url);
    Q_UNUSED(task);
    return reading;
}
}  // namespace

namespace AudioArtwork {
Tags readTags(const QByteArray& bytes) {
    Tags out;
    if (bytes.isEmpty())
        return out;
    const std::optional<PrunedId3> pruned = prunedId3(bytes);
    BytesStream stream(pruned ? pruned->head : QByteArray(), bytes, pruned ? pruned->end : 0);
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull() || !ref.file() || !ref.file()->isValid())
        return out;
    out.readable = true;
    Walk w = walkFile(ref.file(), ref.tag());
    out.title = w.title ? kept(*w.title) : std::nullopt;
    out.artist = w.artist ? kept(*w.artist) : std::nullopt;
    out.pictures = std::move(w.pictures);
    return out;
}

QImage decodeCover(const QList<QByteArray>& pictures, int budgetMs) {
    const QDeadlineTimer deadline(budgetMs);
    ImageDecoder::Limits limits;
    limits.maxOutputBytes = 4LL * kCoverPixels * kCoverPixels * 4;  // room for a long thin cover
    for (const QByteArray& picture : pictures) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        limits.timeBudgetMs = int(left);
        ImageDecoder::Result decoded = ImageDecoder::decode(picture, QSize(kCoverPixels, kCoverPixels), limits);
        if (decoded.outcome == ImageDecoder::Outcome::Decoded)
            return std::move(decoded.image);
    }
    return {};
}

std::optional<QImage> cached(const QString& urlString) {
    const QImage* image = artCache().object(urlString);
    return image ? std::optional<QImage>(*image) : std::nullopt;
}

qint64 cachedCoverBytes() { return artCache().totalCost(); }

std::optional<TrackInfo> cachedInfo(const QString& urlString) {
    auto it = infoCache().constFind(urlString);
    return it == infoCache().constEnd() ? std::nullopt : std::optional<TrackInfo>(*it);
}

bool isLoading(const QString& urlString) {
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    return url && inFlight().contains(workKey(*url));
}

QCoro::Task<std::optional<QImage>> load(QString urlString) {
    if (std::optional<QImage> hit = cached(urlString))
        co_return hit;
    if (artFailed().contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    const QFuture<QImage> reading = readingOf(*url).cover;
    const QImage cover = (co_await FutureResult::of(reading)).value_or(QImage());
    if (std::optional<QImage> hit = cached(urlString))
        co_return hit;
    if (cover.isNull()) {
        artFailed().insert(urlString);
        co_return std::nullopt;
    }
    artCache().insert(urlString, new QImage(cover), cover.sizeInBytes());
    co_return cover;
}

QCoro::Task<std::optional<TrackInfo>> loadInfo(QString urlString) {
    if (std::optional<TrackInfo> hit = cachedInfo(urlString))
        co_return hit;
    if (infoFailed().contains(urlString))
        co_return std::nullopt;
    const std::optional<QUrl> url = MediaPaths::fetchable(urlString);
    if (!url)
        co_return std::nullopt;
    const QFuture<TrackInfo> reading = readingOf(*url).info;
    const TrackInfo info = (co_await FutureResult::of(reading)).value_or(TrackInfo{});
    if (std::optional<TrackInfo> hit = cachedInfo(urlString))
        co_return hit;
    if (!info.title && !info.artist) {
        infoFailed().insert(urlString);
        co_return std::nullopt;
    }
    infoCache().insert(urlString, info);
    co_return info;
}

void clearForTests() {
    artCache().clear();
    artFailed().clear();
    infoCache().clear();
    infoFailed().clear();
}
}  // namespace AudioArtwork
