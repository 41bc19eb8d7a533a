// The screen and journey tests' guard against warnings: each case below runs
// in a child process of its own under the guard, and fails or passes there.
#include <glib.h>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QVariantAnimation>
#include <QtTest>
#include <memory>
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
    // Qt's own animation timer, with nothing of the application: a C++
    // animation ends and, in its last tick, a QML animation that opens with
    // a pause starts. The timer stops its driver for the pause, then its stop
    // queued for the C++ one finds it stopped and says so. The QML animation
    // still runs its whole course.
    void qtAnimationTimer() {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nItem { id: root; property real v: 0\n"
                          "  property var run: SequentialAnimation { PauseAnimation { duration: 60 }\n"
                          "    NumberAnimation { target: root; property: 'v'; to: 1; duration: 60 } } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QObject* run = root->property("run").value<QObject*>();
        QVariantAnimation first;
        first.setStartValue(0.0);
        first.setEndValue(1.0);
        first.setDuration(30);
        QObject::connect(&first, &QVariantAnimation::finished, run, [run] { QMetaObject::invokeMethod(run, "start"); });
        first.start();
        QTRY_VERIFY(run->property("running").toBool());
        QTRY_COMPARE(root->property("v").toReal(), 1.0);
        QVERIFY(!run->property("running").toBool());
    }
    void otherAnimationTimerLine() { qWarning("QUnifiedTimer::startAnimationDriver: driver is already running..."); }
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
        QTest::newRow("Qt's animation timer stopping its stopped driver") << "qtAnimationTimer" << false;
        QTest::newRow("another line of Qt's animation timer") << "otherAnimationTimerLine" << true;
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
        // The Qt case passes because the guard lets the line through, not
        // because Qt stayed quiet.
        if (function == QLatin1String("qtAnimationTimer"))
            QVERIFY2(output.contains("QUnifiedTimer::stopAnimationDriver: driver is not running"), output.constData());
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--guarded") == 0) {
        QGuiApplication app(argc, argv);  // QML's animations need one
        GuardedCases cases;
        QStringList args{QString::fromLocal8Bit(argv[0])};
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return QTest::qExec(&cases, args);
    }
    QCoreApplication app(argc, argv);
    TestWarningGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_warningguard.moc"
