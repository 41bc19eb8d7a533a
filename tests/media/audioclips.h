#pragma once
// Audio made by the tests themselves: PCM WAV clips (tagged ones too), and a
// recorder of the media notifications.
#include <gst/gst.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include <QJsonObject>

#include "craftedmedia.h"
#include "platform/notificationcenter.h"
#include "support/testserver.h"

namespace AudioClips {
// 16-bit PCM WAV; `level(frame)` gives the sample in -1...1 for channel 0,
// other channels are silent.
template <typename Fn>
QByteArray wav(qint64 frames, int rate, int channels, Fn level) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 bytes = static_cast<quint32>(frames * channels * 2);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(channels) << quint32(rate) << quint32(rate * channels * 2)
        << quint16(channels * 2) << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    for (qint64 f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out << qint16(c == 0 ? std::lround(std::clamp(level(f), -1.0, 1.0) * 32767.0) : 0);
    return data;
}

// Two channels: channel 0 at a fixed level, channel 1 at another.
inline QByteArray stereo(qint64 frames, int rate, double left, double right) {
    QByteArray data = wav(frames, rate, 2, [](qint64) { return 0.0; });
    char* samples = data.data() + 44;
    for (qint64 f = 0; f < frames; ++f) {
        const qint16 l = static_cast<qint16>(std::lround(left * 32767.0 * (f % 2 ? 1 : -1)));
        const qint16 r = static_cast<qint16>(std::lround(right * 32767.0 * (f % 2 ? 1 : -1)));
        memcpy(samples + f * 4, &l, 2);
        memcpy(samples + f * 4 + 2, &r, 2);
    }
    return data;
}

// Stores bytes on the test service; returns their media-host address.
inline QString store(TestServer& server, const QByteArray& bytes, const QString& mime = QStringLiteral("audio/wav")) {
    const QJsonObject r = server.control(
        "POST", QStringLiteral("put_file"),
        {{QStringLiteral("data_b64"), QString::fromLatin1(bytes.toBase64())}, {QStringLiteral("mime_type"), mime}});
    return r.value(QStringLiteral("file_url")).toString();
}

// A sine tone of the given length.
inline QByteArray tone(double seconds, int rate = 22050, double amplitude = 0.5, double hz = 440) {
    return wav(static_cast<qint64>(seconds * rate), rate, 1, [&](qint64 f) {
        return amplitude * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate);
    });
}

// A cover picture: a warm-to-violet square with a pale disc.
inline QByteArray coverPng() {
    QImage image(96, 96, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 96, 96);
    g.setColorAt(0, QColor(236, 112, 99));
    g.setColorAt(1, QColor(84, 63, 160));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(48, 48), 18, 18);
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A tone of that length tagged with a title, an artist and, optionally, a cover.
inline QByteArray taggedClip(const char* title, const char* artist, bool cover, double seconds = 2.0) {
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/clip-XXXXXX.wav"));
    file.open();
    file.write(tone(seconds));
    file.close();
    {
        TagLib::RIFF::WAV::File wav(QFile::encodeName(file.fileName()).constData());
        TagLib::ID3v2::Tag* tag = wav.ID3v2Tag();
        auto* t = new TagLib::ID3v2::TextIdentificationFrame("TIT2", TagLib::String::UTF8);
        t->setText(TagLib::String(title, TagLib::String::UTF8));
        tag->addFrame(t);
        auto* a = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
        a->setText(TagLib::String(artist, TagLib::String::UTF8));
        tag->addFrame(a);
        if (cover) {
            const QByteArray png = coverPng();
            auto* pic = new TagLib::ID3v2::AttachedPictureFrame;
            pic->setMimeType("image/png");
            pic->setPicture(TagLib::ByteVector(png.constData(), static_cast<unsigned>(png.size())));
            tag->addFrame(pic);
        }
        wav.save();
    }
    file.open();
    return file.readAll();
}
// What a GStreamer pipeline writes to the file its description names as
// OUT ("... ! filesink location=OUT"); empty when it fails.
inline QByteArray encoded(const QString& description) {
    gst_init(nullptr, nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("encoded"));
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(QString(description).replace(QStringLiteral("OUT"), path).toUtf8().constData(), &error);
    if (error)
        g_error_free(error);
    if (!pipeline)
        return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    QFile file(path);
    return ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A tone of `seconds` at 44.1 kHz, mono, as a GStreamer description of its
// source, ready for an encoder.
inline QString toneSource(double seconds, int hz) {
    return QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=1024 freq=%2 ! "
                          "audio/x-raw,rate=44100,channels=1 ! audioconvert")
        .arg(int(seconds * 44100 / 1024) + 1)
        .arg(hz);
}
// Such a tone through `encoder` (and a muxer), into the file.
inline QByteArray encodedTone(double seconds, int hz, const QString& encoder) {
    return encoded(toneSource(seconds, hz) + QStringLiteral(" ! ") + encoder + QStringLiteral(" ! filesink location=OUT"));
}

// Eight seconds of MP3 at a variable bit rate, without a length header
// (lamemp3enc writes none): two seconds of noise and six of a quiet tone, the
// noise first or last. The engine guesses such a file's length from the bit
// rate of its first frames: far short with the noise first, far long with the
// tone first.
// The same eight seconds through any encoder (and muxer).
inline QByteArray noiseAndTone(const QString& encoder, bool noiseFirst, int hz) {
    const QString noise = QStringLiteral("audiotestsrc wave=white-noise num-buffers=20 samplesperbuffer=4410 ! "
                                         "audio/x-raw,rate=44100,channels=1 ! c. ");
    const QString tone = QStringLiteral("audiotestsrc freq=%1 volume=0.3 num-buffers=60 samplesperbuffer=4410 ! "
                                        "audio/x-raw,rate=44100,channels=1 ! c. ")
                             .arg(hz);
    return encoded(QStringLiteral("concat name=c ! audioconvert ! audioresample ! ") + encoder +
                   QStringLiteral(" ! filesink location=OUT ") + (noiseFirst ? noise + tone : tone + noise));
}
inline QByteArray vbrMp3(bool noiseFirst, int hz) {
    return noiseAndTone(QStringLiteral("lamemp3enc target=quality quality=2"), noiseFirst, hz);
}
// Eight seconds of Ogg Vorbis and of Ogg Opus, noise first: the engine's
// length of such a stream is at best a guess from its first pages' bit rate.
inline QByteArray oggVorbis(int hz) { return noiseAndTone(QStringLiteral("vorbisenc ! oggmux"), true, hz); }
inline QByteArray oggOpus(int hz) { return noiseAndTone(QStringLiteral("opusenc ! oggmux"), true, hz); }

// A tone as the recorder writes a voice note: AAC at 64 kbit/s in MP4.
inline QByteArray m4a(double seconds, int hz = 440) {
    return encodedTone(seconds, hz, QStringLiteral("avenc_aac bitrate=64000 ! mp4mux"));
}

// Bytes changed by TagLib in a file of their own, with that suffix.
template <typename Edit>
QByteArray tagged(const QByteArray& bytes, const char* suffix, Edit edit) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.") + QLatin1String(suffix));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    edit(QFile::encodeName(path));
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline TagLib::FLAC::Picture* frontCover() {
    const QByteArray png = coverPng();
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType("image/png");
    picture->setData(TagLib::ByteVector(png.constData(), static_cast<unsigned>(png.size())));
    return picture;
}

// An M4A with a cover picture in its tags.
inline QByteArray m4aWithCover(double seconds, int hz = 440) {
    return tagged(m4a(seconds, hz), "m4a", [](const QByteArray& path) {
        TagLib::MP4::File file(path.constData());
        const QByteArray png = coverPng();
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG,
                                            TagLib::ByteVector(png.constData(), static_cast<unsigned>(png.size()))));
        file.tag()->setItem("covr", TagLib::MP4::Item(covers));
        file.save();
    });
}

// An M4A whose cover is a stream of its own beside the sound (a still JPEG
// picture), as some converters write them.
inline QByteArray m4aWithPictureStream(double seconds, int hz = 440) {
    return encoded(QStringLiteral("qtmux name=mux ! filesink location=OUT ") + toneSource(seconds, hz) +
                   QStringLiteral(" ! avenc_aac ! mux. videotestsrc num-buffers=2 ! "
                                  "video/x-raw,width=640,height=640,framerate=1/1 ! jpegenc ! mux."));
}

// FLAC and Ogg Vorbis with a picture block.
inline QByteArray flacWithPicture(double seconds, int hz = 440) {
    return tagged(encodedTone(seconds, hz, QStringLiteral("flacenc")), "flac", [](const QByteArray& path) {
        TagLib::FLAC::File file(path.constData());
        file.addPicture(frontCover());
        file.save();
    });
}
inline QByteArray oggWithPicture(double seconds, int hz = 440) {
    return tagged(encodedTone(seconds, hz, QStringLiteral("vorbisenc ! oggmux")), "ogg", [](const QByteArray& path) {
        TagLib::Ogg::Vorbis::File file(path.constData());
        file.tag()->addPicture(frontCover());
        file.save();
    });
}

// Pictures moving without sound: a second of JPEG frames in the muxer's
// container ("matroskamux", "qtmux").
inline QByteArray videoOnly(const char* muxer) {
    return encoded(QStringLiteral("videotestsrc num-buffers=25 ! video/x-raw,width=640,height=480 ! jpegenc ! %1 ! "
                                  "filesink location=OUT")
                       .arg(QLatin1String(muxer)));
}
// What a peer can send as a voice note or a song: pictures, video, nothing,
// a cut-off file, and real audio (some of it carrying a cover picture, in
// its tags or as a stream of its own). Made once per process.
struct PeerBytes {
    QString name;
    QByteArray bytes;
    bool audio;
};
inline const QList<PeerBytes>& peerBytes() {
    static const QList<PeerBytes> list = [] {
        const QByteArray voice = m4a(2.0, 523);
        return QList<PeerBytes>{
            {QStringLiteral("SVG of 600 circles, 4000 x 4000"), CraftedMedia::translucentCircles(600, 4000), false},
            {QStringLiteral("PNG 16000 x 16000"), CraftedMedia::blankPng(16000, 16000, 8, 6), false},
            {QStringLiteral("JPEG 8000 x 8000"), CraftedMedia::greyJpeg(8000, 8000), false},
            {QStringLiteral("video in Matroska"), videoOnly("matroskamux"), false},
            {QStringLiteral("video in QuickTime"), videoOnly("qtmux"), false},
            {QStringLiteral("empty"), QByteArray(), false},
            {QStringLiteral("M4A cut in half"), voice.left(voice.size() / 2), false},
            {QStringLiteral("M4A"), voice, true},
            {QStringLiteral("MP3 with an ID3 cover"), CraftedMedia::silentMp3(90, 0, coverPng(), "image/png"), true},
            {QStringLiteral("M4A with a cover"), m4aWithCover(2.0, 587), true},
            {QStringLiteral("M4A with a picture stream"), m4aWithPictureStream(2.0, 659), true},
            {QStringLiteral("FLAC with a picture"), flacWithPicture(2.0, 698), true},
            {QStringLiteral("Ogg Vorbis with a picture"), oggWithPicture(2.0, 784), true},
        };
    }();
    return list;
}
}  // namespace AudioClips

// The longest gap between the ticks of a 20 ms timer on this thread while it
// lives: how long the thread was kept from its events.
class Heartbeat {
public:
    Heartbeat() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        m_timer.start(20);
    }
    qint64 longestGapMs() {
        tick();
        return m_longest;
    }

private:
    void tick() {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// Every media notification posted while it lives, with the time it came.
class NotificationLog {
public:
    struct Entry {
        QString name;
        QVariantMap info;
        qint64 ms;
    };
    explicit NotificationLog(const QStringList& names) {
        m_clock.start();
        for (const QString& name : names)
            NotificationCenter::defaultCenter().observe(name, &m_context, [this, name](const QVariantMap& info) {
                m_entries.append({name, info, m_clock.elapsed()});
            });
    }
    QList<Entry> entries() const { return m_entries; }
    QList<Entry> named(const QString& name) const {
        QList<Entry> out;
        for (const Entry& e : m_entries)
            if (e.name == name)
                out.append(e);
        return out;
    }
    void clear() { m_entries.clear(); }
    qint64 now() const { return m_clock.elapsed(); }

private:
    QObject m_context;
    QElapsedTimer m_clock;
    QList<Entry> m_entries;
};
