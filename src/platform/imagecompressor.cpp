#include "platform/imagecompressor.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cmath>

namespace {
constexpr double kQualities[] = {0.85, 0.72, 0.6};
constexpr double kSmallerSide = 1280.0;
constexpr double kSmallerQualities[] = {0.7, 0.6};
constexpr double kLastResortQuality = 0.55;

std::optional<QByteArray> encodeJPEG(const QImage& image, double quality) {
    if (image.isNull())
        return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(int(std::lround(quality * 100.0)));
    if (!writer.write(image))
        return std::nullopt;
    return out;
}

// The picture upright, its longer side at most maxPixel (never enlarged). The
// decoder is asked for the reduced size directly, so a large JPEG is not
// decoded in full. The longer side does not change with the orientation, so
// the size is chosen on the stored picture.
QImage thumbnail(const QByteArray& data, double maxPixel) {
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (stored.isValid() && maxPixel > 0) {
        const double longer = std::max(stored.width(), stored.height());
        if (longer > maxPixel) {
            const double scale = maxPixel / longer;
            reader.setScaledSize(QSize(std::max(1, int(std::lround(stored.width() * scale))),
                                       std::max(1, int(std::lround(stored.height() * scale)))));
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Some decoders ignore the requested size; bring the result into bounds.
    if (maxPixel > 0 && std::max(image.width(), image.height()) > std::lround(maxPixel))
        image = image.scaled(QSize(int(maxPixel), int(maxPixel)), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The whole picture, upright and at its own size.
QImage fullPicture(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

bool isPicture(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    return reader.canRead();
}
}  // namespace

namespace ImageCompressor {

std::optional<Result> compress(const QByteArray& data, double maxDimension, qint64 maxBytes) {
    if (data.isEmpty() || !isPicture(data))
        return std::nullopt;

    QImage picture = thumbnail(data, maxDimension);
    if (picture.isNull()) {
        picture = fullPicture(data);
        if (picture.isNull())
            return std::nullopt;
    }

    for (double quality : kQualities) {
        const std::optional<QByteArray> jpeg = encodeJPEG(picture, quality);
        if (jpeg && jpeg->size() <= maxBytes)
            return Result{*jpeg, picture.width(), picture.height()};
    }

    QImage lastResort = picture;
    const QImage smaller = thumbnail(data, kSmallerSide);
    if (!smaller.isNull()) {
        for (double quality : kSmallerQualities) {
            const std::optional<QByteArray> jpeg = encodeJPEG(smaller, quality);
            if (jpeg && jpeg->size() <= maxBytes)
                return Result{*jpeg, smaller.width(), smaller.height()};
        }
        lastResort = smaller;
    }

    const std::optional<QByteArray> jpeg = encodeJPEG(lastResort, kLastResortQuality);
    if (!jpeg)
        return std::nullopt;
    return Result{*jpeg, lastResort.width(), lastResort.height()};
}

}  // namespace ImageCompressor
