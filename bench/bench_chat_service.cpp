// The chat service's live-event path against the message store alone:
//  - 10,000 "new_message" events spread over 200 chats, each dispatched from
//    its frame text: parse, record decoding, store insert, unread count and
//    notification check, row update and re-sort of the chat list (with its
//    row-level model signals);
//  - the same 10,000 messages (already decoded) inserted into a fresh store.
// The table after the runs gives the event path as events per second and as
// a ratio to the bare inserts (target: within 3x). It also times the chat
// list's re-sort at 5,000 chats: the bare stable sort, and the service's
// re-sort after one row's activity moved it, model moves included.
// Log lines are formatted but discarded (BRELO_BENCH_LOG=1 writes them).
// On a busy machine run it with
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "chat_model/chatordering.h"
#include "chat_model/messagestore.h"
#include "chat_service/chatservice.h"
#include "platform/userdefaults.h"
#include "ratioreporter.h"

namespace {

constexpr int kChats = 200;
constexpr int kEvents = 10000;
constexpr int kBigList = 5000;

QTemporaryDir& tempDir() {
    static QTemporaryDir dir;
    return dir;
}

QString freshStorePath() {
    static int n = 0;
    return tempDir().path() + QStringLiteral("/store-%1.sqlite").arg(++n);
}

QString stamp(qint64 secondsAfter) {
    return QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC).addSecs(secondsAfter).toString(Qt::ISODateWithMs);
}

QString chatId(int i) { return QStringLiteral("chat-%1-3f6c1a2e").arg(i); }

QList<ChatListItem> chatRows(int count) {
    QList<ChatListItem> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        ChatListItem c;
        c.id = chatId(i);
        c.type = QStringLiteral("private");
        c.createdAt = stamp(-86400 - i);
        c.lastMessageAt = stamp(-i * 37);
        c.lastMessagePreview = QStringLiteral("See you tomorrow at the usual place, %1").arg(i);
        c.messageSeq = 0;
        c.unreadCount = i % 5;
        if (i % 50 == 0)
            c.pinnedAt = stamp(-i);
        OtherUser u;
        u.id = QStringLiteral("user-%1-9a8b").arg(i);
        u.username = QStringLiteral("user%1").arg(i);
        u.firstName = QStringLiteral("Alexandra");
        u.lastName = QStringLiteral("Lindqvist");
        c.otherUser = u;
        rows.push_back(c);
    }
    ChatOrdering::sortChatList(rows);
    return rows;
}

struct Events {
    QStringList frames;        // as the socket hands them over
    QList<Message> messages;   // the same messages, decoded
};

const Events& events() {
    static const Events e = [] {
        Events out;
        std::mt19937 random(42);
        std::uniform_int_distribution<int> pick(0, kChats - 1);
        for (int i = 0; i < kEvents; ++i) {
            const int chat = pick(random);
            const QJsonObject message{
                {"id", 100000 + i},
                {"chat_id", chatId(chat)},
                {"sender_id", QStringLiteral("user-%1-9a8b").arg(chat)},
                {"text", QStringLiteral("Message %1: running a few minutes late, order for me please").arg(i)},
                {"media", QJsonArray()},
                {"sender", QJsonObject{{"username", QStringLiteral("user%1").arg(chat)}, {"first_name", "Alexandra"}}},
                {"created_at", stamp(i)}};
            const QJsonObject frame{{"type", "new_message"}, {"message", message}};
            out.frames << QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
            out.messages << *Message::fromJson(message);
        }
        return out;
    }();
    return e;
}

void BM_EventPathNewMessage10k(benchmark::State& state) {
    const Events& e = events();
    const QList<ChatListItem> rows = chatRows(kChats);
    for (auto _ : state) {
        state.PauseTiming();
        auto service = std::make_unique<ChatService>(freshStorePath());
        service->setChats(rows);
        state.ResumeTiming();
        for (const QString& frame : e.frames)
            service->handleWSJSON(frame);
        state.PauseTiming();
        benchmark::DoNotOptimize(service->chats().first().messageSeq);
        service.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_StoreInsert10k(benchmark::State& state) {
    const Events& e = events();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<MessageStore>(freshStorePath());
        state.ResumeTiming();
        for (const Message& m : e.messages)
            store->insertMessage(m);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_SortChatList5000(benchmark::State& state) {
    const QList<ChatListItem> sorted = chatRows(kBigList);
    for (auto _ : state) {
        state.PauseTiming();
        QList<ChatListItem> rows = sorted;
        rows.detach();
        // One row (deep in the list) gets the newest activity.
        rows[kBigList / 2].lastMessageAt = stamp(1000000);
        state.ResumeTiming();
        ChatOrdering::sortChatList(rows);
        benchmark::DoNotOptimize(rows.first().id);
    }
}

void BM_ServiceResortChats5000(benchmark::State& state) {
    ChatService service(freshStorePath());
    service.setChats(chatRows(kBigList));
    qint64 t = 1000000;
    for (auto _ : state) {
        // The unpinned row at the bottom becomes the most recent and moves up.
        const QString id = service.chats().last().id;
        const QString at = stamp(++t);
        service.modifyChat(id, [&at](ChatListItem& c) { c.lastMessageAt = at; });
        service.sortChats();
    }
}

BENCHMARK(BM_EventPathNewMessage10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StoreInsert10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SortChatList5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceResortChats5000)->Unit(benchmark::kMicrosecond);

}  // namespace

// Log lines are formatted as in the application but not written out: what a
// terminal or the journal costs is not the chat service's.
void discardMessages(QtMsgType, const QMessageLogContext&, const QString& text) { benchmark::DoNotOptimize(text.size()); }

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!qEnvironmentVariableIsSet("BRELO_BENCH_LOG"))
        qInstallMessageHandler(discardMessages);
    UserDefaults::standard().useFile(tempDir().path() + "/defaults.json");
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::optional<double> path = reporter.median("BM_EventPathNewMessage10k");      // ms
    const std::optional<double> inserts = reporter.median("BM_StoreInsert10k");          // ms
    const std::optional<double> sort = reporter.median("BM_SortChatList5000");           // us
    const std::optional<double> resort = reporter.median("BM_ServiceResortChats5000");   // us
    std::printf("\n");
    if (path && inserts) {
        std::printf("%-52s %10.0f events/s (%.1f us/event)\n", "event path, 10,000 new_message over 200 chats",
                    kEvents / (*path / 1000.0), *path * 1000.0 / kEvents);
        std::printf("%-52s %10.0f inserts/s (%.1f us/insert)\n", "store inserts of the same messages",
                    kEvents / (*inserts / 1000.0), *inserts * 1000.0 / kEvents);
        std::printf("%-52s %9.2fx (target 3.0x)\n", "event path / store inserts", *path / *inserts);
    }
    if (sort)
        std::printf("%-52s %10.1f us\n", "chat list sort, 5,000 rows", *sort);
    if (resort)
        std::printf("%-52s %10.1f us\n", "service re-sort after one row moved, 5,000 rows", *resort);
    reporter.printRatio("event_path_new_message", "BM_EventPathNewMessage10k", "BM_StoreInsert10k", 3.0);
    return 0;
}
