#include <QtTest>

#include "style/iconprovider.h"
#include "style/iconset.h"

// The icons screens load: an address of the icon provider per symbol, drawn
// from the SVG at the asked size.
class TestIconProvider : public QObject {
    Q_OBJECT
private slots:
    void symbolAddresses() {
        QCOMPARE(IconSet::shared().source(QStringLiteral("gearshape")), QUrl(QStringLiteral("image://icons/gearshape.svg")));
        QVERIFY(IconSet::shared().source(QStringLiteral("no.such.symbol")).isEmpty());
        // A tint rides along in the address; a transparent one is no tint.
        QCOMPARE(IconSet::shared().source(QStringLiteral("gearshape"), QColor::fromRgba(0x80ff2000)),
                 QUrl(QStringLiteral("image://icons/gearshape.svg?tint=80ff2000")));
        QCOMPARE(IconSet::shared().source(QStringLiteral("gearshape"), QColor(Qt::transparent)),
                 QUrl(QStringLiteral("image://icons/gearshape.svg")));
        QVERIFY(IconSet::shared().source(QStringLiteral("no.such.symbol"), QColor(Qt::red)).isEmpty());
    }

    // A tinted icon is the drawing's coverage in the tint: each pixel at the
    // tint's alpha times the drawing's, a fully covered one in the tint's own
    // colour when the tint is opaque. A malformed
    // tint leaves the drawing as it is; a path in front of it draws nothing.
    void drawsInItsTint_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QRgb>("tint");  // 0: the drawing's own colours
        QTest::newRow("opaque") << "?tint=ff2080c0" << QRgb(0xff2080c0);
        QTest::newRow("half") << "?tint=80ffffff" << QRgb(0x80ffffff);
        QTest::newRow("malformed") << "?tint=zz2080c0" << QRgb(0);
        QTest::newRow("short") << "?tint=fff" << QRgb(0);
        QTest::newRow("other query") << "?size=3" << QRgb(0);
    }
    void drawsInItsTint() {
        QFETCH(QString, query);
        QFETCH(QRgb, tint);
        IconProvider provider;
        const QImage plain = provider.requestImage(QStringLiteral("gearshape.svg"), nullptr, QSize(24, 24));
        const QImage image = provider.requestImage(QStringLiteral("gearshape.svg") + query, nullptr, QSize(24, 24));
        QCOMPARE(image.size(), plain.size());
        if (tint == 0) {
            QCOMPARE(image, plain);
            return;
        }
        int covered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor got = QColor::fromRgba(image.pixel(x, y));
                const int coverage = qAlpha(plain.pixel(x, y));
                QVERIFY(qAbs(got.alpha() - coverage * qAlpha(tint) / 255) <= 2);
                if (coverage == 255) {
                    ++covered;
                    if (qAlpha(tint) == 255)
                        QCOMPARE(got.rgba(), tint);
                }
            }
        QVERIFY(covered > 0);
        QVERIFY(provider.requestImage(QStringLiteral("../gearshape.svg") + query, nullptr, QSize(24, 24)).isNull());
    }

    void drawsAtTheAskedSize_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QSize>("asked");
        QTest::addColumn<QSize>("drawn");  // empty: nothing drawn
        QTest::newRow("square") << "gearshape.svg" << QSize(24, 24) << QSize(24, 24);
        QTest::newRow("large") << "gearshape.svg" << QSize(96, 96) << QSize(96, 96);
        QTest::newRow("width only") << "gearshape.svg" << QSize(40, 0) << QSize(40, 40);
        QTest::newRow("missing file") << "no-such-icon.svg" << QSize(24, 24) << QSize();
        QTest::newRow("outside the icons") << "../i18n/en.json" << QSize(24, 24) << QSize();
    }
    void drawsAtTheAskedSize() {
        QFETCH(QString, id);
        QFETCH(QSize, asked);
        QFETCH(QSize, drawn);
        IconProvider provider;
        QSize natural;
        const QImage image = provider.requestImage(id, &natural, asked);
        QCOMPARE(image.isNull(), drawn.isEmpty());
        if (drawn.isEmpty())
            return;
        QCOMPARE(image.size(), drawn);
        QVERIFY(!natural.isEmpty());
        // Something is drawn, on a transparent ground.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        QVERIFY(opaque > 0);
        QVERIFY(opaque < image.width() * image.height());
    }

    // A screen opened again asks for the same icons: they come drawn as
    // before (with their natural size told every time), each size its own,
    // also once more icons were asked for than are kept.
    void drawnIconsComeAgain() {
        IconProvider provider;
        QSize natural;
        const QImage first = provider.requestImage(QStringLiteral("gearshape.svg"), &natural, QSize(24, 24));
        QVERIFY(!first.isNull());
        QSize again;
        QCOMPARE(provider.requestImage(QStringLiteral("gearshape.svg"), &again, QSize(24, 24)), first);
        QCOMPARE(again, natural);
        QCOMPARE(provider.requestImage(QStringLiteral("gearshape.svg"), nullptr, QSize(48, 48)).size(), QSize(48, 48));
        for (int side = 1; side <= IconProvider::kKeptImages + 1; ++side)
            QCOMPARE(provider.requestImage(QStringLiteral("gearshape.svg"), nullptr, QSize(side, side)).size(),
                     QSize(side, side));
        QCOMPARE(provider.requestImage(QStringLiteral("gearshape.svg"), nullptr, QSize(24, 24)), first);
    }
};

QTEST_MAIN(TestIconProvider)
#include "tst_iconprovider.moc"
