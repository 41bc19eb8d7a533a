#include "mediaworker/audiotags.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tiostream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>

#include "media/imagedecoder.h"

namespace {
// No single read of the tags takes more than this: an item beyond it reads
// short (and does not parse) instead of being copied whole.
constexpr qint64 kMaxTagReadBytes = 16LL * 1024 * 1024;

// A file held in memory as TagLib reads it, without a copy of it: the bytes
// of `whole` from `from` on, after `head` (a rewritten start, or nothing).
// Reads of more than kMaxTagReadBytes give only that much, and move on as
// far as asked.
class BytesStream : public TagLib::IOStream {
public:
    // Bytes laid over what is read at a position (of the stream as read).
    struct Patch {
        qint64 at = 0;
        QByteArray bytes;
    };
    BytesStream(QByteArray head, QByteArray whole, qint64 from, QList<Patch> patches = {})
        : m_head(std::move(head)),
          m_whole(std::move(whole)),
          m_from(std::min<qint64>(from, m_whole.size())),
          m_patches(std::move(patches)) {}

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
        for (const Patch& p : m_patches) {
            const qint64 from = std::max(p.at, m_pos);
            const qint64 to = std::min(p.at + p.bytes.size(), m_pos + give);
            if (from < to)
                std::memcpy(out.data() + (from - m_pos), p.bytes.constData() + (from - p.at), size_t(to - from));
        }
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
    QList<Patch> m_patches;
    qint64 m_pos = 0;
};

// The pictures worth trying as a cover, taken as the tags name them: the
// first few, none too large, within one byte budget. Their bytes are looked
// at in place and copied only when taken.
class PictureBudget {
public:
    // Whether a picture of `size` bytes is taken; counts it when it is.
    bool take(qint64 size) {
        if (m_count >= AudioTags::kCoverTries || size <= 0 || size > AudioTags::kCoverBytes ||
            m_bytes + size > AudioTags::kCoverBudgetBytes)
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

std::optional<PrunedId3> prunedId3(const QByteArray& bytes, bool* walked = nullptr) {
    if (walked)
        *walked = false;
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
        const bool kept = size <= AudioTags::kCoverBytes &&
                          frames.size() + headerBytes + size <= kMaxTagReadBytes &&
                          (named || (picture && budget.take(size)));
        if (kept)
            frames.append(reinterpret_cast<const char*>(p + at), headerBytes + size);
        else
            leftOut = true;
        at += headerBytes + size;
    }
    if (walked)
        *walked = true;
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


// Where a file's reading starts and what is laid over it so that TagLib
// passes over tags it cannot read within bounds: an ID3 tag in front that
// cannot be pruned and is too large is skipped whole; a WAV or AIFF chunk of
// tags, a FLAC comment block or an Ogg comment packet that is too large is
// renamed into something TagLib does not read.
struct Reading {
    QByteArray head;
    qint64 from = 0;
    QList<BytesStream::Patch> patches;
};

qint64 id3End(const uchar* p, qint64 n, qint64 at) {
    if (at + 10 > n || std::memcmp(p + at, "ID3", 3) != 0)
        return at;
    return at + 10 + qint64(syncsafe(p + at + 6)) + ((p[at + 3] == 4 && (p[at + 5] & 0x10)) ? 10 : 0);
}

void boundChunks(const uchar* p, qint64 n, bool bigEndian, Reading& r) {
    constexpr int kMaxChunks = 4096;
    qint64 at = 12;
    for (int count = 0; at + 8 <= n && count < kMaxChunks; ++count) {
        const quint32 size = bigEndian ? qFromBigEndian<quint32>(p + at + 4) : qFromLittleEndian<quint32>(p + at + 4);
        const QByteArrayView id(reinterpret_cast<const char*>(p + at), 4);
        const qint64 inside = std::min<qint64>(size, n - (at + 8));
        if (id == QByteArrayView("id3 ") || id == QByteArrayView("ID3 ")) {
            // An ID3 tag in a chunk: pruned in place as one in front of an
            // MP3 would be (it only shrinks); one that cannot be walked frame
            // by frame is read only when small.
            bool walked = false;
            const QByteArray tag = QByteArray::fromRawData(reinterpret_cast<const char*>(p + at + 8), inside);
            if (const std::optional<PrunedId3> pruned = prunedId3(tag, &walked))
                r.patches.append({at + 8, pruned->head});
            else if (!walked && size > AudioTags::kMaxWholeTagBytes)
                r.patches.append({at, QByteArrayLiteral("JUNK")});
        } else if (id == QByteArrayView("LIST") && size > AudioTags::kMaxWholeTagBytes) {
            r.patches.append({at, QByteArrayLiteral("JUNK")});
        }
        at += 8 + qint64(size) + (size & 1);
    }
}

void boundFlac(const uchar* p, qint64 n, qint64 at, Reading& r) {
    constexpr int kMaxBlocks = 4096;
    at += 4;  // "fLaC"
    for (int count = 0; at + 4 <= n && count < kMaxBlocks; ++count) {
        const uchar header = p[at];
        const qint64 length = (qint64(p[at + 1]) << 16) | (qint64(p[at + 2]) << 8) | p[at + 3];
        if ((header & 0x7f) == 4 && length > AudioTags::kMaxWholeTagBytes)
            r.patches.append({at - r.from + r.head.size(), QByteArray(1, char((header & 0x80) | 1))});  // padding
        if (header & 0x80)
            break;
        at += 4 + length;
    }
}

void boundOgg(const uchar* p, qint64 n, Reading& r) {
    // The comment packet starts the second page; its length is the sum of
    // its lacing values, over as many pages as it spans.
    auto pageData = [&](qint64 page, qint64* data, int* segments) {
        if (page + 27 > n || std::memcmp(p + page, "OggS", 4) != 0)
            return false;
        *segments = p[page + 26];
        *data = page + 27 + *segments;
        return *data <= n;
    };
    qint64 page = 0;
    qint64 data = 0;
    int segments = 0;
    if (!pageData(page, &data, &segments))
        return;
    qint64 size = 0;
    for (int i = 0; i < segments; ++i)
        size += p[page + 27 + i];
    page = data + size;
    if (!pageData(page, &data, &segments))
        return;
    const qint64 packetStart = data;
    qint64 packet = 0;
    for (int pages = 0; pages < 100000; ++pages) {
        qint64 body = 0;
        bool ended = false;
        for (int i = 0; i < segments && !ended; ++i) {
            packet += p[page + 27 + i];
            body += p[page + 27 + i];
            ended = p[page + 27 + i] < 255;
        }
        if (ended || packet > AudioTags::kMaxWholeTagBytes)
            break;
        page = data + body;
        if (!pageData(page, &data, &segments))
            break;
    }
    if (packet > AudioTags::kMaxWholeTagBytes)
        r.patches.append({packetStart, QByteArray(1, '\0')});
}

Reading boundsOf(const QByteArray& bytes) {
    Reading r;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    bool walked = false;
    if (const std::optional<PrunedId3> pruned = prunedId3(bytes, &walked)) {
        r.head = pruned->head;
        r.from = pruned->end;
    } else if (const qint64 end = id3End(p, n, 0); !walked && end > 0 && end - 10 > AudioTags::kMaxWholeTagBytes) {
        r.from = std::min(end, n);
    }
    const qint64 sound = AudioTags::soundStart(bytes);
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0)
        boundChunks(p, n, false, r);
    else if (n >= 12 && std::memcmp(p, "FORM", 4) == 0)
        boundChunks(p, n, true, r);
    else if (n >= 4 && std::memcmp(p, "OggS", 4) == 0)
        boundOgg(p, n, r);
    else if (sound + 4 <= n && std::memcmp(p + sound, "fLaC", 4) == 0 && sound >= r.from)
        boundFlac(p, n, sound, r);
    return r;
}
}  // namespace

namespace {
quint32 oggCrc(const char* data, qsizetype size) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    quint32 crc = 0;
    for (qsizetype i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ quint8(data[i])) & 0xFF];
    return crc;
}

struct OggPage {
    qint64 at = 0;
    qint64 size = 0;  // header, lacing and body
    QByteArrayView lacing;
    qint64 body = 0;  // where its body starts
};

std::optional<OggPage> oggPageAt(const QByteArray& bytes, qint64 at) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    if (at + 27 > bytes.size() || std::memcmp(p + at, "OggS", 4) != 0)
        return std::nullopt;
    OggPage page;
    page.at = at;
    const int segments = p[at + 26];
    if (at + 27 + segments > bytes.size())
        return std::nullopt;
    page.lacing = QByteArrayView(bytes.constData() + at + 27, segments);
    qint64 body = 0;
    for (char l : page.lacing)
        body += quint8(l);
    page.body = at + 27 + segments;
    page.size = 27 + segments + body;
    if (at + page.size > bytes.size())
        return std::nullopt;
    return page;
}

// Pages of one stream's packets, as an Ogg muxer lays them: 255 lacing
// values at most a page, positions only where a packet ends.
QByteArray oggPages(const QList<QByteArray>& packets, const QByteArray& firstHeader, quint32* sequence) {
    QByteArray out;
    QByteArray lacing, body;
    bool continued = false;
    auto flush = [&](bool ended) {
        QByteArray header = firstHeader.left(27);
        header[5] = char(continued ? 1 : 0);
        qToLittleEndian<quint64>(ended ? 0 : ~quint64(0), header.data() + 6);
        qToLittleEndian<quint32>((*sequence)++, header.data() + 18);
        qToLittleEndian<quint32>(0, header.data() + 22);
        header[26] = char(lacing.size());
        QByteArray page = header + lacing + body;
        qToLittleEndian<quint32>(oggCrc(page.constData(), page.size()), page.data() + 22);
        out += page;
        lacing.clear();
        body.clear();
    };
    for (const QByteArray& packet : packets) {
        qsizetype at = 0;
        for (;;) {
            if (lacing.size() == 255) {
                flush(false);
                continued = true;
            }
            const qsizetype take = std::min<qsizetype>(255, packet.size() - at);
            lacing.append(char(take));
            body += packet.mid(at, take);
            at += take;
            if (take < 255)
                break;
        }
        continued = false;
    }
    if (!lacing.isEmpty())
        flush(true);
    return out;
}
}  // namespace

namespace AudioTags {
std::optional<QByteArray> withSmallComments(const QByteArray& bytes) {
    // The first page holds the stream's identification alone.
    const std::optional<OggPage> first = oggPageAt(bytes, 0);
    if (!first || first->lacing.size() != 1)
        return std::nullopt;
    const QByteArrayView ident(bytes.constData() + first->body, quint8(first->lacing[0]));
    int headers = 0;  // header packets after the identification
    QByteArray emptyComments;
    if (ident.startsWith(QByteArrayView("OpusHead"))) {
        headers = 1;
        emptyComments = QByteArray("OpusTags") + QByteArray(8, '\0');
    } else if (ident.startsWith(QByteArrayView("\x01vorbis"))) {
        headers = 2;
        emptyComments = QByteArray("\x03vorbis") + QByteArray(8, '\0') + QByteArray(1, '\x01');
    } else if (ident.startsWith(QByteArrayView("\x7f" "FLAC")) && ident.size() >= 9) {
        headers = (quint8(ident[7]) << 8) | quint8(ident[8]);
        emptyComments = QByteArray("\x84\0\0\x08", 4) + QByteArray(8, '\0');
    } else {
        return std::nullopt;
    }
    if (headers < 1 || headers > 64)
        return std::nullopt;
    // The header packets, over the pages they take; the sound starts on a page of its own.
    QList<QByteArray> packets;
    QByteArray packet;
    qint64 at = first->size;
    qint64 soundAt = -1;
    bool large = false;
    while (soundAt < 0) {
        const std::optional<OggPage> page = oggPageAt(bytes, at);
        if (!page)
            return std::nullopt;
        qint64 from = page->body;
        for (char l : page->lacing) {
            const int n = quint8(l);
            if (packets.isEmpty() && !large && packet.size() + n > kMaxWholeTagBytes) {
                large = true;  // the comments: only their size counts
                if (!packet.isEmpty() && emptyComments.startsWith('\x84'))  // FLAC's: keep its last-block mark
                    emptyComments[0] = char((quint8(packet[0]) & 0x80) | 0x04);
            } else if (!(packets.isEmpty() && large)) {
                packet.append(bytes.constData() + from, n);
            }
            from += n;
            if (n < 255) {
                packets.append(packets.isEmpty() && large ? emptyComments : packet);
                packet.clear();
            }
        }
        at += page->size;
        if (packets.size() >= headers && packet.isEmpty())
            soundAt = at;
        if (packets.size() > headers)
            return std::nullopt;  // sound shares a page with the headers
    }
    if (!large)
        return std::nullopt;
    QByteArray out = bytes.left(first->size);
    quint32 sequence = 1;
    out += oggPages(packets, bytes.mid(first->at, 27), &sequence);
    // The sound's pages as they are, numbered on.
    for (at = soundAt;;) {
        const std::optional<OggPage> page = oggPageAt(bytes, at);
        if (!page)
            break;
        QByteArray copy = bytes.mid(at, page->size);
        at += page->size;
        qToLittleEndian<quint32>(sequence++, copy.data() + 18);
        qToLittleEndian<quint32>(0, copy.data() + 22);
        qToLittleEndian<quint32>(oggCrc(copy.constData(), copy.size()), copy.data() + 22);
        out += copy;
    }
    return out;
}

QString cut(const QString& text, int chars) {
    if (text.size() <= chars)
        return text;
    qsizetype end = chars;
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

qint64 soundStart(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    qint64 at = 0;
    for (int tags = 0; tags < 4; ++tags) {
        const qint64 end = id3End(p, n, at);
        if (end == at)
            break;
        at = std::min(end, n);
        const qint64 limit = std::min<qint64>(n, at + 64 * 1024);
        while (at < limit && p[at] == 0)
            ++at;
    }
    return at;
}

Tags readTags(const QByteArray& bytes) {
    Tags out;
    if (bytes.isEmpty())
        return out;
    Reading reading = boundsOf(bytes);
    BytesStream stream(reading.head, bytes, reading.from, std::move(reading.patches));
    TagLib::FileRef ref(&stream, false);
    if (ref.isNull() || !ref.file() || !ref.file()->isValid())
        return out;
    out.readable = true;
    Walk w = walkFile(ref.file(), ref.tag());
    // Cut before anything else is done with them: trimmed within the cut.
    out.title = w.title ? kept(cut(*w.title, kMaxTextChars * 2)) : std::nullopt;
    out.artist = w.artist ? kept(cut(*w.artist, kMaxTextChars * 2)) : std::nullopt;
    if (out.title)
        out.title = cut(*out.title);
    if (out.artist)
        out.artist = cut(*out.artist);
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
}  // namespace AudioTags
