#pragma once
// Audio made by the tests themselves: PCM WAV clips, and a recorder of the
// media notifications.
#include <QByteArray>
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
