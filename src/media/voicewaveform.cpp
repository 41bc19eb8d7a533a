/*
 * Supplies the levels behind a voice note's waveform and turns them into bar heights. load()
 * answers from a cache kept per address, or else fetches the file, has the media process reduce it
 * and stores the result; placeholder() makes a repeatable pattern from a seed. The geometry part
 * works out how many bars fit a width, stretches or shrinks the levels to that count and scales
 * them to the height, with a thin QML wrapper on top. The cache has no lock, so its users must
 * share one thread.
 */
#include "media/voicewaveform.h"

#include <QHash>
#include <algorithm>
#include <cmath>

#include "media/mediabytes.h"
#include "media/mediafiles.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "media/mediaprocess.h"
#include "media/voiceplayer.h"
#include "platform/futureresult.h"

namespace {
// A target, not an exact count: the reducer rounds its step down, so 1000 frames give a step of 20
// and 50 levels.
constexpr int kBuckets = 48;

QHash<QString, VoiceWaveform::Levels>& cache() {
    static QHash<QString, VoiceWaveform::Levels> map;
    return map;
}

}  // namespace

namespace VoiceWaveform {
std::optional<Levels> cached(const QString& urlString) {
    auto it = cache().constFind(urlString);
    if (it == cache().constEnd())
        return std::nullopt;
    return *it;
}

void clearCacheForTests() { cache().clear(); }

Levels placeholder(qint64 seed, int bars) {
    Levels out;
    if (bars <= 0)
        return out;
    out.reserve(bars);
    quint64 state = seed == 0 ? 0x9E3779B97F4A7C14ULL : (static_cast<quint64>(seed) ^ 0x9E3779B97F4A7C15ULL);
    for (int i = 0; i < bars; ++i) {
        // Unsigned overflow is the generator's modulus of 2^64. The low bits of such a generator
        // repeat quickly, so the value is taken from higher ones.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const float unit = static_cast<float>((state >> 33) & 0xFFFF) / 65535.0f;
        out.append(unit * 0.5f + 0.2f);
    }
    return out;
}

QCoro::Task<std::optional<Levels>> load(QString urlString, std::function<bool()> wanted) {
    if (std::optional<Levels> hit = cached(urlString))
        co_return hit;
    if (!MediaPaths::fetchable(urlString))
        co_return std::nullopt;
    const QString file = MediaProcess::fileKey(urlString);
    if (MediaProcess::shared().failureOf(file))
        co_return std::nullopt;
    // A fetch that ended without a result gives nothing, and is tried again
    // at the next binding. The fetched file is the player's too.
    const QFuture<MediaFiles::File> fetching = MediaFiles::get(urlString, MediaLimits::kVoiceBytes);
    const std::optional<MediaFiles::File> fetched = co_await FutureResult::of(fetching);
    // Asked again after the wait, since the row may have gone while the file was being fetched.
    if (!fetched || !fetched->ok() || (wanted && !wanted()))
        co_return std::nullopt;
    const QFuture<MediaProcess::LevelsResult> reducing =
        MediaProcess::shared().levels(file, fetched->bytes, kBuckets, std::move(wanted));
    const std::optional<MediaProcess::LevelsResult> reduced = co_await FutureResult::of(reducing);
    if (!reduced || !reduced->ok)
        co_return std::nullopt;
    cache().insert(urlString, reduced->levels);
    // decodeAndReduce() fills in a length only when decoding was not cut off at its limit, so just
    // a positive one reaches the player.
    if (reduced->seconds > 0)
        VoicePlayer::shared().noteFileDuration(urlString, reduced->seconds);
    co_return reduced->levels;
}
}  // namespace VoiceWaveform

namespace WaveformGeometry {
int barCount(double width) {
    if (!(width > 0))
        return 0;
    // The last bar needs no gap after it, hence the added 1.5: a width of 100 gives 101.5 / 4, so
    // 25 bars covering 98.5 points. A very narrow box still gets one.
    return std::max(1, static_cast<int>(std::floor((width + 1.5) / 4.0)));
}

VoiceWaveform::Levels resampled(const VoiceWaveform::Levels& levels, int bars) {
    const int m = static_cast<int>(levels.size());
    if (m == 0)
        return VoiceWaveform::Levels(bars, 0.06f);
    if (m == bars)
        return levels;
    VoiceWaveform::Levels out;
    out.reserve(bars);
    for (int i = 0; i < bars; ++i) {
        const int start = static_cast<int>((static_cast<qint64>(i) * m) / bars);
        int end = static_cast<int>((static_cast<qint64>(i + 1) * m) / bars);
        // At least one level per bar, which also keeps the division below from hitting zero. With
        // 48 levels and 25 bars, bar 1 averages levels 1 and 2; with 2 levels and 4 bars, each
        // level is used twice.
        end = std::min(std::max(end, start + 1), m);
        float sum = 0;
        for (int j = start; j < end; ++j)
            sum += levels[j];
        out.append(sum / static_cast<float>(end - start));
    }
    return out;
}

QList<double> barHeights(const VoiceWaveform::Levels& levels, double width, double height) {
    QList<double> out;
    const int n = barCount(width);
    if (n == 0 || !(height > 0))
        return out;
    // Without levels this gives a flat row: 0.06 of a height of 30 is 1.8, raised to 2.5.
    for (float v : resampled(levels, n))
        out.append(std::max(height * static_cast<double>(v), 2.5));
    return out;
}
}  // namespace WaveformGeometry

QVariantList WaveformGeometryQml::barHeights(const QVariantList& levels, double width, double height) const {
    VoiceWaveform::Levels values;
    values.reserve(levels.size());
    // A value that does not convert becomes 0 and is drawn at the minimum height.
    for (const QVariant& v : levels)
        values.append(v.toFloat());
    QVariantList out;
    for (double h : WaveformGeometry::barHeights(values, width, height))
        out.append(h);
    return out;
}
