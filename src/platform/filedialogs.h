#pragma once
#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// What the desktop's file dialogs can do here. Without a native dialog
// helper Qt Quick falls back to its own dialog written in QML, which loads
// further modules only when it is first opened; when one of them is missing
// that first opening brings the process down. Screens ask `available()`
// before they open a file dialog and show an error instead when it is false.
//
// Picture dialogs offer only the formats an image reader exists for.
//
// A dialog opens where the last file of its kind was picked, while that
// folder exists; else pictures open in the user's Pictures folder (when it
// exists) and other files in the home folder.
//
// A dialog is a window of its own and may stay open across the passcode
// lock: what is picked in it while the lock is on is dropped, never sent or
// uploaded. Every pick goes through a `FilePick`, which holds that rule.
class FileDialogs : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder NOTIFY foldersChanged)
    Q_PROPERTY(QUrl filesFolder READ filesFolder NOTIFY foldersChanged)

public:
    enum Kind { Pictures, Files };
    Q_ENUM(Kind)

    static FileDialogs& shared();

    QUrl picturesFolder() const { return startFolder(Pictures); }
    QUrl filesFolder() const { return startFolder(Files); }
    QUrl startFolder(Kind kind) const;
    // A file (or files) of that kind was picked: its folder is where the
    // next dialog of the kind opens, in this run and the next ones.
    Q_INVOKABLE void remember(Kind kind, const QUrl& picked);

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

    // Whether the passcode lock covers the window (set by the shell).
    static void setLockedQuery(std::function<bool()> locked);

    // Tests: more modules to require, standing for a package that is missing.
    static void setExtraModulesForTest(const QStringList& modules);

signals:
    void foldersChanged();

private:
    friend class FilePick;
    FileDialogs() = default;
    // True when the lock is on: the pick `what` names is dropped, which the
    // log records.
    static bool dropUnderLock(const QString& what);
    std::optional<QStringList> m_missing;
};

// What a file dialog handed over, under the passcode lock's rule for picks:
// a pick made while the lock covers the window is dropped when it is taken,
// and one taken before it came on is dropped once its files have been read,
// before anything is shown, sent or uploaded. Screens take every pick of a
// dialog here and read its files through it; nothing else asks the lock.
class FilePick {
public:
    // The files picked in the dialog `what` names ("photoPicker", …); nothing
    // while the lock is on. A pick of nothing (a cancelled dialog) is never
    // dropped.
    static std::optional<FilePick> take(const QString& what, const QList<QUrl>& files);

    const QList<QUrl>& files() const { return m_files; }
    // The picked files' local paths, in the dialog's order.
    QStringList paths() const;

    // What reading the files gave (a read running on a pool thread, or a
    // task); nothing when the lock came on while they were read.
    template <class T>
    QCoro::Task<std::optional<T>> read(QCoro::Task<T> reading) const {
        const QString what = m_what;  // the pick itself may be gone once resumed
        T result = co_await reading;
        if (FileDialogs::dropUnderLock(what))
            co_return std::nullopt;
        co_return std::optional<T>(std::move(result));
    }
    template <class T>
    QCoro::Task<std::optional<T>> read(QFuture<T> reading) const {
        return read(awaited(std::move(reading)));
    }

private:
    template <class T>
    static QCoro::Task<T> awaited(QFuture<T> future) {
        co_return co_await future;
    }
    FilePick(QString what, QList<QUrl> files) : m_what(std::move(what)), m_files(std::move(files)) {}
    QString m_what;
    QList<QUrl> m_files;
};
