#include "calls/webrtcclient.h"

#define GST_USE_UNSTABLE_API
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoroSignal>
#include <QMutex>
#include <QPointer>
#include <QScopeGuard>
#include <atomic>
#include <mutex>

#include "calls/capturewatch.h"
#include "calls/dtlsfingerprint.h"
#include "calls/latepackets.h"
#include "calls/sdptext.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace {
// Every peer sends RTCP reports at least every 7.5 s while the connection
// lives, also while it sends no audio (muted, on hold); nothing at all for
// longer means the connection is gone.
constexpr double kPeerSilenceSeconds = 10.0;
constexpr double kWatchdogTickSeconds = 0.25;
// What the jitter buffers hold back: enough for the jitter of ordinary
// networks, short enough for a conversation.
constexpr guint kJitterBufferMs = 100;
// What the sound server (or the device) holds for a capture thread that a
// busy machine holds up: a second. Beyond it the source overruns: it skips
// whole segments and stamps what it reads next ahead of the clock, which
// the connection's clock sync then holds back while the source overruns
// again, so a machine busy as the process goes on after a stop lost most of
// the user's sound for seconds. What waited in it longer than the watch
// allows is never sent (see CaptureWatch), so a bigger buffer costs only
// reading past stale sound, at once, after a stall.
constexpr qint64 kCaptureBufferUs = 1000000;
// The watch over an open microphone (see CaptureWatch): its window, and how
// long the first sound may take.
constexpr double kCaptureWindowSeconds = 2.0;
constexpr double kCaptureFirstSoundSeconds = 3.0;

std::atomic<bool> g_dropAll{false};

WebRTCAudioSettings& settingsStore() {
    static WebRTCAudioSettings s;
    return s;
}

void ensureGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// The result of one webrtcbin promise, carried to the main thread.
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    bool ok = false;
    QString sdp;
    QString error;
signals:
    void replied();
};

}  // namespace

// Links a promise to its waiter; the waiter is cleared (under the lock) by
// the main thread once it has its answer.
struct WebRTCClient::OpSlot {
    QMutex mutex;
    ReplyWaiter* waiter = nullptr;
    bool describes = false;
    bool isOffer = false;

    bool delivered = false;  // one answer only: the waiter resumes its coroutine once

    void deliver(bool ok, const QString& sdp, const QString& error) {
        QMutexLocker lock(&mutex);
        if (!waiter || delivered)
            return;
        delivered = true;
        ReplyWaiter* w = waiter;
        QMetaObject::invokeMethod(
            w,
            [w, ok, sdp, error] {
                w->ok = ok;
                w->sdp = sdp;
                w->error = error;
                emit w->replied();
            },
            Qt::QueuedConnection);
    }
};

namespace {
using OpSlot = WebRTCClient::OpSlot;

void onPromise(GstPromise* promise, gpointer data) {
    auto& slot = *static_cast<std::shared_ptr<OpSlot>*>(data);
    bool ok = false;
    QString sdp, error;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply && gst_structure_has_field(reply, "error")) {
            GError* e = nullptr;
            gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
            error = e ? QString::fromUtf8(e->message) : QStringLiteral("unknown error");
            g_clear_error(&e);
        } else if (slot->describes) {
            GstWebRTCSessionDescription* desc = nullptr;
            if (reply)
                gst_structure_get(reply, slot->isOffer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                                  &desc, nullptr);
            if (desc) {
                gchar* text = gst_sdp_message_as_text(desc->sdp);
                sdp = QString::fromUtf8(text);
                g_free(text);
                gst_webrtc_session_description_free(desc);
                ok = true;
            }
        } else {
            ok = true;
        }
    } else {
        error = QStringLiteral("interrupted");
    }
    gst_promise_unref(promise);
    slot->deliver(ok, sdp, error);
}

void deleteSlot(gpointer data) { delete static_cast<std::shared_ptr<OpSlot>*>(data); }

// Opus on RTP is always described as two channels ("OPUS/48000/2"). The
// channel count is part of the preference, so an offer made before the
// sending branch has negotiated its caps still names it.
GstCaps* opusCaps(int pt) {
    return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING,
                               "OPUS", "clock-rate", G_TYPE_INT, 48000, "encoding-params", G_TYPE_STRING, "2",
                               "payload", G_TYPE_INT, pt, nullptr);
}

// What a call's audio goes through, chosen when its pipeline is built.
struct AudioRoute {
    enum class Input { SoundServer, Auto, TestTone, Silence };
    enum class Output { SoundServer, Auto, Meter };
    Input input = Input::Silence;
    Output output = Output::Meter;
    bool hasMicrophone = false;
    bool hasSoundOutput = false;
    // Without a sound server: the microphone a device provider listed (a
    // reference), whose own element captures it.
    GstDevice* microphoneDevice = nullptr;
};

// The sound server's devices: reachable at all, a source that is not a
// monitor of an output, an output that is not the server's stand-in sink.
struct ServerDevices {
    bool reachable = false;
    bool microphone = false;
    bool output = false;
};

// Whether the sound server answers: its output element can connect.
bool soundServerAnswers() {
    GstElement* probe = gst_element_factory_make("pulsesink", nullptr);
    if (!probe)
        return false;
    const bool ok = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    gst_element_set_state(probe, GST_STATE_NULL);
    gst_object_unref(probe);
    return ok;
}

// Which devices a list holds, by the sound server's rules when `server`;
// the first microphone goes to `first` (a reference) when asked.
void judgeDevices(GList* devices, bool server, bool* microphone, bool* output, GstDevice** first = nullptr) {
    for (GList* l = devices; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        GstStructure* props = gst_device_get_properties(device);
        const char* deviceClass = props ? gst_structure_get_string(props, "device.class") : nullptr;
        gchar* internal = nullptr;
        if (server && g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name"))
            g_object_get(device, "internal-name", &internal, nullptr);
        if (gst_device_has_classes(device, "Audio/Source")) {
            if (g_strcmp0(deviceClass, "monitor") != 0) {
                *microphone = true;
                if (first && !*first)
                    *first = GST_DEVICE(gst_object_ref(device));
            }
        } else if (gst_device_has_classes(device, "Audio/Sink")) {
            if (g_strcmp0(internal, "auto_null") != 0)
                *output = true;
        }
        g_free(internal);
        if (props)
            gst_structure_free(props);
    }
}

// The sound server's devices. Its device provider is only asked while the
// server answers, and is started and stopped rather than probed: a probe
// that fails, or one against a server without shared memory, keeps
// descriptors open for good.
ServerDevices probeSoundServer() {
    ServerDevices found;
    found.reachable = soundServerAnswers();
    if (!found.reachable)
        return found;
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("pulsedeviceprovider");
    if (!provider)
        return found;
    if (gst_device_provider_start(provider)) {
        GList* devices = gst_device_provider_get_devices(provider);
        judgeDevices(devices, true, &found.microphone, &found.output);
        g_list_free_full(devices, gst_object_unref);
        gst_device_provider_stop(provider);
    }
    gst_object_unref(provider);
    return found;
}

// Without a sound server: what the other device providers list.
void probeOtherDevices(bool* microphone, bool* output, GstDevice** firstMicrophone) {
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
    for (GList* l = factories; l; l = l->next) {
        auto* factory = GST_DEVICE_PROVIDER_FACTORY(l->data);
        if (g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "pulsedeviceprovider") == 0)
            continue;
        GstDeviceProvider* provider = gst_device_provider_factory_get(factory);
        if (!provider)
            continue;
        GList* devices = gst_device_provider_get_devices(provider);
        judgeDevices(devices, false, microphone, output, firstMicrophone);
        g_list_free_full(devices, gst_object_unref);
        gst_object_unref(provider);
    }
    gst_plugin_feature_list_free(factories);
}

AudioRoute chooseRoute(const WebRTCAudioSettings& settings) {
    AudioRoute route;
    if (settings.devices == WebRTCAudioSettings::Devices::TestTone) {
        route.input = AudioRoute::Input::TestTone;
        route.output = AudioRoute::Output::Meter;
        route.hasMicrophone = route.hasSoundOutput = true;
        return route;
    }
    const ServerDevices server = probeSoundServer();
    bool microphone = server.microphone, output = server.output;
    if (!server.reachable)
        probeOtherDevices(&microphone, &output, &route.microphoneDevice);
    const auto in = server.reachable ? AudioRoute::Input::SoundServer : AudioRoute::Input::Auto;
    const auto out = server.reachable ? AudioRoute::Output::SoundServer : AudioRoute::Output::Auto;
    route.input = microphone ? in : AudioRoute::Input::Silence;
    route.output = output ? out : AudioRoute::Output::Meter;
    route.hasMicrophone = microphone;
    route.hasSoundOutput = output;
    return route;
}

// A sink that autoaudiosink picks plays received audio as it comes: it must
// not hold the pipeline back waiting for a first buffer.
void playWithoutPreroll(GstBin*, GstElement* child, gpointer) {
    if (GST_OBJECT_FLAG_IS_SET(child, GST_ELEMENT_FLAG_SINK) &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(child), "async"))
        g_object_set(child, "async", FALSE, nullptr);
}

std::atomic<int> g_livePipelines{0};
std::atomic<quint64> g_probeSerial{0};

void pipelineFreed(gpointer, GObject*) { --g_livePipelines; }
}  // namespace

// What webrtcbin's threads share with the client.
struct WebRTCClient::Shared {
    QMutex mutex;
    WebRTCClient* client = nullptr;  // cleared, under the lock, before the client goes
    GstElement* pipeline = nullptr;
    GstElement* receiveFunnel = nullptr;  // where received tracks join the playback branch
    std::atomic<quint64> packetsIn{0};
    std::atomic<quint64> trafficIn{0};  // packets of the verified peer, of any kind
    std::atomic<quint64> packetsOut{0};
    std::atomic<bool> dropIncoming{false};
    std::atomic<double> level{-700.0};

    // The capture. It is opened, closed and restarted only on threads of
    // GStreamer's, under `captureMutex`, which the main thread never takes:
    // a state change of the capture waits for its streaming thread. The main
    // thread says what it wants (`captureWanted`, `captureClosed`) and asks
    // for it to be applied.
    QMutex captureMutex;
    bool captureOpen = false;  // under captureMutex
    std::atomic<bool> captureWanted{false};
    std::atomic<bool> captureClosed{false};  // for good: the client closed
    std::atomic<bool> captureRestarting{false};  // until then nothing goes on
    std::atomic<quint64> captureRestarts{0};
    std::unique_ptr<CaptureWatch> captureWatch;  // judges every captured buffer

    // Received audio judged where it enters the pipeline (its thread only).
    LatePacketFilter latePackets{qint64(kJitterBufferMs) * GST_MSECOND};
    std::atomic<quint64> lateDropped{0};

    // The peer's identity: the fingerprints of its description and, once the
    // DTLS handshake is done, its certificate (both under the lock). Media
    // passes only while `verified`.
    QList<DtlsFingerprint::Line> expected;
    QString remotePem;
    std::atomic<bool> verified{false};
    bool failed = false;  // the failure went out once

    template <class F>
    void post(F&& f) {
        QMutexLocker lock(&mutex);
        if (client)
            QMetaObject::invokeMethod(client, [c = client, f = std::forward<F>(f)] { f(c); }, Qt::QueuedConnection);
    }

    // Checks the certificate against the description (lock held) and tells
    // the client the outcome.
    void judgeLocked() {
        if (remotePem.isEmpty())
            return;
        const DtlsFingerprint::Result result = DtlsFingerprint::verify(remotePem, expected);
        const bool ok = result == DtlsFingerprint::Result::Match && !failed;
        const bool was = verified.exchange(ok);
        if (!client || (ok && was) || (!ok && failed))
            return;
        WebRTCClient* c = client;
        if (ok) {
            QMetaObject::invokeMethod(c, [c] { c->deliverVerified(); }, Qt::QueuedConnection);
        } else {
            failed = true;  // a failed peer stays failed
            const QString reason = DtlsFingerprint::describe(result);
            QMetaObject::invokeMethod(c, [c, reason] { c->deliverVerificationFailure(reason); }, Qt::QueuedConnection);
        }
    }
};

namespace {
using SharedPtr = std::shared_ptr<WebRTCClient::Shared>;

gpointer holdShared(const SharedPtr& s) { return new SharedPtr(s); }
void releaseShared(gpointer data, GClosure* = nullptr) { delete static_cast<SharedPtr*>(data); }
void releaseSharedNotify(gpointer data) { delete static_cast<SharedPtr*>(data); }
SharedPtr& sharedOf(gpointer data) { return *static_cast<SharedPtr*>(data); }

// Received audio, as the jitter buffer hands it on.
GstPadProbeReturn countIncoming(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto& s = sharedOf(data);
    if (!s->verified)
        return GST_PAD_PROBE_DROP;
    ++s->packetsIn;
    return GST_PAD_PROBE_OK;
}

// Whether an audio packet that arrived now is let through (see
// LatePacketFilter). Packets are still encrypted here, but an RTP header is
// not: audio is told from RTCP, STUN and DTLS by its first two bytes.
bool onTime(WebRTCClient::Shared& s, GstBuffer* buffer, qint64 arrivalNs) {
    guint8 header[12];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) < sizeof header)
        return true;
    const bool rtp = (header[0] >> 6) == 2 && !(header[1] >= 192 && header[1] <= 223);
    if (!rtp)
        return true;
    const quint32 timestamp = GST_READ_UINT32_BE(header + 4);
    const quint32 ssrc = GST_READ_UINT32_BE(header + 8);
    if (s.latePackets.accept(ssrc, timestamp, arrivalNs))
        return true;
    ++s.lateDropped;
    return false;
}

// Everything that arrives on the connection (DTLS, audio, RTCP), before it
// is decrypted: what the peer sends while verified tells that it is there.
// Audio that arrives too late to be played in its place is dropped here.
GstPadProbeReturn countTraffic(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& s = sharedOf(data);
    if (s->dropIncoming || g_dropAll)
        return GST_PAD_PROBE_DROP;
    if (!s->verified)
        return GST_PAD_PROBE_OK;
    const qint64 now = qint64(g_get_monotonic_time()) * 1000;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const quint64 count = gst_buffer_list_length(list);
        for (guint i = 0; i < gst_buffer_list_length(list);) {
            if (onTime(*s, gst_buffer_list_get(list, i), now)) {
                ++i;
                continue;
            }
            list = gst_buffer_list_make_writable(list);
            GST_PAD_PROBE_INFO_DATA(info) = list;
            gst_buffer_list_remove(list, i, 1);
        }
        if (count > 0 && s->trafficIn.fetch_add(count) == 0)
            s->post([](WebRTCClient* c) { c->deliverFirstTraffic(); });
        return gst_buffer_list_length(list) > 0 ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
    }
    if (s->trafficIn.fetch_add(1) == 0)
        s->post([](WebRTCClient* c) { c->deliverFirstTraffic(); });
    return onTime(*s, GST_PAD_PROBE_INFO_BUFFER(info), now) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstPadProbeReturn countOutgoing(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto& s = sharedOf(data);
    if (!s->verified)
        return GST_PAD_PROBE_DROP;  // nothing goes out to an unverified peer
    ++s->packetsOut;
    return GST_PAD_PROBE_OK;
}

// Brings the capture to what the client wants: opened, following the
// pipeline's state, or closed (its stream with the sound server, or its
// device, gone). Runs on a thread of GStreamer's.
void applyCapture(GstElement* microphone, gpointer data) {
    auto& s = sharedOf(data);
    QMutexLocker lock(&s->captureMutex);
    const bool open = s->captureWanted && !s->captureClosed;
    if (open == s->captureOpen)
        return;
    s->captureOpen = open;
    if (open) {
        gst_element_set_locked_state(microphone, FALSE);
        if (!gst_element_sync_state_with_parent(microphone))
            Log::ws().error(QStringLiteral("WebRTC audio session error: the microphone did not start"));
    } else {
        gst_element_set_locked_state(microphone, TRUE);
        gst_element_set_state(microphone, GST_STATE_NULL);
    }
}

void askCaptureApplied(const SharedPtr& s, GstElement* microphone) {
    gst_element_call_async(microphone, applyCapture, holdShared(s), releaseSharedNotify);
}

// Restarts the capture: its stream with the sound server (or its device) is
// closed and opened again. Runs on a thread of GStreamer's.
void restartCapture(GstElement* microphone, gpointer data) {
    auto& s = sharedOf(data);
    QMutexLocker lock(&s->captureMutex);
    if (s->captureOpen && !s->captureClosed) {
        gst_element_set_state(microphone, GST_STATE_READY);
        gst_element_sync_state_with_parent(microphone);
        ++s->captureRestarts;
    }
    s->captureRestarting = false;
}

void askCaptureRestart(const SharedPtr& s, GstElement* microphone) {
    if (s->captureRestarting.exchange(true))
        return;
    gst_element_call_async(microphone, restartCapture, holdShared(s), releaseSharedNotify);
}

// How much newer sound an audio source's ring buffer already holds behind
// the buffer it hands out; none for other sources. The buffer tells its own
// pace: its offsets count samples, its duration their time.
std::optional<qint64> heldBehind(GstElement* source, GstBuffer* buffer) {
    if (!GST_IS_AUDIO_BASE_SRC(source) || !GST_BUFFER_OFFSET_IS_VALID(buffer) ||
        !GST_BUFFER_OFFSET_END_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer))
        return std::nullopt;
    GstAudioRingBuffer* ring = GST_AUDIO_BASE_SRC(source)->ringbuffer;
    const guint64 samples = GST_BUFFER_OFFSET_END(buffer) - GST_BUFFER_OFFSET(buffer);
    if (!ring || ring->samples_per_seg <= 0 || GST_BUFFER_OFFSET_END(buffer) <= GST_BUFFER_OFFSET(buffer))
        return std::nullopt;
    const gint64 segments = gint64(g_atomic_int_get(&ring->segdone)) - ring->segbase;
    const gint64 written = segments * ring->samples_per_seg;
    const gint64 end = gint64(GST_BUFFER_OFFSET_END(buffer));
    return written > end ? qint64(gst_util_uint64_scale(guint64(written - end), GST_BUFFER_DURATION(buffer), samples))
                         : 0;
}

// What the microphone delivers, judged before it is sent (see
// CaptureWatch): stale sound is dropped, and a stamp ahead of the clock
// pulled back to it.
GstPadProbeReturn watchCapture(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto& s = sharedOf(data);
    if (s->captureRestarting)
        return GST_PAD_PROBE_DROP;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstElement* source = GST_ELEMENT(gst_pad_get_parent_element(pad));
    if (!source)
        return GST_PAD_PROBE_OK;
    CaptureWatch::Buffer judged;
    judged.durationNs = GST_BUFFER_DURATION_IS_VALID(buffer) ? qint64(GST_BUFFER_DURATION(buffer)) : 0;
    judged.heldBehindNs = heldBehind(source, buffer);
    GstEvent* event = GST_BUFFER_PTS_IS_VALID(buffer) ? gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0) : nullptr;
    const GstSegment* segment = nullptr;
    if (event) {
        gst_event_parse_segment(event, &segment);
        const GstClockTime stamp = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        const GstClockTime now = gst_element_get_current_running_time(source);
        if (GST_CLOCK_TIME_IS_VALID(stamp) && GST_CLOCK_TIME_IS_VALID(now)) {
            judged.stampNs = qint64(stamp);
            judged.nowNs = qint64(now);
        }
    }
    gst_object_unref(source);
    const CaptureWatch::Verdict verdict = s->captureWatch->judge(judged);
    if (verdict.send && judged.stampNs && verdict.stampNs != judged.stampNs) {
        buffer = gst_buffer_make_writable(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GST_BUFFER_PTS(buffer) += GstClockTime(*verdict.stampNs - *judged.stampNs);
    }
    if (event)
        gst_event_unref(event);
    return verdict.send ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const QString text = QString::fromUtf8(candidate ? candidate : "");
    auto& s = sharedOf(data);
    s->post([mline, text](WebRTCClient* c) { c->deliverCandidate(mline, text); });
}

void onIceStateNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    auto& s = sharedOf(data);
    const int value = int(state);
    s->post([value](WebRTCClient* c) { c->deliverIceState(value); });
}

// The DTLS handshake finished: the certificate it brought is judged at once,
// on the transport's own thread, before any media is let through.
void onDtlsStateNotify(GObject* transport, GParamSpec*, gpointer data) {
    GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    if (state != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED)
        return;
    gchar* pem = nullptr;
    g_object_get(transport, "remote-certificate", &pem, nullptr);
    auto& s = sharedOf(data);
    QMutexLocker lock(&s->mutex);
    s->remotePem = QString::fromUtf8(pem ? pem : "");
    g_free(pem);
    if (s->remotePem.isEmpty())
        s->remotePem = QStringLiteral("-");  // a connection without a readable certificate fails the check
    s->judgeLocked();
}

// The received audio's first buffer plays at the pipeline's final latency.
// That latency only becomes known once the audio's format has reached the
// output, which happens just ahead of the first buffer; left to the main
// thread (which may be busy, as with the first call of a process), the
// output would start at the latency before and then have to jump, resyncing
// and leaving a gap just after the first sound. So the latency is worked out
// and handed out right there, on the streaming thread, before that buffer
// goes on. Here the thread holds no lock the latency's query and event need:
// the query only reads, and the event travels upstream, where nothing waits
// for this thread.
//
// The latency event takes the pipeline's state lock. A state change under
// way (the call ending) holds that lock while it waits for this thread: the
// latency is then left to the bus, rather than waited for here.
GstPadProbeReturn playAtFinalLatency(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto& s = sharedOf(data);
    if (s->pipeline && g_rec_mutex_trylock(GST_STATE_GET_LOCK(s->pipeline))) {
        gst_bin_recalculate_latency(GST_BIN(s->pipeline));
        g_rec_mutex_unlock(GST_STATE_GET_LOCK(s->pipeline));
    }
    return GST_PAD_PROBE_REMOVE;  // this buffer and all after it play
}

// A received track: depayload and decode it into the playback branch.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto& s = sharedOf(data);
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(
        "rtpopusdepay ! opusdec ! audioconvert ! audioresample", TRUE, &error);
    if (!bin) {
        Log::ws().error(QStringLiteral("WebRTC audio session error: %1")
                            .arg(QString::fromUtf8(error ? error->message : "no decoding elements")));
        g_clear_error(&error);
        return;
    }
    gst_bin_add(GST_BIN(s->pipeline), bin);
    GstPad* out = gst_element_get_static_pad(bin, "src");
    GstPad* join = gst_element_request_pad_simple(s->receiveFunnel, "sink_%u");
    // The funnel sits inside the playback bin: the link goes through a ghost pad.
    if (out && join && !gst_pad_link_maybe_ghosting(out, join))
        Log::ws().error(QStringLiteral("WebRTC audio session error: a received track cannot be played"));
    if (out)
        gst_object_unref(out);
    if (join)
        gst_object_unref(join);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countIncoming, holdShared(s), releaseSharedNotify);
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// Runs on the posting thread. A dropped message is unreffed here: the bus
// does not, and a kept message holds its element (and so the pipeline's
// sockets and threads) for good.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto& s = sharedOf(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
        const GstStructure* st = gst_message_get_structure(message);
        if (st && gst_structure_has_name(st, "level")) {
            const GValue* rms = gst_structure_get_value(st, "rms");
            if (rms && G_VALUE_HOLDS(rms, G_TYPE_VALUE_ARRAY)) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                auto* values = static_cast<GValueArray*>(g_value_get_boxed(rms));
                double loudest = -700.0;
                for (guint i = 0; values && i < values->n_values; ++i)
                    loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(values, i)));
                G_GNUC_END_IGNORE_DEPRECATIONS
                s->level = loudest;
            }
        }
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
        // A live pipeline's latency changes as tracks and the microphone join:
        // it is recalculated and handed to every element again, off the
        // posting thread. Without it the jitter buffer cannot time packets
        // and the output runs dry.
        s->post([](WebRTCClient* c) { c->recalculateLatency(); });
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "unknown");
        g_clear_error(&error);
        Log::ws().error(QStringLiteral("WebRTC audio session error: %1").arg(text));
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The playback branch: received tracks join in a funnel, pass the echo
// canceller's probe and a level meter, and go to the output.
QByteArray playbackDescription(const AudioRoute& route, const QByteArray& probeName) {
    QByteArray d = "funnel name=recv ! ";
    if (route.input == AudioRoute::Input::SoundServer || route.input == AudioRoute::Input::Auto) {
        if (route.output != AudioRoute::Output::Meter)
            d += "webrtcechoprobe name=" + probeName + " ! ";
    }
    d += "audioconvert ! audioresample ! level name=meter interval=100000000 post-messages=true ! ";
    switch (route.output) {
    case AudioRoute::Output::SoundServer:
        d += "pulsesink name=speaker async=false stream-properties=\"props,media.role=phone\"";
        break;
    case AudioRoute::Output::Auto: d += "autoaudiosink name=speaker"; break;
    case AudioRoute::Output::Meter: d += "fakesink name=speaker sync=false async=false"; break;
    }
    return d;
}

// The sending branch from the microphone's output up to the RTP caps.
QByteArray sendDescription(const AudioRoute& route, const QByteArray& probeName) {
    QByteArray d = "audioconvert ! audioresample ! ";
    if (route.input == AudioRoute::Input::SoundServer || route.input == AudioRoute::Input::Auto)
        d += (route.output != AudioRoute::Output::Meter ? "webrtcdsp probe=" + probeName : "webrtcdsp echo-cancel=false") +
             " ! audioconvert ! audioresample ! ";
    return d +
           "volume name=track ! "
           "opusenc inband-fec=true dtx=true packet-loss-percentage=10 ! rtpopuspay name=pay pt=111 ! "
           "capsfilter name=rtpcaps";
}

// The capture source. Without a sound server it is the listed device's own
// element rather than autoaudiosrc, which tries the unreachable server's
// source first (and that keeps two descriptors open each time).
GstElement* makeMicrophone(const AudioRoute& route) {
    GError* error = nullptr;
    GstElement* mic = nullptr;
    switch (route.input) {
    case AudioRoute::Input::SoundServer:
        mic = gst_parse_launch(("pulsesrc buffer-time=" + QByteArray::number(kCaptureBufferUs) +
                                " stream-properties=\"props,media.role=phone\"")
                                   .constData(),
                               &error);
        break;
    case AudioRoute::Input::Auto:
        if (route.microphoneDevice)
            mic = gst_device_create_element(route.microphoneDevice, nullptr);
        if (!mic)
            mic = gst_element_factory_make("autoaudiosrc", nullptr);
        break;
    case AudioRoute::Input::TestTone:
        mic = gst_parse_launch("audiotestsrc is-live=true wave=sine freq=440 volume=0.5", &error);
        break;
    case AudioRoute::Input::Silence:
        mic = gst_parse_launch("audiotestsrc is-live=true wave=silence", &error);
        break;
    }
    g_clear_error(&error);
    return mic;
}
}  // namespace

WebRTCClient::WebRTCClient(const QList<IceServer>& iceServers, QObject* parent)
    : CallClient(parent), m_shared(std::make_shared<Shared>()) {
    m_shared->client = this;
    m_watchdog.setTimerType(Qt::PreciseTimer);
    m_watchdog.setInterval(std::max(10, Clock::scaledMs(kWatchdogTickSeconds)));
    connect(&m_watchdog, &QTimer::timeout, this, &WebRTCClient::checkConnection);
    m_captureWatch.setTimerType(Qt::PreciseTimer);
    m_captureWatch.setInterval(std::max(10, Clock::scaledMs(kWatchdogTickSeconds)));
    connect(&m_captureWatch, &QTimer::timeout, this, &WebRTCClient::checkCapture);
    m_shared->captureWatch = std::make_unique<CaptureWatch>(m_captureWatch.interval(),
                                                            Clock::scaledMs(kCaptureWindowSeconds),
                                                            Clock::scaledMs(kCaptureFirstSoundSeconds));
    ensureGstreamer();
    build(iceServers);
}

WebRTCClient::~WebRTCClient() { close(); }

void WebRTCClient::build(const QList<IceServer>& iceServers) {
    const WebRTCAudioSettings settings = settingsStore();
    AudioRoute route = chooseRoute(settings);
    const auto releaseDevice = qScopeGuard([&route] {
        if (route.microphoneDevice)
            gst_object_unref(route.microphoneDevice);
    });
    m_hasMicrophone = route.hasMicrophone;
    m_hasSoundOutput = route.hasSoundOutput;
    if (!m_hasMicrophone)
        Log::ws().error(QStringLiteral("WebRTC audio session error: no microphone found, the call sends silence"));
    if (!m_hasSoundOutput)
        Log::ws().error(QStringLiteral("WebRTC audio session error: no sound output found"));

    auto fail = [this] {
        Log::ws().error(QStringLiteral("WebRTCClient: failed to create RTCPeerConnection"));
        if (m_pipeline) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
        m_pipeline = m_webrtc = m_volume = m_payloader = m_capsfilter = m_microphone = nullptr;
        if (m_sinkPad)
            gst_object_unref(m_sinkPad);
        m_sinkPad = nullptr;
    };

    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
        if (pipeline)
            gst_object_unref(pipeline);
        if (webrtc)
            gst_object_unref(webrtc);
        fail();
        return;
    }
    ++g_livePipelines;
    g_object_weak_ref(G_OBJECT(pipeline), pipelineFreed, nullptr);
    m_pipeline = pipeline;
    m_webrtc = webrtc;
    m_shared->pipeline = pipeline;
    // The system clock: the capture source, which would otherwise provide the
    // clock, stays stopped until the microphone opens.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", kJitterBufferMs, nullptr);

    const WebRtcBinServers servers = IceServers::forWebRtcBin(iceServers);
    if (!servers.stunServer.isEmpty())
        g_object_set(webrtc, "stun-server", servers.stunServer.toUtf8().constData(), nullptr);
    for (const QString& turn : servers.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    if (!settings.localAddress.isEmpty()) {
        GObject* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", settings.localAddress.toUtf8().constData(), &added);
            gst_object_unref(ice);
        }
    }

    // Each client's echo canceller names its own probe, which exists before
    // the canceller starts looking for it.
    const QByteArray probeName = "brelo-echo-" + QByteArray::number(++g_probeSerial);
    GError* error = nullptr;
    GstElement* playback = gst_parse_bin_from_description(playbackDescription(route, probeName).constData(), TRUE, &error);
    if (!playback) {
        Log::ws().error(QStringLiteral("WebRTC audio session error: %1")
                            .arg(QString::fromUtf8(error ? error->message : "no playback elements")));
        g_clear_error(&error);
        fail();
        return;
    }
    gst_bin_add(GST_BIN(pipeline), playback);
    m_shared->receiveFunnel = gst_bin_get_by_name(GST_BIN(playback), "recv");
    gst_object_unref(m_shared->receiveFunnel);  // the pipeline holds it
    if (GstPad* head = gst_element_get_static_pad(m_shared->receiveFunnel, "src")) {
        gst_pad_add_probe(head, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          playAtFinalLatency, holdShared(m_shared), releaseSharedNotify);
        gst_object_unref(head);
    }
    if (route.output == AudioRoute::Output::Auto) {
        GstElement* speaker = gst_bin_get_by_name(GST_BIN(playback), "speaker");
        g_signal_connect(speaker, "element-added", G_CALLBACK(playWithoutPreroll), nullptr);
        gst_object_unref(speaker);
    }

    GstElement* send = gst_parse_bin_from_description(sendDescription(route, probeName).constData(), TRUE, &error);
    GstElement* mic = send ? makeMicrophone(route) : nullptr;
    if (!send || !mic) {
        Log::ws().error(QStringLiteral("WebRTC audio session error: %1")
                            .arg(QString::fromUtf8(error ? error->message : "no capture elements")));
        g_clear_error(&error);
        if (send)
            gst_object_unref(send);
        fail();
        return;
    }
    gst_bin_add_many(GST_BIN(pipeline), mic, send, nullptr);
    m_microphone = mic;
    gst_element_set_locked_state(m_microphone, TRUE);  // opened on request only
    if (GstPad* captured = gst_element_get_static_pad(mic, "src")) {
        gst_pad_add_probe(captured, GST_PAD_PROBE_TYPE_BUFFER, watchCapture, holdShared(m_shared),
                          releaseSharedNotify);
        gst_object_unref(captured);
    }
    if (!gst_element_link(mic, send)) {
        fail();
        return;
    }
    m_volume = gst_bin_get_by_name(GST_BIN(send), "track");
    m_payloader = gst_bin_get_by_name(GST_BIN(send), "pay");
    m_capsfilter = gst_bin_get_by_name(GST_BIN(send), "rtpcaps");
    // The pipeline holds them; plain pointers are enough.
    gst_object_unref(m_volume);
    gst_object_unref(m_payloader);
    gst_object_unref(m_capsfilter);
    GstCaps* caps = opusCaps(m_payloadType);
    g_object_set(m_capsfilter, "caps", caps, nullptr);

    m_sinkPad = gst_element_request_pad_simple(webrtc, "sink_%u");
    GstPad* out = gst_element_get_static_pad(send, "src");
    const bool linked = m_sinkPad && out && gst_pad_link(out, m_sinkPad) == GST_PAD_LINK_OK;
    if (out) {
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, countOutgoing, holdShared(m_shared), releaseSharedNotify);
        gst_object_unref(out);
    }
    if (!linked) {
        gst_caps_unref(caps);
        fail();
        return;
    }
    g_object_set(m_sinkPad, "msid", "stream0", nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(m_sinkPad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences",
                     caps, nullptr);
        gst_object_unref(transceiver);
    }
    gst_caps_unref(caps);

    g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), holdShared(m_shared),
                          releaseShared, GConnectFlags(0));
    g_signal_connect_data(webrtc, "notify::ice-connection-state", G_CALLBACK(onIceStateNotify),
                          holdShared(m_shared), releaseShared, GConnectFlags(0));
    g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(onPadAdded), holdShared(m_shared), releaseShared,
                          GConnectFlags(0));
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, onBusMessage, holdShared(m_shared), releaseSharedNotify);
    gst_object_unref(bus);

    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail();
}

void WebRTCClient::openMicrophone() {
    if (m_micOpen || m_closed)
        return;
    m_micOpen = true;
    updateCapture();
}

void WebRTCClient::updateCapture() {
    if (m_closed || !m_microphone)
        return;
    const bool wanted = m_micOpen && m_verified && m_sends;
    if (wanted == m_shared->captureWanted)
        return;
    m_shared->captureWanted = wanted;
    askCaptureApplied(m_shared, m_microphone);
    if (wanted && m_hasMicrophone) {
        m_captureOpened.start();
        m_shared->captureWatch->reopen();
        m_threadWaits.longestSinceLast();
        m_captureWatch.start();
    } else {
        // Nothing is sent: nothing to watch, nothing to report.
        m_captureWatch.stop();
        setMicrophoneSilent(false);
    }
}

void WebRTCClient::watchDtls() {
    if (m_closed || !m_sinkPad)
        return;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(m_sinkPad, "transceiver", &transceiver, nullptr);
    if (!transceiver)
        return;
    GObject* receiver = nullptr;
    g_object_get(transceiver, "receiver", &receiver, nullptr);
    gst_object_unref(transceiver);
    if (!receiver)
        return;
    GObject* transport = nullptr;
    g_object_get(receiver, "transport", &transport, nullptr);
    g_object_unref(receiver);
    if (!transport || transport == m_dtls) {
        if (transport)
            g_object_unref(transport);
        return;
    }
    if (m_dtls) {
        g_signal_handlers_disconnect_matched(m_dtls, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(onDtlsStateNotify), nullptr);
        g_object_unref(m_dtls);
    }
    m_dtls = transport;  // the reference taken by g_object_get
    g_signal_connect_data(transport, "notify::state", G_CALLBACK(onDtlsStateNotify), holdShared(m_shared),
                          releaseShared, GConnectFlags(0));
    SharedPtr shared = m_shared;  // the handshake may already be done
    onDtlsStateNotify(transport, nullptr, &shared);
}

void WebRTCClient::watchTraffic() {
    if (m_closed || !m_webrtc || m_transportSource)
        return;
    // The ICE source inside webrtcbin's receiving transport; one per client,
    // as every track is bundled on one transport.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(m_webrtc));
    GValue item = G_VALUE_INIT;
    while (!m_transportSource && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "nicesrc") == 0)
            m_transportSource = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    if (!m_transportSource)
        return;
    GstPad* pad = gst_element_get_static_pad(m_transportSource, "src");
    if (pad) {
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          countTraffic, holdShared(m_shared), releaseSharedNotify);
        gst_object_unref(pad);
    }
}

void WebRTCClient::recalculateLatency() {
    if (!m_closed && m_pipeline)
        gst_bin_recalculate_latency(GST_BIN(m_pipeline));
}

void WebRTCClient::close() {
    if (m_closed)
        return;
    m_closed = true;
    m_watchdog.stop();
    m_captureWatch.stop();
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->client = nullptr;
    }
    m_shared->captureClosed = true;  // no capture opens or restarts from now on
    failPending();
    if (m_dtls) {
        g_signal_handlers_disconnect_matched(m_dtls, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(onDtlsStateNotify), nullptr);
        g_object_unref(m_dtls);
        m_dtls = nullptr;
    }
    if (m_transportSource) {
        gst_object_unref(m_transportSource);
        m_transportSource = nullptr;
    }
    if (m_pipeline) {
        // An open capture goes down with the pipeline, after the connection:
        // a capture thread that waits on it is let go as its pads flush. One
        // that a thread of GStreamer's is opening meanwhile is closed there.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        if (m_microphone)
            askCaptureApplied(m_shared, m_microphone);
        if (m_sinkPad) {
            gst_element_release_request_pad(m_webrtc, m_sinkPad);
            gst_object_unref(m_sinkPad);
            m_sinkPad = nullptr;
        }
        gst_object_unref(m_pipeline);
    }
    m_pipeline = m_webrtc = m_volume = m_payloader = m_capsfilter = m_microphone = nullptr;
    m_shared->receiveFunnel = nullptr;
}

void WebRTCClient::failPending() {
    for (const auto& slot : std::as_const(m_pending))
        slot->deliver(false, {}, QStringLiteral("closed"));
    m_pending.clear();
}

QCoro::Task<WebRTCClient::Reply> WebRTCClient::await(const char* signal, void* argument, bool describes,
                                                     bool isOffer) {
    m_pending.removeIf([](const std::shared_ptr<OpSlot>& s) {
        QMutexLocker lock(&s->mutex);
        return s->waiter == nullptr;
    });
    auto slot = std::make_shared<OpSlot>();
    auto* waiter = new ReplyWaiter;
    slot->waiter = waiter;
    slot->describes = describes;
    slot->isOffer = isOffer;
    m_pending.push_back(slot);
    GstPromise* promise = gst_promise_new_with_change_func(onPromise, new std::shared_ptr<OpSlot>(slot), deleteSlot);
    g_signal_emit_by_name(m_webrtc, signal, argument, promise);
    auto replied = qCoro(waiter, &ReplyWaiter::replied);
    co_await replied;
    // From here on only locals: the client may be gone.
    {
        QMutexLocker lock(&slot->mutex);
        slot->waiter = nullptr;
    }
    Reply reply{waiter->ok, waiter->sdp, waiter->error};
    waiter->deleteLater();
    co_return reply;
}

QCoro::Task<std::optional<QString>> WebRTCClient::offer(bool iceRestart) {
    // webrtcbin has no ICE restart of its own: the call service renegotiates
    // with a new client instead, so a restart offer is an ordinary one.
    Q_UNUSED(iceRestart);
    auto op = createDescription(true);
    co_return co_await op;
}

QCoro::Task<std::optional<QString>> WebRTCClient::answer() {
    auto op = createDescription(false);
    co_return co_await op;
}

QCoro::Task<std::optional<QString>> WebRTCClient::createDescription(bool isOffer) {
    QPointer<WebRTCClient> self(this);
    if (m_closed || !m_webrtc)
        co_return std::nullopt;
    auto createOp = await(isOffer ? "create-offer" : "create-answer", nullptr, true, isOffer);
    const Reply created = co_await createOp;
    if (!self || self->m_closed)
        co_return std::nullopt;
    if (!created.ok) {
        if (isOffer)
            Log::ws().error(QStringLiteral("CALL offer create error: %1").arg(created.error));
        co_return std::nullopt;
    }
    const QString munged = enableOpusFecDtx(created.sdp);
    const int typeValue = isOffer ? 0 : 2;
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(munged.toUtf8().constData(), &message) != GST_SDP_OK) {
        if (message)
            gst_sdp_message_free(message);
        Log::ws().error(QStringLiteral("CALL setLocalDescription(%1) error: %2")
                            .arg(typeValue)
                            .arg(QStringLiteral("the description does not parse")));
        co_return munged;
    }
    GstWebRTCSessionDescription* desc =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    m_localSdp = munged;
    auto setOp = await("set-local-description", desc, false, isOffer);
    const Reply set = co_await setOp;
    gst_webrtc_session_description_free(desc);
    if (!self || self->m_closed)
        co_return munged;
    if (!set.ok)
        Log::ws().error(QStringLiteral("CALL setLocalDescription(%1) error: %2").arg(typeValue).arg(set.error));
    else
        m_appliedLocalSdp = munged;
    watchDtls();
    watchTraffic();
    followDirections();
    co_return munged;
}

QCoro::Task<bool> WebRTCClient::setRemoteSdp(const QString& sdp, bool isOffer) {
    QPointer<WebRTCClient> self(this);
    if (m_closed || !m_webrtc)
        co_return false;
    // A description whose certificate cannot be verified is refused: the
    // connection would carry media to whoever answers the handshake.
    const QList<DtlsFingerprint::Line> fingerprints = DtlsFingerprint::fromSdp(sdp);
    const DtlsFingerprint::Result usable = DtlsFingerprint::usable(fingerprints);
    if (usable != DtlsFingerprint::Result::Match) {
        m_verificationFailure = DtlsFingerprint::describe(usable);
        co_return false;
    }
    // webrtcbin reads a section without a direction line as one that sends
    // and receives nothing, and would answer it refused; the standard reads
    // it as the session's direction, else "sendrecv".
    const QByteArray text = SdpText::withExplicitDirections(sdp).toUtf8();
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK) {
        if (message)
            gst_sdp_message_free(message);
        co_return false;
    }
    {
        // A handshake already done is judged again against the new description.
        QMutexLocker lock(&m_shared->mutex);
        m_shared->expected = fingerprints;
        m_shared->judgeLocked();
    }
    if (isOffer) {
        // The answer sends what the offer asked for: its Opus payload type.
        if (const std::optional<int> pt = SdpText::opusPayloadType(sdp); pt && *pt != m_payloadType)
            setPayloadType(*pt);
    }
    GstWebRTCSessionDescription* desc =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    auto setOp = await("set-remote-description", desc, false, isOffer);
    const Reply set = co_await setOp;
    gst_webrtc_session_description_free(desc);
    if (!self || self->m_closed)
        co_return false;
    if (!set.ok) {
        // The library's own text may quote the description's credentials.
        Log::ws().error(QStringLiteral("CALL setRemoteDescription(%1) error: the connection refused the description")
                            .arg(isOffer ? 0 : 2));
        co_return false;
    }
    m_remoteSdp = QString::fromUtf8(text);
    watchDtls();
    watchTraffic();
    followDirections();
    co_return true;
}

void WebRTCClient::setPayloadType(int pt) {
    m_payloadType = pt;
    g_object_set(m_payloader, "pt", guint(pt), nullptr);
    GstCaps* caps = opusCaps(pt);
    g_object_set(m_capsfilter, "caps", caps, nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(m_sinkPad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_object_unref(transceiver);
    }
    gst_caps_unref(caps);
}

void WebRTCClient::addRemoteCandidate(const QString& candidate, const std::optional<QString>& sdpMid,
                                      qint32 sdpMLineIndex) {
    Q_UNUSED(sdpMid);
    if (m_closed || !m_webrtc || sdpMLineIndex < 0)
        return;
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(sdpMLineIndex), candidate.toUtf8().constData());
}

void WebRTCClient::setLocalAudioEnabled(bool enabled) {
    m_trackEnabled = enabled;
    if (m_volume)
        g_object_set(m_volume, "mute", gboolean(!enabled), nullptr);
}

QString WebRTCClient::enableOpusFecDtx(const QString& sdp) { return SdpText::enableOpusFecDtx(sdp); }

void WebRTCClient::setAudioSettings(const WebRTCAudioSettings& settings) { settingsStore() = settings; }
WebRTCAudioSettings WebRTCClient::audioSettings() { return settingsStore(); }

quint64 WebRTCClient::packetsReceived() const { return m_shared->packetsIn; }
quint64 WebRTCClient::connectionPacketsReceived() const { return m_shared->trafficIn; }
quint64 WebRTCClient::packetsSent() const { return m_shared->packetsOut; }
double WebRTCClient::receivedLevelDb() const { return m_shared->level; }
void WebRTCClient::setDropIncoming(bool drop) { m_shared->dropIncoming = drop; }
void WebRTCClient::setDropIncomingForAll(bool drop) { g_dropAll = drop; }
int WebRTCClient::livePipelines() { return g_livePipelines; }

void WebRTCClient::deliverCandidate(uint mline, const QString& candidate) {
    if (m_closed)
        return;
    emit localCandidate(candidate, SdpText::midOfMLine(m_localSdp, int(mline)), qint32(mline));
}

void WebRTCClient::deliverIceState(int value) {
    if (m_closed)
        return;
    const auto state = IceConnectionState(std::clamp(value, 0, int(IceConnectionState::Closed)));
    if (state == IceConnectionState::Connected || state == IceConnectionState::Completed) {
        if (!m_iceUp) {
            m_iceUp = true;
            m_upState = state;
            m_lastTraffic = m_shared->trafficIn;
            m_sinceLastTraffic.start();
            m_watchdog.start();
        }
        if (mayReportUp() && !m_reportedUp)
            reportUp();
        return;
    }
    m_iceUp = false;
    m_reportedUp = false;
    m_peerLost = false;
    m_watchdog.stop();
    emit connectionStateChanged(state);
}

void WebRTCClient::deliverFirstTraffic() {
    if (m_closed)
        return;
    m_heard = true;
    if (mayReportUp() && !m_reportedUp)
        reportUp();
}

void WebRTCClient::deliverVerified() {
    if (m_closed)
        return;
    m_verified = true;
    updateCapture();
    if (mayReportUp() && !m_reportedUp)
        reportUp();
}

void WebRTCClient::deliverVerificationFailure(const QString& reason) {
    if (m_closed)
        return;
    m_verified = false;
    updateCapture();
    m_verificationFailure = reason;
    emit verificationFailed(reason);
}

void WebRTCClient::reportUp() {
    m_reportedUp = true;
    m_peerLost = false;
    emit connectionStateChanged(m_upState);
}

void WebRTCClient::checkConnection() {
    const quint64 packets = m_shared->trafficIn;
    if (packets != m_lastTraffic) {
        m_lastTraffic = packets;
        m_sinceLastTraffic.restart();
        m_heard = true;
        if (m_verified && (!m_reportedUp || m_peerLost)) {
            m_upState = IceConnectionState::Connected;
            reportUp();
        }
    } else if (m_reportedUp && !m_peerLost &&
               m_sinceLastTraffic.elapsed() >= Clock::scaledMs(kPeerSilenceSeconds)) {
        m_peerLost = true;
        emit connectionStateChanged(IceConnectionState::Disconnected);
    }
}

void WebRTCClient::followDirections() {
    m_sends = SdpText::sends(m_appliedLocalSdp, m_remoteSdp);
    updateCapture();
}

void WebRTCClient::checkCapture() {
    if (m_closed || !m_shared->captureWanted)
        return;
    CaptureWatch::Tick tick;
    tick.nowMs = m_captureOpened.elapsed();
    tick.muted = !m_trackEnabled;
    tick.restarting = m_shared->captureRestarting;
    tick.threadWaitNs = m_threadWaits.longestSinceLast();
    const CaptureWatch::Decision decision = m_shared->captureWatch->tick(tick);
    if (decision.loggedShare >= 0)
        Log::ws().notice(QStringLiteral("WebRTC audio session: the microphone delivered %1 % of real time, "
                                        "restarting it")
                             .arg(decision.loggedShare));
    if (decision.silent)
        setMicrophoneSilent(*decision.silent);
    if (decision.restart && m_microphone)
        askCaptureRestart(m_shared, m_microphone);
}

void WebRTCClient::setMicrophoneSilent(bool silent) {
    if (m_microphoneSilent == silent)
        return;
    m_microphoneSilent = silent;
    if (silent)
        Log::ws().error(QStringLiteral("WebRTC audio session error: the microphone sends no sound"));
    else
        Log::ws().notice(QStringLiteral("WebRTC audio session: the microphone sends sound again"));
    emit microphoneSilentChanged();
}

quint64 WebRTCClient::captureRestarts() const { return m_shared->captureRestarts; }
quint64 WebRTCClient::latePacketsDropped() const { return m_shared->lateDropped; }

#include "webrtcclient.moc"
