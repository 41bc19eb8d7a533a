#pragma once
#include <QString>

// Text rules of the folder screens.
namespace FolderText {
// Trims the space separators (Unicode Zs, the ordinary space among them) and
// the horizontal tab at both ends; line breaks stay.
QString trimBlanks(const QString& text);
// Number of user-perceived characters (extended grapheme clusters).
int graphemeCount(const QString& text);
// Looks a key up in the string table of the system's language ("en" when the
// system's language has no table), not the one chosen in the application.
QString systemLocalized(const QString& key);
}  // namespace FolderText
