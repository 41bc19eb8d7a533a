/*
 * Trims blanks, counts characters and looks up strings in the system's language. The string table
 * is loaded on the first lookup and kept for the life of the process.
 */
#include "folders/foldertext.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "platform/graphemes.h"
#include "platform/l10n.h"

namespace FolderText {
namespace {
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
}  // namespace

// A line break stops the scan, so a blank in front of a final line break stays too. Text of blanks
// alone gives an empty string.
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// The leading :: selects the global function; without it this one would call itself.
int graphemeCount(const QString& text) { return ::graphemeCount(text); }

QString systemLocalized(const QString& key) {
    static QHash<QString, QString> table = [] {
        // A locale name such as "de_AT" is cut to "de".
        QString code = QLocale::system().name().left(2);
        if (!L10n::supportedLanguages().contains(code))
            code = QStringLiteral("en");
        QFile file(QStringLiteral(":/i18n/%1.json").arg(code));
        QHash<QString, QString> out;
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = obj.begin(); it != obj.end(); ++it)
                out.insert(it.key(), it.value().toString());
        }
        return out;
    }();
    // An unknown key comes back unchanged, as does every key when the table could not be opened.
    return table.value(key, key);
}
}  // namespace FolderText
