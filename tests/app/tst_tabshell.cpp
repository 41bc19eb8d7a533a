// The tab container, its stacks and the navigators, driven without a window,
// and the shell's own state: the settings tab's picture and the resolution of
// a user name from a web link (against the live test service).
#include <QtTest>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <memory>

#include "platform/appstate.h"
#include "app/brelotabcontainer.h"
#include "app/maintabviewmodel.h"
#include "app/screenstack.h"
#include "app/uikitnavigator.h"
#include "chat_service/chatservice.h"
#include "media/imagecache.h"
#include "platform/clock.h"
#include "session/authservice.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
constexpr qreal kWidth = 400;
constexpr qreal kShift = -0.3 * kWidth;

QByteArray pngOf(QColor colour, QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}
}  // namespace

class TestTabShell : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QQmlEngine engine;
    std::unique_ptr<QQmlComponent> screen;
    std::unique_ptr<BreloTabContainer> container;

    ScreenStack* overlays() { return container->overlays(); }
    UIKitNavigator* nav(int tab) { return container->navigator(tab); }
    QStringList ids() { return container->overlayIdentities(); }
    void push(int tab, const QString& identity, bool animated = true) {
        nav(tab)->push(screen.get(), {}, identity, true, animated);
    }
    // The translations, bottom first, after the base layer's.
    QList<qreal> offsets() {
        QList<qreal> out{overlays()->baseTranslation()};
        for (StackedScreen* s : overlays()->screens())
            out << s->translation();
        return out;
    }
    bool idle() { return !overlays()->busy(); }

    // A container with the three tabs, 400 wide.
    void makeContainer() {
        container = std::make_unique<BreloTabContainer>();
        container->setWidth(kWidth);
        container->makeTabs({QVariant::fromValue<QObject*>(screen.get()), QVariant::fromValue<QObject*>(screen.get()),
                             QVariant::fromValue<QObject*>(screen.get())},
                            1);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // Animations run at 1/20 of their length.
        Clock::setScale(0.05);
        screen = std::make_unique<QQmlComponent>(&engine);
        screen->setData("import QtQuick\nItem {}", QUrl());
        QVERIFY2(screen->isReady(), qPrintable(screen->errorString()));
    }
    void init() {
        env.reset();
        makeContainer();
    }
    void cleanup() { container.reset(); }

    // ---- tabs

    void tabsAndNavigators() {
        QCOMPARE(container->tabCount(), 3);
        QCOMPARE(container->currentTabIndex(), 1);
        for (int i = 0; i < 3; ++i) {
            ScreenStack* stack = container->navigationController(i);
            QVERIFY(stack);
            QCOMPARE(stack->count(), 1);
            QCOMPARE(nav(i)->navigationController(), stack);
            QCOMPARE(nav(i)->tabContainer(), container.get());
            // The root sees its tab's navigator and has no back button.
            QCOMPARE(stack->top()->navigator(), nav(i));
            QVERIFY(!stack->top()->hasBackButton());
        }
        QVERIFY(nav(0) != nav(1));
        // Made once only.
        LogCapture log;
        container->makeTabs({QVariant::fromValue<QObject*>(screen.get())}, 0);
        QCOMPARE(container->tabCount(), 3);
        QVERIFY(log.containsPart(QStringLiteral("ui"), QStringLiteral("tabs are made once")));
    }

    // A tab's root given by its address is compiled only when it is first
    // built (here the file appears after the tabs are made), with the values
    // given for it and the tab's navigator; a root that cannot be made is
    // no item and says why.
    void rootByAddressIsCompiledWhenBuilt_data() {
        QTest::addColumn<bool>("written");
        QTest::newRow("file written after the tabs") << true;
        QTest::newRow("no such file") << false;
    }
    void rootByAddressIsCompiledWhenBuilt() {
        QFETCH(bool, written);
        const QString path = env.path() + (written ? QStringLiteral("/WrittenRoot.qml") : QStringLiteral("/MissingRoot.qml"));
        QFile::remove(path);
        BreloTabContainer tabs;
        tabs.makeTabs({QVariant::fromValue<QObject*>(screen.get()),
                       QVariantMap{{QStringLiteral("source"), QUrl::fromLocalFile(path)},
                                   {QStringLiteral("properties"), QVariantMap{{QStringLiteral("objectName"),
                                                                               QStringLiteral("laterRoot")}}}}},
                      0);
        QCOMPARE(tabs.tabCount(), 2);
        if (written) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("import QtQuick\nItem { objectName: \"ownName\"; property QtObject navigator }\n");
        }
        QQmlComponent holder(&engine);
        holder.setData("import QtQuick\nItem {}", QUrl());
        std::unique_ptr<QObject> parent(holder.create());
        LogCapture log;
        QQuickItem* root = tabs.navigationController(1)->top()->build(qobject_cast<QQuickItem*>(parent.get()));
        if (!written) {
            QVERIFY(!root);
            QVERIFY(log.containsPart(QStringLiteral("ui"), QStringLiteral("not ready")));
            return;
        }
        QVERIFY(root);
        QCOMPARE(root->objectName(), QStringLiteral("laterRoot"));
        QCOMPARE(root->property("navigator").value<QObject*>(), tabs.navigatorObject(1));
    }

    void selectTab_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("reported");
        QTest::newRow("another") << 2 << 2 << true;
        QTest::newRow("first") << 0 << 0 << true;
        QTest::newRow("the shown one") << 1 << 1 << false;
        QTest::newRow("negative") << -1 << 1 << false;
        QTest::newRow("past the end") << 3 << 1 << false;
    }
    void selectTab() {
        QFETCH(int, index);
        QFETCH(int, shown);
        QFETCH(bool, reported);
        QSignalSpy changed(container.get(), &BreloTabContainer::tabChanged);
        container->selectTab(index);
        QCOMPARE(container->currentTabIndex(), shown);
        QCOMPARE(changed.count(), reported ? 1 : 0);
        if (reported)
            QCOMPARE(changed.first().first().toInt(), index);
    }

    void selectedIndexOutOfRangeShowsFirstTab() {
        BreloTabContainer other;
        other.makeTabs({QVariant::fromValue<QObject*>(screen.get())}, 5);
        QCOMPARE(other.currentTabIndex(), 0);
    }

    void overlaysStayOverAnotherTab() {
        push(1, QStringLiteral("chat:c1"), false);
        container->selectTab(0);
        QCOMPARE(ids(), QStringList{QStringLiteral("chat:c1")});
        // A profile asked for from another tab finds the shared stack.
        push(2, QStringLiteral("user:u1"), false);
        QCOMPARE(ids(), (QStringList{QStringLiteral("chat:c1"), QStringLiteral("user:u1")}));
        push(0, QStringLiteral("chat:c1"), false);
        QCOMPARE(ids(), QStringList{QStringLiteral("chat:c1")});
    }

    // ---- pushes, pops and identities

    void pushThreeThenPopToIdentity() {
        QSignalSpy shown(container.get(), &BreloTabContainer::overlayChanged);
        push(1, QStringLiteral("chat:c1"));
        QVERIFY(overlays()->busy());
        push(1, QStringLiteral("user:u2"));
        push(1, QStringLiteral("group-members:c1"));
        QTRY_COMPARE(overlays()->count(), 3);
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), (QStringList{QStringLiteral("chat:c1"), QStringLiteral("user:u2"),
                                     QStringLiteral("group-members:c1")}));
        QCOMPARE(shown.count(), 3);
        for (const auto& args : shown)
            QCOMPARE(args.first().toBool(), true);
        // Everything under the top rests 0.3 x the width to the left.
        QCOMPARE(offsets(), (QList<qreal>{kShift, kShift, kShift, 0}));
        for (StackedScreen* s : overlays()->screens()) {
            QVERIFY(s->hasBackButton());
            QCOMPARE(s->navigator(), nav(1));
        }

        // Opening the conversation again goes back to it: the profile goes at
        // once, the group screen with the animation; nothing new is pushed.
        shown.clear();
        push(1, QStringLiteral("chat:c1"));
        QCOMPARE(overlays()->count(), 2);
        QVERIFY(overlays()->busy());
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), QStringList{QStringLiteral("chat:c1")});
        QCOMPARE(offsets(), (QList<qreal>{kShift, 0}));
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toBool(), true);

        // The last pop brings the tabs back.
        nav(1)->pop(true);
        QTRY_COMPARE(overlays()->count(), 0);
        QTRY_VERIFY(idle());
        QCOMPARE(overlays()->baseTranslation(), 0.0);
        QCOMPARE(shown.count(), 2);
        QCOMPARE(shown.last().first().toBool(), false);
    }

    void pushingTheTopIdentityChangesNothing() {
        push(1, QStringLiteral("chat:c1"));
        QTRY_VERIFY(idle());
        StackedScreen* top = overlays()->top();
        QSignalSpy shown(container.get(), &BreloTabContainer::overlayChanged);
        QSignalSpy busy(overlays(), &ScreenStack::busyChanged);
        push(1, QStringLiteral("chat:c1"));
        QCOMPARE(overlays()->count(), 1);
        QCOMPARE(overlays()->top(), top);
        QCOMPARE(shown.count(), 0);
        QCOMPARE(busy.count(), 0);
    }

    void pushWithoutIdentityAlwaysAdds() {
        push(1, QString(), false);
        push(1, QString(), false);
        QCOMPARE(overlays()->count(), 2);
        QCOMPARE(container->popToIdentity(QString(), false), false);
        QCOMPARE(container->popToIdentity(QStringLiteral("archive"), false), false);
        QCOMPARE(overlays()->count(), 2);
    }

    void popToIdentityOfMiddleScreen() {
        for (const char* id : {"archive", "chat:c9", "user:u3"})
            push(1, QString::fromLatin1(id), false);
        QVERIFY(container->popToIdentity(QStringLiteral("archive"), true));
        QCOMPARE(ids(), (QStringList{QStringLiteral("archive"), QStringLiteral("chat:c9")}));
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), QStringList{QStringLiteral("archive")});
    }

    void pushAndPopWithoutAnimation() {
        QSignalSpy busy(overlays(), &ScreenStack::busyChanged);
        push(1, QStringLiteral("archive"), false);
        QCOMPARE(offsets(), (QList<qreal>{kShift, 0}));
        nav(1)->pop(false);
        QCOMPARE(overlays()->count(), 0);
        QCOMPARE(overlays()->baseTranslation(), 0.0);
        QCOMPARE(busy.count(), 0);
    }

    // Requests that meet a running transition wait for it, and each removal
    // takes the screen it was meant for.
    void requestsDuringTransitions() {
        push(1, QStringLiteral("chat:a"), false);
        StackedScreen* a = overlays()->top();

        // A's back button pressed while B slides in: B stays, A stays under it.
        push(1, QStringLiteral("chat:b"));
        QVERIFY(overlays()->busy());
        container->popOverlayScreen(a, true);
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), (QStringList{QStringLiteral("chat:a"), QStringLiteral("chat:b")}));

        // Two pops in a row take B and then A, never a screen pushed meanwhile.
        nav(1)->pop(true);
        push(1, QStringLiteral("user:c"));
        QVERIFY(overlays()->busy());
        QCOMPARE(overlays()->count(), 2);
        QTRY_COMPARE(ids(), (QStringList{QStringLiteral("chat:a"), QStringLiteral("user:c")}));
        nav(1)->pop(true);
        nav(1)->pop(true);
        QTRY_COMPARE(overlays()->count(), 0);
        QTRY_VERIFY(idle());
        QCOMPARE(overlays()->baseTranslation(), 0.0);

        // A push during a pop waits, then finds the stack as the pop left it.
        push(1, QStringLiteral("archive"), false);
        push(1, QStringLiteral("chat:d"), false);
        nav(1)->pop(true);
        push(1, QStringLiteral("chat:d"));  // gone by the time it runs: pushed anew
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), (QStringList{QStringLiteral("archive"), QStringLiteral("chat:d")}));
        QCOMPARE(offsets(), (QList<qreal>{kShift, kShift, 0}));

        // A back tap on a screen that is already leaving removes nothing more.
        StackedScreen* d = overlays()->top();
        container->popOverlayScreen(d, true);
        container->popOverlayScreen(d, true);
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), QStringList{QStringLiteral("archive")});
    }

    void popToIdentityWhileBusy() {
        push(1, QStringLiteral("archive"), false);
        push(1, QStringLiteral("chat:x"), false);
        nav(1)->pop(true);  // chat:x is leaving
        QVERIFY(overlays()->busy());
        QVERIFY(!container->popToIdentity(QStringLiteral("chat:x"), true));
        QVERIFY(container->popToIdentity(QStringLiteral("archive"), true));
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), QStringList{QStringLiteral("archive")});
    }

    // ---- the left-edge swipe

    void edgeSwipe_data() {
        QTest::addColumn<qreal>("distance");  // x the width
        QTest::addColumn<qreal>("velocity");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("goesBack");
        QTest::newRow("past 40 %") << 0.41 << 0.0 << false << true;
        QTest::newRow("at 40 %") << 0.40 << 0.0 << false << false;
        QTest::newRow("short and fast") << 0.05 << 801.0 << false << true;
        QTest::newRow("short at 800") << 0.05 << 800.0 << false << false;
        QTest::newRow("far but cancelled") << 0.9 << 2000.0 << true << false;
        QTest::newRow("dragged left") << -0.5 << 0.0 << false << false;
    }
    void edgeSwipe() {
        QFETCH(qreal, distance);
        QFETCH(qreal, velocity);
        QFETCH(bool, cancelled);
        QFETCH(bool, goesBack);
        push(1, QStringLiteral("archive"), false);
        push(1, QStringLiteral("chat:c1"), false);
        QSignalSpy shown(container.get(), &BreloTabContainer::overlayChanged);

        QVERIFY(container->beginEdgePan());
        const qreal t = distance * kWidth;
        container->updateEdgePan(t);
        const qreal p = std::max<qreal>(t, 0);
        // The top follows the finger (never left of its place), the one under it comes back.
        QCOMPARE(overlays()->top()->translation(), p);
        QCOMPARE(overlays()->at(0)->translation(), kShift * (1 - std::min<qreal>(p / kWidth, 1)));
        // Requests wait for the finger.
        push(1, QStringLiteral("user:u1"));
        QCOMPARE(overlays()->count(), 2);

        if (cancelled)
            container->cancelEdgePan(t);
        else
            QCOMPARE(container->endEdgePan(t, velocity), goesBack);
        QTRY_VERIFY(idle());
        if (goesBack) {
            QCOMPARE(ids(), (QStringList{QStringLiteral("archive"), QStringLiteral("user:u1")}));
            QCOMPARE(shown.count(), 2);
            QCOMPARE(shown.first().first().toBool(), true);  // after the removal, archive is left
        } else {
            QCOMPARE(ids(), (QStringList{QStringLiteral("archive"), QStringLiteral("chat:c1"),
                                         QStringLiteral("user:u1")}));
            QCOMPARE(shown.count(), 1);  // the push only
        }
        // At rest again: the top in place, everything under it aside.
        QList<qreal> resting(overlays()->count(), kShift);
        resting << 0;
        QCOMPARE(offsets(), resting);
    }

    void edgeSwipeOfTheLastOverlayUncoversTheTabs() {
        push(1, QStringLiteral("archive"), false);
        QSignalSpy shown(container.get(), &BreloTabContainer::overlayChanged);
        QVERIFY(container->beginEdgePan());
        container->updateEdgePan(kWidth / 2);
        QCOMPARE(overlays()->baseTranslation(), kShift / 2);
        QVERIFY(container->endEdgePan(kWidth / 2, 0));
        QTRY_COMPARE(overlays()->count(), 0);
        QCOMPARE(overlays()->baseTranslation(), 0.0);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().toBool(), false);
    }

    void edgeSwipeThatCannotStart() {
        // No overlay: nothing moves.
        QVERIFY(!container->beginEdgePan());
        container->updateEdgePan(200);
        QVERIFY(!container->endEdgePan(200, 5000));
        QCOMPARE(overlays()->baseTranslation(), 0.0);
        // During a transition the gesture is ignored altogether.
        push(1, QStringLiteral("archive"));
        QVERIFY(overlays()->busy());
        QVERIFY(!container->beginEdgePan());
        container->updateEdgePan(300);
        QVERIFY(!container->endEdgePan(300, 0));
        QTRY_VERIFY(idle());
        QCOMPARE(ids(), QStringList{QStringLiteral("archive")});
        QCOMPARE(overlays()->top()->translation(), 0.0);
    }

    // ---- the tab's own stack and the ways back

    void tabStackAndFallbacks() {
        ScreenStack* tab = container->navigationController(1);
        // Without hiding the bar the screen goes on the tab's stack, identity unrecorded.
        nav(1)->push(screen.get(), {}, QStringLiteral("archive"), false, false);
        QCOMPARE(tab->count(), 2);
        QCOMPARE(overlays()->count(), 0);
        QVERIFY(tab->top()->identity().isEmpty());
        QVERIFY(tab->top()->hasBackButton());
        // With an overlay shown, pop takes the overlay first.
        push(1, QStringLiteral("chat:c1"), false);
        nav(1)->pop(false);
        QCOMPARE(overlays()->count(), 0);
        QCOMPARE(tab->count(), 2);
        nav(1)->pop(true);
        QTRY_COMPARE(tab->count(), 1);
        // At the root a pop does nothing.
        nav(1)->pop(true);
        QCOMPARE(tab->count(), 1);
        QVERIFY(!tab->busy());
    }

    void navigatorWithoutContainer() {
        ScreenStack stack;
        stack.setWidth(kWidth);
        UIKitNavigator navigator;
        stack.setRoot(new StackedScreen(screen.get(), {}, QString(), &navigator, false));
        navigator.setNavigationController(&stack);
        navigator.push(screen.get(), {}, QStringLiteral("chat:c1"), true, false);
        navigator.push(screen.get(), {}, QStringLiteral("chat:c1"), true, false);
        // No identity rule without a container.
        QCOMPARE(stack.count(), 3);
        navigator.pop(false);
        QCOMPARE(stack.count(), 2);

        // Nothing at all: push and pop do nothing.
        UIKitNavigator alone;
        alone.push(screen.get(), {}, QStringLiteral("archive"));
        alone.pop();
        // A container that went away reads as none.
        UIKitNavigator orphan;
        {
            BreloTabContainer gone;
            orphan.setTabContainer(&gone);
        }
        QVERIFY(!orphan.tabContainer());
        LogCapture log;
        orphan.push(nullptr);
        QVERIFY(log.containsPart(QStringLiteral("ui"), QStringLiteral("push without a screen")));
    }

    void goBack() {
        ScreenStack* tab = container->navigationController(1);
        QVERIFY(!container->canGoBack());
        container->goBack();
        QCOMPARE(tab->count(), 1);

        nav(1)->push(screen.get(), {}, QString(), false, false);
        push(1, QStringLiteral("archive"), false);
        push(1, QStringLiteral("chat:c1"), false);
        QVERIFY(container->canGoBack());
        // Pressed three times in quick succession: one screen each, top first.
        container->goBack();
        container->goBack();
        container->goBack();
        QTRY_COMPARE(tab->count(), 1);
        QTRY_VERIFY(idle() && !tab->busy());
        QCOMPARE(overlays()->count(), 0);
        QVERIFY(!container->canGoBack());
    }

    void widthChangeKeepsShares() {
        push(1, QStringLiteral("archive"), false);
        push(1, QStringLiteral("chat:c1"), false);
        container->setWidth(2 * kWidth);
        QCOMPARE(offsets(), (QList<qreal>{2 * kShift, 2 * kShift, 0}));
        QVERIFY(container->beginEdgePan());
        container->updateEdgePan(kWidth);
        QCOMPARE(overlays()->at(0)->translation(), kShift);  // half way back
        container->cancelEdgePan(kWidth);
        QTRY_VERIFY(idle());
        QCOMPARE(overlays()->top()->translation(), 0.0);
    }

    // ---- the long press and the search state

    void longPress_data() {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("barWidth");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("opens");
        QTest::newRow("first tab") << 10.0 << 300.0 << 3 << false;
        QTest::newRow("second tab") << 150.0 << 300.0 << 3 << false;
        QTest::newRow("third tab") << 200.0 << 300.0 << 3 << true;
        QTest::newRow("third tab's right end") << 299.0 << 300.0 << 3 << true;
        QTest::newRow("no width") << 200.0 << 0.0 << 3 << false;
        QTest::newRow("no items: one slot") << 250.0 << 300.0 << 0 << false;
        QTest::newRow("past the bar") << 350.0 << 300.0 << 3 << false;
    }
    void longPress() {
        QFETCH(qreal, x);
        QFETCH(qreal, barWidth);
        QFETCH(int, items);
        QFETCH(bool, opens);
        QSignalSpy spy(container.get(), &BreloTabContainer::profileLongPress);
        container->handleLongPress(x, barWidth, items);
        QCOMPARE(spy.count(), opens ? 1 : 0);
    }

    void searchState() {
        QSignalSpy spy(container.get(), &BreloTabContainer::isSearchActiveChanged);
        container->setSearchActive(true);
        container->setSearchActive(true);
        QVERIFY(container->isSearchActive());
        container->setSearchActive(false);
        QCOMPARE(spy.count(), 2);
    }

    // ---- the settings tab's picture

    void profileAvatar() {
        const auto putPng = [this](QColor colour) {
            const QByteArray png = pngOf(colour, {60, 40});
            return server
                .control("POST", QStringLiteral("put_file"),
                         {{QStringLiteral("data_b64"), QString::fromLatin1(png.toBase64())},
                          {QStringLiteral("mime_type"), QStringLiteral("image/png")}})
                .value(QStringLiteral("file_url"))
                .toString();
        };
        const QString red = putPng(Qt::red);
        const QString blue = putPng(Qt::blue);
        QVERIFY(!red.isEmpty() && !blue.isEmpty());
        server.clearJournal();
        const auto imageOf = [this](int index) {
            const QString data = container->itemImages().value(QString::number(index)).toMap().value("image").toString();
            return data.isEmpty() ? QImage()
                                  : QImage::fromData(QByteArray::fromBase64(data.section(',', 1).toLatin1()));
        };

        // No address: the symbol. An index past the items: nothing.
        container->setProfileAvatar(QString(), 2, QStringLiteral("gearshape"));
        QCOMPARE(container->itemImages().value("2").toMap().value("symbol").toString(), QStringLiteral("gearshape"));
        container->setProfileAvatar(red, 3, QStringLiteral("gearshape"));
        QVERIFY(container->loadedAvatarUrl().isEmpty());

        // The picture, round: the corners stay clear, the middle is the picture's.
        container->setProfileAvatar(red, 2, QStringLiteral("gearshape"));
        QTRY_VERIFY(!imageOf(2).isNull());
        const QImage thumb = imageOf(2);
        QCOMPARE(thumb.size(), QSize(56, 56));
        QCOMPARE(qAlpha(thumb.pixel(1, 1)), 0);
        QCOMPARE(QColor(thumb.pixel(28, 28)), QColor(Qt::red));
        // The same address again loads nothing.
        container->setProfileAvatar(red, 2, QStringLiteral("gearshape"));
        QTest::qWait(100);
        QCOMPARE(server.journal().size(), 1);
        // The picture is in the shared image cache: other views of the
        // address find it there, and asking for it after the symbol shows it
        // again without a request.
        QVERIFY(!ImageCache::shared().cachedImage(QUrl(red)).isNull());
        container->setProfileAvatar(QString(), 2, QStringLiteral("gearshape"));
        QVERIFY(imageOf(2).isNull());
        container->setProfileAvatar(red, 2, QStringLiteral("gearshape"));
        QTRY_VERIFY(!imageOf(2).isNull());
        QCOMPARE(QColor(imageOf(2).pixel(28, 28)), QColor(Qt::red));
        QCOMPARE(server.journal().size(), 1);

        // A slow answer for an older address is dropped; the item keeps its
        // picture meanwhile.
        server.inject("GET", QStringLiteral("/media") + QUrl(blue).path(), {0}, 600);
        container->setProfileAvatar(blue, 2, QStringLiteral("gearshape"));
        QCOMPARE(QColor(imageOf(2).pixel(28, 28)), QColor(Qt::red));
        container->setProfileAvatar(QStringLiteral("https://media.brelo.test/none/480.jpg"), 2, QStringLiteral("gearshape"));
        QTest::qWait(900);
        QCOMPARE(QColor(imageOf(2).pixel(28, 28)), QColor(Qt::red));

        // Not an address, or one not fetched over https: back to the symbol.
        container->setProfileAvatar(QStringLiteral("not a url"), 2, QStringLiteral("gearshape"));
        QVERIFY(container->loadedAvatarUrl().isEmpty());
        container->setProfileAvatar(QStringLiteral("file:///etc/hostname"), 2, QStringLiteral("gearshape"));
        QVERIFY(container->loadedAvatarUrl().isEmpty());
        QCOMPARE(container->itemImages().value("2").toMap().value("symbol").toString(), QStringLiteral("gearshape"));
    }

    void circularThumbFillsTheCircle() {
        // A wide picture is cropped at its sides, not squeezed.
        QImage wide(200, 100, QImage::Format_ARGB32);
        wide.fill(Qt::green);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 50; ++x)
                wide.setPixel(x, y, qRgb(255, 0, 0));
        const QImage thumb = BreloTabContainer::circularThumb(wide, 40);
        QCOMPARE(thumb.size(), QSize(40, 40));
        QCOMPARE(QColor(thumb.pixel(2, 20)), QColor(Qt::green));  // the red quarter is cut off
        QCOMPARE(qAlpha(thumb.pixel(39, 0)), 0);
        QCOMPARE(qAlpha(BreloTabContainer::circularThumb(QImage(), 10).pixel(5, 5)), 0);
    }

    // ---- the shell's own state

    void profileAvatarUrl_data() {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("an address") << "https://media.brelo.test/a/b" << "https://media.brelo.test/a/b/480.jpg";
        // Only what is fetched over https is loaded.
        QTest::newRow("local file") << "file:///home/me/.ssh/id_ed25519" << "";
        QTest::newRow("plain http") << "http://elsewhere.test/a" << "";
    }
    void profileAvatarUrl() {
        QFETCH(QString, avatar);
        QFETCH(QString, shown);
        QCOMPARE(MainTabViewModel::profileAvatarUrl(avatar), shown);
    }

    // A user name from a web link waits for the sign-in, then opens the profile.
    void pendingLinkResolvedAfterSignIn() {
        const QJsonObject alice = server.seedUser({{QStringLiteral("username"), QStringLiteral("alice_link")}});
        const QString email = QStringLiteral("me.link@example.test");
        server.seedUser({{QStringLiteral("username"), QStringLiteral("me_link")}, {QStringLiteral("email"), email}});
        AuthService auth;
        QVERIFY(!auth.isAuthenticated());
        AppState state;
        ChatService chat(env.path() + QStringLiteral("/chats.sqlite"));
        MainTabViewModel vm;
        vm.setAuthService(&auth);
        vm.setAppState(&state);
        vm.setChatService(&chat);
        QSignalSpy resolved(&vm, &MainTabViewModel::pendingLinkResolved);
        QSignalSpy requests(&state, &AppState::profilePushRequestChanged);

        state.setPendingProfileUsername(QStringLiteral("Alice_Link"));
        state.setSelectedTab(AppState::Tab::Profile);
        vm.appear();
        QTest::qWait(50);
        QCOMPARE(vm.lookupCount(), 0);
        QCOMPARE(state.pendingProfileUsername(), QStringLiteral("Alice_Link"));

        QVERIFY(QCoro::waitFor(auth.sendCode(email)).ok());
        QVERIFY(QCoro::waitFor(auth.verifyCode(email, server.lastCode(email))).ok());
        QVERIFY(auth.isAuthenticated());
        QTRY_COMPARE(resolved.count(), 1);
        QCOMPARE(vm.lookupCount(), 1);
        QVERIFY(state.pendingProfileUsername().isEmpty());
        QCOMPARE(requests.count(), 1);
        QCOMPARE(state.profilePushUserId(), alice.value(QStringLiteral("id")).toString());
        QCOMPARE(state.selectedTab(), AppState::Tab::Chats);

        // A name nobody has is dropped without a request.
        state.setPendingProfileUsername(QStringLiteral("nobody_here"));
        QTRY_COMPARE(resolved.count(), 2);
        QVERIFY(state.pendingProfileUsername().isEmpty());
        QCOMPARE(requests.count(), 1);

        // A name that arrives during a look-up is not cleared by that look-up's
        // answer; its own look-up resolves it.
        server.inject("GET", QStringLiteral("/api/users/by-username/alice_link"), {0}, 200);
        server.inject("GET", QStringLiteral("/api/users/by-username/me_link"), {0}, 900);
        state.setPendingProfileUsername(QStringLiteral("alice_link"));
        state.setPendingProfileUsername(QStringLiteral("me_link"));
        QTRY_COMPARE(resolved.count(), 3);
        QCOMPARE(resolved.last().first().toString(), QStringLiteral("alice_link"));
        QCOMPARE(state.pendingProfileUsername(), QStringLiteral("me_link"));
        QCOMPARE(requests.count(), 2);
        QTRY_COMPARE(resolved.count(), 4);
        QVERIFY(state.pendingProfileUsername().isEmpty());
        QCOMPARE(requests.count(), 3);
        QCOMPARE(state.profilePushUserId(), auth.currentUserId());
    }

    void pendingLinkWithoutChatService() {
        SessionFixture::signIn(server, QStringLiteral("solo_link"));
        AuthService auth;
        QTRY_VERIFY(auth.isAuthenticated());
        AppState state;
        MainTabViewModel vm;
        vm.setAuthService(&auth);
        vm.setAppState(&state);
        state.setPendingProfileUsername(QStringLiteral("someone"));
        LogCapture log;
        vm.appear();
        QVERIFY(log.containsPart(QStringLiteral("ui"), QStringLiteral("no chat service")));
        QCOMPARE(state.pendingProfileUsername(), QStringLiteral("someone"));
    }
};

QTEST_MAIN(TestTabShell)
#include "tst_tabshell.moc"
