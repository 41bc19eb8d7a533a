#pragma once
// Files written byte by byte the way a hostile peer would craft them: tiny on
// the wire, enormous or slow once decoded. Nothing here needs an encoder.
// Also the measure of how far the process's resident memory peaks.
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QtEndian>
#include <malloc.h>
#include <utility>
#include <zlib.h>

namespace CraftedMedia {

inline QByteArray be16(quint16 v) {
    QByteArray b(2, '\0');
    qToBigEndian(v, b.data());
    return b;
}
inline QByteArray be32(quint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Bits written most significant first, as JPEG and FLAC store them.
class BitWriter {
public:
    explicit BitWriter(bool jpegStuffing = false) : m_stuff(jpegStuffing) {}
    void put(quint32 value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            m_acc = quint8((m_acc << 1) | ((value >> i) & 1u));
            if (++m_count == 8)
                flushByte();
        }
    }
    // Pads the last byte with ones (JPEG) or zeros (FLAC).
    QByteArray finish(bool padWithOnes) {
        while (m_count != 0)
            put(padWithOnes ? 1 : 0, 1);
        return m_out;
    }

private:
    void flushByte() {
        m_out.append(char(m_acc));
        if (m_stuff && m_acc == 0xFF)
            m_out.append('\0');
        m_acc = 0;
        m_count = 0;
    }
    bool m_stuff;
    QByteArray m_out;
    quint8 m_acc = 0;
    int m_count = 0;
};

// A blank `w` x `h` PNG (every sample 0) of the given bit depth and colour
// type (0 grey, 2 RGB, 4 grey and alpha, 6 RGBA), optionally interlaced:
// a few kilobytes however many pixels it claims.
inline QByteArray blankPng(quint32 w, quint32 h, int depth, int colourType, bool interlaced = false) {
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        const QByteArray body = type + data;
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())));
        return be32(quint32(data.size())) + body + be32(crc);
    };
    const int channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
    const quint64 bitsPerPixel = quint64(channels) * quint64(depth);
    // Rows of each pass (the whole picture when not interlaced): a filter
    // byte, then zeros. Compressed as one stream without holding the rows.
    struct Pass {
        quint32 x0, y0, dx, dy;
    };
    const QList<Pass> passes = interlaced ? QList<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                          : QList<Pass>{{0, 0, 1, 1}};
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray compressed;
    char out[16384];
    auto feed = [&](const QByteArray& bytes, bool last) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
        z.avail_in = uInt(bytes.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(out, int(sizeof out - z.avail_out));
        } while (z.avail_out == 0);
    };
    for (const Pass& p : passes) {
        const quint32 pw = w > p.x0 ? (w - p.x0 + p.dx - 1) / p.dx : 0;
        const quint32 ph = h > p.y0 ? (h - p.y0 + p.dy - 1) / p.dy : 0;
        if (pw == 0 || ph == 0)
            continue;
        const QByteArray row(int(1 + (pw * bitsPerPixel + 7) / 8), '\0');
        for (quint32 y = 0; y < ph; ++y)
            feed(row, false);
    }
    feed({}, true);
    deflateEnd(&z);
    QByteArray ihdr = be32(w) + be32(h);
    ihdr.append(char(depth));
    ihdr.append(char(colourType));
    ihdr.append(QByteArray(2, '\0'));
    ihdr.append(char(interlaced ? 1 : 0));
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", ihdr) + chunk("IDAT", compressed)
           + chunk("IEND", {});
}

// A black `w` x `h` PNG of one bit per pixel: a few kilobytes that decode to
// w*h pixels.
inline QByteArray oneBitPng(quint32 w, quint32 h) { return blankPng(w, h, 1, 0); }

// A mid-grey `w` x `h` JPEG of one component, every block coded as "no
// change, end of block". Baseline: one scan. Progressive: a DC scan and then
// `acScans` identical AC scans, each a few runs of empty blocks (about twenty
// bytes); a decoder walks every block of the picture once per scan.
inline QByteArray greyJpeg(quint16 w, quint16 h, int acScans = 0) {
    const bool progressive = acScans > 0;
    const qint64 blocks = qint64((w + 7) / 8) * ((h + 7) / 8);
    auto segment = [](quint8 marker, const QByteArray& data) {
        return QByteArray("\xFF") + char(marker) + be16(quint16(data.size() + 2)) + data;
    };
    QByteArray out("\xFF\xD8", 2);
    out += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\x01'));
    out += segment(progressive ? 0xC2 : 0xC0, QByteArray(1, 8) + be16(h) + be16(w) + QByteArray::fromHex("01011100"));
    // One code of one bit per table: DC category 0; AC end of block (or a run
    // of 2^14 + 14 bits of empty blocks in a progressive scan).
    QByteArray counts(16, '\0');
    counts[0] = 1;
    out += segment(0xC4, QByteArray(1, '\x00') + counts + QByteArray(1, '\x00'));
    out += segment(0xC4, QByteArray(1, '\x10') + counts + QByteArray(1, progressive ? '\xE0' : '\x00'));
    if (!progressive) {
        out += segment(0xDA, QByteArray::fromHex("010100003F00"));
        BitWriter bits(true);
        for (qint64 b = 0; b < blocks; ++b)
            bits.put(0, 2);
        out += bits.finish(true);
    } else {
        out += segment(0xDA, QByteArray::fromHex("010100000000"));
        BitWriter dc(true);
        for (qint64 b = 0; b < blocks; ++b)
            dc.put(0, 1);
        out += dc.finish(true);
        BitWriter ac(true);
        for (qint64 covered = 0; covered < blocks; covered += 32767)
            ac.put(0x3FFF, 15);  // code 0, then 14 bits: a run of 32767 blocks
        const QByteArray scan = segment(0xDA, QByteArray::fromHex("010100013F00")) + ac.finish(true);
        out.reserve(out.size() + scan.size() * acScans + 2);
        for (int s = 0; s < acScans; ++s)
            out += scan;
    }
    out += QByteArray("\xFF\xD9", 2);
    return out;
}

// An ID3v2.3 tag of these frames (a four-letter id and the frame's body), in
// order.
inline QByteArray id3v23(const QList<std::pair<QByteArray, QByteArray>>& frames) {
    QByteArray body;
    for (const auto& [id, data] : frames)
        body += id + be32(quint32(data.size())) + QByteArray(2, '\0') + data;
    const quint32 n = quint32(body.size());
    QByteArray size(4, '\0');
    for (int i = 0; i < 4; ++i)
        size[i] = char((n >> (7 * (3 - i))) & 0x7F);  // synchsafe
    return QByteArray("ID3\x03\x00\x00", 6) + size + body;
}
// The body of a text frame (Latin-1) and of a front cover picture frame.
inline QByteArray id3Text(const QByteArray& text) { return QByteArray(1, '\0') + text; }
inline QByteArray id3Picture(const QByteArray& picture, const QByteArray& mime) {
    return QByteArray(1, '\0') + mime + QByteArray(1, '\0') + QByteArray(1, '\x03') + QByteArray(1, '\0') + picture;
}

// An ID3v2.3 tag holding a title and a picture.
inline QByteArray id3Tag(const QByteArray& picture, const QByteArray& mime, const QByteArray& title) {
    return id3v23({{"TIT2", id3Text(title)}, {"APIC", id3Picture(picture, mime)}});
}

// Silent MPEG-1 Layer III (44.1 kHz, 128 kbit/s, mono): `frames` frames of
// 1152 samples. With `claimedFrames`, a Xing frame in front announces that
// many frames. With a picture, an ID3v2 tag in front carries it as cover.
inline QByteArray silentMp3(int frames, quint32 claimedFrames = 0, const QByteArray& cover = {},
                            const QByteArray& coverMime = "image/jpeg") {
    const QByteArray header = QByteArray::fromHex("FFFB90C0");
    constexpr int kFrameBytes = 417;  // 144 * 128000 / 44100
    constexpr int kSideInfo = 17;
    QByteArray out;
    if (!cover.isEmpty())
        out += id3Tag(cover, coverMime, "Crafted");
    if (claimedFrames > 0) {
        QByteArray xing = header + QByteArray(kSideInfo, '\0') + "Xing" + be32(1) + be32(claimedFrames);
        xing.append(QByteArray(kFrameBytes - xing.size(), '\0'));
        out += xing;
    }
    QByteArray silent = header + QByteArray(kFrameBytes - header.size(), '\0');
    out.reserve(out.size() + qsizetype(frames) * kFrameBytes);
    for (int i = 0; i < frames; ++i)
        out += silent;
    return out;
}

// FLAC, 16-bit at `rate` (up to 655,350 Hz, or any up to 65,535 Hz) with
// `channels` channels (1 to 8), in frames of `block` samples that each hold one constant value in
// every channel: a few dozen bytes a frame, so an hour is a few hundred
// kilobytes. `level(second)` gives the value (-32768...32767) of the frames
// starting in that second.
template <typename Fn>
QByteArray constantFlac(double seconds, int rate, Fn level, int channels = 1, int block = 4096) {
    const qint64 frames = qint64(seconds * rate + block - 1) / block;
    auto crc8 = [](const QByteArray& data) {
        quint8 crc = 0;
        for (char ch : data) {
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = quint8((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
        }
        return crc;
    };
    auto crc16 = [](const QByteArray& data) {
        quint16 crc = 0;
        for (char ch : data) {
            crc ^= quint16(quint8(ch) << 8);
            for (int k = 0; k < 8; ++k)
                crc = quint16((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
        }
        return crc;
    };
    BitWriter info;
    info.put(quint32(block), 16);
    info.put(quint32(block), 16);
    info.put(0, 24);
    info.put(0, 24);
    info.put(quint32(rate), 20);
    info.put(quint32(channels - 1), 3);
    info.put(15, 5);  // 16 bits
    const quint64 total = quint64(frames) * quint64(block);
    info.put(quint32(total >> 32), 4);
    info.put(quint32(total & 0xFFFFFFFFu), 32);
    QByteArray streamInfo = info.finish(false) + QByteArray(16, '\0');
    QByteArray out = QByteArray("fLaC") + QByteArray::fromHex("80000022") + streamInfo;
    // The rate's code in each frame header; a rate without one of its own is
    // written at the header's end, in tens of hertz (up to 655,350 Hz) or in
    // hertz.
    char rateCode = 0;
    QByteArray rateTail;
    switch (rate) {
    case 8000: rateCode = 0x4; break;
    case 16000: rateCode = 0x5; break;
    case 32000: rateCode = 0x8; break;
    case 44100: rateCode = 0x9; break;
    case 48000: rateCode = 0xA; break;
    case 96000: rateCode = 0xB; break;
    case 192000: rateCode = 0x3; break;
    default:
        rateCode = rate % 10 == 0 ? 0xE : 0xD;
        rateTail = be16(quint16(rate % 10 == 0 ? rate / 10 : rate));
    }
    const char blockCode = block == 4096 ? '\xC0' : '\x70';  // else 16 bits of (block - 1) follow
    for (qint64 f = 0; f < frames; ++f) {
        QByteArray frame = QByteArray::fromHex("FFF8");
        frame.append(char(blockCode | rateCode));
        frame.append(char(((channels - 1) << 4) | 0x08));  // independent channels, 16 bits
        // The frame number, UTF-8 coded.
        const quint32 n = quint32(f);
        if (n < 0x80) {
            frame.append(char(n));
        } else if (n < 0x800) {
            frame.append(char(0xC0 | (n >> 6)));
            frame.append(char(0x80 | (n & 0x3F)));
        } else if (n < 0x10000) {
            frame.append(char(0xE0 | (n >> 12)));
            frame.append(char(0x80 | ((n >> 6) & 0x3F)));
            frame.append(char(0x80 | (n & 0x3F)));
        } else {
            frame.append(char(0xF0 | (n >> 18)));
            frame.append(char(0x80 | ((n >> 12) & 0x3F)));
            frame.append(char(0x80 | ((n >> 6) & 0x3F)));
            frame.append(char(0x80 | (n & 0x3F)));
        }
        if (block != 4096)
            frame += be16(quint16(block - 1));
        frame += rateTail;
        frame.append(char(crc8(frame)));
        const qint16 value = qint16(level(double(f) * block / rate));
        for (int c = 0; c < channels; ++c) {
            frame.append('\0');  // a constant subframe
            frame += be16(quint16(value));
        }
        frame += be16(crc16(frame));
        out += frame;
    }
    return out;
}

inline QByteArray le16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// An SVG "photo" of `shapes` large translucent ellipses over one another:
// some sixty bytes a shape, and seconds to draw even small. `seed` varies the
// shapes (and so the file).
inline QByteArray translucentSvg(int shapes, quint32 seed = 1) {
    QByteArray out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"1200\">";
    quint32 x = seed * 2654435761u + 1;
    auto next = [&x](quint32 range) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % range;
    };
    for (int i = 0; i < shapes; ++i)
        out += "<ellipse cx=\"" + QByteArray::number(next(1600)) + "\" cy=\"" + QByteArray::number(next(1200)) +
               "\" rx=\"" + QByteArray::number(400 + next(800)) + "\" ry=\"" + QByteArray::number(300 + next(600)) +
               "\" fill=\"#" + QByteArray::number(0x100000 + next(0xefffff), 16) + "\" opacity=\".03\"/>";
    return out + "</svg>";
}

// An SVG of `circles` large translucent circles declared `side` x `side`:
// some seventy bytes a circle (600 make 44 KB), and seconds to draw at the
// size it declares. `seed` varies the circles (and so the file).
inline QByteArray translucentCircles(int circles, int side, quint32 seed = 1) {
    const QByteArray size = QByteArray::number(side);
    QByteArray out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + size + "\" height=\"" + size + "\">";
    quint32 x = seed * 2654435761u + 1;
    auto next = [&x](quint32 range) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % range;
    };
    for (int i = 0; i < circles; ++i)
        out += "<circle cx=\"" + QByteArray::number(next(quint32(side))) + "\" cy=\"" +
               QByteArray::number(next(quint32(side))) + "\" r=\"" + QByteArray::number(side / 5 + next(quint32(side) / 3)) +
               "\" fill=\"#" + QByteArray::number(0x100000 + next(0xefffff), 16) + "\" opacity=\".05\"/>";
    return out + "</svg>";
}

// An SVG that draws a file of the machine showing it, by its path.
inline QByteArray svgDrawingFile(const QString& path) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "width=\"200\" height=\"200\"><image x=\"0\" y=\"0\" width=\"200\" height=\"200\" href=\"" +
           path.toUtf8() + "\" xlink:href=\"" + path.toUtf8() + "\"/></svg>";
}

// An ICO whose one entry says 256 x 256 and holds `png`, whatever its size.
inline QByteArray icoHolding(const QByteArray& png) {
    QByteArray out = le16(0) + le16(1) + le16(1);                        // reserved, icon, one entry
    out += QByteArray(4, '\0') + le16(1) + le16(32);                    // 256 x 256, planes, depth
    out += le32(quint32(png.size())) + le32(22);                        // its bytes and where they start
    return out + png;
}

// An ICNS of one 256 x 256 entry ("ic08") that holds `png`, whatever its size.
inline QByteArray icnsHolding(const QByteArray& png) {
    const QByteArray entry = QByteArray("ic08") + be32(quint32(8 + png.size())) + png;
    return QByteArray("icns") + be32(quint32(8 + entry.size())) + entry;
}

// How far resident memory rises above where it stood when this was made
// (the kernel's high-water mark, reset first).
class PeakMemory {
public:
    PeakMemory() {
        malloc_trim(0);  // freed memory that was kept counts as resident
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5");
        m_base = statusKb("VmRSS:");
    }
    // KiB above the start; -1 when the kernel does not tell.
    qint64 growthKb() const {
        const qint64 peak = statusKb("VmHWM:");
        return peak < 0 || m_base < 0 ? -1 : peak - m_base;
    }
    static qint64 statusKb(const char* key) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong();
        return -1;
    }

private:
    qint64 m_base = -1;
};
}  // namespace CraftedMedia
