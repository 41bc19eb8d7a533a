/*
 * Serves a list of languages as rows, starting from a built-in set that can be replaced as a
 * whole. The mark of the current language is not stored: data() compares the row's code with L10n
 * on each request. select() therefore only changes L10n, whose languageChanged() signal makes the
 * views ask for the marks again.
 */
#include "settings/languagelistmodel.h"

#include "platform/l10n.h"

const QList<LanguageListModel::Language>& LanguageListModel::defaultLanguages() {
    static const QList<Language> list{
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("🇺🇸")},
        {QStringLiteral("ru"), QStringLiteral("Русский"), QStringLiteral("🇷🇺")},
        {QStringLiteral("es"), QStringLiteral("Español"), QStringLiteral("🇪🇸")},
        {QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("🇩🇪")},
        {QStringLiteral("fr"), QStringLiteral("Français"), QStringLiteral("🇫🇷")},
        {QStringLiteral("zh"), QStringLiteral("中文"), QStringLiteral("🇨🇳")},
        {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("🇯🇵")},
        {QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("🇰🇷")},
    };
    return list;
}

LanguageListModel::LanguageListModel(QObject* parent)
    : QAbstractListModel(parent), m_languages(defaultLanguages()) {
    connect(&L10n::shared(), &L10n::languageChanged, this, [this] {
        // The old and the new current row are not looked up, so the whole range is announced, rows
        // 0 to 7 for the default list. An empty list has no valid index to announce.
        if (!m_languages.isEmpty())
            emit dataChanged(index(0), index(int(m_languages.size()) - 1), {CurrentRole});
    });
}

QVariantList LanguageListModel::languages() const {
    QVariantList list;
    for (const Language& l : m_languages)
        list.append(QVariantMap{{QStringLiteral("code"), l.code}, {QStringLiteral("name"), l.name},
                                {QStringLiteral("flag"), l.flag}});
    return list;
}

// Entries are taken as they come: a missing key becomes an empty string and duplicates stay. The
// notification follows the end of the reset, so its listeners already read the new rows.
void LanguageListModel::setLanguages(const QVariantList& languages) {
    beginResetModel();
    m_languages.clear();
    for (const QVariant& v : languages) {
        const QVariantMap m = v.toMap();
        m_languages.append({m.value(QStringLiteral("code")).toString(), m.value(QStringLiteral("name")).toString(),
                            m.value(QStringLiteral("flag")).toString()});
    }
    endResetModel();
    emit languagesChanged();
}

int LanguageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_languages.size());
}

QVariant LanguageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_languages.size())
        return {};
    const Language& l = m_languages.at(index.row());
    switch (role) {
    case CodeRole: return l.code;
    case NameRole: return l.name;
    case FlagRole: return l.flag;
    // When no row has L10n's language, none is marked.
    case CurrentRole: return l.code == L10n::shared().language();
    }
    return {};
}

QHash<int, QByteArray> LanguageListModel::roleNames() const {
    return {{CodeRole, "code"}, {NameRole, "name"}, {FlagRole, "flag"}, {CurrentRole, "current"}};
}

// The code is passed on without checking that a row has it.
void LanguageListModel::select(const QString& code) { L10n::shared().setLanguage(code); }
