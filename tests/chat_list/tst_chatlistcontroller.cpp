/*
 * Tests build a ChatListController, feed it lists from the small builders below through
 * applyState, and read the result back from the row structs, the model roles and signal spies. A
 * second applyState on the same controller is what produces a diff, so a spy placed between the
 * two sees only that change. The archive tests follow a stricter order: apply, settle, then
 * release or wheel, because settle fixes the resting offset of 76 that the later calls measure
 * from. Page settings such as scope, folder and archive style go in through setters and alter what
 * the same rows report.
 */
#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include "chat_list/chatlistcontroller.h"
#include "chat_model/contactnames.h"
#include "platform/bidi.h"

// The chat table's model without a window: rows from applyState, the changes
// it announces, the archive row's release rule, menus and swipes, row texts.
namespace {
// Every value follows from the id and type, so two chats built with the same arguments are equal.
// The change tests rely on this: what they alter afterwards is the only difference an apply can
// find.
ChatListItem chat(const QString& id, const QString& type = QStringLiteral("private")) {
    ChatListItem c;
    c.id = id;
    c.type = type;
    c.title = QStringLiteral("Chat ") + id;
    c.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
    return c;
}
// An empty username leaves the field unset instead of storing an empty string. The first name is
// derived from the id, for example "Pu1" for "u1".
PublicUser person(const QString& id, const QString& username = {}) {
    PublicUser u;
    u.id = id;
    if (!username.isEmpty())
        u.username = username;
    u.firstName = QStringLiteral("P") + id;
    return u;
}
QList<ChatListItem> chats(const QStringList& ids) {
    QList<ChatListItem> list;
    for (const QString& id : ids)
        list << chat(id);
    return list;
}
// Rows as text: "archive", "c:<id>", "header", "p:<id>".
QStringList rowsOf(const ChatListController& c) {
    // The switch has no default, so a compiler can warn when a kind is added. A kind without a
    // case adds no entry, which makes the list shorter than rows().
    QStringList out;
    for (const ChatListRow& r : c.rows()) {
        switch (r.kind) {
        case ChatListRow::Kind::Archive: out << QStringLiteral("archive"); break;
        case ChatListRow::Kind::Chat: out << QStringLiteral("c:") + r.id; break;
        case ChatListRow::Kind::PeopleHeader: out << QStringLiteral("header"); break;
        case ChatListRow::Kind::Person: out << QStringLiteral("p:") + r.id; break;
        }
    }
    return out;
}
// What a view sees: the model replayed through its signals.
QStringList viewOf(const ChatListController& c) {
    QStringList out;
    // Rows are read only through index() and data(), the way a view does, and written in the same
    // form as rowsOf so the two lists can be compared directly. A kind string other than the three
    // named ones ends up as "p:".
    for (int i = 0; i < c.rowCount(); ++i) {
        const QModelIndex idx = c.index(i);
        const QString kind = idx.data(ChatListController::KindRole).toString();
        const QString id = idx.data(ChatListController::IdRole).toString();
        out << (kind == "archive" ? QStringLiteral("archive")
                : kind == "chat"  ? QStringLiteral("c:") + id
                : kind == "peopleHeader" ? QStringLiteral("header")
                                         : QStringLiteral("p:") + id);
    }
    return out;
}
}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot it is named after. That slot runs once per table row, and QFETCH must use the column's
// exact name and type. The class has no fields, so controllers and spies never carry over between
// tests.
class TestChatListController : public QObject {
    Q_OBJECT

private slots:
    // applyState: the rows in order, repeats dropped (first wins), the people
    // header only with people, and a view replaying the signals agrees.
    void applyStateRows_data() {
        QTest::addColumn<QStringList>("chatIds");
        QTest::addColumn<QStringList>("userIds");
        QTest::addColumn<bool>("showArchive");
        QTest::addColumn<QStringList>("expected");
        // The second "a" and the second "b" are dropped where they stand, so a, b, a, c, b becomes
        // a, b, c.
        QTest::newRow("repeated chat ids keep the first place")
            << QStringList{"a", "b", "a", "c", "b"} << QStringList{} << false << QStringList{"c:a", "c:b", "c:c"};
        QTest::newRow("people only: header then people")
            << QStringList{} << QStringList{"u1", "u2"} << false << QStringList{"header", "p:u1", "p:u2"};
        QTest::newRow("no people: no header")
            << QStringList{"a"} << QStringList{} << true << QStringList{"archive", "c:a"};
        QTest::newRow("repeated person keeps the first")
            << QStringList{"a"} << QStringList{"u1", "u1", "u2"} << true
            << QStringList{"archive", "c:a", "header", "p:u1", "p:u2"};
    }
    void applyStateRows() {
        QFETCH(QStringList, chatIds);
        QFETCH(QStringList, userIds);
        QFETCH(bool, showArchive);
        QFETCH(QStringList, expected);
        ChatListController c;
        // The tester watches the model's signals and turns contradictions, such as an insert that
        // does not match the row count, into test failures. It and the spy are created before the
        // first apply so that both applies are checked.
        QAbstractItemModelTester tester(&c, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&c, &QAbstractItemModel::modelReset);
        // From a different start, so the change is a real diff.
        c.applyState(chats({"z", "a", "y"}), {person("u9")}, 0, !showArchive);
        QList<PublicUser> users;
        for (const QString& id : userIds)
            users << person(id);
        // The first apply left the opposite archive setting, so this one also has to add or remove
        // the archive row. In the people-only case the archive row appears in neither expected
        // list nor result, while z, a, y and u9 must all go.
        c.applyState(chats(chatIds), users, 3, showArchive);
        QCOMPARE(rowsOf(c), expected);
        QCOMPARE(viewOf(c), expected);
        // A reset would also end with the right rows, but a view would lose its selection and
        // could not animate. Both applies must therefore be expressed as row changes.
        QCOMPARE(resets.count(), 0);
    }

    // Random lists: the view always ends equal to the new rows, never through
    // a reset, and a single moved chat is announced as one move.
    void randomDiffsMatchTheRows() {
        ChatListController c;
        QAbstractItemModelTester tester(&c, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(&c, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&c, &QAbstractItemModel::layoutChanged);
        // The global generator is seeded by the system, so the lists differ from run to run and no
        // fixed expected list can be written down.
        auto* rng = QRandomGenerator::global();
        for (int round = 0; round < 200; ++round) {
            QStringList ids;
            // bounded(3) gives 0, 1 or 2 and only 0 drops the id, so about 20 of the 30 ids
            // remain, and different ones vanish and return each round.
            for (int i = 0; i < 30; ++i)
                if (rng->bounded(3))
                    ids << QString::number(i);
            // A partial shuffle: about one position in four is swapped with one at or before it.
            // Much of the order survives, so a round mixes moves with inserts and removes instead
            // of replacing everything. Lists of no or one id skip the loop.
            for (int i = int(ids.size()) - 1; i > 0; --i)
                if (rng->bounded(4) == 0)
                    ids.swapItemsAt(i, int(rng->bounded(i + 1)));
            QList<PublicUser> users;
            // The limit is drawn again on every pass, so the loop ends after at most two people.
            // Their ids come from 0 to 4, so they can repeat and can equal a chat's id; rows have
            // to be told apart by kind as well as by id.
            for (int i = 0; i < int(rng->bounded(3)); ++i)
                users << person(QString::number(rng->bounded(5)));
            c.applyState(chats(ids), users, 0, rng->bounded(2));
            // Both sides come from the same controller, so this checks that the roles agree with
            // the rows. Whether the signals led there correctly is the tester's part.
            QCOMPARE(viewOf(c), rowsOf(c));
        }
        QCOMPARE(resets.count(), 0);
        // layoutChanged can reorder rows without saying which one moved. None may occur, so
        // reordering has to be announced in more precise signals.
        QCOMPARE(layouts.count(), 0);

        QStringList ids;
        for (int i = 0; i < 100; ++i)
            ids << QString::number(i);
        c.applyState(chats(ids), {}, 0, false);
        // These spies start after the hundred rows are in place, so the inserts of that apply are
        // not counted.
        QSignalSpy moves(&c, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(&c, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&c, &QAbstractItemModel::rowsRemoved);
        // Chat "50" goes to row 0 and the former rows 0 to 49 each shift down by one. Announcing
        // those fifty shifts instead would give the same order, so the signal count is what proves
        // the diff is minimal.
        ids.move(50, 0);  // a new message lifts a middle chat to the top
        c.applyState(chats(ids), {}, 0, false);
        QCOMPARE(moves.count(), 1);
        QCOMPARE(inserts.count() + removes.count(), 0);
        // The list now starts with "50", which goes to the last of the 100 places. The spy keeps
        // its earlier entry, so the expected total is two.
        ids.move(0, 99);  // and one sinking to the end is one move too
        c.applyState(chats(ids), {}, 0, false);
        QCOMPARE(moves.count(), 2);
        QCOMPARE(viewOf(c), rowsOf(c));
    }

    // A row is announced as changed when its look changed, or a field that
    // the look rule leaves out but shown rows read (type, creation time,
    // pinned messages); an unchanged row is not announced.
    void changesFollowTheDisplayRule_data() {
        // looksEqual is the answer of chatDisplayEqual alone, while announced is what applyState
        // does with the change. The rows where both are true show that applyState looks at more
        // than that function.
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("looksEqual");
        QTest::addColumn<bool>("announced");
        QTest::newRow("unread count") << "unreadCount" << false << true;
        QTest::newRow("preview") << "preview" << false << true;
        QTest::newRow("peer online") << "online" << false << true;
        QTest::newRow("mute") << "muted" << false << true;
        QTest::newRow("created at") << "createdAt" << true << true;
        QTest::newRow("type") << "type" << true << true;
        QTest::newRow("pinned message") << "pinnedMessage" << true << true;
        QTest::newRow("nothing") << "" << true << false;
    }
    void changesFollowTheDisplayRule() {
        QFETCH(QString, field);
        QFETCH(bool, looksEqual);
        QFETCH(bool, announced);
        ChatListItem before = chat("a");
        // The peer is set before the copy is made, so both versions have one and the "online" case
        // can write through the optional. With an empty field name the copy stays identical.
        before.otherUser = OtherUser{};
        before.otherUser->id = "peer";
        ChatListItem after = before;
        if (field == "unreadCount") after.unreadCount = 3;
        if (field == "preview") after.lastMessagePreview = QStringLiteral("hi");
        if (field == "online") after.otherUser->isOnline = true;
        if (field == "muted") after.mutedUntil = QStringLiteral("2030-01-01T00:00:00Z");
        if (field == "createdAt") after.createdAt = QStringLiteral("2025-01-01T00:00:00Z");
        if (field == "type") after.type = QStringLiteral("group");
        if (field == "pinnedMessage") after.pinnedMessageId = 7;
        QCOMPARE(ChatListController::chatDisplayEqual(before, after), looksEqual);

        ChatListController c;
        // Chat "x" comes first so that the changed chat sits at row 1. An announcement that always
        // named row 0 would then be noticed.
        c.applyState({chat("x"), before}, {}, 0, false);
        QSignalSpy changed(&c, &QAbstractItemModel::dataChanged);
        c.applyState({chat("x"), after}, {}, 0, false);
        QCOMPARE(changed.count(), announced ? 1 : 0);
        if (announced)
            QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 1);
        // Whatever the rule says, the row reads the new data.
        QCOMPARE(c.chat("a")->type, after.type);
    }

    // Selection, edit mode and folder pins redraw the rows at once.
    void pageSettingsRedrawRows() {
        ChatListController c;
        // This chat has no pinnedAt of its own. It becomes pinned further down only because the
        // folder lists its id.
        ChatListItem pinnedInFolder = chat("b");
        c.applyState({chat("a"), pinnedInFolder}, {}, 0, false);
        QSignalSpy changed(&c, &QAbstractItemModel::dataChanged);
        c.setEditingFolders(true);
        c.setSelectedChatIds({"a"});
        // Two signals for both setters together. Redrawing this two-row list row by row would give
        // more.
        QCOMPARE(changed.count(), 2);
        QVERIFY(c.index(0).data(ChatListController::SelectedRole).toBool());
        QVERIFY(!c.index(1).data(ChatListController::SelectedRole).toBool());
        ChatFolder folder;
        folder.id = "f";
        folder.pinnedChatIds = {"b"};
        c.setAllScope(false);
        c.setFolder(folder);
        QVERIFY(c.index(1).data(ChatListController::PinnedHereRole).toBool());
        // The scope is still a folder page here, so the pin has to disappear with the folder's
        // data and not through a change of page.
        c.setFolder(std::nullopt);  // a folder page without its folder pins nothing
        QVERIFY(!c.index(1).data(ChatListController::PinnedHereRole).toBool());
    }

    // A contact's own name becomes the private chat's title as soon as the
    // contact store announces it, without a new chat list.
    void contactNameRedrawsTitles() {
        ChatListController c;
        // With no title and no other name than the username, the title role has to fall back to
        // "peer". That makes the later switch to the contact's name visible.
        ChatListItem direct = chat("a");
        direct.otherUser = OtherUser{};
        direct.otherUser->id = "peer";
        direct.otherUser->username = QStringLiteral("peer");
        direct.title.reset();
        c.applyState({direct}, {}, 0, false);
        QCOMPARE(c.index(0).data(ChatListController::TitleRole).toString(), Bidi::isolate(QStringLiteral("peer")));
        QSignalSpy changed(&c, &QAbstractItemModel::dataChanged);
        // The provider answers for the id "peer" and gives nullopt for others. It is installed
        // before notifyChanged so that the name is available when the title is read again; the
        // single expected signal covers both calls.
        ContactNames::setProvider([](const QString& id) {
            return id == QLatin1String("peer") ? std::optional<QString>(QStringLiteral("Mum")) : std::nullopt;
        });
        ContactNames::notifyChanged();
        QCOMPARE(changed.count(), 1);
        // The third argument of dataChanged lists the changed roles. An empty list means all roles
        // in Qt, but it would fail here: the title has to be named.
        QVERIFY(changed[0][2].value<QList<int>>().contains(ChatListController::TitleRole));
        QCOMPARE(c.index(0).data(ChatListController::TitleRole).toString(), Bidi::isolate(QStringLiteral("Mum")));
        // The provider is set through a static function and outlives this controller, so it is
        // cleared to keep "Mum" out of later tests.
        ContactNames::setProvider({});
    }

    // The archive row: a change of its presence is not animated and closes it;
    // the first apply before any settle is not animated either.
    void archiveRowPresence() {
        ChatListController c;
        c.applyState(chats({"a"}), {}, 0, true);
        QVERIFY(!c.lastApplyAnimated());
        QVERIFY(c.needsSettle());
        // The resting offset is the archive row's height: at 76 the row lies just above the
        // visible area, and the inset of -76 hides it. Once the row is open the inset is 0.
        QCOMPARE(c.settle(), 76.0);
        QCOMPARE(c.topInset(), -76.0);
        // The archive row is present before and after, and the list has been settled, so adding
        // chat "b" may be animated.
        c.applyState(chats({"a", "b"}), {}, 2, true);
        QVERIFY(c.lastApplyAnimated());
        QCOMPARE(c.release(60, 0), 0.0);  // pulled 16: open
        QVERIFY(c.archiveOpen());
        QCOMPARE(c.topInset(), 0.0);
        c.applyState(chats({"a", "b"}), {}, 2, false);
        QVERIFY(!c.lastApplyAnimated());
        QVERIFY(!c.archiveOpen());
        QCOMPARE(rowsOf(c), (QStringList{"c:a", "c:b"}));
        // Removing the row asks for a new settle. With nothing left to hide, the resting offset is
        // 0 instead of 76.
        QVERIFY(c.needsSettle());
        QCOMPARE(c.settle(), 0.0);
        QVERIFY(!c.needsSettle());
    }

    // The release rule, as offsets and velocities (points per millisecond;
    // positive towards the end of the list).
    void releaseAndSettle_data() {
        // The pulled distance is 76 minus the offset: 66 means pulled 10, which is over 8 and
        // opens, while 68 is exactly 8 and closes. A fast enough flick overrides the distance: at
        // offset 10 the row is pulled 66, yet 0.31 closes it, while 0.3 still leaves the decision
        // to distance. Offsets from 75.5 upwards are returned unchanged, whatever the speed.
        QTest::addColumn<bool>("showArchive");
        QTest::addColumn<bool>("openBefore");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("velocity");
        QTest::addColumn<double>("target");
        QTest::addColumn<bool>("openAfter");
        QTest::newRow("pulled 5, no speed: closes") << true << false << 71.0 << 0.0 << 76.0 << false;
        QTest::newRow("pulled 10: opens") << true << false << 66.0 << 0.0 << 0.0 << true;
        QTest::newRow("pulled exactly 8: closes") << true << false << 68.0 << 0.0 << 76.0 << false;
        QTest::newRow("flick down after 1 point: opens") << true << false << 75.0 << -0.06 << 0.0 << true;
        QTest::newRow("flick up from anywhere: closes") << true << true << 10.0 << 0.31 << 76.0 << false;
        QTest::newRow("between thresholds uses distance") << true << false << 60.0 << 0.3 << 0.0 << true;
        QTest::newRow("open, released at 30: stays open") << true << true << 30.0 << 0.0 << 0.0 << true;
        QTest::newRow("open, released at 70: closes") << true << true << 70.0 << 0.0 << 76.0 << false;
        QTest::newRow("open, released at 100: untouched") << true << true << 100.0 << 0.0 << 100.0 << true;
        QTest::newRow("at the decision limit: untouched") << true << false << 75.5 << -1.0 << 75.5 << false;
        QTest::newRow("no archive row: untouched") << false << false << 20.0 << -1.0 << 20.0 << false;
    }
    void releaseAndSettle() {
        QFETCH(bool, showArchive);
        QFETCH(bool, openBefore);
        QFETCH(double, offset);
        QFETCH(double, velocity);
        QFETCH(double, target);
        QFETCH(bool, openAfter);
        ChatListController c;
        c.applyState(chats({"a"}), {}, 0, showArchive);
        c.settle();
        // There is no setter for the open state, so the row is opened by a release at offset 0
        // with a fast downward flick.
        if (openBefore)
            c.release(0, -1);
        QCOMPARE(c.release(offset, velocity), target);
        QCOMPARE(c.archiveOpen(), openAfter);
        // With an archive row the offset cannot go above the top, so -20 becomes 0. Without one,
        // -20 passes through and the list can overscroll.
        QCOMPARE(c.clampedOffset(-20), showArchive ? 0.0 : -20.0);
    }

    // Desktop wheel: a notch at the top pulls the row in far enough to open
    // on the gesture's end; a 4-pixel touchpad nudge closes again.
    void wheelAtTheTop_data() {
        // Qt reports a standard wheel notch as 120, positive when turned away from the user.
        // Touchpads can report pixels, so each case sets one value and leaves the other at 0.
        QTest::addColumn<double>("angle");
        QTest::addColumn<double>("pixels");
        QTest::addColumn<bool>("opens");
        QTest::newRow("one wheel notch") << 120.0 << 0.0 << true;
        QTest::newRow("4 px touchpad nudge") << 0.0 << 4.0 << false;
        QTest::newRow("scrolling down") << -120.0 << 0.0 << false;
    }
    void wheelAtTheTop() {
        QFETCH(double, angle);
        QFETCH(double, pixels);
        QFETCH(bool, opens);
        ChatListController c;
        c.applyState(chats({"a"}), {}, 0, true);
        double y = c.settle();
        y = c.wheel(y, ChatListController::wheelPixels(angle, pixels));
        QVERIFY(y >= 0 && y <= 76);
        // Staying closed has two outcomes, as in the release rule: an offset below 75.5 goes back
        // to 76, and one at or above it is returned as it is.
        QCOMPARE(c.wheelEnd(y), opens ? 0.0 : (y < 75.5 ? 76.0 : y));
        QCOMPARE(c.archiveOpen(), opens);
        QCOMPARE(c.wheel(76, 500), opens ? 76.0 : 0.0);  // at most the row's height; not while open
    }

    // Menus and swipes: saved or ordinary chat, all-chats or folder page, or
    // a row of the archive screen.
    void menusAndSwipes_data() {
        // Menu and swipe entries are written as "titleKey/symbol", with "!" at the end when
        // destructive. The order of entries counts too, since whole lists are compared.
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("archived");
        QTest::addColumn<bool>("allScope");
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<QStringList>("swipe");
        QTest::addColumn<QString>("fullSwipe");
        QTest::newRow("saved, all chats")
            << "saved" << false << true << false << false
            << QStringList{"add_to_folder/folder.badge.plus", "pin_chat/pin", "archive_chat/archivebox",
                           "mute_notifications/bell.slash"}
            << QStringList{"archive_chat/archivebox"} << "";
        // A folder page offers neither pin nor archive, and its delete swipe has no full-swipe
        // action, so a long swipe cannot delete.
        QTest::newRow("ordinary, folder page")
            << "private" << false << false << false << true
            << QStringList{"add_to_folder/folder.badge.plus", "unmute_notifications/bell", "delete_chat/trash!"}
            << QStringList{"delete/trash!"} << "";
        QTest::newRow("saved, folder page")
            << "saved" << false << false << false << false
            << QStringList{"add_to_folder/folder.badge.plus", "mute_notifications/bell.slash"} << QStringList{}
            << "";
        QTest::newRow("ordinary pinned, all chats")
            << "group" << false << true << true << false
            << QStringList{"add_to_folder/folder.badge.plus", "unpin_chat/pin.slash", "archive_chat/archivebox",
                           "mute_notifications/bell.slash", "delete_chat/trash!"}
            << QStringList{"archive_chat/archivebox", "delete/trash!"} << "archive";
        QTest::newRow("archive screen")
            << "private" << true << false << false << false
            << QStringList{"unarchive/tray.and.arrow.up", "mute_notifications/bell.slash", "delete_chat/trash!"}
            << QStringList{"unarchive/tray.and.arrow.up", "delete/trash!"} << "unarchive";
        // In archive style the saved chat gets the same entries as an ordinary one, and being
        // pinned adds nothing; only mute changes its wording.
        QTest::newRow("archive screen, pinned and muted saved chat")
            << "saved" << true << false << true << true
            << QStringList{"unarchive/tray.and.arrow.up", "unmute_notifications/bell", "delete_chat/trash!"}
            << QStringList{"unarchive/tray.and.arrow.up", "delete/trash!"} << "unarchive";
    }
    void menusAndSwipes() {
        QFETCH(QString, type);
        QFETCH(bool, archived);
        QFETCH(bool, allScope);
        QFETCH(bool, pinned);
        QFETCH(bool, muted);
        QFETCH(QStringList, menu);
        QFETCH(QStringList, swipe);
        QFETCH(QString, fullSwipe);
        ChatListItem c0 = chat("a", type);
        if (pinned) c0.pinnedAt = QStringLiteral("2024-01-01T00:00:00Z");
        if (muted) c0.mutedUntil = QStringLiteral("2030-01-01T00:00:00Z");
        ChatListController c;
        c.setArchiveStyle(archived);
        // The archive screen is never in all-chats scope, whatever the table says. It also gets no
        // people and no archive row, so the chat is its only row.
        c.setAllScope(allScope && !archived);
        c.applyState({c0}, archived ? QList<PublicUser>{} : QList<PublicUser>{person("u")}, 0, allScope && !archived);
        // The chat is at row 1 below an archive row and at row 0 otherwise, so its place is looked
        // up.
        const int row = c.rowOfChat("a");
        auto keys = [](const QVariantList& items) {
            QStringList out;
            for (const QVariant& v : items) {
                const QVariantMap m = v.toMap();
                // A key absent from the map reads as an empty string or false, so an entry without
                // "destructive" counts as not destructive.
                out << m["titleKey"].toString() + "/" + m["symbol"].toString() +
                           (m["destructive"].toBool() ? "!" : "");
            }
            return out;
        };
        QCOMPARE(keys(c.menuItems(row)), menu);
        QCOMPARE(keys(c.swipeActions(row)), swipe);
        QCOMPARE(c.fullSwipeAction(row), fullSwipe);
        // Neither the archive row, the header nor a person has any.
        for (int r = 0; r < c.rowCount(); ++r)
            if (r != row)
                QVERIFY(c.menuItems(r).isEmpty() && c.swipeActions(r).isEmpty());

        QSignalSpy actions(&c, &ChatListController::actionRequested);
        // The chat's row must emit once. Outside the archive the last row is the person, which
        // must add nothing; on the archive screen the last row is the chat itself, and a second
        // call there would emit again.
        c.perform(row, "delete");
        if (!archived)
            c.perform(c.rowCount() - 1, "delete");  // a person: nothing
        QCOMPARE(actions.count(), 1);
    }

    // Taps: chats, people and the archive row call back; the header does not.
    void taps() {
        ChatListController c;
        c.applyState(chats({"a"}), {person("u")}, 0, true);
        QSignalSpy chatTaps(&c, &ChatListController::chatTapped);
        QSignalSpy userTaps(&c, &ChatListController::userTapped);
        QSignalSpy archiveTaps(&c, &ChatListController::archiveTapped);
        // The rows are archive, chat, header and person, at 0 to 3. A count of one per signal also
        // shows that no row triggers another row's signal.
        for (int r = 0; r < c.rowCount(); ++r)
            c.activate(r);
        QCOMPARE(chatTaps.count(), 1);
        QCOMPARE(userTaps.count(), 1);
        QCOMPARE(archiveTaps.count(), 1);
        QVERIFY(!c.isSelectable(2));  // the people header
    }

    // Row texts: times, initials, avatar variants, the saved chat's look.
    void rowTexts_data() {
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("expected");
        // The current time is read once so that all stamps share one date. They are built in local
        // time and sent as UTC, so 09:05 is expected back in any time zone.
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime today = QDateTime(now.date(), QTime(9, 5));
        // One minute before midnight tests the calendar day and not a span of 24 hours: even
        // shortly after midnight this stamp must show as a date.
        const QDateTime yesterday = QDateTime(now.date().addDays(-1), QTime(23, 59));
        QTest::newRow("today, fractional") << today.toUTC().toString(Qt::ISODateWithMs) << "09:05";
        QTest::newRow("today, whole seconds") << today.toUTC().toString(Qt::ISODate) << "09:05";
        QTest::newRow("yesterday 23:59") << yesterday.toUTC().toString(Qt::ISODate) << yesterday.toString("dd.MM");
        QTest::newRow("not a time") << "soon" << "";
    }
    void rowTexts() {
        QFETCH(QString, stamp);
        QFETCH(QString, expected);
        QCOMPARE(ChatRowFormat::time(stamp), expected);
        QCOMPARE(ChatRowFormat::time(std::nullopt), QString());
    }
    void avatarsAndInitials() {
        // The size is added as a further path segment, "/80.jpg". Text that is not a URL gives an
        // empty string instead of a broken address.
        QCOMPARE(ChatRowFormat::avatarVariant(QString("https://h/a")), QString("https://h/a/80.jpg"));
        QCOMPARE(ChatRowFormat::avatarVariant(QString("not a url")), QString());
        QCOMPARE(ChatRowFormat::avatarVariant(std::nullopt), QString());

        ChatListItem saved = chat("s", "saved");
        // The saved chat does have a picture address, so the empty role below shows that its own
        // look takes precedence.
        saved.avatarUrl = QStringLiteral("https://h/s");
        ChatListItem group = chat("g", "group");
        group.avatarUrl = QStringLiteral("https://h/g");
        ChatListController c;
        c.applyState({saved, group}, {}, 0, false);
        QVERIFY(c.index(0).data(ChatListController::SavedRole).toBool());
        QCOMPARE(c.index(0).data(ChatListController::AvatarUrlRole).toString(), QString());
        QCOMPARE(c.index(1).data(ChatListController::AvatarUrlRole).toString(), QString("https://h/g/80.jpg"));
        // The group has no peer, so its picture goes as soon as the style changes, without another
        // applyState.
        c.setArchiveStyle(true);  // the archive shows peers' pictures only
        QCOMPARE(c.index(1).data(ChatListController::AvatarUrlRole).toString(), QString());
    }
};

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestChatListController)
#include "tst_chatlistcontroller.moc"
