#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// Interface language and text lookup by key. One string table per language,
// shipped as the resource ":/i18n/<code>.json" (a flat object key -> text).
// A key without a text shows as the key itself. Formats hold one text
// placeholder written "%@", filled by the caller.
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

signals:
    void languageChanged();

private:
    L10n();
    void loadTable();
    QString m_language;
    QHash<QString, QString> m_table;
};
