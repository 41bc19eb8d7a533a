/*
 * Picks the interface language, holds its JSON table in memory and answers text ids from it,
 * through localized() or a translator installed in Qt. The table is read when the shared L10n is
 * made and again when the language changes. The translator keeps no texts itself, so one instance
 * serves every language.
 */
#include "platform/l10n.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QQmlEngine>
#include <QTranslator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include "platform/settingkeys.h"

const QStringList& L10n::supportedLanguages() {
    static const QStringList langs = {QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("es"),
                                      QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("zh"),
                                      QStringLiteral("ja"), QStringLiteral("ko")};
    return langs;
}

QString L10n::initialLanguage(const QStringList& preferred) {
    // A saved code wins even when it is not in the supported list; loadTable() then falls back to
    // English.
    if (std::optional<QString> saved = SettingKeys::language.get())
        return *saved;
    const QString first = preferred.isEmpty() ? QStringLiteral("en") : preferred.first();
    // Only the first preference counts: "ru-RU" is cut to "ru" and taken, while "pt-BR" followed
    // by "de-DE" gives "en".
    const QString two = first.left(2);
    return supportedLanguages().contains(two) ? two : QStringLiteral("en");
}

static void initTables() { Q_INIT_RESOURCE(i18n); }

L10n::L10n() {
    initTables();
    m_language = initialLanguage(QLocale::system().uiLanguages());
    loadTable();
    installTranslator();
}

namespace {
// Answers text ids (no context) from the table of the chosen language; an
// empty answer lets Qt show the id itself. The table loads on the first ask,
// as it does for localized().
class KeyTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
        if ((context && *context) || !sourceText)
            return {};
        return L10n::shared().localized(QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};

QPointer<KeyTranslator> installedTranslator;
}  // namespace

void L10n::installTranslator() {
    // Reached from the startup hook, the constructor and retranslateOnChange(); the first call
    // with an application alive installs, the others do nothing.
    if (installedTranslator || !QCoreApplication::instance())
        return;
    installedTranslator = new KeyTranslator;
    installedTranslator->setParent(QCoreApplication::instance());
    QCoreApplication::installTranslator(installedTranslator);
}

void L10n::retranslateOnChange(QQmlEngine* engine) {
    installTranslator();
    QPointer<QQmlEngine> guarded(engine);
    connect(this, &L10n::languageChanged, engine, [guarded] {
        if (guarded)
            guarded->retranslate();
    });
}

static void installKeyTranslator() { L10n::installTranslator(); }
Q_COREAPP_STARTUP_FUNCTION(installKeyTranslator)

L10n& L10n::shared() {
    static L10n* instance = new L10n;
    return *instance;
}

void L10n::setLanguage(const QString& code) {
    // Saved before the comparison, so choosing the language already in use still fixes it against
    // later changes of the system's.
    SettingKeys::language.set(code);
    if (code == m_language)
        return;
    m_language = code;
    // Must come before the signal: retranslate() asks for the texts while the signal is handled.
    loadTable();
    emit languageChanged();
}

void L10n::loadTable() {
    m_table.clear();
    // A language without a table falls back to the base table.
    QFile file(QStringLiteral(":/i18n/%1.json").arg(m_language));
    if (!file.exists())
        file.setFileName(QStringLiteral(":/i18n/en.json"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it)
        if (it.value().isString())
            m_table.insert(it.key(), it.value().toString());
}

// An id without an entry comes back as itself, as does every id when no table could be opened.
QString L10n::localized(const QString& key) const { return m_table.value(key, key); }
