// Decoding pictures within bounds: what the header decides, what each kind
// of file costs in memory against what was planned, the time budget, the
// orientation of a scaled picture, and scaling a band of rows at a time.
#include <QtTest>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include "craftedmedia.h"
#include "media/imagedecoder.h"
#include "media/imagefixtures.h"

using ImageDecoder::Outcome;
using namespace CraftedMedia;

// addColumn and QFETCH carry their values through Qt's metatype system, and this makes Outcome
// known to it, so that a row can state the outcome it expects.
Q_DECLARE_METATYPE(ImageDecoder::Outcome)

namespace {
// Decimal megabytes: a 5600² picture held whole at 4 bytes a pixel is 5600 * 5600 * 4 bytes, about
// 125 MB.
constexpr qint64 MB = 1000 * 1000;

// Mean difference per channel of two pictures of one size.
double meanDifference(const QImage& a, const QImage& b) {
    // Both pictures go to one unpremultiplied format first, so that a difference in storage format
    // does not count as a difference in colour.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    // The loops run over the first picture's size and read the second at the same coordinates, so
    // callers compare the sizes before they call this.
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q))
                   + std::abs(qAlpha(p) - qAlpha(q));
        }
    // The sum covers four channels, alpha included: red off by 8 in every pixel and the rest equal
    // gives 8 / 4 = 2. Two empty pictures give 0 / 0, which is NaN and fails a "less than" check
    // instead of passing it.
    return sum / (4.0 * x.width() * x.height());
}

// Stripes, a gradient and a diagonal: detail that a misplaced band shows.
QImage pattern(int w, int h, QImage::Format format) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    // The gradient runs from corner to corner and changes in alpha as well as colour, so a turned
    // or mirrored copy differs over its whole area and not just along the lines.
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(250, 30, 30));
    g.setColorAt(1, QColor(20, 40, 240, 120));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::black, std::max(1, w / 50)));
    // The + 1 keeps the step above zero for a width under 10, where w / 10 is 0 and the loop would
    // never end. At w = 800 the step is 81, which gives lines at 0, 81 and so on up to 729.
    for (int x = 0; x < w; x += w / 10 + 1)
        p.drawLine(x, 0, x, h);
    for (int y = 0; y < h; y += h / 7 + 1)
        p.drawLine(0, y, w, y);
    p.setPen(QPen(Qt::white, std::max(1, w / 40)));
    p.drawLine(0, 0, w, h);
    // Painting ends before the image is converted and handed out, since a conversion to the format
    // it already has shares its pixels.
    p.end();
    // The formats with few colours take the nearest one for each pixel. Diffused dithering would
    // scatter dots over the flat areas, and scaling would then average noise instead of the
    // pattern.
    return format == QImage::Format_Mono || format == QImage::Format_Indexed8
               ? image.convertToFormat(format, Qt::ThresholdDither)
               : image.convertToFormat(format);
}
}  // namespace

// Most tests here are pairs: a _data slot fills the table and the slot of the same name runs once
// for each row. The plan is made from the bytes and the box, and the decode is then held to it in
// outcome, size and memory.
class TestImageDecoder : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Set in initTestCase, which Qt Test runs before any other slot, so the data slot that builds
    // a drawing around this path finds it filled in.
    QString m_localPicture;  // a file of this machine that a drawing could name

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_localPicture = m_dir.filePath(QStringLiteral("private.png"));
        // The file has to exist and be readable: a drawing that names a missing file would show
        // nothing even if its reader did follow the name.
        QVERIFY(ImageFixtures::solid(200, 200, Qt::red).save(m_localPicture));
    }

    // Covering the box shown, never enlarged, never above the output limit.
    void targetSizes_data() {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("target");
        // The larger of the two ratios decides, so that the box is covered: 200 / 1200 is 1/6, and
        // 1600 / 6 rounds to 267. Fitting inside the box would have given 200 x 150.
        QTest::newRow("covers a square box") << QSize(1600, 1200) << QSize(200, 200) << QSize(267, 200);
        QTest::newRow("never enlarged") << QSize(1600, 1200) << QSize(4000, 4000) << QSize(1600, 1200);
        QTest::newRow("no box: its own size") << QSize(1600, 1200) << QSize() << QSize(1600, 1200);
        // 32 MiB at 4 bytes a pixel is 8,388,608 pixels, and the square root of that is 2896.3,
        // rounded down to 2896 a side.
        QTest::newRow("no box, huge: within 32 MiB") << QSize(5600, 5600) << QSize() << QSize(2896, 2896);
        // Covering 300 rows from 10 would mean enlarging 30 times, so the strip stays as it is,
        // although it is ten times wider than the box.
        QTest::newRow("a thin strip keeps its height") << QSize(3000, 10) << QSize(300, 300) << QSize(3000, 10);
    }
    void targetSizes() {
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QFETCH(QSize, target);
        QCOMPARE(ImageDecoder::targetSize(source, box), target);
    }

    // Each kind of file for a 300-pixel box: the outcome, the size made, and
    // the memory the decode really took against what its plan counted on.
    void filesAgainstTheirPlan_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QSize>("size");
        const QSize box(300, 300);
        // Held whole, this is 5600 * 5600 / 8 bytes, about 4 MB. The grey one below takes 31 MB
        // and the RGBA one 125 MB, so the last can meet the 64 MB bound of the test only if it is
        // never held whole.
        QTest::newRow("1-bit PNG 5600²") << oneBitPng(5600, 5600) << box << Outcome::Decoded << QSize(300, 300);
        QTest::newRow("8-bit grey PNG 5600²") << blankPng(5600, 5600, 8, 0) << box << Outcome::Decoded
                                              << QSize(300, 300);
        QTest::newRow("RGBA PNG 5600²") << blankPng(5600, 5600, 8, 6) << box << Outcome::Decoded << QSize(300, 300);
        // The passes of an interlaced PNG each spread over the whole height, so no band of rows is
        // finished until the last pass. The whole picture would have to be held, and the plan
        // refuses it.
        QTest::newRow("interlaced RGBA PNG 5600²")
            << blankPng(5600, 5600, 8, 6, true) << box << Outcome::TooLarge << QSize(0, 0);
        // Not interlaced, but at 8 bytes a pixel 3000² comes to 72 MB. The refusals expect
        // QSize(0, 0) because that is the size of a null QImage, whereas a default QSize is -1 x
        // -1.
        QTest::newRow("16-bit RGBA PNG 3000²") << blankPng(3000, 3000, 16, 6) << box << Outcome::TooLarge << QSize(0, 0);
        QTest::newRow("PNG header of 40000²") << ImageFixtures::hugePngHeader(40000, 40000) << box
                                              << Outcome::TooLarge << QSize(0, 0);
        QTest::newRow("baseline JPEG 5600²") << greyJpeg(5600, 5600) << box << Outcome::Decoded << QSize(300, 300);
        // An invalid box asks for the picture's own size, which the output limit would cut to 2896
        // a side. libjpeg's reduction by half gives 2800, already within that limit, and the
        // picture is left there.
        QTest::newRow("baseline JPEG 5600², no box: reduced by libjpeg")
            << greyJpeg(5600, 5600) << QSize() << Outcome::Decoded << QSize(2800, 2800);
        QTest::newRow("progressive JPEG 2000², 50 scans")
            << greyJpeg(2000, 2000, 50) << box << Outcome::Decoded << QSize(300, 300);
        // A progressive JPEG keeps its coefficients until the last scan. At 2 bytes each, 8000²
        // needs 128 MB for one component, against 8 MB for the 2000² file above, which is decoded.
        QTest::newRow("progressive JPEG 8000²: coefficients over the budget")
            << greyJpeg(8000, 8000, 2) << box << Outcome::TooLarge << QSize(0, 0);
        QTest::newRow("not a picture") << QByteArray("<html>no</html>") << box << Outcome::NotPicture << QSize(0, 0);
        QTest::newRow("PNG signature only")
            << QByteArray::fromHex("89504e470d0a1a0a") << box << Outcome::NotPicture << QSize(0, 0);
    }
    void filesAgainstTheirPlan() {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, box);
        QFETCH(Outcome, outcome);
        QFETCH(QSize, size);
        const ImageDecoder::Plan plan = ImageDecoder::plan(bytes, box);
        // Measuring starts after the plan is made, so the file's bytes and the planning are not
        // counted, and the growth is read before the checks below can allocate anything.
        PeakMemory peak;
        const ImageDecoder::Result r = ImageDecoder::decode(bytes, plan);
        const qint64 grew = peak.growthKb() * 1024;
        QCOMPARE(r.outcome, outcome);
        QCOMPARE(r.image.size(), size);
        // A refused picture has no pixels, so its format and the memory planned for it are not
        // looked at.
        if (outcome != Outcome::Decoded)
            return;
        QCOMPARE(r.image.format(), QImage::Format_ARGB32_Premultiplied);
        // A quarter over the plan and 4 MB more leave room for what the allocator and the
        // libraries take on top. A plan of 20 MB, for example, allows 29 MB.
        QVERIFY2(grew <= plan.workingBytes * 5 / 4 + 4 * MB,
                 qPrintable(QStringLiteral("took %1 MB, planned %2 MB").arg(grew / MB).arg(plan.workingBytes / MB)));
        // A fixed bound beside the relative one: a plan that counted on far too much would pass
        // the check above, but not this.
        QVERIFY(grew < 64 * MB);
    }

    // Only raster pictures are decoded: a drawing or a container of pictures
    // is refused from its first bytes, before its reader parses it, whatever
    // its header claims.
    void onlyRasterFormats_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("SVG of many translucent shapes") << translucentSvg(10000) << Outcome::NotRaster;
        QTest::newRow("SVG drawing a file of this machine") << svgDrawingFile(m_localPicture) << Outcome::NotRaster;
        // The outer header claims a small picture while the one inside needs 64 MB at 4 bytes a
        // pixel. The expected outcome is NotRaster and not TooLarge: the kind of file settles it,
        // before any size is weighed.
        QTest::newRow("ICO saying 256² that holds a 4000² PNG")
            << icoHolding(blankPng(4000, 4000, 8, 6)) << Outcome::NotRaster;
        QTest::newRow("ICNS that holds a 4000² PNG") << icnsHolding(blankPng(4000, 4000, 8, 6)) << Outcome::NotRaster;
        // Smaller than the 300-pixel box, so these files are decoded at their own size, and the
        // format is all that differs between the rows.
        const QImage photo = pattern(120, 80, QImage::Format_RGB32);
        for (const char* format : {"jpeg", "png", "webp", "bmp", "tiff"})
            QTest::newRow(format) << ImageFixtures::encode(photo, format) << Outcome::Decoded;
        // One red pixel (Qt writes no GIF).
        QTest::newRow("gif") << QByteArray::fromHex("47494638396101000100800000ff000000000021f90400000000002c"
                                                    "00000000010001000002024401003b")
                             << Outcome::Decoded;
    }
    void onlyRasterFormats() {
        QFETCH(QByteArray, bytes);
        QFETCH(Outcome, outcome);
        const ImageDecoder::Result r = ImageDecoder::decode(bytes, QSize(300, 300));
        QCOMPARE(r.outcome, outcome);
        // No refusal hands out a partial picture: the image is null exactly when the outcome is
        // something other than Decoded.
        QCOMPARE(r.image.isNull(), outcome != Outcome::Decoded);
        if (outcome == Outcome::Decoded)
            QCOMPARE(r.image.format(), QImage::Format_ARGB32_Premultiplied);
    }

    // A reader that takes all of its input before it decodes (WebP) sees no
    // deadline while it works: a decode that ends past its budget is dropped
    // all the same.
    void budgetCoversTheWholeDecode() {
        const QByteArray webp = ImageFixtures::encode(pattern(1500, 1000, QImage::Format_RGB32), "webp", 80);
        ImageDecoder::Limits limits;
        // One millisecond is far less than a WebP of 1500 x 1000 takes to decode, so the budget is
        // sure to have run out by the end.
        limits.timeBudgetMs = 1;
        const ImageDecoder::Result cut = ImageDecoder::decode(webp, QSize(300, 300), limits);
        QCOMPARE(cut.outcome, Outcome::TooSlow);
        QVERIFY(cut.image.isNull());
        // -1 lifts the budget. The same bytes and box now succeed, which shows that time alone
        // caused the refusal. The size covers the box: 300 / 1000 is 0.3, and 1500 * 0.3 is 450.
        limits.timeBudgetMs = -1;
        const ImageDecoder::Result whole = ImageDecoder::decode(webp, QSize(300, 300), limits);
        QCOMPARE(whole.outcome, Outcome::Decoded);
        QCOMPARE(whole.image.size(), QSize(450, 300));
    }

    // A decode past its budget ends soon after and reports it; the same file
    // without a budget, with fewer scans, is a fine picture.
    void timeBudgetCutsADecodeShort() {
        const QByteArray slow = greyJpeg(3000, 3000, 20000);
        const ImageDecoder::Plan plan = ImageDecoder::plan(slow, QSize(300, 300));
        // The plan counts one scan more than the number passed to greyJpeg, and it knows this
        // before anything is decoded.
        QCOMPARE(plan.scans, 20001);
        QVERIFY(plan.heavy);
        ImageDecoder::Limits limits;
        limits.timeBudgetMs = 300;
        QElapsedTimer clock;
        clock.start();
        const ImageDecoder::Result r = ImageDecoder::decode(slow, plan, limits);
        QCOMPARE(r.outcome, Outcome::TooSlow);
        QVERIFY(r.image.isNull());
        // The budget is 300 ms, and the other 700 ms allow for the step under way when it runs out
        // and for a busy machine. The clock started after the plan, so planning is not in it.
        QVERIFY2(clock.elapsed() < 300 + 700, qPrintable(QString::number(clock.elapsed())));

        // The same limits are passed again, so 20 scans have to finish within the 300 ms budget.
        const ImageDecoder::Result fine = ImageDecoder::decode(greyJpeg(3000, 3000, 20), QSize(300, 300), limits);
        QCOMPARE(fine.outcome, Outcome::Decoded);
        QCOMPARE(fine.image.pixel(150, 150), qRgb(128, 128, 128));
    }

    // The box is upright: a picture stored turned is decoded for the box as
    // shown and comes out as Qt's own reader turns it.
    void orientationOfScaledPictures_data() {
        QTest::addColumn<int>("transformation");
        QTest::addColumn<QSize>("size");
        // Stored as 800 x 400, the picture covers a 100-pixel box at a quarter of its size, 200 x
        // 100. Turned by 90° or 270° it is 400 x 800 upright, and so 100 x 200.
        QTest::newRow("none") << int(QImageIOHandler::TransformationNone) << QSize(200, 100);
        QTest::newRow("mirrored") << int(QImageIOHandler::TransformationMirror) << QSize(200, 100);
        QTest::newRow("turned 90°") << int(QImageIOHandler::TransformationRotate90) << QSize(100, 200);
        QTest::newRow("turned 270°") << int(QImageIOHandler::TransformationRotate270) << QSize(100, 200);
        QTest::newRow("turned 180°") << int(QImageIOHandler::TransformationRotate180) << QSize(200, 100);
    }
    void orientationOfScaledPictures() {
        QFETCH(int, transformation);
        QFETCH(QSize, size);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(95);
        // For a JPEG the writer records the transformation as metadata and leaves the pixels as
        // they are, so the reader has to do the turning.
        writer.setTransformation(QImageIOHandler::Transformations(transformation));
        QVERIFY(writer.write(pattern(800, 400, QImage::Format_RGB32)));

        const ImageDecoder::Result r = ImageDecoder::decode(bytes, QSize(100, 100));
        QCOMPARE(r.outcome, Outcome::Decoded);
        QCOMPARE(r.image.size(), size);
        // The source size is reported upright too: 400 x 800 for a quarter turn, although the file
        // stores 800 x 400.
        QCOMPARE(r.sourceSize, size * 4);
        QBuffer in(&bytes);
        QImageReader reference(&in);
        // QImageReader ignores the stored orientation unless this is set.
        reference.setAutoTransform(true);
        const QImage upright = reference.read().scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The sizes alone cannot tell 90° from 270°, or a mirrored picture from an unturned one;
        // the pixels do. The margin of 6 covers the different ways of reducing the picture.
        QVERIFY2(meanDifference(r.image, upright) < 6, qPrintable(QString::number(meanDifference(r.image, upright))));
    }

    // Scaling a band at a time looks like scaling the whole picture at once.
    void bandedScalingMatchesWholeScaling_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::newRow("1-bit, by 13") << int(QImage::Format_Mono) << QSize(2600, 1950) << QSize(200, 150);
        QTest::newRow("indexed, by 1.7") << int(QImage::Format_Indexed8) << QSize(1700, 850) << QSize(1000, 500);
        // The two axes shrink by different factors, about 6.6 across and 10.3 down, and neither is
        // whole, so the edges of bands fall between source rows.
        QTest::newRow("grey, uneven") << int(QImage::Format_Grayscale8) << QSize(1999, 1001) << QSize(301, 97);
        // One row of the result draws on 100 source rows here, and on all 600 in the case below.
        QTest::newRow("ARGB, tall bands") << int(QImage::Format_ARGB32) << QSize(3000, 3000) << QSize(30, 30);
        QTest::newRow("RGB, one row") << int(QImage::Format_RGB32) << QSize(800, 600) << QSize(400, 1);
    }
    void bandedScalingMatchesWholeScaling() {
        QFETCH(int, format);
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        const QImage input = pattern(source.width(), source.height(), QImage::Format(format));
        const QImage banded = ImageDecoder::scaledInBands(input, target);
        QCOMPARE(banded.size(), target);
        QCOMPARE(banded.format(), QImage::Format_ARGB32_Premultiplied);
        // Premultiplied before scaling, as the banded result is: averaging unpremultiplied pixels
        // would let the colour of nearly transparent ones weigh as much as that of opaque ones.
        const QImage whole = input.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                 .scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double d = meanDifference(banded, whole);
        QVERIFY2(d < 4, qPrintable(QString::number(d)));
    }
};

QTEST_MAIN(TestImageDecoder)
#include "tst_imagedecoder.moc"
