// Clicks on what floats over a full list: the tab bar, a sheet's button and
// the bulk bar of edit mode each take their click, and the row lying under
// them never reacts (no chat opens, no row menu, no row gets selected). A
// sheet holds its drags too: the list behind it does not move.
#include "journeyfixture.h"

#include "app/fontsetup.h"
#include "chat_model/folderrecords.h"
#include "contacts/contactsstore.h"

class TestJourneyClicks : public QObject {
    Q_OBJECT
    Journey j;
    QStringList peers;
    QString stranger;  // a user who is no contact yet
    QString archived;  // a chat in the archive: the list's pull-down shows its row
    QPointingDevice* finger = nullptr;

    // The chats tab, shown through its shortcut.
    void showChats() {
        j.key(Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), 1);
        QTRY_VERIFY(!j.itemsAt(j.centreOf(j.item(QStringLiteral("tab_1"))), QStringLiteral("chatRow_")).isEmpty());
    }
    // The chat list on screen: the list that holds the chat rows shown.
    QQuickItem* chatList() {
        for (QQuickItem* row : j.shownItems(QStringLiteral("chatRow_")))
            for (QQuickItem* it = row; it; it = it->parentItem())
                if (it->objectName().startsWith(QStringLiteral("chatsList_")))
                    return it;
        return nullptr;
    }
    // The archive row shows inside the list (pulled down from above its top).
    bool archiveRowShown(QQuickItem* list) {
        QQuickItem* row = Journey::child(list, QStringLiteral("archive"));
        return row && row->isVisible() &&
               Journey::sceneRect(row).bottom() > Journey::sceneRect(list).top() + 1;
    }
    // Chat rows on screen that are selected.
    int selectedRows() {
        int n = 0;
        for (QQuickItem* row : j.shownItems(QStringLiteral("chatRow_")))
            n += row->property("selected").toBool();
        return n;
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        // Forty chats, each with a message: the list runs under the tab bar.
        for (int i = 0; i < 40; ++i) {
            const QString peer = j.seedPeer(QStringLiteral("peer.%1").arg(i, 2, 10, QLatin1Char('0')),
                                            QStringLiteral("Peer %1").arg(i, 2, 10, QLatin1Char('0')));
            peers << peer;
            j.post(j.directChat(peer), peer, QStringLiteral("Hello number %1").arg(i), false);
        }
        stranger = j.seedPeer(QStringLiteral("zoe.stranger"), QStringLiteral("Zoe"), QStringLiteral("Stranger"));
        // The same forty as contacts, so the contacts list is full too.
        j.setContacts(peers);
        ContactsStore::shared().syncFromServer();
        QTRY_COMPARE_WITH_TIMEOUT(ContactsStore::shared().count(), 40, 10000);
        // One folder, so edit mode is one click away.
        ChatFolderInput work;
        work.title = QStringLiteral("Work");
        work.includePrivate = true;
        QVERIFY(QCoro::waitFor(j.chat->createFolder(work)));
        archived = j.directChat(j.seedPeer(QStringLiteral("quiet.one"), QStringLiteral("Quiet")));
        QCoro::waitFor(j.chat->fetchChats());
        QVERIFY(QCoro::waitFor(j.chat->archiveChat(archived)));
        QVERIFY(j.show());
        showChats();
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    // A tab clicked where a row lies under the tab bar switches tabs and
    // opens nothing; the row beneath is a chat or a contact.
    void tabClickOverRowOpensNothing_data() {
        QTest::addColumn<int>("fromTab");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("rowUnder");
        QTest::newRow("contacts over chats") << 1 << 0 << "chatRow_";
        QTest::newRow("chats over contacts") << 0 << 1 << "contactRow_";
        QTest::newRow("settings over chats") << 1 << 2 << "chatRow_";
    }
    void tabClickOverRowOpensNothing() {
        QFETCH(int, fromTab);
        QFETCH(int, tab);
        QFETCH(QString, rowUnder);
        j.key(Qt::Key_1 + fromTab, Qt::ControlModifier);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), fromTab);
        QQuickItem* tabItem = j.item(QStringLiteral("tab_%1").arg(tab));
        QVERIFY(tabItem);
        const std::optional<QPoint> at = Journey::stillPoint(tabItem);
        QVERIFY(at);
        QTRY_VERIFY2(!j.itemsAt(*at, rowUnder).isEmpty(), "a row lies under the tab");
        const int chatsCreated = j.requests("POST", QStringLiteral("/api/chats"));

        j.clickAt(*at);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), tab);
        QTest::qWait(300);
        QCOMPARE(j.overlayCount(), 0);
        QCOMPARE(j.requests("POST", QStringLiteral("/api/chats")), chatsCreated);
    }

    // A right click on a tab opens no row menu; on the settings tab it
    // opens the account switcher, and only that.
    void rightClickOnTabOpensNoRowMenu_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("switcher");
        QTest::newRow("contacts") << 0 << false;
        QTest::newRow("chats") << 1 << false;
        QTest::newRow("settings") << 2 << true;
    }
    void rightClickOnTabOpensNoRowMenu() {
        QFETCH(int, tab);
        QFETCH(bool, switcher);
        showChats();
        const std::optional<QPoint> at = Journey::stillPoint(j.item(QStringLiteral("tab_%1").arg(tab)));
        QVERIFY(at);
        QVERIFY(!j.itemsAt(*at, QStringLiteral("chatRow_")).isEmpty());

        j.clickAt(*at, Qt::RightButton);
        const QString mine = QStringLiteral("accountRow_") + j.me;
        if (switcher)
            QTRY_VERIFY(j.shown(mine));
        QTest::qWait(300);
        QVERIFY(!j.shown(QStringLiteral("chatMenuItems")));
        QCOMPARE(j.shown(mine), switcher);
        QCOMPARE(j.tabs()->currentTabIndex(), 1);
        if (switcher) {
            j.key(Qt::Key_Escape);
            QTRY_VERIFY(!j.shown(mine));
        }
    }

    // The add-contact sheet over the contact list: the (+) of a found user
    // asks for the contact's name; the contact row behind the sheet opens
    // no chat.
    void sheetButtonOverRowOpensNothing() {
        j.key(Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(j.shown(QStringLiteral("contactRow_") + peers.first()));
        QVERIFY(j.click(QStringLiteral("addContactButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("searchInput")));
        j.type(QStringLiteral("zoe"));
        const QString found = QStringLiteral("foundRow_") + stranger;
        QTRY_VERIFY(j.shown(found));
        QQuickItem* plus = j.child(j.item(found), QStringLiteral("addMark"));
        QVERIFY(plus);
        // Aimed once the sheet has slid in and its results stand.
        const std::optional<QPoint> at = Journey::stillPoint(plus);
        QVERIFY(at);
        QVERIFY2(!j.itemsAt(*at, QStringLiteral("contactRow_")).isEmpty(), "a contact row lies behind the (+)");
        const int chatsCreated = j.requests("POST", QStringLiteral("/api/chats"));

        j.clickAt(*at);
        QTRY_VERIFY(j.shown(QStringLiteral("alertField")));
        QTest::qWait(300);
        QCOMPARE(j.overlayCount(), 0);
        QCOMPARE(j.requests("POST", QStringLiteral("/api/chats")), chatsCreated);
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("alertField")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("searchInput")));
    }

    // Edit mode: the opaque bulk bar stands where the tab bar was, the tab
    // bar is gone, and clicks anywhere on the bar select no row beneath,
    // before and after a row is picked.
    void bulkBarReplacesTheTabBar_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void bulkBarReplacesTheTabBar() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChats();
        QVERIFY(Journey::waitStill(j.item(QStringLiteral("tabBar"))));
        const QRectF tabBar = Journey::sceneRect(j.item(QStringLiteral("tabBar")));
        QVERIFY(j.click(QStringLiteral("editFoldersButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("bulkBar")));
        QTRY_VERIFY(!j.shown(QStringLiteral("tabBar")));
        QTRY_VERIFY(!j.shown(QStringLiteral("searchLayer")));
        QQuickItem* bar = j.item(QStringLiteral("bulkBar"));
        QTRY_VERIFY(bar->opacity() == 1);
        QQuickItem* capsule = j.child(bar, QStringLiteral("bulkBarBackground"));
        QVERIFY(capsule);
        QVERIFY(Journey::waitStill(capsule));
        const QRectF barRect = Journey::sceneRect(capsule);
        QVERIFY(barRect.contains(tabBar.center()));
        QCOMPARE(capsule->property("color").value<QColor>().alpha(), 255);

        // Every place on the bar as it stands: the gaps between its actions,
        // and the three actions while they sleep.
        QList<QPoint> spots;
        const auto aim = [&](bool actions) {
            spots.clear();
            QVERIFY(Journey::waitStill(capsule));
            const QRectF r = Journey::sceneRect(capsule);
            spots << r.center().toPoint() - QPoint(int(r.width() / 2) - 6, 0)
                  << r.center().toPoint() + QPoint(int(r.width() / 2) - 6, 0)
                  << QPoint(int(r.center().x()), int(r.top()) + 3);
            if (!actions)
                return;
            for (const char* key : {"bulk_read_all", "bulk_archive_chat", "bulk_delete"}) {
                const std::optional<QPoint> at = Journey::stillPoint(j.child(bar, QString::fromLatin1(key)));
                QVERIFY(at);
                spots << *at;
            }
        };
        aim(true);
        if (QTest::currentTestFailed())
            return;
        const auto clickSpots = [&] {
            for (const QPoint& at : spots) {
                QVERIFY2(!j.itemsAt(at, QStringLiteral("chatRow_")).isEmpty(), "a chat row lies under the bar");
                j.clickAt(at);
                j.clickAt(at, Qt::RightButton);
            }
        };
        clickSpots();
        QTest::qWait(300);
        QCOMPARE(selectedRows(), 0);
        QVERIFY(!j.shown(QStringLiteral("chatMenuItems")));
        QCOMPARE(j.overlayCount(), 0);

        // One chat picked: the actions wake up; the bar still lets nothing through.
        QQuickItem* first = j.itemsAt(QPoint(int(barRect.center().x()), 140), QStringLiteral("chatRow_")).value(0);
        QVERIFY(first);
        QVERIFY(j.click(first));
        QTRY_VERIFY(first->property("selected").toBool());
        QTRY_VERIFY(j.child(bar, QStringLiteral("bulk_delete"))->isEnabled());
        // The gaps of the bar as it stands once its actions have woken up:
        // the actions now act.
        aim(false);
        if (QTest::currentTestFailed())
            return;
        clickSpots();
        QTest::qWait(300);
        QCOMPARE(selectedRows(), 1);
        QCOMPARE(j.overlayCount(), 0);
        j.grab(QStringLiteral("bulk-edit"));

        QVERIFY(j.click(QStringLiteral("doneButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("tabBar")));
        QTRY_VERIFY(!j.shown(QStringLiteral("bulkBar")));
        L10n::shared().setLanguage(QStringLiteral("en"));
    }

    // The new-chat sheet over the chat list, opened after a chat was opened
    // from its row and left (the list has had a press of its own): a drag on
    // the sheet (on its empty part, a found user, the mode buttons or its
    // bar; with the mouse or a finger) moves nothing behind it, so the list's
    // pull-down never shows the archive row, and opens no chat beneath.
    void sheetHoldsItsPointer_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("gesture");
        for (const char* place : {"findUserHint", "userRow", "modePicker", "sheetTitle"})
            for (const char* gesture : {"mouse drag", "finger drag"})
                QTest::newRow(QByteArray(place).append(' ').append(gesture).constData())
                    << QString::fromLatin1(place) << QString::fromLatin1(gesture);
    }
    void sheetHoldsItsPointer() {
        QFETCH(QString, place);
        QFETCH(QString, gesture);
        showChats();
        const QPointer<QQuickItem> list = chatList();
        QVERIFY(list);
        QVERIFY(Journey::waitStill(list));
        // A chat opened from its row, and left.
        QQuickItem* row = j.itemsAt(QPoint(j.window->width() / 2, 140), QStringLiteral("chatRow_")).value(0);
        QVERIFY(row);
        QVERIFY(Journey::waitStill(row));
        QVERIFY(j.click(row));
        QTRY_COMPARE(j.overlayCount(), 1);
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
        QVERIFY(Journey::waitStill(list));
        QVERIFY(!archiveRowShown(list));

        QVERIFY(j.click(QStringLiteral("newChatButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("newChatView")));
        // The sheet goes whatever the outcome.
        const auto close = qScopeGuard([&] {
            if (j.shown(QStringLiteral("newChatView")))
                j.click(QStringLiteral("sheetLeadingButton"));
            QTRY_VERIFY(!j.shown(QStringLiteral("newChatView")));
        });
        QString name = place;
        if (place == QLatin1String("userRow")) {
            QTRY_VERIFY(j.window->activeFocusItem());
            j.type(QStringLiteral("peer.0"));
            name = QStringLiteral("userRow_") + peers.first();
        }
        QTRY_VERIFY(j.shown(name));
        QQuickItem* target = j.item(name);
        QVERIFY(Journey::waitStill(target));
        const QPoint from = j.centreOf(target);
        QVERIFY2(!j.itemsAt(from, QStringLiteral("chatRow_")).isEmpty(), "a chat row lies under the sheet");
        const qreal top = list->property("contentY").toReal();
        const auto moved = [&] {
            return list->property("contentY").toReal() != top || list->property("moving").toBool() ||
                   archiveRowShown(list);
        };
        const auto state = [&] {
            return QStringLiteral("%1 -> %2, moving %3, archive row %4")
                .arg(top)
                .arg(list->property("contentY").toReal())
                .arg(list->property("moving").toBool())
                .arg(archiveRowShown(list));
        };

        j.drawFrame();
        QPoint at = from;
        const bool touch = gesture == QLatin1String("finger drag");
        if (touch) {
            if (!finger)
                finger = QTest::createTouchDevice();
            QTest::touchEvent(j.window.get(), finger).press(0, at);
        } else {
            QTest::mousePress(j.window.get(), Qt::LeftButton, Qt::NoModifier, at);
        }
        for (int step = 0; step < 10; ++step) {
            at.ry() += 20;
            if (touch) {
                QTest::qWait(16);
                QTest::touchEvent(j.window.get(), finger).move(0, at);
            } else {
                QTest::mouseMove(j.window.get(), at, 16);
            }
            QVERIFY2(!moved(), qPrintable(QStringLiteral("the list behind moved at step %1: ").arg(step) + state()));
        }
        if (touch)
            QTest::touchEvent(j.window.get(), finger).release(0, at);
        else
            QTest::mouseRelease(j.window.get(), Qt::LeftButton, Qt::NoModifier, at, 16);
        QVERIFY2(!QTest::qWaitFor(moved, 500), qPrintable(QStringLiteral("the list behind moved: ") + state()));
        QCOMPARE(j.overlayCount(), 0);
        QVERIFY(j.shown(QStringLiteral("newChatView")));
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyClicks test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_clicks.moc"
