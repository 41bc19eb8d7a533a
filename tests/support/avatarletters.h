#pragma once
// Names whose avatar letter a cut by code unit or by code point gets wrong,
// and the letter a person reads: a whole emoji, the first letter after a
// bidi control that draws nothing, a letter with its combining accent. As
// a list, and as the rows of a QTest `_data` function with the columns
// "name" and "letter".
#include <QList>
#include <QString>
#include <QtTest>

namespace AvatarLetters {
struct Case {
    const char* tag;
    QString name;
    QString letter;
};
inline QList<Case> cases() {
    return {
        {"emoji", u"\U0001F469\u200D\U0001F4BB dev"_qs, u"\U0001F469\u200D\U0001F4BB"_qs},
        {"bidi control in front", u"\u202Emaya"_qs, u"M"_qs},
        {"combining accent", u"e\u0301mile"_qs, u"E\u0301"_qs},
    };
}

inline void addRows() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    for (const Case& c : cases())
        QTest::newRow(c.tag) << c.name << c.letter;
}
}  // namespace AvatarLetters
