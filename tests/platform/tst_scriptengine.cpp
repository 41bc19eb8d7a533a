#include <QJSEngine>
#include <QProcess>
#include <QTest>

#include "platform/scriptengine.h"
#include "support/childprocess.h"

// The application runs its scripts by the interpreter unless the user chose
// otherwise through Qt's own variables; the programs it starts never inherit
// that choice.
class TestScriptEngine : public QObject {
    Q_OBJECT

    // The environment a program started now gets, one variable a line.
    static QByteArray childEnvironment() {
        QProcess env;
        ChildProcess::endWithTest(env);
        env.start(QStringLiteral("/usr/bin/env"), {});
        if (!env.waitForFinished(60000))
            return {};
        return env.readAllStandardOutput();
    }

private slots:
    void init() {
        qunsetenv("QV4_FORCE_INTERPRETER");
        qunsetenv("QV4_JIT_CALL_THRESHOLD");
    }

    // What the first engine reads, and what is left in the environment once
    // it is made (what a started program inherits).
    void configure_data() {
        QTest::addColumn<QByteArray>("name");   // what the user set, if anything
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("forced");  // QV4_FORCE_INTERPRETER for the engine; empty: unset
        QTest::addColumn<QByteArray>("left");    // QV4_FORCE_INTERPRETER afterwards; empty: unset
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray("1") << QByteArray();
        QTest::newRow("interpreter off") << QByteArray("QV4_FORCE_INTERPRETER") << QByteArray("0")
                                         << QByteArray("0") << QByteArray("0");
        QTest::newRow("own threshold") << QByteArray("QV4_JIT_CALL_THRESHOLD") << QByteArray("10") << QByteArray()
                                       << QByteArray();
    }
    void configure() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, forced);
        QFETCH(QByteArray, left);
        if (!name.isEmpty())
            qputenv(name.constData(), value);
        ScriptEngine::configure();
        QCOMPARE(qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER"), !forced.isEmpty());
        QCOMPARE(qgetenv("QV4_FORCE_INTERPRETER"), forced);
        ScriptEngine::engineMade();
        QCOMPARE(qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER"), !left.isEmpty());
        QCOMPARE(qgetenv("QV4_FORCE_INTERPRETER"), left);
        if (!name.isEmpty())
            QCOMPARE(qgetenv(name.constData()), value);
    }

    // As main() does it: a program started after the first engine was made
    // does not see the application's choice.
    void startedProgramDoesNotInheritIt() {
        ScriptEngine::configure();
        {
            QJSEngine first;
            ScriptEngine::engineMade();
            QCOMPARE(first.evaluate(QStringLiteral("6 * 7")).toInt(), 42);
        }
        const QByteArray seen = childEnvironment();
        QVERIFY2(seen.contains("PATH="), "the program's environment was not read");
        QVERIFY2(!seen.contains("QV4_FORCE_INTERPRETER"), seen.constData());
    }
};

QTEST_GUILESS_MAIN(TestScriptEngine)
#include "tst_scriptengine.moc"
