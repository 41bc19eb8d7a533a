#include <QTest>

#include "platform/scriptengine.h"

// The application runs its scripts by the interpreter unless the user chose
// otherwise through Qt's own variables.
class TestScriptEngine : public QObject {
    Q_OBJECT
private slots:
    void configure_data() {
        QTest::addColumn<QByteArray>("name");   // what the user set, if anything
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("forced");  // QV4_FORCE_INTERPRETER afterwards; empty: unset
        QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray("1");
        QTest::newRow("interpreter off") << QByteArray("QV4_FORCE_INTERPRETER") << QByteArray("0") << QByteArray("0");
        QTest::newRow("own threshold") << QByteArray("QV4_JIT_CALL_THRESHOLD") << QByteArray("10") << QByteArray();
    }
    void configure() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, forced);
        qunsetenv("QV4_FORCE_INTERPRETER");
        qunsetenv("QV4_JIT_CALL_THRESHOLD");
        if (!name.isEmpty())
            qputenv(name.constData(), value);
        ScriptEngine::configure();
        QCOMPARE(qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER"), !forced.isEmpty());
        QCOMPARE(qgetenv("QV4_FORCE_INTERPRETER"), forced);
        if (!name.isEmpty())
            QCOMPARE(qgetenv(name.constData()), value);
    }
};

QTEST_GUILESS_MAIN(TestScriptEngine)
#include "tst_scriptengine.moc"
