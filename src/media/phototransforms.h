#pragma once
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>

// The photo editor's picture transforms.
namespace PhotoTransforms {
// Bytes decoded with their orientation tag applied, as premultiplied ARGB;
// null when the bytes are no picture.
QImage decodeUpright(const QByteArray& bytes);
// The picture with the orientation applied, so it stands upright; an upright
// picture (no transformation) comes back as the same image.
QImage normalizedUp(const QImage& image, QImageIOHandler::Transformations orientation);
// A quarter turn clockwise (the top edge becomes the right edge); the device
// pixel ratio is kept.
QImage rotated90(const QImage& image);
}  // namespace PhotoTransforms
