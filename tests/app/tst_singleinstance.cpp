#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <atomic>
#include <thread>
#include <unistd.h>

#include "app/singleinstance.h"
#include "support/logcapture.h"

// One instance per user: the socket lives in the user's private runtime
// folder, links go only to an instance of the same user, and they arrive as
// they were given.
class TestSingleInstance : public QObject {
    Q_OBJECT
    QTemporaryDir runtime;

    // Runs a second start's hand-over off the main thread, as the running
    // instance answers on this one, until the hand-over has its answer. The
    // second start waits as long as a busy machine may take to answer.
    bool handOver(SingleInstance& second, const QStringList& links) {
        std::atomic<bool> taken = false;
        std::atomic<bool> done = false;
        std::thread start([&] {
            taken = second.sendToRunning(links, 60000);
            done = true;
        });
        const bool answered = QTest::qWaitFor([&] { return done.load(); }, 90000);
        start.join();
        return answered && taken;
    }

private slots:
    void initTestCase() {
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    }

    void socketLivesInTheRuntimeFolder() {
        const QString name = SingleInstance::defaultName();
        QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(runtime.path()).absoluteFilePath());
        QVERIFY(!name.startsWith(QDir::tempPath() + QStringLiteral("/brelo")));
        SingleInstance first(name);
        QVERIFY(first.listen());
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(name).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_uid, ::getuid());
    }

    void linksArriveAsGiven() {
        const QString name = SingleInstance::defaultName();
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy links(&first, &SingleInstance::linkReceived);
        QSignalSpy shown(&first, &SingleInstance::activationRequested);
        SingleInstance second(name);
        QVERIFY(handOver(second, {QStringLiteral("brelo-user://AbCdEf12"), QStringLiteral("https://brelo.test/@MixedCase")}));
        QTRY_COMPARE(links.size(), 2);
        QCOMPARE(links[0][0].toString(), QStringLiteral("brelo-user://AbCdEf12"));  // letter case kept
        QCOMPARE(links[1][0].toString(), QStringLiteral("https://brelo.test/@MixedCase"));
        QCOMPARE(shown.size(), 1);
    }

    // A socket held by another user gets nothing: the second start runs on
    // its own instead.
    void foreignSocketIsIgnored() {
        const QString name = SingleInstance::defaultName();
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy links(&first, &SingleInstance::linkReceived);
        SingleInstance second(name);
        second.setExpectedPeerUid(::getuid() + 1);  // the listener is not who it must be
        LogCapture log;
        QVERIFY(!handOver(second, {QStringLiteral("brelo-user://secret-link")}));
        QTest::qWait(100);
        QCOMPARE(links.size(), 0);
        QVERIFY(log.containsPart(QStringLiteral("ui"), QStringLiteral("belongs to another user")));
    }

    void noInstanceRunning() {
        SingleInstance lone(runtime.filePath(QStringLiteral("nobody.sock")));
        QVERIFY(!lone.sendToRunning({QStringLiteral("brelo-user://x")}, 200));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
