#pragma once
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <optional>

// Decoding of pictures that come from other people, within bounds: only
// raster formats are decoded (a drawing such as SVG, or a container of
// pictures such as ICO, is refused from its first bytes), the
// header is read first, pictures above a pixel bound or needing more working
// memory than a budget are refused, the picture is decoded straight to the
// size it is shown at when the format allows it (JPEG, 32-bit PNG, SVG) and
// otherwise decoded at its own size and scaled down a band of rows at a time,
// and a decode that runs past its time budget is cut off, or dropped when
// the format's reader only returns at its end.
//
// Every function here may run on any thread.
namespace ImageDecoder {
// Above this many pixels (width × height as the header states it) a picture
// is refused without decoding.
inline constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;
// The memory one decode may need besides the bytes: the full frame for
// formats decoded at their own size, the coefficients of a progressive JPEG,
// the scaled result.
inline constexpr qint64 kMaxWorkingBytes = 48LL * 1024 * 1024;
// The largest decoded result, for callers that show a picture at its own
// size (the viewer, an opened photo): bigger pictures come out scaled down.
inline constexpr qint64 kMaxOutputBytes = 32LL * 1024 * 1024;
// Above these a picture counts as slow to decode (see Plan::heavy): a JPEG
// with more scans than any encoder's progression writes, another format with
// many pixels.
inline constexpr qint64 kHeavyPixels = 16LL * 1024 * 1024;
inline constexpr int kHeavyScans = 32;

enum class Outcome {
    Decoded,
    NotPicture,  // not a picture, or damaged
    TooLarge,    // above the pixel bound or the memory budget
    TooSlow,     // cut off after its time budget, or done only past it
    NotRaster,   // a drawing or a container of pictures: never decoded
};

// Whether pictures of this format (as QImageReader names it) are decoded:
// JPEG, PNG, GIF, WebP, BMP and TIFF. Drawings may take any time to draw and
// may draw files of this machine; containers such as ICO and ICNS hold
// pictures of other sizes than their header states.
bool isRasterFormat(const QByteArray& format);

struct Limits {
    qint64 maxPixels = kMaxPixels;
    qint64 maxWorkingBytes = kMaxWorkingBytes;
    qint64 maxOutputBytes = kMaxOutputBytes;
    int timeBudgetMs = -1;  // below 0: no budget
};

// What the header says and how the picture will be decoded.
struct Plan {
    Outcome refusal = Outcome::Decoded;  // Decoded: go ahead
    QByteArray format;
    QSize storedSize;                    // as stored, before the orientation is applied
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
    QSize target;                        // what the decoder makes, before orientation
    bool readerScales = false;           // the format's reader decodes straight to `target`
    bool largest = false;                // `target` is the largest size these limits allow
    qint64 workingBytes = 0;
    int scans = 0;                       // JPEG scans; 0 for other formats
    bool heavy = false;                  // slow to decode: many pixels or many scans
};

struct Result {
    Outcome outcome = Outcome::NotPicture;
    QImage image;       // premultiplied ARGB, oriented; null unless decoded
    QSize sourceSize;   // the picture's own size, oriented
    bool largest = false;
};

// The size a picture of `source` pixels is decoded to for a box of `box`
// device pixels: just large enough to cover the box, never enlarged, and
// within `maxOutputBytes` as premultiplied ARGB. An empty box asks for the
// picture at its own size (within the same byte limit).
QSize targetSize(QSize source, QSize box, qint64 maxOutputBytes = kMaxOutputBytes);

// Reads the header only.
Plan plan(const QByteArray& bytes, QSize box, const Limits& limits = {});
// Decodes by a plan whose refusal is Decoded.
Result decode(const QByteArray& bytes, const Plan& plan, const Limits& limits = {});
// Both steps, with one reading of the header.
Result decode(const QByteArray& bytes, QSize box, const Limits& limits = {});
// Both steps, unless the plan is a heavy picture's: then nothing, and the
// plan to decode it by elsewhere.
std::optional<Result> decodeUnlessHeavy(const QByteArray& bytes, QSize box, const Limits& limits, Plan* plan);

// Scales `source` (any format) to `target` as premultiplied ARGB, converting
// only a band of rows at a time.
QImage scaledInBands(const QImage& source, QSize target);
}  // namespace ImageDecoder
