#pragma once
#include <QString>
#include <QTextBoundaryFinder>

// How many characters a reader sees in a text: user-perceived characters
// (a letter with its accents, an emoji sequence) count as one.
inline int graphemeCount(const QString& text) {
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
