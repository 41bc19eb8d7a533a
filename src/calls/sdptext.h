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
// What audio a description carries that this client plays: an audio section
// that is not refused (port 0) and lists an Opus payload type among its
// formats, with that type's rtpmap line in the section, and that is not
// inactive (by its own direction line, else the session's). Inactive: only
// such sections were inactive.
enum class AudioOffer { Playable, None, Inactive };
AudioOffer audioOf(const QString& sdp);
bool hasPlayableAudio(const QString& sdp);
// The description with a direction line in every media section: a section
// without one takes the session's, or "a=sendrecv" when the session names
// none either, as the standard reads a description without directions.
// Sections that name their direction keep it; nothing else changes.
QString withExplicitDirections(const QString& sdp);
// The direction of the first audio section that is not refused: its own
// direction line, else the session's, else sendrecv (as the standard reads a
// description without one). None without such a section.
enum class Direction { SendRecv, SendOnly, RecvOnly, Inactive };
std::optional<Direction> audioDirection(const QString& sdp);
// Whether a connection that applied both descriptions sends audio: its own
// says it sends (sendrecv or sendonly) and the peer's that it receives
// (sendrecv or recvonly). False while either is missing.
bool sends(const QString& local, const QString& remote);
// Whether the text is a session description at all: it opens with "v=0" and
// every line up to the final empty ones is "<letter>=<value>" (CRLF-ended, no
// NUL), every "m=" line naming a media, a port and a protocol.
bool isWellFormed(const QString& sdp);
// What keeps a well-formed description from being applied to a peer
// connection, which refuses it as a whole: a media section without its media
// id, its ICE user fragment and password (its own or the session's), a DTLS
// role ("actpass", "active" or "passive") of its own or a certificate
// fingerprint (its own or the session's); a fingerprint of its own
// that differs from the session's; bundled sections that differ in their ICE
// credentials; a session key line. The reason, for the log (no values of the
// description), or empty when there is none.
QString transportFault(const QString& sdp);
// Whether a remote candidate may be handed to the peer connection: not empty,
// at most 1 KiB, and "candidate:" after an optional "a=".
bool isAcceptableRemoteCandidate(const QString& candidate);
}  // namespace SdpText
