#pragma once
#include <QByteArray>
#include <QList>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// The loudness profile of a recording, worked out in the media process from
// its bytes: a short list of levels in 0...1 (see PeakReducer).
namespace AudioLevels {
using Levels = QList<float>;

// Only this much of a recording is read for its levels; the rest of a longer
// one is not decoded.
inline constexpr int kMaxSeconds = 30 * 60;
// The rate and the channels come from the sender. Rates above this are
// refused, and at most kMaxSamples samples (frames × channels: 30 minutes of
// 48 kHz stereo) are decoded, so a recording claiming many channels at a
// high rate reads a shorter start instead of costing more.
inline constexpr int kMaxRate = 192000;
inline constexpr qint64 kMaxSamples = qint64(kMaxSeconds) * 48000 * 2;
// How long one decode may take, whatever the bytes: past it the decode ends
// and gives nothing. Real time: a bound on the engine.
inline constexpr double kDecodeSeconds = 30.0;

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

struct Result {
    Levels levels;
    // The recording's length as decoded, in seconds; 0 when only its start
    // was read (longer than kMaxSeconds or the sample budget).
    double seconds = 0;
};

// Decodes audio bytes to 32-bit float at the file's own rate and reduces
// channel 0 of its first kMaxSeconds, within `maxSamples` decoded samples;
// nothing for bytes that are not of an allowed kind (refused from their type
// before anything is built; a container's pictures and video are never
// decoded), for a rate above kMaxRate, for bytes whose streams hold no audio
// (found out as soon as the decoder has exposed them all), and for a decode
// still running `deadlineMs` after it started (< 0: kDecodeSeconds).
// Blocking. `owner` keeps the bytes readable while buffers hold them; a
// decode whose `cancelled` is set ends at its next look and gives nothing.
std::optional<Result> decodeAndReduce(const QByteArray& bytes, int buckets, qint64 maxSamples = kMaxSamples,
                                      int deadlineMs = -1, std::shared_ptr<const void> owner = {},
                                      const std::atomic<bool>* cancelled = nullptr);
// Ends the decode under way at its next look, and makes later ones give
// nothing (a process that is leaving).
void stopAll();
}  // namespace AudioLevels
