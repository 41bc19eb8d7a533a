// The focus ring of the shared controls, from the real QML: it shows on the
// control that has the keys only when the keyboard put them there (Tab, a key
// pressed on it, a screen handing them on after a key), in the theme's
// accent, and never after a click, whatever is typed into a clicked field.
#include <QtTest>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "app/qmlsetup.h"
#include "style/thememanager.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"

#include "brelo_qmlplugins.h"

namespace {
// The column's order is the Tab order: first, field, plain, last. The plain item carries a bare
// BreloFocusRing, so the ring is also tried outside the ready-made controls. The bottom right
// corner must stay free, since clicks meant to hit nothing land there.
const QByteArray kScene =
    "Item { anchors.fill: parent\n"
    "  Column { x: 20; y: 20; spacing: 16\n"
    "    BreloPrimaryButton { objectName: \"first\"; text: \"First\" }\n"
    "    BreloTextField { objectName: \"field\"; placeholderText: \"Field\" }\n"
    "    Item { objectName: \"plain\"; width: 120; height: 30; activeFocusOnTab: true\n"
    "      BreloFocusRing {} }\n"
    "    BreloOutlineButton { objectName: \"last\"; text: \"Last\" }\n"
    "  }\n"
    "}\n";
}  // namespace

class TestFocusRingScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    // Members are destroyed in reverse order, so the engine outlives both windows and the QML
    // items in them.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    // Takes the keyboard in the "away" step; one window serves all rows, while the scene's window
    // is made anew for each.
    std::unique_ptr<QQuickWindow> other;

    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    QList<QQuickItem*> shownRings(QQuickItem* root) {
        QList<QQuickItem*> rings;
        // In Qt Quick isVisible() is false as well when a parent is hidden, so a hidden item's
        // whole subtree can be skipped.
        if (!root || !root->isVisible())
            return rings;
        if (root->objectName() == QLatin1String("focusRing"))
            rings << root;
        for (QQuickItem* child : root->childItems())
            rings << shownRings(child);
        return rings;
    }
    // The control that has the keys: the named item or one inside it.
    bool hasKeys(const QString& name) {
        QQuickItem* control = item(name);
        // A control may pass the keys to an item inside it, so a descendant counts too.
        // isAncestorOf() is false for the item itself, hence the separate comparison.
        QQuickItem* focused = window->activeFocusItem();
        return control && focused && (focused == control || control->isAncestorOf(focused));
    }

    // Plays one "verb:argument" step. The split is at the first colon: "click:field" gives click
    // and field, "tab" gives an empty argument.
    void step(const QString& what) {
        const QString verb = what.section(u':', 0, 0);
        const QString arg = what.section(u':', 1);
        if (verb == QLatin1String("tab")) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
        } else if (verb == QLatin1String("click")) {
            if (arg == QLatin1String("empty"))
                QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(window->width() - 10, window->height() - 10));
            else
                QVERIFY2(QmlScreen::clickWhenStill(item(arg)), qPrintable(arg));
        } else if (verb == QLatin1String("type")) {
            // Each character is sent as its own press and release, carrying the text without a
            // real key code.
            for (const QChar c : arg)
                QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
        } else if (verb == QLatin1String("key")) {
            QTest::keyClick(window.get(), arg == QLatin1String("escape") ? Qt::Key_Escape : Qt::Key_Down);
        } else if (verb == QLatin1String("give")) {
            // The screen hands the keys over by itself (a screen opening, a sheet closing).
            item(arg)->forceActiveFocus();
        } else if (verb == QLatin1String("away")) {
            // Another window takes the keyboard, then this one again.
            other->requestActivate();
            // Activation arrives asynchronously. Without this wait the window could ask for the
            // keyboard back before it had lost it, and the step would test nothing.
            QVERIFY(QTest::qWaitForWindowActive(other.get()));
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
        }
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QmlSetup::prepareEngine(engine);
        other = std::make_unique<QQuickWindow>();
        other->resize(100, 100);
        other->show();
        QVERIFY(QTest::qWaitForWindowExposed(other.get()));
    }
    // Runs before each data row, so no row inherits focus or a shown ring from the one before.
    void init() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(QmlScreen::show(engine, window, kScene, QSize(320, 300), QStringLiteral("FocusRingTest.qml")));
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Whatever came before, the last thing the user did was a click.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(window->width() - 10, window->height() - 10));
    }
    void cleanup() { QmlScreen::close(window); }
    void cleanupTestCase() { other.reset(); }

    void ringShowsOnlyForTheKeyboard_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("focused");  // the control that has the keys after them
        QTest::addColumn<bool>("ring");
        QTest::newRow("Tab") << QStringList{"tab"} << "first" << true;
        QTest::newRow("Tab into a field") << QStringList{"tab", "tab"} << "field" << true;
        // This row and "a click on a field, typing" end with the same keys in the same field; only
        // the way in differs, and that decides the ring.
        QTest::newRow("Tab into a field, typing") << QStringList{"tab", "tab", "type:abc"} << "field" << true;
        QTest::newRow("a click on a button") << QStringList{"click:last"} << "last" << false;
        QTest::newRow("a click on a field, typing") << QStringList{"click:field", "type:abc"} << "field" << false;
        QTest::newRow("a click, then Tab") << QStringList{"click:field", "tab"} << "plain" << true;
        // The click on empty ground leaves the keys with "first", so the ring has to go without
        // any change of focus.
        QTest::newRow("Tab, then a click elsewhere") << QStringList{"tab", "click:empty"} << "first" << false;
        // The last input here is the click made in init().
        QTest::newRow("handed over after a click") << QStringList{"give:plain"} << "plain" << false;
        QTest::newRow("handed over after a key") << QStringList{"key:escape", "give:plain"} << "plain" << true;
        QTest::newRow("a key pressed on it") << QStringList{"give:plain", "key:down"} << "plain" << true;
        // Coming back to the window must neither drop a ring nor bring one up: this row keeps it,
        // the next stays without.
        QTest::newRow("Tab, the window away and back") << QStringList{"tab", "away"} << "first" << true;
        QTest::newRow("a click on a field, typing, the window away and back")
            << QStringList{"click:field", "type:abc", "away"} << "field" << false;
    }
    void ringShowsOnlyForTheKeyboard() {
        QFETCH(QStringList, steps);
        QFETCH(QString, focused);
        QFETCH(bool, ring);
        for (const QString& s : steps)
            step(s);
        // Focus may settle a little after the last step, so this check is retried; the rings are
        // counted only once it holds.
        QTRY_VERIFY2(hasKeys(focused), qPrintable(focused));
        const QList<QQuickItem*> rings = shownRings(window->contentItem());
        // Counting over the whole window also catches a ring left behind on a control that lost
        // the keys.
        QCOMPARE(rings.size(), ring ? 1 : 0);
        if (ring) {
            QVERIFY(item(focused)->isAncestorOf(rings.first()));
            // The border is a grouped property, reached from C++ as an object with its own color.
            QObject* border = rings.first()->property("border").value<QObject*>();
            QCOMPARE(border->property("color").value<QColor>(), ThemeManager::shared().accent());
        }
    }
};

// The application has to exist before the test object, whose engine member is built with it.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestFocusRingScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_focusringscreens.moc"
