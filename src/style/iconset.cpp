/*
 * Resolves symbol names to icon files through a table read once from the resources, and builds the
 * addresses IconProvider draws from. The constructor fills the table and nothing here changes it
 * later; a missing or unparsable map leaves it empty, so every lookup then comes back empty.
 */
#include "style/iconset.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "platform/log.h"

// A free function at global scope because Q_INIT_RESOURCE can't be used inside a namespace.
static void initIcons() { Q_INIT_RESOURCE(icons); }

IconSet& IconSet::shared() {
    static IconSet* instance = new IconSet;
    return *instance;
}

IconSet::IconSet() {
    initIcons();
    QFile file(QStringLiteral(":/icons/symbols.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        Log::ui().error(QStringLiteral("Icons: symbol map missing"));
        return;
    }
    const QJsonObject map = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (it.value().isString())
            m_files.insert(it.key(), it.value().toString());
}

QString IconSet::path(const QString& symbol) const {
    const auto it = m_files.constFind(symbol);
    if (it == m_files.constEnd())
        return {};
    return QStringLiteral(":/icons/") + it.value();
}

QUrl IconSet::source(const QString& symbol) const {
    const QString p = path(symbol);
    if (p.isEmpty()) {
        if (!symbol.isEmpty() && !m_reported.contains(symbol)) {
            m_reported.insert(symbol);
            Log::ui().error(QStringLiteral("Icons: no icon for symbol %1").arg(symbol));
        }
        return {};
    }
    // Drawn by the engine's icon provider (see IconProvider).
    return QUrl(QStringLiteral("image://icons/") + m_files.value(symbol));
}

QUrl IconSet::source(const QString& symbol, const QColor& tint) const {
    QUrl url = source(symbol);
    // Hex output drops leading zeros, and the provider takes a tint of exactly eight digits: alpha
    // 0x0a with 112233 prints as "a112233" and is padded to "0a112233".
    if (!url.isEmpty() && tint.isValid() && tint.alpha() > 0)
        url.setQuery(QStringLiteral("tint=") + QString::number(tint.rgba(), 16).rightJustified(8, QLatin1Char('0')));
    return url;
}

bool IconSet::contains(const QString& symbol) const { return m_files.contains(symbol); }

QStringList IconSet::symbols() const {
    QStringList out = m_files.keys();
    out.sort();
    return out;
}
