// Voice calls against bare webrtcbin pipelines:
//  - accept_to_active: from the callee's accept to "active" on both sides,
//    two clients calling each other through the local test service, median
//    of 10 calls; against two bare webrtcbin pipelines in this process that
//    answer each other directly (answer to ICE connected on both);
//  - audio_cpu: process CPU per call-second per side over 20 s of a call
//    (two clients, halved); against one bare live pipeline that encodes and
//    decodes the same Opus stream for 20 s;
//  - call_audio_cpu_pulse: the same for a call with the application's own
//    audio settings through a private sound server (capture, echo
//    cancellation, playback); against two bare webrtcbin pipelines connected
//    directly, with the same capture and playback branches.
// The CPU windows hold no polling: the process sleeps in its event loop (or,
// for the bare pipelines, in a plain sleep), so only the audio work counts.
// Each ends with a line "ratio <name> <value> (target <t>)".
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "calls/callservice.h"
#include "calls/webrtcclient.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "support/pulseserver.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
// An even count, so the reported median is the mean of the fifth and sixth times once sorted.
constexpr int kCalls = 10;
// Length of every CPU window, for the clients and the bare pipelines alike. The results are
// divided by it, so a change alters the precision and the run time but not the unit.
constexpr int kCpuSeconds = 20;

// User plus system time of the whole process over all its threads, so GStreamer's streaming
// threads count as well as the main one. Only the difference of two readings means anything, and
// whatever else runs in the process between them is charged too.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes a copy, so sorting leaves the caller's list in order. The list must not be empty. {3, 1,
// 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Lets the event loop run for a while without polling it: the process sleeps
// until its timers and sockets have something to do.
void runEventLoopFor(int ms) {
    // The timer has the loop as its context, so it can only end this loop. Everything else on the
    // thread, such as both clients' sockets and timers, goes on being served meanwhile.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Pumps the event loop and tests the condition about every 200 microseconds. A condition that
// already holds returns true at once with no events handled; false means the time ran out. This
// polling costs processor time, so it stays outside the CPU windows.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ---- the bare pair

struct BarePeer {
    // Holds one reference to the pipeline and one to its webrtcbin, both dropped by freeBare;
    // `other` is borrowed. The signal handlers keep the struct's address, so it must not move
    // while the pipeline runs.
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    BarePeer* other = nullptr;
};

// Stands in for signalling: each local candidate goes straight into the other peer's webrtcbin.
// Both peers must therefore exist before either sets a local description, which is what starts the
// gathering.
void bareCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<BarePeer*>(data);
    if (candidate && *candidate)
        g_signal_emit_by_name(self->other->webrtc, "add-ice-candidate", mline, candidate);
}

// Builds the receiving branch once webrtcbin exposes the remote stream. The sink pad that takes
// the peer's own audio is announced through the same signal, so anything but a source pad is
// passed over.
void barePad(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto* self = static_cast<BarePeer*>(data);
    // TRUE turns the unlinked end into a ghost pad, which is the "sink" looked up below. With
    // async=false the late sink does not make the running pipeline wait for a first buffer, and
    // sync=false drops each buffer without waiting for its time.
    GstElement* bin = gst_parse_bin_from_description("rtpopusdepay ! opusdec ! fakesink sync=false async=false", TRUE, nullptr);
    gst_bin_add(GST_BIN(self->pipeline), bin);
    // A bin added to a playing pipeline does not start by itself. It is brought to the parent's
    // state before the link, so the first packet finds it running.
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// Builds one sending pipeline and starts it. p.other must already be set, because the candidate
// handler follows it.
void makeBare(BarePeer& p) {
    GError* error = nullptr;
    p.pipeline = gst_parse_launch(
        "webrtcbin name=w bundle-policy=max-bundle audiotestsrc is-live=true ! audioconvert ! audioresample ! "
        "opusenc ! rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! w.",
        &error);
    // The lookup returns a reference of its own besides the pipeline's, which is why freeBare
    // releases both.
    p.webrtc = gst_bin_get_by_name(GST_BIN(p.pipeline), "w");
    GObject* ice = nullptr;
    // An address given to the ICE agent replaces its own search for interfaces, so both peers
    // gather on loopback only, as the clients do with localAddress.
    g_object_get(p.webrtc, "ice-agent", &ice, nullptr);
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
    gst_object_unref(ice);
    // Connected before the pipeline plays and before any description is set, so no candidate or
    // pad is missed.
    g_signal_connect(p.webrtc, "on-ice-candidate", G_CALLBACK(bareCandidate), &p);
    g_signal_connect(p.webrtc, "pad-added", G_CALLBACK(barePad), &p);
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
}

void freeBare(BarePeer& p) {
    // The pipeline has to be in NULL before its last reference goes; this also stops the streaming
    // threads.
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
    gst_object_unref(p.webrtc);
    gst_object_unref(p.pipeline);
}

// Runs "create-offer" or "create-answer" and blocks the calling thread until webrtcbin replies
// from a thread of its own. `field` names the entry in the reply, "offer" or "answer". The caller
// owns the result and frees it.
GstWebRTCSessionDescription* bareCreate(GstElement* webrtc, const char* signal, const char* field) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription* desc = nullptr;
    // The getter copies the description out of the reply, so it outlives the promise released
    // next.
    gst_structure_get(gst_promise_get_reply(promise), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    gst_promise_unref(promise);
    return desc;
}

// Waiting on the promise keeps the negotiation steps in order: the next call starts only when this
// description has been dealt with. The description stays the caller's, so one offer can be given
// to both peers and then freed.
void bareSet(GstElement* webrtc, const char* signal, GstWebRTCSessionDescription* desc) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, signal, desc, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
}

bool iceUp(GstElement* webrtc) {
    GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &s, nullptr);
    // COMPLETED follows CONNECTED, so both count. A poll that looked for CONNECTED alone could
    // miss it and wait until the timeout.
    return s == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || s == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
}

// Answer to ICE connected on both, offer already applied.
double bareAnswerToConnected() {
    BarePeer a, b;
    // Linked before makeBare, since the handlers installed there use `other`.
    a.other = &b;
    b.other = &a;
    makeBare(a);
    makeBare(b);
    GstWebRTCSessionDescription* offer = bareCreate(a.webrtc, "create-offer", "offer");
    bareSet(a.webrtc, "set-local-description", offer);
    bareSet(b.webrtc, "set-remote-description", offer);
    gst_webrtc_session_description_free(offer);
    // Started only now, as the client's timer starts at performAccept with the offer already
    // applied. Building the pipelines and the offer is left out on both sides.
    QElapsedTimer t;
    t.start();
    GstWebRTCSessionDescription* answer = bareCreate(b.webrtc, "create-answer", "answer");
    bareSet(b.webrtc, "set-local-description", answer);
    bareSet(a.webrtc, "set-remote-description", answer);
    gst_webrtc_session_description_free(answer);
    waitUntil([&] { return iceUp(a.webrtc) && iceUp(b.webrtc); }, 20000);
    // Read before the teardown, so stopping the pipelines is not counted.
    const double seconds = t.nsecsElapsed() / 1e9;
    freeBare(a);
    freeBare(b);
    return seconds;
}

// Two bare webrtcbin pipelines with the application's sound-server branches:
// capture, echo cancellation and Opus out; Opus in, the echo probe, a level
// meter and the sound server's output.
struct BarePulsePeer {
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    // Held because barePulsePad joins the decoded stream to it later, when the remote pad appears.
    GstElement* funnel = nullptr;
    BarePulsePeer* other = nullptr;
    std::atomic<quint64> played{0};  // decoded buffers that reached the playback branch
};

// Runs on a streaming thread while the main thread reads the total, hence the atomic counter. OK
// lets the buffer travel on unchanged.
GstPadProbeReturn countPlayed(GstPad*, GstPadProbeInfo*, gpointer data) {
    ++static_cast<BarePulsePeer*>(data)->played;
    return GST_PAD_PROBE_OK;
}

void barePulseCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<BarePulsePeer*>(data);
    if (candidate && *candidate)
        g_signal_emit_by_name(self->other->webrtc, "add-ice-candidate", mline, candidate);
}

// Feeds the remote stream into the funnel ahead of the echo probe. The chain is joined from its
// far end: output to funnel, then the state, and the webrtcbin pad last, so the first packet finds
// a running path to the sound server.
void barePulsePad(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto* self = static_cast<BarePulsePeer*>(data);
    GstElement* bin = gst_parse_bin_from_description("rtpopusdepay ! opusdec ! audioconvert ! audioresample", TRUE, nullptr);
    gst_bin_add(GST_BIN(self->pipeline), bin);
    GstPad* out = gst_element_get_static_pad(bin, "src");
    // Each remote stream gets a funnel input of its own. The unref below drops only this
    // function's reference; the funnel keeps the pad.
    GstPad* join = gst_element_request_pad_simple(self->funnel, "sink_%u");
    gst_pad_link(out, join);
    gst_object_unref(out);
    gst_object_unref(join);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// `probe` goes into the description twice, as webrtcdsp's probe and as webrtcechoprobe's name,
// which is how the two find each other. That lookup spans the process, so each pipeline needs its
// own name. The funnel lets the playback branch exist before any remote stream does.
void makeBarePulse(BarePulsePeer& p, const char* probe) {
    const QByteArray description =
        QByteArray("webrtcbin name=w bundle-policy=max-bundle "
                   "pulsesrc ! audioconvert ! audioresample ! webrtcdsp probe=") + probe +
        " ! audioconvert ! audioresample ! volume ! "
        "opusenc inband-fec=true dtx=true packet-loss-percentage=10 ! rtpopuspay pt=111 ! "
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! w. "
        "funnel name=f ! webrtcechoprobe name=" + probe +
        " ! audioconvert ! audioresample ! level interval=100000000 ! pulsesink async=false";
    p.pipeline = gst_parse_launch(description.constData(), nullptr);
    p.webrtc = gst_bin_get_by_name(GST_BIN(p.pipeline), "w");
    p.funnel = gst_bin_get_by_name(GST_BIN(p.pipeline), "f");
    // Counting behind the funnel shows that decoded audio really entered the playback branch, so a
    // silent pair cannot pass for a cheap one.
    GstPad* played = gst_element_get_static_pad(p.funnel, "src");
    gst_pad_add_probe(played, GST_PAD_PROBE_TYPE_BUFFER, countPlayed, &p, nullptr);
    gst_object_unref(played);
    GObject* ice = nullptr;
    g_object_get(p.webrtc, "ice-agent", &ice, nullptr);
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
    gst_object_unref(ice);
    g_signal_connect(p.webrtc, "on-ice-candidate", G_CALLBACK(barePulseCandidate), &p);
    g_signal_connect(p.webrtc, "pad-added", G_CALLBACK(barePulsePad), &p);
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
}

// CPU per call-second per side of the bare pair, over the same window;
// `played` gets the fewer buffers either side played in it.
double barePulseCpu(quint64* played) {
    BarePulsePeer a, b;
    a.other = &b;
    b.other = &a;
    makeBarePulse(a, "bare-echo-a");
    makeBarePulse(b, "bare-echo-b");
    GstWebRTCSessionDescription* offer = bareCreate(a.webrtc, "create-offer", "offer");
    bareSet(a.webrtc, "set-local-description", offer);
    bareSet(b.webrtc, "set-remote-description", offer);
    gst_webrtc_session_description_free(offer);
    GstWebRTCSessionDescription* answer = bareCreate(b.webrtc, "create-answer", "answer");
    bareSet(b.webrtc, "set-local-description", answer);
    bareSet(a.webrtc, "set-remote-description", answer);
    gst_webrtc_session_description_free(answer);
    waitUntil([&] { return iceUp(a.webrtc) && iceUp(b.webrtc); }, 20000);
    // Lets connection setup and the first buffers pass before the window opens, as the one-second
    // wait does for the client's call.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The lower total now is taken from the lower total at the end. With 50 and 40 before and 1050
    // and 1030 after, the result is 1030 - 40 = 990.
    const quint64 playedBefore = std::min(a.played.load(), b.played.load());
    const double start = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(kCpuSeconds));
    // Both peers run in this process, hence the halving: 4 CPU seconds over the 20 s window give 4
    // / 20 / 2 = 0.1 per side.
    const double perSide = (cpuSeconds() - start) / kCpuSeconds / 2;
    *played = std::min(a.played.load(), b.played.load()) - playedBefore;
    // The probe and the handlers point at a and b on this stack, so both pipelines have to stop
    // before the function returns.
    for (BarePulsePeer* p : {&a, &b}) {
        gst_element_set_state(p->pipeline, GST_STATE_NULL);
        gst_object_unref(p->funnel);
        gst_object_unref(p->webrtc);
        gst_object_unref(p->pipeline);
    }
    return perSide;
}

// One encoder and one decoder are the work of one side of a call, so this result is not halved.
// The first reading comes before PLAYING, so starting the pipeline falls inside the window while
// parsing it does not.
double bareCodecCpu() {
    GstElement* p = gst_parse_launch(
        "audiotestsrc is-live=true ! audioconvert ! audioresample ! "
        "opusenc inband-fec=true dtx=true packet-loss-percentage=10 ! rtpopuspay ! rtpopusdepay ! opusdec ! "
        "audioconvert ! audioresample ! level ! fakesink sync=false",
        nullptr);
    const double start = cpuSeconds();
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::seconds(kCpuSeconds));
    const double used = cpuSeconds() - start;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return used / kCpuSeconds;
}
}  // namespace

// Exit codes: 1 when the test service does not start, 2 when a call does not reach the callee, 3
// when it does not become active, 4 when the sound server does not start. The ratios do not affect
// the code.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    TestEnv env;
    TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test service did not start\n");
        return 1;
    }
    WebRTCAudioSettings settings;
    settings.devices = WebRTCAudioSettings::Devices::TestTone;
    settings.localAddress = QStringLiteral("127.0.0.1");
    WebRTCClient::setAudioSettings(settings);

    const QString bob = SessionFixture::signIn(server, QStringLiteral("bob")).value("id").toString();
    const QString alice = SessionFixture::signIn(server, QStringLiteral("alice")).value("id").toString();
    const QString chat = server
                             .control("POST", QStringLiteral("chats/create"),
                                      {{"type", "private"}, {"member_ids", QJsonArray{alice, bob}}})
                             .value("id")
                             .toString();
    // Two accounts share the process but not a database, so what one side stores cannot reach the
    // other except through the service.
    ChatService chatA(env.path() + QStringLiteral("/a.sqlite"));
    ChatService chatB(env.path() + QStringLiteral("/b.sqlite"));
    chatA.setAccountId(alice);
    chatB.setAccountId(bob);
    chatA.connect(QString(), alice);
    chatB.connect(QString(), bob);
    CallService a, b;
    a.attach(&chatA);
    b.attach(&chatB);
    waitUntil([&] { return chatA.isConnected() && chatB.isConnected(); }, 10000);

    // accept_to_active
    std::vector<double> ours, bare;
    // A client call and a bare pair take turns in each round, so a change in the machine's load
    // falls on both lists.
    for (int i = 0; i < kCalls; ++i) {
        a.startOutgoing(chat, QStringLiteral("bob"));
        if (!waitUntil([&] { return b.phase() == CallService::Incoming && b.client(); }, 15000))
            return 2;
        // The condition never holds, so this simply pumps events for 300 ms.
        waitUntil([] { return false; }, 300);  // the offer is applied
        QElapsedTimer t;
        t.start();
        b.performAccept();
        if (!waitUntil([&] { return a.phase() == CallService::Active && b.phase() == CallService::Active; }, 15000))
            return 3;
        ours.push_back(t.nsecsElapsed() / 1e9);
        a.performEnd(true);
        // Both sides have to be idle before the next round starts a new call, and before the bare
        // pair is timed.
        waitUntil([&] { return a.phase() == CallService::Idle && b.phase() == CallService::Idle; }, 5000);
        bare.push_back(bareAnswerToConnected());
    }
    const double oursMedian = median(ours), bareMedian = median(bare);
    std::printf("accept_to_active: client %.3f s, bare webrtcbin %.3f s (medians of %d)\n", oursMedian, bareMedian,
                kCalls);

    // audio_cpu
    a.startOutgoing(chat, QStringLiteral("bob"));
    waitUntil([&] { return b.phase() == CallService::Incoming && b.client(); }, 15000);
    waitUntil([] { return false; }, 300);
    b.performAccept();
    waitUntil([&] { return a.phase() == CallService::Active && b.phase() == CallService::Active; }, 15000);
    runEventLoopFor(1000);
    const double start = cpuSeconds();
    runEventLoopFor(kCpuSeconds * 1000);
    const double perSide = (cpuSeconds() - start) / kCpuSeconds / 2;
    // Read before performEnd, which would take both sides out of Active. A dropped call is only
    // marked in the printed line; its ratio is still printed.
    const bool stillActive = a.phase() == CallService::Active && b.phase() == CallService::Active;
    a.performEnd(true);
    waitUntil([&] { return a.phase() == CallService::Idle; }, 5000);
    const double bareCpu = bareCodecCpu();
    std::printf("audio_cpu: client %.4f CPU s per call-second per side%s, bare codec pipeline %.4f\n", perSide,
                stillActive ? "" : " (call dropped)", bareCpu);

    // call_audio_cpu_pulse: the application's own audio settings against a
    // private sound server.
    PulseServer sound;
    if (!sound.start()) {
        std::fprintf(stderr, "the sound server did not start\n");
        return 4;
    }
    // Applies to the whole process, so the later barePulseCpu captures from and plays to the same
    // private server as the clients.
    sound.useInThisProcess();
    // Only the address differs from the default settings; the test tone used so far is not set
    // here.
    WebRTCAudioSettings own;
    own.localAddress = QStringLiteral("127.0.0.1");
    WebRTCClient::setAudioSettings(own);
    a.startOutgoing(chat, QStringLiteral("bob"));
    waitUntil([&] { return b.phase() == CallService::Incoming && b.client(); }, 15000);
    b.performAccept();
    // True when both clients exist and each receives sound above -60 dB. The cast gives null for a
    // missing client, which counts as not heard.
    auto heard = [&] {
        auto* ca = qobject_cast<WebRTCClient*>(a.client());
        auto* cb = qobject_cast<WebRTCClient*>(b.client());
        return ca && cb && ca->receivedLevelDb() > -60 && cb->receivedLevelDb() > -60;
    };
    waitUntil([&] { return a.phase() == CallService::Active && b.phase() == CallService::Active && heard(); }, 15000);
    runEventLoopFor(1000);
    const double pulseStart = cpuSeconds();
    runEventLoopFor(kCpuSeconds * 1000);
    const double pulsePerSide = (cpuSeconds() - pulseStart) / kCpuSeconds / 2;
    const bool pulseHeard = a.phase() == CallService::Active && b.phase() == CallService::Active && heard();
    a.performEnd(true);
    waitUntil([&] { return a.phase() == CallService::Idle && b.phase() == CallService::Idle; }, 5000);
    // Gives the ended call time to wind down, because the bare run's CPU reading covers the whole
    // process.
    runEventLoopFor(500);
    quint64 barePlayed = 0;
    const double barePulse = barePulseCpu(&barePlayed);
    std::printf("call_audio_cpu_pulse: client %.4f CPU s per call-second per side%s, bare webrtcbin pair %.4f "
                "(%llu buffers played per side)\n",
                pulsePerSide, pulseHeard ? "" : " (no audio at the end)", barePulse,
                static_cast<unsigned long long>(barePlayed));

    // Client over bare, so a larger value is worse: 0.30 s against 0.12 s prints 2.50. The targets
    // are only printed, not compared.
    std::printf("ratio accept_to_active %.2f (target 3.0)\n", oursMedian / bareMedian);
    std::printf("ratio audio_cpu %.2f (target 2.5)\n", perSide / bareCpu);
    std::printf("ratio call_audio_cpu_pulse %.2f (target 2.5)\n", pulsePerSide / barePulse);
    return 0;
}
