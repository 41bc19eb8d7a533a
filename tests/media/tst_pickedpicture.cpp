// Pictures the user picks are read only from regular files of bounded size,
// off the window's thread: a pipe named like a picture must not freeze it.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "media/pickedpicture.h"
#include "support/testenv.h"

using PickedPicture::Status;

// Each row sets up one kind of file and reads it twice, through the blocking reader and through
// the task, expecting the same status from both. The rows that would block or never end are the
// point here: a reader that opened them carelessly would hang the test.
class TestPickedPicture : public QObject {
    Q_OBJECT
    TestEnv env;
    std::unique_ptr<QTemporaryDir> dir;  // a fresh one per case

    QString path(const QString& name) const { return dir->path() + QLatin1Char('/') + name; }

private slots:
    // Runs before each data row. The rows reuse the names x.png and fifo, and mkfifo fails on a
    // name that exists.
    void init() { dir = std::make_unique<QTemporaryDir>(env.path() + QStringLiteral("/case-XXXXXX")); }

    void readsOnlyRegularFilesUpToTheLimit_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::newRow("small file") << "file" << int(Status::Ok);
        QTest::newRow("empty file") << "empty" << int(Status::Ok);
        // The limit itself is still allowed; one byte more is too large.
        QTest::newRow("at the limit") << "limit" << int(Status::Ok);
        QTest::newRow("one byte over") << "over" << int(Status::TooLarge);
        QTest::newRow("pipe named x.png") << "pipe" << int(Status::NotAFile);
        QTest::newRow("link to a pipe") << "link" << int(Status::NotAFile);
        QTest::newRow("folder") << "folder" << int(Status::NotAFile);
        QTest::newRow("device") << "device" << int(Status::NotAFile);
        QTest::newRow("missing") << "missing" << int(Status::Unreadable);
    }
    void readsOnlyRegularFilesUpToTheLimit() {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QString target = path(QStringLiteral("x.png"));
        QByteArray bytes;
        if (kind == QLatin1String("file") || kind == QLatin1String("empty")) {
            // The content is no real picture: the reader judges the kind and size of the file and
            // leaves decoding to others.
            bytes = kind == QLatin1String("file") ? QByteArray("\x89PNG\r\n\x1a\n-picture", 17) : QByteArray();
            // The file closes at the end of this block, so its bytes are written out before the
            // readers open it.
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        } else if (kind == QLatin1String("limit") || kind == QLatin1String("over")) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Sets the length without writing data, so the big file costs hardly any time or disk
            // space.
            QVERIFY(f.resize(PickedPicture::kMaxBytes + (kind == QLatin1String("over") ? 1 : 0)));  // sparse
        } else if (kind == QLatin1String("pipe") || kind == QLatin1String("link")) {
            const QString fifo = path(QStringLiteral("fifo"));
            // Nobody ever writes to this pipe, so a plain blocking open for reading would wait
            // forever. The link row gives it the name x.png, which shows that the check looks at
            // what the link points to.
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            if (kind == QLatin1String("pipe"))
                target = fifo;
            else
                QVERIFY(QFile::link(fifo, target));
        } else if (kind == QLatin1String("folder")) {
            target = dir->path();
        } else if (kind == QLatin1String("device")) {
            // This device never reports an end, so reading until the end would not finish.
            target = QStringLiteral("/dev/zero");
        }
        // The blocking reader answers at once; the task gives the same answer.
        const PickedPicture::Result now = PickedPicture::readNow(target);
        QCOMPARE(int(now.status), status);
        // Runs an event loop until the task is done, so the test can stay an ordinary function.
        const PickedPicture::Result later = QCoro::waitFor(PickedPicture::read(QUrl::fromLocalFile(target)));
        QCOMPARE(int(later.status), status);
        if (status == int(Status::Ok)) {
            // In the limit row the local bytes stay empty, so the size is compared with the
            // constant and the content is left out.
            QCOMPARE(later.bytes.size(), kind == QLatin1String("limit") ? PickedPicture::kMaxBytes : bytes.size());
            if (kind != QLatin1String("limit"))
                QCOMPARE(later.bytes, bytes);
        } else {
            // A refused file must not hand over part of its content.
            QVERIFY(later.bytes.isEmpty());
        }
    }

    // Only a file on this machine is read.
    void remoteAddressIsNoFile() {
        // The address ends like a picture, yet its scheme alone makes it no file.
        const PickedPicture::Result r = QCoro::waitFor(PickedPicture::read(QUrl(QStringLiteral("https://a.test/x.png"))));
        QCOMPARE(int(r.status), int(Status::NotAFile));
    }
};

// No window or picture is needed, but the task needs the event loop of a core application.
QTEST_GUILESS_MAIN(TestPickedPicture)
#include "tst_pickedpicture.moc"
