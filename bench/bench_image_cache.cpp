// The image cache against the bare work it cannot avoid, on the same
// pictures in the same process:
//  - memory_hit: a `cachedImage` hit against `QImage::fromData` of the same
//    160 x 160 JPEG (rows look up every visible avatar in one frame; a hit
//    must do no I/O, decoding or pixel copy);
//  - disk_hit_photo / disk_hit_avatar: `image()` with the memory emptied
//    against reading, decoding and converting the same file (1600 x 1200 and
//    160 x 160 JPEG) to premultiplied ARGB;
//  - decode_bounded_large: `image()` of a 5600 x 5600 JPEG shown at 300 x 300
//    pixels, with the memory emptied, against reading the same file and a
//    bare `QImageReader` decode scaled to 300 x 300.
// Prints `ratio <name> <x> (target <t>)` per pair: the memory hit from the
// medians of nine runs of each side, spread in random order over the run; the
// disk hits from paired rounds (each round one side, then the other, back to
// back; the median of the rounds' ratios); and each the median of five
// processes, with the second-worst process under it. Times are processor
// time of the whole process: the cache decodes on threads of its own while
// the caller waits, and on cores shared with other work the clock on the
// wall reads how long those threads wait for a core (a disk hit's wall time
// thirty times its processor time at moments). The disk hits are timed on
// the clock on the wall too ("..._wall", targets of their own), in the same
// paired rounds, which a wait for a core meets on both sides: what the cache
// itself waits for (the file, its worker's answer) shows there alone.
// The process keeps to one of the cores it was given (the cache works on
// threads of its own, the references on the calling thread): on two cores
// one process read 0.80 and the next 1.52 for the same work.
// Every side checks what it times: a picture that is not on disk or a load
// that comes back empty fails that benchmark, and the run ends with status 1.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "../tests/media/imagefixtures.h"
#include "ratioreporter.h"
#include "timedsides.h"
#include "media/imagecache.h"
#include "platform/config.h"

namespace {

// The pictures an earlier download left on disk, under addresses of the
// service's own media (the only ones the cache loads). The service host is one
// no request can reach, so every picture the cache returns came from its disk.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<ImageCache> cache;
    QByteArray avatarJpeg;
    QByteArray photoJpeg;
    QByteArray largeJpeg;
    const QUrl avatarUrl{Config::baseUrl() + QStringLiteral("/media/avatars/u/160.jpg")};
    const QUrl photoUrl{Config::baseUrl() + QStringLiteral("/media/files/photo.jpg")};
    const QUrl largeUrl{Config::baseUrl() + QStringLiteral("/media/files/large.jpg")};
    QString avatarFile;
    QString photoFile;
    QString largeFile;
    QString error;  // why the fixture is unusable; empty when it is whole

    Fixture() {
        cache = std::make_unique<ImageCache>(dir.path());
        cache->trimFinished().waitForFinished();
        avatarJpeg = ImageFixtures::encode(ImageFixtures::detailedPhoto(160, 160), "jpeg", 85);
        photoJpeg = ImageFixtures::encode(ImageFixtures::detailedPhoto(1600, 1200), "jpeg", 85);
        largeJpeg = ImageFixtures::encode(ImageFixtures::detailedPhoto(5600, 5600), "jpeg", 85);
        avatarFile = cache->diskPath(avatarUrl);
        photoFile = cache->diskPath(photoUrl);
        largeFile = cache->diskPath(largeUrl);
        for (const auto& [url, path, bytes] : {std::tuple{&avatarUrl, &avatarFile, &avatarJpeg},
                                               std::tuple{&photoUrl, &photoFile, &photoJpeg},
                                               std::tuple{&largeUrl, &largeFile, &largeJpeg}})
            if (error.isEmpty())
                error = write(*url, *path, *bytes);
    }
    // Empty when the file is on disk whole.
    static QString write(const QUrl& url, const QString& path, const QByteArray& bytes) {
        if (path.isEmpty())
            return QStringLiteral("the cache refuses %1: no file of it can be on disk").arg(url.toString());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            return QStringLiteral("%1 was not written: %2").arg(path, f.errorString());
        f.close();
        if (QFileInfo(path).size() != bytes.size())
            return QStringLiteral("%1 was not written whole").arg(path);
        return {};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// False (the benchmark marked failed) when the fixture is not whole.
bool usable(benchmark::State& state) {
    const QString& error = fixture().error;
    if (error.isEmpty())
        return true;
    state.SkipWithError(qPrintable(error));
    return false;
}

// False (the benchmark marked failed) when a load came back empty: a side
// that times a failure measures nothing.
bool decoded(benchmark::State& state, const QImage& image, const char* what) {
    if (!image.isNull())
        return true;
    state.SkipWithError((std::string(what) + " came back empty").c_str());
    return false;
}

QImage bareLoad(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void BM_MemoryHit(benchmark::State& state) {
    Fixture& f = fixture();
    if (!usable(state))
        return;
    f.cache->clearMemory();
    if (!decoded(state, QCoro::waitFor(f.cache->image(f.avatarUrl)), "the avatar from disk"))
        return;
    for (auto _ : state) {
        const QImage hit = f.cache->cachedImage(f.avatarUrl);
        if (!decoded(state, hit, "the memory hit"))
            break;
        benchmark::DoNotOptimize(hit);
    }
}

void BM_FromDataAvatar(benchmark::State& state) {
    if (!usable(state))
        return;
    const QByteArray& bytes = fixture().avatarJpeg;
    for (auto _ : state) {
        const QImage image = QImage::fromData(bytes);
        if (!decoded(state, image, "the avatar's decode"))
            break;
        benchmark::DoNotOptimize(image);
    }
}

void diskHit(benchmark::State& state, const QUrl& url, QSize box = {}) {
    Fixture& f = fixture();
    if (!usable(state))
        return;
    for (auto _ : state) {
        f.cache->clearMemory();
        const QImage image = QCoro::waitFor(f.cache->image(url, box));
        if (!decoded(state, image, "the picture from disk"))
            break;
        benchmark::DoNotOptimize(image);
    }
}

void BM_DiskHitPhoto(benchmark::State& state) { diskHit(state, fixture().photoUrl); }
void BM_DiskHitAvatar(benchmark::State& state) { diskHit(state, fixture().avatarUrl); }

void bareFile(benchmark::State& state, const QString& path) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        const QImage image = bareLoad(path);
        if (!decoded(state, image, "the bare load"))
            break;
        benchmark::DoNotOptimize(image);
    }
}
void BM_BarePhoto(benchmark::State& state) { bareFile(state, fixture().photoFile); }
void BM_BareAvatar(benchmark::State& state) { bareFile(state, fixture().avatarFile); }

const QSize kShown(300, 300);

void BM_DecodeBoundedLarge(benchmark::State& state) { diskHit(state, fixture().largeUrl, kShown); }

QImage bareScaledLoad(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setScaledSize(kShown);
    return reader.read();
}

void BM_BareScaledLarge(benchmark::State& state) {
    if (!usable(state))
        return;
    for (auto _ : state) {
        const QImage image = bareScaledLoad(fixture().largeFile);
        if (!decoded(state, image, "the bare scaled decode"))
            break;
        benchmark::DoNotOptimize(image);
    }
}

BENCHMARK(BM_MemoryHit)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_FromDataAvatar)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DiskHitPhoto)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BarePhoto)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DiskHitAvatar)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BareAvatar)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DecodeBoundedLarge)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BareScaledLarge)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// One process's runs: its ratio lines, and status 1 when a side failed.
int runHere(int argc, char** argv) {
    std::vector<char*> args = RatioReporter::busyMachineArgs(argc, argv);
    benchmark::Initialize(&argc, args.data());
    RatioReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The disk hits against their bare loads in paired rounds: each round
    // times one side and then the other back to back, and the median of the
    // rounds' ratios counts (the runs above, even interleaved, met bursts of
    // load on one side: 11 to 17 ms for the same decode within a process).
    bool loaded = true;
    const auto diskHitOf = [&](const QUrl& url, QSize box) {
        return [&loaded, url, box] {
            fixture().cache->clearMemory();
            loaded = !QCoro::waitFor(fixture().cache->image(url, box)).isNull() && loaded;
        };
    };
    const auto bareOf = [&](const QString& path) {
        return [&loaded, path] { loaded = !bareLoad(path).isNull() && loaded; };
    };
    const auto bareScaled = [&loaded] { loaded = !bareScaledLoad(fixture().largeFile).isNull() && loaded; };
    struct Pair {
        const char* name;
        std::function<void()> subject, reference;
        double target;
        double wallTarget;
    };
    const Pair pairs[] = {
        {"disk_hit_photo", diskHitOf(fixture().photoUrl, {}), bareOf(fixture().photoFile), 1.25, 1.35},
        {"disk_hit_avatar", diskHitOf(fixture().avatarUrl, {}), bareOf(fixture().avatarFile), 2.0, 2.0},
        {"decode_bounded_large", diskHitOf(fixture().largeUrl, kShown), bareScaled, 1.2, 1.35},
    };
    // The same pairs on the clock on the wall too: a disk hit waits for the
    // file and for the cache's worker, which processor time cannot see.
    std::vector<std::pair<const Pair*, TimedSides::Paired>> measured, measuredWall;
    if (fixture().error.isEmpty())
        for (const Pair& p : pairs) {
            measured.emplace_back(&p, TimedSides::paired(31, p.reference, p.subject));
            measuredWall.emplace_back(&p, TimedSides::paired(31, p.reference, p.subject, 2, TimedSides::wallMs));
        }
    if (!loaded) {
        std::fprintf(stderr, "bench_image_cache: a paired load came back empty\n");
        return 1;
    }
    std::printf("\n");
    for (const auto& [p, m] : measured)
        std::printf("%s: %.1f us against %.1f us, %.2fx (%d paired rounds of %d calls)\n", p->name, m.subject * 1000,
                    m.reference * 1000, m.ratio, m.rounds, m.calls);
    for (const auto& [p, m] : measuredWall)
        std::printf("%s on the wall clock: %.1f us against %.1f us, %.2fx (%d paired rounds of %d calls)\n", p->name,
                    m.subject * 1000, m.reference * 1000, m.ratio, m.rounds, m.calls);
    reporter.printRatio("memory_hit", "BM_MemoryHit", "BM_FromDataAvatar", 0.05);
    for (const auto& [p, m] : measured)
        TimedSides::printRatio(p->name, m.ratio, p->target);
    for (const auto& [p, m] : measuredWall)
        TimedSides::printRatio((std::string(p->name) + "_wall").c_str(), m.ratio, p->wallTarget);
    fixture().cache.reset();
    // A side that failed has no time: its ratio is missing, and the run fails.
    for (const std::string& failed : reporter.failed)
        std::fprintf(stderr, "bench_image_cache: %s failed\n", failed.c_str());
    return reporter.failed.empty() ? 0 : 1;
}

constexpr const char* kOneProcessArg = "--one-process";
constexpr int kProcesses = 5;

}  // namespace

int main(int argc, char** argv) {
    // The cache decodes on its workers, the references on this thread: each
    // process and its children keep to one core, so both sides meet the same.
    TimedSides::keepToOneCore();
    // Pictures only: no display is needed, nor asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A service host no request reaches: a picture can only come from disk.
    Config::setServiceHost(QStringLiteral("bench.invalid"));
    QGuiApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], kOneProcessArg) == 0) {
        argv[1] = argv[0];
        return runHere(argc - 1, argv + 1);
    }
    // A disk hit hands the picture to the cache's worker and back: within a
    // process its time is steady (nine runs within 1 %), between processes it
    // is not (the avatar's ratio 1.15, 1.81 and 2.10 in three processes on
    // the same two cores), as it depends on where the worker and the caller
    // were placed. Several processes run the same benchmarks, one after the
    // other, and the median of their ratios counts.
    std::map<std::string, std::vector<double>> ratios;
    std::map<std::string, std::string> targets;
    QStringList passed{QString::fromLatin1(kOneProcessArg)};
    for (int i = 1; i < argc; ++i)
        passed << QString::fromLocal8Bit(argv[i]);
    for (int p = 0; p < kProcesses; ++p) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), passed);
        if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "bench_image_cache: process %d failed\n", p + 1);
            return 1;
        }
        // Each process's table as it printed it; its ratio lines are named
        // as that process's, so that the medians below are the only ratio lines.
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            std::printf("%s%s\n", line.startsWith("ratio ") ? "process " : "", line.constData());
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 5 && parts[0] == "ratio") {
                ratios[parts[1].toStdString()].push_back(parts[2].toDouble());
                targets[parts[1].toStdString()] = parts[4].chopped(1).toStdString();
            }
        }
    }
    // Each median with the second-worst process under it: a median of five
    // hides two processes that went wrong.
    std::printf("\nthe medians of %d processes:\n", kProcesses);
    for (auto& [name, values] : ratios) {
        std::sort(values.begin(), values.end());
        std::printf("ratio %s %.3f (target %s)\n", name.c_str(), values[values.size() / 2], targets[name].c_str());
        std::printf("  second-worst process %.3f\n", TimedSides::secondWorst(values));
    }
    return 0;
}
