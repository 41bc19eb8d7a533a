#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

#include "platform/imagecompressor.h"

// The JPEG compressor: size limit, quality and size ladder, upright output.
namespace {
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out;
}

QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, rng.generate() | 0xff000000u);
    return image;
}

QImage halves(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixel(x, y, qRgb(255, 0, 0));
    return image;
}

// A JPEG with an EXIF orientation tag, put right after the start marker.
QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation) {
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x01", 2);                                     // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);             // Orientation, SHORT, 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xff);
    tiff += QByteArray(2, '\0');                                           // padding
    tiff += QByteArray(4, '\0');                                           // no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = payload.size() + 2;
    QByteArray app1("\xff\xe1", 2);
    app1 += char(length >> 8);
    app1 += char(length & 0xff);
    app1 += payload;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

QImage decode(const QByteArray& data) { return QImage::fromData(data, "JPEG"); }
}  // namespace

class TestImageCompressor : public QObject {
    Q_OBJECT
private slots:
    void notAPicture_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not a picture at all");
        QTest::newRow("cut-off JPEG") << encode(halves(64, 64), "JPEG").left(40);
    }
    void notAPicture() {
        QFETCH(QByteArray, data);
        QVERIFY(!ImageCompressor::compress(data, 1600, 3500000));
    }

    // Within the budget at once: the size limit only ever shrinks a picture,
    // whatever its format.
    void sizeLimit_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("wide JPEG") << encode(halves(3000, 2000), "JPEG") << QSize(1600, 1067);
        QTest::newRow("tall PNG") << encode(halves(1000, 4000), "PNG") << QSize(400, 1600);
        QTest::newRow("small, not enlarged") << encode(halves(800, 600), "PNG") << QSize(800, 600);
        QTest::newRow("exactly at the limit") << encode(halves(1600, 900), "JPEG") << QSize(1600, 900);
    }
    void sizeLimit() {
        QFETCH(QByteArray, data);
        QFETCH(QSize, expected);
        const std::optional<ImageCompressor::Result> r = ImageCompressor::compress(data, 1600, 3500000);
        QVERIFY(r);
        QCOMPARE(QSize(r->width, r->height), expected);
        const QImage out = decode(r->data);
        QCOMPARE(out.size(), expected);
        QVERIFY(r->data.startsWith("\xff\xd8"));
        QVERIFY(r->data.size() <= 3500000);
    }

    // The budget decides the rung: the first encoding (0.85 at full size) is
    // taken when it fits exactly, a lower quality at full size when it misses
    // by a byte, the 1280-pixel picture below that, and with a budget nothing
    // meets the 1280-pixel last resort is returned anyway.
    void ladder() {
        const QByteArray data = encode(noise(2000, 1000), "PNG");
        const std::optional<ImageCompressor::Result> best = ImageCompressor::compress(data, 1600, 1 << 30);
        QVERIFY(best);
        QCOMPARE(QSize(best->width, best->height), QSize(1600, 800));
        const qint64 full85 = best->data.size();

        const std::optional<ImageCompressor::Result> exact = ImageCompressor::compress(data, 1600, full85);
        QVERIFY(exact);
        QCOMPARE(exact->data, best->data);

        const std::optional<ImageCompressor::Result> lower = ImageCompressor::compress(data, 1600, full85 - 1);
        QVERIFY(lower);
        QCOMPARE(lower->width, 1600);
        QVERIFY(lower->data.size() < full85);

        const std::optional<ImageCompressor::Result> smaller = ImageCompressor::compress(data, 1600, full85 / 2);
        QVERIFY(smaller);
        QCOMPARE(QSize(smaller->width, smaller->height), QSize(1280, 640));
        QVERIFY(smaller->data.size() <= full85 / 2);

        const std::optional<ImageCompressor::Result> lastResort = ImageCompressor::compress(data, 1600, 1000);
        QVERIFY(lastResort);
        QCOMPARE(QSize(lastResort->width, lastResort->height), QSize(1280, 640));
        QVERIFY(lastResort->data.size() > 1000);
        QVERIFY(lastResort->data.size() < smaller->data.size());
    }

    // A rotation tag is applied: a 400 x 200 picture stored sideways (tag 6)
    // comes out 200 x 400 with its left half on top.
    void orientationTagIsApplied() {
        const QByteArray jpeg = withOrientation(encode(halves(400, 200), "JPEG", 95), 6);
        {
            QBuffer b;
            b.setData(jpeg);
            b.open(QIODevice::ReadOnly);
            QImageReader reader(&b);
            QCOMPARE(reader.transformation(), QImageIOHandler::TransformationRotate90);
        }
        const std::optional<ImageCompressor::Result> r = ImageCompressor::compress(jpeg, 1600, 3500000);
        QVERIFY(r);
        QCOMPARE(QSize(r->width, r->height), QSize(200, 400));
        const QImage out = decode(r->data);
        QCOMPARE(out.size(), QSize(200, 400));
        QVERIFY(qRed(out.pixel(100, 50)) > 200 && qBlue(out.pixel(100, 50)) < 60);
        QVERIFY(qBlue(out.pixel(100, 350)) > 200 && qRed(out.pixel(100, 350)) < 60);

        // The limit applies to the upright picture's longer side as well.
        const QByteArray big = withOrientation(encode(halves(4000, 2000), "JPEG", 90), 6);
        const std::optional<ImageCompressor::Result> scaled = ImageCompressor::compress(big, 1600, 3500000);
        QVERIFY(scaled);
        QCOMPARE(QSize(scaled->width, scaled->height), QSize(800, 1600));
    }
};

QTEST_MAIN(TestImageCompressor)
#include "tst_imagecompressor.moc"
