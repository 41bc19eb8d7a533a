/*
 * Picks the text shown for a person, treating a null pointer as an absent name. Only the joined
 * names are trimmed; the user name is not.
 */
#include "session/displayname.h"

namespace {
// Unicode space separators and tabs; line breaks are not trimmed.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimBlanks(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.mid(b, e - b);
}
}  // namespace

QString personDisplayName(const QString* username, const QString* firstName, const QString* lastName) {
    if (username && !username->isEmpty())
        return *username;
    // With one name missing the join leaves a space at the edge, so "Ann" alone becomes "Ann " and
    // is trimmed back.
    const QString joined = trimBlanks((firstName ? *firstName : QString()) + QLatin1Char(' ') +
                                      (lastName ? *lastName : QString()));
    return joined.isEmpty() ? QStringLiteral("User") : joined;
}
