#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Interface language and text lookup by key. One string table per language,
// shipped as the resource ":/i18n/<code>.json" (a flat object key -> text).
// A key without a text shows as the key itself. Formats hold one text
// placeholder written "%@", filled by the caller.
//
// The table also answers Qt's text ids: QML writes qsTrId("key") and C++
// qtTrId("key"); a translator installed on the application looks the id up in
// the table of the chosen language. A language change retranslates every
// engine that asked for it (see retranslateOnChange).
class L10n : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
public:
    static L10n& shared();
    static const QStringList& supportedLanguages();

    QString language() const { return m_language; }
    void setLanguage(const QString& code);

    Q_INVOKABLE QString localized(const QString& key) const;

    // The start-up choice: the saved language, else the first two letters of
    // the first preferred language when supported, else "en".
    static QString initialLanguage(const QStringList& preferredLanguages);

    // Installs the key translator on the application, once; done when the
    // application starts, before any text is asked for.
    static void installTranslator();
    // Re-evaluates the engine's qsTrId bindings whenever the language changes.
    void retranslateOnChange(class QQmlEngine* engine);

signals:
    void languageChanged();

private:
    L10n();
    void loadTable();
    QString m_language;
    QHash<QString, QString> m_table;
};
