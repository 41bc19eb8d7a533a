#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "calls/callclient.h"
#include "calls/capturewatch.h"
#include "calls/iceservers.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GObject GObject;

// Where a call's audio comes from and goes to (a setting of the process).
struct WebRTCAudioSettings {
    enum class Devices {
        // The desktop's sound server (PulseAudio, or PipeWire's Pulse service)
        // with the phone role and echo cancellation, else whatever devices
        // GStreamer finds itself; a missing microphone sends silence and a
        // missing output discards what arrives.
        SoundServer,
        TestTone,  // a live test tone in, a level meter into a discarding sink out
    };
    Devices devices = Devices::SoundServer;
    // When set, host candidates are gathered on this address only.
    QString localAddress;
};

// One call's audio peer connection on a GStreamer webrtcbin: one pipeline,
// one Opus track sent with the stream id "stream0", every received track
// decoded and played. webrtcbin calls back on its own threads; each callback
// is carried to the main thread and dropped once the client is gone.
//
// The playback branch, with the echo canceller's probe, is part of the
// pipeline from the start. The microphone is captured only while the call
// sends: it was asked for (the call was taken or answered), the peer is
// verified and the descriptions both sides applied let this side send; a
// renegotiation opens or closes it. Opening, closing and restarting it run
// on GStreamer's threads, so hanging up never waits for it. No media passes
// in either direction until the peer's DTLS certificate has matched the
// fingerprint of its description, and the connection is reported connected
// only from then on.
//
// Received audio is played by a live pipeline: its latency is recalculated
// whenever an element's latency changes (a track or the microphone joining),
// and the jitter buffers hold what speech needs. The latency that includes
// the sound output is handed out on the streaming thread just before the
// first received buffer goes on to the output, so the output never jumps
// (and resyncs, leaving a gap) after the first sound.
//
// The capture is watched (CaptureWatch): sound that waited in it, as after a
// stop of the process, is not sent, so the peer hears the newest sound and
// only the stalled time is lost. An open microphone that delivers less than
// half of real time while the process runs normally is restarted, and
// reported as silent while that does not help.
//
// Received audio that arrives later than the jitter buffer can play it (as
// what piled up while the process was held up does) is dropped where it
// enters the pipeline, so the peer's newest sound plays on time.
//
// Loss of the peer is not seen by the ICE agent here, so the client watches
// the connection itself: once connected, 10 s in which nothing at all arrives
// from the verified peer (neither audio nor the RTCP reports every peer sends
// while it is silent, muted or on hold) report "disconnected", and packets
// arriving again "connected". A peer that sends no audio stays connected.
class WebRTCClient : public CallClient {
    Q_OBJECT
public:
    explicit WebRTCClient(const QList<IceServer>& iceServers, QObject* parent = nullptr);
    ~WebRTCClient() override;

    // False when the peer connection could not be built (the reason is logged).
    bool isValid() const { return m_pipeline != nullptr; }

    QCoro::Task<std::optional<QString>> offer(bool iceRestart) override;
    QCoro::Task<std::optional<QString>> answer() override;
    QCoro::Task<bool> setRemoteSdp(const QString& sdp, bool isOffer) override;
    void addRemoteCandidate(const QString& candidate, const std::optional<QString>& sdpMid,
                            qint32 sdpMLineIndex) override;
    // One output device here: the flag is kept, nothing audible changes.
    void setSpeaker(bool on) override { m_speaker = on; }
    bool isSpeaker() const { return m_speaker; }
    void close() override;

    void openMicrophone() override;
    bool isMicrophoneOpen() const override { return m_micOpen; }
    bool hasMicrophone() const override { return m_hasMicrophone; }
    bool hasSoundOutput() const override { return m_hasSoundOutput; }
    QString verificationFailure() const override { return m_verificationFailure; }
    bool isMicrophoneSilent() const override { return m_microphoneSilent; }

    bool hasLocalAudioTrack() const override { return m_volume != nullptr; }
    bool isLocalAudioEnabled() const override { return m_trackEnabled; }
    void setLocalAudioEnabled(bool enabled) override;
    void setTrafficConfirmsConnection(bool confirms) override { m_trafficConfirms = confirms; }

    static QString enableOpusFecDtx(const QString& sdp);

    static void setAudioSettings(const WebRTCAudioSettings& settings);
    static WebRTCAudioSettings audioSettings();

    // Test seams: what arrived, how loud it was, and everything the peer sends
    // dropped where it enters the pipeline, as if the network were cut (one
    // client, or every client).
    quint64 packetsReceived() const;  // audio packets
    quint64 connectionPacketsReceived() const;  // anything from the verified peer
    quint64 packetsSent() const;
    quint64 captureRestarts() const;  // the capture restarted at the newest sound
    quint64 latePacketsDropped() const;  // received audio too late to be played
    double receivedLevelDb() const;  // the last measured RMS level; -700 before any
    void setDropIncoming(bool drop);
    static void setDropIncomingForAll(bool drop);
    // Pipelines of every client of the process not yet freed.
    static int livePipelines();

    struct Shared;
    struct OpSlot;

    // Called on the main thread by the pipeline's callbacks.
    void deliverCandidate(uint mline, const QString& candidate);
    void deliverIceState(int value);
    void deliverFirstTraffic();
    void recalculateLatency();
    void deliverVerified();
    void deliverVerificationFailure(const QString& reason);

private:
    struct Reply {
        bool ok = false;
        QString sdp;
        QString error;
    };
    QCoro::Task<std::optional<QString>> createDescription(bool isOffer);
    QCoro::Task<Reply> await(const char* signal, void* argument, bool describes, bool isOffer);
    void build(const QList<IceServer>& iceServers);
    void failPending();
    void checkConnection();
    void checkCapture();
    // Opens the capture while the call sends (the microphone was asked for,
    // the peer is verified and the negotiated directions send), closes it
    // otherwise.
    void updateCapture();
    // The directions of the descriptions both sides applied.
    void followDirections();
    void setMicrophoneSilent(bool silent);
    void reportUp();
    void setPayloadType(int pt);
    // Follows the DTLS transport of the negotiated connection (once it exists).
    void watchDtls();
    // Counts what arrives on the connection, where it enters the pipeline.
    void watchTraffic();
    bool mayReportUp() const { return m_iceUp && m_verified && (m_heard || !m_trafficConfirms); }

    std::shared_ptr<Shared> m_shared;
    QList<std::shared_ptr<OpSlot>> m_pending;  // promises not yet answered
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    GstElement* m_volume = nullptr;
    GstElement* m_payloader = nullptr;
    GstElement* m_capsfilter = nullptr;
    GstElement* m_microphone = nullptr;  // held back (locked) until opened
    GObject* m_dtls = nullptr;           // the watched DTLS transport (a reference)
    GstElement* m_transportSource = nullptr;  // where received packets enter (a reference)
    GstPad* m_sinkPad = nullptr;
    int m_payloadType = 111;
    bool m_trackEnabled = true;
    bool m_speaker = false;
    bool m_closed = false;
    bool m_micOpen = false;
    bool m_hasMicrophone = true;
    bool m_hasSoundOutput = true;
    bool m_verified = false;  // the peer's certificate matched its description
    QString m_verificationFailure;
    QString m_localSdp;         // the last description made here
    QString m_appliedLocalSdp;  // the last one the connection took
    QString m_remoteSdp;        // the last one of the peer's it took
    bool m_sends = false;       // both let this side send audio

    // The watchdog over the connection.
    IceConnectionState m_upState = IceConnectionState::Connected;
    bool m_trafficConfirms = false;  // "connected" waits for the peer's first packet
    bool m_iceUp = false;       // ICE is connected
    bool m_heard = false;       // a packet of the verified peer has arrived
    bool m_reportedUp = false;  // "connected" went out
    bool m_peerLost = false;    // and "disconnected" after it
    quint64 m_lastTraffic = 0;
    QElapsedTimer m_sinceLastTraffic;
    QTimer m_watchdog;

    // The watch over the open microphone (its judgement is the shared
    // CaptureWatch's): ticks while the capture is open.
    QTimer m_captureWatch;
    QElapsedTimer m_captureOpened;
    ThreadWaits m_threadWaits;
    bool m_microphoneSilent = false;
};
