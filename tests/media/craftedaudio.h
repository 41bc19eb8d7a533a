#pragma once
// Audio files a peer could send, made by the tests: real files of every kind
// voice notes and songs come in, encoded by GStreamer's own tool in a child
// process (so the test's process, standing for the window's, never starts
// GStreamer itself), and crafted ones, built byte by byte, whose shapes
// have crashed, frozen or swollen decoding libraries: boxes nested a
// hundred thousand deep, tags of chapters each inside the last, titles of
// millions of characters, millions of comment fields, synthesised music.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include "craftedmedia.h"

namespace CraftedAudio {
using CraftedMedia::be32;

// What `gst-launch-1.0` writes to OUT for the pipeline (a child process).
inline QByteArray launched(const QString& pipeline) {
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("gst-launch-1.0"),
               QProcess::splitCommand(QStringLiteral("-q ") + QString(pipeline).replace(QStringLiteral("OUT"), out)));
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A tone of that many seconds through an encoder and muxer.
inline QByteArray encoded(double seconds, const QString& encoder, int rate = 44100, int channels = 1) {
    return launched(QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=1024 freq=523 volume=0.5 ! "
                                   "audio/x-raw,rate=%2,channels=%3 ! audioconvert ! %4 ! filesink location=OUT")
                        .arg(int(seconds * rate / 1024) + 1)
                        .arg(rate)
                        .arg(channels)
                        .arg(encoder));
}

struct Real {
    const char* name;
    const char* mime;
    QString encoder;
};
// One real file of each kind voice notes and songs come in, the app's own
// recording (AAC in MP4, as the recorder writes it) among them.
inline QList<Real> realKinds() {
    return {
        {"MP3", "audio/mpeg", QStringLiteral("lamemp3enc")},
        {"AAC in M4A (the recorder's)", "audio/m4a", QStringLiteral("avenc_aac bitrate=64000 ! mp4mux")},
        {"ALAC in M4A", "audio/m4a", QStringLiteral("avenc_alac ! mp4mux")},
        {"Opus in Ogg", "audio/ogg", QStringLiteral("audioresample ! opusenc ! oggmux")},
        {"Vorbis in Ogg", "audio/ogg", QStringLiteral("vorbisenc ! oggmux")},
        {"FLAC in Ogg", "audio/ogg", QStringLiteral("flacenc ! oggmux")},
        {"FLAC", "audio/flac", QStringLiteral("flacenc")},
        {"PCM in WAV", "audio/wav", QStringLiteral("wavenc")},
        {"PCM in AIFF", "audio/aiff", QStringLiteral("aiffmux")},
    };
}

// An "ftyp" box, then `depth` boxes of the given container type, each
// inside the last (8 bytes a level).
inline QByteArray nestedMp4(int depth, const char* type = "trak") {
    QByteArray out = be32(20) + QByteArray("ftypM4A ") + be32(0) + QByteArray("M4A ");
    out.reserve(out.size() + qsizetype(depth) * 8);
    for (int level = 0; level < depth; ++level)
        out += be32(quint32(8 * (depth - level))) + QByteArray(type, 4);
    return out;
}

// ID3's unsynchronisation: a zero byte after every 0xFF.
inline QByteArray unsynchronised(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size() + data.size() / 64);
    for (char c : data) {
        out.append(c);
        if (quint8(c) == 0xFF)
            out.append('\0');
    }
    return out;
}

inline QByteArray syncsafe(quint32 n) {
    QByteArray size(4, '\0');
    for (int i = 0; i < 4; ++i)
        size[i] = char((n >> (7 * (3 - i))) & 0x7F);
    return size;
}

// An ID3v2.3 tag of `depth` chapter frames, each inside the last (some 28
// bytes a level), flagged unsynchronised when asked: a tag that cannot be
// taken apart frame by frame without being read whole.
inline QByteArray nestedChapters(int depth, bool unsync) {
    QByteArray frame = QByteArray("TIT2") + be32(3) + QByteArray(2, '\0') + QByteArray("\0ch", 3);
    for (int level = 0; level < depth; ++level) {
        const QByteArray body = QByteArray("c\0", 2) + be32(0) + be32(1000) + be32(0xFFFFFFFFu) + be32(0xFFFFFFFFu) + frame;
        frame = QByteArray("CHAP") + be32(quint32(body.size())) + QByteArray(2, '\0') + body;
    }
    const QByteArray body = unsync ? unsynchronised(frame) : frame;
    return QByteArray("ID3\x03\x00", 5) + QByteArray(1, unsync ? '\x80' : '\0') + syncsafe(quint32(body.size())) + body;
}

// An ID3v2.3 tag whose title is that many characters.
inline QByteArray longTitle(int chars) {
    return CraftedMedia::id3v23({{"TIT2", CraftedMedia::id3Text(QByteArray(chars, 'a'))}});
}

// A WAV whose "id3 " chunk holds the tag.
inline QByteArray wavWithId3Chunk(const QByteArray& wav, const QByteArray& tag) {
    QByteArray out = wav;
    QByteArray chunk = QByteArray("id3 ") + CraftedMedia::le32(quint32(tag.size())) + tag;
    if (tag.size() % 2)
        chunk.append('\0');
    out += chunk;
    qToLittleEndian<quint32>(quint32(out.size() - 8), out.data() + 4);
    return out;
}

// Ogg's page checksum.
inline quint32 oggCrc(const QByteArray& page) {
    quint32 crc = 0;
    for (char ch : page) {
        crc ^= quint32(quint8(ch)) << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

struct OggPage {
    QByteArray header;  // the 27 bytes before the lacing values
    QByteArray lacing;
    QByteArray body;
};

inline QList<OggPage> oggPages(const QByteArray& bytes) {
    QList<OggPage> pages;
    for (qsizetype at = 0; at + 27 <= bytes.size() && bytes.mid(at, 4) == "OggS";) {
        OggPage page;
        page.header = bytes.mid(at, 27);
        const int segments = quint8(bytes[at + 26]);
        page.lacing = bytes.mid(at + 27, segments);
        qsizetype size = 0;
        for (char l : page.lacing)
            size += quint8(l);
        page.body = bytes.mid(at + 27 + segments, size);
        at += 27 + segments + size;
        pages.append(page);
    }
    return pages;
}

inline QByteArray oggPage(OggPage page, quint32 sequence) {
    qToLittleEndian<quint32>(sequence, page.header.data() + 18);
    qToLittleEndian<quint32>(0, page.header.data() + 22);
    page.header[26] = char(page.lacing.size());
    QByteArray out = page.header + page.lacing + page.body;
    qToLittleEndian<quint32>(oggCrc(out), out.data() + 22);
    return out;
}

// A real Ogg Opus file whose comment packet holds `fields` fields.
inline QByteArray opusWithComments(int fields, double seconds = 1.0) {
    const QList<OggPage> pages = oggPages(encoded(seconds, QStringLiteral("audioresample ! opusenc ! oggmux"), 48000));
    if (pages.size() < 3)
        return {};
    QByteArray packet = QByteArray("OpusTags") + CraftedMedia::le32(5) + "brelo" + CraftedMedia::le32(quint32(fields));
    packet.reserve(packet.size() + qsizetype(fields) * 7);
    for (int i = 0; i < fields; ++i)
        packet += CraftedMedia::le32(3) + "a=b";
    QByteArray out = oggPage(pages[0], 0);
    quint32 sequence = 1;
    // The comment packet over as many pages as it takes, 255 segments a page.
    qsizetype at = 0;
    bool first = true;
    for (;;) {
        OggPage page;
        page.header = pages[1].header;
        page.header[5] = char(first ? 0 : 1);  // continued after the first
        qToLittleEndian<quint64>(0, page.header.data() + 6);
        while (page.lacing.size() < 255 && at <= packet.size()) {
            const qsizetype take = std::min<qsizetype>(255, packet.size() - at);
            page.lacing.append(char(take));
            page.body += packet.mid(at, take);
            at += take;
            if (take < 255) {
                at = packet.size() + 1;  // the packet has ended
                break;
            }
        }
        const bool ended = at > packet.size();
        if (!ended)  // a page that ends inside the packet carries no position
            qToLittleEndian<quint64>(~quint64(0), page.header.data() + 6);
        out += oggPage(page, sequence++);
        first = false;
        if (ended)
            break;
    }
    // The sound's pages as they were, numbered on.
    for (qsizetype i = 2; i < pages.size(); ++i)
        out += oggPage(pages[i], sequence++);
    return out;
}

// A FLAC file whose comment block holds `fields` fields.
inline QByteArray flacWithComments(int fields) {
    const QByteArray flac = CraftedMedia::constantFlac(2, 8000, [](double) { return 3000; });
    QByteArray block = CraftedMedia::le32(5) + "brelo" + CraftedMedia::le32(quint32(fields));
    block.reserve(block.size() + qsizetype(fields) * 7);
    for (int i = 0; i < fields; ++i)
        block += CraftedMedia::le32(3) + "a=b";
    // "fLaC", the stream info (no longer the last block), the comments.
    QByteArray out = flac.left(4 + 4 + 34);
    out[4] = char(0x00);
    const quint32 n = quint32(block.size());
    out += QByteArray(1, '\x84') + QByteArray(1, char(n >> 16)) + QByteArray(1, char(n >> 8)) + QByteArray(1, char(n)) + block;
    return out + flac.mid(4 + 4 + 34);
}

// A MIDI file of held notes that "last" some 540 days.
inline QByteArray heldMidi() {
    QByteArray track;
    for (int note = 0; note < 64; ++note)
        track += QByteArray::fromHex("0090") + QByteArray(1, char(36 + note % 48)) + QByteArray(1, '\x7f');
    track += QByteArray::fromHex("8FFFFF7F803000");  // the largest delta, then a note off
    track += QByteArray::fromHex("00FF2F00");
    return QByteArray("MThd") + be32(6) + QByteArray::fromHex("000000010001") + QByteArray("MTrk") +
           be32(quint32(track.size())) + track;
}

// A four-channel tracker module ("M.K.") of one pattern.
inline QByteArray trackerModule() {
    QByteArray out(20, '\0');
    out.replace(0, 5, "brelo");
    for (int i = 0; i < 31; ++i) {
        QByteArray sample(30, '\0');
        sample[23] = char(i == 0 ? 16 : 0);  // length in words
        sample[25] = 64;                      // volume
        out += sample;
    }
    out += QByteArray(1, '\x01') + QByteArray(1, '\x7f') + QByteArray(128, '\0') + "M.K.";
    QByteArray pattern(64 * 4 * 4, '\0');
    pattern[0] = 0x10;
    pattern[1] = char(0xD6);
    out += pattern + QByteArray(32, '\x40');
    return out;
}
}  // namespace CraftedAudio
