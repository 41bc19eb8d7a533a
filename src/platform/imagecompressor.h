#pragma once
#include <QByteArray>
#include <optional>

// Brings a picture under a byte budget as JPEG: first by lowering the quality
// at the given size, then at a longest side of 1280 pixels, and at last with
// one low-quality encoding that is returned whatever its size. The picture is
// turned upright by its orientation tag first. Stateless; safe on any thread.
namespace ImageCompressor {

struct Result {
    QByteArray data;  // the JPEG file
    int width = 0;    // pixels of the encoded picture
    int height = 0;
};

// None when the bytes are not a picture or no encoding succeeds.
std::optional<Result> compress(const QByteArray& data, double maxDimension, qint64 maxBytes);

}  // namespace ImageCompressor
