// The photo editor on screen, opened through the root scene's media layer and
// driven by the mouse and keys: strokes drawn with the mouse land where they
// were drawn in the sent JPEG after a turn; undo and redo; the crop frame's
// drag threshold; the caption; Escape closes without sending.
#include <QtTest>

#include <optional>

#include "media/imagefixtures.h"
#include "media/imagescreens.h"
#include "media/mediapresenter.h"
#include "media/photoeditormodel.h"

#include "brelo_qmlplugins.h"

using namespace ImageFixtures;

namespace {
bool near(QRgb a, QColor b, int tolerance = 48) {
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}
}  // namespace

class TestPhotoEditorScreens : public QObject {
    Q_OBJECT
    ImageScreens s;
    int sends = 0;
    int cancels = 0;
    QByteArray jpeg;
    std::optional<QString> caption;

    void open(const QByteArray& bytes) {
        sends = cancels = 0;
        MediaPresenter::shared().presentPhotoEditor(
            EditingPhoto{QUuid::createUuid(), bytes},
            [this](const QByteArray& data, const std::optional<QString>& text) {
                ++sends;
                jpeg = data;
                caption = text;
                MediaPresenter::shared().dismissPhotoEditor();
            },
            [this] {
                ++cancels;
                MediaPresenter::shared().dismissPhotoEditor();
            });
        QVERIFY(s.show("MediaPresentationLayer { anchors.fill: parent }", {900, 700}));
        QTRY_VERIFY(s.item(QStringLiteral("photoEditorCanvas")));
        QTRY_VERIFY(s.item(QStringLiteral("photoEditorCanvas"))->width() > 100);
    }
    // A point of the item (a fraction of its size) once it is shown and still.
    QPoint at(const QString& name, QPointF fraction = {0.5, 0.5}) {
        QQuickItem* it = s.item(name);
        const std::optional<QPoint> still =
            it ? QmlScreen::pointWhenStill(it, QPointF(it->width() * fraction.x(), it->height() * fraction.y()))
               : std::nullopt;
        if (!still)
            QTest::qFail(qPrintable(name + QStringLiteral(" is not shown and still")), __FILE__, __LINE__);
        return still.value_or(QPoint(-1, -1));
    }
    void click(const QString& name) { QTest::mouseClick(s.window.get(), Qt::LeftButton, {}, at(name)); }
    void drag(QPoint from, QPoint to, int steps = 12) {
        QTest::mousePress(s.window.get(), Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(s.window.get(), from + (to - from) * i / steps);
        QTest::mouseRelease(s.window.get(), Qt::LeftButton, {}, to);
    }
    PhotoEditorModel* model() { return MediaPresenter::shared().editor(); }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(s.start());
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() {
        MediaPresenter::shared().dismissPhotoEditor();
        s.stop();
    }
    void cleanup() {
        MediaPresenter::shared().dismissPhotoEditor();
        QmlScreen::close(s.window);
    }

    void strokesFollowTheTurnIntoTheSentJpeg() {
        open(encode(solid(1600, 1200, Qt::white), "png"));
        // One stroke across the upper quarter; a second one, undone.
        drag(at("photoEditorCanvas", {0.2, 0.25}), at("photoEditorCanvas", {0.6, 0.25}));
        drag(at("photoEditorCanvas", {0.2, 0.75}), at("photoEditorCanvas", {0.6, 0.75}));
        QCOMPARE(model()->strokes()->strokes().size(), 2);
        QTest::keyClick(s.window.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(model()->strokes()->strokes().size(), 1);
        QTest::keyClick(s.window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(model()->strokes()->strokes().size(), 2);
        QTest::keyClick(s.window.get(), Qt::Key_Z, Qt::ControlModifier);

        click("photoEditorRotate");
        QVERIFY(model()->strokes()->isEmpty());
        QTRY_VERIFY(s.item(QStringLiteral("photoEditorCanvas"))->height() > s.item("photoEditorCanvas")->width());

        click("photoEditorCaption");
        for (char c : QByteArray("  view  "))
            QTest::keyClick(s.window.get(), c);
        click("photoEditorSend");
        QCOMPARE(sends, 1);
        QCOMPARE(caption, std::optional<QString>(QStringLiteral("view")));
        const QImage sent = QImage::fromData(jpeg, "JPEG");
        QCOMPARE(sent.size(), QSize(1200, 1600));
        // Drawn at (0.2..0.6 W, 0.25 H) of 1600 x 1200; a clockwise turn puts
        // pixel (x, y) at (1199 - y, x).
        for (int x : {400, 640, 900})
            QVERIFY2(near(sent.pixel(1199 - 300, x), QColor(255, 59, 48)), qPrintable(QString::number(x)));
        QVERIFY(near(sent.pixel(1199 - 300, 1200), Qt::white));
        QVERIFY(near(sent.pixel(1199 - 900, 640), Qt::white));  // the undone stroke is not there
        QTRY_VERIFY(!s.item(QStringLiteral("photoEditorCanvas")));  // the handler ended the presentation
    }

    void cropFrameWaitsForTenPixels() {
        open(encode(detailedPhoto(1600, 1200), "png"));
        click("photoEditorCrop");
        QCOMPARE(model()->mode(), PhotoEditorModel::Crop);
        QTRY_VERIFY(s.item(QStringLiteral("cropFrame"))->isVisible());
        QVERIFY(!s.item(QStringLiteral("photoEditorColor0"))->isVisible());
        // The canvas grows into the room the palette leaves: the frame is
        // read once it has.
        QVERIFY(QmlScreen::waitStill(s.item(QStringLiteral("photoEditorCanvas"))));
        QVERIFY(QmlScreen::waitStill(s.item(QStringLiteral("cropFrame"))));
        const QRectF whole = model()->cropRect();
        QCOMPARE(whole, model()->displayRect());

        // Under 10 px a handle does nothing; past it the corner follows.
        const QPoint handle = at("cropHandle0");
        drag(handle, handle + QPoint(6, 6), 3);
        QCOMPARE(model()->cropRect(), whole);
        drag(handle, handle + QPoint(200, 150));
        QRectF frame = model()->cropRect();
        QVERIFY(qAbs(frame.left() - (whole.left() + 200)) <= 1.0);
        QVERIFY(qAbs(frame.top() - (whole.top() + 150)) <= 1.0);
        QCOMPARE(frame.right(), whole.right());

        // Moving: nothing under 10 px, then it stops flush with the picture.
        const QPoint inside = at("cropFrame");
        drag(inside, inside + QPoint(-5, 5), 3);
        QCOMPARE(model()->cropRect(), frame);
        drag(inside, inside + QPoint(-1000, -1000));
        QCOMPARE(model()->cropRect().topLeft(), whole.topLeft());
        QCOMPARE(model()->cropRect().size(), frame.size());

        click("photoEditorCrop");
        QCOMPARE(model()->mode(), PhotoEditorModel::Draw);
        QVERIFY(model()->workingImage().width() < 1600);
        QTest::keyClick(s.window.get(), Qt::Key_Escape);
        QCOMPARE(cancels, 1);
        QCOMPARE(sends, 0);
    }

    void paletteAndEraser() {
        open(encode(solid(800, 600, Qt::gray), "png"));
        click("photoEditorEraser");
        QVERIFY(model()->isEraser());
        QCOMPARE(s.item(QStringLiteral("photoEditorColor0"))->property("border").value<QObject*>()->property("width").toInt(),
                 1);
        click("photoEditorColor3");
        QVERIFY(!model()->isEraser());
        QCOMPARE(model()->penColor(), PhotoEditorModel::paletteColors()[3]);
        QCOMPARE(s.item(QStringLiteral("photoEditorColor3"))->property("border").value<QObject*>()->property("width").toInt(),
                 3);
        QTest::keyClick(s.window.get(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(sends, 1);
        QCOMPARE(caption, std::nullopt);
    }
};

QTEST_MAIN(TestPhotoEditorScreens)
#include "tst_photoeditor_screens.moc"
