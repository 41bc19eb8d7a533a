#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>
#include <QtQml/qqmlregistration.h>

// Loudness profiles of voice recordings: a short list of levels in 0...1,
// computed once per address and kept for the process, and a stable
// pseudo-random pattern per message while no real levels are known.
namespace VoiceWaveform {
using Levels = QList<float>;

// The levels cached for an address (as the caller passed it), or nothing.
std::optional<Levels> cached(const QString& urlString);
// Fetches the file (MediaFiles: once for the waveform and the player) and
// has the media process reduce it to levels (AudioLevels there); a cache hit
// returns at once. Nothing on any failure (not cached). A file whose kind is
// not one voice notes come in, or whose reduction failed in the media
// process, is the file's failure (MediaProcess::failure): it is not fetched
// again. A load whose `wanted` says no before the reduction starts (its row
// is gone) is withdrawn and gives nothing.
QCoro::Task<std::optional<Levels>> load(QString urlString, std::function<bool()> wanted = {});
// `bars` levels in 0.2...0.7 from a 64-bit linear congruential generator.
Levels placeholder(qint64 seed, int bars);

void clearCacheForTests();
}  // namespace VoiceWaveform

// How a row of bars fills a width: 2.5-point bars 4 points apart.
namespace WaveformGeometry {
int barCount(double width);
VoiceWaveform::Levels resampled(const VoiceWaveform::Levels& levels, int bars);
// Heights of the bars drawn in a box: max(height × level, 2.5).
QList<double> barHeights(const VoiceWaveform::Levels& levels, double width, double height);
}  // namespace WaveformGeometry

// The bar maths for the QML waveform item.
class WaveformGeometryQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(WaveformGeometry)
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QVariantList barHeights(const QVariantList& levels, double width, double height) const;
};
