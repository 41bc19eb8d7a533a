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
// Prints `ratio <name> <x> (target <t>)` per pair (medians with repetitions).

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoroTask>
#include <QFile>
#include <QImageReader>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <optional>

#include "../tests/media/imagefixtures.h"
#include "ratioreporter.h"
#include "media/imagecache.h"

namespace {

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<ImageCache> cache;
    QByteArray avatarJpeg;
    QByteArray photoJpeg;
    QByteArray largeJpeg;
    const QUrl avatarUrl{QStringLiteral("https://bench.invalid/avatars/u/160.jpg")};
    const QUrl photoUrl{QStringLiteral("https://bench.invalid/files/photo.jpg")};
    const QUrl largeUrl{QStringLiteral("https://bench.invalid/files/large.jpg")};
    QString avatarFile;
    QString photoFile;
    QString largeFile;

    Fixture() {
        cache = std::make_unique<ImageCache>(dir.path());
        cache->trimFinished().waitForFinished();
        avatarJpeg = ImageFixtures::encode(ImageFixtures::detailedPhoto(160, 160), "jpeg", 85);
        photoJpeg = ImageFixtures::encode(ImageFixtures::detailedPhoto(1600, 1200), "jpeg", 85);
        largeJpeg = ImageFixtures::encode(ImageFixtures::detailedPhoto(5600, 5600), "jpeg", 85);
        // What an earlier download left on disk.
        avatarFile = cache->diskPath(avatarUrl);
        photoFile = cache->diskPath(photoUrl);
        largeFile = cache->diskPath(largeUrl);
        write(avatarFile, avatarJpeg);
        write(photoFile, photoJpeg);
        write(largeFile, largeJpeg);
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

QImage bareLoad(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void BM_MemoryHit(benchmark::State& state) {
    Fixture& f = fixture();
    f.cache->clearMemory();
    QCoro::waitFor(f.cache->image(f.avatarUrl));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.cache->cachedImage(f.avatarUrl));
}

void BM_FromDataAvatar(benchmark::State& state) {
    const QByteArray& bytes = fixture().avatarJpeg;
    for (auto _ : state)
        benchmark::DoNotOptimize(QImage::fromData(bytes));
}

void diskHit(benchmark::State& state, const QUrl& url) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.cache->clearMemory();
        benchmark::DoNotOptimize(QCoro::waitFor(f.cache->image(url)));
    }
}

void BM_DiskHitPhoto(benchmark::State& state) { diskHit(state, fixture().photoUrl); }
void BM_DiskHitAvatar(benchmark::State& state) { diskHit(state, fixture().avatarUrl); }

void BM_BarePhoto(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bareLoad(fixture().photoFile));
}
void BM_BareAvatar(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(bareLoad(fixture().avatarFile));
}

const QSize kShown(300, 300);

void BM_DecodeBoundedLarge(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.cache->clearMemory();
        benchmark::DoNotOptimize(QCoro::waitFor(f.cache->image(f.largeUrl, kShown)));
    }
}

void BM_BareScaledLarge(benchmark::State& state) {
    for (auto _ : state) {
        QFile file(fixture().largeFile);
        file.open(QIODevice::ReadOnly);
        QByteArray bytes = file.readAll();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setScaledSize(kShown);
        benchmark::DoNotOptimize(reader.read());
    }
}

BENCHMARK(BM_MemoryHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromDataAvatar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskHitPhoto)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePhoto)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DiskHitAvatar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareAvatar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeBoundedLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareScaledLarge)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Pictures only: no display is needed, nor asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    reporter.printRatio("memory_hit", "BM_MemoryHit", "BM_FromDataAvatar", 0.05);
    reporter.printRatio("disk_hit_photo", "BM_DiskHitPhoto", "BM_BarePhoto", 1.25);
    reporter.printRatio("disk_hit_avatar", "BM_DiskHitAvatar", "BM_BareAvatar", 2.0);
    reporter.printRatio("decode_bounded_large", "BM_DecodeBoundedLarge", "BM_BareScaledLarge", 1.2);
    fixture().cache.reset();
    return 0;
}
