// The folder pager without a window: the first page, turns and their
// direction, swipes that write the selection once, neighbours, the
// right-edge blocker, pages kept by id and refreshed, and a shown folder
// that goes away.
#include <QSignalSpy>
#include <QtTest>

#include "folders/folderpager.h"

namespace {
const QStringList kFour{"all", "work", "home", "news"};

QVariantList itemsWith(const QStringList& ids, const QString& note) {
    QVariantList out;
    for (const QString& id : ids)
        out << QVariantMap{{"id", id}, {"note", note}};
    return out;
}
QVariantMap pageItem(FolderPager& p, const QString& id) {
    const int row = p.pages()->indexOf(id);
    return row < 0 ? QVariantMap() : p.pages()->get(row).value("pageItem").toMap();
}
}  // namespace

class TestFolderPager : public QObject {
    Q_OBJECT
private slots:
    // The selected page shows at once, in place, and nothing is written back.
    void firstPageIsTheSelectedOne() {
        FolderPager p;
        QSignalSpy shown(&p, &FolderPager::pageShown);
        QSignalSpy written(&p, &FolderPager::selectedIdWritten);
        p.update(kFour, "home");
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first(), (QVariantList{"home", 0, false}));
        QCOMPARE(p.currentId(), QStringLiteral("home"));
        QCOMPARE(p.currentIndex(), 2);
        QCOMPARE(p.pagesMade(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(written.count(), 0);
    }

    void missingSelectionOrItems() {
        FolderPager p;
        QSignalSpy shown(&p, &FolderPager::pageShown);
        p.update(QStringList(), "work");
        QCOMPARE(shown.count(), 0);
        p.update(kFour, "gone");  // first display: the first page
        QCOMPARE(shown.count(), 1);
        QCOMPARE(p.currentId(), QStringLiteral("all"));
        p.update(kFour, "also-gone");  // later: the page stays
        QCOMPARE(shown.count(), 1);
    }

    void turnsFollowTheSelection_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("direction");  // 0: no turn
        QTest::newRow("earlier turns back") << "all" << -1;
        QTest::newRow("later turns forward") << "news" << 1;
        QTest::newRow("the shown one turns nothing") << "home" << 0;
    }
    void turnsFollowTheSelection() {
        QFETCH(QString, to);
        QFETCH(int, direction);
        FolderPager p;
        p.update(kFour, "home");
        QSignalSpy shown(&p, &FolderPager::pageShown);
        p.update(kFour, to);
        if (direction == 0) {
            QCOMPARE(shown.count(), 0);
        } else {
            QCOMPARE(shown.count(), 1);
            QCOMPARE(shown.first(), (QVariantList{to, direction, true}));
            QCOMPARE(p.currentId(), to);
        }
    }

    // A completed swipe writes the new id once, on the next turn of the
    // event loop; the update that brings it back turns nothing. An abandoned
    // swipe changes nothing.
    void swipesWriteTheSelectionOnce() {
        FolderPager p;
        p.update(kFour, "work");
        QSignalSpy shown(&p, &FolderPager::pageShown);
        QSignalSpy written(&p, &FolderPager::selectedIdWritten);
        p.finishSwipe(false, "home");
        QCOMPARE(p.currentId(), QStringLiteral("work"));
        p.finishSwipe(true, "home");
        QCOMPARE(p.currentId(), QStringLiteral("home"));
        QCOMPARE(written.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(written.count(), 1);
        QCOMPARE(written.first().first().toString(), QStringLiteral("home"));
        p.update(kFour, "home");
        QCOMPARE(shown.count(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(written.count(), 1);
    }

    void neighboursWithoutWrapAround() {
        FolderPager p;
        p.update(kFour, "all");
        QCOMPARE(p.pageBefore("all"), QString());
        QCOMPARE(p.pageAfter("all"), QStringLiteral("work"));
        p.update(kFour, "news");
        QCOMPARE(p.pageAfter("news"), QString());
        QCOMPARE(p.pageBefore("news"), QStringLiteral("home"));
        QCOMPARE(p.pageBefore("unknown"), QString());
    }

    // Edge zone 80 on a 400 wide pager: the zone starts right of x = 320.
    void rightEdgeBlocker_data() {
        QTest::addColumn<qreal>("vx");
        QTest::addColumn<qreal>("vy");
        QTest::addColumn<qreal>("x");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("leftwards in the zone") << -300.0 << 20.0 << 330.0 << true;
        QTest::newRow("on the inner border") << -300.0 << 20.0 << 320.0 << false;
        QTest::newRow("left of the zone") << -300.0 << 20.0 << 200.0 << false;
        QTest::newRow("rightwards in the zone") << 300.0 << 0.0 << 390.0 << false;
        QTest::newRow("diagonal counts as horizontal") << -150.0 << 150.0 << 390.0 << true;
        QTest::newRow("mostly vertical") << -150.0 << -151.0 << 390.0 << false;
        QTest::newRow("standing still") << 0.0 << 0.0 << 390.0 << false;
    }
    void rightEdgeBlocker() {
        QFETCH(qreal, vx);
        QFETCH(qreal, vy);
        QFETCH(qreal, x);
        QFETCH(bool, blocked);
        FolderPager p;
        p.setEdgeZoneWidth(80);
        QCOMPARE(p.blocks(vx, vy, x, 400), blocked);
    }

    // Pages are made once per id; every update hands every kept page its
    // current item, on screen or not.
    void pagesKeptAndRefreshed() {
        FolderPager p;
        p.update(itemsWith(kFour, "v1"), "work");
        p.pageAfter("work");  // prepared as a neighbour
        p.update(itemsWith(kFour, "v1"), "news");
        QCOMPARE(p.pagesMade(), 3);
        p.update(itemsWith(kFour, "v2"), "news");
        QCOMPARE(p.pagesMade(), 3);
        QSignalSpy inserted(p.pages(), &QAbstractItemModel::rowsInserted);
        for (const QString& id : {"work", "home", "news"})
            QCOMPARE(pageItem(p, id).value("note").toString(), QStringLiteral("v2"));
        QCOMPARE(p.pages()->indexOf("all"), -1);  // never needed, never made
        p.update(itemsWith(kFour, "v3"), "work");
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(pageItem(p, "home").value("note").toString(), QStringLiteral("v3"));
    }

    // The folder on screen is deleted: the selected page shows, else the
    // first, in place; the old page stays kept without a place.
    void shownFolderDeleted_data() {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("shows");
        QTest::newRow("selection still the deleted one") << "home" << "all";
        QTest::newRow("selection elsewhere") << "news" << "news";
    }
    void shownFolderDeleted() {
        QFETCH(QString, selected);
        QFETCH(QString, shows);
        FolderPager p;
        p.update(kFour, "home");
        QSignalSpy shown(&p, &FolderPager::pageShown);
        p.update(QStringList{"all", "work", "news"}, selected);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first(), (QVariantList{shows, 0, false}));
        QCOMPARE(p.currentId(), shows);
        const int row = p.pages()->indexOf("home");
        QVERIFY(row >= 0);
        QCOMPARE(p.pages()->get(row).value("place").toInt(), -1);
        // Neighbours of the new page are the remaining items.
        QCOMPARE(p.pageBefore(shows).isEmpty(), shows == "all");
    }
};

QTEST_MAIN(TestFolderPager)
#include "tst_folderpager.moc"
