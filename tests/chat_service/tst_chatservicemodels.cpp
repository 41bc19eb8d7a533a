/*
 * Drives a ChatService's chat, archive and folder lists through its public calls and checks both
 * the rows and the signals its models send. Random rows go through the service's two sorts and
 * through ChatOrdering, and the resulting id orders must match. Fixed lists then count the
 * announcements each change makes, and a last test reads single fields back by role name. Every
 * test builds its own service on a new store file, so no rows carry over between services.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <random>

#include "chat_model/chatordering.h"
#include "chat_service/chatservice.h"
#include "support/testenv.h"

// The published lists: row-level announcements that keep a view consistent,
// and the service's re-sorts agreeing with the chat model's orders.
namespace {
// Comparing ids alone is enough to check an order, since the random rows carry unique ids.
QStringList ids(const QList<ChatListItem>& rows) {
    QStringList out;
    for (const ChatListItem& c : rows)
        out << c.id;
    return out;
}

// Everything but the id and the time is constant, so two calls with the same arguments give equal
// rows. The announcement test relies on this: a chat passed in again must count as unchanged.
ChatListItem chat(const QString& id, const QString& time = QStringLiteral("2024-01-01T00:00:00Z")) {
    ChatListItem c;
    c.id = id;
    c.type = QStringLiteral("group");
    c.createdAt = QStringLiteral("2023-01-01T00:00:00Z");
    c.lastMessageAt = time;
    return c;
}

// Rows with many equal keys, both stamp formats, missing and empty times.
QList<ChatListItem> randomRows(std::mt19937& random, int count) {
    // Five values shared by up to 40 rows force ties. The last one is present but empty, which is
    // a different case from a time that was reset and has no value at all.
    const QStringList stamps{QStringLiteral("2024-05-01T10:00:00Z"), QStringLiteral("2024-05-01T10:00:00.500Z"),
                             QStringLiteral("2024-05-01T11:00:00Z"), QStringLiteral("2024-05-02T09:00:00Z"),
                             QString()};
    std::uniform_int_distribution<int> pick(0, int(stamps.size()) - 1);
    // Draws 0 to 3, so a test for 0 hits about one row in four and a test for below 2 about half.
    std::uniform_int_distribution<int> coin(0, 3);
    QList<ChatListItem> rows;
    for (int i = 0; i < count; ++i) {
        ChatListItem c = chat(QStringLiteral("c%1").arg(i));
        c.createdAt = stamps[pick(random)];
        if (coin(random) == 0)
            c.lastMessageAt.reset();
        else
            c.lastMessageAt = stamps[pick(random)];
        if (coin(random) == 0)
            c.pinnedAt = stamps[pick(random)];
        if (coin(random) < 2)
            c.archivedAt = stamps[pick(random)];
        rows.push_back(c);
    }
    return rows;
}
}  // namespace

class TestChatServiceModels : public QObject {
    Q_OBJECT
    TestEnv env;
    int stores = 0;

    std::unique_ptr<ChatService> service() {
        // The counter rises before use, giving store1.sqlite, store2.sqlite and so on. It is never
        // set back, so each of the 200 rounds in the sort test opens a different file.
        return std::make_unique<ChatService>(env.path() + QStringLiteral("/store%1.sqlite").arg(++stores));
    }

private slots:
    void init() { env.reset(); }

    void reSortsAgreeWithTheChatModelOrders() {
        // The fixed seed repeats the same rows on each run, so a failing round can be reproduced.
        std::mt19937 random(7);
        for (int round = 0; round < 200; ++round) {
            auto svc = service();
            // Attached before any rows are set, so the testers see every change. They are declared
            // after the service and are therefore destroyed before the models they watch.
            QAbstractItemModelTester tester(svc->chatsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            QAbstractItemModelTester archiveTester(svc->archivedChatsModel(),
                                                   QAbstractItemModelTester::FailureReportingMode::QtTest);
            // Sizes run from 1 to 40 and start over: round 39 gives 40 rows, round 40 gives 1
            // again.
            const QList<ChatListItem> rows = randomRows(random, 1 + round % 40);
            svc->setChats(rows);
            svc->setArchivedChats(rows);
            svc->sortChats();
            svc->sortArchivedChats();
            // Both sides start from the same unsorted order, so rows with equal keys must also end
            // up in the same places.
            QList<ChatListItem> expected = rows;
            ChatOrdering::sortChatList(expected);
            QCOMPARE(ids(svc->chats()), ids(expected));
            expected = rows;
            ChatOrdering::sortArchive(expected);
            QCOMPARE(ids(svc->archivedChats()), ids(expected));
        }
    }

    void setItemsAnnouncesRows() {
        auto svc = service();
        QAbstractItemModelTester tester(svc->chatsModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        ChatListModel* model = svc->chatsModel();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        QSignalSpy count(model, &RecordListModelBase::countChanged);

        svc->setChats({chat("a"), chat("b"), chat("c"), chat("d")});
        // Insertions are announced one row at a time, while the count changes once for the whole
        // call.
        QCOMPARE(inserted.size(), 4);
        QCOMPARE(count.size(), 1);
        // d leaves, e arrives, c moves to the top, b changes.
        ChatListItem b2 = chat("b", QStringLiteral("2024-02-02T00:00:00Z"));
        svc->setChats({chat("c"), chat("a"), b2, chat("e")});
        QCOMPARE(ids(svc->chats()), (QStringList{"c", "a", "b", "e"}));
        QCOMPARE(svc->chats()[2].lastMessageAt, QStringLiteral("2024-02-02T00:00:00Z"));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 5);
        // Once d is gone, moving c from row 2 to row 0 already leaves a and b in order, so one
        // move is enough.
        QCOMPARE(moved.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(resets.size(), 0);
        // The same list again announces nothing.
        const int before = int(inserted.size() + removed.size() + moved.size() + changed.size());
        // Feeds the service its own current list, the plainest case of an update without
        // differences.
        svc->setChats(svc->chats());
        QCOMPARE(int(inserted.size() + removed.size() + moved.size() + changed.size()), before);
        // Duplicated ids are kept as given.
        svc->setChats({chat("x"), chat("x"), chat("a")});
        QCOMPARE(ids(svc->chats()), (QStringList{"x", "x", "a"}));
        // Removal takes out every row with the id and returns how many went, which leaves only a.
        QCOMPARE(svc->removeChat(QStringLiteral("x")), 2);
        QCOMPARE(model->rowCount(), 1);
        svc->clearChats();
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(resets.size(), 0);
    }

    void rolesReadTheRows() {
        auto svc = service();
        ChatListItem c = chat("a");
        c.unreadCount = 3;
        OtherUser u;
        u.id = QStringLiteral("u");
        u.username = QStringLiteral("pat");
        u.isOnline = true;
        c.otherUser = u;
        svc->setChats({c});
        ChatListModel* model = svc->chatsModel();
        const QHash<int, QByteArray> roles = model->roleNames();
        const QModelIndex idx = model->index(0);
        // Role numbers are looked up by name, so the test depends on the names and not on their
        // numeric values.
        QCOMPARE(model->data(idx, roles.key("id")).toString(), QStringLiteral("a"));
        QCOMPARE(model->data(idx, roles.key("unreadCount")).toLongLong(), 3);
        QCOMPARE(model->data(idx, roles.key("otherUserName")).toString(), QStringLiteral("pat"));
        QCOMPARE(model->data(idx, roles.key("otherUserOnline")).toBool(), true);
        // An unset time reads as an invalid variant, not as an empty string.
        QVERIFY(!model->data(idx, roles.key("pinnedAt")).isValid());
        // The list has one row, so row 5 is out of range and must also read as invalid.
        QVERIFY(!model->data(model->index(5), roles.key("id")).isValid());
        ChatFolder f;
        f.id = QStringLiteral("f");
        f.title = QStringLiteral("Work");
        f.includedChatIds = {QStringLiteral("a")};
        svc->setFolders({f});
        const QHash<int, QByteArray> folderRoles = svc->foldersModel()->roleNames();
        QCOMPARE(svc->foldersModel()->data(svc->foldersModel()->index(0), folderRoles.key("title")).toString(),
                 QStringLiteral("Work"));
        QCOMPARE(svc->foldersModel()->data(svc->foldersModel()->index(0), folderRoles.key("includedChatIds")).toStringList(),
                 QStringList{"a"});
    }
};

QTEST_GUILESS_MAIN(TestChatServiceModels)
#include "tst_chatservicemodels.moc"
