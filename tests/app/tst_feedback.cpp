/*
 * Checks the tone files byte by byte, then the play and impact counts that the chat hooks leave in
 * the manager. Constructing a FeedbackManager writes the tones into the cache folder named by the
 * environment, so a test arranges that folder first, builds its own manager and only then reads
 * files or counters. The tests share one TestEnv and one process, so a changed environment
 * variable has to be put back.
 */
#include <QtTest>

#include "app/feedbackmanager.h"
#include "app/shellchathooks.h"
#include "support/testenv.h"

namespace {
// WAV fields are little-endian whatever the host. These readers do no bounds check, so callers
// compare the array's size first.
quint32 u32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
// Samples follow the 44-byte header at two bytes each: index 10 is read from byte 64.
qint16 sample(const QByteArray& wav, int index) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * index); }

// A file that cannot be opened reads as empty, which the callers' size comparisons then report.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestFeedback : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    void toneFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("samples");
        // A few samples of each tone, worked out apart from the client.
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<QList<int>>("values");
        // At 44100 samples a second, 5292 samples last 0.12 s and the 6174 below 0.14 s. The last
        // index of each row is the final sample.
        QTest::newRow("delivered") << "brelo-delivered" << 5292 << QList<int>{0, 1, 10, 100, 132, 1000, 3000, 5291}
                                   << QList<int>{0, 15, 1283, -13017, 17751, -7958, 1900, -139};
        QTest::newRow("incoming") << "brelo-incoming" << 6174 << QList<int>{0, 1, 10, 100, 132, 1000, 3000, 6173}
                                  << QList<int>{0, 13, 1140, 8263, -14980, 7878, -1705, 338};
    }
    void toneFiles() {
        QFETCH(QString, name);
        QFETCH(int, samples);
        QFETCH(QList<int>, indices);
        QFETCH(QList<int>, values);

        FeedbackManager manager;
        const QString path = FeedbackManager::tonePath(name);
        // The user's own cache folder, not the shared temporary one.
        QVERIFY2(path.startsWith(env.path() + QStringLiteral("/cache/")), qPrintable(path));
        const QByteArray wav = readFile(path);
        // A failed QCOMPARE leaves the test, so the fixed offsets read below are within the array.
        QCOMPARE(wav.size(), 44 + 2 * samples);

        QCOMPARE(wav.mid(0, 4), QByteArray("RIFF"));
        // The RIFF size leaves out its own first 8 bytes: 10628 - 8 = 10620 for the delivered
        // tone.
        QCOMPARE(u32(wav, 4), quint32(wav.size() - 8));
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
        QCOMPARE(wav.mid(12, 4), QByteArray("fmt "));
        QCOMPARE(u32(wav, 16), 16u);
        QCOMPARE(u16(wav, 20), quint16(1));  // PCM
        QCOMPARE(u16(wav, 22), quint16(1));  // mono
        QCOMPARE(u32(wav, 24), 44100u);
        // Bytes per second: 44100 samples of 2 bytes, one channel.
        QCOMPARE(u32(wav, 28), 88200u);
        QCOMPARE(u16(wav, 32), quint16(2));
        QCOMPARE(u16(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(u32(wav, 40), quint32(2 * samples));

        for (int i = 0; i < indices.size(); ++i)
            QCOMPARE(int(sample(wav, indices[i])), values[i]);
        // The envelope keeps every sample well inside the 16-bit range.
        int peak = 0;
        for (int i = 0; i < samples; ++i)
            peak = std::max(peak, std::abs(int(sample(wav, i))));
        // The lower bound catches a silent or faint tone; the upper one is about 19660.
        QVERIFY(peak > 15000 && peak < 0.6 * 32767);
    }

    void hooksPlayTonesAndCountImpacts() {
        FeedbackManager manager;
        QVERIFY(manager.deliveredSound() != 0);
        QVERIFY(manager.incomingSound() != 0);
        // Plays are counted per sound id, so equal ids would merge the counts checked below.
        QVERIFY(manager.deliveredSound() != manager.incomingSound());

        ShellChatFeedback hooks(&manager);
        // Intensities and play counts differ between the two kinds, so a hook wired to the wrong
        // one shows.
        hooks.impactSoft(0.65);
        hooks.playDelivered();
        hooks.impactLight(0.5);
        hooks.playIncoming();
        hooks.playIncoming();

        QCOMPARE(manager.impactSoft().count(), 1);
        QCOMPARE(manager.impactSoft().lastIntensity(), 0.65);
        QCOMPARE(manager.impactSoft().style(), ImpactGenerator::Style::Soft);
        QCOMPARE(manager.impactLight().count(), 1);
        QCOMPARE(manager.impactLight().lastIntensity(), 0.5);
        QCOMPARE(manager.playCount(manager.deliveredSound()), 1);
        QCOMPARE(manager.playCount(manager.incomingSound()), 2);
        manager.playSound(0);  // nothing to play, nothing breaks
        QCOMPARE(manager.playCount(0), 0);
    }

    void unwritableCacheGivesNoToneButImpacts() {
        // The cache folder cannot be made: a plain file stands in its place.
        const QByteArray saved = qgetenv("XDG_CACHE_HOME");
        const QString blocker = env.path() + QStringLiteral("/not-a-folder");
        {
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        qputenv("XDG_CACHE_HOME", blocker.toUtf8());
        FeedbackManager manager;
        // Restored before the first check, since a failing check returns early and would leave
        // later tests with the blocked path.
        qputenv("XDG_CACHE_HOME", saved);

        QCOMPARE(manager.deliveredSound(), 0u);
        QCOMPARE(manager.incomingSound(), 0u);
        ShellChatFeedback hooks(&manager);
        hooks.playDelivered();
        hooks.impactSoft(0.65);
        QCOMPARE(manager.playCount(0), 0);
        QCOMPARE(manager.impactSoft().count(), 1);
    }

    void tonesAreWrittenAgainAtEveryStart() {
        const QString path = FeedbackManager::tonePath(QStringLiteral("brelo-delivered"));
        // Opening a file for writing does not create its folders, and this test may run alone.
        QDir().mkpath(QFileInfo(path).absolutePath());
        {
            // The inner scope closes the file, so the stale bytes are on disk before the manager
            // starts.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("stale");
        }
        FeedbackManager manager;
        QCOMPARE(readFile(path).size(), 44 + 2 * 5292);
    }

    void wavSizeFields() {
        // Six bytes are three 16-bit samples: 44 + 6 = 50 in all, 50 - 8 = 42 in the RIFF field,
        // and 8000 * 2 = 16000 bytes a second.
        const QByteArray wav = FeedbackManager::wavData(QByteArray(6, '\x01'), 8000);
        QCOMPARE(wav.size(), 50);
        QCOMPARE(u32(wav, 4), 42u);
        QCOMPARE(u32(wav, 24), 8000u);
        QCOMPARE(u32(wav, 28), 16000u);
        QCOMPARE(u32(wav, 40), 6u);
        QCOMPARE(wav.mid(44), QByteArray(6, '\x01'));
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestFeedback)
#include "tst_feedback.moc"
