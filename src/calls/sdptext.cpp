#include "calls/sdptext.h"

#include <QHash>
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

// The lines of a description up to its final empty ones.
QStringList contentLines(const QString& sdp) {
    QStringList lines = sdp.split(kCrlf);
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// "m=<media> <port>[/<count>] <proto> <format> ..."
bool isMediaLine(const QString& line) {
    const QStringList fields = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 4)
        return false;
    bool ok = false;
    for (const QString& part : fields.at(1).split(QLatin1Char('/'))) {
        part.toUInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

// The attributes of one level of a description (the session, or one media
// section), first value of each name, as a peer connection reads them.
struct Level {
    QHash<QString, QString> attributes;
    bool hasKey = false;

    void read(const QString& line) {
        if (line.startsWith(QLatin1String("k="))) {
            hasKey = true;
            return;
        }
        if (!line.startsWith(QLatin1String("a=")))
            return;
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? line.mid(2) : line.mid(2, colon - 2);
        const QString value = colon < 0 ? QString() : line.mid(colon + 1);
        if (!attributes.contains(name))
            attributes.insert(name, value);
    }
    std::optional<QString> value(const QString& name) const {
        const auto it = attributes.constFind(name);
        return it == attributes.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    // Empty when absent.
    QString text(const QString& name) const { return attributes.value(name); }
};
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

AudioOffer audioOf(const QString& sdp) {
    static const QString rtpmap = QStringLiteral("a=rtpmap:");
    static const QString inactive = QStringLiteral("a=inactive");
    static const QStringList kDirections{QStringLiteral("a=sendrecv"), QStringLiteral("a=sendonly"),
                                         QStringLiteral("a=recvonly"), inactive};
    bool sessionInactive = false;
    bool sawInactive = false;
    // The current section: an audio one that is not refused, its formats,
    // whether one of them is Opus, and its own direction line.
    bool inSection = false, audio = false, opus = false;
    std::optional<QString> direction;
    QStringList formats;
    auto close = [&]() -> std::optional<AudioOffer> {
        if (!inSection || !audio || !opus)
            return std::nullopt;
        if (direction ? *direction == inactive : sessionInactive) {
            sawInactive = true;
            return std::nullopt;
        }
        return AudioOffer::Playable;
    };
    for (const QString& line : sdp.split(kCrlf)) {
        if (line.startsWith(QLatin1String("m="))) {
            if (const std::optional<AudioOffer> found = close())
                return *found;
            // m=<media> <port>[/<count>] <proto> <fmt> ...
            const QStringList fields = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            inSection = true;
            audio = fields.size() >= 4 && fields.at(0) == QLatin1String("audio") &&
                    fields.at(1).section(QLatin1Char('/'), 0, 0) != QLatin1String("0");
            formats = audio ? fields.mid(3) : QStringList();
            opus = false;
            direction.reset();
            continue;
        }
        if (kDirections.contains(line)) {
            if (!inSection)
                sessionInactive = line == inactive;
            else if (!direction)
                direction = line;
            continue;
        }
        if (!audio || !line.startsWith(rtpmap))
            continue;
        // a=rtpmap:<pt> <encoding>/<clock rate>[/<channels>]
        const QStringList pieces = line.mid(rtpmap.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (pieces.size() >= 2 && formats.contains(pieces.at(0)) &&
            pieces.at(1).section(QLatin1Char('/'), 0, 0).compare(QLatin1String("opus"), Qt::CaseInsensitive) == 0)
            opus = true;
    }
    if (const std::optional<AudioOffer> found = close())
        return *found;
    return sawInactive ? AudioOffer::Inactive : AudioOffer::None;
}

bool hasPlayableAudio(const QString& sdp) { return audioOf(sdp) == AudioOffer::Playable; }

QString withExplicitDirections(const QString& sdp) {
    static const QStringList kDirections{QStringLiteral("a=sendrecv"), QStringLiteral("a=sendonly"),
                                         QStringLiteral("a=recvonly"), QStringLiteral("a=inactive")};
    QStringList lines = sdp.split(kCrlf);
    qsizetype end = lines.size();  // the final empty lines stay last
    while (end > 0 && lines.at(end - 1).isEmpty())
        --end;
    QString sessionDirection = QStringLiteral("a=sendrecv");
    qsizetype section = -1;  // the current media section's m-line
    bool named = false;
    QList<qsizetype> unnamedEnds;  // where each section without a direction ends
    for (qsizetype i = 0; i <= end; ++i) {
        const bool mediaLine = i < end && lines.at(i).startsWith(QLatin1String("m="));
        if (i == end || mediaLine) {
            if (section >= 0 && !named)
                unnamedEnds << i;
            section = mediaLine ? i : section;
            named = false;
            continue;
        }
        if (!kDirections.contains(lines.at(i)))
            continue;
        if (section < 0)
            sessionDirection = lines.at(i);
        else
            named = true;
    }
    for (qsizetype k = unnamedEnds.size() - 1; k >= 0; --k)
        lines.insert(unnamedEnds.at(k), sessionDirection);
    return lines.join(kCrlf);
}

std::optional<Direction> audioDirection(const QString& sdp) {
    static const QList<std::pair<QString, Direction>> kDirections{
        {QStringLiteral("a=sendrecv"), Direction::SendRecv},
        {QStringLiteral("a=sendonly"), Direction::SendOnly},
        {QStringLiteral("a=recvonly"), Direction::RecvOnly},
        {QStringLiteral("a=inactive"), Direction::Inactive}};
    auto directionOf = [](const QString& line) -> std::optional<Direction> {
        for (const auto& [text, direction] : kDirections)
            if (line == text)
                return direction;
        return std::nullopt;
    };
    Direction session = Direction::SendRecv;
    bool inSection = false, audio = false;
    std::optional<Direction> own;
    for (const QString& line : contentLines(sdp)) {
        if (line.startsWith(QLatin1String("m="))) {
            if (audio)
                break;
            const QStringList fields = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            inSection = true;
            audio = fields.size() >= 4 && fields.at(0) == QLatin1String("audio") &&
                    fields.at(1).section(QLatin1Char('/'), 0, 0) != QLatin1String("0");
            continue;
        }
        const std::optional<Direction> direction = directionOf(line);
        if (!direction)
            continue;
        if (!inSection)
            session = *direction;
        else if (audio && !own)
            own = direction;
    }
    if (!audio)
        return std::nullopt;
    return own.value_or(session);
}

bool sends(const QString& local, const QString& remote) {
    const std::optional<Direction> mine = audioDirection(local);
    const std::optional<Direction> theirs = audioDirection(remote);
    return mine && theirs && (*mine == Direction::SendRecv || *mine == Direction::SendOnly) &&
           (*theirs == Direction::SendRecv || *theirs == Direction::RecvOnly);
}

bool isWellFormed(const QString& sdp) {
    const QStringList lines = contentLines(sdp);
    if (lines.isEmpty() || lines.first() != QLatin1String("v=0"))
        return false;
    for (const QString& line : lines) {
        if (line.size() < 2 || line.at(1) != QLatin1Char('=') || line.at(0) < QLatin1Char('a') ||
            line.at(0) > QLatin1Char('z'))
            return false;
        if (line.contains(QChar(0)) || line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')))
            return false;
        if (line.at(0) == QLatin1Char('m') && !isMediaLine(line))
            return false;
    }
    return true;
}

QString transportFault(const QString& sdp) {
    Level session;
    QList<Level> media;
    for (const QString& line : contentLines(sdp)) {
        if (line.startsWith(QLatin1String("m=")))
            media.append(Level());
        else
            (media.isEmpty() ? session : media.last()).read(line);
    }
    if (session.hasKey)
        return QStringLiteral("the peer's description carries a key line");
    const QString group = session.text(QStringLiteral("group"));
    const QStringList bundled = group.startsWith(QLatin1String("BUNDLE"))
                                    ? group.mid(6).split(QLatin1Char(' '), Qt::SkipEmptyParts)
                                    : QStringList();
    const QString sessionFingerprint = session.text(QStringLiteral("fingerprint"));
    std::optional<QString> bundleUfrag, bundlePwd;  // the first bundled section's own
    for (qsizetype i = 0; i < media.size(); ++i) {
        const Level& section = media.at(i);
        const QString which = QStringLiteral(" for media section %1").arg(i);
        const QString fingerprint = section.text(QStringLiteral("fingerprint"));
        if (fingerprint.isEmpty() && sessionFingerprint.isEmpty())
            return QStringLiteral("the peer's description carries no certificate fingerprint") + which;
        if (!fingerprint.isEmpty() && !sessionFingerprint.isEmpty() && fingerprint != sessionFingerprint)
            return QStringLiteral("the peer's description names two different certificate fingerprints") + which;
        const QString mid = section.text(QStringLiteral("mid"));
        if (mid.isEmpty())
            return QStringLiteral("the peer's description names no media id") + which;
        for (const char* credential : {"ice-ufrag", "ice-pwd"}) {
            const QString name = QString::fromLatin1(credential);
            if (session.text(name).isEmpty() && section.text(name).isEmpty())
                return QStringLiteral("the peer's description gives no ICE user fragment and password") + which;
        }
        static const QStringList kRoles{QStringLiteral("actpass"), QStringLiteral("active"),
                                        QStringLiteral("passive")};
        if (!kRoles.contains(section.text(QStringLiteral("setup"))))
            return QStringLiteral("the peer's description names no DTLS role") + which;
        if (bundled.contains(mid)) {
            // Sections on one transport share its ICE credentials.
            for (auto [name, shared] : {std::pair{"ice-ufrag", &bundleUfrag}, std::pair{"ice-pwd", &bundlePwd}}) {
                const std::optional<QString> own = section.value(QString::fromLatin1(name));
                if (!*shared)
                    *shared = own;
                else if (own != *shared)
                    return QStringLiteral("the peer's description bundles media with different ICE credentials") +
                           which;
            }
        }
    }
    return {};
}

bool isAcceptableRemoteCandidate(const QString& candidate) {
    if (candidate.isEmpty() || candidate.toUtf8().size() > 1024)
        return false;
    const QString body = candidate.startsWith(QLatin1String("a=")) ? candidate.mid(2) : candidate;
    return body.startsWith(QLatin1String("candidate:"));
}
}  // namespace SdpText
