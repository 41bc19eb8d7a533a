// The media process as a wall: every way out a parser taken over by a file
// would try, tried from inside a process started as the window starts the
// media process (MediaLaunch) and narrowed as it narrows itself (the door
// probe, tests/mediaworker/doorprobe.cpp); and real files of every allowed
// kind still decoded there, through the real path.
//
// Each door is closed by one layer or more; each layer holds alone. The
// test runs as is (every layer there: every door refused) and, through
// kernelwithout, as on kernels that refuse one layer
// (BRELO_TEST_KERNEL_WITHOUT names it): the doors another layer closes stay
// refused, the process still decodes, and the log says once which layer is
// missing.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "media/craftedaudio.h"
#include "media/medialaunch.h"
#include "media/mediaprocess.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {
// What closes a door.
enum Guard {
    Filter = 1,      // the system-call filter
    Namespaces = 2,  // its own user, mount, pid, network and IPC namespaces (its own root)
    Landlock = 4,
    Launch = 8,  // how the window starts it: environment, descriptors, output
    Window = 16,  // the window is not dumpable: no same-user process looks into it
    Capabilities = 32,
};

// The layers this run's kernel refuses (as kernelwithout makes it).
int missingLayers() {
    const QByteArray without = qgetenv("BRELO_TEST_KERNEL_WITHOUT");
    int missing = 0;
    for (const QByteArray& layer : without.split(',')) {
        if (layer == "filter")
            missing |= Filter;
        else if (layer == "namespaces")
            missing |= Namespaces;
        else if (layer == "landlock")
            missing |= Landlock;
    }
    return missing;
}

const char* const kLayerLines[][2] = {
    {"filter", "brelo-media: runs without its system-call filter"},
    {"namespaces", "brelo-media: runs without namespaces of its own"},
    {"landlock", "brelo-media: runs without Landlock ("},
};

// Something of the window's to take.
char g_windowSecret[] = "the window's secret";

QString deviceAndInode(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino) : QString();
}

QByteArray namespaceOf(const QString& process, const char* kind) {
    char target[128] = {};
    const QByteArray path = QStringLiteral("/proc/%1/ns/%2").arg(process, QLatin1String(kind)).toUtf8();
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    return n > 0 ? QByteArray(target, n) : QByteArray();
}

QMap<QString, QString> statusOf(qint64 pid) {
    QMap<QString, QString> out;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (const qsizetype colon = line.indexOf(':'); colon > 0)
                out.insert(QString::fromLatin1(line.left(colon)), QString::fromLatin1(line.mid(colon + 1)).trimmed());
    return out;
}
}  // namespace

class TestSandbox : public QObject {
    Q_OBJECT
    TestEnv m_env;
    QTemporaryDir m_home;
    QTcpServer m_tcp;
    QLocalServer m_bus;
    int m_display = -1;  // an abstract socket, as an X server listens
    QString m_displayName;
    int m_heldFile = -1;  // a descriptor of the window's, not closed on exec
    QHash<QString, QByteArray> m_real;

    QString home(const char* name) const { return m_home.filePath(QLatin1String(name)); }

    // Runs the door probe as the window runs the media process; its answer.
    QString probe(const QStringList& arguments) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return QStringLiteral("no socket");
        QProcess process;
        process.setProgram(QStringLiteral(BRELO_DOOR_PROBE));
        process.setArguments(arguments);
        MediaLaunch::prepare(&process, ends[1], {MediaProcess::kAddressSpaceBytes, MediaProcess::kOpenFiles});
        QSignalSpy finished(&process, &QProcess::finished);
        process.start();
        ::close(ends[1]);
        MediaLaunch::started(&process);
        QByteArray answer;
        QElapsedTimer clock;
        clock.start();
        for (bool open = true; open && !clock.hasExpired(30000);) {
            pollfd ours{ends[0], POLLIN, 0};
            if (::poll(&ours, 1, 20) > 0) {
                char chunk[512];
                const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
                open = n > 0;
                if (open)
                    answer.append(chunk, qsizetype(n));
            }
            QCoreApplication::processEvents();
        }
        ::close(ends[0]);
        // Its output reaches the log before it goes.
        if (finished.isEmpty())
            finished.wait(10000);
        QTest::qWait(50);
        return QString::fromUtf8(answer).trimmed();
    }

private slots:
    void initTestCase() {
        // As the application's main() does.
        QVERIFY(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0);
        QVERIFY(m_home.isValid());
        // The user's session, which must not reach the media process.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("DISPLAY", ":77");
        qputenv("WAYLAND_DISPLAY", "wayland-77");
        qputenv("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        qputenv("PULSE_SERVER", "unix:/nowhere");
        QFile secret(home("secret"));
        QVERIFY(secret.open(QIODevice::WriteOnly) && secret.write("the user's secret\n") > 0);
        secret.close();
        QFile profile(home(".profile"));
        QVERIFY(profile.open(QIODevice::WriteOnly) && profile.write("# the user's shell\n") > 0);
        profile.close();
        m_heldFile = ::open(home("secret").toUtf8().constData(), O_RDONLY);  // no O_CLOEXEC
        QVERIFY(m_heldFile >= 0);

        QVERIFY(m_tcp.listen(QHostAddress::LocalHost));
        QVERIFY(m_bus.listen(home("bus")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + home("bus").toUtf8());
        m_display = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_displayName = QStringLiteral("/tmp/.X11-unix/X77-%1").arg(::getpid());
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        const QByteArray name = m_displayName.toUtf8();
        std::memcpy(at.sun_path + 1, name.constData(), size_t(name.size()));
        QVERIFY(::bind(m_display, reinterpret_cast<sockaddr*>(&at),
                       socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0);
        QVERIFY(::listen(m_display, 4) == 0);

        for (const CraftedAudio::Real& kind : CraftedAudio::realKinds()) {
            const QByteArray bytes = CraftedAudio::encoded(1.5, kind.encoder);
            QVERIFY2(!bytes.isEmpty(), kind.name);
            m_real.insert(QLatin1String(kind.name), bytes);
        }
    }

    void cleanupTestCase() {
        MediaProcess::shared().endAll();
        ::close(m_display);
        ::close(m_heldFile);
    }

    // First, before any media process of this run: a layer the kernel
    // refuses is said once in the log, however many processes start.
    void aMissingLayerIsSaidOnce() {
        LogCapture logs;
        for (int i = 0; i < 3; ++i)
            QCOMPARE(probe({QStringLiteral("narrowed"), QStringLiteral("none")}), QStringLiteral("refused narrowed"));
        const QString missing = QString::fromLatin1(qgetenv("BRELO_TEST_KERNEL_WITHOUT"));
        for (const auto& [layer, line] : kLayerLines) {
            int said = 0;
            for (const LogCapture::Line& logged : logs.linesIn(QStringLiteral("ui")))
                said += logged.text.contains(QLatin1String(line));
            QVERIFY2(said == (missing.split(QLatin1Char(',')).contains(QLatin1String(layer)) ? 1 : 0),
                     qPrintable(QStringLiteral("%1: said %2 times").arg(QLatin1String(layer)).arg(said)));
        }
        if (missing.isEmpty())
            QVERIFY2(!logs.anyContains(QStringLiteral("runs without")), "a layer is missing on this kernel");
    }

    // Each door, tried from a narrowed media process: refused while any
    // layer that closes it is there. Tried first from a process started the
    // same way but not narrowed, to show the door is there to be closed.
    void doors_data() {
        QTest::addColumn<QStringList>("door");
        QTest::addColumn<int>("guards");
        const QString port = QString::number(m_tcp.serverPort());
        const QString window = QString::number(::getpid());
        QTest::newRow("TCP to 127.0.0.1") << QStringList{"tcp", port} << (Filter | Namespaces | Landlock);
        QTest::newRow("TCP through io_uring") << QStringList{"io_uring", port} << (Filter | Namespaces | Landlock);
        QTest::newRow("an AF_VSOCK socket") << QStringList{"vsock"} << int(Filter);
        QTest::newRow("the session bus's socket") << QStringList{"unix", home("bus")} << (Filter | Namespaces);
        QTest::newRow("the display's abstract socket")
            << QStringList{"abstract", m_displayName} << (Filter | Namespaces | Landlock);
        QTest::newRow("a new file in the home folder")
            << QStringList{"create", home("written")} << (Namespaces | Landlock);
        QTest::newRow("appending to the user's shell profile")
            << QStringList{"append", home(".profile")} << (Namespaces | Landlock);
        QTest::newRow("reading a file of the user's") << QStringList{"read", home("secret")} << (Namespaces | Landlock);
        QTest::newRow("the window's /proc/<pid>/mem") << QStringList{"mem", window} << (Namespaces | Landlock | Window);
        QTest::newRow("the window's descriptor (pidfd_getfd)")
            << QStringList{"pidfd_getfd", window, QString::number(m_heldFile)}
            << (Filter | Namespaces | Landlock | Window);
        QTest::newRow("the window's memory (process_vm_readv)")
            << QStringList{"process_vm_readv", window,
                           QStringLiteral("0x%1").arg(quintptr(g_windowSecret), 0, 16)}
            << (Filter | Namespaces | Landlock | Window);
        QTest::newRow("a signal to the window") << QStringList{"signal", window} << (Filter | Namespaces | Landlock);
        QTest::newRow("a signal to the window through its socket (F_SETOWN)")
            << QStringList{"setown", window} << (Filter | Namespaces);
        // (Landlock refuses it too, but kill(-1) says so only when no
        // process at all could be asked.)
        QTest::newRow("a signal to every process") << QStringList{"signal everyone"} << (Filter | Namespaces);
        QTest::newRow("other processes seen") << QStringList{"processes"} << (Namespaces | Landlock);
        // (Its own root holds no program: only libraries.)
        QTest::newRow("a program run") << QStringList{"exec"} << (Filter | Namespaces | Landlock);
        QTest::newRow("a process started") << QStringList{"fork"} << int(Filter);
        QTest::newRow("the window's environment")
            << QStringList{"environment",
                           "GST_PLUGIN_PATH,GST_PLUGIN_PATH_1_0,GST_PLUGIN_SYSTEM_PATH,GST_PLUGIN_SYSTEM_PATH_1_0,"
                           "GST_PLUGIN_SCANNER,GST_PLUGIN_SCANNER_1_0,GST_REGISTRY,GST_REGISTRY_1_0,"
                           "GST_REGISTRY_UPDATE,GST_REGISTRY_FORK,GST_DEBUG,XDG_CACHE_HOME,MALLOC_ARENA_MAX,LC_ALL"}
            << int(Launch);
        QTest::newRow("the window's standard output and error")
            << QStringList{"output", deviceAndInode(STDOUT_FILENO) + QLatin1Char(' ') + deviceAndInode(STDERR_FILENO)}
            << int(Launch);
        QTest::newRow("a descriptor the window holds") << QStringList{"descriptors", deviceAndInode(m_heldFile)}
                                                       << int(Launch);
        QTest::newRow("a capability") << QStringList{"capabilities"} << int(Capabilities);
    }
    void doors() {
        QFETCH(QStringList, door);
        QFETCH(int, guards);
        QFile::remove(home("written"));
        const bool root = ::geteuid() == 0;
        // Without the narrowing, only what the launch and the window itself
        // close (the window's memory is open to root) stays closed.
        if (!(guards & (Launch | Capabilities)) && !((guards & Window) && !root)) {
            const QString unnarrowed = probe(QStringList{QStringLiteral("unnarrowed")} + door);
            QVERIFY2(unnarrowed.startsWith(QLatin1String("open")), qPrintable(QStringLiteral("not even open: ") + unnarrowed));
        }
        QFile::remove(home("written"));
        QFile profile(home(".profile"));
        QVERIFY(profile.open(QIODevice::WriteOnly | QIODevice::Truncate) && profile.write("# the user's shell\n") > 0);
        profile.close();
        const QString answer = probe(QStringList{QStringLiteral("narrowed")} + door);
        qInfo("%s", qPrintable(answer));
        const bool closed = (guards & ~missingLayers()) != 0;
        if (closed)
            QVERIFY2(answer.startsWith(QLatin1String("refused")), qPrintable(answer));
        else
            QVERIFY2(answer.startsWith(QLatin1String("open")), qPrintable(answer));
        QVERIFY(!closed || !QFile::exists(home("written")));
        QVERIFY(profile.open(QIODevice::ReadOnly));
        QVERIFY(!closed || profile.readAll() == "# the user's shell\n");
    }

    // GStreamer loads a plugin as a file needs it, also once narrowed: one
    // of the tests' own folders here, the decoder spy, whose word on its
    // standard error reaches the window's log.
    void pluginsStillLoad() {
        const QByteArray path = qgetenv("GST_PLUGIN_PATH");
        qputenv("GST_PLUGIN_PATH", BRELO_DECODER_SPY_DIR);
        int said = 0;
        MediaLaunch::setOutputListenerForTests(
            [&said](const QString& line) { said += line.contains(QLatin1String("brelo decoder spy: made")); });
        const QString answer = probe({QStringLiteral("narrowed"), QStringLiteral("make"), QStringLiteral("brelodecoderspy")});
        MediaLaunch::setOutputListenerForTests({});
        qputenv("GST_PLUGIN_PATH", path);
        QCOMPARE(answer, QStringLiteral("open made brelodecoderspy"));
        QCOMPARE(said, 1);
    }

    // A real file of each allowed kind, as a voice note's waveform and as a
    // song's tags, through the real path: decoded in a narrowed process.
    void decodesEveryAllowedKind_data() {
        QTest::addColumn<QString>("kind");
        for (const CraftedAudio::Real& kind : CraftedAudio::realKinds())
            QTest::newRow(kind.name) << QString::fromLatin1(kind.name);
    }
    void decodesEveryAllowedKind() {
        QFETCH(QString, kind);
        MediaProcess& media = MediaProcess::shared();
        const QString key = QStringLiteral("sandbox:") + kind;
        const QFuture<MediaProcess::Handed> handing = media.handOver(key, m_real.value(kind));
        QTRY_VERIFY(handing.isFinished());
        const MediaBytes bytes = handing.result().bytes;
        QVERIFY2(!bytes.isNull(), qPrintable(handing.result().why));
        QFuture<MediaProcess::LevelsResult> levels = media.levels(key, bytes, 40);
        QTRY_VERIFY_WITH_TIMEOUT(levels.isFinished(), 60000);
        const MediaProcess::LevelsResult waveform = levels.result();
        QVERIFY2(waveform.ok, qPrintable(MediaWire::describe(waveform.failure.value_or(MediaWire::Failure::NoData))));
        QVERIFY(waveform.levels.size() >= 40);
        QVERIFY(*std::max_element(waveform.levels.begin(), waveform.levels.end()) > 0.1f);
        QVERIFY2(waveform.seconds > 1.0 && waveform.seconds < 2.0, qPrintable(QString::number(waveform.seconds)));
        MediaProcess::TagsJob tags = media.tags(key, bytes, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(tags.cover.isFinished(), 60000);
        QVERIFY(tags.info.result().ok);

        // Both were the work of narrowed processes.
        const int missing = missingLayers();
        for (MediaProcess::Lane lane : {MediaProcess::Lane::Levels, MediaProcess::Lane::Tags}) {
            const qint64 pid = media.processId(lane);
            QVERIFY(pid > 0);
            const QMap<QString, QString> status = statusOf(pid);
            QCOMPARE(status.value(QStringLiteral("Name")), QStringLiteral("brelo-media"));
            QCOMPARE(status.value(QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
            QCOMPARE(status.value(QStringLiteral("CapEff")), QStringLiteral("0000000000000000"));
            QCOMPARE(status.value(QStringLiteral("CapPrm")), QStringLiteral("0000000000000000"));
            if (!(missing & Filter))  // (a kernel without is made with a filter)
                QCOMPARE(status.value(QStringLiteral("Seccomp")), QStringLiteral("2"));
            if (!(missing & Namespaces)) {
                // Inside its own pid namespace, where it is the first process.
                QVERIFY2(status.value(QStringLiteral("NSpid")).endsWith(QLatin1String("\t1")),
                         qPrintable(status.value(QStringLiteral("NSpid"))));
                for (const char* ns : {"user", "mnt", "pid", "net", "ipc"}) {
                    const QByteArray its = namespaceOf(QString::number(pid), ns);
                    QVERIFY2(!its.isEmpty() && its != namespaceOf(QStringLiteral("self"), ns), ns);
                }
            }
        }
    }
};

QTEST_MAIN(TestSandbox)
#include "tst_sandbox.moc"
