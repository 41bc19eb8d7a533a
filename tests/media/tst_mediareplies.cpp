// What the window makes of a media process that says what it may not: a
// stand-in of this test's own (this program, started as the media process)
// answers a job with one malformed reply after another, as code that took
// over a parser could. Each time the window lives, its thread never waits
// long (the disk here is slow to sync), that media process is ended and the
// file is refused as for a crash;
// the next job runs in a real media process and works.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoroTask>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "audioclips.h"
#include "media/mediabytes.h"
#include "media/mediaprocess.h"
#include "media/mediawire.h"
#include "media/pcmplayout.h"
#include "support/logcapture.h"
#include "support/testenv.h"

// A disk as slow to keep what is written as a busy machine's: while the
// delay is set, every sync of this process (the libraries' included, as the
// program's own definitions come first) waits that long before it is done.
namespace {
std::atomic<int> g_syncDelayMs{0};
void slowDisk() {
    if (const int ms = g_syncDelayMs.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
}  // namespace
extern "C" int fsync(int fd) {
    slowDisk();
    return int(::syscall(SYS_fsync, fd));
}
extern "C" int fdatasync(int fd) {
    slowDisk();
    return int(::syscall(SYS_fdatasync, fd));
}

namespace {
using namespace MediaWire;

void writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            ::_exit(0);  // the window has let go
        done += n;
    }
}

// A frame's bytes with its length field as given, whatever follows.
QByteArray rawFrame(quint16 kind, qint64 job, const QByteArray& payload, std::optional<quint32> length = {}) {
    QByteArray out(16, '\0');
    const quint32 len = length.value_or(quint32(12 + payload.size()));
    std::memcpy(out.data(), &len, 4);
    std::memcpy(out.data() + 4, &kind, 2);
    std::memcpy(out.data() + 8, &job, 8);
    return out + payload;
}

// Whether the list of files refused at every start holds this one.
bool keptAsRefused(const QByteArray& clip) {
    QFile list(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/refused-audio"));
    return list.open(QIODevice::ReadOnly) &&
           list.readAll().contains(QByteArray::number(clip.size()) + ' ' +
                                   QCryptographicHash::hash(clip, QCryptographicHash::Sha256).toHex());
}

// The stand-in: takes the first job, then misbehaves as `mode` says.
int standIn(const QByteArray& mode) {
    Channel channel(::dup(kSocketFd), Channel::Peer::Application);
    std::optional<std::pair<Message, int>> first;
    while (!first) {
        pollfd p{channel.fd(), POLLIN, 0};
        ::poll(&p, 1, -1);
        if (!channel.receive())
            return 0;
        first = channel.take();
    }
    const qint64 job = jobOf(first->first);
    const int out = kSocketFd;
    if (mode == "crash on marked") {
        // Every job answered, but a file marked hostile (at its end) ends the process.
        for (;;) {
            if (first) {
                const int fd = first->second;
                char tail[7] = {};
                const off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : 0;
                const bool hostile = size > 7 && ::pread(fd, tail, 7, size - 7) == 7 && std::memcmp(tail, "HOSTILE", 7) == 0;
                if (hostile)
                    ::kill(::getpid(), SIGSEGV);
                if (fd >= 0)
                    ::close(fd);
                writeAll(out, encode(LevelsDone{jobOf(first->first), 1.0, QList<float>(48, 0.5f)}));
            }
            first = channel.take();
            if (!first) {
                pollfd p{channel.fd(), POLLIN, 0};
                ::poll(&p, 1, -1);
                if (!channel.receive())
                    return 0;
            }
        }
    }
    if (first->second >= 0)
        ::close(first->second);
    if (mode == "silent") {
        for (;;)
            ::pause();
    } else if (mode == "undecodable") {
        // Levels announced, and fewer given than announced.
        QByteArray payload(12, '\0');
        const quint32 count = 48;
        std::memcpy(payload.data() + 8, &count, 4);
        writeAll(out, rawFrame(64, job, payload + QByteArray(40, '\x01')));
    } else if (mode == "oversized") {
        writeAll(out, rawFrame(64, job, QByteArray(64, '\0'), 4 * 1024 * 1024));
        writeAll(out, QByteArray(1024 * 1024, '\0'));
    } else if (mode == "no job") {
        writeAll(out, encode(LevelsDone{job + 1000, 1.0, QList<float>(48, 0.5f)}));
    } else if (mode == "wrong kind") {
        writeAll(out, encode(Info{job, QStringLiteral("title"), std::nullopt}));
    } else if (mode == "not a number") {
        QList<float> levels(48, 0.5f);
        levels[7] = std::numeric_limits<float>::quiet_NaN();
        writeAll(out, encode(LevelsDone{job, 1.0, levels}));
    } else if (mode == "huge length") {
        QByteArray frame = encode(LevelsDone{job, 1.0, QList<float>(48, 0.5f)});
        const double huge = 1e300;
        std::memcpy(frame.data() + 16, &huge, 8);
        writeAll(out, frame);
    } else if (mode == "descriptor") {
        const QByteArray frame = encode(LevelsDone{job, 1.0, QList<float>(48, 0.5f)});
        const int passed = ::dup(0);
        iovec iov{const_cast<char*>(frame.constData()), size_t(frame.size())};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
        ::sendmsg(out, &msg, MSG_NOSIGNAL);
    } else if (mode == "flood") {
        // Frames for a job that does not exist, as fast as the socket takes them.
        const QByteArray frame = encode(Length{job + 7, 3.0});
        QByteArray many;
        for (int i = 0; i < 4096; ++i)
            many += frame;
        for (;;)
            writeAll(out, many);
    } else if (mode == "sound first") {
        writeAll(out, encode(Pcm{job, 0, 0, QByteArray(4096, '\0')}));
    } else if (mode == "more sound than asked") {
        writeAll(out, encode(Prepared{job, 2.0}));
        for (qint64 frame = 0;; frame += kMaxPcmBytes / kPcmFrameBytes)
            writeAll(out, encode(Pcm{job, 0, frame, QByteArray(kMaxPcmBytes, '\0')}));
    }
    for (;;)
        ::pause();
}

}  // namespace

class TestMediaReplies : public QObject {
    Q_OBJECT
    TestEnv m_env;
    int m_next = 0;

    MediaProcess& media() { return MediaProcess::shared(); }

private slots:
    // GStreamer starts once per process, and slowly on a busy machine (its
    // registry is built afresh in this test's own cache): started here, off
    // the thread, as the app warms it when a chat showing audio opens, and
    // not inside the first playback row, where it would read as that row's
    // reply holding the thread.
    void initTestCase() {
        PcmPlayout::warmUp();
        QTRY_VERIFY_WITH_TIMEOUT(gst_is_initialized(), 120000);
    }
    void cleanup() {
        g_syncDelayMs = 0;
        media().endAll();
        media().setProgramForTests(QString());
        media().forgetFailuresForTests();
        for (int lane = 0; lane < MediaProcess::kLanes; ++lane)
            media().setDeadlineForTests(MediaProcess::Lane(lane), MediaProcess::kDeadlineMs[size_t(lane)]);
    }

    void malformedReplies_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("lane");
        QTest::addColumn<QString>("why");
        const int levels = int(MediaProcess::Lane::Levels);
        const int play = int(MediaProcess::Lane::Play);
        QTest::newRow("a frame that does not decode") << QByteArray("undecodable") << levels << "broke the conversation";
        QTest::newRow("a frame larger than its kind") << QByteArray("oversized") << levels << "broke the conversation";
        QTest::newRow("a reply for no job") << QByteArray("no job") << levels << "broke the conversation";
        QTest::newRow("a kind the lane does not send") << QByteArray("wrong kind") << levels << "broke the conversation";
        QTest::newRow("a level that is not a number") << QByteArray("not a number") << levels << "broke the conversation";
        QTest::newRow("a length of 1e300 s") << QByteArray("huge length") << levels << "broke the conversation";
        QTest::newRow("a frame with a descriptor") << QByteArray("descriptor") << levels << "broke the conversation";
        QTest::newRow("a flood of frames for no job") << QByteArray("flood") << play << "broke the conversation";
        QTest::newRow("sound before it is prepared") << QByteArray("sound first") << play << "broke the conversation";
        QTest::newRow("more sound than asked for") << QByteArray("more sound than asked") << play
                                                   << "broke the conversation";
        QTest::newRow("no answer to a playback") << QByteArray("silent") << play << "deadline";
    }
    void malformedReplies() {
        QFETCH(QByteArray, mode);
        QFETCH(int, lane);
        QFETCH(QString, why);
        const auto which = MediaProcess::Lane(lane);
        media().setProgramForTests(QCoreApplication::applicationFilePath(),
                                   {QStringLiteral("--stand-in"), QString::fromLatin1(mode)});
        // Only the row that waits for the deadline has a short one: the
        // others keep the lane's, so a stand-in slow to start on a busy
        // machine is not taken for one that never answers.
        if (why == QLatin1String("deadline"))
            media().setDeadlineForTests(which, 2000);
        const QString file = QStringLiteral("stand-in:%1").arg(++m_next);
        const QByteArray clip = AudioClips::tone(0.5, 22050, 0.5, 300 + m_next);
        const MediaBytes bytes = MediaBytes::fromBytes(clip);
        const int descriptors = QDir(QStringLiteral("/proc/self/fd")).count();
        // The file is kept as refused while the disk takes its time.
        g_syncDelayMs = 600;
        LogCapture logs;
        Heartbeat heart;
        bool ended = false;
        std::unique_ptr<RemotePlayback> playback;
        QFuture<MediaProcess::LevelsResult> levels;
        if (which == MediaProcess::Lane::Levels) {
            levels = media().levels(file, bytes, 48);
        } else {
            playback = media().prepare(file, bytes, QStringLiteral("fakeaudiosink sync=true"));
            connect(playback.get(), &RemotePlayback::prepared, this, [&](bool ok) { ended = !ok; });
            connect(playback.get(), &RemotePlayback::finished, this, [&] { ended = true; });
        }
        QTRY_VERIFY_WITH_TIMEOUT(which == MediaProcess::Lane::Levels ? levels.isFinished() : ended, 10000);
        if (which == MediaProcess::Lane::Levels) {
            QCOMPARE(levels.resultCount(), 1);
            QVERIFY(!levels.result().ok);
        }
        // A file that broke the conversation is kept as refused for the
        // starts to come, while the thread goes on.
        if (why == QLatin1String("broke the conversation"))
            QTRY_VERIFY_WITH_TIMEOUT(keptAsRefused(clip), 10000);
        const qint64 gap = heart.longestGapMs();
        QVERIFY2(gap < 250, qPrintable(QStringLiteral("the thread waited %1 ms").arg(gap)));
        QCOMPARE(media().failure(file), why);
        QVERIFY(logs.containsPart(QStringLiteral("ui"), QStringLiteral("job ended: ") + why));
        QCOMPARE(media().processId(which), 0);
        // Nothing it passed stays here.
        QTRY_VERIFY(QDir(QStringLiteral("/proc/self/fd")).count() <= descriptors + 2);

        // The next job runs in a real media process.
        media().setProgramForTests(QString());
        const QFuture<MediaProcess::LevelsResult> next =
            media().levels(QStringLiteral("real:%1").arg(m_next), MediaBytes::fromBytes(AudioClips::tone(0.5)), 48);
        QTRY_VERIFY_WITH_TIMEOUT(next.isFinished(), 20000);
        QVERIFY(next.resultCount() == 1 && next.result().ok);
    }

    // Hostile files cost once: a good note asked for after a row of hostile
    // ones waits behind the one at work only; jobs whose bubble is gone are
    // withdrawn unrun; and a file that ended its process is refused at the
    // next start from its first handing over, without a process.
    void hostileFilesCostOnce() {
        media().setProgramForTests(QCoreApplication::applicationFilePath(),
                                   {QStringLiteral("--stand-in"), QStringLiteral("crash on marked")});
        auto hostile = [](int i) { return AudioClips::tone(0.2, 22050, 0.5, 200 + 10 * i) + "HOSTILE"; };
        QList<QString> order;
        QList<QFuture<MediaProcess::LevelsResult>> futures;
        auto ask = [&](const QString& name, const QByteArray& bytes, MediaProcess::Wanted wanted = {}) {
            QFuture<MediaProcess::LevelsResult> f = media().levels(name, MediaBytes::fromBytes(bytes), 48, wanted);
            auto* w = new QFutureWatcher<MediaProcess::LevelsResult>(this);
            connect(w, &QFutureWatcher<MediaProcess::LevelsResult>::finished, this, [w, name, &order] {
                order << name + (w->future().resultCount() ? QString() : QStringLiteral(" (withdrawn)"));
                w->deleteLater();
            });
            w->setFuture(f);
            futures << f;
        };
        bool rowsShown = true;
        for (int i = 0; i < 5; ++i)
            ask(QStringLiteral("hostile %1").arg(i), hostile(i));
        ask(QStringLiteral("gone"), AudioClips::tone(0.3), [&rowsShown] { return rowsShown; });
        ask(QStringLiteral("good"), AudioClips::tone(0.25));
        rowsShown = false;
        const qint64 jobs = media().jobsStarted();
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 7, 30000);
        QCOMPARE(order.mid(0, 2), (QList<QString>{QStringLiteral("hostile 0"), QStringLiteral("good")}));
        QVERIFY(order.contains(QStringLiteral("gone (withdrawn)")));
        QCOMPARE(media().jobsStarted(), jobs + 5);  // the good one, and four hostile ones after it
        QCOMPARE(media().failure(QStringLiteral("hostile 3")), QStringLiteral("crashed"));

        // The next start: the same bytes under another address are refused
        // at once, and no media process is asked.
        // Each crashed file's content is hashed off this thread, then kept.
        const QString kept = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/refused-audio");
        auto keptLines = [&kept] {
            QFile file(kept);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        QTRY_COMPARE(keptLines(), 5);
        media().newSessionForTests();
        media().setProgramForTests(QString());
        const QFuture<MediaProcess::Handed> again = media().handOver(QStringLiteral("again"), hostile(3));
        QTRY_VERIFY(again.isFinished());
        QVERIFY(again.result().bytes.isNull());
        QCOMPARE(again.result().refused, std::optional<MediaWire::Failure>(MediaWire::Failure::Remembered));
        const QFuture<MediaProcess::Handed> fine = media().handOver(QStringLiteral("fine"), AudioClips::tone(0.25));
        QTRY_VERIFY(fine.isFinished());
        QVERIFY(!fine.result().bytes.isNull());
    }

    // Every message with each field at its bounds goes through the wire and
    // back whole; one past a bound does not decode.
    void messagesKeepTheirBounds_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("decodes");
        QList<float> most(kMaxLevels, 1.0f);
        QTest::newRow("levels, as many as may be") << encode(LevelsDone{1, kMaxSeconds, most}) << true;
        QByteArray tooMany = encode(LevelsDone{1, 1.0, most});
        const quint32 more = kMaxLevels + 1;
        std::memcpy(tooMany.data() + 24, &more, 4);
        QTest::newRow("a level more than may be") << tooMany + QByteArray(4, '\0') << false;
        QTest::newRow("a level above 1") << encode(LevelsDone{1, 1.0, {1.5f}}) << false;
        QTest::newRow("a length past 48 hours") << encode(Prepared{1, kMaxSeconds + 1}) << false;
        QTest::newRow("a title of its most bytes") << encode(Info{1, QString(kMaxTextBytes, QLatin1Char('a')), std::nullopt})
                                                   << true;
        QTest::newRow("a cover of the tile's size")
            << encode(Cover{1, kMaxCoverSide, kMaxCoverSide, QByteArray(kMaxCoverSide * kMaxCoverSide * 4, '\0')}) << true;
        QTest::newRow("a cover larger than the tile")
            << encode(Cover{1, kMaxCoverSide + 1, 1, QByteArray((kMaxCoverSide + 1) * 4, '\0')}) << false;
        QTest::newRow("a cover whose pixels fall short") << encode(Cover{1, 4, 4, QByteArray(60, '\0')}) << false;
        QTest::newRow("sound of its most bytes") << encode(Pcm{1, 0, 0, QByteArray(kMaxPcmBytes, '\0')}) << true;
        QTest::newRow("sound of half a sample") << encode(Pcm{1, 0, 0, QByteArray(6, '\0')}) << false;
        QTest::newRow("a failure only the window tells") << encode(Failed{1, Failure::Crashed}) << false;
        QTest::newRow("job 0") << encode(Released{0}) << false;
        QTest::newRow("a kind of no number") << rawFrame(99, 1, {}) << false;
        QTest::newRow("cut short") << encode(Seek{1, 2, 3.0}).chopped(1) << false;
        QTest::newRow("a playback that asks for its length") << encode(Prepare{1, 4096, true}) << true;
        QByteArray askedTwice = encode(Prepare{1, 4096, true});
        askedTwice[askedTwice.size() - 1] = 2;
        QTest::newRow("a request's flag of no meaning") << askedTwice << false;
        QTest::newRow("a measured length") << encode(Length{1, 40.0, true}) << true;
        QTest::newRow("a measure that found none") << encode(Length{1, 0.0, true}) << true;
        QTest::newRow("an estimate of none") << encode(Length{1, 0.0, false}) << false;
        QByteArray measuredTwice = encode(Length{1, 40.0, true});
        measuredTwice[measuredTwice.size() - 1] = 2;
        QTest::newRow("a length's flag of no meaning") << measuredTwice << false;
    }
    void messagesKeepTheirBounds() {
        QFETCH(QByteArray, frame);
        QFETCH(bool, decodes);
        const std::optional<Message> message = decode(frame.constData(), frame.size());
        QCOMPARE(message.has_value(), decodes);
        if (message)
            QCOMPARE(encode(*message), frame);
    }
};

int main(int argc, char** argv) {
    if (argc > 2 && qstrcmp(argv[1], "--stand-in") == 0)
        return standIn(argv[2]);
    QCoreApplication app(argc, argv);
    TestMediaReplies test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mediareplies.moc"
