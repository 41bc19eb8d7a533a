/*
 * Tells from a file's bytes which kind of audio it is, or why it is refused: a Verdict carries a
 * kind or a reason. of() steps over leading ID3 tags, tries the formats that may follow them, then
 * goes by container signatures. Ogg, WAV and AIFF containers are opened far enough to check the
 * codec inside. What matches nothing gets a name for the log from refusalOf().
 */
#include "media/audiokind.h"

#include <QByteArrayView>
#include <QtEndian>
#include <cstring>

namespace AudioKind {
namespace {
using Bytes = QByteArrayView;

// False when the bytes end before the signature does, so callers need no length check of their
// own. The length comes from strlen(), so a signature cannot contain a zero byte.
bool at(Bytes b, qsizetype offset, const char* magic) {
    const qsizetype n = qsizetype(std::strlen(magic));
    return offset >= 0 && b.size() >= offset + n && std::memcmp(b.data() + offset, magic, size_t(n)) == 0;
}

const uchar* u(Bytes b) { return reinterpret_cast<const uchar*>(b.data()); }

// An MPEG audio frame header (layers I to III; AAC's ADTS, layer 0, is not one).
bool mpegFrame(Bytes b, qsizetype i) {
    if (b.size() < i + 4)
        return false;
    const uchar* p = u(b) + i;
    // Eleven sync bits, then no reserved version, layer, bitrate or sample rate. FF FB 90 passes
    // with layer bits 1 (layer III); FF F1 has layer bits 0 and fails.
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 && ((p[1] >> 3) & 3) != 1 && ((p[1] >> 1) & 3) != 0 &&
           (p[2] >> 4) != 15 && ((p[2] >> 2) & 3) != 3;
}

quint32 syncsafe(const uchar* p) {
    // Each byte gives seven bits: 00 00 02 01 is 2 * 128 + 1 = 257.
    return (quint32(p[0] & 0x7f) << 21) | (quint32(p[1] & 0x7f) << 14) | (quint32(p[2] & 0x7f) << 7) | quint32(p[3] & 0x7f);
}

// What an Ogg stream's first packet says it holds.
Verdict ogg(Bytes b) {
    if (b.size() < 27)
        return {std::nullopt, QStringLiteral("cut off")};
    // A page header has 27 fixed bytes, the last of them counting the one-byte segment entries
    // that follow. With one entry the packet starts at 28.
    const qsizetype first = 27 + u(b)[26];
    // The FLAC literal is in two parts because F is a hex digit and would be read as part of the
    // escape.
    if (at(b, first, "OpusHead") || at(b, first, "\x01vorbis") || at(b, first, "\x7f" "FLAC"))
        return {Kind::Ogg, {}};
    if (at(b, first, "\x80theora"))
        return {std::nullopt, QStringLiteral("video")};
    return {std::nullopt, QStringLiteral("Ogg of no allowed codec")};
}

// RIFF and IFF chunks from `from` on: the first with the id, within the bytes.
std::optional<Bytes> chunk(Bytes b, qsizetype from, const char* id, bool bigEndian) {
    constexpr qsizetype kLook = 1024 * 1024;
    for (qsizetype i = from; i + 8 <= b.size() && i < kLook;) {
        const quint32 size = bigEndian ? qFromBigEndian<quint32>(u(b) + i + 4) : qFromLittleEndian<quint32>(u(b) + i + 4);
        // The chunk is cut to the bytes at hand and may be shorter than its size says, so callers
        // check the length they need.
        if (at(b, i, id))
            return b.sliced(i + 8, std::min<qsizetype>(size, b.size() - (i + 8)));
        // Chunks are padded to even length: a size of 5 moves on by 14. A size of 0 still moves on
        // by 8, so the loop ends.
        i += 8 + qsizetype(size) + (size & 1);
    }
    return std::nullopt;
}

Verdict wav(Bytes b) {
    const std::optional<Bytes> fmt = chunk(b, 12, "fmt ", false);
    if (!fmt || fmt->size() < 2)
        return {std::nullopt, QStringLiteral("WAV without a format")};
    quint16 tag = qFromLittleEndian<quint16>(u(*fmt));
    if (tag == 0xFFFE && fmt->size() >= 26)  // extensible: the sub-format's first two bytes
        tag = qFromLittleEndian<quint16>(u(*fmt) + 24);
    // Integer PCM is 1 and floating point is 3.
    if (tag == 1 || tag == 3)
        return {Kind::Wav, {}};
    return {std::nullopt, QStringLiteral("WAV of format %1").arg(tag)};
}

Verdict aiff(Bytes b) {
    // Plain AIFF has no compression type; only AIFC needs the look into its COMM chunk, where the
    // type follows 18 bytes of other fields.
    if (at(b, 8, "AIFF"))
        return {Kind::Aiff, {}};
    const std::optional<Bytes> comm = chunk(b, 12, "COMM", true);
    if (comm && comm->size() >= 22) {
        const Bytes type = comm->sliced(18, 4);
        for (const char* pcm : {"NONE", "sowt", "twos", "fl32", "FL32", "fl64", "FL64", "in24", "in32", "raw "})
            if (type == Bytes(pcm, 4))
                return {Kind::Aiff, {}};
    }
    return {std::nullopt, QStringLiteral("compressed AIFF")};
}

// Names for what is refused, as the log says it.
QString refusalOf(Bytes b) {
    // The order here affects only the wording, as the file is already refused.
    if (at(b, 0, "MThd") || (at(b, 0, "RIFF") && at(b, 8, "RMID")))
        return QStringLiteral("MIDI");
    if (at(b, 1080, "M.K.") || at(b, 1080, "M!K!") || at(b, 1080, "FLT4") || at(b, 0, "Extended Module:") ||
        at(b, 0, "IMPM") || at(b, 44, "SCRM") || at(b, 0, "MTM") || at(b, 0, "MMD"))
        return QStringLiteral("a tracker module");
    if (at(b, 0, "NESM\x1a") || at(b, 0, "NSFE") || at(b, 0, "SNES-SPC700") || at(b, 0, "GBS") ||
        at(b, 0, "Vgm ") || at(b, 0, "ZXAYEMUL") || at(b, 0, "SAP\r\n") || at(b, 0, "KSCC") || at(b, 0, "HESM"))
        return QStringLiteral("console music");
    if (at(b, 0, "\x89PNG") || at(b, 0, "\xff\xd8\xff") || at(b, 0, "GIF8") || at(b, 0, "BM") ||
        (at(b, 0, "RIFF") && at(b, 8, "WEBP")) || at(b, 0, "<svg") || at(b, 0, "<?xml"))
        return QStringLiteral("a picture");
    if (at(b, 0, "\x1a\x45\xdf\xa3"))
        return QStringLiteral("Matroska");
    if ((b.size() >= 2 && u(b)[0] == 0xFF && (u(b)[1] & 0xF6) == 0xF0))
        return QStringLiteral("raw AAC");
    return QStringLiteral("of no allowed kind");
}
}  // namespace

Verdict of(const QByteArray& bytes) {
    const Bytes b(bytes);
    if (b.isEmpty())
        return {std::nullopt, QStringLiteral("no data")};
    // Tags in front of the sound (ID3, several at times) are looked past.
    qsizetype start = 0;
    for (int tags = 0; tags < 4 && at(b, start, "ID3"); ++tags) {
        if (b.size() < start + 10)
            return {std::nullopt, QStringLiteral("cut off")};
        const uchar* p = u(b) + start;
        // The header's 10 bytes, the tag's size, and 10 more for a footer, which version 4 flags.
        // A size of 257 without a footer moves on by 267.
        start += 10 + qsizetype(syncsafe(p + 6)) + ((p[3] == 4 && (p[5] & 0x10)) ? 10 : 0);
        // Padding some writers leave after a tag.
        const qsizetype limit = std::min<qsizetype>(b.size(), start + 64 * 1024);
        // Does not run if the tag claims to reach past the end; the check below then reports the
        // file as cut off.
        while (start < limit && u(b)[start] == 0)
            ++start;
        if (start >= b.size())
            return {std::nullopt, QStringLiteral("cut off")};
    }
    if (mpegFrame(b, start))
        return {Kind::MpegAudio, {}};
    if (at(b, start, "fLaC"))
        return {Kind::Flac, {}};
    // Behind a tag only MPEG audio and FLAC are taken. The check in the loop left start inside the
    // bytes, so the slice is valid.
    if (start > 0)
        return {std::nullopt, QStringLiteral("tags over ") + refusalOf(b.sliced(start))};
    if (at(b, 4, "ftyp"))
        return {Kind::Mp4, {}};
    if (at(b, 0, "OggS"))
        return ogg(b);
    if (at(b, 0, "RIFF") && at(b, 8, "WAVE"))
        return wav(b);
    if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC")))
        return aiff(b);
    return {std::nullopt, refusalOf(b)};
}
}  // namespace AudioKind
