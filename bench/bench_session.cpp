// Costs on the request path: decoding user lists, token checks, multipart
// framing and content keys.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include "platform/sha256.h"
#include "platform/json.h"
#include "session/apiclient.h"
#include "session/users.h"
#include "parsefloor.h"
#include "ratioreporter.h"
#include "timedsides.h"

namespace {
// Returns a compact JSON array of n users with ids "0" to n-1 and is_online true for the even
// ones. The same n gives the same bytes, so the floor and the decoder can be timed on identical
// input.
QByteArray userList(int n) {
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(QJsonObject{{"id", QString::number(i)},
                             {"username", QStringLiteral("user_%1").arg(i)},
                             {"first_name", "Ann"},
                             {"last_name", "Lee"},
                             {"avatar_url", "https://media.example/avatars/x"},
                             {"is_online", i % 2 == 0},
                             {"last_seen_at", "2024-05-01T12:30:45.123Z"}});
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// The floor for BM_DecodeUsers. The input is made before the loop, so building it isn't timed, and
// DoNotOptimize keeps the compiler from dropping a result nobody reads.
void BM_ParseAndRead(benchmark::State& state) {
    const QByteArray bytes = userList(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseFloor::parseAndRead(bytes));
    // Counts users, not passes: with Arg(1000), 50 iterations report 50,000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseAndRead)->Arg(1000);

void BM_DecodeUsers(benchmark::State& state) {
    const QByteArray bytes = userList(int(state.range(0)));
    for (auto _ : state) {
        // Parsing stays inside the loop because the floor parses too; moved out, the two timings
        // would no longer cover the same work. The unchecked *doc below relies on userList()
        // writing valid JSON.
        const std::optional<Json::Value> doc = Json::Value::parse(bytes);
        benchmark::DoNotOptimize(Json::decodeList<PublicUser>(*doc, [](const Json::Value& v, QString* e) {
            return PublicUser::fromJson(v, e);
        }));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeUsers)->Arg(1000);

void BM_IsExpiringSoon(benchmark::State& state) {
    const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIiwiZXhwIjo5OTk5OTk5OTk5fQ.c2ln");
    for (auto _ : state)
        benchmark::DoNotOptimize(APIClient::isExpiringSoon(token, 60));
}
BENCHMARK(BM_IsExpiringSoon);

void BM_MultipartBody(benchmark::State& state) {
    const QByteArray data(int(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(APIClient::multipartBody("BoundaryABC", data, "avatar.jpg", "image/jpeg"));
    // Only the payload counts, 1,048,576 bytes a pass for 1 << 20; the framing around it is left
    // out of the throughput.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MultipartBody)->Arg(1 << 20);

void BM_Sha256Hex(benchmark::State& state) {
    const QByteArray data(int(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(sha256Hex(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256Hex)->Arg(1 << 20);
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Decoding 1,000 users against the floor of the same bytes (the
    // project's parse reading every value the decoder reads): the two sides
    // in paired rounds in the same run, and the median of the rounds'
    // ratios counts.
    const QByteArray users = userList(1000);
    // Starts true and is and-ed with each round's result, so one failed round keeps it false to
    // the end.
    bool decoded = true;
    const TimedSides::Paired m = TimedSides::paired(
        61, [&] { benchmark::DoNotOptimize(ParseFloor::parseAndRead(users)); },
        [&] {
            const std::optional<Json::Value> doc = Json::Value::parse(users);
            // A failed parse gives nullopt here instead of dereferencing an empty doc, and the
            // size check below then records the failure.
            const std::optional<QList<PublicUser>> list =
                doc ? Json::decodeList<PublicUser>(
                          *doc, [](const Json::Value& v, QString* e) { return PublicUser::fromJson(v, e); })
                    : std::nullopt;
            decoded = list && list->size() == 1000 && decoded;
        });
    // Leaves before any ratio is printed, since a decode that stopped early or lost users would
    // look fast.
    if (!decoded) {
        std::fprintf(stderr, "decode_users_1000: did not decode\n");
        return 1;
    }
    // The times are in milliseconds, so 1.2 prints as 1200.0 us.
    std::printf("\ndecode 1,000 users %.1f us, its floor %.1f us (%d paired rounds)\n", m.subject * 1000,
                m.reference * 1000, m.rounds);
    TimedSides::printRatio("decode_users_1000", m.ratio, 1.5);
    return 0;
}
