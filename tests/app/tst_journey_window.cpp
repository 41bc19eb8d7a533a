// The window on a small screen with a large scale factor (a 800 x 600
// screen at scale 2 is 400 x 300): its minimum size and its size stay within
// the screen, so the tab bar at its bottom is on the screen and usable.
#include "journeyfixture.h"

#include <QScreen>

#include "app/fontsetup.h"

class TestJourneyWindow : public QObject {
    Q_OBJECT
    Journey j;

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        QVERIFY(j.showMain());
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    void fitsTheScreenItOpensOn() {
        QQuickWindow* w = j.window.get();
        const QRect screen = w->screen()->availableGeometry();
        QCOMPARE(w->screen()->devicePixelRatio(), 2.0);
        // What Main.qml asks for does not fit this screen.
        QVERIFY(screen.height() < 560);
        QVERIFY(w->minimumHeight() <= screen.height());
        QVERIFY(w->minimumWidth() <= screen.width());
        QVERIFY(w->height() <= screen.height());
        QVERIFY(w->width() <= screen.width());

        QQuickItem* tabBar = j.item(QStringLiteral("tabBar"));
        QVERIFY(tabBar);
        QTRY_VERIFY(tabBar->height() > 0);
        const QRectF bar = Journey::sceneRect(tabBar);
        QVERIFY2(bar.bottom() <= w->height(), "the tab bar ends inside the window");
        j.grab(QStringLiteral("window-scale2"));
        // And it works there: a click on the settings tab shows settings.
        QVERIFY(j.click(QStringLiteral("tab_2")));
        QTRY_COMPARE(j.tabs()->currentTabIndex(), 2);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_SCALE_FACTOR", "2");
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_window.moc"
