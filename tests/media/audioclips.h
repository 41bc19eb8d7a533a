#pragma once
// Audio made by the tests themselves: PCM WAV clips (tagged ones too), and a
// recorder of the media notifications.
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryFile>
#include <QDataStream>
#include <QElapsedTimer>
#include <QList>
#include <QVariantMap>
#include <algorithm>
#include <cmath>

#include <QJsonObject>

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
}  // namespace AudioClips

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
