#include "calls/sdptext.h"

#include <QStringList>

namespace {
const QString kCrlf = QStringLiteral("\r\n");

// The first Opus rtpmap line's index and payload type text.
std::optional<std::pair<int, QString>> firstOpusRtpmap(const QStringList& lines) {
    static const QString prefix = QStringLiteral("a=rtpmap:");
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (!line.startsWith(prefix) || !line.toLower().contains(QLatin1String("opus")))
            continue;
        const QStringList pieces = line.mid(prefix.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            return std::nullopt;
        return std::make_pair(i, pieces.first());
    }
    return std::nullopt;
}
}  // namespace

namespace SdpText {
QString enableOpusFecDtx(const QString& sdp) {
    QStringList lines = sdp.split(kCrlf);
    const auto found = firstOpusRtpmap(lines);
    if (!found)
        return sdp;
    const QString prefix = QStringLiteral("a=fmtp:") + found->second + QLatin1Char(' ');
    for (QString& line : lines) {
        if (!line.startsWith(prefix))
            continue;
        if (!line.contains(QLatin1String("useinbandfec")))
            line += QStringLiteral(";useinbandfec=1");
        if (!line.contains(QLatin1String("usedtx")))
            line += QStringLiteral(";usedtx=1");
        return lines.join(kCrlf);
    }
    lines.insert(found->first + 1, prefix + QStringLiteral("useinbandfec=1;usedtx=1"));
    return lines.join(kCrlf);
}

std::optional<int> opusPayloadType(const QString& sdp) {
    const auto found = firstOpusRtpmap(sdp.split(kCrlf));
    if (!found)
        return std::nullopt;
    bool ok = false;
    const int pt = found->second.toInt(&ok);
    if (!ok || pt < 0 || pt > 127)
        return std::nullopt;
    return pt;
}

QString iceUfrag(const QString& sdp) {
    static const QString prefix = QStringLiteral("a=ice-ufrag:");
    for (const QString& line : sdp.split(kCrlf)) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

std::optional<QString> midOfMLine(const QString& sdp, int mlineIndex) {
    int current = -1;
    for (const QString& line : sdp.split(kCrlf)) {
        if (line.startsWith(QLatin1String("m="))) {
            ++current;
            if (current > mlineIndex)
                break;
        } else if (current == mlineIndex && line.startsWith(QLatin1String("a=mid:"))) {
            return line.mid(6).trimmed();
        }
    }
    return std::nullopt;
}

bool hasPlayableAudio(const QString& sdp) {
    static const QString rtpmap = QStringLiteral("a=rtpmap:");
    // The current section: an audio one that is not refused, and its formats.
    bool audio = false;
    QStringList formats;
    for (const QString& line : sdp.split(kCrlf)) {
        if (line.startsWith(QLatin1String("m="))) {
            // m=<media> <port>[/<count>] <proto> <fmt> ...
            const QStringList fields = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            audio = fields.size() >= 4 && fields.at(0) == QLatin1String("audio") &&
                    fields.at(1).section(QLatin1Char('/'), 0, 0) != QLatin1String("0");
            formats = audio ? fields.mid(3) : QStringList();
            continue;
        }
        if (!audio || !line.startsWith(rtpmap))
            continue;
        // a=rtpmap:<pt> <encoding>/<clock rate>[/<channels>]
        const QStringList pieces = line.mid(rtpmap.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.size() >= 2 && formats.contains(pieces.at(0)) &&
            pieces.at(1).section(QLatin1Char('/'), 0, 0).compare(QLatin1String("opus"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isAcceptableRemoteCandidate(const QString& candidate) {
    if (candidate.isEmpty() || candidate.toUtf8().size() > 1024)
        return false;
    const QString body = candidate.startsWith(QLatin1String("a=")) ? candidate.mid(2) : candidate;
    return body.startsWith(QLatin1String("candidate:"));
}
}  // namespace SdpText
