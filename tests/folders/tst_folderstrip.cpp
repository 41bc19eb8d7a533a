// The folder tab strip and its edit mode, driven through FolderPillsContainer
// without a window: applying state, the single reorder report, scrolling the
// selected tab into view, the long press, and dragging pills with the swap
// rule, auto-scroll and wiggle.
#include <QSignalSpy>
#include <QtTest>

#include "folders/folderpillscontainer.h"
#include "platform/bidi.h"
#include "platform/clock.h"

namespace {
// Tabs "a", "b", ... titled "A", "B", ...
QList<FolderPillItem> tabs(int n) {
    QList<FolderPillItem> out;
    for (int i = 0; i < n; ++i)
        out.push_back({QString(QChar('a' + i)), QString(QChar('A' + i))});
    return out;
}
QStringList idsOf(const QList<FolderPillItem>& items) {
    QStringList out;
    for (const FolderPillItem& it : items)
        out << it.id;
    return out;
}
QList<FolderPillItem> inOrder(const QList<FolderPillItem>& items, const QStringList& ids) {
    QList<FolderPillItem> out;
    for (const QString& id : ids)
        for (const FolderPillItem& it : items)
            if (it.id == id)
                out << it;
    return out;
}
}  // namespace

class TestFolderStrip : public QObject {
    Q_OBJECT

    // A strip of `n` tabs 100 px wide in a viewport of `viewport` px.
    std::unique_ptr<FolderPillsContainer> strip(int n, qreal viewport = 400, bool editing = false,
                                                const QString& selected = QStringLiteral("a")) {
        auto c = std::make_unique<FolderPillsContainer>();
        for (const FolderPillItem& it : tabs(n))
            c->setItemWidth(it.id, 100);
        c->setViewportWidth(viewport);
        c->apply(tabs(n), selected, editing);
        QCoreApplication::processEvents();
        return c;
    }

private slots:
    void initTestCase() { Clock::setScale(0.2); }

    // ---- apply

    void identicalApplyNeitherRebuildsNorScrolls() {
        auto c = strip(3);
        QCOMPARE(c->rebuildCount(), 1);
        QSignalSpy scrolls(c.get(), &FolderPillsContainer::scrollRequested);
        QSignalSpy rows(c->pills(), &QAbstractItemModel::rowsInserted);
        c->apply(tabs(3), QStringLiteral("a"), false);
        QCoreApplication::processEvents();
        QCOMPARE(c->rebuildCount(), 1);
        QCOMPARE(scrolls.count(), 0);
        QCOMPARE(rows.count(), 0);

        // A new title rebuilds both presentations; the scroll follows on the next turn.
        QList<FolderPillItem> renamed = tabs(3);
        renamed[1].title = QStringLiteral("Work");
        c->apply(renamed, QStringLiteral("a"), false);
        QCOMPARE(c->rebuildCount(), 2);
        QCOMPARE(scrolls.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(scrolls.count(), 1);
        QCOMPARE(c->pills()->get(1).value("title").toString(), QStringLiteral("Work"));
        QCOMPARE(c->pills()->count(), 3);

        // A new selection scrolls without a rebuild.
        c->apply(renamed, QStringLiteral("c"), false);
        QCoreApplication::processEvents();
        QCOMPARE(c->rebuildCount(), 2);
        QCOMPARE(scrolls.count(), 2);
        QVERIFY(c->pills()->get(2).value("selected").toBool());
        QVERIFY(!c->pills()->get(0).value("selected").toBool());
    }

    // A measured width moves the slots: the rows announce the slot roles only,
    // never the title the measurement was made from.
    void measuredWidthAnnouncesOnlyGeometry() {
        auto c = strip(3);
        QSignalSpy changed(c->pills(), &QAbstractItemModel::dataChanged);
        c->setItemWidth(QStringLiteral("a"), 140);
        QVERIFY(changed.count() >= 1);
        const QHash<int, QByteArray> names = c->pills()->roleNames();
        for (const QList<QVariant>& args : changed) {
            const QList<int> roles = args.at(2).value<QList<int>>();
            QVERIFY(!roles.isEmpty());
            for (int role : roles)
                QVERIFY2(names.value(role) == "slotX" || names.value(role) == "slotWidth", names.value(role).constData());
        }
    }

    // A view measures a tab while its row is being published (its new title
    // gives a new width at once, and new tabs are measured as their rows
    // come in): every row still ends with its measured width and the place
    // that follows from the widths before it.
    void widthsMeasuredWhilePublishing() {
        FolderPillsContainer c;
        c.setViewportWidth(400);
        const auto widthOf = [](const QString& title) { return 10.0 * title.size() + 24; };
        QObject::connect(c.pills(), &QAbstractItemModel::dataChanged, &c, [&](const QModelIndex& from) {
            const QVariantMap row = c.pills()->get(from.row());
            c.setItemWidth(row.value("id").toString(), widthOf(row.value("title").toString()));
        });
        QObject::connect(c.pills(), &QAbstractItemModel::rowsInserted, &c, [&](const QModelIndex&, int first, int last) {
            for (int r = first; r <= last; ++r) {
                const QVariantMap row = c.pills()->get(r);
                c.setItemWidth(row.value("id").toString(), widthOf(row.value("title").toString()));
            }
        });
        const auto check = [&] {
            qreal x = 0;
            for (int r = 0; r < c.pills()->count(); ++r) {
                const QVariantMap row = c.pills()->get(r);
                QCOMPARE(row.value("slotWidth").toReal(), widthOf(row.value("title").toString()));
                QCOMPARE(row.value("slotX").toReal(), x);
                x += row.value("slotWidth").toReal();
            }
            QCOMPARE(c.contentWidth(), x);
        };
        c.apply(QList<FolderPillItem>{{"all", "All"}}, QStringLiteral("all"), false);
        check();
        // Many tabs at once, then "All" renamed (a language change).
        QList<FolderPillItem> items{{"all", "All"}};
        for (int i = 0; i < 30; ++i)
            items.push_back({QStringLiteral("f%1").arg(i), QStringLiteral("Folder %1").arg(i)});
        c.apply(items, QStringLiteral("all"), false);
        check();
        items[0].title = QStringLiteral("Все чаты");
        c.apply(items, QStringLiteral("all"), false);
        check();
    }

    void emptyStripDoesNothing() {
        auto c = strip(0);
        QSignalSpy selects(c.get(), &FolderPillsContainer::selectRequested);
        QCOMPARE(c->pills()->count(), 0);
        c->selectIndex(0);
        c->selectNeighbour(1);
        QVERIFY(!c->scrollTarget().has_value());
        QCOMPARE(selects.count(), 0);
    }

    // Edit mode ends: the order is reported once, with the strip's order,
    // only when a drag changed it.
    void reorderReportedOnceWhenEditModeEnds_data() {
        QTest::addColumn<QString>("liftId");
        QTest::addColumn<qreal>("dropAt");       // pointer x in content; < 0: no drag
        QTest::addColumn<bool>("ownerChanges");  // the owner adds a tab in the same update
        QTest::addColumn<QStringList>("reported");
        QTest::newRow("no drag") << "a" << -1.0 << false << QStringList();
        QTest::newRow("lifted, put back") << "b" << 154.0 << false << QStringList();
        QTest::newRow("first past the second") << "a" << 160.0 << false << QStringList{"b", "a", "c", "d"};
        QTest::newRow("owner changes in the same update") << "a" << 160.0 << true << QStringList{"b", "a", "c", "d"};
        QTest::newRow("last to the front") << "d" << 10.0 << false << QStringList{"d", "a", "b", "c"};
    }
    void reorderReportedOnceWhenEditModeEnds() {
        QFETCH(QString, liftId);
        QFETCH(qreal, dropAt);
        QFETCH(bool, ownerChanges);
        QFETCH(QStringList, reported);
        auto c = strip(4, 600, true);
        QSignalSpy reports(c.get(), &FolderPillsContainer::reorderRequested);
        if (dropAt >= 0) {
            QVERIFY(c->pickUp(liftId));
            c->dragTo(dropAt, 300);
            c->drop();
        }
        QList<FolderPillItem> owner = tabs(4);
        if (ownerChanges)
            owner.push_back({QStringLiteral("e"), QStringLiteral("E")});
        c->apply(owner, QStringLiteral("a"), false);
        QCOMPARE(reports.count(), reported.isEmpty() ? 0 : 1);
        if (!reported.isEmpty())
            QCOMPARE(reports.first().first().toStringList(), reported);
        // Nothing more on later updates.
        c->apply(owner, QStringLiteral("a"), false);
        QCOMPARE(reports.count(), reported.isEmpty() ? 0 : 1);
    }

    // A selection made in edit mode after a drag comes back from the owner
    // with the owner's older list: the dragged order stays and is reported.
    void dragOrderSurvivesUpdatesDuringEditMode() {
        auto c = strip(4, 600, true);
        QSignalSpy reports(c.get(), &FolderPillsContainer::reorderRequested);
        QVERIFY(c->pickUp(QStringLiteral("a")));
        c->dragTo(160, 300);
        c->drop();
        c->apply(tabs(4), QStringLiteral("c"), true);
        QCOMPARE(c->currentIds(), (QStringList{"b", "a", "c", "d"}));
        c->apply(tabs(4), QStringLiteral("c"), false);
        QCOMPARE(reports.count(), 1);
        QCOMPARE(reports.first().first().toStringList(), (QStringList{"b", "a", "c", "d"}));
        // The owner takes the order; the strip follows it without a report.
        c->apply(inOrder(tabs(4), {"b", "a", "c", "d"}), QStringLiteral("c"), false);
        QCOMPARE(reports.count(), 1);
    }

    // ---- scrolling

    void selectedTabScrollsIntoView_data() {
        QTest::addColumn<int>("tabs");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("editing");
        QTest::addColumn<qreal>("target");
        // 100 px tabs in 250 px: content 800 (normal), 828 (edit, 4 px gaps).
        QTest::newRow("first") << 8 << "a" << false << 0.0;
        QTest::newRow("second as near the middle as it goes") << 8 << "b" << false << 25.0;
        QTest::newRow("middle centred") << 8 << "d" << false << 225.0;
        QTest::newRow("last never past the end") << 8 << "h" << false << 550.0;
        QTest::newRow("last in edit mode") << 8 << "h" << true << 578.0;
        QTest::newRow("all fit") << 2 << "b" << false << 0.0;
    }
    void selectedTabScrollsIntoView() {
        QFETCH(int, tabs);
        QFETCH(QString, selected);
        QFETCH(bool, editing);
        QFETCH(qreal, target);
        auto c = strip(tabs, 250, editing, selected);
        QSignalSpy scrolls(c.get(), &FolderPillsContainer::scrollRequested);
        c->scrollSelectedIntoView();
        QCOMPARE(scrolls.count(), 1);
        QCOMPARE(scrolls.first().first().toReal(), target);
        QVERIFY(target <= c->maxContentX());
    }

    void unknownSelectionScrollsNowhere() {
        auto c = strip(5, 250, false, QStringLiteral("zz"));
        QVERIFY(!c->scrollTarget().has_value());
        for (int i = 0; i < 5; ++i)
            QVERIFY(!c->pills()->get(i).value("selected").toBool());
    }

    // ---- picking a tab

    void tapAndKeysSelect() {
        auto c = strip(3);
        QSignalSpy selects(c.get(), &FolderPillsContainer::selectRequested);
        c->selectIndex(2);
        c->selectIndex(7);  // outside the items: ignored
        c->selectNeighbour(-1);
        c->selectNeighbour(-1);
        c->selectNeighbour(-1);  // already first
        QCOMPARE(selects.count(), 3);
        QCOMPARE(selects.at(0).first().toString(), QStringLiteral("c"));
        QCOMPARE(selects.at(1).first().toString(), QStringLiteral("b"));
        QCOMPARE(selects.at(2).first().toString(), QStringLiteral("a"));
        QCOMPARE(c->lightImpacts(), 3);
    }

    // A press held 0.35 s asks once for edit mode with a medium impact; a
    // short press selects; nothing is asked while editing.
    void longPressAsksForEditMode() {
        auto c = strip(3);
        QSignalSpy asks(c.get(), &FolderPillsContainer::editModeRequested);
        QSignalSpy selects(c.get(), &FolderPillsContainer::selectRequested);
        c->pressSegments();
        QTRY_COMPARE(asks.count(), 1);
        QCOMPARE(c->mediumImpacts(), 1);
        c->releaseSegments(1);
        QCOMPARE(selects.count(), 0);
        QVERIFY(!c->currentIsEditing());  // the owner's flag decides

        c->pressSegments();
        c->releaseSegments(1);
        QCOMPARE(selects.count(), 1);
        QTest::qWait(Clock::scaledMs(0.5));
        QCOMPARE(asks.count(), 1);

        c->apply(tabs(3), QStringLiteral("b"), true);
        c->pressSegments();
        QTest::qWait(Clock::scaledMs(0.5));
        c->requestEditMode();  // right click
        QCOMPARE(asks.count(), 1);
        QCOMPARE(c->mediumImpacts(), 1);
    }

    // ---- edit mode: dragging

    // 100 px pills 4 px apart: centres at 50, 154, 258, 362.
    void swapRule_data() {
        QTest::addColumn<QString>("lift");
        QTest::addColumn<QList<qreal>>("moves");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<int>("swaps");
        QTest::newRow("not yet past the centre") << "a" << QList<qreal>{153} << QStringList{"a", "b", "c", "d"} << 0;
        QTest::newRow("past the second centre") << "a" << QList<qreal>{155} << QStringList{"b", "a", "c", "d"} << 1;
        QTest::newRow("further right, one place per move")
            << "a" << QList<qreal>{300, 300} << QStringList{"b", "c", "a", "d"} << 2;
        QTest::newRow("jump left past two centres") << "c" << QList<qreal>{10} << QStringList{"c", "a", "b", "d"} << 1;
        QTest::newRow("back and forth") << "b" << QList<qreal>{40, 160} << QStringList{"a", "b", "c", "d"} << 2;
    }
    void swapRule() {
        QFETCH(QString, lift);
        QFETCH(QList<qreal>, moves);
        QFETCH(QStringList, order);
        QFETCH(int, swaps);
        auto c = strip(4, 1000, true);
        QSignalSpy moved(c->pills(), &QAbstractItemModel::rowsMoved);
        QVERIFY(c->pickUp(lift));
        const int light = c->lightImpacts();
        for (qreal x : moves)
            c->dragTo(x, 500);
        QCOMPARE(c->currentIds(), order);
        QCOMPARE(c->pills()->ids(), order);
        QCOMPARE(c->lightImpacts() - light, swaps);
        QCOMPARE(moved.count(), swaps);
        QCOMPARE(c->rebuildCount(), 1);  // swaps move rows, nothing is rebuilt
    }

    void autoScrollSpeed_data() {
        QTest::addColumn<qreal>("x");
        QTest::addColumn<qreal>("speed");
        QTest::newRow("inner border left") << 70.0 << 0.0;
        QTest::newRow("half way left") << 35.0 << -4.5;
        QTest::newRow("left edge") << 0.0 << -9.0;
        QTest::newRow("beyond the left edge") << -30.0 << -9.0;
        QTest::newRow("middle") << 200.0 << 0.0;
        QTest::newRow("inner border right") << 330.0 << 0.0;
        QTest::newRow("half way right") << 365.0 << 4.5;
        QTest::newRow("right edge") << 400.0 << 9.0;
        QTest::newRow("beyond the right edge") << 460.0 << 9.0;
    }
    void autoScrollSpeed() {
        QFETCH(qreal, x);
        QFETCH(qreal, speed);
        QCOMPARE(FolderPillsContainer::autoScrollSpeed(x, 400), speed);
    }

    // Resting in the right edge zone scrolls frame by frame to the end and
    // no further; the lifted pill rides along and keeps swapping.
    void autoScrollCarriesTheLiftedPill() {
        auto c = strip(8, 400, true);  // content 828, highest offset 428
        QVERIFY(c->pickUp(QStringLiteral("b")));
        c->dragTo(395, 395);
        QVERIFY(c->autoScrolling());
        QCOMPARE(c->autoScrollVelocity(), 9 * 65.0 / 70);
        qreal lastX = c->contentX();
        int frames = 0;
        while (frames < 200) {
            c->autoScrollTick();
            ++frames;
            if (c->contentX() == lastX)
                break;
            QVERIFY(c->contentX() > lastX);
            QVERIFY(c->contentX() - lastX <= 9);
            lastX = c->contentX();
        }
        QCOMPARE(c->contentX(), c->maxContentX());
        // The pill stays under the pointer: centre = content offset + 395.
        QCOMPARE(c->dragX() + 50, c->maxContentX() + 395);
        QCOMPARE(c->currentIds().last(), QStringLiteral("b"));
        // Back to the left edge: down to 0, never below.
        c->dragTo(c->contentX() + 5, 5);
        for (int i = 0; i < 200; ++i)
            c->autoScrollTick();
        QCOMPARE(c->contentX(), 0.0);
        QCOMPARE(c->currentIds().first(), QStringLiteral("b"));
        // Leaving the zones stops it.
        c->dragTo(200, 200);
        QVERIFY(!c->autoScrolling());
        c->releasePill();
        QVERIFY(c->draggingId().isEmpty());
    }

    // A click selects; a hold of 0.18 s, or a move beyond the drag distance,
    // lifts. Outside edit mode pills do nothing.
    void pillGestures() {
        auto c = strip(3, 400, true);
        QSignalSpy selects(c.get(), &FolderPillsContainer::selectRequested);
        c->pressPill(QStringLiteral("c"));
        c->releasePill();
        QCOMPARE(selects.count(), 1);
        QCOMPARE(selects.first().first().toString(), QStringLiteral("c"));
        QVERIFY(c->draggingId().isEmpty());

        c->pressPill(QStringLiteral("b"));
        QTRY_COMPARE(c->draggingId(), QStringLiteral("b"));
        QCOMPARE(c->mediumImpacts(), 1);
        c->releasePill();
        QVERIFY(c->draggingId().isEmpty());
        QCOMPARE(c->currentIds(), (QStringList{"a", "b", "c"}));
        QCOMPARE(selects.count(), 1);

        c->pressPill(QStringLiteral("a"));
        c->movePill(52, 52, false);
        QVERIFY(c->draggingId().isEmpty());
        c->movePill(160, 160, true);
        QCOMPARE(c->draggingId(), QStringLiteral("a"));
        QCOMPARE(c->currentIds(), (QStringList{"b", "a", "c"}));
        c->releasePill();

        c->apply(tabs(3), QStringLiteral("a"), false);
        c->pressPill(QStringLiteral("a"));
        QTest::qWait(Clock::scaledMs(0.3));
        c->movePill(300, 300, true);
        QVERIFY(c->draggingId().isEmpty());
        QVERIFY(!c->pickUp(QStringLiteral("a")));
    }

    // Offsets repeat every five pills; a refresh during a drag leaves the
    // lifted pill still; leaving edit mode stops every wiggle.
    void wiggle() {
        auto c = strip(7, 400, true);
        const QList<qreal> expected{0, 0.04, 0.08, 0.12, 0.16, 0, 0.04};
        for (int i = 0; i < 7; ++i) {
            const QString id = tabs(7).at(i).id;
            QVERIFY(c->isWiggling(id));
            QVERIFY(qFuzzyCompare(1 + c->wiggleOffset(id), 1 + expected.at(i)));
            QVERIFY(qFuzzyCompare(1 + c->pills()->get(i).value("wiggleOffset").toReal(), 1 + expected.at(i)));
        }
        QVERIFY(c->pickUp(QStringLiteral("b")));
        QVERIFY(c->isWiggling(QStringLiteral("b")));  // lifting alone leaves it be
        c->apply(tabs(7), QStringLiteral("c"), true);
        QVERIFY(!c->isWiggling(QStringLiteral("b")));
        QVERIFY(qFuzzyCompare(1 + c->wiggleOffset(QStringLiteral("c")), 1 + 0.04));  // b is out of the row
        c->drop();
        QVERIFY(c->isWiggling(QStringLiteral("b")));
        c->apply(tabs(7), QStringLiteral("c"), false);
        for (const FolderPillItem& it : tabs(7))
            QVERIFY(!c->isWiggling(it.id));
        c->apply(tabs(7), QStringLiteral("c"), true);
        QVERIFY(c->isWiggling(QStringLiteral("g")));
    }

    // New items during a drag end it: exactly one pill per item, and the
    // release that follows changes nothing.
    void itemsAppliedMidDrag() {
        auto c = strip(4, 600, true);
        QVERIFY(c->pickUp(QStringLiteral("b")));
        c->dragTo(300, 300);
        QList<FolderPillItem> owner = tabs(4);
        owner.removeAt(2);
        owner.push_back({QStringLiteral("x"), QStringLiteral("X")});
        c->apply(owner, QStringLiteral("a"), true);
        QVERIFY(c->draggingId().isEmpty());
        QVERIFY(!c->autoScrolling());
        QCOMPARE(c->currentIds(), idsOf(owner));
        QCOMPARE(c->pills()->ids(), idsOf(owner));
        for (int i = 0; i < c->pills()->count(); ++i)
            QVERIFY(!c->pills()->get(i).value("lifted").toBool());
        c->movePill(100, 100, true);
        c->releasePill();
        QCOMPARE(c->currentIds(), idsOf(owner));
        QSignalSpy reports(c.get(), &FolderPillsContainer::reorderRequested);
        c->apply(owner, QStringLiteral("a"), false);
        QCOMPARE(reports.count(), 0);
    }
};

QTEST_MAIN(TestFolderStrip)
#include "tst_folderstrip.moc"
