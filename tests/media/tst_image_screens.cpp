// Screenshots of the picture screens, from the real QML over the live test
// service: the viewer, the photo editor drawing and cropping (en, ru), and
// cached pictures (loaded, round avatar, banner, placeholder after a 404).
// Pictures go to <build>/screenshots as <name>-<language>.png.
#include <QtTest>

#include <QGuiApplication>

#include "app/fontsetup.h"
#include "media/imagefixtures.h"
#include "media/imagescreens.h"
#include "media/mediapresenter.h"
#include "media/photoeditormodel.h"
#include "platform/l10n.h"

#include "brelo_qmlplugins.h"

using namespace ImageFixtures;

namespace {
// A profile picture: a two-colour gradient with a light initial.
QImage avatar(const QString& initial, QColor from, QColor to, int size = 480) {
    // The pixels start out undefined, and the gradient fill over the whole rectangle below sets
    // every one of them.
    QImage image(size, size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    QFont f(FontSetup::uiFamily());
    // Scales the letter with the picture: at the default size of 480 it is 216 pixels high.
    f.setPixelSize(size * 45 / 100);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 235));
    p.drawText(image.rect(), Qt::AlignCenter, initial);
    // Ends painting explicitly, so the painter is no longer active on the image when it is
    // returned.
    p.end();
    return image;
}
}  // namespace

// Each test presents a picture through the shared MediaPresenter or uploads pictures for QML to
// load, shows a piece of QML, waits until named items are there and then grabs the window. The
// language is set before the QML is shown. The presenter outlives each test, so whatever was
// presented must be dismissed again.
class TestImageScreens : public QObject {
    Q_OBJECT
    ImageScreens s;

    // Appends the language in force at the time of the call, so "image-viewer" becomes
    // "image-viewer-en" or "image-viewer-ru", and the two turns of a loop do not share a name.
    void grab(const QString& name) {
        QmlScreen::grab(s.window.get(), name + QLatin1Char('-') + L10n::shared().language(), 500);
    }
    // Presents a JPEG-encoded photo before the layer is shown, then waits in two steps: first for
    // the canvas item, then for a display rectangle wider than 100. The second wait matters
    // because the callers work out strokes and crop frames from that rectangle, which means little
    // until the layout has settled.
    void openEditor() {
        MediaPresenter::shared().presentPhotoEditor(
            EditingPhoto{QUuid::createUuid(), encode(detailedPhoto(1600, 1200), "jpeg", 92)}, {}, {});
        QVERIFY(s.show("MediaPresentationLayer { anchors.fill: parent }", {900, 700}));
        QTRY_VERIFY(s.item(QStringLiteral("photoEditorCanvas")));
        QTRY_VERIFY(MediaPresenter::shared().editor()->displayRect().width() > 100);
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(s.start());
    }
    // Repeated before each test function; the call in initTestCase() covers s.start(), which runs
    // before the first init().
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() {
        MediaPresenter::shared().dismissPhotoEditor();
        s.stop();
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    // Also runs after a test that stopped early at a failed check, so it repeats the dismissals
    // made at the end of each loop turn. Otherwise a photo left in the shared presenter would show
    // up in the next test.
    void cleanup() {
        MediaPresenter::shared().dismissPhotoEditor();
        MediaPresenter::shared().dismissImage();
        QmlScreen::close(s.window);
    }

    void imageViewer() {
        for (const QString& lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
            L10n::shared().setLanguage(lang);
            MediaPresenter::shared().presentImage(detailedPhoto(1600, 1200));
            QVERIFY(s.show("MediaPresentationLayer { anchors.fill: parent }", {900, 640}));
            QTRY_VERIFY(s.item(QStringLiteral("imageViewerPicture")));
            grab(QStringLiteral("image-viewer"));
            // Dismissed within the loop so that the Russian turn presents its picture anew instead
            // of on top of the English one.
            MediaPresenter::shared().dismissImage();
        }
    }

    void photoEditorDraw() {
        for (const QString& lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
            L10n::shared().setLanguage(lang);
            openEditor();
            // Fetched again in each turn, after openEditor(), because the editor of the previous
            // turn was dismissed.
            PhotoEditorModel* m = MediaPresenter::shared().editor();
            // Only the size is used: stroke points count from the photo's own corner, whereas the
            // crop test adds the rectangle's left and top.
            const QSizeF d = m->displayRect().size();
            DrawingStrokes* strokes = m->strokes();
            // The strokes and the selection use entries up to index 4, so the palette needs at
            // least five colours.
            const QList<QColor> palette = PhotoEditorModel::paletteColors();
            // A loop round the sun, a wave over the lake and an underline.
            strokes->beginStroke(QPointF(d.width() * 0.72 + 70, d.height() * 0.32), palette[1]);
            // Steps of 6 degrees give 61 points. Angle 0 is the point where the stroke began, and
            // 360 comes back to it, closing the circle. The centre scales with the photo, but the
            // radius stays at 70.
            for (int a = 0; a <= 360; a += 6)
                strokes->extendStroke(QPointF(d.width() * 0.72 + 70 * std::cos(a * M_PI / 180),
                                              d.height() * 0.32 + 70 * std::sin(a * M_PI / 180)));
            strokes->end();
            strokes->beginStroke(QPointF(d.width() * 0.1, d.height() * 0.78), palette[0]);
            // Runs from 10% to 54% of the width, since 40 * 0.011 adds 0.44. The sine reaches 24
            // radians, nearly four waves, each rising and falling by 14.
            for (int x = 0; x <= 40; ++x)
                strokes->extendStroke(QPointF(d.width() * (0.1 + x * 0.011),
                                              d.height() * 0.78 + 14 * std::sin(x * 0.6)));
            strokes->end();
            strokes->beginStroke(QPointF(d.width() * 0.28, d.height() * 0.5), palette[4]);
            strokes->extendStroke(QPointF(d.width() * 0.42, d.height() * 0.5));
            strokes->end();
            // The strokes above were given their colours directly, so this later choice changes
            // the selected colour without recolouring them.
            m->selectColor(palette[2]);
            grab(QStringLiteral("photo-editor-draw"));
            MediaPresenter::shared().dismissPhotoEditor();
        }
    }

    void photoEditorCrop() {
        for (const QString& lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
            L10n::shared().setLanguage(lang);
            openEditor();
            PhotoEditorModel* m = MediaPresenter::shared().editor();
            m->toggleCropMode();
            // Read after switching to crop mode, so the frame is based on the rectangle valid in
            // that mode. The frame spans 30% to 85% of the width and 25% to 85% of the height:
            // with a width of 600 it starts 180 from the left and ends at 510, inside the photo.
            const QRectF d = m->displayRect();
            // A frame made smaller and moved towards the lower right.
            m->setCropRect(QRectF(d.left() + d.width() * 0.3, d.top() + d.height() * 0.25, d.width() * 0.55,
                                  d.height() * 0.6));
            // Waits for visibility, not mere existence, so the frame is showing when the picture
            // is taken.
            QTRY_VERIFY(s.item(QStringLiteral("cropFrame"))->isVisible());
            grab(QStringLiteral("photo-editor-crop"));
            MediaPresenter::shared().dismissPhotoEditor();
        }
    }

    void cachedImages() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        const QUrl photo = s.put(encode(detailedPhoto(640, 480), "jpeg", 90), QStringLiteral("image/jpeg")).first;
        const QUrl face = s.put(encode(avatar(QStringLiteral("A"), QColor(124, 58, 237), QColor(14, 165, 233)),
                                       "png")).first;
        const QUrl banner = s.put(encode(detailedPhoto(1500, 500), "jpeg", 90), QStringLiteral("image/jpeg")).first;
        // Uploads a real picture to get a well-formed address. The path is kept too, because the
        // 404 below is registered by path.
        const auto [gone, gonePath] = s.put(encode(solid(10, 10, Qt::black), "png"));
        // Must be in place before the QML is shown, as the image may request its address as soon
        // as it is created.
        s.server.inject("GET", gonePath, {404});

        const QByteArray label =
            "component Label: Text { color: BreloTheme.textSecondary; font.family: BreloTheme.uiFont;"
            " font.pixelSize: 13; textFormat: Text.PlainText }\n";
        // The addresses are spliced into the QML text, so all the uploads come first. At x 32 the
        // 836-wide banner ends at 868, leaving the same 32 margin on the right of the 900-wide
        // window. A radius of 60 on a 120 square makes the last picture round, and its placeholder
        // repeats that radius.
        const QByteArray body =
            label + "Column { x: 32; y: 28; spacing: 14\n"
            "  Label { text: \"Banner\" }\n"
            "  CachedAsyncImage { objectName: \"banner\"; width: 836; height: 200; radius: 16; url: \"" +
            banner.toString().toUtf8() + "\" }\n"
            "  Row { spacing: 36\n"
            "    Column { spacing: 10\n"
            "      Label { text: \"Photo\" }\n"
            "      CachedAsyncImage { objectName: \"photo\"; width: 240; height: 180; radius: 12; url: \"" +
            photo.toString().toUtf8() + "\" } }\n"
            "    Column { spacing: 10\n"
            "      Label { text: \"Round avatar\" }\n"
            "      AccountAvatar { objectName: \"avatar\"; size: 120; initial: \"A\"; imageUrl: \"" +
            face.toString().toUtf8() + "\" } }\n"
            "    Column { spacing: 10\n"
            "      Label { text: \"After a 404: placeholder\" }\n"
            "      CachedAsyncImage { objectName: \"gone\"; width: 120; height: 120; radius: 60; url: \"" +
            gone.toString().toUtf8() + "\"\n"
            "        placeholder: Component { Rectangle { radius: 60; color: Qt.rgba(ThemeManager.accent.r,"
            " ThemeManager.accent.g, ThemeManager.accent.b, 0.2)\n"
            "          Text { anchors.centerIn: parent; text: \"B\"; textFormat: Text.PlainText; color: ThemeManager.accent;"
            " font.family: BreloTheme.uiFont; font.pixelSize: 44; font.weight: Font.Bold } } } } }\n"
            "  }\n"
            "}\n";
        QVERIFY(s.show(body, {900, 520}));
        QTRY_VERIFY(s.item(QStringLiteral("banner"))->property("ready").toBool());
        QTRY_VERIFY(s.item(QStringLiteral("photo"))->property("ready").toBool());
        // Waits for loading to end before checking "ready", which is also false during loading.
        // Checked alone, it could pass before the 404 had arrived.
        QTRY_VERIFY(!s.item(QStringLiteral("gone"))->property("loading").toBool());
        QVERIFY(!s.item(QStringLiteral("gone"))->property("ready").toBool());
        grab(QStringLiteral("cached-images"));
    }
};

// Written out instead of using QTEST_MAIN so that the fonts can be configured before the
// application object exists.
int main(int argc, char** argv) {
    // Takes the folder from argv[0], because QCoreApplication cannot supply the program's path
    // before it is constructed. The fonts folder therefore sits beside the test program.
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/image-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestImageScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_image_screens.moc"
