// Every QML module the application can load is installed: each import of
// every screen, and what Qt's own file dialog loads when the desktop has no
// native dialog helper (as here, offscreen). A package missing from
// scripts/setup.sh fails here instead of crashing a user's first click.
#include <QtTest>

#include <QDirIterator>
#include <QImageReader>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include "platform/filedialogs.h"
#include "support/qmlscreen.h"

namespace {
// The module of each import line of the QML files under `dir`, with the first
// file that imports it; relative and the application's own imports are left out.
QMap<QString, QString> importsUnder(const QString& dir, bool skipStyleVariants) {
    static const QRegularExpression line(QStringLiteral("^\\s*import\\s+([A-Za-z][A-Za-z0-9_.]*)"),
                                         QRegularExpression::MultilineOption);
    QMap<QString, QString> out;
    QDirIterator it(dir, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (skipStyleVariants && path.contains(QStringLiteral("/+")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        auto match = line.globalMatch(QString::fromUtf8(file.readAll()));
        while (match.hasNext()) {
            const QString module = match.next().captured(1);
            if (!module.startsWith(QLatin1String("Brelo")) && !out.contains(module))
                out.insert(module, QDir(dir).relativeFilePath(path));
        }
    }
    return out;
}

QString sourceDir() {
    // The test service's script sits beside src/ in the source tree.
    return QFileInfo(QStringLiteral(BRELO_TESTSERVER_SCRIPT)).dir().absoluteFilePath(QStringLiteral("../src"));
}
QString fallbackDialogDir() {
    return QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QStringLiteral("/QtQuick/Dialogs/quickimpl/qml");
}
}  // namespace

class TestQmlModules : public QObject {
    Q_OBJECT
    QQmlEngine engine;

private slots:
    void initTestCase() { QmlScreen::failOnQmlWarnings(); }
    void init() { QmlScreen::failOnQmlWarnings(); }

    void everyImportLoads_data() {
        QTest::addColumn<QString>("module");
        const QMap<QString, QString> ours = importsUnder(sourceDir(), false);
        QVERIFY2(ours.contains(QStringLiteral("QtQuick.Dialogs")), qPrintable(sourceDir()));
        QMap<QString, QString> all = ours;
        // What the fallback dialog imports, in the style the application uses.
        const QMap<QString, QString> fallback = importsUnder(fallbackDialogDir(), true);
        QVERIFY2(fallback.contains(QStringLiteral("Qt.labs.folderlistmodel")), qPrintable(fallbackDialogDir()));
        for (auto it = fallback.constBegin(); it != fallback.constEnd(); ++it)
            if (!all.contains(it.key()))
                all.insert(it.key(), QStringLiteral("Qt's file dialog: ") + it.value());
        for (auto it = all.constBegin(); it != all.constEnd(); ++it)
            QTest::newRow(qPrintable(it.key() + QStringLiteral(" (") + it.value() + QLatin1Char(')'))) << it.key();
    }
    void everyImportLoads() {
        QFETCH(QString, module);
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import %1\nimport QtQml\nQtObject {}\n").arg(module).toUtf8(),
                          QUrl(QStringLiteral("file:///imports.qml")));
        QVERIFY2(component.status() == QQmlComponent::Ready, qPrintable(component.errorString()));
    }

    // The fallback file dialog built, opened, cancelled, built again: the
    // application's guard agrees that it can be shown.
    void fallbackFileDialogOpensAndCancels() {
        QVERIFY(FileDialogs::shared().available());
        QQmlComponent component(&engine);
        component.setData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Window\nimport QtQuick.Dialogs\n"
                                             "Window { width: 800; height: 600; visible: true\n"
                                             "  property alias dialog: dialog\n"
                                             "  property int rejections: 0\n"
                                             "  FileDialog { id: dialog; fileMode: FileDialog.OpenFiles;\n"
                                             "    nameFilters: [\"Images (*.png *.jpg)\"]; onRejected: rejections++ }\n"
                                             "}\n"),
                          QUrl(QStringLiteral("file:///fallbackdialog.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QObject* dialog = window->property("dialog").value<QObject*>();
        for (int round = 1; round <= 2; ++round) {
            QMetaObject::invokeMethod(dialog, "open");
            QTRY_VERIFY(dialog->property("visible").toBool());
            // Qt's own dialog, drawn in the window.
            QTRY_VERIFY(QmlScreen::shownFileDialog(window));
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_COMPARE(window->property("rejections").toInt(), round);
            QVERIFY(!dialog->property("visible").toBool());
        }
    }

    // A module that does not load keeps every file dialog closed.
    void missingModuleMakesDialogsUnavailable() {
        FileDialogs::setExtraModulesForTest({QStringLiteral("Brelo.NotInstalled")});
        QVERIFY(!FileDialogs::shared().available());
        QCOMPARE(FileDialogs::shared().missingModules(), QStringList{QStringLiteral("Brelo.NotInstalled")});
        FileDialogs::setExtraModulesForTest({});
        QVERIFY(FileDialogs::shared().available());
    }

    // Pictures are offered in the formats a reader exists for: WebP comes from
    // the image-format plugins setup.sh installs; HEIC only with a reader.
    void pictureFiltersFollowTheReaders() {
        const QList<QByteArray> readable = QImageReader::supportedImageFormats();
        const QStringList offered = FileDialogs::pictureSuffixes();
        QVERIFY2(offered.contains(QStringLiteral("webp")), qPrintable(offered.join(u' ')));
        QVERIFY(offered.contains(QStringLiteral("jpg")) && offered.contains(QStringLiteral("png")));
        QCOMPARE(offered.contains(QStringLiteral("heic")), readable.contains("heic"));
        for (const QString& suffix : offered)
            QVERIFY2(readable.contains(suffix.toLatin1()), qPrintable(suffix));
        QCOMPARE(FileDialogs::shared().pictureFilter(QStringLiteral("Images")),
                 QStringLiteral("Images (*.") + offered.join(QStringLiteral(" *.")) + QLatin1Char(')'));
    }
};

QTEST_MAIN(TestQmlModules)
#include "tst_qmlmodule_screens.moc"
