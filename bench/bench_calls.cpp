// Voice calls against bare webrtcbin pipelines:
//  - accept_to_active: from the callee's accept to "active" on both sides,
//    two clients calling each other through the local test service, median
//    of 10 calls; against two bare webrtcbin pipelines in this process that
//    answer each other directly (answer to ICE connected on both);
//  - audio_cpu: process CPU per call-second per side over 20 s of a call
//    (two clients, halved); against one bare live pipeline that encodes and
//    decodes the same Opus stream for 20 s.
// Each ends with a line "ratio <name> <value> (target <t>)".
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "calls/callservice.h"
#include "calls/webrtcclient.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
constexpr int kCalls = 10;
constexpr int kCpuSeconds = 20;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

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
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    BarePeer* other = nullptr;
};

void bareCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* self = static_cast<BarePeer*>(data);
    if (candidate && *candidate)
        g_signal_emit_by_name(self->other->webrtc, "add-ice-candidate", mline, candidate);
}

void barePad(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto* self = static_cast<BarePeer*>(data);
    GstElement* bin = gst_parse_bin_from_description("rtpopusdepay ! opusdec ! fakesink sync=false async=false", TRUE, nullptr);
    gst_bin_add(GST_BIN(self->pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void makeBare(BarePeer& p) {
    GError* error = nullptr;
    p.pipeline = gst_parse_launch(
        "webrtcbin name=w bundle-policy=max-bundle audiotestsrc is-live=true ! audioconvert ! audioresample ! "
        "opusenc ! rtpopuspay pt=111 ! application/x-rtp,media=audio,encoding-name=OPUS,payload=111 ! w.",
        &error);
    p.webrtc = gst_bin_get_by_name(GST_BIN(p.pipeline), "w");
    GObject* ice = nullptr;
    g_object_get(p.webrtc, "ice-agent", &ice, nullptr);
    gboolean ok = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &ok);
    gst_object_unref(ice);
    g_signal_connect(p.webrtc, "on-ice-candidate", G_CALLBACK(bareCandidate), &p);
    g_signal_connect(p.webrtc, "pad-added", G_CALLBACK(barePad), &p);
    gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
}

void freeBare(BarePeer& p) {
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
    gst_object_unref(p.webrtc);
    gst_object_unref(p.pipeline);
}

GstWebRTCSessionDescription* bareCreate(GstElement* webrtc, const char* signal, const char* field) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription* desc = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    gst_promise_unref(promise);
    return desc;
}

void bareSet(GstElement* webrtc, const char* signal, GstWebRTCSessionDescription* desc) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, signal, desc, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
}

bool iceUp(GstElement* webrtc) {
    GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &s, nullptr);
    return s == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || s == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
}

// Answer to ICE connected on both, offer already applied.
double bareAnswerToConnected() {
    BarePeer a, b;
    a.other = &b;
    b.other = &a;
    makeBare(a);
    makeBare(b);
    GstWebRTCSessionDescription* offer = bareCreate(a.webrtc, "create-offer", "offer");
    bareSet(a.webrtc, "set-local-description", offer);
    bareSet(b.webrtc, "set-remote-description", offer);
    gst_webrtc_session_description_free(offer);
    QElapsedTimer t;
    t.start();
    GstWebRTCSessionDescription* answer = bareCreate(b.webrtc, "create-answer", "answer");
    bareSet(b.webrtc, "set-local-description", answer);
    bareSet(a.webrtc, "set-remote-description", answer);
    gst_webrtc_session_description_free(answer);
    waitUntil([&] { return iceUp(a.webrtc) && iceUp(b.webrtc); }, 20000);
    const double seconds = t.nsecsElapsed() / 1e9;
    freeBare(a);
    freeBare(b);
    return seconds;
}

double bareCodecCpu() {
    GstElement* p = gst_parse_launch(
        "audiotestsrc is-live=true ! audioconvert ! audioresample ! "
        "opusenc inband-fec=true dtx=true packet-loss-percentage=10 ! rtpopuspay ! rtpopusdepay ! opusdec ! "
        "audioconvert ! audioresample ! level ! fakesink sync=false",
        nullptr);
    const double start = cpuSeconds();
    gst_element_set_state(p, GST_STATE_PLAYING);
    waitUntil([] { return false; }, kCpuSeconds * 1000);
    const double used = cpuSeconds() - start;
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    return used / kCpuSeconds;
}
}  // namespace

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
    for (int i = 0; i < kCalls; ++i) {
        a.startOutgoing(chat, QStringLiteral("bob"));
        if (!waitUntil([&] { return b.phase() == CallService::Incoming && b.client(); }, 15000))
            return 2;
        waitUntil([] { return false; }, 300);  // the offer is applied
        QElapsedTimer t;
        t.start();
        b.performAccept();
        if (!waitUntil([&] { return a.phase() == CallService::Active && b.phase() == CallService::Active; }, 15000))
            return 3;
        ours.push_back(t.nsecsElapsed() / 1e9);
        a.performEnd(true);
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
    waitUntil([] { return false; }, 1000);
    const double start = cpuSeconds();
    waitUntil([] { return false; }, kCpuSeconds * 1000);
    const double perSide = (cpuSeconds() - start) / kCpuSeconds / 2;
    const bool stillActive = a.phase() == CallService::Active && b.phase() == CallService::Active;
    a.performEnd(true);
    waitUntil([&] { return a.phase() == CallService::Idle; }, 5000);
    const double bareCpu = bareCodecCpu();
    std::printf("audio_cpu: client %.4f CPU s per call-second per side%s, bare codec pipeline %.4f\n", perSide,
                stillActive ? "" : " (call dropped)", bareCpu);

    std::printf("ratio accept_to_active %.2f (target 3.0)\n", oursMedian / bareMedian);
    std::printf("ratio audio_cpu %.2f (target 2.5)\n", perSide / bareCpu);
    return 0;
}
