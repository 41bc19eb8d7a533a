#pragma once
// Names as a hostile peer can choose them, with bidi controls that would
// reorder the text around them, and what the isolate a screen shows holds of
// each: the name without its own isolates and overrides. As a list, and as
// the rows of a QTest `_data` function with the columns "name" and "inside".
#include <QList>
#include <QString>
#include <QtTest>

namespace BidiNames {
inline QString shown(const QString& inside) { return QChar(0x2068) + inside + QChar(0x2069); }

struct Case {
    const char* tag;
    QString name;
    QString inside;
};
inline QList<Case> cases() {
    return {
        {"pop closes the isolate, override reverses the rest", u"Mallory\u2069\u202E (admin)"_qs, u"Mallory (admin)"_qs},
        {"override at the end", u"Alice\u202E (admin)"_qs, u"Alice (admin)"_qs},
        {"isolate left open in front", u"\u2067Eve Lang"_qs, u"Eve Lang"_qs},
        {"left-to-right override", u"Zoe\u202D (mod)"_qs, u"Zoe (mod)"_qs},
        {"Hebrew with a mark", u"\u05D3\u05E0\u05D9\u200F"_qs, u"\u05D3\u05E0\u05D9\u200F"_qs},
    };
}

inline void addRows() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("inside");
    for (const Case& c : cases())
        QTest::newRow(c.tag) << c.name << c.inside;
}
}  // namespace BidiNames
