#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

#include "chat_service/chatservice.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationqml.h"
#include "conversation/livechatviewmodel.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "support/avatarletters.h"
#include "support/testenv.h"

#include "historyfixture.h"

// The message list against a local cache: how each kind of change reaches
// the view, where the list stands, the badge, the menu and its actions.
namespace {
using namespace HistoryFixture;

QList<qint64> ids(const ChatHistoryListController& list) {
    QList<qint64> out;
    for (const Message& m : list.messages())
        out << m.id;
    return out;
}
}  // namespace

class TestHistoryList : public QObject {
    Q_OBJECT
    TestEnv env;
    int stores = 0;
    std::unique_ptr<ChatService> service;

    std::unique_ptr<ChatHistoryListController> open(const std::optional<ChatListItem>& chat = std::nullopt,
                                                    int window = ChatHistoryListController::kInitialWindow) {
        auto list = std::make_unique<ChatHistoryListController>(service.get(), kChat, QStringLiteral("me"), chat,
                                                                nullptr, window);
        new QAbstractItemModelTester(list.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, list.get());
        list->start();
        return list;
    }

private slots:
    void init() {
        env.reset();
        L10n::shared().setLanguage(QStringLiteral("en"));
        service = std::make_unique<ChatService>(env.path() + QStringLiteral("/s%1.sqlite").arg(++stores));
        service->store().setCurrentOwner(QStringLiteral("me"));
    }
    void cleanup() { service.reset(); }

    // Each change reaches a long list as rows inserted, removed or changed,
    // never as a reset, and leaves the rows a fresh read of the cache gives.
    void changeCases_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("inserted");  // rows inserted
        QTest::addColumn<int>("insertedAt");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("removedAt");
        QTest::addColumn<QList<int>>("changedRows");
        // The list: 5,000 messages 101 ... 5100, then the send -5 in flight.
        QTest::newRow("append") << "append" << 2 << 5000 << 0 << -1 << QList<int>{};
        QTest::newRow("older page") << "page" << 50 << 0 << 0 << -1 << QList<int>{};
        QTest::newRow("edit in place") << "edit" << 0 << -1 << 0 << -1 << QList<int>{1899};
        QTest::newRow("edit of a quoted message redraws the reply") << "editQuoted" << 0 << -1 << 0 << -1
                                                                    << QList<int>{1899, 1900};
        QTest::newRow("confirmed send replaces its copy") << "confirm" << 0 << -1 << 0 << -1 << QList<int>{5000};
        QTest::newRow("confirmed send behind a newer message") << "confirmBehind" << 1 << 5000 << 1 << 5001
                                                               << QList<int>{};
        QTest::newRow("failed send") << "fail" << 0 << -1 << 0 << -1 << QList<int>{5000};
        QTest::newRow("deletion") << "delete" << 0 << -1 << 1 << 1899 << QList<int>{};
        QTest::newRow("hidden on this device") << "hide" << 0 << -1 << 1 << 1899 << QList<int>{};
        QTest::newRow("send cancelled") << "cancel" << 0 << -1 << 1 << 5000 << QList<int>{};
        QTest::newRow("unknown change") << "unknown" << 0 << -1 << 0 << -1 << QList<int>{};
    }
    void changeCases() {
        QFETCH(QString, change);
        QFETCH(int, inserted);
        QFETCH(int, insertedAt);
        QFETCH(int, removed);
        QFETCH(int, removedAt);
        QFETCH(QList<int>, changedRows);
        MessageStore& store = service->store();
        QList<Message> rows = range(101, 5100);
        if (change == QLatin1String("editQuoted"))
            rows[1900].replyToMessageId = 2000;  // message 2001 quotes 2000 without a quote of its own
        store.saveMessages(rows, kChat, true);
        Message optimistic = msg(-5, QStringLiteral("me"));
        optimistic.clientId = QStringLiteral("CID");
        store.insertMessage(optimistic);
        auto list = open(std::nullopt, 5000);
        list->setMaxRows(6000);
        list->setViewport(0, 300000, 500);  // scrolled far up
        if (change == QLatin1String("confirmBehind"))
            store.saveMessages({msg(5102, QStringLiteral("peer"))}, kChat, false);
        QSignalSpy inserts(list.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(list.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changes(list.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
        QSignalSpy ends(list.get(), &ChatHistoryListController::scrollToEndRequested);
        if (change == QLatin1String("append"))
            store.saveMessages(range(5101, 5102), kChat, false);
        else if (change == QLatin1String("page"))
            store.saveMessages(range(51, 100), kChat, true);
        else if (change.startsWith(QLatin1String("edit")))
            store.editMessage(kChat, 2000, QStringLiteral("edited"), QStringLiteral("2024-05-01T11:00:00Z"));
        else if (change == QLatin1String("confirm"))
            store.replaceOptimistic(QStringLiteral("CID"), msg(5200, QStringLiteral("me")));
        else if (change == QLatin1String("confirmBehind"))
            store.replaceOptimistic(QStringLiteral("CID"), msg(5101, QStringLiteral("me")));
        else if (change == QLatin1String("fail"))
            store.markFailed(QStringLiteral("CID"), kChat);
        else if (change == QLatin1String("delete"))
            store.deleteMessage(2000, kChat);
        else if (change == QLatin1String("hide"))
            store.hideMessage(2000, kChat);
        else if (change == QLatin1String("cancel"))
            store.deleteOptimisticMessage(QStringLiteral("CID"), kChat);
        else if (change == QLatin1String("unknown"))
            NotificationCenter::defaultCenter().post(NotificationName::messagesDidChange, {{"chatId", kChat}});

        QVERIFY(resets.isEmpty());
        QCOMPARE(inserts.size(), inserted ? 1 : 0);
        if (inserted) {
            QCOMPARE(inserts.first().at(1).toInt(), insertedAt);
            QCOMPARE(inserts.first().at(2).toInt(), insertedAt + inserted - 1);
        }
        QCOMPARE(removes.size(), removed ? 1 : 0);
        if (removed) {
            QCOMPARE(removes.first().at(1).toInt(), removedAt);
            QCOMPARE(removes.first().at(2).toInt(), removedAt + removed - 1);
        }
        QList<int> changed;
        for (const QList<QVariant>& args : changes)
            for (int r = args.at(0).toModelIndex().row(); r <= args.at(1).toModelIndex().row(); ++r)
                changed << r;
        QCOMPARE(changed, changedRows);
        QVERIFY(ends.isEmpty());  // far from the end nothing follows

        // The rows are what reading the cache afresh gives.
        QList<qint64> expected;
        const qint64 first = change == QLatin1String("page") ? 51 : 101;
        const QList<Message> fresh = store.messagesOrNil(kChat, 10000).value_or(QList<Message>());
        for (const Message& m : fresh)
            if (m.id >= first || m.id < 0)
                expected << m.id;
        QCOMPARE(ids(*list), expected);
        if (change.startsWith(QLatin1String("edit")))
            QCOMPARE(list->messages().at(1899).text, std::optional<QString>(QStringLiteral("edited")));
        if (change == QLatin1String("editQuoted"))
            QCOMPARE(list->row(1900).replySnippet, std::optional<QString>(QStringLiteral("edited")));
        if (change == QLatin1String("fail"))
            QCOMPARE(list->row(5000).status, MessageRow::Status::Failed);
    }

    // Paging deep keeps at most maxRows() rows: the rows far below go, and
    // scrolling back down reads them again from the cache.
    void boundedSpan() {
        MessageStore& store = service->store();
        store.saveMessages(range(1, 1000), kChat, true);
        Message optimistic = msg(-5, QStringLiteral("me"));
        optimistic.clientId = QStringLiteral("CID");
        store.insertMessage(optimistic);
        auto list = open();
        QCOMPARE(list->count(), 101);
        // An opening alone leaves the allocator its memory when the screen
        // closes; paging, which reads far more, hands it back.
        QVERIFY(!list->readBeyondFirstWindow());
        QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
        double height = 101 * 60;
        list->setViewport(height - 500, height, 500);
        list->layoutReady();
        int most = list->count();
        connect(list.get(), &QAbstractItemModel::rowsInserted, this, [&] { most = std::max(most, list->count()); });
        // Up: every report near the top reads the page before the first row.
        for (int step = 0; step < 40 && ids(*list).first() != 1; ++step) {
            height = list->count() * 60.0 + step;
            list->setUserScrolling(true);
            list->setViewport(50, height, 500);
        }
        QCOMPARE(ids(*list).first(), 1);
        QVERIFY(list->readBeyondFirstWindow());
        QVERIFY(most <= list->maxRows() + ChatHistoryListController::kPageStep);
        QVERIFY(list->count() <= list->maxRows());
        QVERIFY(list->hasNewerCached());
        QVERIFY(!list->hasOlderCached());
        QVERIFY(!list->isNearBottom());
        QVERIFY(list->scrollDownVisible());

        // A message from someone else meanwhile only counts; the rows stay.
        const QList<qint64> shown = ids(*list);
        store.saveMessages({msg(1001, QStringLiteral("peer"))}, kChat, false);
        QCOMPARE(ids(*list), shown);
        QCOMPARE(list->unreadWhileScrolled(), 1);

        // Down again: the rows come back from the cache, in order, to the end.
        most = list->count();
        for (int step = 0; step < 40 && list->hasNewerCached(); ++step) {
            height = list->count() * 60.0 + step;
            list->setUserScrolling(true);
            list->setViewport(height - 500 - 50, height, 500);
        }
        QVERIFY(!list->hasNewerCached());
        QVERIFY(list->hasOlderCached());
        QVERIFY(list->count() <= list->maxRows());
        QVERIFY(most <= list->maxRows() + ChatHistoryListController::kPageStep);
        const QList<qint64> back = ids(*list);
        QCOMPARE(back.last(), -5);
        QCOMPARE(back.at(back.size() - 2), 1001);
        for (int i = 1; i + 1 < back.size(); ++i)
            QCOMPARE(back.at(i), back.at(i - 1) + 1);
        QVERIFY(resets.isEmpty());
    }

    // Sending while older rows are shown brings the newest rows back and
    // follows the send; the scroll-down button does the same.
    void endComesBackWhileDeep_data() {
        QTest::addColumn<bool>("bySend");
        QTest::newRow("own send") << true;
        QTest::newRow("scroll-down button") << false;
    }
    void endComesBackWhileDeep() {
        QFETCH(bool, bySend);
        service->store().saveMessages(range(1, 1000), kChat, true);
        auto list = open();
        list->setMaxRows(150);
        list->setViewport(0, 6000, 500);
        list->layoutReady();
        for (int step = 0; step < 5; ++step) {
            list->setUserScrolling(true);
            list->setViewport(50, 6000 + 3000 * (step + 1), 500);
        }
        QVERIFY(list->hasNewerCached());
        QSignalSpy ends(list.get(), &ChatHistoryListController::scrollToEndRequested);
        if (bySend) {
            Message send = msg(-7, QStringLiteral("me"));
            send.clientId = QStringLiteral("CID7");
            service->store().insertMessage(send);
        } else {
            list->scrollDownTapped();
        }
        QVERIFY(!list->hasNewerCached());
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ids(*list).last(), bySend ? -7 : 1000);
        QCOMPARE(list->count(), bySend ? 101 : 100);
    }

    // A jump to a cached message outside the rows moves them there.
    void jumpToACachedMessageOutsideTheRows() {
        service->store().saveMessages(range(1, 1000), kChat, true);
        auto list = open();
        QCOMPARE(ids(*list).first(), 901);
        QSignalSpy rows(list.get(), &ChatHistoryListController::scrollToRowRequested);
        NotificationCenter::defaultCenter().post(NotificationName::chatScrollToMessage,
                                                 MessageStore::scrollToMessageUserInfo(kChat, 40));
        QCOMPARE(rows.size(), 1);
        const int row = rows.first().first().toInt();
        QCOMPARE(list->messages().at(row).id, 40);
        QVERIFY(list->hasNewerCached());
        QVERIFY(list->count() <= list->maxRows());
    }

    // While a chat's screen is open the cache keeps every row its list
    // reached; closing the screen frees the list with its rows, and the chat
    // is pruned to its newest messages again.
    void closingTheScreenFreesItsRows() {
        MessageStore& store = service->store();
        store.saveMessages(range(1, 400), kChat, true);
        auto owner = std::make_unique<QObject>();  // the screen's item
        auto* screen = new LiveChatViewModel(service.get(), kChat, QStringLiteral("C"), owner.get());
        QPointer<ChatHistoryListController> list = screen->list();
        list->setViewport(0, 6000, 500);
        list->layoutReady();
        for (int step = 0; step < 10 && list->hasOlderCached(); ++step) {
            list->setUserScrolling(true);
            list->setViewport(50, 6000 + 100 * step, 500);
        }
        QCOMPARE(ids(*list).first(), 1);
        store.saveMessages({msg(401, QStringLiteral("peer"))}, kChat, false);
        QCOMPARE(store.messagesBefore(kChat, 1000, 1000)->messages.size(), 401);

        owner.reset();
        QVERIFY(list.isNull());
        store.saveMessages({msg(402, QStringLiteral("peer"))}, kChat, false);
        QCOMPARE(store.messagesBefore(kChat, 1000, 1000)->messages.size(), 100);
    }

    void appendFollowsOrCounts_data() {
        QTest::addColumn<double>("fromEnd");  // content height - offset - view height
        QTest::addColumn<QStringList>("senders");
        QTest::addColumn<bool>("follows");
        QTest::addColumn<int>("badge");
        QTest::newRow("99 away: follows") << 99.0 << QStringList{"peer"} << true << 0;
        QTest::newRow("exactly 100 away: counts") << 100.0 << QStringList{"peer"} << false << 1;
        QTest::newRow("three from others") << 500.0 << QStringList{"peer", "peer", "peer"} << false << 3;
        QTest::newRow("own message among them") << 500.0 << QStringList{"peer", "me", "peer"} << true << 0;
    }
    void appendFollowsOrCounts() {
        QFETCH(double, fromEnd);
        QFETCH(QStringList, senders);
        QFETCH(bool, follows);
        QFETCH(int, badge);
        service->store().saveMessages(range(1, 20), kChat, false);
        auto list = open();
        list->setViewport(2000 - 500 - fromEnd, 2000, 500);
        QCOMPARE(list->isNearBottom(), fromEnd < 100);
        QCOMPARE(list->scrollDownVisible(), fromEnd >= 100);
        QSignalSpy ends(list.get(), &ChatHistoryListController::scrollToEndRequested);
        QList<Message> added;
        for (int i = 0; i < senders.size(); ++i)
            added << msg(21 + i, senders[i]);
        service->store().saveMessages(added, kChat, false);
        QCOMPARE(ends.size(), follows ? 1 : 0);
        QCOMPARE(list->unreadWhileScrolled(), badge);
        // Coming back near the end clears the count and hides the button.
        list->setViewport(2000 - 500 - 10, 2000, 500);
        QCOMPARE(list->unreadWhileScrolled(), 0);
        QVERIFY(!list->scrollDownVisible());
    }

    void shortContentIsAlwaysNearBottom() {
        auto list = open();
        list->setViewport(0, 300, 500);
        QVERIFY(list->isNearBottom());
        QVERIFY(!list->scrollDownVisible());  // an empty chat never shows the button
    }

    void firstLoadIntoEmptyListGoesToTheEnd() {
        auto list = open();
        QCOMPARE(list->count(), 0);
        list->setViewport(0, 0, 500);
        QSignalSpy ends(list.get(), &ChatHistoryListController::scrollToEndRequested);
        service->store().saveMessages(range(1, 3), kChat, false);
        QCOMPARE(list->count(), 3);
        QCOMPARE(ends.size(), 1);
    }

    // A group sender's avatar letter: the first character of the sender's
    // name that shows, whole, as every avatar takes it.
    void groupSenderLetters_data() { AvatarLetters::addRows(); }
    void groupSenderLetters() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        ChatListItem group;
        group.id = kChat;
        group.type = QStringLiteral("group");
        group.title = QStringLiteral("team");
        group.createdAt = QStringLiteral("2024-05-01T09:00:00Z");
        Message m = msg(1, QStringLiteral("dave"));
        MessageSender sender;
        sender.firstName = name;
        m.sender = sender;
        service->store().saveMessages({m}, kChat, false);
        auto list = open(group);
        QCOMPARE(list->count(), 1);
        const QModelIndex row = list->index(0);
        QVERIFY(list->data(row, ChatHistoryListController::ShowAvatarRole).toBool());
        QCOMPARE(list->data(row, ChatHistoryListController::AvatarLetterRole).toString(), letter);
    }

    // The screen drawn ahead of any chat shows a screenful of made-up rows of
    // both sides (a reply, a forward, a link) that the list alone holds: nothing reaches
    // the cache, and a list that has rows keeps them.
    void warmUpRowsStayInTheList() {
        auto list = open();
        QSignalSpy stored(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        list->showWarmUpRows();
        QCOMPARE(list->count(), 20);
        QStringList labels;
        QSet<bool> sides;
        for (int r = 0; r < list->count(); ++r) {
            const QModelIndex at = list->index(r);
            labels << list->data(at, ChatHistoryListController::LabelRole).toString();
            sides << list->data(at, ChatHistoryListController::IsMineRole).toBool();
            QCOMPARE(list->data(at, ChatHistoryListController::KindRole).toString(), QStringLiteral("text"));
        }
        QCOMPARE(sides, (QSet<bool>{true, false}));
        const QString all = labels.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("Someone")), qPrintable(all));     // the quoted sender
        QVERIFY2(all.contains(QStringLiteral("Someone Else")), qPrintable(all));  // the forward's origin
        QVERIFY2(all.contains(QStringLiteral("<a href=\"https://example.org/page\"")), qPrintable(all));
        QVERIFY(service->store().messagesOrNil(kChat, 100).value_or(QList<Message>()).isEmpty());
        QVERIFY(stored.isEmpty());

        service->store().saveMessages(range(1, 3), kChat, false);
        auto shown = open();
        shown->showWarmUpRows();
        QCOMPARE(ids(*shown), (QList<qint64>{1, 2, 3}));
    }

    // Older rows are read in only while the user scrolls (or while the rows
    // do not fill the view), and the message at the top of the view stays
    // where it was. Reading them ends the user's scroll: what the view does
    // after (a flick running on) reads no more until the user moves again.
    void pagingOnlyWhileTheUserScrolls_data() {
        QTest::addColumn<bool>("byUser");
        QTest::addColumn<double>("contentHeight");
        QTest::addColumn<int>("pages");
        QTest::newRow("the user scrolls near the top") << true << 6000.0 << 1;
        QTest::newRow("the view itself stands near the top") << false << 6000.0 << 0;
        QTest::newRow("rows that do not fill the view") << false << 400.0 << 1;
    }
    void pagingOnlyWhileTheUserScrolls() {
        QFETCH(bool, byUser);
        QFETCH(double, contentHeight);
        QFETCH(int, pages);
        service->store().saveMessages(range(1, 400), kChat, true);
        auto list = open();
        QCOMPARE(ids(*list).first(), 301);
        list->setViewport(contentHeight - 500, contentHeight, 500);
        list->layoutReady();
        QSignalSpy inserts(list.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy keeps(list.get(), &ChatHistoryListController::rowPositionRequested);
        list->setTopMessage(302, -14);
        list->setUserScrolling(byUser);
        list->setViewport(40, contentHeight, 500);
        QCOMPARE(inserts.size(), pages);
        if (!pages)
            return;
        QCOMPARE(ids(*list).first(), 251);
        // The message at the top keeps its place, and the view stops.
        QCOMPARE(keeps.size(), 1);
        QCOMPARE(keeps.first().at(0).toInt(), list->rowOfId(302));
        QCOMPARE(keeps.first().at(1).toDouble(), -14.0);
        QVERIFY(!list->userScrolling());
        // The view carries on near the top by itself: nothing more.
        for (double y : {30.0, 10.0, 0.0})
            list->setViewport(y, 6000 + 50 * 60, 500);
        QCOMPARE(inserts.size(), 1);
        // The user's next move reads the next page.
        list->setUserScrolling(true);
        list->setViewport(0, 6000 + 50 * 60 + 1, 500);
        QCOMPARE(inserts.size(), 2);
        QCOMPARE(ids(*list).first(), 201);
    }

    // Leaving saves the position against the message at the top of the view;
    // reopening reads the rows around it, however far from the newest, and
    // puts it at the same place, without paging.
    void scrollMemory_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<qint64>("firstRow");  // of the reopened list
        QTest::addColumn<QString>("opens");    // "message", "offset", "end"
        QTest::newRow("deep in the history") << "deep" << qint64(251) << "message";
        QTest::newRow("near the end: forgotten") << "end" << qint64(901) << "end";
        QTest::newRow("its message deleted since") << "deleted" << qint64(901) << "end";
        QTest::newRow("saved by an earlier version: offset only") << "offset" << qint64(901) << "offset";
    }
    void scrollMemory() {
        QFETCH(QString, left);
        QFETCH(qint64, firstRow);
        QFETCH(QString, opens);
        MessageStore& store = service->store();
        store.saveMessages(range(1, 1000), kChat, true);
        {
            auto list = open();
            list->setViewport(0, 6000, 500);
            QSignalSpy ends(list.get(), &ChatHistoryListController::scrollToEndRequested);
            list->layoutReady();
            QCOMPARE(ends.size(), 1);  // nothing saved: the last row
            if (left == QLatin1String("end")) {
                list->setViewport(6000 - 500 - 20, 6000, 500);
            } else {
                // Paged up to message 300 by the user.
                for (int step = 0; step < 20 && list->rowOfId(300) < 0; ++step) {
                    list->setUserScrolling(true);
                    list->setViewport(50, 6000 + step, 500);
                }
                list->setTopMessage(300, -23.5);
                list->setViewport(812, 6000, 500);
            }
            list->leaving();
        }
        if (left == QLatin1String("deleted"))
            store.deleteMessage(300, kChat);
        if (left == QLatin1String("offset"))
            store.saveScrollPosition(812, kChat);
        auto list = open();
        QCOMPARE(ids(*list).first(), firstRow);
        QCOMPARE(list->opensAtEnd(), opens == QLatin1String("end"));
        QSignalSpy keeps(list.get(), &ChatHistoryListController::rowPositionRequested);
        QSignalSpy offsets(list.get(), &ChatHistoryListController::contentOffsetRequested);
        QSignalSpy ends(list.get(), &ChatHistoryListController::scrollToEndRequested);
        QSignalSpy inserts(list.get(), &QAbstractItemModel::rowsInserted);
        list->setViewport(0, 6000, 500);
        list->layoutReady();
        list->layoutReady();  // positioned once only
        QCOMPARE(keeps.size() + offsets.size() + ends.size(), 1);
        if (opens == QLatin1String("message")) {
            QCOMPARE(keeps.size(), 1);
            QCOMPARE(list->messages().at(keeps.first().at(0).toInt()).id, 300);
            QCOMPARE(keeps.first().at(1).toDouble(), -23.5);
            QVERIFY(list->hasOlderCached());
            QVERIFY(list->hasNewerCached());
            QCOMPARE(ids(*list).last(), 350);
            // Put there, the view stands near the top of its rows: no page.
            list->setViewport(40, 6000, 500);
            QVERIFY(inserts.isEmpty());
            QVERIFY(!list->isLoadingMore());
        } else if (opens == QLatin1String("offset")) {
            QCOMPARE(offsets.size(), 1);
            QCOMPARE(offsets.first().first().toDouble(), 812.0);
        } else {
            QCOMPARE(ends.size(), 1);
        }
    }

    void settingsBelowMinimumShowAs16_data() {
        QTest::addColumn<double>("font");
        QTest::addColumn<double>("corners");
        QTest::addColumn<double>("shownFont");
        QTest::addColumn<double>("shownCorners");
        QTest::newRow("missing") << -1.0 << -1.0 << 16.0 << 16.0;
        QTest::newRow("12 and 3") << 12.0 << 3.0 << 16.0 << 16.0;
        QTest::newRow("13 and 4 kept") << 13.0 << 4.0 << 13.0 << 4.0;
        QTest::newRow("20 and 10") << 20.0 << 10.0 << 20.0 << 10.0;
    }
    void settingsBelowMinimumShowAs16() {
        QFETCH(double, font);
        QFETCH(double, corners);
        QFETCH(double, shownFont);
        QFETCH(double, shownCorners);
        if (font >= 0) {
            UserDefaults::standard().setValue(QStringLiteral("brelo_font_size"), font);
            UserDefaults::standard().setValue(QStringLiteral("brelo_bubble_corners"), corners);
        }
        service->store().saveMessages(range(1, 3), kChat, false);
        auto list = open();
        QCOMPARE(list->fontSize(), shownFont);
        QCOMPARE(list->bubbleCorners(), shownCorners);
        // A change later redraws the rows in place.
        QSignalSpy changes(list.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
        UserDefaults::standard().setValue(QStringLiteral("brelo_font_size"), 22.0);
        list->refreshSettings();
        QCOMPARE(list->fontSize(), 22.0);
        QCOMPARE(changes.size(), 1);
        QVERIFY(resets.isEmpty());
    }

    void menuItems_data() {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("withText");
        QTest::addColumn<bool>("withMedia");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("pin");  // "", "me:<id>", "all:<id>", "me:<id>,all:<id>"
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("deletes");
        const QStringList mineOnly{"delete_for_me"};
        const QStringList both{"delete_for_me", "delete_for_everyone"};
        QTest::newRow("failed own send") << qint64(-3) << "me" << true << false << true << ""
                                         << QStringList{"retry", "copy", "delete"} << mineOnly;
        QTest::newRow("own send in flight") << qint64(-3) << "me" << true << false << false << ""
                                            << QStringList{"copy", "delete"} << mineOnly;
        QTest::newRow("from another user") << qint64(5) << "peer" << true << false << false << ""
                                           << QStringList{"reply", "copy", "forward", "pin", "delete"} << mineOnly;
        QTest::newRow("own text") << qint64(5) << "me" << true << false << false << ""
                                  << QStringList{"reply", "copy", "edit", "forward", "pin", "delete"} << both;
        QTest::newRow("own photo with caption: no edit") << qint64(5) << "me" << true << true << false << ""
                                                         << QStringList{"reply", "copy", "forward", "pin", "delete"} << both;
        QTest::newRow("photo without text: no copy") << qint64(5) << "peer" << false << true << false << ""
                                                     << QStringList{"reply", "forward", "pin", "delete"} << mineOnly;
        QTest::newRow("own pin: unpin") << qint64(5) << "peer" << true << false << false << "me:5"
                                        << QStringList{"reply", "copy", "forward", "unpin", "delete"} << mineOnly;
        QTest::newRow("common pin hidden behind an own pin") << qint64(5) << "peer" << true << false << false
                                                             << "me:9,all:5"
                                                             << QStringList{"reply", "copy", "forward", "pin", "delete"}
                                                             << mineOnly;
    }
    void menuItems() {
        QFETCH(qint64, id);
        QFETCH(QString, sender);
        QFETCH(bool, withText);
        QFETCH(bool, withMedia);
        QFETCH(bool, failed);
        QFETCH(QString, pin);
        QFETCH(QStringList, items);
        QFETCH(QStringList, deletes);
        ChatListItem row;
        row.id = kChat;
        row.type = QStringLiteral("private");
        for (const QString& p : pin.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const qint64 pinned = p.section(QLatin1Char(':'), 1).toLongLong();
            if (p.startsWith(QLatin1String("me")))
                row.myPinnedMessageId = pinned;
            else
                row.pinnedMessageId = pinned;
        }
        service->setChats({row});
        Message m = msg(id, sender, withText ? QStringLiteral("caption") : QString());
        if (!withText)
            m.text.reset();
        if (withMedia) {
            MediaItem photo;
            photo.url = QStringLiteral("https://m/p.jpg");
            photo.type = QStringLiteral("image/jpeg");
            m.media = {photo};
        }
        m.clientId = QStringLiteral("CID");
        service->store().insertMessage(m);
        if (failed)
            service->store().markFailed(QStringLiteral("CID"), kChat);
        auto list = open(row);
        const std::unique_ptr<MessageActions> menu(list->menuFor(0));
        QVERIFY(menu);
        QStringList actions;
        QStringList deleteActions;
        for (const QVariant& v : menu->items()) {
            const QVariantMap item = v.toMap();
            actions << item.value(QStringLiteral("action")).toString();
            if (item.value(QStringLiteral("action")) == QLatin1String("delete"))
                for (const QVariant& s : item.value(QStringLiteral("submenu")).toList())
                    deleteActions << s.toMap().value(QStringLiteral("action")).toString();
        }
        QCOMPARE(actions, items);
        QCOMPARE(deleteActions, deletes);
        QVERIFY(!list->menuFor(1));  // outside the rows: no menu
        QVERIFY(!list->menuFor(-1));
    }

    // A menu acts on the message it was opened on: an arrival that moves the
    // window under it changes nothing; the message leaving the list (moved
    // out of the window, deleted) tells the menu it is gone.
    void menuKeepsItsMessage() {
        ChatListItem row;
        row.id = kChat;
        row.type = QStringLiteral("private");
        service->setChats({row});
        QList<Message> all;
        for (qint64 id = 1; id <= ChatHistoryListController::kInitialWindow; ++id)
            all << msg(id, id % 2 ? QStringLiteral("peer") : QStringLiteral("me"), QStringLiteral("text %1").arg(id));
        service->store().saveMessages(all, kChat, false);
        auto list = open(row);
        // Bound to 100 rows, the list lets its first row go for a new one.
        list->setMaxRows(ChatHistoryListController::kInitialWindow);
        std::optional<Message> replied, edited;
        list->onReply = [&](const Message& m) { replied = m; };
        list->onEdit = [&](const Message& m) { edited = m; };
        QCOMPARE(list->count(), ChatHistoryListController::kInitialWindow);

        const std::unique_ptr<MessageActions> onFirst(list->menuFor(0));
        const std::unique_ptr<MessageActions> onFifty(list->menuFor(48));  // the peer's 49
        const std::unique_ptr<MessageActions> onOwn(list->menuFor(97));
        QCOMPARE(onOwn->messageId(), 98);
        QSignalSpy firstGone(onFirst.get(), &MessageActions::gone);
        QSignalSpy fiftyGone(onFifty.get(), &MessageActions::gone);
        QSignalSpy ownGone(onOwn.get(), &MessageActions::gone);

        // A new message: the window of 100 moves on by one.
        service->store().insertMessage(msg(101, QStringLiteral("peer"), QStringLiteral("new")));
        QCOMPARE(list->messages().first().id, 2);
        QCOMPARE(firstGone.size(), 1);
        QVERIFY(!onFirst->isShown());
        QCOMPARE(fiftyGone.size(), 0);

        onFifty->perform(QStringLiteral("reply"));
        QCOMPARE(replied->id, 49);
        onOwn->perform(QStringLiteral("edit"));
        QCOMPARE(edited->id, 98);
        // Nothing the menu did not offer, nothing after its message went.
        replied.reset();
        onFifty->perform(QStringLiteral("edit"));
        onFirst->perform(QStringLiteral("reply"));
        QVERIFY(!replied && edited->id == 98);

        // Deleted (an event from the service): gone, and its actions do nothing.
        service->store().deleteMessage(98, kChat);
        QCOMPARE(ownGone.size(), 1);
        edited.reset();
        onOwn->perform(QStringLiteral("edit"));
        QVERIFY(!edited);
        QCOMPARE(fiftyGone.size(), 0);
    }

    void menuActions() {
        ChatListItem row;
        row.id = kChat;
        row.type = QStringLiteral("private");
        service->setChats({row});
        service->store().saveMessages({msg(5, QStringLiteral("peer"), QStringLiteral("copy me")),
                                       msg(6, QStringLiteral("me"), QStringLiteral("mine"))},
                                      kChat, false);
        auto list = open(row);
        std::optional<Message> replied, edited, forwarded;
        QString info;
        list->onReply = [&](const Message& m) { replied = m; };
        list->onEdit = [&](const Message& m) { edited = m; };
        list->onForward = [&](const Message& m) { forwarded = m; };
        list->onInfo = [&](const QString& text) { info = text; };

        // Each choice opens the row's menu anew, as a user does.
        const auto choose = [&](int r, const QString& action) {
            const std::unique_ptr<MessageActions> menu(list->menuFor(r));
            QVERIFY(menu && menu->offers(action));
            menu->perform(action);
        };
        choose(0, QStringLiteral("reply"));
        choose(1, QStringLiteral("edit"));
        choose(0, QStringLiteral("forward"));
        QCOMPARE(replied->id, 5);
        QCOMPARE(edited->id, 6);
        QCOMPARE(forwarded->id, 5);

        QSignalSpy copied(list.get(), &ChatHistoryListController::copied);
        choose(0, QStringLiteral("copy"));
        QCOMPARE(copied.first().first().toString(), QStringLiteral("copy me"));

        choose(0, QStringLiteral("pin_for_me"));
        QCOMPARE(service->chats().first().myPinnedMessageId, std::optional<qint64>(5));
        choose(0, QStringLiteral("unpin"));
        QVERIFY(!service->chats().first().myPinnedMessageId);
        choose(0, QStringLiteral("pin_for_all"));
        QCOMPARE(service->chats().first().pinnedMessageId, std::optional<qint64>(5));

        // Offline, deleting for everyone says so and deletes nothing.
        choose(1, QStringLiteral("delete_for_everyone"));
        QCOMPARE(info, L10n::shared().localized(QStringLiteral("delete_offline")));
        QCOMPARE(list->count(), 2);

        // Deleting for me hides the message on this device under "<chat>:<id>".
        choose(0, QStringLiteral("delete_for_me"));
        QCOMPARE(ids(*list), QList<qint64>{6});
        QVERIFY(UserDefaults::standard().stringList(QStringLiteral("brelo_hidden_messages")).contains(QStringLiteral("c1:5")));
        service->store().saveMessages({msg(5, QStringLiteral("peer"))}, kChat, false);
        QCOMPARE(ids(*list), QList<qint64>{6});  // and it never comes back
    }

    void failedBubbleOpensTheRetrySheet() {
        Message failed = msg(-4, QStringLiteral("me"), QStringLiteral("see a.io"));
        failed.clientId = QStringLiteral("CID");
        service->store().insertMessage(failed);
        service->store().markFailed(QStringLiteral("CID"), kChat);
        auto list = open();
        QSignalSpy sheets(list.get(), &ChatHistoryListController::retrySheetRequested);
        QSignalSpy links(list.get(), &ChatHistoryListController::externalLinkRequested);
        list->bubbleTapped(0, QStringLiteral("http://a.io"));  // even on a link
        QCOMPARE(sheets.size(), 1);
        QCOMPARE(sheets.first().first().toString(), QStringLiteral("CID"));
        QVERIFY(links.isEmpty());
        list->cancelSend(QStringLiteral("CID"));
        QCOMPARE(list->count(), 0);
    }

    void links_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("external");
        QTest::newRow("profile link") << "brelo-user://U-Ab9" << "U-Ab9" << false;
        QTest::newRow("capital scheme") << "BRELO-USER://U-Ab9" << "U-Ab9" << false;
        QTest::newRow("id in the path") << "brelo-user:///U-Ab9" << "U-Ab9" << false;
        QTest::newRow("web") << "https://brelo.app" << "" << true;
        QTest::newRow("plain web") << "http://brelo.app/x" << "" << true;
        QTest::newRow("phone") << "tel:+15550100" << "" << true;
        QTest::newRow("mail") << "mailto:a@b.io" << "" << true;
        QTest::newRow("other scheme") << "ftp://x.io" << "" << false;
        QTest::newRow("no scheme") << "x.io" << "" << false;
    }
    void links() {
        QFETCH(QString, url);
        QFETCH(QString, profile);
        QFETCH(bool, external);
        service->store().saveMessages({msg(1, QStringLiteral("peer"))}, kChat, false);
        auto list = open();
        QString opened;
        list->onOpenProfile = [&](const QString& id) { opened = id; };
        QSignalSpy links(list.get(), &ChatHistoryListController::externalLinkRequested);
        list->bubbleTapped(0, url);
        QCOMPARE(opened, profile);
        QCOMPARE(links.size(), external ? 1 : 0);
        list->bubbleTapped(0, QString());  // outside any link: nothing
        QCOMPARE(links.size(), external ? 1 : 0);
    }

    // The accent the shell hands down colours the own bubbles of every list
    // opened from its first row on, and a change redraws the open lists'
    // rows in place.
    void listsTakeTheHandedDownAccent() {
        Conversations& conversations = ConversationQml::shared();
        ConversationQml::useChatService(service.get());
        const QColor cyan = QColor::fromHsvF(0.52f, 0.97f, 0.83f);
        const QColor green = QColor::fromHsvF(0.44f, 0.91f, 0.73f);
        conversations.setAccent(cyan);
        QObject screen;
        LiveChatViewModel* opened = conversations.open(kChat, QStringLiteral("C"), &screen);
        ChatHistoryListController* list = opened->list();
        service->store().saveMessages({msg(1, QStringLiteral("peer")), msg(2, opened->myId())}, kChat, false);
        QCOMPARE(list->count(), 2);
        const auto bubble = [&](int row) {
            return list->data(list->index(row), ChatHistoryListController::BubbleColorRole).value<QColor>();
        };
        QCOMPARE(list->accentColor(), cyan);
        QCOMPARE(bubble(1), cyan);
        QVERIFY(bubble(0) != cyan);  // incoming bubbles keep their own colour
        QSignalSpy changed(list, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(list, &QAbstractItemModel::modelReset);
        conversations.setAccent(green);
        QCOMPARE(bubble(1), green);
        QCOMPARE(changed.size(), 1);
        QVERIFY(resets.isEmpty());
        conversations.setAccent(green);
        QCOMPARE(changed.size(), 1);  // the same colour again redraws nothing
        ConversationQml::useChatService(nullptr);
        conversations.setAccent({});
    }

    void badgeColourFollowsTheAccent() {
        auto list = open();
        const QColor a = QColor::fromHsvF(0.5f, 0.5f, 0.8f);
        list->setAccentColor(a);
        const QColor badge = list->badgeColor();
        QCOMPARE(badge.hsvHueF(), a.hsvHueF());
        QVERIFY(qAbs(badge.hsvSaturationF() - 0.6) < 0.01);
        QVERIFY(qAbs(badge.valueF() - 0.6) < 0.01);
    }
};

QTEST_MAIN(TestHistoryList)
#include "tst_historylist.moc"
