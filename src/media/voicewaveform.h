#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>
#include <vector>
#include <QtQml/qqmlregistration.h>

// Loudness profiles of voice recordings: a short list of levels in 0...1,
// computed once per address and kept for the process, and a stable
// pseudo-random pattern per message while no real levels are known.
namespace VoiceWaveform {
using Levels = QList<float>;

// The levels cached for an address (as the caller passed it), or nothing.
std::optional<Levels> cached(const QString& urlString);
// Fetches the file through the application's network manager and reduces it
// to levels; a cache hit returns at once. Nothing on any failure (not cached).
QCoro::Task<std::optional<Levels>> load(QString urlString);
// `bars` levels in 0.2...0.7 from a 64-bit linear congruential generator.
Levels placeholder(qint64 seed, int bars);

// Only this much of a recording is read for its levels; the rest of a longer
// one is not decoded.
inline constexpr int kMaxSeconds = 30 * 60;
// The rate and the channels come from the sender. Rates above this are
// refused, and at most kMaxSamples samples (frames × channels: 30 minutes of
// 48 kHz stereo) are decoded, so a recording claiming many channels at a
// high rate reads a shorter start instead of costing more.
inline constexpr int kMaxRate = 192000;
inline constexpr qint64 kMaxSamples = qint64(kMaxSeconds) * 48000 * 2;

// Levels of a stream of samples reduced as they arrive, in constant memory.
// The levels are the peaks of windows of frames / buckets frames (at least
// one) of channel 0, normalised to the loudest window and shaped by a square
// root: silence gives 0.08, the loudest window 1.0. The samples are kept as
// peaks of short runs of frames, at most `maxRuns` of them; when they are
// full, neighbouring runs merge. A window takes the peaks of the runs it
// touches, so the levels are exact while a stream has at most `maxRuns`
// frames and otherwise off by at most one run at a window's edges.
class PeakReducer {
public:
    static constexpr int kMaxRuns = 1 << 16;
    explicit PeakReducer(int maxRuns = kMaxRuns);
    // Channel 0 of `frames` interleaved frames.
    void add(const float* samples, qint64 frames, int channels = 1);
    qint64 frames() const { return m_frames; }
    Levels levels(int buckets) const;

private:
    void closeRun();
    std::vector<float> m_runs;
    qint64 m_runFrames = 1;
    float m_peak = 0;
    qint64 m_inRun = 0;
    qint64 m_frames = 0;
    int m_maxRuns;
};

// How long one decode may take, whatever the bytes: past it the decode ends
// and gives nothing. Real time, like the player's wait for its pipeline: a
// bound on the engine, not a wait of the application's own.
inline constexpr double kDecodeSeconds = 30.0;
// How long quitting the application waits for the decode under way (real
// time); it is told to stop first, and decodes still queued do not start.
inline constexpr double kExitWaitSeconds = 2.0;

// Decodes audio bytes to 32-bit float at the file's own rate and reduces
// channel 0 of its first kMaxSeconds, within `maxSamples` decoded samples;
// nothing for bytes that are not audio (refused from their type before
// anything is built; a container's pictures and video are never decoded),
// for a rate above kMaxRate, for bytes whose streams hold no audio (found out
// as soon as the decoder has exposed them all), and for a decode still
// running `deadlineMs` after it started (< 0: kDecodeSeconds).
// Blocking: call it off the main thread (load() runs it on a thread of the
// waveforms' own, never on Qt's global pool, which the attachment sends use).
std::optional<Levels> decodeAndReduce(const QByteArray& bytes, int buckets, qint64 maxSamples = kMaxSamples,
                                      int deadlineMs = -1);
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
