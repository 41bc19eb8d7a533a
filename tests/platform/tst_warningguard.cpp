// The screen and journey tests' guard against warnings: each case below runs
// in a child process of its own under the guard, and fails or passes there.
#include <glib.h>

#include <QLoggingCategory>
#include <QProcess>
#include <QtTest>
#include <thread>

#include "platform/log.h"
#include "support/childprocess.h"
#include "support/qmlscreen.h"

// What the child runs, one function per process.
class GuardedCases : public QObject {
    Q_OBJECT
private slots:
    void init() { QmlScreen::failOnQmlWarnings(); }
    void qtWarning() { qWarning("QQmlContext: Cannot set property on internal context."); }
    void qmlCritical() { QMessageLogger(nullptr, 0, nullptr, "qml").critical("Screen.qml:33: TypeError"); }
    void glibCritical() { g_critical("g_object_unref: assertion 'G_IS_OBJECT (object)' failed"); }
    void warningOfAnotherThread() {
        std::thread([] { g_warning("from a streaming thread"); }).join();
        QTest::qWait(50);
    }
    void platformLine() { qWarning("PulseAudioService: pa_context_connect() failed"); }
    void applicationLog() { Log::ui().error(QStringLiteral("VoicePlayer: download error 404")); }
    void quiet() { qInfo("nothing wrong"); }
};

class TestWarningGuard : public QObject {
    Q_OBJECT
private slots:
    void guard_data() {
        QTest::addColumn<QString>("function");
        QTest::addColumn<bool>("fails");
        QTest::newRow("a Qt warning") << "qtWarning" << true;
        QTest::newRow("a QML critical") << "qmlCritical" << true;
        QTest::newRow("a GLib critical") << "glibCritical" << true;
        QTest::newRow("a GLib warning of another thread") << "warningOfAnotherThread" << true;
        QTest::newRow("the platform's own line") << "platformLine" << false;
        QTest::newRow("the application's log") << "applicationLog" << false;
        QTest::newRow("nothing") << "quiet" << false;
    }
    void guard() {
        QFETCH(QString, function);
        QFETCH(bool, fails);
        QProcess child;
        ChildProcess::endWithTest(child);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--guarded"), function});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2((child.exitCode() != 0) == fails, output.constData());
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--guarded") == 0) {
        GuardedCases cases;
        QStringList args{QString::fromLocal8Bit(argv[0])};
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return QTest::qExec(&cases, args);
    }
    TestWarningGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_warningguard.moc"
