// The application's icon: what main() gives its windows, drawn from the
// resources (the same drawing the install puts on the desktop).
#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <QtTest>

#include "app/appicon.h"
#include "style/thememanager.h"

namespace {
QColor defaultAccent() {
    for (const ThemeManager::ColorPreset& p : ThemeManager::accentPresets())
        if (p.id == QLatin1String("violet"))
            return p.color;
    return {};
}

bool near(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 && qAbs(a.blue() - b.blue()) <= 2 &&
           qAbs(a.alpha() - b.alpha()) <= 2;
}
}  // namespace

class TestAppIcon : public QObject {
    Q_OBJECT

private slots:
    // A window made after the call, without an icon of its own, shows the
    // application's; at every size the desktop asks for it is drawn, not blank.
    void windowsGetTheIcon_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("16") << 16;
        QTest::newRow("48") << 48;
        QTest::newRow("256") << 256;
    }
    void windowsGetTheIcon() {
        QFETCH(int, size);
        QVERIFY(QGuiApplication::windowIcon().isNull());
        AppIcon::applyToWindows();
        QWindow window;
        const QIcon icon = window.icon();
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(size, size));
        // A rounded square in the accent colour with a white bubble in it.
        const auto at = [&](double x, double y) { return image.pixelColor(int(x * size), int(y * size)); };
        QCOMPARE(at(0.0, 0.0).alpha(), 0);
        QVERIFY2(near(at(0.16, 0.5), defaultAccent()), qPrintable(at(0.16, 0.5).name()));
        QVERIFY2(near(at(0.5, 0.88), defaultAccent()), qPrintable(at(0.5, 0.88).name()));
        QVERIFY2(near(at(0.5, 0.45), Qt::white), qPrintable(at(0.5, 0.45).name()));
        QGuiApplication::setWindowIcon(QIcon());
    }
};

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
