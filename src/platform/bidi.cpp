/*
 * Classifies single code points, and builds on those tests to filter or wrap whole strings.
 * isolate and withoutControls copy a text while leaving out one class of characters;
 * fromFirstVisible skips a leading run of invisible ones, and initial takes the first grapheme of
 * what is left.
 */
#include "platform/bidi.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace Bidi {
namespace {
constexpr QChar kFirstStrongIsolate(0x2068);
constexpr QChar kPopDirectionalIsolate(0x2069);
}  // namespace

bool isControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isInvisible(char32_t c) {
    if (QChar::category(c) == QChar::Other_Format)
        return true;
    // These draw blank but are not in the Other_Format category, so the test above misses them.
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0;
}

bool isIsolateOrOverride(char32_t c) { return c == 0x202D || c == 0x202E || (c >= 0x2066 && c <= 0x2069); }

QString isolate(const QString& name) {
    QString inner;
    inner.reserve(name.size());
    for (const QChar c : name)
        if (!isIsolateOrOverride(c.unicode()))
            inner += c;
    // Without this, a name made only of dropped characters would come back as two bare marks, and
    // callers testing for an empty text would not notice.
    if (inner.isEmpty())
        return inner;
    return kFirstStrongIsolate + inner + kPopDirectionalIsolate;
}

QString withoutControls(const QString& text) {
    // Every bidi control lies in the basic plane: one QChar each.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!isControl(c.unicode()))
            out += c;
    return out;
}

QString fromFirstVisible(const QString& text) {
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t c = text[i].unicode();
        qsizetype width = 1;
        // Tag characters lie beyond the basic plane and take two QChars, so a pair is joined
        // before the test and skipped as a whole. A lone surrogate is tested as it stands, counts
        // as visible and ends the loop.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            width = 2;
        }
        if (!isInvisible(c))
            break;
        i += width;
    }
    return i == 0 ? text : text.mid(i);
}

QString initial(const QString& shownName) {
    const QString name = fromFirstVisible(shownName);
    if (name.isEmpty())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    // toNextBoundary gives -1 when it finds no boundary; the whole name is used then. Upper-casing
    // comes last and may lengthen the text: "ß" becomes "SS".
    return name.left(end > 0 ? end : name.size()).toUpper();
}
}  // namespace Bidi
