#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

// Small files for the attachment tests: pictures and files on disk.
namespace AttachmentFixtures {
// A PNG of one colour.
inline QByteArray png(int w, int h, const QColor& colour = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture of one colour in another format ("JPEG", "BMP").
inline QByteArray picture(const char* format) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Little-endian bytes of a number, for file headers.
inline QByteArray littleEndian(quint32 value, int size) {
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((value >> (8 * i)) & 0xff);
    return out;
}

// One stored (uncompressed) entry of a ZIP archive, header and data: what
// the type database reads at the start of office documents.
inline QByteArray zipEntry(const QByteArray& name, const QByteArray& data) {
    const quint32 size = quint32(data.size());
    return QByteArray("PK\x03\x04", 4) + littleEndian(20, 2) + littleEndian(0, 2) + littleEndian(0, 2) +
           littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(size, 4) + littleEndian(size, 4) +
           littleEndian(quint32(name.size()), 2) + littleEndian(0, 2) + name + data;
}

// Writes the bytes to dir/name; returns the path.
inline QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}
}  // namespace AttachmentFixtures
