#pragma once
#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>
#include <optional>

// The peer's DTLS certificate against the "a=fingerprint:" lines of its
// session description: whoever relays the media cannot stand in for the peer
// without the signalled fingerprint giving it away.
namespace DtlsFingerprint {
// One "a=fingerprint:" line: the hash function's name, lower-cased, and the
// digest as written.
struct Line {
    QString hash;
    QString value;
    friend bool operator==(const Line&, const Line&) = default;
};

enum class Result {
    Match,            // the certificate matches a fingerprint of the strongest usable hash
    Mismatch,         // it matches none of them
    NoFingerprint,    // the description names no fingerprint: nothing to check against
    UnsupportedHash,  // only hash functions this client does not compute (or too weak ones)
    NoCertificate,    // the peer's certificate could not be read
};

// The fingerprint lines that bind the certificate of the description's first
// media section: its own lines, else the session-level ones.
QList<Line> fromSdp(const QString& sdp);
// The digest algorithm of a hash name ("sha-1", "sha-224", "sha-256",
// "sha-384", "sha-512", any case); none for others, md5 and md2 included.
std::optional<QCryptographicHash::Algorithm> algorithm(const QString& hash);
// "AB:CD:…": upper-case hexadecimal bytes joined by colons.
QString digest(const QByteArray& der, QCryptographicHash::Algorithm algorithm);
// The DER bytes of the first certificate of a PEM text; empty when there is none.
QByteArray derOfPem(const QString& pem);
// Whether the lines can verify a certificate at all: Match when they can,
// otherwise NoFingerprint or UnsupportedHash.
Result usable(const QList<Line>& lines);
// The certificate (PEM) against the lines: only the lines of the strongest
// usable hash count, and the certificate must match one of them.
Result verify(const QString& pem, const QList<Line>& lines);
// Short English text of a result for the log (no fingerprint values).
QString describe(Result result);
}  // namespace DtlsFingerprint
