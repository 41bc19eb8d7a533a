#pragma once
#include <QString>
#include <optional>

// Plain-text reading and rewriting of session descriptions (CRLF line ends).
namespace SdpText {
// Switches on Opus in-band FEC and DTX for the first Opus payload: appends
// ";useinbandfec=1" / ";usedtx=1" to its format line unless the parameter
// name is already there, or inserts "a=fmtp:<pt> useinbandfec=1;usedtx=1"
// right after its rtpmap line when it has none. Anything else comes back
// unchanged.
QString enableOpusFecDtx(const QString& sdp);
// The payload type of the first Opus rtpmap line; none without one.
std::optional<int> opusPayloadType(const QString& sdp);
// The first "a=ice-ufrag:" value (session or media level); empty without one.
QString iceUfrag(const QString& sdp);
// The "a=mid:" value of the m-line with that index; none when absent.
std::optional<QString> midOfMLine(const QString& sdp, int mlineIndex);
// Whether the description carries audio this client plays: an audio section
// that is not refused (port 0) and lists an Opus payload type among its
// formats, with that type's rtpmap line in the section.
bool hasPlayableAudio(const QString& sdp);
// Whether a remote candidate may be handed to the peer connection: not empty,
// at most 1 KiB, and "candidate:" after an optional "a=".
bool isAcceptableRemoteCandidate(const QString& candidate);
}  // namespace SdpText
