// The pure pieces of calls: the Opus FEC/DTX rewrite and the other SDP
// readers, the ICE server list and its webrtcbin form, the judging of late
// received audio and of the microphone's capture, the clock and the
// initials of the call screens.
#include <QtTest>

#include "calls/calltext.h"
#include "calls/capturewatch.h"
#include "calls/dtlsfingerprint.h"
#include "calls/iceservers.h"
#include "calls/latepackets.h"
#include "calls/sdptext.h"
#include "calls/webrtcclient.h"
#include "platform/l10n.h"
#include "support/avatarletters.h"

namespace {
QString sdp(const QStringList& lines) { return lines.join(QStringLiteral("\r\n")); }

// A self-signed certificate and its fingerprints as openssl prints them.
const QString kPem = QStringLiteral(
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBfzCCASWgAwIBAgIUb7AT2Z/vOXwLEoo5ynLcSEDKQ5UwCgYIKoZIzj0EAwIw\n"
    "FTETMBEGA1UEAwwKYnJlbG8tdGVzdDAeFw0yNjEyMTQyMjI4NDlaFw0zNjEyMTEy\n"
    "MjI4NDlaMBUxEzARBgNVBAMMCmJyZWxvLXRlc3QwWTATBgcqhkjOPQIBBggqhkjO\n"
    "PQMBBwNCAAR2nfdRdOSCZBVYPErhuT4p511PcMNiPWq/idlTW3gyupag5cDZBv9w\n"
    "SpBoEjBigWLx3lzXQvfjgAOT6LCGSAg6o1MwUTAdBgNVHQ4EFgQUTOqJaZXIOpOM\n"
    "4ti+PNFaGtx6Kl8wHwYDVR0jBBgwFoAUTOqJaZXIOpOM4ti+PNFaGtx6Kl8wDwYD\n"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBXLsmWLhTYvrR1LfhdbGmH\n"
    "IgVHNJYBUScUinH7EjBZ0gIhAKTyLgixxKIdbLrtmZZfa7FPPbVH/P/LuyGB8prx\n"
    "QEnn\n"
    "-----END CERTIFICATE-----\n");
const QString kSha256 = QStringLiteral(
    "2F:0E:8F:AE:6B:40:12:FA:19:2C:FA:5C:12:59:F3:37:D6:99:70:34:DB:3B:63:3D:4D:80:CD:B5:40:C8:26:1A");
const QString kSha1 = QStringLiteral("94:8F:F1:EE:A0:35:57:B5:4D:89:EB:98:00:70:34:15:79:F6:D8:DD");
const QString kOtherSha256 = QStringLiteral(
    "2F:0E:8F:AE:6B:40:12:FA:19:2C:FA:5C:12:59:F3:37:D6:99:70:34:DB:3B:63:3D:4D:80:CD:B5:40:C8:26:1B");
}  // namespace

using FingerprintResult = DtlsFingerprint::Result;
Q_DECLARE_METATYPE(FingerprintResult)

Q_DECLARE_METATYPE(QList<IceServer>)
Q_DECLARE_METATYPE(WebRtcBinServers)
using AudioOffer = SdpText::AudioOffer;
Q_DECLARE_METATYPE(AudioOffer)

class TestCallHelpers : public QObject {
    Q_OBJECT
private slots:
    void enableOpusFecDtx_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        const QString head = sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 111 0"});
        QTest::newRow("format line gets both")
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10", ""})
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1", ""});
        QTest::newRow("no format line: one inserted after the rtpmap")
            << sdp({head, "a=rtpmap:111 OPUS/48000/2", "a=rtpmap:0 PCMU/8000", "a=fmtp:0 x=1"})
            << sdp({head, "a=rtpmap:111 OPUS/48000/2", "a=fmtp:111 useinbandfec=1;usedtx=1", "a=rtpmap:0 PCMU/8000",
                    "a=fmtp:0 x=1"});
        QTest::newRow("fec present: dtx only")
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 useinbandfec=1"})
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 useinbandfec=1;usedtx=1"});
        QTest::newRow("both present: unchanged")
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx=1;useinbandfec=1"})
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx=1;useinbandfec=1"});
        QTest::newRow("other value kept")
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 useinbandfec=0"})
            << sdp({head, "a=rtpmap:111 opus/48000/2", "a=fmtp:111 useinbandfec=0;usedtx=1"});
        QTest::newRow("only the first Opus payload")
            << sdp({head, "a=rtpmap:109 opus/48000/2", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10"})
            << sdp({head, "a=rtpmap:109 opus/48000/2", "a=fmtp:109 useinbandfec=1;usedtx=1",
                    "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10"});
        QTest::newRow("format prefix needs the space")
            << sdp({"a=rtpmap:11 opus/48000/2", "a=fmtp:111 x=1"})
            << sdp({"a=rtpmap:11 opus/48000/2", "a=fmtp:11 useinbandfec=1;usedtx=1", "a=fmtp:111 x=1"});
        QTest::newRow("no Opus: unchanged") << sdp({head, "a=rtpmap:0 PCMU/8000", ""})
                                            << sdp({head, "a=rtpmap:0 PCMU/8000", ""});
        QTest::newRow("prefix is case-sensitive") << sdp({"A=rtpmap:111 opus/48000"}) << sdp({"A=rtpmap:111 opus/48000"});
        QTest::newRow("bare LF lines are one line")
            << QStringLiteral("a=rtpmap:111 opus/48000/2\na=fmtp:111 x=1")
            << QStringLiteral("a=rtpmap:111 opus/48000/2\na=fmtp:111 x=1\r\na=fmtp:111 useinbandfec=1;usedtx=1");
        QTest::newRow("empty") << QString() << QString();
    }
    void enableOpusFecDtx() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(WebRTCClient::enableOpusFecDtx(in), out);
    }

    // Whether a peer's description carries audio this client can play.
    void playableAudio_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<AudioOffer>("audio");
        const QString opus = QStringLiteral("a=rtpmap:111 opus/48000/2");
        QTest::newRow("Opus") << sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 111", opus, ""}) << AudioOffer::Playable;
        QTest::newRow("Opus among others, upper case")
            << sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 0 109 8", "a=rtpmap:0 PCMU/8000", "a=rtpmap:109 OPUS/48000/2"})
            << AudioOffer::Playable;
        QTest::newRow("Opus in the second audio section")
            << sdp({"v=0", "m=audio 9 RTP/SAVPF 0", "a=rtpmap:0 PCMU/8000", "m=audio 9 RTP/SAVPF 111", opus}) << AudioOffer::Playable;
        QTest::newRow("PCMU and PCMA only")
            << sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 0 8", "a=rtpmap:0 PCMU/8000", "a=rtpmap:8 PCMA/8000"}) << AudioOffer::None;
        QTest::newRow("Opus in a refused section") << sdp({"v=0", "m=audio 0 UDP/TLS/RTP/SAVPF 111", opus}) << AudioOffer::None;
        QTest::newRow("Opus mapped but not offered") << sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 0", opus}) << AudioOffer::None;
        QTest::newRow("Opus for video") << sdp({"v=0", "m=video 9 UDP/TLS/RTP/SAVPF 111", opus}) << AudioOffer::None;
        QTest::newRow("Opus at session level") << sdp({"v=0", opus, "m=audio 9 UDP/TLS/RTP/SAVPF 0"}) << AudioOffer::None;
        QTest::newRow("a name that only contains opus")
            << sdp({"v=0", "m=audio 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 multiopus/48000/6"}) << AudioOffer::None;
        QTest::newRow("garbage naming a fingerprint")
            << QStringLiteral("a=fingerprint:sha-256 AA:BB\r\n\x01\x02 opus m=audio") << AudioOffer::None;
        QTest::newRow("empty") << QString() << AudioOffer::None;
        // Audio that is there but neither sends nor receives is no audio.
        const QString m = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111");
        QTest::newRow("inactive section") << sdp({"v=0", m, opus, "a=inactive", ""}) << AudioOffer::Inactive;
        QTest::newRow("inactive session")
            << sdp({"v=0", "a=inactive", m, opus, ""}) << AudioOffer::Inactive;
        QTest::newRow("inactive session, the section sends and receives")
            << sdp({"v=0", "a=inactive", m, "a=sendrecv", opus, ""}) << AudioOffer::Playable;
        QTest::newRow("inactive first section, a second one plays")
            << sdp({"v=0", m, opus, "a=inactive", m, "a=recvonly", opus, ""}) << AudioOffer::Playable;
        QTest::newRow("the section's first direction counts")
            << sdp({"v=0", m, "a=inactive", opus, "a=sendrecv", ""}) << AudioOffer::Inactive;
        QTest::newRow("inactive but refused") << sdp({"v=0", "m=audio 0 UDP/TLS/RTP/SAVPF 111", opus, "a=inactive", ""})
                                              << AudioOffer::None;
    }
    void playableAudio() {
        QFETCH(QString, description);
        QFETCH(AudioOffer, audio);
        QCOMPARE(SdpText::audioOf(description), audio);
        QCOMPARE(SdpText::hasPlayableAudio(description), audio == AudioOffer::Playable);
    }

    // A media section without a direction line takes the session's, else
    // sends and receives; one that names its own keeps it.
    void explicitDirections_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        const QString m = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111");
        const QString opus = QStringLiteral("a=rtpmap:111 opus/48000/2");
        QTest::newRow("none anywhere") << sdp({"v=0", "s=-", m, "a=mid:0", opus, ""})
                                       << sdp({"v=0", "s=-", m, "a=mid:0", opus, "a=sendrecv", ""});
        QTest::newRow("the session's direction")
            << sdp({"v=0", "a=sendonly", m, "a=mid:0", ""}) << sdp({"v=0", "a=sendonly", m, "a=mid:0", "a=sendonly", ""});
        QTest::newRow("each section by itself")
            << sdp({"v=0", m, "a=mid:0", "a=recvonly", m, "a=mid:1", m, "a=inactive", "a=mid:2"})
            << sdp({"v=0", m, "a=mid:0", "a=recvonly", m, "a=mid:1", "a=sendrecv", m, "a=inactive", "a=mid:2"});
        QTest::newRow("a section's own beats the session's")
            << sdp({"v=0", "a=inactive", m, "a=sendrecv", ""}) << sdp({"v=0", "a=inactive", m, "a=sendrecv", ""});
        QTest::newRow("a look-alike is no direction")
            << sdp({"v=0", m, "a=sendrecv-x:1", ""}) << sdp({"v=0", m, "a=sendrecv-x:1", "a=sendrecv", ""});
        QTest::newRow("no media") << sdp({"v=0", "s=-", ""}) << sdp({"v=0", "s=-", ""});
        QTest::newRow("empty") << QString() << QString();
    }
    void explicitDirections() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(SdpText::withExplicitDirections(in), out);
    }

    // Whether a connection that applied both descriptions sends audio: this
    // side's must send and the peer's receive, by the first audio section's
    // own direction, else the session's, else sendrecv.
    void negotiatedSending_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("sends");
        const QString m = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111");
        auto with = [&m](const char* direction) { return sdp({"v=0", "s=-", m, "a=mid:0", direction, ""}); };
        const QString plain = sdp({"v=0", "s=-", m, "a=mid:0", ""});
        QTest::newRow("both send and receive") << with("a=sendrecv") << with("a=sendrecv") << true;
        QTest::newRow("no direction lines read as sendrecv") << plain << plain << true;
        QTest::newRow("the peer answered sendonly") << with("a=sendrecv") << with("a=sendonly") << false;
        QTest::newRow("answered recvonly to the peer's sendonly offer") << with("a=recvonly") << with("a=sendonly")
                                                                       << false;
        QTest::newRow("the peer only receives") << with("a=sendrecv") << with("a=recvonly") << true;
        QTest::newRow("this side only sends") << with("a=sendonly") << with("a=recvonly") << true;
        QTest::newRow("inactive") << with("a=inactive") << with("a=inactive") << false;
        QTest::newRow("the session's direction")
            << plain << sdp({"v=0", "s=-", "a=sendonly", m, "a=mid:0", ""}) << false;
        QTest::newRow("a section's own beats the session's")
            << plain << sdp({"v=0", "s=-", "a=sendonly", m, "a=mid:0", "a=sendrecv", ""}) << true;
        QTest::newRow("the first audio section counts")
            << plain
            << sdp({"v=0", "s=-", "m=video 9 UDP/TLS/RTP/SAVPF 96", "a=inactive", m, "a=recvonly", m, "a=inactive", ""})
            << true;
        QTest::newRow("refused audio") << plain << sdp({"v=0", "s=-", "m=audio 0 UDP/TLS/RTP/SAVPF 111", ""}) << false;
        QTest::newRow("no answer yet") << with("a=sendrecv") << QString() << false;
        QTest::newRow("nothing applied here yet") << QString() << with("a=sendrecv") << false;
    }
    void negotiatedSending() {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(bool, sends);
        QCOMPARE(SdpText::sends(local, remote), sends);
    }

    void sdpReaders() {
        const QString offer = sdp({"v=0", "a=group:BUNDLE a0 a1", "m=audio 9 RTP/SAVPF 109", "a=ice-ufrag:Uf1",
                                   "a=rtpmap:109 OPUS/48000/2", "a=mid:a0", "m=audio 9 RTP/SAVPF 0", "a=mid:a1", ""});
        QCOMPARE(SdpText::opusPayloadType(offer), std::optional<int>(109));
        QCOMPARE(SdpText::opusPayloadType(sdp({"a=rtpmap:0 PCMU/8000"})), std::nullopt);
        QCOMPARE(SdpText::opusPayloadType(sdp({"a=rtpmap:x opus/48000"})), std::nullopt);
        QCOMPARE(SdpText::iceUfrag(offer), QStringLiteral("Uf1"));
        QCOMPARE(SdpText::iceUfrag(QStringLiteral("v=0")), QString());
        QCOMPARE(SdpText::midOfMLine(offer, 0), std::optional<QString>("a0"));
        QCOMPARE(SdpText::midOfMLine(offer, 1), std::optional<QString>("a1"));
        QCOMPARE(SdpText::midOfMLine(offer, 2), std::nullopt);
        QCOMPARE(SdpText::midOfMLine(sdp({"m=audio 9 x 0", "a=sendrecv", "m=audio 9 x 0", "a=mid:b"}), 0),
                 std::nullopt);
    }

    void turnBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<IceServer>>("servers");
        const IceServer stun{{"stun:a.test:3478"}, std::nullopt, std::nullopt};
        const IceServer turn{{"turn:b.test:3478", "turns:b.test:5349"}, QString("u"), QString("p")};
        QTest::newRow("list and single url")
            << QByteArray(R"({"ice_servers":[{"urls":"stun:a.test:3478"},
                           {"urls":["turn:b.test:3478","turns:b.test:5349"],"username":"u","credential":"p"}]})")
            << true << QList<IceServer>{stun, turn};
        QTest::newRow("credentials need both as text")
            << QByteArray(R"({"ice_servers":[{"urls":"stun:a.test:3478","username":"u"},
                           {"urls":"stun:a.test:3478","username":"u","credential":5}]})")
            << true << QList<IceServer>{stun, stun};
        QTest::newRow("entries without urls skipped")
            << QByteArray(R"({"ice_servers":[{"url":"stun:x"},{"urls":5},{"urls":["stun:x",1]},{"urls":"stun:a.test:3478"}]})")
            << true << QList<IceServer>{stun};
        QTest::newRow("empty list") << QByteArray(R"({"ice_servers":[]})") << true << QList<IceServer>{};
        QTest::newRow("not a list") << QByteArray(R"({"ice_servers":{}})") << false << QList<IceServer>{};
        QTest::newRow("an entry not an object") << QByteArray(R"({"ice_servers":["stun:x"]})") << false
                                                << QList<IceServer>{};
        QTest::newRow("no key") << QByteArray(R"({"servers":[]})") << false << QList<IceServer>{};
        QTest::newRow("array body") << QByteArray("[]") << false << QList<IceServer>{};
        QTest::newRow("not JSON") << QByteArray("<html>") << false << QList<IceServer>{};
    }
    void turnBodies() {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        QFETCH(QList<IceServer>, servers);
        const std::optional<QList<IceServer>> parsed = IceServers::parse(body);
        QCOMPARE(parsed.has_value(), readable);
        if (readable)
            QCOMPARE(*parsed, servers);
    }

    void webrtcbinForms_data() {
        QTest::addColumn<QList<IceServer>>("servers");
        QTest::addColumn<WebRtcBinServers>("forms");
        QTest::newRow("first STUN address only")
            << QList<IceServer>{{{"stun:a.test:19302", "stun:b.test:19302"}, {}, {}}, {{"stun:c.test:1"}, {}, {}}}
            << WebRtcBinServers{"stun://a.test:19302", {}};
        QTest::newRow("TURN with credentials, escaped")
            << QList<IceServer>{{{"turn:t.test:3478?transport=udp", "turns:t.test:5349"}, QString("a@b:c"), QString("p/w d%")}}
            << WebRtcBinServers{{}, {"turn://a%40b%3Ac:p%2Fw%20d%25@t.test:3478?transport=udp",
                                     "turns://a%40b%3Ac:p%2Fw%20d%25@t.test:5349"}};
        QTest::newRow("stuns and TURN without credentials skipped")
            << QList<IceServer>{{{"stuns:s.test:5349", "turn:t.test:3478"}, {}, {}}, {{"stun:a.test:1"}, {}, {}}}
            << WebRtcBinServers{"stun://a.test:1", {}};
        QTest::newRow("none") << QList<IceServer>{} << WebRtcBinServers{};
    }
    void webrtcbinForms() {
        QFETCH(QList<IceServer>, servers);
        QFETCH(WebRtcBinServers, forms);
        const WebRtcBinServers got = IceServers::forWebRtcBin(servers);
        QCOMPARE(got.stunServer, forms.stunServer);
        QCOMPARE(got.turnServers, forms.turnServers);
    }

    void clock_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00";
        QTest::newRow("truncated") << 59.99 << "00:59";
        QTest::newRow("one minute") << 60.0 << "01:00";
        QTest::newRow("no hours field") << 3725.0 << "62:05";
        QTest::newRow("three-digit minutes") << 6000.5 << "100:00";
        QTest::newRow("future start") << -5.0 << "00:00";
        QTest::newRow("just under zero") << -0.4 << "00:00";
    }
    void clock() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(CallText::format(seconds), text);
        // The screens' form: from the connection time to the tick.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        CallTextHelper helper;
        QCOMPARE(helper.clock(now.addMSecs(qint64(-seconds * 1000)), now), text);
    }

    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("three words") << "anna maria smith" << "AM";
        QTest::newRow("spaces around and between") << "  ivan   petrov " << "IP";
        QTest::newRow("one word") << "ivan" << "I";
        QTest::newRow("empty") << "" << "?";
        QTest::newRow("spaces only") << "   " << "?";
        QTest::newRow("other white space does not split") << "ivan\tpetrov" << "I";
        QTest::newRow("Cyrillic") << "анна каренина" << "АК";
        QTest::newRow("whole characters") << QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD fan") << QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "F");
        // Each word's letter as every avatar takes it.
        for (const AvatarLetters::Case& c : AvatarLetters::cases()) {
            QTest::addRow("first word: %s", c.tag) << c.name.split(QLatin1Char(' ')).first() + QStringLiteral(" zola") << c.letter + QStringLiteral("Z");
            QTest::addRow("second word: %s", c.tag) << QStringLiteral("ada ") + c.name << QStringLiteral("A") + c.letter;
        }
        QTest::newRow("a word of controls only") << u"\u202E\u2069 ivan"_qs << "I";
    }
    void initials() {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(CallText::initials(name), initials);
    }

    // The certificate against a description's fingerprint lines.
    void fingerprints_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("pem");
        QTest::addColumn<FingerprintResult>("result");
        const QString m = QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111");
        const auto R = [](DtlsFingerprint::Result r) { return r; };
        QTest::newRow("media level, sha-256") << sdp({"v=0", m, "a=fingerprint:sha-256 " + kSha256, ""}) << kPem
                                              << R(FingerprintResult::Match);
        QTest::newRow("session level, lower-case digest and hash name")
            << sdp({"v=0", "a=fingerprint:SHA-256 " + kSha256.toLower(), m, ""}) << kPem << R(FingerprintResult::Match);
        QTest::newRow("one byte off") << sdp({"v=0", m, "a=fingerprint:sha-256 " + kOtherSha256}) << kPem
                                      << R(FingerprintResult::Mismatch);
        QTest::newRow("the media level wins over the session level")
            << sdp({"v=0", "a=fingerprint:sha-256 " + kSha256, m, "a=fingerprint:sha-256 " + kOtherSha256}) << kPem
            << R(FingerprintResult::Mismatch);
        QTest::newRow("sha-1") << sdp({m, "a=fingerprint:sha-1 " + kSha1}) << kPem << R(FingerprintResult::Match);
        QTest::newRow("the strongest hash decides: a true sha-1 beside a false sha-256")
            << sdp({m, "a=fingerprint:sha-1 " + kSha1, "a=fingerprint:sha-256 " + kOtherSha256}) << kPem
            << R(FingerprintResult::Mismatch);
        QTest::newRow("an unknown hash beside a usable one is left out")
            << sdp({m, "a=fingerprint:sha-999 00:11", "a=fingerprint:sha-256 " + kSha256}) << kPem
            << R(FingerprintResult::Match);
        QTest::newRow("only an unknown hash") << sdp({m, "a=fingerprint:sha-999 " + kSha256}) << kPem
                                              << R(FingerprintResult::UnsupportedHash);
        QTest::newRow("md5 is not accepted") << sdp({m, "a=fingerprint:md5 00:11:22"}) << kPem
                                             << R(FingerprintResult::UnsupportedHash);
        QTest::newRow("a hash name without digest") << sdp({m, "a=fingerprint:sha-256"}) << kPem
                                                    << R(FingerprintResult::UnsupportedHash);
        QTest::newRow("no fingerprint") << sdp({"v=0", m, "a=setup:actpass"}) << kPem
                                        << R(FingerprintResult::NoFingerprint);
        QTest::newRow("a second media section's line does not count")
            << sdp({"v=0", m, "a=mid:0", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=fingerprint:sha-256 " + kSha256})
            << kPem << R(FingerprintResult::NoFingerprint);
        QTest::newRow("no certificate") << sdp({m, "a=fingerprint:sha-256 " + kSha256}) << QString("-")
                                        << R(FingerprintResult::NoCertificate);
        QTest::newRow("a damaged certificate")
            << sdp({m, "a=fingerprint:sha-256 " + kSha256}) << QString(kPem).replace("MIIB", "M!IB")
            << R(FingerprintResult::NoCertificate);
    }
    void fingerprints() {
        QFETCH(QString, description);
        QFETCH(QString, pem);
        QFETCH(FingerprintResult, result);
        QCOMPARE(DtlsFingerprint::verify(pem, DtlsFingerprint::fromSdp(description)), result);
        // Usable before any certificate exists, exactly when it can decide.
        const FingerprintResult usable = DtlsFingerprint::usable(DtlsFingerprint::fromSdp(description));
        QCOMPARE(usable == FingerprintResult::Match,
                 result == FingerprintResult::Match || result == FingerprintResult::Mismatch ||
                     result == FingerprintResult::NoCertificate);
    }

    void displayName() {
        L10n::shared().setLanguage(QStringLiteral("ru"));
        QCOMPARE(CallText::displayName(QString()), QStringLiteral("Звонок"));
        L10n::shared().setLanguage(QStringLiteral("en"));
        QCOMPARE(CallText::displayName(QString()), QStringLiteral("Call"));
        QCOMPARE(CallText::displayName(QStringLiteral("<b>Anna</b>")), u"\u2068<b>Anna</b>\u2069"_qs);
        // Nothing but controls: no name at all.
        QCOMPARE(CallText::displayName(u"\u2069\u202E"_qs), QStringLiteral("Call"));
    }

    // Received audio judged by its transit against the stream's floor, with
    // the jitter buffer's 100 ms as the allowance. Packets of 20 ms (960 at
    // 48 kHz); each scenario lists what arrives, in order.
    void latePackets_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<bool>("lastPlays");
        QTest::newRow("steady, with jitter under the allowance") << "jitter" << 0 << true;
        // All but the last 100 ms of what piled up.
        QTest::newRow("what piled up during a 4 s stop, then the newest") << "stop" << 196 << true;
        QTest::newRow("one packet 150 ms late among steady ones") << "spike" << 1 << true;
        QTest::newRow("the stream moved 300 ms later: ten paced packets move the floor") << "moved later" << 9 << true;
        QTest::newRow("the stream moved earlier") << "moved earlier" << 0 << true;
        QTest::newRow("the timestamp wraps") << "wrap" << 0 << true;
        QTest::newRow("another source starts afresh") << "new source" << 0 << true;
        QTest::newRow("a sender clock 100 ppm slow for ten minutes") << "drift" << 0 << true;
        QTest::newRow("a stop longer than the floor's memory") << "long stop" << 996 << true;
    }
    void latePackets() {
        QFETCH(QString, scenario);
        QFETCH(int, dropped);
        QFETCH(bool, lastPlays);
        constexpr qint64 kMs = 1000000;
        LatePacketFilter filter(100 * kMs);
        quint32 ssrc = 7;
        // The stream that wraps starts 50 packets before its timestamp does.
        quint32 ts = scenario == "wrap" ? 0xFFFFFFFFu - 960 * 50 : 1000;
        qint64 clock = 5000 * kMs;  // when the next packet is due
        bool last = false;
        // `count` packets sent 20 ms apart, each arriving `late` after its due time.
        auto stream = [&](int count, qint64 late = 0) {
            for (int i = 0; i < count; ++i, ts += 960, clock += 20 * kMs)
                last = filter.accept(ssrc, ts, clock + late);
        };
        stream(100);
        if (scenario == "jitter") {
            for (int i = 0; i < 500; ++i, ts += 960, clock += 20 * kMs)
                last = filter.accept(ssrc, ts, clock + (i * 37 % 90) * kMs);
        } else if (scenario == "stop" || scenario == "long stop") {
            const int piled = scenario == "stop" ? 200 : 1000;
            const qint64 resumed = clock + piled * 20 * kMs;
            for (int i = 0; i < piled; ++i, ts += 960)
                last = filter.accept(ssrc, ts, resumed + i * 10000);  // all at once, in order
            clock = resumed + 20 * kMs;
            stream(50);
        } else if (scenario == "spike") {
            stream(1, 150 * kMs);
            stream(50);
        } else if (scenario == "moved later") {
            stream(50, 300 * kMs);
        } else if (scenario == "moved earlier") {
            stream(50, -300 * kMs);
        } else if (scenario == "new source") {
            ssrc = 8;
            ts = 123456789;
            clock += 3000 * kMs;
            stream(50);
        } else if (scenario == "drift") {
            for (int i = 0; i < 30000; ++i, ts += 960, clock += 20 * kMs + 2000)
                last = filter.accept(ssrc, ts, clock);
        }
        QCOMPARE(int(filter.dropped()), dropped);
        QCOMPARE(last, lastPlays);
    }

    // The microphone's watch, fed what a capture delivers in 10 ms buffers
    // and ticked every 250 ms as the client does (2 s window, 3 s for the
    // first sound). Each script is a list of "<what> <ms>":
    //   sound      buffers as they are captured
    //   slow       a third of real time arrives
    //   nothing    no buffer, the process running
    //   stopped    no buffer and no tick: the process is held up
    //   backlog    what the capture held meanwhile, at once: each buffer
    //              with the newer sound behind it (ms = how much)
    //   stamped    the same from a source that tells no ring buffer: each
    //              judged by its stamp against the clock
    //   starved    a third of real time, every tick finding a thread that
    //              waited 150 ms for a processor
    //   busy       sound as it is captured, every tick finding such a thread
    //   muted      nothing arrives while the call is muted
    //   restarting nothing arrives while a restart is under way
    void captureWatch_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("restarts");
        QTest::addColumn<bool>("reported");  // reported silent at some point
        QTest::addColumn<bool>("silentAtEnd");
        QTest::addColumn<int>("stale");  // buffers not sent
        QTest::newRow("steady") << "sound 10000" << 0 << false << false << 0;
        QTest::newRow("the first sound after 2.5 s") << "nothing 2500, sound 5000" << 0 << false << false << 0;
        QTest::newRow("a silent microphone: one restart, then the report")
            << "nothing 8000" << 1 << true << true << 0;
        QTest::newRow("retried quietly every fifth window") << "nothing 21000" << 2 << true << true << 0;
        QTest::newRow("heard again: the report clears") << "nothing 8000, sound 3000" << 1 << true << false << 0;
        QTest::newRow("a microphone that delivers a third") << "sound 3000, slow 5000" << 1 << true << true << 0;
        QTest::newRow("holes of 300 ms") << "sound 1000, nothing 300, sound 700, nothing 300, sound 3000" << 0 << false
                                         << false << 0;
        QTest::newRow("a 4 s stop, its backlog not sent")
            << "sound 3000, stopped 4000, backlog 200, sound 3000" << 0 << false << false << 9;
        QTest::newRow("an 8 s stop") << "sound 3000, stopped 8000, backlog 200, sound 3000" << 0 << false << false << 9;
        QTest::newRow("a stop judged by the stamps")
            << "sound 3000, stopped 4000, stamped 200, sound 3000" << 0 << false << false << 9;
        QTest::newRow("a short backlog is sent") << "sound 3000, stopped 500, backlog 80, sound 3000" << 0 << false
                                                 << false << 0;
        QTest::newRow("a stop, then a silent microphone")
            << "sound 3000, stopped 4000, backlog 200, nothing 6000" << 1 << true << true << 9;
        QTest::newRow("a starved process blames no microphone") << "sound 3000, starved 6000, sound 3000" << 0 << false
                                                                << false << 0;
        QTest::newRow("heard again on a busy machine: the report clears at once")
            << "nothing 8000, busy 300" << 1 << true << false << 0;
        QTest::newRow("muted: nothing repaired, nothing said") << "sound 3000, muted 8000" << 0 << false << false << 0;
        QTest::newRow("a restart under way is waited for") << "sound 3000, restarting 6000, sound 3000" << 0 << false
                                                           << false << 0;
    }
    void captureWatch() {
        QFETCH(QString, script);
        QFETCH(int, restarts);
        QFETCH(bool, reported);
        QFETCH(bool, silentAtEnd);
        QFETCH(int, stale);
        constexpr qint64 kTick = 250, kBuffer = 10, kMs = 1000000;
        CaptureWatch watch(kTick, 2000, 3000);
        qint64 now = 0, nextTick = kTick;
        int restarted = 0, notSent = 0;
        bool everSilent = false;
        bool muted = false, restarting = false;
        qint64 threadWait = 0;
        auto tickUntil = [&](qint64 until) {
            for (; nextTick <= until; nextTick += kTick) {
                const CaptureWatch::Decision d = watch.tick({nextTick, muted, restarting, threadWait});
                restarted += d.restart;
                if (d.loggedShare >= 0)
                    QVERIFY(d.restart);  // a first repair is logged as it starts
                everSilent |= d.silent.value_or(false);
            }
        };
        auto deliver = [&](const CaptureWatch::Buffer& b) { notSent += !watch.judge(b).send; };
        for (const QString& step : script.split(QStringLiteral(", "))) {
            const QString what = step.section(QLatin1Char(' '), 0, 0);
            const qint64 ms = step.section(QLatin1Char(' '), 1, 1).toLongLong();
            muted = what == QLatin1String("muted");
            restarting = what == QLatin1String("restarting");
            threadWait = what == QLatin1String("starved") || what == QLatin1String("busy") ? 150 * kMs : 0;
            if (what == QLatin1String("stopped")) {
                now += ms;
                nextTick = now + kTick;  // the timer fires once the process goes on
            } else if (what == QLatin1String("backlog") || what == QLatin1String("stamped")) {
                for (qint64 behind = ms - kBuffer; behind >= 0; behind -= kBuffer) {
                    CaptureWatch::Buffer b{kBuffer * kMs, {}, {}, {}};
                    if (what == QLatin1String("backlog")) {
                        b.heldBehindNs = behind * kMs;
                    } else {
                        b.stampNs = (now - behind - kBuffer) * kMs;
                        b.nowNs = now * kMs;
                    }
                    deliver(b);
                }
            } else {
                const qint64 every = (what == QLatin1String("slow") || what == QLatin1String("starved")) ? 3 : 1;
                const bool sound = what == QLatin1String("sound") || what == QLatin1String("busy") || every == 3;
                for (qint64 end = now + ms, i = 0; now < end; now += kBuffer, ++i) {
                    if (sound && i % every == 0)
                        deliver({kBuffer * kMs, qint64(0), {}, {}});
                    tickUntil(now + kBuffer);
                }
            }
        }
        QCOMPARE(restarted, restarts);
        QCOMPARE(everSilent, reported);
        QCOMPARE(watch.isSilent(), silentAtEnd);
        QCOMPARE(notSent, stale);
        QCOMPARE(int(watch.staleDropped()), stale);
    }

    // The stamps a capture's buffers (10 ms each) are sent with, from their
    // own stamps, the clock as each was judged and the newer sound the
    // capture held behind each (ms; -1: not told, or not sent).
    void captureStamps_data() {
        QTest::addColumn<QList<qint64>>("stamps");
        QTest::addColumn<QList<qint64>>("clock");
        QTest::addColumn<QList<qint64>>("held");
        QTest::addColumn<QList<qint64>>("sent");
        using L = QList<qint64>;
        QTest::newRow("on time") << L{0, 10, 20} << L{10, 20, 30} << L{-1, -1, -1} << L{0, 10, 20};
        QTest::newRow("ahead of the clock: where the sound belongs")
            << L{500, 510, 520} << L{10, 20, 30} << L{-1, -1, -1} << L{0, 10, 20};
        QTest::newRow("jitter within 20 ms: one unbroken run")
            << L{0, 5, 10, 38} << L{10, 15, 20, 48} << L{-1, -1, -1, -1} << L{0, 10, 20, 30};
        QTest::newRow("sound the run is past is not sent, a gap stays")
            << L{100, 40, 200} << L{110, 110, 210} << L{-1, -1, -1} << L{100, -1, 200};
        QTest::newRow("a gap after a stop stays") << L{0, 4000} << L{10, 4010} << L{-1, -1} << L{0, 4000};
        QTest::newRow("waited too long by its stamp") << L{0, 100, 200} << L{10, 250, 210} << L{-1, -1, -1}
                                                      << L{0, -1, 200};
        // A capture that skipped after a stop stamps a second ahead; two
        // buffers read at once, the first with the second behind it.
        QTest::newRow("by the sound held behind, whatever the stamps")
            << L{5000, 5010, 5020} << L{100, 100, 120} << L{10, 0, 0} << L{80, 90, 100};
        QTest::newRow("held too long by the capture") << L{0, 10} << L{10, 300} << L{0, 150} << L{0, -1};
    }
    void captureStamps() {
        QFETCH(QList<qint64>, stamps);
        QFETCH(QList<qint64>, clock);
        QFETCH(QList<qint64>, held);
        QFETCH(QList<qint64>, sent);
        constexpr qint64 kMs = 1000000;
        CaptureWatch watch(250, 2000, 3000);
        QList<qint64> out;
        for (qsizetype i = 0; i < stamps.size(); ++i) {
            CaptureWatch::Buffer b{10 * kMs, {}, stamps.at(i) * kMs, clock.at(i) * kMs};
            if (held.at(i) >= 0)
                b.heldBehindNs = held.at(i) * kMs;
            const CaptureWatch::Verdict v = watch.judge(b);
            out << (v.send ? *v.stampNs / kMs : -1);
        }
        QCOMPARE(out, sent);
    }

    // The run-queue wait each thread added since the reading before.
    void threadWaits() {
        ThreadWaits waits;
        QCOMPARE(waits.longestSinceLast({{1, "100 5000 3\n"}, {2, "100 7000 3\n"}}), 0);
        QCOMPARE(waits.longestSinceLast({{1, "200 9000 4\n"}, {2, "200 8000 4\n"}}), 4000);
        // A new thread starts from what it had; a gone one is forgotten;
        // an unreadable line counts nothing.
        QCOMPARE(waits.longestSinceLast({{1, "200 9100 4\n"}, {3, "1 900000 1\n"}, {4, "garbage"}}), 100);
        QCOMPARE(waits.longestSinceLast({{2, "200 9000 4\n"}, {3, "1 900500 1\n"}}), 500);
        // This process's own threads can be read.
        QVERIFY(waits.longestSinceLast() >= 0);
    }
};

QTEST_GUILESS_MAIN(TestCallHelpers)
#include "tst_callhelpers.moc"
