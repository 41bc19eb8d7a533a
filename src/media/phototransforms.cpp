/*
 * Decodes picture bytes and turns the result upright: decodeUpright reads the pixels and the
 * orientation separately, normalizedUp applies the orientation, and rotated90 does the quarter
 * turn.
 */
#include "media/phototransforms.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

namespace PhotoTransforms {
QImage decodeUpright(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader must not apply the orientation itself, or normalizedUp would apply it a second
    // time.
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image))
        return {};
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return normalizedUp(image, reader.transformation());
}

QImage normalizedUp(const QImage& image, QImageIOHandler::Transformations orientation) {
    if (orientation == QImageIOHandler::TransformationNone || image.isNull())
        return image;
    // Mirroring comes before the turn, as Qt defines the combined values: Rotate270 carries all
    // three flags, so it is a half turn made of both mirrorings, then a quarter turn.
    QImage out = image.mirrored(orientation.testFlag(QImageIOHandler::TransformationMirror),
                                orientation.testFlag(QImageIOHandler::TransformationFlip));
    if (orientation.testFlag(QImageIOHandler::TransformationRotate90))
        out = rotated90(out);
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QImage rotated90(const QImage& image) {
    if (image.isNull())
        return image;
    QImage out = image.transformed(QTransform().rotate(90));
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}
}  // namespace PhotoTransforms
