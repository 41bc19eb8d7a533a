// The programs the test fixtures start end with the test process, also when
// it ends without running a destructor (a crash, ctest's kill at its
// timeout): a holder process starts a fixture, names its children and is
// then killed outright; none of them may outlive it.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "support/childprocess.h"
#include "support/pulseserver.h"
#include "support/sounddaemon.h"
#include "support/testserver.h"

namespace {
// The processes whose parent is this one.
QList<qint64> ownChildren() {
    QList<qint64> out;
    const QString self = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            out << pid;
    }
    return out;
}

// Running, or stopped: anything but gone or a zombie no one has reaped yet.
bool alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return !state.isEmpty() && state != "Z" && state != "X";
}

// The holder: starts the fixture, says which processes it started, and
// waits to be killed.
int hold(const QString& fixture) {
    TestServer server;
    SoundDaemon daemon;
    PulseServer pulse;
    bool started = false;
    if (fixture == QLatin1String("test service"))
        started = server.start();
    else if (fixture == QLatin1String("sound daemon"))
        started = daemon.start();
    else if (fixture == QLatin1String("pulse server"))
        started = pulse.start();
    if (!started) {
        std::printf("not started\n");
        return 1;
    }
    QByteArray line = "children";
    for (qint64 pid : ownChildren())
        line += ' ' + QByteArray::number(pid);
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
    for (;;)
        ::pause();
}
}  // namespace

class TestTestChildren : public QObject {
    Q_OBJECT
private slots:
    void childrenEndWithTheTest_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("test service") << QStringLiteral("test service");
        QTest::newRow("sound daemon") << QStringLiteral("sound daemon");
        QTest::newRow("pulse server") << QStringLiteral("pulse server");
    }
    void childrenEndWithTheTest() {
        QFETCH(QString, fixture);
        QProcess holder;
        ChildProcess::endWithTest(holder);
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), fixture});
        QList<qint64> children;
        // What this test leaves behind when a check fails.
        const auto cleanUp = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished(10000);
            for (qint64 pid : children)
                if (alive(pid))
                    ::kill(pid_t(pid), SIGKILL);
        });
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains('\n') ||
                                     holder.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(said.startsWith("children"), said.constData());
        for (const QByteArray& pid : said.trimmed().split(' ').mid(1))
            children << pid.toLongLong();
        QVERIFY2(!children.isEmpty(), "the fixture started no process");
        for (qint64 pid : children)
            QVERIFY(alive(pid));

        // Killed as ctest kills a test at its timeout: no destructor runs.
        ::kill(pid_t(holder.processId()), SIGKILL);
        QVERIFY(holder.waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(children.begin(), children.end(), alive), 30000);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0)
        return hold(QString::fromLocal8Bit(argv[2]));
    TestTestChildren test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_testchildren.moc"
