/*
 * Draws and encodes pictures in memory, so a test needs no picture file on disk. Some functions
 * return a QImage for the caller to pass on to encode(), others return finished PNG bytes, and one
 * builds those bytes by hand with no bitmap behind them. No state is kept between calls, and every
 * random value comes from a generator with a given or fixed seed, so the same arguments draw the
 * same picture again.
 */
#pragma once
// Pictures the image tests and benchmarks make for themselves, and putting
// them on the test service.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtEndian>
#include <cmath>

namespace ImageFixtures {

inline QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    // The buffer writes straight into this array, so nothing needs copying out at the end. A
    // format that QImageWriter can't write leaves it empty, which is all the caller sees of the
    // failure.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // The default of -1 leaves the writer's own quality in place; 0 is a real setting and is
    // passed on.
    if (quality >= 0)
        writer.setQuality(quality);
    writer.write(image);
    return out;
}

inline QImage solid(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Pixels of noise: their PNG is about as large as the bitmap.
inline QByteArray noisyPng(int w, int h, quint32 seed) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator gen(seed);
    for (int y = 0; y < h; ++y) {
        // Format_RGB32 keeps each pixel in 32 bits, so a row can be filled as quint32 values. The
        // format expects the top byte to be 0xff, so only the low 24 bits are random.
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = 0xff000000u | (gen.generate() & 0xffffffu);
    }
    return encode(image, "png");
}

// A landscape with detail at every scale: sky, sun, hills, a lake, trees,
// a cabin and a grid of coloured tiles along the bottom.
inline QImage detailedPhoto(int w = 1600, int h = 1200) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Sizes of details scale with the width and positions with both sides: at w = 800, s is 0.5
    // and the sun's radius is 55.
    const qreal s = w / 1600.0;
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(0.7, QColor(240, 160, 110));
    sky.setColorAt(1, QColor(250, 210, 150));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(w * 0.72, h * 0.32, 110 * s);
    sun.setColorAt(0, QColor(255, 250, 220));
    sun.setColorAt(0.5, QColor(255, 220, 120));
    sun.setColorAt(1, QColor(255, 200, 120, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(w * 0.72, h * 0.32), 110 * s, 110 * s);
    QRandomGenerator gen(7);
    p.setBrush(QColor(255, 255, 255, 150));
    for (int i = 0; i < 6; ++i) {
        // At the default height the bound is 300, so a cloud's centre lies from 40 to 339 pixels
        // down.
        const qreal cx = gen.bounded(w), cy = gen.bounded(int(h * 0.25)) + 40 * s;
        for (int k = 0; k < 5; ++k)
            p.drawEllipse(QPointF(cx + k * 34 * s, cy + (k % 2) * 10 * s), 48 * s, 26 * s);
    }
    const QColor hills[3] = {QColor(90, 110, 150), QColor(60, 110, 90), QColor(40, 85, 60)};
    // Painted from the farthest ridge to the nearest, each covering the one before. At the default
    // size the base lines are at 600, 696 and 792.
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath path(QPointF(0, h));
        const qreal base = h * (0.5 + layer * 0.08);
        const auto ridge = [&](qreal x) {
            return base - (60 + 40 * layer) * s * std::abs(std::sin(x / (170.0 * s) + layer * 1.3));
        };
        // The added 1 keeps the step above zero for small pictures, where int(20 * s) is 0 and the
        // loop would never end.
        for (int x = 0; x <= w; x += int(20 * s) + 1)
            path.lineTo(x, ridge(x));
        path.lineTo(w, ridge(w));  // the last step may stop short of the edge
        path.lineTo(w, h);
        p.setBrush(hills[layer]);
        p.drawPath(path);
    }
    QLinearGradient lake(0, h * 0.72, 0, h * 0.86);
    lake.setColorAt(0, QColor(80, 140, 200));
    lake.setColorAt(1, QColor(30, 70, 120));
    p.setBrush(lake);
    p.drawEllipse(QRectF(w * 0.08, h * 0.70, w * 0.5, h * 0.14));
    p.setPen(QPen(QColor(255, 255, 255, 120), 2 * s));
    for (int i = 0; i < 12; ++i)
        p.drawLine(QPointF(w * 0.15 + i * 50 * s, h * 0.76 + (i % 3) * 12 * s),
                   QPointF(w * 0.15 + i * 50 * s + 30 * s, h * 0.76 + (i % 3) * 12 * s));
    // Without this the trees, cabin and tiles would be outlined with the pen of the lake's
    // ripples.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 14; ++i) {
        const qreal x = w * 0.6 + i * 45 * s, y = h * 0.66 + (i % 4) * 14 * s;
        p.setBrush(QColor(90, 60, 40));
        p.drawRect(QRectF(x - 5 * s, y, 10 * s, 40 * s));
        p.setBrush(QColor(20 + i * 5, 90 + (i % 3) * 20, 50));
        QPolygonF tree;
        tree << QPointF(x, y - 90 * s) << QPointF(x - 30 * s, y + 5 * s) << QPointF(x + 30 * s, y + 5 * s);
        p.drawPolygon(tree);
    }
    p.setBrush(QColor(150, 70, 50));
    p.drawRect(QRectF(w * 0.30, h * 0.60, 120 * s, 80 * s));
    p.setBrush(QColor(90, 40, 30));
    QPolygonF roof;
    roof << QPointF(w * 0.30 - 15 * s, h * 0.60) << QPointF(w * 0.30 + 60 * s, h * 0.60 - 55 * s)
         << QPointF(w * 0.30 + 135 * s, h * 0.60);
    p.drawPolygon(roof);
    p.setBrush(QColor(255, 220, 120));
    p.drawRect(QRectF(w * 0.30 + 20 * s, h * 0.60 + 20 * s, 26 * s, 24 * s));
    const int tiles = 16;
    for (int i = 0; i < tiles; ++i) {
        p.setBrush(QColor::fromHsv(i * 360 / tiles, 170, 230));
        p.drawRect(QRectF(i * w / qreal(tiles), h - 40 * s, w / qreal(tiles) - 2, 40 * s));
    }
    p.end();
    return image;
}

// A PNG whose header claims `w` x `h` pixels and carries no picture data: the
// reader refuses it by its size before decoding anything.
inline QByteArray hugePngHeader(quint32 w, quint32 h) {
    auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xffffffffu;
        for (char ch : data) {
            // The cast stops a negative char from being sign-extended into the upper bits of the
            // CRC.
            crc ^= quint8(ch);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        // The length counts the data alone, while the CRC covers type and data. An empty chunk
        // such as IEND thus has length 0 and a CRC over its four type letters.
        return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
    };
    QByteArray ihdr = be32(w) + be32(h);
    ihdr += QByteArray::fromHex("0806000000");  // 8 bits, RGBA, deflate, no filter, no interlace
    const QByteArray idat = QByteArray::fromHex("789c030000000001");
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", ihdr) + chunk("IDAT", idat)
           + chunk("IEND", {});
}
}  // namespace ImageFixtures
