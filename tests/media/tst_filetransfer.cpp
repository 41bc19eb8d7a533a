// Message file downloads against the live test service.
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QtTest>

#include "audioclips.h"
#include "media/filetransfer.h"
#include "media/medialimits.h"
#include "media/mediapaths.h"
#include "support/anonmemory.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
// Both the log and the observer subscribe under this name, so each wait in these tests depends on
// its spelling matching what FileTransfer posts.
const QString kChanged = QStringLiteral("brelo.fileTransfer.changed");

// An entry without a "state" key yields an empty string, which matches none of the states compared
// below.
QString state(const NotificationLog::Entry& e) { return e.info.value(QStringLiteral("state")).toString(); }
}  // namespace

// Runs downloads through the process-wide FileTransfer and judges them by the notifications it
// posts, the file it leaves and the requests the server saw. The transfer object is shared by all
// the test functions, so they keep apart by using fresh addresses. A listener is always set up
// before start(), because the first notification is posted during that call.
class TestFileTransfer : public QObject {
    Q_OBJECT
    TestEnv m_env;
    TestServer m_server;
    // Raised before each use, so the first body starts with "1:". The same counter also keeps the
    // made-up paths of the 404 and large-file tests from repeating.
    int m_counter = 0;

    FileTransfer& transfer() { return FileTransfer::shared(); }

    QString put(const QByteArray& bytes) { return AudioClips::store(m_server, bytes, QStringLiteral("application/pdf")); }
    // The number and colon in front make every body in a run different, and add to the length:
    // with the counter at 1, uniqueBytes(2000) returns 2002 bytes.
    QByteArray uniqueBytes(int size) {
        QByteArray b = QByteArray::number(++m_counter) + ':';
        b += QByteArray(size, 'x');
        return b;
    }
    static QString mediaPath(const QString& url) { return QStringLiteral("/media") + QUrl(url).path(); }
    // Adds the path to a copy of the rule and sends it to the server. Call it after put(), which
    // supplies the address, and before start(), or the request may be answered without the rule.
    void behave(const QString& url, const QJsonObject& rule) {
        QJsonObject body = rule;
        body.insert(QStringLiteral("path"), mediaPath(url));
        m_server.control("POST", QStringLiteral("media/behaviour"), body);
    }
    // "cancelled" does not count as finished, so waiting with this on a cancelled download would
    // run into the timeout.
    static bool finished(const NotificationLog& log) {
        for (const NotificationLog::Entry& e : log.entries())
            if (state(e) == QLatin1String("done") || state(e) == QLatin1String("failed"))
                return true;
        return false;
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }
    // Runs before every data row as well as every plain test, so the counts of GET requests start
    // from zero and no throttling or cut-off rule carries over.
    void init() {
        m_server.clearJournal();
        m_server.control("POST", QStringLiteral("media/behaviour/clear"));
    }

    void namesStayInsideTheirFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::newRow("slash") << "a/b.pdf" << "a_b.pdf";
        QTest::newRow("empty") << "" << "file";
        // "." and ".." as whole names mean directories, so they fall back to "file" just as an
        // empty name does.
        QTest::newRow("dot") << "." << "file";
        QTest::newRow("dot dot") << ".." << "file";
        // Only the separators are replaced. The dots may stay, because ".._.._x" is one ordinary
        // path component.
        QTest::newRow("climbing") << "../../x" << ".._.._x";
        // The NUL goes in through arg(), since a plain char literal would end there when converted
        // to QString. NUL and newline each become an underscore.
        QTest::newRow("NUL and controls") << QStringLiteral("a%1b\nc.txt").arg(QChar(0)) << "a_b_c.txt";
        // Saved as it reads: the override would show "Reportexe.docx".
        QTest::newRow("bidi override") << u"Report\u202Excod.exe"_qs << "Reportxcod.exe";
        // Direction marks are dropped without a substitute, unlike control characters, so four of
        // them vanish and "a.pdf" remains.
        QTest::newRow("isolates and marks") << u"\u2067a\u2069\u200F.pdf\u200E"_qs << "a.pdf";
        const QString longName = QString(150, QChar(0x0436)) + QStringLiteral(".pdf");  // 304 bytes
        // The letter takes two bytes in UTF-8, so 125 of them plus ".pdf" make 254 bytes. One more
        // letter would make 256 and break the 255-byte limit checked below. The extension survives
        // the cut.
        QTest::newRow("300 bytes") << longName << QString(125, QChar(0x0436)) + QStringLiteral(".pdf");
    }
    void namesStayInsideTheirFolder() {
        QFETCH(QString, name);
        QFETCH(QString, stored);
        const QByteArray bytes = uniqueBytes(2000);
        const QString url = put(bytes);
        NotificationLog log({kChanged});
        transfer().start(url, name, true);
        QVERIFY(transfer().isDownloading(url));
        QTRY_VERIFY_WITH_TIMEOUT(finished(log), 5000);
        const NotificationLog::Entry last = log.entries().last();
        QCOMPARE(state(last), QStringLiteral("done"));
        QCOMPARE(last.info.value(QStringLiteral("open")).toBool(), true);
        // The notification carries the name as it was passed in, while the file on disk has the
        // cleaned one.
        QCOMPARE(last.info.value(QStringLiteral("name")).toString(), name);
        const std::optional<QUrl> local = transfer().localURL(url);
        QVERIFY(local);
        const QFileInfo info(local->toLocalFile());
        QCOMPARE(info.fileName(), stored);
        // Measured in UTF-8 bytes, not characters: the longest row has 129 characters but 254
        // bytes.
        QVERIFY(info.fileName().toUtf8().size() <= 255);
        QCOMPARE(info.absolutePath(), QFileInfo(FileTransfer::cacheDir(url)).absoluteFilePath());
        QCOMPARE(QDir(MediaPaths::filesDir()).entryList(QDir::Files).size(), 0);  // no partial file left
        QFile file(info.filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        QCOMPARE(m_server.journal("GET", mediaPath(url)).size(), 1);
    }

    // A throttled body reports rising fractions; without a length every
    // fraction is 0; only the finished file is ever visible.
    void progressFollowsTheBody_data() {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("with length") << false;
        QTest::newRow("chunked") << true;
    }
    // About 60000 bytes at 100000 bytes per second last roughly 0.6 seconds, long enough for
    // several progress reports and many turns of the polling loop.
    void progressFollowsTheBody() {
        QFETCH(bool, chunked);
        const QString url = put(uniqueBytes(60000));
        behave(url, {{QStringLiteral("bytes_per_second"), 100000}, {QStringLiteral("chunked"), chunked}});
        NotificationLog log({kChanged});
        bool sawPartial = false;
        transfer().start(url, QStringLiteral("slow.pdf"), false);
        QElapsedTimer t;
        t.start();
        // Polls by hand because it must look at the transfer on every turn, not just wait for the
        // end. qWait() runs the event loop, without which the download would not advance.
        while (!finished(log) && t.elapsed() < 5000) {
            if (transfer().isDownloading(url) && transfer().localURL(url))
                sawPartial = true;
            QTest::qWait(20);
        }
        QVERIFY(!sawPartial);
        QCOMPARE(state(log.entries().last()), QStringLiteral("done"));
        QList<double> fractions;
        for (const NotificationLog::Entry& e : log.entries())
            if (state(e) == QLatin1String("progress"))
                fractions << e.info.value(QStringLiteral("progress")).toDouble();
        QVERIFY(fractions.size() >= 4);
        QCOMPARE(fractions.first(), 0.0);
        if (chunked) {
            for (double f : fractions)
                QCOMPARE(f, 0.0);
        } else {
            QVERIFY(std::is_sorted(fractions.begin(), fractions.end()));
            // The middle report must lie strictly between the ends, which rules out a transfer
            // that reports only 0 and then 1.
            QVERIFY(fractions[fractions.size() / 2] > 0.0 && fractions[fractions.size() / 2] < 1.0);
            QCOMPARE(fractions.last(), 1.0);
        }
        QCOMPARE(log.entries().last().info.value(QStringLiteral("open")).toBool(), false);
    }

    // An error status or a body cut short is "failed", and nothing is stored.
    void failuresStoreNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("404") << "404";
        QTest::newRow("cut short") << "short";
    }
    void failuresStoreNothing() {
        QFETCH(QString, kind);
        QString url;
        if (kind == QLatin1String("404")) {
            // Nothing was ever uploaded under this path, so the server has no file to give.
            url = QStringLiteral("https://%1/files/none-%2.pdf").arg(m_server.mediaHost()).arg(++m_counter);
        } else {
            url = put(uniqueBytes(50000));
            behave(url, {{QStringLiteral("send_bytes"), 1000}});
        }
        NotificationLog log({kChanged});
        transfer().start(url, QStringLiteral("doc.pdf"), true);
        QTRY_VERIFY_WITH_TIMEOUT(finished(log), 5000);
        const NotificationLog::Entry last = log.entries().last();
        QCOMPARE(state(last), QStringLiteral("failed"));
        // The failure reports 0 even in the "cut short" row, where 1000 bytes were to be sent
        // before the body stopped.
        QCOMPARE(last.info.value(QStringLiteral("progress")).toDouble(), 0.0);
        QVERIFY(!transfer().localURL(url));
        QVERIFY(!transfer().isDownloading(url));
        QCOMPARE(transfer().progress(url), 0.0);
        QCOMPARE(QDir(MediaPaths::filesDir()).entryList(QDir::Files).size(), 0);
    }

    // A second start while one runs changes nothing; a cancel posts exactly
    // one "cancelled" and nothing after it.
    void duplicateStartAndCancel() {
        // 80000 bytes at 40000 bytes per second take about two seconds, so the download is still
        // running when it is cancelled after 300 ms.
        const QString url = put(uniqueBytes(80000));
        behave(url, {{QStringLiteral("bytes_per_second"), 40000}});
        NotificationLog log({kChanged});
        transfer().start(url, QStringLiteral("one.pdf"), false);
        transfer().start(url, QStringLiteral("two.pdf"), true);
        // No event loop has run yet, so this single entry was posted inside the first start() and
        // the second added none.
        QCOMPARE(log.entries().size(), 1);
        QTest::qWait(300);
        // Drops the start and progress entries, so the count of one below covers only what
        // cancel() causes.
        log.clear();
        transfer().cancel(url);
        QVERIFY(!transfer().isDownloading(url));
        QTest::qWait(300);
        QCOMPARE(log.entries().size(), 1);
        QCOMPARE(state(log.entries().first()), QStringLiteral("cancelled"));
        QCOMPARE(log.entries().first().info.value(QStringLiteral("progress")).toDouble(), 0.0);
        // The name is still the first one, so the ignored second start did not replace it.
        QCOMPARE(log.entries().first().info.value(QStringLiteral("name")).toString(), QStringLiteral("one.pdf"));
        QVERIFY(!transfer().localURL(url));
        QCOMPARE(m_server.journal("GET", mediaPath(url)).size(), 1);
        QVERIFY(!transfer().localURL(QStringLiteral("https://never.example/downloaded")));
    }

    // The newest download replaces the folder's content; one name in two
    // addresses lands in two folders.
    void latestDownloadWins() {
        const QString url = put(uniqueBytes(1000));
        const QString other = put(uniqueBytes(1000));
        for (const QString& name : {QStringLiteral("first.pdf"), QStringLiteral("second.pdf")}) {
            // A new log for each round. One shared by both would already hold the first "done",
            // and the second wait would end at once.
            NotificationLog log({kChanged});
            transfer().start(url, name, false);
            QTRY_VERIFY_WITH_TIMEOUT(finished(log), 5000);
        }
        QCOMPARE(QFileInfo(transfer().localURL(url)->toLocalFile()).fileName(), QStringLiteral("second.pdf"));
        QCOMPARE(QDir(FileTransfer::cacheDir(url)).entryList(QDir::Files).size(), 1);
        NotificationLog log({kChanged});
        transfer().start(other, QStringLiteral("second.pdf"), false);
        QTRY_VERIFY_WITH_TIMEOUT(finished(log), 5000);
        QVERIFY(FileTransfer::cacheDir(url) != FileTransfer::cacheDir(other));
        QCOMPARE(FileTransfer::cacheDir(url).section(QLatin1Char('/'), -1).size(), 64);
    }

    // A large file from a fast server streams to disk: the process's memory
    // grows by a small buffer, never by the file.
    void largeFileStreamsToDisk() {
        const qint64 size = 768 * MediaLimits::MiB;
        const QString path = QStringLiteral("/files/large-%1.bin").arg(++m_counter);
        // The server is told only a size and makes up the body, so this process never builds or
        // uploads 768 MiB, which would spoil the memory reading.
        m_server.control("POST", QStringLiteral("inject"),
                         {{QStringLiteral("method"), QStringLiteral("GET")},
                          {QStringLiteral("path"), QStringLiteral("/media") + path},
                          {QStringLiteral("statuses"), QJsonArray{200}},
                          {QStringLiteral("body_size"), QJsonValue(size)}});
        const QString url = QStringLiteral("https://%1%2").arg(m_server.mediaHost(), path);
        QString last;
        QObject observer;
        // Keeps just the latest state instead of a growing log, so the listener adds nothing to
        // the memory being measured.
        NotificationCenter::defaultCenter().observe(kChanged, &observer, [&last](const QVariantMap& info) {
            last = info.value(QStringLiteral("state")).toString();
        });
        const qint64 before = anonMemoryKiB();
        QVERIFY(before > 0);
        qint64 peak = before;
        QTimer sampler;
        // Takes the highest reading during the transfer, since a before-and-after comparison would
        // miss a buffer freed by the end. The timer fires only while the wait below runs the event
        // loop.
        connect(&sampler, &QTimer::timeout, &sampler, [&peak] { peak = std::max(peak, anonMemoryKiB()); });
        sampler.start(5);
        transfer().start(url, QStringLiteral("large.bin"), false);
        QTRY_VERIFY_WITH_TIMEOUT(!transfer().isDownloading(url), 240000);
        sampler.stop();
        // The wait above also ends on a failure, so the final state has to be checked separately.
        QCOMPARE(last, QStringLiteral("done"));
        const std::optional<QUrl> local = transfer().localURL(url);
        QVERIFY(local);
        QCOMPARE(QFileInfo(local->toLocalFile()).size(), size);
        // Deleted before the memory check, because a failing QVERIFY2 returns at once and would
        // leave the large file on disk.
        QDir(FileTransfer::cacheDir(url)).removeRecursively();
        const qint64 grownKiB = peak - before;
        // 64 * 1024 KiB is 64 MiB, a twelfth of the file, so holding the whole body in memory
        // would exceed it.
        QVERIFY2(grownKiB < 64 * 1024, qPrintable(QStringLiteral("memory grew by %1 KiB").arg(grownKiB)));
    }

    // Plain http, a file address and an unparsable string are refused without even a "failed"
    // entry. Checking right after the calls is enough, because an accepted start() posts its first
    // entry before returning.
    void unfetchableAddressesStartNothing() {
        NotificationLog log({kChanged});
        transfer().start(QStringLiteral("http://%1/media/x.pdf").arg(m_server.host()), QStringLiteral("x"), true);
        transfer().start(QStringLiteral("file:///etc/passwd"), QStringLiteral("x"), true);
        transfer().start(QStringLiteral("::not a url"), QStringLiteral("x"), true);
        QVERIFY(log.entries().isEmpty());
    }
};

QTEST_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
