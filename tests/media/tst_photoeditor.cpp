// The photo editor without a window: the picture transforms, the crop frame's
// rules, strokes and the eraser, and the editor's actions (bake, rotate,
// crop, send) on real pictures.
#include <QtTest>

#include <QBuffer>
#include <QImageReader>
#include <QSignalSpy>
#include <optional>

#include "media/cropgeometry.h"
#include "media/drawingcanvas.h"
#include "media/imagefixtures.h"
#include "media/photoeditormodel.h"
#include "media/phototransforms.h"

using namespace ImageFixtures;

namespace {
// Left half red, right half blue; a green dot in the top-left corner.
QImage halves(int w, int h) {
    // Odd widths are covered too, because the blue half takes w - w / 2: for w = 5 red gets 2
    // columns and blue 3.
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h, Qt::red);
    p.fillRect(w / 2, 0, w - w / 2, h, Qt::blue);
    // The dot breaks the symmetry. Without it a mirrored picture and one turned by 180 degrees
    // would look the same, and a vertical flip would change nothing.
    p.fillRect(0, 0, 4, 4, Qt::green);
    return image;
}

// A JPEG whose EXIF orientation tag says how to turn it upright (our JPEG
// writer writes no tag, so the segment is added by hand).
QByteArray jpegWithOrientation(const QImage& image, QImageIOHandler::Transformations t) {
    // Orientation 1 means upright, so TransformationNone falls through to the default with nothing
    // to do.
    int exif = 1;
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror: exif = 2; break;
    case QImageIOHandler::TransformationRotate180: exif = 3; break;
    case QImageIOHandler::TransformationFlip: exif = 4; break;
    case QImageIOHandler::TransformationFlipAndRotate90: exif = 5; break;
    case QImageIOHandler::TransformationRotate90: exif = 6; break;
    case QImageIOHandler::TransformationMirrorAndRotate90: exif = 7; break;
    case QImageIOHandler::TransformationRotate270: exif = 8; break;
    default: break;
    }
    const QByteArray jpeg = encode(image, "jpeg", 95);
    // The explicit length 6 keeps the two zero bytes after "Exif", which a plain C string would
    // lose. The orientation always takes one byte, so the segment's fixed length stays right for
    // each value.
    QByteArray app1 = QByteArray::fromHex("ffe10022") + QByteArray("Exif\0\0", 6)
                      + QByteArray::fromHex("4d4d002a00000008" "0001" "011200030000000100")
                      + char(exif) + QByteArray::fromHex("0000" "00000000");
    // The segment goes straight after the two-byte start-of-image marker, ahead of the rest of the
    // JPEG.
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// Compares channel by channel, which leaves room for JPEG loss and soft stroke edges. Alpha is
// ignored, so a check for transparency has to look at qAlpha itself.
bool near(QRgb a, QColor b, int tolerance = 40) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

// What the editor reported through its two callbacks. The callbacks hold a reference to it, so it
// must outlive the model; the cases declare it before the model for that reason.
struct Sent {
    int sends = 0;
    int cancels = 0;
    QByteArray jpeg;
    // Empty both before a send and after a send without text; the sends counter tells the two
    // apart.
    std::optional<QString> caption;
};

// Builds an editor whose callbacks write into the given record. The default area of 800 x 600
// shows a 1600 x 1200 picture at half size, so one point there is two pixels.
std::unique_ptr<PhotoEditorModel> editorFor(const QByteArray& bytes, Sent& sent, QSizeF container = {800, 600}) {
    auto model = std::make_unique<PhotoEditorModel>(
        EditingPhoto{QUuid::createUuid(), bytes},
        [&sent](const QByteArray& jpeg, const std::optional<QString>& caption) {
            ++sent.sends;
            sent.jpeg = jpeg;
            sent.caption = caption;
        },
        [&sent] { ++sent.cancels; });
    // With no window to lay the editor out, the area has to be set by hand; the display rectangle
    // and the crop frame are worked out from it.
    model->setContainerSize(container);
    return model;
}

// Gives the pixels in the order they lie in the file. With auto transform off, a picture that
// stands upright only thanks to its orientation tag would come out turned.
QImage decodeAsStored(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.read();
}
}  // namespace

// Each case builds its own picture and, where needed, its own model, so nothing carries over
// between cases. Crop frames are given in points of the area and results in bitmap pixels; the
// expected values are worked out by hand from the scale between the two. Sources are mostly PNG
// because it is lossless, which allows exact comparison, while checks on strokes and JPEG output
// go through near().
class TestPhotoEditor : public QObject {
    Q_OBJECT

private slots:
    void rotated90TurnsClockwiseKeepingTheRatio() {
        // Image equality also compares the format, so the source starts in the one that the turned
        // pictures are expected to have.
        QImage source = detailedPhoto(800, 600).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        source.setDevicePixelRatio(2);
        const QImage turned = PhotoTransforms::rotated90(source);
        QCOMPARE(turned.size(), QSize(600, 800));
        QCOMPARE(turned.devicePixelRatio(), 2.0);
        // 600 x 800 pixels at a ratio of 2 make 300 x 400 points. If the turn dropped the ratio,
        // the picture would be laid out at twice its size.
        QCOMPARE(turned.deviceIndependentSize(), QSizeF(300, 400));
        // The left column, top to bottom, is the bottom row, left to right.
        for (int i = 0; i < 800; ++i)
            QCOMPARE(turned.pixel(0, i), source.pixel(i, 599));
        // The top edge became the right edge.
        for (int i = 0; i < 800; i += 37)
            QCOMPARE(turned.pixel(599, i), source.pixel(i, 0));
        // Four quarter turns must give back the same pixels exactly, which rules out any
        // resampling or shift by one pixel on the way.
        QImage back = source;
        for (int k = 0; k < 4; ++k)
            back = PhotoTransforms::rotated90(back);
        QCOMPARE(back, source);
    }

    // The sizes are written out instead of being taken from the reader: a quarter turn swaps 40 x
    // 20 into 20 x 40, while a half turn or a mirroring keeps it. The flags travel as int and are
    // turned back in the test.
    void normalizedUp_data() {
        QTest::addColumn<int>("transformation");
        QTest::addColumn<QSize>("size");
        QTest::newRow("upright") << int(QImageIOHandler::TransformationNone) << QSize(40, 20);
        QTest::newRow("rotate 90") << int(QImageIOHandler::TransformationRotate90) << QSize(20, 40);
        QTest::newRow("rotate 180") << int(QImageIOHandler::TransformationRotate180) << QSize(40, 20);
        QTest::newRow("rotate 270") << int(QImageIOHandler::TransformationRotate270) << QSize(20, 40);
        QTest::newRow("mirrored") << int(QImageIOHandler::TransformationMirror) << QSize(40, 20);
        QTest::newRow("mirrored and turned") << int(QImageIOHandler::TransformationMirrorAndRotate90)
                                             << QSize(20, 40);
    }
    // Uses Qt's own reader with auto transform as the reference and expects decodeUpright to match
    // it pixel for pixel. Both decode the same JPEG bytes, so compression loss cancels out.
    void normalizedUp() {
        QFETCH(int, transformation);
        QFETCH(QSize, size);
        const auto t = QImageIOHandler::Transformations(transformation);
        const QByteArray tagged = jpegWithOrientation(halves(40, 20), t);
        // The same picture as the reader shows it with the tag applied.
        QBuffer buffer;
        buffer.setData(tagged);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        // If both decoders missed the tag, they would still agree, and a row that keeps its size,
        // such as the mirrored one, would pass without testing anything.
        QCOMPARE(reader.transformation(), t);  // the tag is really there
        // The reader picks its own format, and images of different formats never compare equal.
        const QImage expected = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);

        const QImage upright = PhotoTransforms::decodeUpright(tagged);
        QCOMPARE(upright.size(), size);
        QCOMPARE(upright, expected);

        const QImage plain = halves(8, 8);
        // An equal cache key means the same shared pixel data: an upright picture is handed back
        // without a copy or a format conversion.
        QCOMPARE(PhotoTransforms::normalizedUp(plain, QImageIOHandler::TransformationNone).cacheKey(),
                 plain.cacheKey());
    }

    void moveKeepsTheFrameInside_data() {
        QTest::addColumn<QPointF>("translation");
        QTest::addColumn<QRectF>("expected");
        // bounds (100, 50, 600, 400); frame 200 x 100 from (300, 200)
        QTest::newRow("inside") << QPointF(50, -30) << QRectF(350, 170, 200, 100);
        // 300 - 500 = -200 lies left of the picture, so the frame stops at its left edge, 100. The
        // size never changes in a move.
        QTest::newRow("past the left edge") << QPointF(-500, 0) << QRectF(100, 200, 200, 100);
        // The rightmost start is 100 + 600 - 200 = 500; the wanted 1200 is cut back to it.
        QTest::newRow("past the right edge") << QPointF(900, 0) << QRectF(500, 200, 200, 100);
        QTest::newRow("past the top edge") << QPointF(0, -400) << QRectF(300, 50, 200, 100);
        // The lowest start is 50 + 400 - 100 = 350.
        QTest::newRow("past the bottom edge") << QPointF(0, 400) << QRectF(300, 350, 200, 100);
        // Each axis is limited by itself: x goes from -600 to 100 and y from 1100 to 350.
        QTest::newRow("past a corner") << QPointF(-900, 900) << QRectF(100, 350, 200, 100);
    }
    // The new corner is the starting corner plus the translation, then limited to the bounds. For
    // the 700 x 500 frame the limits cross, since the rightmost start 100 + 600 - 700 = 0 lies
    // left of the left edge 100; the left and top limits have to win then, whatever the
    // translation.
    void moveKeepsTheFrameInside() {
        QFETCH(QPointF, translation);
        QFETCH(QRectF, expected);
        const QRectF bounds(100, 50, 600, 400);
        const QRectF frame(300, 200, 200, 100);
        QCOMPARE(CropGeometry::moved(frame, frame.topLeft(), translation, bounds), expected);
        // A frame larger than the picture sticks to its left and top edges.
        QCOMPARE(CropGeometry::moved(QRectF(0, 0, 700, 500), QPointF(0, 0), translation, bounds).topLeft(),
                 bounds.topLeft());
    }

    void cornerDrags_data() {
        QTest::addColumn<int>("corner");
        QTest::addColumn<QPointF>("location");
        QTest::addColumn<QRectF>("expected");
        // bounds (100, 50, 600, 400); frame (300, 200, 200, 100); minimum 60
        QTest::newRow("top-left outward") << int(CropGeometry::TopLeft) << QPointF(250, 150)
                                          << QRectF(250, 150, 250, 150);
        // The far edges stay at x = 500 and y = 300, so the corner can go no further than 500 - 60
        // = 440 and 300 - 60 = 240.
        QTest::newRow("top-left past the opposite edges: exactly 60, far edges unmoved")
            << int(CropGeometry::TopLeft) << QPointF(650, 380) << QRectF(440, 240, 60, 60);
        // The corner stops at the picture's own corner (100, 50), which leaves 500 - 100 = 400 by
        // 300 - 50 = 250.
        QTest::newRow("top-left past the picture") << int(CropGeometry::TopLeft) << QPointF(0, 0)
                                                   << QRectF(100, 50, 400, 250);
        // Here the left edge 300 and the bottom edge 300 are the fixed ones: 600 - 300 = 300 wide,
        // 300 - 120 = 180 high.
        QTest::newRow("top-right") << int(CropGeometry::TopRight) << QPointF(600, 120)
                                   << QRectF(300, 120, 300, 180);
        // Both axes hit the minimum: the right edge stops at 300 + 60 = 360 and the top edge at
        // 300 - 60 = 240, although the pointer is at y = 250.
        QTest::newRow("top-right past the left edge") << int(CropGeometry::TopRight) << QPointF(200, 250)
                                                      << QRectF(300, 240, 60, 60);
        QTest::newRow("bottom-left") << int(CropGeometry::BottomLeft) << QPointF(150, 420)
                                     << QRectF(150, 200, 350, 220);
        // y = 900 is cut to the picture's bottom, 50 + 400 = 450, so the height is 450 - 200 =
        // 250. The width still follows the pointer.
        QTest::newRow("bottom-right below the picture stops at its bottom")
            << int(CropGeometry::BottomRight) << QPointF(650, 900) << QRectF(300, 200, 350, 250);
        QTest::newRow("bottom-right inward below the minimum")
            << int(CropGeometry::BottomRight) << QPointF(310, 210) << QRectF(300, 200, 60, 60);
    }
    // The dragged corner goes to the pointer's location, kept inside the bounds and at least 60
    // from the opposite edges on each axis. The opposite corner must not move, or the frame would
    // slide while being resized.
    void cornerDrags() {
        QFETCH(int, corner);
        QFETCH(QPointF, location);
        QFETCH(QRectF, expected);
        const QRectF bounds(100, 50, 600, 400);
        QCOMPARE(CropGeometry::resized(QRectF(300, 200, 200, 100), corner, location, bounds, 60), expected);
    }

    // The threshold is a straight-line distance of 10, and exactly 10 counts as past it. (6, 8)
    // has length 10 though neither axis reaches it, while (6, 7.9) is about 9.92 long. Direction
    // does not matter.
    void dragThreshold() {
        QVERIFY(!CropGeometry::pastThreshold(QPointF(0, 0)));
        QVERIFY(!CropGeometry::pastThreshold(QPointF(6, 7.9)));
        QVERIFY(!CropGeometry::pastThreshold(QPointF(0, -9.99)));
        QVERIFY(CropGeometry::pastThreshold(QPointF(6, 8)));
        QVERIFY(CropGeometry::pastThreshold(QPointF(-10, 0)));
    }

    // Two horizontal strokes run from x = 10 to 110, at y = 50 and y = 90. The eraser crosses the
    // first at x = 60 and ends at y = 60, well short of the second. Counts show how the strokes
    // were split; painting them shows what is left to see.
    void eraserRemovesOnlyTheTouchedPart() {
        DrawingStrokes strokes;
        strokes.beginStroke(QPointF(10, 50), Qt::red);
        strokes.extendStroke(QPointF(110, 50));
        strokes.end();
        strokes.beginStroke(QPointF(10, 90), Qt::blue);
        strokes.extendStroke(QPointF(110, 90));
        strokes.end();
        QCOMPARE(strokes.strokes().size(), 2);

        strokes.beginErasing(QPointF(60, 40));
        strokes.eraseTo(QPointF(60, 60));
        strokes.end();
        // The red stroke fell apart around the eraser; the blue one is untouched.
        QCOMPARE(strokes.strokes().size(), 3);
        QImage canvas(120, 100, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised memory, and the alpha check below needs a transparent
        // ground.
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        strokes.paint(&p);
        p.end();
        QVERIFY(near(canvas.pixel(20, 50), Qt::red));
        QVERIFY(near(canvas.pixel(100, 50), Qt::red));
        // Checked by alpha because near() would take a transparent pixel for black.
        QCOMPARE(qAlpha(canvas.pixel(60, 50)), 0);
        QVERIFY(near(canvas.pixel(60, 90), Qt::blue));

        // An eraser pass over nothing is no undo step; undo and redo work
        // stroke by stroke.
        strokes.beginErasing(QPointF(5, 5));
        strokes.end();
        // This undo must take back the real eraser pass and join the red stroke again, from 3
        // strokes to 2. Had the empty pass been recorded, the count would still be 3.
        strokes.undo();
        QCOMPARE(strokes.strokes().size(), 2);
        // The step before the eraser is the blue stroke, so only the red one remains.
        strokes.undo();
        QCOMPARE(strokes.strokes().size(), 1);
        // The two redos bring back the blue stroke and then the split, which uses up what can be
        // redone.
        strokes.redo();
        strokes.redo();
        QCOMPARE(strokes.strokes().size(), 3);
        QVERIFY(!strokes.canRedo());
    }

    void displayRectFitsAndCentres_data() {
        QTest::addColumn<QSizeF>("container");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("same shape") << QSizeF(800, 600) << QRectF(0, 0, 800, 600);
        // The height decides: 600 / 1200 = 0.5 gives 800 x 600, and the spare 200 in width is
        // shared as 100 on each side.
        QTest::newRow("wider area") << QSizeF(1000, 600) << QRectF(100, 0, 800, 600);
        // The width decides: 400 / 1600 = 0.25 gives 400 x 300, with (600 - 300) / 2 = 150 above.
        QTest::newRow("taller area") << QSizeF(400, 600) << QRectF(0, 150, 400, 300);
        // An area without width, as before the first layout, gives an empty rectangle and no
        // division by zero further on.
        QTest::newRow("no width") << QSizeF(0, 600) << QRectF();
    }
    void displayRectFitsAndCentres() {
        QFETCH(QSizeF, container);
        QFETCH(QRectF, expected);
        Sent sent;
        auto model = editorFor(encode(detailedPhoto(1600, 1200), "png"), sent, container);
        QCOMPARE(model->displayRect(), expected);
    }

    void cropCutsTheFrameInWholePixels_data() {
        QTest::addColumn<QSizeF>("container");
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QRect>("pixels");  // what of the 1600 x 1200 bitmap remains
        QTest::newRow("lower-right quarter") << QSizeF(800, 600) << QRectF(400, 300, 400, 300)
                                             << QRect(800, 600, 800, 600);
        // The picture starts at x = 100 in this area, so the frame's left edge is at (500 - 100) *
        // 2 = 800 pixels.
        QTest::newRow("lower-right quarter, letterboxed") << QSizeF(1000, 600) << QRectF(500, 300, 400, 300)
                                                          << QRect(800, 600, 800, 600);
        // Horizontally the frame spans 200.6 to 601 pixels, which rounds to 200 and 601, so 401
        // wide. Vertically 100.6 to 301 becomes 100 to 301, so 201 high.
        QTest::newRow("fractions round outward") << QSizeF(800, 600) << QRectF(100.3, 50.3, 200.2, 100.2)
                                                 << QRect(200, 100, 401, 201);
        // The start is pulled to the picture's corner but the size is kept: 300 x 200 points make
        // 600 x 400 pixels. Taking just the overlap would give 400 x 300.
        QTest::newRow("frame starting left of and above the picture: from its corner")
            << QSizeF(1000, 600) << QRectF(0, -50, 300, 200) << QRect(0, 0, 600, 400);
        // The frame would reach pixel 2000 by 1600; the bitmap ends at 1600 by 1200, which leaves
        // 200 x 200.
        QTest::newRow("frame past the right and bottom edges: cut to the bitmap")
            << QSizeF(800, 600) << QRectF(700, 500, 300, 300) << QRect(1400, 1000, 200, 200);
        QTest::newRow("whole picture") << QSizeF(800, 600) << QRectF(0, 0, 800, 600) << QRect(0, 0, 1600, 1200);
    }
    void cropCutsTheFrameInWholePixels() {
        QFETCH(QSizeF, container);
        QFETCH(QRectF, frame);
        QFETCH(QRect, pixels);
        const QImage photo = detailedPhoto(1600, 1200);
        Sent sent;
        auto model = editorFor(encode(photo, "png"), sent, container);
        model->toggleCropMode();
        QCOMPARE(model->mode(), PhotoEditorModel::Crop);
        QCOMPARE(model->cropRect(), model->displayRect());  // starts around the whole picture
        model->setCropRect(frame);
        // Leaving crop mode through the toggle is what applies the cut.
        model->toggleCropMode();
        QCOMPARE(model->mode(), PhotoEditorModel::Draw);
        const QImage result = model->workingImage();
        QCOMPARE(result.size(), pixels.size());
        // Exact equality shows that the crop copies pixels without scaling them.
        QCOMPARE(result, photo.copy(pixels).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }

    // The area grows when the palette hides for cropping: the frame keeps
    // covering the same part of the picture.
    void cropFrameFollowsTheAreaSize() {
        Sent sent;
        auto model = editorFor(encode(detailedPhoto(1600, 1200), "png"), sent, {800, 600});
        model->toggleCropMode();
        model->setCropRect(QRectF(400, 300, 400, 300));  // the lower-right quarter
        // Both sides grow by 1.25, so the frame's 400 and 300 become 500 and 375.
        model->setContainerSize({1000, 750});
        QCOMPARE(model->cropRect(), QRectF(500, 375, 500, 375));
        model->toggleCropMode();
        // The scale is now 1.6 pixels a point: 500 * 1.6 = 800 and 375 * 1.6 = 600, the same
        // quarter as before the resize.
        QCOMPARE(model->workingImage().size(), QSize(800, 600));
    }

    // Covers two frames that give nothing to cut: one without width, applied by the toggle, and
    // one smaller than a pixel, applied directly. In the first case crop mode still ends, so the
    // user is not stuck in it.
    void cropThatCannotProceedLeavesThePicture() {
        Sent sent;
        auto model = editorFor(encode(detailedPhoto(160, 120), "png"), sent);
        const QImage before = model->workingImage();
        model->toggleCropMode();
        model->setCropRect(QRectF(10, 10, 0, 40));  // empty frame
        model->toggleCropMode();
        QCOMPARE(model->mode(), PhotoEditorModel::Draw);
        QCOMPARE(model->workingImage(), before);
        model->toggleCropMode();
        // Shifted by the display rectangle's corner so that the frame lies inside the picture and
        // its size is the one reason to refuse. Rounding outward would make a whole pixel of it,
        // so the size has to be judged before rounding.
        model->setCropRect(QRectF(10, 10, 0.5, 0.5).translated(model->displayRect().topLeft()));
        model->applyCrop();  // under a pixel
        QCOMPARE(model->workingImage(), before);
    }

    void rotateWhileCroppingDropsTheFrame() {
        const QImage photo = detailedPhoto(1600, 1200);
        Sent sent;
        auto model = editorFor(encode(photo, "png"), sent);
        model->toggleCropMode();
        model->setCropRect(QRectF(400, 300, 400, 300));
        // Turning leaves crop mode without cutting: the result has the full 1200 x 1600 pixels,
        // not those of the pending quarter.
        model->rotate();
        QCOMPARE(model->mode(), PhotoEditorModel::Draw);
        QCOMPARE(model->workingImage().size(), QSize(1200, 1600));
        QCOMPARE(model->workingImage(), PhotoTransforms::rotated90(
                                            photo.convertToFormat(QImage::Format_ARGB32_Premultiplied)));
        // Crop, then rotate: the cut part turns.
        model->toggleCropMode();
        const QRectF d = model->displayRect();  // 450 x 600 centred in 800 x 600
        // Half of 450 x 600 on each side is 225 x 300 points; at 1600 / 600 pixels a point that is
        // 600 x 800 pixels.
        model->setCropRect(QRectF(d.left(), d.top(), d.width() / 2, d.height() / 2));
        model->toggleCropMode();
        QCOMPARE(model->workingImage().size(), QSize(600, 800));
        model->rotate();
        QCOMPARE(model->workingImage().size(), QSize(800, 600));
    }

    // A turn first bakes the strokes into the picture and then turns both together, so the ink
    // keeps its place on the photo.
    void strokesTurnWithThePicture() {
        Sent sent;
        // 1600 x 1200 shown at 800 x 600: one canvas point is two pixels.
        auto model = editorFor(encode(solid(1600, 1200, Qt::white), "png"), sent);
        DrawingStrokes* strokes = model->strokes();
        strokes->beginStroke(QPointF(100, 50), Qt::black);
        strokes->extendStroke(QPointF(300, 50));
        strokes->end();
        model->rotate();
        // The ink now belongs to the pixels. Strokes left in the list would be drawn a second
        // time, and in the old direction, so the undo history goes with them.
        QVERIFY(strokes->isEmpty());
        QVERIFY(!strokes->canUndo());
        const QImage turned = model->workingImage();
        QCOMPARE(turned.size(), QSize(1200, 1600));
        // Canvas (x, y) -> pixel (2x, 2y) -> after a clockwise turn (1199 - 2y, 2x).
        for (int x : {110, 200, 290})
            QVERIFY2(near(turned.pixel(1199 - 100, 2 * x), Qt::black), qPrintable(QString::number(x)));
        // Canvas x = 340 lies beyond the stroke's end at 300, so the paper must still be white
        // there.
        QVERIFY(near(turned.pixel(1199 - 100, 2 * 340), Qt::white));
        QVERIFY(near(turned.pixel(1199 - 300, 2 * 200), Qt::white));
    }

    // The area and the picture are both 800 x 600, so canvas points and pixels coincide. The
    // eraser works on the strokes before they are baked, which is why the photo comes back exactly
    // where they were erased.
    void eraserNeverTouchesThePicture() {
        Sent sent;
        const QImage photo = detailedPhoto(800, 600);
        auto model = editorFor(encode(photo, "png"), sent);
        DrawingStrokes* strokes = model->strokes();
        strokes->beginStroke(QPointF(100, 100), Qt::red);
        strokes->extendStroke(QPointF(300, 100));
        strokes->end();
        model->setEraser(true);
        strokes->beginErasing(QPointF(200, 80));
        strokes->eraseTo(QPointF(200, 120));
        strokes->end();
        model->bakeDrawing();
        const QImage baked = model->workingImage();
        QCOMPARE(baked.pixel(200, 100), photo.pixel(200, 100));  // the picture under the eraser
        // x = 120 is on the stroke but far from the eraser at x = 200, so the ink there must
        // survive the bake.
        QVERIFY(near(baked.pixel(120, 100), Qt::red));
    }

    void toolState() {
        Sent sent;
        auto model = editorFor(encode(solid(10, 10, Qt::gray), "png"), sent);
        QCOMPARE(model->penColor(), PhotoEditorModel::paletteColors().first());
        QCOMPARE(model->palette().size(), 6);
        model->toggleEraser();
        QVERIFY(model->isEraser());
        // Picking a colour also puts the eraser away, so the next stroke draws.
        model->selectColor(PhotoEditorModel::paletteColors()[3]);
        QVERIFY(!model->isEraser());
        QCOMPARE(model->penColor(), PhotoEditorModel::paletteColors()[3]);
    }

    // An invalid QVariant stands for no caption at all, as opposed to an empty one.
    void sendTrimsTheCaption_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("empty") << QString() << QVariant();
        QTest::newRow("spaces and newlines only") << QStringLiteral("  \n \t\n ") << QVariant();
        QTest::newRow("a word among spaces and a newline")
            << QStringLiteral("  \nword \n") << QVariant(QStringLiteral("word"));
        QTest::newRow("inner spaces stay") << QStringLiteral(" a  b ") << QVariant(QStringLiteral("a  b"));
    }
    void sendTrimsTheCaption() {
        QFETCH(QString, caption);
        QFETCH(QVariant, expected);
        Sent sent;
        auto model = editorFor(encode(detailedPhoto(400, 300), "png"), sent);
        QSignalSpy signal(model.get(), &PhotoEditorModel::sent);
        model->setCaption(caption);
        model->send();
        QCOMPARE(sent.sends, 1);
        QCOMPARE(sent.cancels, 0);
        // A caption with nothing but white space must arrive as no value, not as an empty string.
        QCOMPARE(sent.caption.has_value(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(*sent.caption, expected.toString());
        QCOMPARE(signal.size(), 1);
        // The signal carries the caption as its second argument and must agree with the callback,
        // with an invalid variant for none.
        QCOMPARE(signal.first().at(1), expected);
        QCOMPARE(model->mode(), PhotoEditorModel::Draw);
        // Naming the format makes the decoding fail on anything but a JPEG, and the size check
        // would then see an empty image.
        const QImage decoded = QImage::fromData(sent.jpeg, "JPEG");
        QCOMPARE(decoded.size(), QSize(400, 300));
    }

    void orientationTaggedPhotoUprightInAndOut() {
        // Stored sideways with a tag that turns it upright.
        const QImage upright = halves(40, 20);  // left red, right blue
        // Three clockwise turns store the picture as 20 x 40; the tag asks for the fourth, which
        // completes the circle.
        const QImage stored = PhotoTransforms::rotated90(PhotoTransforms::rotated90(PhotoTransforms::rotated90(
            upright.convertToFormat(QImage::Format_ARGB32_Premultiplied))));
        Sent sent;
        auto model = editorFor(jpegWithOrientation(stored, QImageIOHandler::TransformationRotate90), sent);
        QCOMPARE(model->workingImage().size(), QSize(40, 20));
        // The samples stay clear of the 4 x 4 green dot and of the colour border at x = 20, where
        // JPEG smears the colours.
        QVERIFY(near(model->workingImage().pixel(8, 10), Qt::red));
        QVERIFY(near(model->workingImage().pixel(32, 10), Qt::blue));
        model->send();
        const QImage out = decodeAsStored(sent.jpeg);  // no tag needed to stand upright
        QCOMPARE(out.size(), QSize(40, 20));
        QVERIFY(near(out.pixel(8, 10), Qt::red));
        QVERIFY(near(out.pixel(32, 10), Qt::blue));
    }

    // Without a picture the editor's actions must do no harm, and send() ends in the cancel
    // callback, once, so the caller still learns that the editor is done.
    void undecodableBytesEndInCancel() {
        Sent sent;
        auto model = editorFor("not a picture", sent);
        QVERIFY(model->workingImage().isNull());
        QCOMPARE(model->displayRect(), QRectF());
        model->strokes()->beginStroke(QPointF(1, 1), Qt::red);
        model->strokes()->end();
        model->rotate();
        model->toggleCropMode();
        model->toggleCropMode();
        model->send();
        QCOMPARE(sent.sends, 0);
        QCOMPARE(sent.cancels, 1);
    }

    void closingNeverSends() {
        Sent sent;
        auto model = editorFor(encode(solid(20, 20, Qt::red), "png"), sent);
        // A caption is set first to show that typed text does not turn closing into sending.
        model->setCaption(QStringLiteral("hello"));
        model->cancel();
        QCOMPARE(sent.cancels, 1);
        QCOMPARE(sent.sends, 0);
    }
};

QTEST_MAIN(TestPhotoEditor)
#include "tst_photoeditor.moc"
