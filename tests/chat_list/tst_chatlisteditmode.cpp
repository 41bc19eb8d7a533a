#include <QSignalSpy>
#include <QtTest>

#include "chat_list/chatlisteditmode.h"

// The edit mode both chat lists share, on its own (no chat service: the bulk
// actions only act on the selection). The actions on the service's lists are
// covered through the two view models.
class TestChatListEditMode : public QObject {
    Q_OBJECT
    using List = ChatListEditMode::List;

    static QStringList keys(const ChatListEditMode& mode) {
        QStringList out;
        for (const QVariant& a : mode.actions())
            out << a.toMap().value(QStringLiteral("key")).toString();
        return out;
    }

private slots:
    // Each bulk bar button: what it does on which list.
    void trigger_data() {
        QTest::addColumn<bool>("archive");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("selectionEmptied");
        QTest::addColumn<bool>("asksToConfirm");
        QTest::newRow("read on the chats tab") << false << "read_all" << true << false;
        QTest::newRow("archive on the chats tab") << false << "archive_chat" << true << false;
        QTest::newRow("delete on the chats tab asks first") << false << "delete" << false << true;
        QTest::newRow("no unarchive on the chats tab") << false << "unarchive" << false << false;
        QTest::newRow("read in the archive") << true << "read_all" << true << false;
        QTest::newRow("unarchive in the archive") << true << "unarchive" << true << false;
        QTest::newRow("delete in the archive asks first") << true << "delete" << false << true;
        QTest::newRow("no archive in the archive") << true << "archive_chat" << false << false;
    }
    void trigger() {
        QFETCH(bool, archive);
        QFETCH(QString, key);
        QFETCH(bool, selectionEmptied);
        QFETCH(bool, asksToConfirm);
        ChatListEditMode mode(archive ? List::Archive : List::Chats);
        QVERIFY(keys(mode).contains(key) == (selectionEmptied || asksToConfirm));
        mode.setEditing(true);
        mode.select({QStringLiteral("a"), QStringLiteral("b")});
        QSignalSpy rows(&mode, &ChatListEditMode::rowsChanged);
        mode.trigger(key);
        QCOMPARE(mode.selectedIds().isEmpty(), selectionEmptied);
        QCOMPARE(rows.count(), selectionEmptied ? 1 : 0);
        QCOMPARE(mode.showBulkDeleteAlert(), asksToConfirm);
        QVERIFY(mode.isEditing());  // edit mode stays on after a bulk action
    }

    void selectionFollowsEditMode() {
        ChatListEditMode mode(List::Chats);
        mode.select({QStringLiteral("a")});
        QVERIFY(mode.selectedIds().isEmpty());  // a range needs edit mode
        QVERIFY(!mode.showBulkBar());
        mode.toggleEditing();
        mode.select({QStringLiteral("c"), QStringLiteral("a")});
        mode.toggle(QStringLiteral("b"));
        mode.toggle(QStringLiteral("c"));
        QCOMPARE(mode.selectedIdList(), (QStringList{"a", "b"}));
        QVERIFY(mode.showBulkBar());
        mode.toggleEditing();  // "done"
        QVERIFY(!mode.isEditing());
        QVERIFY(mode.selectedIds().isEmpty());
        QVERIFY(!mode.showBulkBar());
    }
};

QTEST_GUILESS_MAIN(TestChatListEditMode)
#include "tst_chatlisteditmode.moc"
