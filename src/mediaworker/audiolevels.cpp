#include "mediaworker/audiolevels.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "mediaworker/mediagst.h"

namespace AudioLevels {
namespace {
std::atomic<bool> g_quitting{false};
}

void stopAll() { g_quitting = true; }

PeakReducer::PeakReducer(int maxRuns) : m_maxRuns(std::max(2, maxRuns & ~1)) { m_runs.reserve(size_t(m_maxRuns)); }

void PeakReducer::add(const float* samples, qint64 frames, int channels) {
    const qint64 stride = std::max(1, channels);
    qint64 f = 0;
    while (f < frames) {
        const qint64 take = std::min(frames - f, m_runFrames - m_inRun);
        float peak = m_peak;
        const float* p = samples + f * stride;
        for (qint64 i = 0; i < take; ++i, p += stride)
            peak = std::max(peak, std::fabs(*p));
        m_peak = peak;
        m_inRun += take;
        m_frames += take;
        f += take;
        if (m_inRun == m_runFrames)
            closeRun();
    }
}

void PeakReducer::closeRun() {
    m_runs.push_back(m_peak);
    m_peak = 0;
    m_inRun = 0;
    if (int(m_runs.size()) < m_maxRuns)
        return;
    // Full: every two neighbouring runs become one of twice the length.
    for (size_t i = 0; i < m_runs.size() / 2; ++i)
        m_runs[i] = std::max(m_runs[2 * i], m_runs[2 * i + 1]);
    m_runs.resize(m_runs.size() / 2);
    m_runFrames *= 2;
}

Levels PeakReducer::levels(int buckets) const {
    Levels peaks;
    if (m_frames <= 0 || buckets <= 0)
        return peaks;
    const qint64 step = std::max<qint64>(1, m_frames / buckets);
    const qint64 closed = qint64(m_runs.size());
    auto runPeak = [&](qint64 j) { return j < closed ? m_runs[size_t(j)] : m_peak; };
    peaks.reserve(static_cast<qsizetype>((m_frames + step - 1) / step));
    float loudest = 0;
    for (qint64 start = 0; start < m_frames; start += step) {
        const qint64 end = std::min(start + step, m_frames);
        float peak = 0;
        for (qint64 j = start / m_runFrames; j <= (end - 1) / m_runFrames; ++j)
            peak = std::max(peak, runPeak(j));
        peaks.append(peak);
        loudest = std::max(loudest, peak);
    }
    for (float& v : peaks) {
        if (loudest > 0)
            v = std::min(v / loudest, 1.0f);
        v = std::sqrt(v) * 0.92f + 0.08f;
    }
    return peaks;
}

std::optional<Result> decodeAndReduce(const QByteArray& bytes, int buckets, qint64 maxSamples, int deadlineMs,
                                      std::shared_ptr<const void> owner, const std::atomic<bool>* cancelled) {
    if (bytes.isEmpty() || g_quitting)
        return std::nullopt;
    MediaGst::ensureInitialized();
    QElapsedTimer clock;
    clock.start();
    if (deadlineMs < 0)
        deadlineMs = int(kDecodeSeconds * 1000);
    // Bytes that are not audio (a picture, a video) are refused before
    // anything is built, and a container's pictures are never decoded.
    if (!MediaGst::notAudio(bytes).isEmpty())
        return std::nullopt;
    // The sink holds a bounded amount of decoded audio (see below): the
    // decoder waits for the reduction instead of piling samples up in memory.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* sinkElement = gst_element_factory_make("appsink", nullptr);
    MediaGst::DecodedStreams streams;
    if (!convert || !sinkElement) {
        for (GstElement* made : {pipeline, convert, sinkElement})
            if (made)
                gst_object_unref(made);
        return std::nullopt;
    }
    GstCaps* samples = gst_caps_from_string("audio/x-raw,format=F32LE");
    g_object_set(sinkElement, "caps", samples, "sync", FALSE, "max-buffers", guint(4), "drop", FALSE, nullptr);
    gst_caps_unref(samples);
    gst_bin_add_many(GST_BIN(pipeline), convert, sinkElement, nullptr);
    if (!gst_element_link(convert, sinkElement) || !MediaGst::addAudioDecoder(pipeline, bytes, convert, &streams, std::move(owner))) {
        gst_object_unref(pipeline);
        return std::nullopt;
    }
    GstAppSink* sink = GST_APP_SINK(sinkElement);

    // Channel 0 reduced as the samples arrive; what a header says about the
    // length is never trusted.
    PeakReducer reducer;
    // As many buffers as make kQueueBytes at the largest buffer seen: a few
    // of a decoder's huge buffers, or enough small ones that the decoder
    // rarely waits (a short queue makes the two threads take turns buffer by
    // buffer, which costs more than the reduction).
    constexpr qint64 kQueueBytes = 8LL * 1024 * 1024;
    qint64 largestBuffer = 0;
    bool failed = gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
    GstBus* bus = gst_element_get_bus(pipeline);
    bool full = false;
    qint64 rate = 0;
    while (!failed && !full) {
        // Bytes without audio end here at once; anything else ends by its
        // deadline, or when the application quits, at the latest.
        if ((streams.allExposed && streams.audio == 0) || clock.elapsed() > deadlineMs || g_quitting ||
            (cancelled && *cancelled)) {
            failed = true;
            break;
        }
        GstSample* sample = gst_app_sink_try_pull_sample(sink, 50 * GST_MSECOND);
        if (!sample) {
            if (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
                failed = true;  // not audio, or not decodable
                gst_message_unref(msg);
            }
            if (gst_app_sink_is_eos(sink))
                break;
            continue;
        }
        GstAudioInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        const bool known = gst_audio_info_from_caps(&info, gst_sample_get_caps(sample)) && GST_AUDIO_INFO_RATE(&info) > 0;
        if (known && GST_AUDIO_INFO_RATE(&info) > kMaxRate) {
            failed = true;
        } else if (known && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int channels = std::max(1, GST_AUDIO_INFO_CHANNELS(&info));
            rate = GST_AUDIO_INFO_RATE(&info);
            const qint64 limit = std::min(qint64(kMaxSeconds) * GST_AUDIO_INFO_RATE(&info),
                                          std::max<qint64>(1, maxSamples / channels));
            const qint64 frames = qint64(map.size / (sizeof(float) * static_cast<size_t>(channels)));
            if (qint64(map.size) > largestBuffer) {
                largestBuffer = qint64(map.size);
                g_object_set(sinkElement, "max-buffers", guint(std::clamp<qint64>(kQueueBytes / largestBuffer, 4, 1024)),
                             nullptr);
            }
            const qint64 take = std::min(frames, limit - reducer.frames());
            reducer.add(reinterpret_cast<const float*>(map.data), take, channels);
            full = reducer.frames() >= limit;
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    if (!full) {
        if (GstMessage* errorMessage = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            failed = true;
            gst_message_unref(errorMessage);
        }
    }
    gst_object_unref(bus);
    // No streaming thread runs once stopped: `streams` may go.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (failed || reducer.frames() == 0)
        return std::nullopt;
    Result result;
    result.levels = reducer.levels(buckets);
    if (!full && rate > 0)
        result.seconds = double(reducer.frames()) / double(rate);
    return result;
}

}  // namespace AudioLevels
