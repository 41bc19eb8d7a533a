/*
 * Checks a peer's certificate against the digests its session description announces. fromSdp
 * collects the fingerprint lines; verify takes them with the certificate's PEM text, picks the
 * strongest hash they name, digests the DER bytes with it and compares. usable makes the same
 * choice of hash without a certificate, so the lines can be tested on their own. Nothing but
 * constant patterns is kept between calls.
 */
#include "calls/dtlsfingerprint.h"

#include <QRegularExpression>
#include <QStringList>

namespace DtlsFingerprint {
namespace {
// Strength order of the supported hashes, weakest first.
int strength(QCryptographicHash::Algorithm a) {
    switch (a) {
    case QCryptographicHash::Sha1: return 1;
    case QCryptographicHash::Sha224: return 2;
    case QCryptographicHash::Sha256: return 3;
    case QCryptographicHash::Sha384: return 4;
    case QCryptographicHash::Sha512: return 5;
    default: return 0;
    }
}

std::optional<Line> parseLine(const QString& line) {
    static const QString prefix = QStringLiteral("a=fingerprint:");
    if (!line.startsWith(prefix))
        return std::nullopt;
    const QStringList parts = line.mid(prefix.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A line without a digest is still returned, with an empty value: "a=fingerprint:sha-256"
    // alone makes usable answer UnsupportedHash rather than NoFingerprint.
    if (parts.size() < 2)
        return Line{parts.value(0).toLower(), QString()};
    return Line{parts.at(0).toLower(), parts.at(1).trimmed()};
}
}  // namespace

QList<Line> fromSdp(const QString& sdp) {
    QList<Line> session, media;
    int section = -1;  // -1: session level, 0: the first media section
    for (const QString& raw : sdp.split(QStringLiteral("\r\n"))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            // The first "m=" line moves section from -1 to 0; the second moves it to 1 and ends
            // the scan, so later media sections never count.
            if (++section > 0)
                break;
            continue;
        }
        if (const std::optional<Line> l = parseLine(line))
            (section < 0 ? session : media).append(*l);
    }
    return media.isEmpty() ? session : media;
}

std::optional<QCryptographicHash::Algorithm> algorithm(const QString& hash) {
    const QString h = hash.toLower();
    if (h == QLatin1String("sha-1"))
        return QCryptographicHash::Sha1;
    if (h == QLatin1String("sha-224"))
        return QCryptographicHash::Sha224;
    if (h == QLatin1String("sha-256"))
        return QCryptographicHash::Sha256;
    if (h == QLatin1String("sha-384"))
        return QCryptographicHash::Sha384;
    if (h == QLatin1String("sha-512"))
        return QCryptographicHash::Sha512;
    return std::nullopt;
}

QString digest(const QByteArray& der, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(der, algorithm).toHex(':').toUpper());
}

QByteArray derOfPem(const QString& pem) {
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN CERTIFICATE-----([A-Za-z0-9+/=\\s]+)-----END CERTIFICATE-----"));
    const QRegularExpressionMatch m = block.match(pem);
    if (!m.hasMatch())
        return {};
    QString body = m.captured(1);
    // The strict decoding below fails on characters outside the Base64 alphabet, so the PEM text's
    // line breaks must go first.
    body.remove(QRegularExpression(QStringLiteral("\\s")));
    const auto decoded = QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

namespace {
// The lines of the strongest supported hash, with its algorithm.
std::optional<std::pair<QCryptographicHash::Algorithm, QList<Line>>> strongest(const QList<Line>& lines) {
    std::optional<QCryptographicHash::Algorithm> best;
    for (const Line& l : lines) {
        const auto a = algorithm(l.hash);
        // A line with no digest cannot win, so an empty sha-512 does not displace a filled
        // sha-256.
        if (a && !l.value.isEmpty() && (!best || strength(*a) > strength(*best)))
            best = a;
    }
    if (!best)
        return std::nullopt;
    QList<Line> chosen;
    // Several lines may share the winning hash: sha-1, sha-256, sha-256 leaves the two sha-256
    // lines, and the weaker sha-1 can no longer give a match.
    for (const Line& l : lines)
        if (algorithm(l.hash) == best && !l.value.isEmpty())
            chosen.append(l);
    return std::make_pair(*best, chosen);
}
}  // namespace

Result usable(const QList<Line>& lines) {
    if (lines.isEmpty())
        return Result::NoFingerprint;
    return strongest(lines) ? Result::Match : Result::UnsupportedHash;
}

Result verify(const QString& pem, const QList<Line>& lines) {
    // The lines are judged before the certificate is read, so unusable lines together with an
    // unreadable PEM give the lines' result, not NoCertificate.
    const Result can = usable(lines);
    if (can != Result::Match)
        return can;
    const QByteArray der = derOfPem(pem);
    if (der.isEmpty())
        return Result::NoCertificate;
    // Holds a value here, since usable returned Match only because strongest found one for these
    // same lines.
    const auto chosen = strongest(lines);
    const QString actual = digest(der, chosen->first);
    // digest gives upper case while a line keeps its value as written, so letter case is ignored.
    for (const Line& l : chosen->second)
        if (l.value.compare(actual, Qt::CaseInsensitive) == 0)
            return Result::Match;
    return Result::Mismatch;
}

QString describe(Result result) {
    switch (result) {
    case Result::Match: return QStringLiteral("the peer's certificate matches its fingerprint");
    case Result::Mismatch: return QStringLiteral("the peer's certificate does not match the fingerprint of its description");
    case Result::NoFingerprint: return QStringLiteral("the peer's description carries no certificate fingerprint");
    case Result::UnsupportedHash: return QStringLiteral("the peer's description names no usable fingerprint hash");
    case Result::NoCertificate: return QStringLiteral("the peer's certificate could not be read");
    }
    return {};
}
}  // namespace DtlsFingerprint
