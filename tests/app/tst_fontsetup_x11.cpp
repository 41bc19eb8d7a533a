// The application's fonts under a real font backend (X11): the private font
// configuration holds inside the process, while the programs it starts to
// open a file or a link get an environment that says nothing about it.
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>

#include "app/fontsetup.h"
#include "media/desktopopener.h"
#include "support/desktopapps.h"
#include "support/testenv.h"

namespace {
bool g_configured = false;

// The family that draws `text` with the font `family` when laid out as the
// interface lays it out (fallback included).
QStringList familiesDrawing(const QString& text, const QString& family) {
    QTextLayout layout(text, QFont(family));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList out;
    for (const QGlyphRun& run : layout.glyphRuns())
        out << run.rawFont().familyName();
    return out;
}
}  // namespace

class TestFontSetupX11 : public QObject {
    Q_OBJECT
    TestEnv env;
    QTemporaryDir desktop;

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(g_configured, "the application's fonts are installed (scripts/setup.sh)");
        DesktopApps::isolate(desktop.path());
    }

    void environmentLeftAlone() {
        QVERIFY(!qEnvironmentVariableIsSet("FONTCONFIG_FILE"));
        QVERIFY(!qEnvironmentVariableIsSet("FONTCONFIG_PATH"));
    }

    // A file opened with the desktop's application for it, and a link opened
    // in the browser (what Qt.openUrlExternally does): each program starts
    // with the environment of the desktop session.
    void startedProgramsGetNoPrivateFonts_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("link") << QStringLiteral("link");
    }
    void startedProgramsGetNoPrivateFonts() {
        QFETCH(QString, how);
        const QString marker = desktop.filePath(how + QStringLiteral("-opened.txt"));
        const QString environment = desktop.filePath(how + QStringLiteral("-environment.txt"));
        if (how == QLatin1String("file")) {
            QVERIFY(DesktopApps::registerStandIn(QStringLiteral("text/plain"), marker, environment));
            const QString note = desktop.filePath(QStringLiteral("note.txt"));
            QFile file(note);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("hello\n");
            file.close();
            QString error;
            QVERIFY2(DesktopOpener::open(QUrl::fromLocalFile(note), &error), qPrintable(error));
        } else {
            // The browser is the desktop's handler of web links, or $BROWSER
            // where no opener program is installed.
            const QString scheme = QStringLiteral("x-scheme-handler/https");
            QVERIFY(DesktopApps::registerStandIn(scheme, marker, environment));
            qputenv("BROWSER", DesktopApps::standInProgram(scheme).toLocal8Bit());
            QVERIFY(QDesktopServices::openUrl(QUrl(QStringLiteral("https://brelo.test/u/alice"))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 15000);
        QFile file(environment);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The capture is the program's real environment: what the test set is there.
        QVERIFY(lines.contains("BRELO_TEST=1"));
        for (const QByteArray& line : lines)
            QVERIFY2(!line.startsWith("FONTCONFIG_"), line.constData());
    }

    // Generic names and the interface's families resolve inside the private
    // set; the system's configuration would answer DejaVu for these.
    void familiesResolveToTheAppFonts_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("ui") << FontSetup::uiFamily() << QStringLiteral("Inter");
        QTest::newRow("mono") << FontSetup::monoFamily() << QStringLiteral("JetBrains Mono");
        QTest::newRow("sans-serif") << QStringLiteral("sans-serif") << QStringLiteral("Inter");
        QTest::newRow("serif") << QStringLiteral("serif") << QStringLiteral("Inter");
        QTest::newRow("monospace") << QStringLiteral("monospace") << QStringLiteral("JetBrains Mono");
        QTest::newRow("unknown family") << QStringLiteral("No Such Family") << QStringLiteral("Inter");
    }
    void familiesResolveToTheAppFonts() {
        QFETCH(QString, asked);
        QFETCH(QString, resolved);
        QCOMPARE(QFontInfo(QFont(asked)).family(), resolved);
    }

    // Only the application's files are known: a font the system has beside
    // them (same package, other files) is not.
    void onlyTheAppFontsAreKnown() {
        const QStringList families = QFontDatabase::families();
        QVERIFY(families.contains(QStringLiteral("Noto Color Emoji")));
        QVERIFY(families.contains(QStringLiteral("Noto Sans CJK JP")));
        QVERIFY(QFileInfo::exists(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf")));
        QVERIFY2(!families.contains(QStringLiteral("DejaVu Serif")), qPrintable(families.join(u',')));
    }

    // Emoji come in colour after the interface font, also those DejaVu has in
    // black and white (its scan leaves them out), and in monospaced text.
    void emojiDrawnInColour_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("text");
        QTest::newRow("face, also in DejaVu") << FontSetup::uiFamily() << QStringLiteral("\U0001F600");
        QTest::newRow("cat, also in DejaVu") << FontSetup::uiFamily() << QStringLiteral("\U0001F431");
        QTest::newRow("moon, also in DejaVu") << FontSetup::uiFamily() << QStringLiteral("\U0001F311");
        QTest::newRow("rocket") << FontSetup::uiFamily() << QStringLiteral("\U0001F680");
        QTest::newRow("flag") << FontSetup::uiFamily() << QStringLiteral("\U0001F1FA\U0001F1E6");
        QTest::newRow("face in monospaced text") << FontSetup::monoFamily() << QStringLiteral("\U0001F600");
    }
    void emojiDrawnInColour() {
        QFETCH(QString, family);
        QFETCH(QString, text);
        QCOMPARE(familiesDrawing(text, family), QStringList{QStringLiteral("Noto Color Emoji")});
    }

    // The interface's Latin and Cyrillic text is drawn by the interface font.
    void textDrawnInTheUiFont() {
        QCOMPARE(familiesDrawing(QStringLiteral("Brelo Привет"), FontSetup::uiFamily()), QStringList{QStringLiteral("Inter")});
    }
};

int main(int argc, char** argv) {
    // Whatever the caller's environment says, the configuration is the app's own.
    qunsetenv("FONTCONFIG_FILE");
    g_configured = FontSetup::configure(
        QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/fontsetup-x11-fonts"),
        QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestFontSetupX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fontsetup_x11.moc"
