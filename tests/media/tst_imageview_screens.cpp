// Pictures on screen: the cached image view against the live service (memory
// hits in the first frame, late results dropped, placeholders, no retries,
// no merged loads) and the picture viewer driven by the mouse and the keys.
#include <QtTest>

#include <QSignalSpy>
#include <QStyleHints>

#include "media/cachedasyncimage.h"
#include "media/imagecache.h"
#include "media/imagefixtures.h"
#include "media/imagescreens.h"

#include "brelo_qmlplugins.h"

using namespace ImageFixtures;

namespace {
const QByteArray kView =
    "CachedAsyncImage { objectName: \"pic\"; width: 120; height: 120\n"
    "  placeholder: Component { Rectangle { objectName: \"ph\"; color: \"#ff00ff\" } } }\n";

bool near(QRgb a, QColor b) {
    return std::abs(qRed(a) - b.red()) < 12 && std::abs(qGreen(a) - b.green()) < 12
           && std::abs(qBlue(a) - b.blue()) < 12;
}
}  // namespace

class TestImageViewScreens : public QObject {
    Q_OBJECT
    ImageScreens s;

    CachedAsyncImage* view(const QString& name = QStringLiteral("pic")) {
        return qobject_cast<CachedAsyncImage*>(s.item(name));
    }
    std::pair<QUrl, QString> putColour(QColor c) { return s.put(encode(solid(40, 40, c), "png")); }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(s.start());
    }
    void cleanupTestCase() { s.stop(); }
    void init() {
        QmlScreen::failOnQmlWarnings();
        s.server.control("POST", QStringLiteral("inject/clear"));
    }
    void cleanup() { QmlScreen::close(s.window); }

    void memoryHitShowsInTheFirstFrame() {
        const auto [url, path] = putColour(QColor(0, 160, 0));
        QVERIFY(!QCoro::waitFor(ImageCache::shared().image(url)).isNull());
        s.server.clearJournal();
        QVERIFY(s.show("CachedAsyncImage { objectName: \"pic\"; width: 120; height: 120; url: \"" +
                       url.toString().toUtf8() +
                       "\"\n  placeholder: Component { Rectangle { objectName: \"ph\"; color: \"#ff00ff\" } } }\n"));
        CachedAsyncImage* pic = view();
        QVERIFY(pic->ready());
        QVERIFY(!pic->loading());
        QVERIFY(!s.item(QStringLiteral("ph"))->isVisible());
        QVERIFY(near(centrePixel(s.window.get(), pic), QColor(0, 160, 0)));
        QCOMPARE(s.requests(path), 0);
    }

    void lateResultOfAnEarlierAddressIsDropped() {
        const auto [first, firstPath] = putColour(QColor(0, 0, 200));
        const auto [slow, slowPath] = putColour(QColor(200, 0, 0));
        const auto [fast, fastPath] = putColour(QColor(0, 200, 0));
        QVERIFY(s.show(kView));
        CachedAsyncImage* pic = view();
        QVERIFY(!pic->ready());
        QVERIFY(s.item(QStringLiteral("ph"))->isVisible());
        pic->setUrl(first);
        QTRY_VERIFY(pic->ready());

        // A new address keeps the old picture until its own result.
        s.server.inject("GET", slowPath, {0}, 1200);
        pic->setUrl(slow);
        QVERIFY(pic->loading());
        QVERIFY(near(centrePixel(s.window.get(), pic), QColor(0, 0, 200)));
        QTRY_COMPARE(s.requests(slowPath), 1);
        // A -> B while A is held back: B shows, A's late result is dropped.
        pic->setUrl(fast);
        QTRY_VERIFY(!pic->loading());
        QVERIFY(near(centrePixel(s.window.get(), pic), QColor(0, 200, 0)));
        QTest::qWait(1500);
        QVERIFY(near(centrePixel(s.window.get(), pic), QColor(0, 200, 0)));
        QCOMPARE(pic->url(), fast);
    }

    void absentAddressClearsAtOnce() {
        const auto [url, path] = putColour(QColor(200, 200, 0));
        QVERIFY(s.show(kView));
        CachedAsyncImage* pic = view();
        pic->setUrl(url);
        QTRY_VERIFY(pic->ready());
        pic->setUrl(QUrl());
        QVERIFY(!pic->ready());
        QVERIFY(s.item(QStringLiteral("ph"))->isVisible());
    }

    void failedLoadShowsThePlaceholderWithoutRetry() {
        const auto [url, path] = putColour(QColor(10, 10, 10));
        s.server.inject("GET", path, {404});
        QVERIFY(s.show(kView));
        CachedAsyncImage* pic = view();
        pic->setUrl(url);
        QTRY_VERIFY(!pic->loading());
        QVERIFY(!pic->ready());
        QVERIFY(s.item(QStringLiteral("ph"))->isVisible());
        QVERIFY(near(centrePixel(s.window.get(), pic), QColor(255, 0, 255)));
        QTest::qWait(800);
        QCOMPARE(s.requests(path), 1);
    }

    void twoViewsOfOneUncachedAddressLoadIndependently() {
        const auto [url, path] = putColour(QColor(0, 120, 120));
        s.server.inject("GET", path, {0, 0}, 300);
        QVERIFY(s.show("Row { CachedAsyncImage { objectName: \"a\"; width: 60; height: 60; url: \"" +
                       url.toString().toUtf8() + "\" }\n CachedAsyncImage { objectName: \"b\"; width: 60; height: 60;"
                       " url: \"" + url.toString().toUtf8() + "\" } }\n"));
        QTRY_VERIFY(view(QStringLiteral("a"))->ready() && view(QStringLiteral("b"))->ready());
        QCOMPARE(s.requests(path), 2);
    }

    // A view asks for its picture at its size in device pixels: one laid out
    // by anchors asks once it has its size, and one that grows well past it
    // asks again, from the disk, keeping its picture meanwhile.
    void picturesAreLoadedForTheirViewsSize() {
        const auto [url, path] = s.put(encode(detailedPhoto(1600, 1200), "jpeg", 85), QStringLiteral("image/jpeg"));
        QVERIFY(s.show("Item { width: 200; height: 100\n  CachedAsyncImage { objectName: \"pic\"; anchors.fill: parent;"
                       " url: \"" + url.toString().toUtf8() + "\" } }\n"));
        CachedAsyncImage* pic = view();
        QTRY_VERIFY(pic->ready());
        const qreal ratio = s.window->effectiveDevicePixelRatio();
        QCOMPARE(pic->pictureSize(), (QSizeF(200, 150) * ratio).toSize());
        ImageCache::waitForBackgroundWork();  // the bytes are on disk

        pic->parentItem()->setSize(QSizeF(480, 480));
        QVERIFY(pic->ready());
        QTRY_COMPARE(pic->pictureSize(), (QSizeF(640, 480) * ratio).toSize());
        pic->parentItem()->setSize(QSizeF(500, 500));  // a little larger: drawn scaled, not asked for again
        QVERIFY(!pic->loading());
        QCOMPARE(s.requests(path), 1);
    }

    // The viewer with the mouse: a double click zooms and its first click does
    // not close; one click closes after the double-click interval; Escape and
    // the close button close too.
    void viewerWithTheMouse() {
        QVERIFY(s.show("ImageViewer { objectName: \"viewer\"; anchors.fill: parent }", {800, 600}));
        QQuickItem* viewer = s.item(QStringLiteral("viewer"));
        viewer->setProperty("image", QVariant::fromValue(detailedPhoto(800, 600)));
        QSignalSpy closed(viewer, SIGNAL(closed()));
        QObject* controller = viewer->property("controller").value<QObject*>();
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        // The viewer fills the window; its points are aimed at once it stands.
        QVERIFY(QmlScreen::waitStill(viewer));

        QTest::mouseDClick(s.window.get(), Qt::LeftButton, {}, QPoint(200, 150));
        QTRY_COMPARE(controller->property("zoomScale").toReal(), 2.0);
        QTest::qWait(interval + 150);
        QCOMPARE(closed.size(), 0);
        // Zoomed in, a drag pans and does not close.
        QTest::mousePress(s.window.get(), Qt::LeftButton, {}, QPoint(400, 300));
        for (int y = 310; y <= 500; y += 10)
            QTest::mouseMove(s.window.get(), QPoint(400, y));
        QTest::mouseRelease(s.window.get(), Qt::LeftButton, {}, QPoint(400, 500));
        QTest::qWait(interval + 150);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(controller->property("dragOffset").toReal(), 0.0);

        QTest::mouseDClick(s.window.get(), Qt::LeftButton, {}, QPoint(400, 300));
        QTRY_COMPARE(controller->property("zoomScale").toReal(), 1.0);
        QTest::qWait(interval + 150);
        QTest::mouseClick(s.window.get(), Qt::LeftButton, {}, QPoint(400, 300));
        QTest::qWait(interval / 2);
        QCOMPARE(closed.size(), 0);
        QTRY_COMPARE(closed.size(), 1);

        QVERIFY(s.show("ImageViewer { objectName: \"viewer\"; anchors.fill: parent }", {800, 600}));
        viewer = s.item(QStringLiteral("viewer"));
        QSignalSpy escaped(viewer, SIGNAL(closed()));
        QTRY_VERIFY(viewer->hasActiveFocus());
        QTest::keyClick(s.window.get(), Qt::Key_Escape);
        QTRY_COMPARE(escaped.size(), 1);

        QVERIFY(s.show("ImageViewer { objectName: \"viewer\"; anchors.fill: parent }", {800, 600}));
        viewer = s.item(QStringLiteral("viewer"));
        QSignalSpy buttoned(viewer, SIGNAL(closed()));
        QVERIFY(QmlScreen::clickWhenStill(s.item(QStringLiteral("imageViewerClose"))));
        QTRY_COMPARE(buttoned.size(), 1);
    }
};

QTEST_MAIN(TestImageViewScreens)
#include "tst_imageview_screens.moc"
