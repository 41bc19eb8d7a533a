// The application's icons on screen: each is drawn in the colour its screen
// gives it.
#include <QtTest>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"

#include "brelo_qmlplugins.h"

class TestIconScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        app = std::make_unique<BreloApp>();
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() {
        window.reset();
        engine.reset();
    }

    // Every drawn pixel of the icon is in its colour (scaled by its coverage);
    // a change of colour redraws it.
    void iconsShowInTheirColour_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("red, then green") << "#ff0000" << "#00ff00";
        QTest::newRow("blue, then white") << "#0000ff" << "#ffffff";
    }
    void iconsShowInTheirColour() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const QByteArray body = "Rectangle { anchors.fill: parent; color: \"black\"\n"
                                "  BreloIcon { objectName: \"icon\"; anchors.centerIn: parent; symbol: \"gearshape\";"
                                " size: 64; color: \"" + first.toUtf8() + "\" } }";
        QVERIFY(QmlScreen::show(*engine, window, body, QSize(120, 120), QStringLiteral("IconTest.qml")));
        QQuickItem* icon = QmlScreen::findItem(window.get(), QStringLiteral("icon"));
        QVERIFY(icon);
        for (const QString& colour : {first, second}) {
            icon->setProperty("color", QColor(colour));
            const QColor want(colour);
            QTRY_VERIFY2(drawnIn(window->grabWindow(), want), qPrintable(colour));
        }
    }

private:
    // Whether the picture shows a drawing on black whose every lit pixel has
    // the hue of `colour` (each channel its share of `colour`'s, within a
    // rounding step), with enough of them fully lit.
    static bool drawnIn(const QImage& picture, const QColor& colour) {
        int lit = 0;
        int full = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                const int strength = qMax(c.red(), qMax(c.green(), c.blue()));
                if (strength < 24)
                    continue;
                ++lit;
                const int peak = qMax(colour.red(), qMax(colour.green(), colour.blue()));
                for (const auto& [got, of] : {std::pair{c.red(), colour.red()}, std::pair{c.green(), colour.green()},
                                              std::pair{c.blue(), colour.blue()}})
                    if (qAbs(got * peak - of * strength) > 8 * peak)
                        return false;
                if (strength > 240)
                    ++full;
            }
        return lit > 40 && full > 20;
    }
};

QTEST_MAIN(TestIconScreens)
#include "tst_icon_screens.moc"
