/*
 * Records a voice note through a GStreamer pipeline into a temporary file and hands it back as
 * bytes in memory. start() builds the pipeline and keeps it in a member together with the file
 * path. stop() takes both over, lets the muxer finish on a worker thread, then reads and deletes
 * the file, while cancel() and the destructor discard both. A timer refreshes the elapsed time in
 * between. Pipeline and path are set and cleared as a pair, and the pipeline has to be stopped
 * before its file is read or removed.
 */
#include "media/voicerecorder.h"

#include <gst/gst.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <cmath>
#include <mutex>

#include "media/mediapaths.h"
#include "platform/clock.h"
#include "platform/log.h"

QString formatVoiceDuration(double seconds) {
    // Converting NaN or an infinity to an integer is undefined, so they become 0 before the cast
    // below.
    if (!std::isfinite(seconds))
        seconds = 0;
    const double rounded = std::round(seconds);  // halves away from zero
    const long long total = rounded < 0 ? 0 : static_cast<long long>(rounded);
    // The total is rounded before it is split, so 59.5 becomes 60 and prints as 1:00, not 0:60;
    // 125.4 prints as 2:05.
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

namespace {
constexpr double kTick = 0.1;

// GStreamer records the user's own voice here (and plays nothing of others:
// that is the media process's). Started once; other callers wait for it.
void startGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}
constexpr double kMinimumSeconds = 1.0;
constexpr GstClockTime kFinishTimeout = 2 * GST_SECOND;

// Waits off the main thread for the muxer to finish the file.
bool waitForEnd(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks for up to the timeout and drops messages of other types on the way. A timeout gives
    // null and a failure gives an error message, so just a real end of stream makes this return
    // true.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, kFinishTimeout,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    return ended;
}

// Gives up the caller's reference; null is allowed. GStreamer wants an element in the NULL state
// before its last reference goes, and reaching that state also ends the streaming threads and
// closes the output file.
void release(GstElement* pipeline) {
    if (!pipeline)
        return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}
}  // namespace

VoiceRecorder::VoiceRecorder(QObject* parent) : QObject(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_startedAt)
            return;
        // Measured from the start time instead of adding up ticks, so a late tick leaves no
        // lasting error.
        m_elapsed = m_startedAt->msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
        emit elapsedChanged();
    });
}

// teardown() emits nothing, unlike cancel(), so no slot is called with a recorder that is being
// destroyed.
VoiceRecorder::~VoiceRecorder() { teardown(); }

namespace {
// A sound server's copy of what an output plays: a source to record from,
// but no microphone.
bool isOutputMonitor(GstDevice* device) {
    GstStructure* props = gst_device_get_properties(device);
    if (!props)
        return false;
    // g_strcmp0 accepts null, so a device that lacks this field counts as a microphone, as does
    // one without properties.
    const bool monitor = g_strcmp0(gst_structure_get_string(props, "device.class"), "monitor") == 0;
    gst_structure_free(props);
    return monitor;
}
}  // namespace

QCoro::Task<bool> VoiceRecorder::requestPermission() {
    // Probing devices can block, so it runs on a pool thread; the lambda captures nothing and
    // stays away from the recorder's members.
    QFuture<bool> probe = QtConcurrent::run([] {
        startGstreamer();
        GstDeviceMonitor* monitor = gst_device_monitor_new();
        gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
        bool found = false;
        if (gst_device_monitor_start(monitor)) {
            GList* devices = gst_device_monitor_get_devices(monitor);
            for (GList* d = devices; d && !found; d = d->next)
                found = !isOutputMonitor(GST_DEVICE(d->data));
            // The list and a reference to each device are ours, so all are freed even when the
            // search stopped at the first match.
            g_list_free_full(devices, gst_object_unref);
            gst_device_monitor_stop(monitor);
        }
        gst_object_unref(monitor);
        return found;
    });
    const bool found = co_await probe;
    co_return found;
}

void VoiceRecorder::setRecording(bool on) {
    if (m_isRecording == on)
        return;
    m_isRecording = on;
    emit isRecordingChanged();
}

void VoiceRecorder::stopClock() { m_timer.stop(); }

bool VoiceRecorder::start() {
    if (m_isRecording)
        return false;
    startGstreamer();
    const QString path = MediaPaths::tempDir() + QStringLiteral("/voice-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
    // The source comes from the settings; the rest is fixed: 44.1 kHz mono,
    // AAC at 64 kbit/s, MPEG-4 file.
    const QString description = MediaSettings::audioSource() +
                                QStringLiteral(" ! audioconvert ! audioresample ! audio/x-raw,rate=44100,channels=1"
                                               " ! avenc_aac bitrate=64000 ! mp4mux ! filesink name=out");
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    // The parser can return a pipeline and an error together; either a missing pipeline or an
    // error counts as failure here.
    if (!pipeline || error) {
        Log::ui().error(QStringLiteral("VoiceRecorder: init error %1")
                            .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("no pipeline")));
        if (error)
            g_error_free(error);
        release(pipeline);
        return false;
    }
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // Set as a property rather than written into the description, so spaces or quotes in the path
    // never meet the pipeline syntax.
    g_object_set(out, "location", QFile::encodeName(path).constData(), nullptr);
    gst_object_unref(out);

    GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (change != GST_STATE_CHANGE_FAILURE) {
        // A source that fails to open reports it while the pipeline starts.
        GstBus* bus = gst_element_get_bus(pipeline);
        // A timeout of 0 takes an error already posted without blocking the caller. One posted
        // later stays on the bus until waitForEnd() finds it.
        GstMessage* msg = gst_bus_timed_pop_filtered(bus, 0, GST_MESSAGE_ERROR);
        if (msg) {
            change = GST_STATE_CHANGE_FAILURE;
            gst_message_unref(msg);
        }
        gst_object_unref(bus);
    }
    if (change == GST_STATE_CHANGE_FAILURE) {
        Log::ui().error(QStringLiteral("VoiceRecorder: record() returned false"));
        release(pipeline);
        QFile::remove(path);
        return false;
    }
    // The members change only once the pipeline runs, so a failed start leaves no pipeline or path
    // behind to clean up.
    m_pipeline = pipeline;
    m_filePath = path;
    m_startedAt = QDateTime::currentDateTimeUtc();
    m_elapsed = 0;
    emit elapsedChanged();
    setRecording(true);
    m_timer.start(Clock::scaledMs(kTick));
    return true;
}

double VoiceRecorder::recordedSeconds() const {
    gint64 pos = 0;
    if (m_pipeline && gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &pos) && pos > 0)
        return static_cast<double>(pos) / GST_SECOND;
    return m_startedAt ? m_startedAt->msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0 : 0;
}

QCoro::Task<std::optional<VoiceRecorder::Recording>> VoiceRecorder::stop() {
    stopClock();
    setRecording(false);
    if (!m_pipeline || m_filePath.isEmpty())
        co_return std::nullopt;
    // Ownership moves to locals before the wait below. A cancel(), a new start() or the destructor
    // then finds the members empty and cannot free this pipeline, and the code after the wait uses
    // locals only.
    GstElement* pipeline = m_pipeline;
    const QString path = m_filePath;
    m_pipeline = nullptr;
    m_filePath.clear();
    const double duration = recordedSeconds();
    const double wall = m_startedAt ? m_startedAt->msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0 : 0;
    const double seconds = duration > 0 ? duration : wall;
    // Too short to keep: the file is dropped without waiting for the muxer, as nobody will read
    // it.
    if (seconds < kMinimumSeconds) {
        release(pipeline);
        QFile::remove(path);
        co_return std::nullopt;
    }
    // mp4mux completes the file's index at end of stream, so the event must pass through the whole
    // pipeline before it is stopped; otherwise the file would not be playable.
    gst_element_send_event(pipeline, gst_event_new_eos());
    QFuture<bool> finishing = QtConcurrent::run(waitForEnd, pipeline);
    const bool finished = co_await finishing;
    release(pipeline);
    QFile file(path);
    QByteArray data;
    // An unfinished file is not even opened, and an empty one counts as unread. The bytes are in
    // memory by now, so the file can go in either case.
    const bool read = finished && file.open(QIODevice::ReadOnly) && !(data = file.readAll()).isEmpty();
    file.close();
    QFile::remove(path);
    if (!read)
        co_return std::nullopt;
    co_return Recording{data, seconds};
}

void VoiceRecorder::cancel() {
    stopClock();
    setRecording(false);
    teardown();
}

// Can be called repeatedly: both members are cleared, so a second call, or one after stop() took
// them over, does nothing.
void VoiceRecorder::teardown() {
    release(m_pipeline);
    m_pipeline = nullptr;
    if (!m_filePath.isEmpty())
        QFile::remove(m_filePath);
    m_filePath.clear();
}
