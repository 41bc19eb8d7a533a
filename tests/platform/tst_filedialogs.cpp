#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "platform/filedialogs.h"
#include "platform/userdefaults.h"
#include "support/logcapture.h"
#include "support/testenv.h"

// Where the file dialogs open: the folder a file of the same kind was last
// picked from, else Pictures for pictures and home for other files. What is
// picked in them goes through the passcode lock's rule for picks.
class TestFileDialogs : public QObject {
    Q_OBJECT
    TestEnv m_env;

    QString folder(const QString& name) const { return m_env.path() + QLatin1Char('/') + name; }
    // The desktop's Pictures folder, as its user-dirs file names it.
    void setPicturesFolder(const QString& path) {
        QDir().mkpath(m_env.path() + QStringLiteral("/config"));
        QFile dirs(m_env.path() + QStringLiteral("/config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        dirs.write("XDG_PICTURES_DIR=\"" + path.toUtf8() + "\"\n");
    }
    static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

private slots:
    void init() {
        m_env.reset();
        QDir(folder(QStringLiteral("Pics"))).removeRecursively();
        QDir(folder(QStringLiteral("Downloads"))).removeRecursively();
        setPicturesFolder(folder(QStringLiteral("Pics")));
    }

    void startFolder_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("picturesExist");
        QTest::addColumn<QString>("picked");   // a file picked before, under the test's folder; "" for none
        QTest::addColumn<bool>("pickedStays");  // its folder still exists
        QTest::addColumn<QString>("expected");  // under the test's folder; "~" for home
        const int pictures = FileDialogs::Pictures;
        const int files = FileDialogs::Files;
        QTest::newRow("pictures at first") << pictures << true << "" << true << "Pics";
        QTest::newRow("pictures without a Pictures folder") << pictures << false << "" << true << "~";
        QTest::newRow("files at first") << files << true << "" << true << "~";
        QTest::newRow("pictures where the last was picked") << pictures << true << "Downloads/a.png" << true
                                                            << "Downloads";
        QTest::newRow("files where the last was picked") << files << true << "Downloads/a.pdf" << true << "Downloads";
        QTest::newRow("last folder gone") << pictures << true << "Downloads/a.png" << false << "Pics";
        QTest::newRow("last folder gone, files") << files << true << "Downloads/a.pdf" << false << "~";
    }
    void startFolder() {
        QFETCH(int, kind);
        QFETCH(bool, picturesExist);
        QFETCH(QString, picked);
        QFETCH(bool, pickedStays);
        QFETCH(QString, expected);
        FileDialogs& dialogs = FileDialogs::shared();
        if (picturesExist)
            QVERIFY(QDir().mkpath(folder(QStringLiteral("Pics"))));
        if (!picked.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(folder(picked)).absolutePath()));
            dialogs.remember(FileDialogs::Kind(kind), url(folder(picked)));
            if (!pickedStays)
                QVERIFY(QDir(QFileInfo(folder(picked)).absolutePath()).removeRecursively());
        }
        const QString want = expected == QLatin1String("~") ? QDir::homePath() : folder(expected);
        QCOMPARE(dialogs.startFolder(FileDialogs::Kind(kind)), url(want));
        QCOMPARE(kind == FileDialogs::Pictures ? dialogs.picturesFolder() : dialogs.filesFolder(), url(want));
    }

    // Each kind keeps its own folder, in the user's defaults (so the next run
    // opens there too), and bindings to the folders hear of every change.
    void eachKindRemembersItsOwn() {
        FileDialogs& dialogs = FileDialogs::shared();
        QVERIFY(QDir().mkpath(folder(QStringLiteral("Pics"))));
        QVERIFY(QDir().mkpath(folder(QStringLiteral("Downloads/deeper"))));
        QSignalSpy changed(&dialogs, &FileDialogs::foldersChanged);
        dialogs.remember(FileDialogs::Files, url(folder(QStringLiteral("Downloads/deeper/report.pdf"))));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(dialogs.filesFolder(), url(folder(QStringLiteral("Downloads/deeper"))));
        QCOMPARE(dialogs.picturesFolder(), url(folder(QStringLiteral("Pics"))));
        // A picked folder is itself the folder.
        dialogs.remember(FileDialogs::Pictures, url(folder(QStringLiteral("Downloads"))));
        QCOMPARE(dialogs.picturesFolder(), url(folder(QStringLiteral("Downloads"))));
        QCOMPARE(dialogs.filesFolder(), url(folder(QStringLiteral("Downloads/deeper"))));

        // What another run finds in the defaults file.
        UserDefaults::standard().useFile(m_env.path() + QStringLiteral("/defaults.json"));
        QCOMPARE(dialogs.filesFolder(), url(folder(QStringLiteral("Downloads/deeper"))));

        // Not a local file: nothing to remember.
        dialogs.remember(FileDialogs::Files, QUrl(QStringLiteral("https://example.test/x.pdf")));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(dialogs.filesFolder(), url(folder(QStringLiteral("Downloads/deeper"))));
    }

    // The lock is asked when the pick is taken and again once its files
    // have been read; either "on" drops it, which the log records.
    void lockRuleForPicks_data() {
        QTest::addColumn<QList<bool>>("answers");  // the lock's answers, in the order asked
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("off throughout") << QList<bool>{false, false} << 2 << true << true;
        QTest::newRow("on at the pick") << QList<bool>{true} << 1 << false << false;
        QTest::newRow("came on while read") << QList<bool>{false, true} << 1 << true << false;
        QTest::newRow("nothing picked: asked once read only") << QList<bool>{true} << 0 << true << false;
        QTest::newRow("nothing picked, off") << QList<bool>{false} << 0 << true << true;
    }
    void lockRuleForPicks() {
        QFETCH(QList<bool>, answers);
        QFETCH(int, files);
        QFETCH(bool, taken);
        QFETCH(bool, delivered);
        int asked = 0;
        FileDialogs::setLockedQuery([&] { return answers.value(asked++, false); });
        const auto unlock = qScopeGuard([] { FileDialogs::setLockedQuery({}); });
        LogCapture log;
        QList<QUrl> picked;
        for (int i = 0; i < files; ++i)
            picked << url(folder(QStringLiteral("p%1.png").arg(i)));
        const std::optional<FilePick> pick = FilePick::take(QStringLiteral("photoPicker"), picked);
        QCOMPARE(pick.has_value(), taken);
        if (pick) {
            QCOMPARE(pick->files(), picked);
            QCOMPARE(pick->paths().size(), files);
            if (files > 0)
                QCOMPARE(pick->paths().first(), folder(QStringLiteral("p0.png")));
            const std::optional<int> read = QCoro::waitFor(pick->read(QtFuture::makeReadyFuture(7)));
            QCOMPARE(read.has_value(), delivered);
            if (read)
                QCOMPARE(*read, 7);
        }
        QCOMPARE(asked, answers.size());
        QCOMPARE(log.contains(QStringLiteral("ui"), QtCriticalMsg,
                              QStringLiteral("photoPicker: picked under the passcode lock, dropped")),
                 !delivered);
    }
};

QTEST_GUILESS_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
