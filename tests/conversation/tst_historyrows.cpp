// The message list tells the view exactly which rows a change touched: an
// edit redraws its row and the replies quoting it, a failed mark its row,
// an append only inserts; rows nobody changed keep what they were built as.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "chat_service/chatservice.h"
#include "conversation/chathistorylistcontroller.h"
#include "platform/l10n.h"
#include "support/testenv.h"

#include "historyfixture.h"

namespace {
using namespace HistoryFixture;

// The row ranges of the dataChanged signals, as "first-last".
QStringList ranges(const QSignalSpy& spy) {
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << QStringLiteral("%1-%2").arg(args.at(0).toModelIndex().row()).arg(args.at(1).toModelIndex().row());
    return out;
}
}  // namespace

class TestHistoryRows : public QObject {
    Q_OBJECT
    TestEnv env;
    int stores = 0;
    std::unique_ptr<ChatService> service;
    std::unique_ptr<ChatHistoryListController> list;

private slots:
    void init() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        service = std::make_unique<ChatService>(env.path() + QStringLiteral("/rows%1.sqlite").arg(++stores));
        service->store().setCurrentOwner(QStringLiteral("me"));
        // Rows 0-19 hold messages 10-29; 17 and 25 answer 15 (no quote of
        // their own, so the list quotes it); the last one is an unsent copy.
        QList<Message> messages;
        for (qint64 id = 10; id <= 29; ++id) {
            Message m = msg(id, id % 2 ? QStringLiteral("me") : QStringLiteral("peer"), QStringLiteral("text %1").arg(id));
            if (id == 17 || id == 25)
                m.replyToMessageId = 15;
            messages << m;
        }
        service->store().saveMessages(messages, kChat, false);
        Message unsent = msg(-1, QStringLiteral("me"), QStringLiteral("on its way"));
        unsent.clientId = QStringLiteral("CID");
        unsent.createdAt = QStringLiteral("2024-05-01T11:00:00Z");
        service->store().insertMessage(unsent);
        list = std::make_unique<ChatHistoryListController>(service.get(), kChat, QStringLiteral("me"), std::nullopt);
        new QAbstractItemModelTester(list.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, list.get());
        list->start();
        list->setViewport(0, 2000, 500);
        QCOMPARE(list->count(), 21);
    }
    void cleanup() {
        list.reset();
        service.reset();
    }

    void changesReachOnlyTheirRows_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("changed");
        QTest::newRow("edit redraws the row and its quoting replies") << "edit" << QStringList{"5-5", "7-7", "15-15"};
        QTest::newRow("a failed mark redraws its row") << "fail" << QStringList{"20-20"};
        QTest::newRow("an append inserts and redraws nothing") << "append" << QStringList{};
        QTest::newRow("a save of the same messages redraws nothing") << "same" << QStringList{};
    }
    void changesReachOnlyTheirRows() {
        QFETCH(QString, change);
        QFETCH(QStringList, changed);
        // An unsent copy stays last, so a new message lands before it: that
        // is no append (the list reloads); here the copy goes first.
        if (change == QLatin1String("append")) {
            service->store().deleteOptimisticMessage(QStringLiteral("CID"), kChat);
            QCOMPARE(list->count(), 20);
        }
        // Every row built once, as a view would have them.
        QList<MessageRow> before;
        for (int i = 0; i < list->count(); ++i)
            before << list->row(i);
        QCOMPARE(before[7].replySnippet, std::optional<QString>(QStringLiteral("text 15")));
        if (before.size() > 20)
            QCOMPARE(before[20].status, MessageRow::Status::Sending);

        QSignalSpy changes(list.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserts(list.get(), &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(list.get(), &QAbstractItemModel::modelReset);
        if (change == QLatin1String("edit"))
            service->store().editMessage(kChat, 15, QStringLiteral("text 15, fixed"), QStringLiteral("2024-05-01T12:00:00Z"));
        else if (change == QLatin1String("fail"))
            service->store().markFailed(QStringLiteral("CID"), kChat);
        else if (change == QLatin1String("append"))
            service->store().saveMessages({msg(30, QStringLiteral("peer"))}, kChat, false);
        else
            service->store().saveMessages({msg(12, QStringLiteral("peer"), QStringLiteral("text 12"))}, kChat, false);

        QCOMPARE(ranges(changes), changed);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserts.size(), change == QLatin1String("append") ? 1 : 0);
        if (change == QLatin1String("edit")) {
            QCOMPARE(list->row(5).label.contains(QStringLiteral("fixed")), true);
            QCOMPARE(list->row(7).replySnippet, std::optional<QString>(QStringLiteral("text 15, fixed")));
            QCOMPARE(list->row(15).replySnippet, std::optional<QString>(QStringLiteral("text 15, fixed")));
        }
        if (change == QLatin1String("fail"))
            QCOMPARE(list->row(20).status, MessageRow::Status::Failed);
        // The rows no change touched are what they were.
        for (int i = 0; i < before.size(); ++i) {
            const QString key = QStringLiteral("%1-%1").arg(i);
            if (!changed.contains(key))
                QCOMPARE(list->row(i).label, before[i].label);
        }
    }
};

QTEST_MAIN(TestHistoryRows)
#include "tst_historyrows.moc"
