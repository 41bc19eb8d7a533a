#include "conversation/messagecell.h"

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

#include "platform/bidi.h"
#include "platform/l10n.h"

namespace {
constexpr double kMinRow = 74;
constexpr double kMaxRow = 380;

double clampRow(double h) { return std::clamp(h, kMinRow, kMaxRow); }

const QColor kPalette[7] = {
    QColor::fromRgbF(0.9f, 0.31f, 0.31f),  QColor::fromRgbF(0.95f, 0.61f, 0.2f), QColor::fromRgbF(0.6f, 0.45f, 0.9f),
    QColor::fromRgbF(0.2f, 0.7f, 0.45f),   QColor::fromRgbF(0.25f, 0.62f, 0.92f),
    QColor::fromRgbF(0.92f, 0.45f, 0.65f), QColor::fromRgbF(0.3f, 0.72f, 0.74f),
};

QFont timeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(10);
    return font;
}

QString span(const QString& html, const QString& style) {
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, html);
}
}  // namespace

QList<int> MessageCell::gridRows(int count) {
    if (count <= 0)
        return {};
    if (count == 1)
        return {1};
    if (count == 2)
        return {2};
    if (count == 3)
        return {1, 2};
    if (count == 4)
        return {2, 2};
    return {3, count - 3};
}

double MessageCell::gridWidth(double contentWidth) { return contentWidth * 0.75 - 32; }

double MessageCell::rowHeight(double gridWidth, int n) {
    n = std::max(n, 1);
    return clampRow((gridWidth - std::max(n - 1, 0)) / n * 0.75);
}

double MessageCell::singleImageHeight(double gridWidth, double pixelWidth, double pixelHeight) {
    const double ratio = pixelWidth > 0 && pixelHeight > 0 ? pixelHeight / std::max(pixelWidth, 1.0) : 0.75;
    return clampRow(gridWidth * ratio);
}

double MessageCell::gridHeight(double gridWidth, int count, bool hasMedia, double mediaWidth, double mediaHeight) {
    if (!hasMedia)
        return 0;
    if (count == 1)
        return singleImageHeight(gridWidth, mediaWidth, mediaHeight);
    const QList<int> rows = gridRows(count);
    double height = std::max<double>(rows.size() - 1, 0);
    for (int n : rows)
        height += rowHeight(gridWidth, n);
    return height;
}

QString MessageCell::iconSymbol(const QString& type, const QString& name) {
    const QString t = type.toLower();
    const QString e = QFileInfo(name).suffix().toLower();
    auto anyOf = [&e](std::initializer_list<const char*> list) {
        for (const char* x : list)
            if (e == QLatin1String(x))
                return true;
        return false;
    };
    if (t == QLatin1String("application/pdf") || e == QLatin1String("pdf"))
        return QStringLiteral("doc.richtext");
    if (t.startsWith(QLatin1String("video/")))
        return QStringLiteral("film");
    if (t.startsWith(QLatin1String("audio/")))
        return QStringLiteral("music.note");
    if (anyOf({"zip", "rar", "7z", "gz", "tar"}) || t.contains(QLatin1String("zip")) ||
        t.contains(QLatin1String("compress")))
        return QStringLiteral("doc.zipper");
    if (anyOf({"doc", "docx", "rtf", "txt", "pages"}) || t.contains(QLatin1String("word")))
        return QStringLiteral("doc.text");
    if (anyOf({"xls", "xlsx", "csv", "numbers"}) || t.contains(QLatin1String("sheet")) ||
        t.contains(QLatin1String("excel")))
        return QStringLiteral("tablecells");
    if (anyOf({"ppt", "pptx", "key"}) || t.contains(QLatin1String("presentation")))
        return QStringLiteral("rectangle.on.rectangle");
    return QStringLiteral("doc.fill");
}

int MessageCell::senderColorIndex(const std::optional<QString>& senderId) {
    quint64 h = 5381;  // unsigned arithmetic wraps like signed 64-bit two's complement
    for (const char byte : senderId.value_or(QString()).toUtf8())
        h = h * 33 + quint64(quint8(byte));
    const qint64 s = qint64(h);
    // The most negative value has no absolute value; it takes index 0.
    if (s == std::numeric_limits<qint64>::min())
        return 0;
    return int((s < 0 ? -s : s) % 7);
}

QColor MessageCell::senderColor(const std::optional<QString>& senderId) { return kPalette[senderColorIndex(senderId)]; }

QColor MessageCell::outgoingBubbleColor(const QColor& accent) {
    const QColor hsv = accent.toHsv();
    if (accent.isValid() && hsv.hsvSaturationF() >= 0.15 && hsv.valueF() >= 0.2)
        return accent;
    return QColor::fromRgbF(139.0f / 255, 92.0f / 255, 246.0f / 255, 1.0f);
}

QColor MessageCell::incomingLinkColor() { return QColor::fromRgbF(0.36f, 0.68f, 1.0f, 1.0f); }

namespace {
// Whether a host may be drawn in its own letters: only when it cannot pass
// for another. Every character must be an ASCII letter, digit, dot or hyphen
// or a letter or mark of some script, and all its letters must belong to one
// script ("яндекс.рф", "bücher.de"); a host mixing scripts ("аpple.com" with
// a Cyrillic а) or holding lookalike punctuation ("bank.com⁄login.evil.test")
// is drawn in its ASCII form (xn--…), which is what the click opens.
bool hostShowsAsWritten(const QString& host) {
    QChar::Script script = QChar::Script_Unknown;
    for (qsizetype i = 0; i < host.size(); ++i) {
        char32_t c = host[i].unicode();
        if (host[i].isHighSurrogate() && i + 1 < host.size() && host[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(host[i], host[i + 1]);
            ++i;
        }
        if (c < 0x80) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '-')
                return false;
            if (!letter)
                continue;
        }
        const QChar::Category category = QChar::category(c);
        const bool isMark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
                            category == QChar::Mark_Enclosing;
        if (isMark)
            continue;
        if (category < QChar::Letter_Uppercase || category > QChar::Letter_Other)
            return false;
        const QChar::Script s = QChar::script(c);
        if (s == QChar::Script_Common || s == QChar::Script_Inherited)
            continue;
        if (script == QChar::Script_Unknown)
            script = s;
        else if (s != script)
            return false;
    }
    return true;
}

// Where the host stands in an address written with a scheme: after "//" and
// any user part, before a port, path, query or fragment. Empty when the
// address has no host part.
std::pair<qsizetype, qsizetype> hostSpan(const QString& address) {
    const qsizetype slashes = address.indexOf(QStringLiteral("://"));
    if (slashes < 0)
        return {0, 0};
    const qsizetype start = slashes + 3;
    qsizetype end = start;
    while (end < address.size() && address[end] != QLatin1Char('/') && address[end] != QLatin1Char('?') &&
           address[end] != QLatin1Char('#'))
        ++end;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'), end - 1);
    const qsizetype hostStart = at >= start ? at + 1 : start;
    qsizetype hostEnd = end;
    if (hostStart < end && address[hostStart] == QLatin1Char('[')) {
        const qsizetype close = address.indexOf(QLatin1Char(']'), hostStart);
        hostEnd = close >= 0 && close < end ? close + 1 : end;
    } else {
        const qsizetype colon = address.indexOf(QLatin1Char(':'), hostStart);
        if (colon >= 0 && colon < end)
            hostEnd = colon;
    }
    return {hostStart, hostEnd - hostStart};
}

// The address as drawn: its host in the form that shows what it is. The
// rest of the address stays as written.
std::optional<QString> shownAddress(const QString& found) {
    const QUrl url(found, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const auto [at, length] = hostSpan(found);
    const QString written = found.mid(at, length);
    const QByteArray ace = QUrl::toAce(url.host(QUrl::FullyDecoded));
    if (length == 0 || written.startsWith(QLatin1Char('[')) || ace.isEmpty())
        return found;
    const QString unicode = QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist);
    const QString host = hostShowsAsWritten(unicode) ? unicode : QString::fromLatin1(ace);
    // An ASCII host keeps the case it was written in.
    if (written.compare(host, Qt::CaseInsensitive) == 0)
        return found;
    return found.left(at) + host + found.mid(at + length);
}
}  // namespace

QList<MessageCell::Link> MessageCell::detectLinks(const QString& text) {
    QList<Link> links;
    if (!text.contains(QLatin1Char('.')))
        return links;
    // 1: with a scheme; 2: an e-mail address; 3: a bare host with an optional
    // port and path. An address ends at a character that draws nothing (bidi
    // controls, zero-width characters): what follows one may be drawn
    // elsewhere, even reversed, and would make the shown address differ from
    // the one that opens. Nor does an address start right after an invisible
    // character other than a bidi control (the rest of a cut address).
    static const QString invisible = QStringLiteral(R"(\p{Cf}\x{034F}\x{115F}\x{1160}\x{3164}\x{FFA0})");
    static const QString bidi = QStringLiteral(R"(\x{061C}\x{200E}\x{200F}\x{202A}-\x{202E}\x{2066}-\x{2069})");
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![\w@.\-/])(?<!(?![%2])[%1])(?:)"
                       R"(((?:https?|ftp)://[^\s<>"%1]+))"
                       R"(|([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(?:\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,}))"
                       R"(|((?:www\.)?[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)"
                       R"((?:\.[A-Za-z0-9](?:[A-Za-z0-9\-]*[A-Za-z0-9])?)*\.[A-Za-z]{2,})"
                       R"((?::\d{1,5})?(?:/[^\s<>"%1]*)?)))")
            .arg(invisible, bidi),
        QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,;:!?'\")]}");
    auto it = pattern.globalMatch(text);
    while (links.size() < kMaxLinks && it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QString found = m.captured(0);
        int start = int(m.capturedStart(0));
        // Closing punctuation after an address belongs to the sentence.
        while (!found.isEmpty() && trailing.contains(found.back())) {
            if (found.back() == QLatin1Char(')') && found.count(QLatin1Char('(')) >= found.count(QLatin1Char(')')))
                break;
            found.chop(1);
        }
        if (found.isEmpty())
            continue;
        QString url;
        QString shown = found;
        if (!m.captured(1).isEmpty()) {
            const std::optional<QString> address = shownAddress(found);
            if (!address)
                continue;
            shown = *address;
            url = shown;
        } else if (!m.captured(2).isEmpty()) {
            url = QStringLiteral("mailto:") + found;
        } else {
            // A bare host needs a known-looking ending: letters only after the last dot.
            const QString host = found.section(QLatin1Char('/'), 0, 0).section(QLatin1Char(':'), 0, 0);
            const QString tld = host.section(QLatin1Char('.'), -1);
            if (tld.size() < 2 || tld.size() > 24)
                continue;
            url = QStringLiteral("http://") + found;
        }
        if (!QUrl(url, QUrl::StrictMode).isValid())
            continue;
        links.push_back({start, int(found.size()), url, shown});
    }
    return links;
}

QString MessageCell::colorName(const QColor& color) { return color.name(QColor::HexArgb); }

QString MessageCell::escapedRich(const QString& text) {
    return span(text.toHtmlEscaped(), QStringLiteral("white-space:pre-wrap"));
}

std::optional<QString> MessageCell::linkified(const QString& text, const QColor& textColor, const QColor& linkColor) {
    const QList<Link> links = detectLinks(text);
    if (links.isEmpty())
        return std::nullopt;
    QString html;
    int at = 0;
    for (const Link& link : links) {
        html += text.mid(at, link.start - at).toHtmlEscaped();
        // The address is drawn left to right on its own, whatever direction
        // the text around it takes.
        html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:underline\">%3</a>")
                    .arg(QString::fromUtf8(QUrl(link.url).toEncoded()).toHtmlEscaped(), colorName(linkColor),
                         QChar(0x2066) + link.text.toHtmlEscaped() + QChar(0x2069));
        at = link.start + link.length;
    }
    html += text.mid(at).toHtmlEscaped();
    return span(html, QStringLiteral("white-space:pre-wrap; color:%1").arg(colorName(textColor)));
}

QString MessageCell::forwardedHeaderText(const QString& name, const std::optional<QString>& userId, bool isMine,
                                         const QColor& accent) {
    const QColor nameColor = isMine ? QColor(Qt::white) : accent;
    QString nameHtml = Bidi::isolate(name).toHtmlEscaped();
    if (userId && !userId->isEmpty()) {
        // The link keeps the id as it is written: a URL's host would be lower-cased.
        const QString address = QStringLiteral("brelo-user://") + QString::fromLatin1(QUrl::toPercentEncoding(*userId));
        const QUrl url(address, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty())
            nameHtml = QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>")
                           .arg(address.toHtmlEscaped(), colorName(nameColor), nameHtml);
    }
    return span(qtTrId("forwarded_from").toHtmlEscaped() + QLatin1Char(' '),
                QStringLiteral("font-size:12px; color:%1").arg(colorName(QColor(255, 255, 255, 153)))) +
           span(nameHtml,
                QStringLiteral("font-size:12px; font-weight:600; color:%1").arg(colorName(nameColor)));
}

QString MessageCell::quoteText(const QString& sender, const std::optional<QString>& snippet, bool isMine,
                               const QColor& accent) {
    return span(Bidi::isolate(sender).toHtmlEscaped(), QStringLiteral("font-size:12px; font-weight:600; color:%1")
                                            .arg(colorName(isMine ? QColor(Qt::white) : accent))) +
           QStringLiteral("<br>") +
           span(snippet.value_or(QString()).toHtmlEscaped(),
                QStringLiteral("font-size:12px; color:%1").arg(colorName(QColor(255, 255, 255, 153)))) +
           QStringLiteral("<br>") + span(QStringLiteral("&#8203;"), QStringLiteral("font-size:5px"));
}

double MessageCell::timeReservedWidth(const QString& time, bool /*isMine*/) {
    static QHash<QString, double> cache;
    if (auto it = cache.constFind(time); it != cache.constEnd())
        return *it;
    const double width = std::ceil(QFontMetricsF(timeFont()).horizontalAdvance(time) + 16 + 14);
    cache.insert(time, width);
    return width;
}

QString MessageCell::spacerText(double width) {
    static QHash<int, QString> cache;
    const int key = int(std::lround(width));
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Invisible letters of the time's own font. Blanks would take the script
    // of the text before them, and after Hebrew or Arabic another font with
    // narrower blanks; letters keep their font, their width and the side
    // where a line of either direction ends. A zero-width space lets the run
    // wrap to a line of its own.
    QFont font = timeFont();
    const double letter = std::max(1.0, QFontMetricsF(font).horizontalAdvance(QLatin1Char('x')));
    const int count = int(std::ceil(key / letter));
    const QString html = QStringLiteral("&#8203;") +
                         span(QString(QLatin1Char('x')).repeated(count),
                              QStringLiteral("font-family:'%1'; font-size:10px; color:#00ffffff").arg(font.family()));
    cache.insert(key, html);
    return html;
}

QString MessageCell::fileSizeText(qint64 bytes) {
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    auto trimmed = [](double value, int decimals) {
        QString s = QString::number(value, 'f', decimals);
        if (s.contains(QLatin1Char('.'))) {
            while (s.endsWith(QLatin1Char('0')))
                s.chop(1);
            if (s.endsWith(QLatin1Char('.')))
                s.chop(1);
        }
        return s;
    };
    const double kb = bytes / 1000.0;
    if (std::round(kb) < 1000)
        return QStringLiteral("%1 KB").arg(std::llround(kb));
    const double mb = bytes / 1e6;
    if (std::round(mb * 10) / 10 < 1000)
        return trimmed(mb, 1) + QStringLiteral(" MB");
    return trimmed(bytes / 1e9, 2) + QStringLiteral(" GB");
}
