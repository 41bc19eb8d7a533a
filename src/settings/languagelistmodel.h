#pragma once
#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The interface languages with their flags and their own names (fixed texts,
// never translated); the current language carries the mark. A tap switches
// the whole interface through L10n.
class LanguageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // [{"code", "name", "flag"}]; the eight supported languages unless set.
    Q_PROPERTY(QVariantList languages READ languages WRITE setLanguages NOTIFY languagesChanged)

public:
    enum Role { CodeRole = Qt::UserRole + 1, NameRole, FlagRole, CurrentRole };

    struct Language {
        QString code;
        QString name;
        QString flag;
    };
    static const QList<Language>& defaultLanguages();

    explicit LanguageListModel(QObject* parent = nullptr);

    QVariantList languages() const;
    void setLanguages(const QVariantList& languages);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void select(const QString& code);

signals:
    void languagesChanged();

private:
    QList<Language> m_languages;
};
