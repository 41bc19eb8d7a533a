#pragma once
#include <QObject>
#include <QStringList>
#include <optional>

// What the desktop's file dialogs can do here. Without a native dialog
// helper Qt Quick falls back to its own dialog written in QML, which loads
// further modules only when it is first opened; when one of them is missing
// that first opening brings the process down. Screens ask `available()`
// before they open a file dialog and show an error instead when it is false.
//
// Picture dialogs offer only the formats an image reader exists for.
class FileDialogs : public QObject {
    Q_OBJECT

public:
    static FileDialogs& shared();

    // The modules Qt's own file dialog loads, as import lines name them.
    static QStringList requiredModules();
    // Whether every one of them loads (checked once per process).
    Q_INVOKABLE bool available();
    // The modules that did not load, for the log and the error text; empty when available.
    QStringList missingModules();

    // Suffixes of the picture formats people pick photos in that this Qt can
    // read, in a fixed order: jpg jpeg png webp gif bmp heic heif tif tiff.
    static QStringList pictureSuffixes();
    // "<label> (*.jpg *.png …)" for a dialog's name filters.
    Q_INVOKABLE QString pictureFilter(const QString& label) const;

    // Tests: more modules to require, standing for a package that is missing.
    static void setExtraModulesForTest(const QStringList& modules);

private:
    FileDialogs() = default;
    std::optional<QStringList> m_missing;
};
