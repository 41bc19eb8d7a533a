#include "media/imagedecoder.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <QImageReader>
#include <QTransform>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
using ImageDecoder::Outcome;
using ImageDecoder::Plan;

constexpr qint64 kBandBytes = 4LL * 1024 * 1024;
// JPEG input is handed over in small pieces, so that a decode past its time
// budget sees the end of its input soon: the JPEG reader spends its time
// between reads, one scan at a time. Other readers get what they ask for
// (the PNG reader does not take a short read).
constexpr qint64 kJpegPiece = 1024;

// The bytes of a picture as a device that ends early once its deadline has
// passed. Readers take a premature end as the end of the data: the decode
// finishes quickly with what it has, and the caller drops that.
class DeadlineDevice : public QIODevice {
public:
    explicit DeadlineDevice(const QByteArray& bytes) : m_bytes(bytes) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // From now on: reads of at most `piece` bytes (0: as asked), and none
    // after `budgetMs` (below 0: no end).
    void arm(qint64 piece, int budgetMs) {
        m_piece = piece;
        m_deadline = budgetMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(budgetMs);
    }
    // Whether a read has been refused for the deadline.
    bool expired() const { return m_expired; }
    // Whether the deadline has passed: readers that take all their input
    // first (WebP, for one) finish their work past it without reading again.
    bool overdue() const { return m_expired || m_deadline.hasExpired(); }
    qint64 size() const override { return m_bytes.size(); }
    bool isSequential() const override { return false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (m_expired || m_deadline.hasExpired()) {
            m_expired = true;
            return -1;
        }
        const qint64 left = m_bytes.size() - pos();
        const qint64 n = std::min({maxSize, left, m_piece > 0 ? m_piece : maxSize});
        if (n <= 0)
            return left <= 0 ? -1 : 0;
        std::memcpy(data, m_bytes.constData() + pos(), static_cast<size_t>(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_piece = 0;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
    bool m_expired = false;
};

qint64 ceilDiv(qint64 a, qint64 b) { return b <= 0 ? 0 : (a + b - 1) / b; }

// What a JPEG's markers say: its frame, how many scans it has and how many
// blocks they visit, and the coefficient store the decoder keeps for a file
// of several scans (progressive, or one scan per component).
struct JpegLayout {
    bool valid = false;
    bool progressive = false;
    bool grey = false;
    int scans = 0;
    qint64 coefficientBytes = 0;
};

JpegLayout jpegLayout(const QByteArray& bytes) {
    JpegLayout out;
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return out;
    struct Component {
        int id, h, v;
    };
    QList<Component> components;
    qint64 width = 0, height = 0;
    int hMax = 1, vMax = 1;
    qint64 i = 2;
    while (i < n) {
        if (p[i] != 0xFF) {
            ++i;  // stray byte between segments
            continue;
        }
        while (i < n && p[i] == 0xFF)
            ++i;  // fill bytes
        if (i >= n)
            break;
        const uchar marker = p[i++];
        if (marker == 0xD9)
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;  // no length
        if (i + 2 > n)
            break;
        const qint64 length = qFromBigEndian<quint16>(p + i);
        if (length < 2 || i + length > n)
            break;
        const uchar* seg = p + i + 2;
        const qint64 segLen = length - 2;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof && !out.valid && segLen >= 6) {
            height = qFromBigEndian<quint16>(seg + 1);
            width = qFromBigEndian<quint16>(seg + 3);
            const int count = seg[5];
            if (segLen < 6 + 3 * count)
                return out;
            for (int c = 0; c < count; ++c) {
                const int h = std::max(1, seg[6 + 3 * c + 1] >> 4);
                const int v = std::max(1, seg[6 + 3 * c + 1] & 0x0F);
                components.append({seg[6 + 3 * c], h, v});
                hMax = std::max(hMax, h);
                vMax = std::max(vMax, v);
            }
            out.valid = width > 0 && height > 0 && count > 0;
            out.grey = count == 1;
            out.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        }
        i += length;
        if (marker != 0xDA)
            continue;
        ++out.scans;
        // A sequential file whose first scan holds every component has no
        // other scan.
        if (out.valid && !out.progressive && segLen >= 1 && seg[0] == components.size())
            break;
        // The entropy-coded data runs to the next marker that is neither a
        // stuffed 0xFF00 nor a restart marker.
        while (i < n) {
            const void* ff = std::memchr(p + i, 0xFF, static_cast<size_t>(n - i));
            if (!ff) {
                i = n;
                break;
            }
            i = static_cast<const uchar*>(ff) - p;
            if (i + 1 >= n) {
                i = n;
                break;
            }
            const uchar next = p[i + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
                i += next == 0xFF ? 1 : 2;
                continue;
            }
            break;
        }
    }
    if (!out.valid)
        return out;
    for (const Component& c : components) {
        const qint64 w = ceilDiv(ceilDiv(width * c.h, hMax), 8);
        const qint64 h = ceilDiv(ceilDiv(height * c.v, vMax), 8);
        out.coefficientBytes += ceilDiv(w, c.h) * c.h * ceilDiv(h, c.v) * c.v * 64 * 2;
    }
    return out;
}

struct PngHeader {
    bool valid = false;
    bool interlaced = false;
};

PngHeader pngHeader(const QByteArray& bytes) {
    PngHeader out;
    if (bytes.size() < 29 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR")
        return out;
    out.valid = true;
    out.interlaced = bytes.at(28) != 0;
    return out;
}

qint64 frameBytes(QSize size, int bitsPerPixel) {
    const qint64 line = ceilDiv(qint64(size.width()) * bitsPerPixel, 32) * 4;
    return line * size.height();
}

qint64 argbBytes(QSize size) { return qint64(size.width()) * size.height() * 4; }

// The reduction libjpeg applies itself when asked for a smaller picture (a
// power of two up to 8, never below the size asked for).
int jpegDenominator(QSize stored, QSize target) {
    if (target == stored || target.isEmpty())
        return 1;
    const qint64 ratio = std::min(stored.width() / target.width(), stored.height() / target.height());
    return ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
}

// The size to ask the JPEG reader for and the memory it then needs: when a
// scaling step after libjpeg's own reduction would not fit, ask for what
// libjpeg makes at the next reduction instead.
QSize fitJpeg(QSize stored, QSize target, bool grey, qint64 coefficients, qint64 budget, qint64* working) {
    int d = jpegDenominator(stored, target);
    for (;;) {
        const QSize reduced(int(ceilDiv(stored.width(), d)), int(ceilDiv(stored.height(), d)));
        // libjpeg's picture (8 bits a pixel when grey), then the result: the
        // same buffer for colour at the size asked for, else a copy, and the
        // smooth scaling's own 32-bit copy of what it scales.
        qint64 bytes = coefficients + (grey ? argbBytes(reduced) / 4 : argbBytes(reduced));
        if (grey || reduced != target)
            bytes += argbBytes(target);
        if (reduced != target)
            bytes += argbBytes(reduced);
        *working = bytes;
        if (bytes <= budget || d >= 8)
            return target;
        d *= 2;
        // Rounded down, so that the reader picks this reduction too.
        target = QSize(std::max(1, stored.width() / d), std::max(1, stored.height() / d));
    }
}

QImage oriented(QImage image, QImageIOHandler::Transformations t) {
    if (t & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip))
        image = std::move(image).mirrored(t & QImageIOHandler::TransformationMirror,
                                          t & QImageIOHandler::TransformationFlip);
    if (t & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}
}  // namespace

namespace ImageDecoder {
bool isRasterFormat(const QByteArray& format) {
    static const QByteArrayList raster{"jpeg", "jpg", "png", "gif", "webp", "bmp", "tiff", "tif"};
    return raster.contains(format.toLower());
}

QSize targetSize(QSize source, QSize box, qint64 maxOutputBytes) {
    if (source.isEmpty())
        return {};
    const double w = source.width(), h = source.height();
    double scale = 1.0;
    if (!box.isEmpty())
        scale = std::min(1.0, std::max(box.width() / w, box.height() / h));
    if (w * scale * h * scale * 4 > double(maxOutputBytes))
        scale = std::sqrt(double(maxOutputBytes) / (4 * w * h));
    return QSize(std::max(1, int(std::floor(w * scale + 0.5))), std::max(1, int(std::floor(h * scale + 0.5))));
}

namespace {
Plan planWith(QImageReader& reader, const QByteArray& bytes, QSize box, const Limits& limits) {
    Plan out;
    out.refusal = Outcome::NotPicture;
    if (bytes.isEmpty())
        return out;
    reader.setAutoTransform(false);
    // The format comes from the first bytes; a drawing is refused before its
    // reader parses it (an SVG's size is only known once it has been read).
    out.format = reader.format();
    if (out.format.isEmpty())
        return out;
    if (!isRasterFormat(out.format)) {
        out.refusal = Outcome::NotRaster;
        return out;
    }
    out.storedSize = reader.size();
    if (out.storedSize.isEmpty())
        return out;
    const qint64 pixels = qint64(out.storedSize.width()) * out.storedSize.height();
    if (pixels > limits.maxPixels) {
        out.refusal = Outcome::TooLarge;
        return out;
    }
    out.transformation = reader.transformation();
    const bool turned = out.transformation & QImageIOHandler::TransformationRotate90;
    // The box is upright; the decoder works on the picture as stored.
    const QSize upright = turned ? out.storedSize.transposed() : out.storedSize;
    auto storedTarget = [&](QSize forBox) {
        const QSize t = targetSize(upright, forBox, limits.maxOutputBytes);
        return turned ? t.transposed() : t;
    };
    QSize target = storedTarget(box);
    QSize largest = storedTarget({});
    const QImage::Format native = reader.imageFormat();
    const int nativeBits = native == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(native).bitsPerPixel();

    if (out.format == "jpeg") {
        const JpegLayout layout = jpegLayout(bytes);
        if (!layout.valid)
            return out;
        out.scans = layout.scans;
        out.readerScales = true;
        const qint64 coefficients = layout.progressive || layout.scans > 1 ? layout.coefficientBytes : 0;
        target = fitJpeg(out.storedSize, target, layout.grey, coefficients, limits.maxWorkingBytes, &out.workingBytes);
        qint64 unused = 0;
        largest = fitJpeg(out.storedSize, largest, layout.grey, coefficients, limits.maxWorkingBytes, &unused);
    } else if (out.format == "png" || out.format == "svg" || out.format == "svgz") {
        const PngHeader png = pngHeader(bytes);
        // The PNG reader scales row by row into a 32-bit picture; for other
        // depths, and for interlaced files, it decodes the whole frame first.
        out.readerScales = out.format != "png"
                           || (png.valid && !png.interlaced
                               && (native == QImage::Format_RGB32 || native == QImage::Format_ARGB32));
        if (out.readerScales)
            out.workingBytes = 2 * argbBytes(target) + 16LL * out.storedSize.width();
        else
            out.workingBytes = frameBytes(out.storedSize, nativeBits) + kBandBytes + 2 * argbBytes(target);
    } else {
        out.workingBytes = frameBytes(out.storedSize, nativeBits) + kBandBytes + 2 * argbBytes(target);
    }
    out.target = target;
    out.largest = box.isEmpty() || (target.width() >= largest.width() && target.height() >= largest.height());
    // A JPEG costs a pass over its blocks per scan (libjpeg skips the rest of
    // the work when scaling down); other formats cost their pixels.
    out.heavy = out.format == "jpeg" ? out.scans > kHeavyScans : pixels > kHeavyPixels;
    out.refusal = out.workingBytes > limits.maxWorkingBytes ? Outcome::TooLarge : Outcome::Decoded;
    return out;
}

Result decodeWith(QImageReader& reader, DeadlineDevice& device, const Plan& plan, const Limits& limits) {
    Result out;
    if (plan.refusal != Outcome::Decoded) {
        out.outcome = plan.refusal;
        return out;
    }
    device.arm(plan.format == "jpeg" && plan.heavy ? kJpegPiece : 0, limits.timeBudgetMs);
    reader.setAutoTransform(false);
    if (plan.readerScales && plan.target != plan.storedSize)
        reader.setScaledSize(plan.target);
    QImage image;
    const bool read = reader.read(&image);
    if (device.overdue()) {
        out.outcome = Outcome::TooSlow;
        return out;
    }
    if (!read || image.isNull())
        return out;
    if (image.size() != plan.target) {
        image = scaledInBands(image, plan.target);
    } else if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull())
        return out;
    image = oriented(std::move(image), plan.transformation);
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (device.overdue()) {
        out.outcome = Outcome::TooSlow;
        return out;
    }
    const bool turned = plan.transformation & QImageIOHandler::TransformationRotate90;
    out.outcome = Outcome::Decoded;
    out.image = std::move(image);
    out.sourceSize = turned ? plan.storedSize.transposed() : plan.storedSize;
    out.largest = plan.largest;
    return out;
}

}  // namespace

Plan plan(const QByteArray& bytes, QSize box, const Limits& limits) {
    DeadlineDevice device(bytes);
    QImageReader reader(&device);
    return planWith(reader, bytes, box, limits);
}

Result decode(const QByteArray& bytes, const Plan& plan, const Limits& limits) {
    DeadlineDevice device(bytes);
    QImageReader reader(&device, plan.format);
    return decodeWith(reader, device, plan, limits);
}

std::optional<Result> decodeUnlessHeavy(const QByteArray& bytes, QSize box, const Limits& limits, Plan* planned) {
    DeadlineDevice device(bytes);
    QImageReader reader(&device);
    *planned = planWith(reader, bytes, box, limits);
    if (planned->refusal == Outcome::Decoded && planned->heavy)
        return std::nullopt;
    return decodeWith(reader, device, *planned, limits);
}

Result decode(const QByteArray& bytes, QSize box, const Limits& limits) {
    DeadlineDevice device(bytes);
    QImageReader reader(&device);
    return decodeWith(reader, device, planWith(reader, bytes, box, limits), limits);
}

QImage scaledInBands(const QImage& source, QSize target) {
    if (source.isNull() || target.isEmpty())
        return {};
    if (source.size() == target)
        return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(target, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return {};
    const qint64 sw = source.width(), sh = source.height();
    const qint64 th = target.height();
    // Output rows per band, so that a band converted to 32 bits stays small.
    const double sourceRowsPerRow = double(sh) / double(th);
    const int perBand = std::max(1, int(double(kBandBytes) / (double(sw) * 4.0 * std::max(1.0, sourceRowsPerRow))));
    for (qint64 y = 0; y < th; y += perBand) {
        const qint64 yEnd = std::min(th, y + perBand);
        const qint64 from = y * sh / th;
        const qint64 to = std::clamp<qint64>(ceilDiv(yEnd * sh, th), from + 1, sh);
        QImage band = source.copy(0, int(from), int(sw), int(to - from))
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        band = band.scaled(target.width(), int(yEnd - y), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (band.format() != QImage::Format_ARGB32_Premultiplied)
            band = std::move(band).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const qsizetype rowBytes = qsizetype(target.width()) * 4;
        for (int r = 0; r < band.height(); ++r)
            std::memcpy(out.scanLine(int(y) + r), band.constScanLine(r), size_t(rowBytes));
    }
    return out;
}
}  // namespace ImageDecoder
