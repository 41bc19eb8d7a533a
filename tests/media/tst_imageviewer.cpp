// The picture viewer's zoom, drag and click rules, driven through its
// controller without a window (the screen itself: tst_imageview_screens.cpp).
#include <QtTest>

#include <QSignalSpy>
#include <QStyleHints>

#include "media/imagefixtures.h"
#include "media/imageviewercontroller.h"

namespace {
// The expected offsets and edges below follow from this size: at 2x the content is 1600 x 1200, so
// its offset can run from 0 to -800 across and from 0 to -600 down.
const QSizeF kViewport(800, 600);

// Plays a whole vertical drag: a press, ten even moves and a release at the end point. A negative
// dy drags up.
void dragBy(ImageViewerController& c, QPointF from, qreal dy, qreal* alphaDuring = nullptr) {
    c.press(from);
    const int steps = 10;
    // The last step lands on the full dy, so the release adds no movement of its own.
    for (int i = 1; i <= steps; ++i)
        c.move(from + QPointF(0, dy * i / steps));
    // Read before the release, because a drag that does not close springs back then and the alpha
    // returns to 1.
    if (alphaDuring)
        *alphaDuring = c.backgroundAlpha();
    c.release(from + QPointF(0, dy));
}
}  // namespace

class TestImageViewer : public QObject {
    Q_OBJECT

private slots:
    void doubleClickZoomsAroundThePoint_data() {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QPointF>("offset");  // where the zoomed view lands, kept over the viewport
        // The rectangle is half the viewport each way and centred on the point: (400 - 200, 300 -
        // 150). At 2x its corner moves to the viewport's origin, which makes the offset -2 * (200,
        // 150).
        QTest::newRow("centre") << QPointF(400, 300) << QRectF(200, 150, 400, 300) << QPointF(-400, -300);
        // The rectangle starts at (-100, -50), which would give an offset of (200, 100) and show
        // empty space beside the picture, so it is held at 0. At the opposite corner (-1000, -700)
        // is held at (-800, -600).
        QTest::newRow("near the top-left corner")
            << QPointF(100, 100) << QRectF(-100, -50, 400, 300) << QPointF(0, 0);
        QTest::newRow("near the bottom-right corner")
            << QPointF(700, 500) << QRectF(500, 350, 400, 300) << QPointF(-800, -600);
        QTest::newRow("left edge, middle height")
            << QPointF(0, 300) << QRectF(-200, 150, 400, 300) << QPointF(0, -300);
    }
    void doubleClickZoomsAroundThePoint() {
        QFETCH(QPointF, point);
        QFETCH(QRectF, rect);
        QFETCH(QPointF, offset);
        QCOMPARE(ImageViewerController::doubleTapRect(point, kViewport), rect);

        ImageViewerController c;
        c.setViewportSize(kViewport);
        QSignalSpy closes(&c, &ImageViewerController::closeRequested);
        c.doubleClick(point);
        QCOMPARE(c.zoomScale(), 2.0);
        QCOMPARE(c.contentOffset(), offset);
        // The zoom and the offset already have their final values, and this flag tells the screen
        // to animate towards them.
        QVERIFY(c.animated());
        // Any zoom above 1x goes back to 1x.
        c.zoomBy(1.3, point);
        c.doubleClick(QPointF(10, 10));
        QCOMPARE(c.zoomScale(), 1.0);
        QCOMPARE(c.contentOffset(), QPointF(0, 0));
        QCOMPARE(closes.size(), 0);
    }

    void dragAtOneTimes_data() {
        QTest::addColumn<qreal>("dy");
        QTest::addColumn<qreal>("alpha");
        QTest::addColumn<bool>("closes");
        // The alpha falls by half over 300 pixels in either direction and then stays at 0.5.
        // Closing needs more than 150 pixels, so exactly 150 still springs back.
        QTest::newRow("149 down springs back") << 149.0 << 1.0 - 0.5 * 149.0 / 300.0 << false;
        QTest::newRow("150 down: alpha 0.75, stays") << 150.0 << 0.75 << false;
        QTest::newRow("150 up: alpha 0.75, stays") << -150.0 << 0.75 << false;
        QTest::newRow("151 down closes") << 151.0 << 1.0 - 0.5 * 151.0 / 300.0 << true;
        QTest::newRow("151 up closes") << -151.0 << 1.0 - 0.5 * 151.0 / 300.0 << true;
        QTest::newRow("300 down: alpha 0.5") << 300.0 << 0.5 << true;
        QTest::newRow("500 up: alpha stays 0.5") << -500.0 << 0.5 << true;
    }
    void dragAtOneTimes() {
        QFETCH(qreal, dy);
        QFETCH(qreal, alpha);
        QFETCH(bool, closes);
        // The rules are checked first as plain functions of dy, then through a played drag, which
        // has to agree with them.
        QCOMPARE(ImageViewerController::backgroundAlphaFor(dy), alpha);
        QCOMPARE(ImageViewerController::closesAfterDrag(dy), closes);

        ImageViewerController c;
        c.setViewportSize(kViewport);
        QSignalSpy closed(&c, &ImageViewerController::closeRequested);
        qreal during = 0;
        dragBy(c, QPointF(400, 300), dy, &during);
        QCOMPARE(during, alpha);
        QCOMPARE(closed.size(), closes ? 1 : 0);
        if (!closes) {
            // Springs back, animated (the screen animates it over 0.25 s).
            QCOMPARE(c.dragOffset(), 0.0);
            QCOMPARE(c.backgroundAlpha(), 1.0);
            QVERIFY(c.animated());
        }
        // A drag is no click: nothing closes later either.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QCOMPARE(closed.size(), closes ? 1 : 0);
    }

    void zoomedDragPansAndNeverCloses() {
        ImageViewerController c;
        c.setViewportSize(kViewport);
        QSignalSpy closed(&c, &ImageViewerController::closeRequested);
        c.doubleClick(QPointF(400, 300));
        // The release that follows a double click in a real event sequence; it must not count as
        // the start of a drag or as a click.
        c.release(QPointF(400, 300));
        QCOMPARE(c.contentOffset(), QPointF(-400, -300));
        // 250 pixels would close at 1x. Zoomed in, they move the content instead: -300 + 250 =
        // -50. The next drag would reach 350 and is held at 0.
        dragBy(c, QPointF(400, 300), 250);
        QCOMPARE(c.contentOffset(), QPointF(-400, -50));
        QCOMPARE(c.dragOffset(), 0.0);
        QCOMPARE(c.backgroundAlpha(), 1.0);
        dragBy(c, QPointF(400, 300), 400);  // stops at the content's edge
        QCOMPARE(c.contentOffset(), QPointF(-400, 0));
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QCOMPARE(closed.size(), 0);
    }

    void wheelZoomKeepsThePointAndStaysInRange() {
        ImageViewerController c;
        c.setViewportSize(kViewport);
        const QPointF p(200, 150);
        c.zoomBy(2.0, p);
        QCOMPARE(c.zoomScale(), 2.0);
        // At 2x the content point (200, 150) lies at (400, 300), and an offset of (-200, -150)
        // brings it back under the pointer.
        QCOMPARE(c.contentOffset(), QPointF(-200, -150));  // (200, 150) still under the pointer
        // 2 * 10 is held at the upper limit of 4, and 4 * 0.01 further down at the lower limit of
        // 1, where the offset has to return to 0 as well.
        c.zoomBy(10.0, p);
        QCOMPARE(c.zoomScale(), 4.0);
        c.zoomBy(0.01, p);
        QCOMPARE(c.zoomScale(), 1.0);
        QCOMPARE(c.contentOffset(), QPointF(0, 0));
        // Unlike a double click, a wheel step takes effect without an animation.
        QVERIFY(!c.animated());
    }

    void singleClickClosesOnlyAfterTheInterval() {
        ImageViewerController c;
        c.setViewportSize(kViewport);
        QSignalSpy closed(&c, &ImageViewerController::closeRequested);
        c.press(QPointF(300, 300));
        c.release(QPointF(300, 300));
        QCOMPARE(closed.size(), 0);
        // The second click of a double click cancels the pending close.
        c.press(QPointF(300, 300));
        c.doubleClick(QPointF(300, 300));
        c.release(QPointF(300, 300));
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(c.zoomScale(), 2.0);
        // A single click closes the viewer at 2x as well, with the same wait.
        c.press(QPointF(300, 300));
        c.release(QPointF(300, 300));
        QCOMPARE(closed.size(), 0);
        QTRY_COMPARE(closed.size(), 1);
    }
};

// QTEST_MAIN creates the application object, which the event loop behind qWait and QTRY_COMPARE
// needs for a delayed close to arrive.
QTEST_MAIN(TestImageViewer)
#include "tst_imageviewer.moc"
