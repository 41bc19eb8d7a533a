#pragma once
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QHash>
#include <QSet>
#include <QUrl>

// The application's own icons, named by the system symbol names the screens
// use ("envelope", "checkmark.circle.fill", ...). Each symbol maps to one SVG
// file in the resources ":/icons/"; the map is ":/icons/symbols.json". The
// files draw in "currentColor" so that a screen can tint them.
class IconSet : public QObject {
    Q_OBJECT
public:
    static IconSet& shared();

    // The address screens load a symbol's icon from ("image://icons/<file>",
    // drawn by IconProvider); empty for an unknown symbol (logged once per name).
    Q_INVOKABLE QUrl source(const QString& symbol) const;
    // The same, drawn in `tint` (each pixel of the drawing in that colour at
    // the drawing's own coverage); a fully transparent tint keeps the file's
    // own colours.
    Q_INVOKABLE QUrl source(const QString& symbol, const QColor& tint) const;
    // The resource path (":/icons/...") of a symbol's file; empty when unknown.
    QString path(const QString& symbol) const;
    bool contains(const QString& symbol) const;
    QStringList symbols() const;

private:
    IconSet();
    QHash<QString, QString> m_files;  // symbol -> file name
    mutable QSet<QString> m_reported;
};
