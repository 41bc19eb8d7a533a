// A restored start to the first frame of the main tabs with cached rows,
// against a floor that does the same kind of work: the same window and root
// scene showing the same rows and folder, handed to the chat service from
// memory, with nothing stored to read (an empty store, no cached rows, no
// secrets). Each side runs in a fresh child process with the same setup
// (offscreen, software renderer, the app's fonts and style), timed from the
// first line of main() to the first frame that shows what the side is about;
// the sides alternate, at least five runs each, and the medians are compared,
// so the ratio says what the start adds to drawing its screen:
//   ratio start_first_frame <x> (target 1.5)
// and a start with nothing stored to the sign-in screen, against a bare
// QQuickView showing one rectangle:
//   ratio start_signin_first_frame <x> (target 3.0)
// Every run times the sides twice: free to use every core the benchmark was
// given, and pinned to two of those cores (as on a small machine); each gets
// its own ratios, the pinned ones named "..._pinned" (targets 1.5 and 4.5).
// The parent runs the local test service with an account that an earlier run
// left signed in: 30 chats (3 pinned) and a folder in its cache.
// For profiling: BRELO_BENCH_RUNS sets the number of runs a side,
// BRELO_BENCH_PHASES has each child tell on stderr how far it was at each
// step, and BRELO_BENCH_PROFILE ends each child at its first frame (so a
// profiler run under valgrind --trace-children=yes sees the start alone).
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QJsonArray>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "app/appwiring.h"
#include "app/breloapp.h"
#include "app/fontsetup.h"
#include "app/qmlsetup.h"
#include "app/windowfit.h"
#include "chat_model/chatordering.h"
#include "chat_model/messagestore.h"
#include "chat_service/chatservice.h"
#include "platform/config.h"
#include "platform/scriptengine.h"
#include "platform/secretstore.h"
#include "platform/userdefaults.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "settings/passcodemanager.h"
#include "support/childprocess.h"
#include "support/testenv.h"
#include "support/testserver.h"

#include "brelo_qmlplugins.h"

namespace {
// At least five runs a side; BRELO_BENCH_RUNS may ask for more (or fewer, to profile).
int runCount() {
    const int asked = qEnvironmentVariableIntValue("BRELO_BENCH_RUNS");
    return asked > 0 ? asked : 7;
}

QElapsedTimer& sinceMain() {
    static QElapsedTimer t;
    return t;
}

// Whether an item whose name starts with `prefix` is shown under `item`.
bool hasShown(QQuickItem* item, QLatin1String prefix) {
    if (!item || !item->isVisible())
        return false;
    if (item->objectName().startsWith(prefix))
        return true;
    for (QQuickItem* c : item->childItems())
        if (hasShown(c, prefix))
            return true;
    return false;
}

// With BRELO_BENCH_PHASES set, a child tells on stderr how far it was at each step.
void phase(const char* name) {
    static const bool on = qEnvironmentVariableIsSet("BRELO_BENCH_PHASES");
    if (on)
        std::fprintf(stderr, "phase %-28s %8.2f ms\n", name, sinceMain().nsecsElapsed() / 1e6);
}

// The process setup both sides share, as the application's main() does it.
void setUpProcess(const QString& dir) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("XDG_DATA_HOME", (dir + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (dir + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir + QStringLiteral("/config")).toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("brelo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brelo"));
    FontSetup::configure(dir + QStringLiteral("/fonts"), QStringLiteral("en"));
}

void reportWhen(QQuickWindow* window, const std::function<bool()>& ready) {
    QObject::connect(window, &QQuickWindow::afterRendering, window, [ready] {
        static bool done = false;
        static bool anyFrame = false;
        if (!std::exchange(anyFrame, true))
            phase("first frame of any content");
        if (done || !ready())
            return;
        done = true;
        phase("first frame");
        std::printf("first_frame_ms %.3f\n", sinceMain().nsecsElapsed() / 1e6);
        std::fflush(stdout);
        // A profile of the start ends here, before anything that follows it.
        if (qEnvironmentVariableIsSet("BRELO_BENCH_PROFILE"))
            std::_Exit(0);
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

// The application's font and controls' style, as main() sets them.
void setUpLook() {
    QFont font(FontSetup::uiFamily());
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    phase("font and style");
}

// The app wired to its chats and the root scene shown as main() does it (the
// window loads hidden, is fitted, then shown); reports once an item whose
// name starts with `shown` is drawn, and runs the event loop.
int showRootScene(BreloApp& breloApp, ChatService& chatService, QLatin1String shown) {
    AppWiring::connect(breloApp, chatService);
    phase("wiring");
    QmlSetup::useApp(breloApp);
    QQmlEngine engine;
    ScriptEngine::engineMade();  // as main() does
    QmlSetup::prepareEngine(engine);
    phase("engine");
    const std::unique_ptr<QQuickWindow> root = QmlSetup::loadWindow(engine, QStringLiteral("Main.qml"));
    phase("Main.qml loaded");
    if (!root)
        return 1;
    QQuickWindow* window = root.get();
    reportWhen(window, [window, shown] { return hasShown(window->contentItem(), shown); });
    window->resize(960, 680);
    WindowFit::keepOnScreen(window);
    window->show();
    return QGuiApplication::exec();
}

int runBare(int argc, char** argv, const QString& dir) {
    setUpProcess(dir);
    QGuiApplication app(argc, argv);
    setUpLook();
    QQuickView view;
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { width: 960; height: 680; color: \"#101014\" }",
                      QUrl(QStringLiteral("qrc:/bare.qml")));
    view.setContent(QUrl(QStringLiteral("qrc:/bare.qml")), &component, component.create());
    reportWhen(&view, [] { return true; });
    view.resize(960, 680);
    view.show();
    return app.exec();
}

// The app's start to its first frame: with `signedIn`, the restored start to
// the main tabs with cached rows; otherwise a start with nothing stored (its
// own folders) to the sign-in screen.
int runApp(int argc, char** argv, QString dir, bool signedIn) {
    setUpProcess(dir);
    if (!signedIn) {
        // Its own data (nothing stored); the fonts stay shared.
        dir += QStringLiteral("/signin");
        for (const char* name : {"DATA", "CACHE", "CONFIG"})
            qputenv(QByteArray("XDG_") + name + "_HOME",
                    (dir + QLatin1Char('/') + QString::fromLatin1(name).toLower()).toUtf8());
    }
    UserDefaults::standard().useFile(dir + QStringLiteral("/defaults.json"));
    SecretStore::useFile(dir + QStringLiteral("/secrets.json"));
    Config::setServiceHost(qEnvironmentVariable("BRELO_BENCH_HOST"));
    Config::setMediaHost(QStringLiteral("media.brelo.test"));
    Config::setExtraCaFile(qEnvironmentVariable("BRELO_BENCH_CA"));
    QGuiApplication app(argc, argv);
    // As main() does: the script engine is set up.
    ScriptEngine::configure();
    phase("application");
    setUpLook();
    ChatService chatService(dir + QStringLiteral("/chats.sqlite"));
    phase("chat service");
    BreloApp breloApp(&chatService);
    phase("app services");
    return showRootScene(breloApp, chatService,
                         signedIn ? QLatin1String("chatRow_") : QLatin1String("rootAuthView"));
}

// The floor of the restored start: the same window and root scene with the
// same 30 rows (3 pinned) and folder, signed in from the account's saved
// record (its user defaults, copied by the parent), the rows and the folder
// handed to the chat service from memory. Its folders hold an empty store
// (made once by the parent) and no secrets, so nothing else the app would
// read on a start is there to read.
int runFloor(int argc, char** argv, QString dir) {
    setUpProcess(dir);
    dir += QStringLiteral("/floor");
    for (const char* name : {"DATA", "CACHE", "CONFIG"})
        qputenv(QByteArray("XDG_") + name + "_HOME",
                (dir + QLatin1Char('/') + QString::fromLatin1(name).toLower()).toUtf8());
    UserDefaults::standard().useFile(dir + QStringLiteral("/defaults.json"));
    SecretStore::useFile(dir + QStringLiteral("/secrets.json"));
    Config::setServiceHost(QStringLiteral("floor.invalid"));
    Config::setMediaHost(QStringLiteral("media.brelo.test"));
    const QString me = qEnvironmentVariable("BRELO_BENCH_ME");
    QGuiApplication app(argc, argv);
    ScriptEngine::configure();
    phase("application");
    setUpLook();
    ChatService chatService(dir + QStringLiteral("/chats.sqlite"));
    BreloApp breloApp(&chatService);
    QList<ChatListItem> rows;
    for (int i = 0; i < 30; ++i) {
        ChatListItem row;
        row.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        row.type = QStringLiteral("private");
        row.createdAt = QStringLiteral("2024-05-01T10:%1:00Z").arg(i, 2, 10, QLatin1Char('0'));
        if (i == 2 || i == 5 || i == 9)
            row.pinnedAt = row.createdAt;
        OtherUser peer;
        peer.id = QStringLiteral("10000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        peer.username = QStringLiteral("peer_%1").arg(i);
        row.otherUser = peer;
        rows << row;
    }
    ChatOrdering::sortChatList(rows);
    chatService.setChats(rows);
    ChatFolder friends;
    friends.id = QStringLiteral("20000000-0000-4000-8000-000000000001");
    friends.userId = me;
    friends.title = QStringLiteral("Friends");
    friends.includePrivate = true;
    chatService.setFolders({friends});
    phase("rows from memory");
    return showRootScene(breloApp, chatService, QLatin1String("chatRow_"));
}

// Two of the cores this process may run on (fewer when it has fewer): the
// pinned runs share them, whatever cores the benchmark itself was given.
cpu_set_t pinnedCores(QString* names) {
    cpu_set_t own;
    CPU_ZERO(&own);
    cpu_set_t two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        return own;
    QStringList picked;
    for (int c = 0; c < CPU_SETSIZE && picked.size() < 2; ++c)
        if (CPU_ISSET(c, &own)) {
            CPU_SET(c, &two);
            picked << QString::number(c);
        }
    *names = picked.join(QLatin1Char(','));
    return two;
}

std::optional<double> childRun(const QString& side, const QString& dir, const TestServer& server, const QString& me,
                               const cpu_set_t* pinned) {
    QProcess child;
    std::function<void()> pin;
    if (pinned)
        pin = [cores = *pinned] { sched_setaffinity(0, sizeof cores, &cores); };
    ChildProcess::endWithTest(child, pin);  // it goes with the benchmark
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRELO_BENCH_DIR"), dir);
    env.insert(QStringLiteral("BRELO_BENCH_HOST"), server.host());
    env.insert(QStringLiteral("BRELO_BENCH_CA"), server.caFile());
    env.insert(QStringLiteral("BRELO_BENCH_ME"), me);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), side});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return std::nullopt;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("first_frame_ms "))
            return line.mid(15).toDouble();
    return std::nullopt;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString idOf(const QJsonObject& o) { return o.value(QStringLiteral("id")).toString(); }

// The earlier run: the account signed in, its chats and folder on the
// service, and what it fetched in the cache.
bool prepare(TestEnv& env, TestServer& server, QString& me) {
    if (!server.start())
        return false;
    const QJsonObject user = server.seedUser({{"email", "me@example.test"}, {"username", "me_here"}});
    me = idOf(user);
    const QJsonObject pair = server.issueTokens(me, 3600);
    APIClient::saveTokens(pair["access_token"].toString(), pair["refresh_token"].toString(), me);
    UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), me);
    if (std::optional<BreloUser> own = BreloUser::fromJson(user))
        AccountManager::shared().addOrUpdate(*own);
    // It read the passcode's item and recorded that none is set: a start
    // that does not know whether one is set shows nothing until it reads it.
    PasscodeManager::shared().setIsSet(false);
    QStringList chats;
    for (int i = 0; i < 30; ++i) {
        const QString peer = idOf(server.seedUser({{"email", QStringLiteral("p%1@peer.test").arg(i)},
                                                   {"username", QStringLiteral("peer_%1").arg(i)}}));
        chats << idOf(server.control("POST", QStringLiteral("chats/create"),
                                     {{"type", "private"}, {"member_ids", QJsonArray{me, peer}}}));
    }
    for (int i : {2, 5, 9})
        QCoro::waitFor(APIClient::shared().postAuth(QStringLiteral("/api/chats/") + chats[i] + QStringLiteral("/pin"), {}));
    QCoro::waitFor(APIClient::shared().postAuth(QStringLiteral("/api/folders"), {{"title", "Friends"}, {"include_private", true}}));
    ChatService earlier(env.path() + QStringLiteral("/chats.sqlite"));
    earlier.connect(pair["access_token"].toString(), me);
    QCoro::waitFor(earlier.fetchChats());
    QCoro::waitFor(earlier.fetchFolders());
    const bool cached = earlier.store().chats(me).size() == 30;
    earlier.disconnect();
    UserDefaults::standard().sync();
    // The floor's store, there and empty, and the account's saved record.
    { MessageStore empty(env.path() + QStringLiteral("/floor/chats.sqlite")); }
    QFile::remove(env.path() + QStringLiteral("/floor/defaults.json"));
    if (!QFile::copy(env.path() + QStringLiteral("/defaults.json"), env.path() + QStringLiteral("/floor/defaults.json")))
        return false;
    return cached;
}
}  // namespace

int main(int argc, char** argv) {
    sinceMain().start();
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        const QString dir = qEnvironmentVariable("BRELO_BENCH_DIR");
        if (std::strcmp(argv[2], "bare") == 0)
            return runBare(argc, argv, dir);
        if (std::strcmp(argv[2], "floor") == 0)
            return runFloor(argc, argv, dir);
        return runApp(argc, argv, dir, std::strcmp(argv[2], "app") == 0);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    TestEnv env;
    TestServer server;
    QString me;
    if (!prepare(env, server, me)) {
        std::fprintf(stderr, "bench_start: could not prepare the earlier run\n");
        return 1;
    }
    QString pinnedNames;
    const cpu_set_t pinned = pinnedCores(&pinnedNames);
    // Per mode: the bare window, the floor, the restored start and the sign-in start.
    struct Sides {
        std::vector<double> bare, floor, ours, signIn;
    };
    Sides modes[2];  // free, pinned
    const QByteArray pinnedName = (QStringLiteral("pinned to cores ") + pinnedNames).toUtf8();
    const char* const modeNames[2] = {"free", pinnedName.constData()};
    const int kRuns = runCount();
    for (int i = 0; i < kRuns; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool pin = (i + k) % 2 == 1;  // which mode goes first alternates
            const cpu_set_t* cores = pin ? &pinned : nullptr;
            auto run = [&](const char* side) { return childRun(QLatin1String(side), env.path(), server, me, cores); };
            const std::optional<double> b = run("bare");
            const std::optional<double> f = run("floor");
            const std::optional<double> a = run("app");
            const std::optional<double> s = run("signin");
            if (!b || !f || !a || !s) {
                std::fprintf(stderr, "bench_start: a run did not reach its first frame\n");
                return 1;
            }
            Sides& m = modes[pin];
            m.bare.push_back(*b);
            m.floor.push_back(*f);
            m.ours.push_back(*a);
            m.signIn.push_back(*s);
            std::printf("run %d, %s: bare %.1f ms, floor %.1f ms, restored start %.1f ms, sign-in start %.1f ms\n",
                        i + 1, modeNames[pin], *b, *f, *a, *s);
        }
    }
    double ratios[2][2];
    for (int p = 0; p < 2; ++p) {
        const double b = median(modes[p].bare), f = median(modes[p].floor), a = median(modes[p].ours),
                     s = median(modes[p].signIn);
        std::printf("%s: bare QQuickView first frame (median of %d) %.1f ms\n", modeNames[p], kRuns, b);
        std::printf("%s: the main tabs' first frame with the rows from memory, nothing stored (median of %d) %.1f ms\n",
                    modeNames[p], kRuns, f);
        std::printf("%s: restored start to the main tabs' first frame with cached rows (median of %d) %.1f ms\n",
                    modeNames[p], kRuns, a);
        std::printf("%s: start with nothing stored to the sign-in screen's first frame (median of %d) %.1f ms\n",
                    modeNames[p], kRuns, s);
        ratios[p][0] = a / f;
        ratios[p][1] = s / b;
    }
    std::printf("ratio start_first_frame %.2f (target 1.5)\n", ratios[0][0]);
    std::printf("ratio start_signin_first_frame %.2f (target 3.0)\n", ratios[0][1]);
    std::printf("ratio start_first_frame_pinned %.2f (target 1.5)\n", ratios[1][0]);
    std::printf("ratio start_signin_first_frame_pinned %.2f (target 4.5)\n", ratios[1][1]);
    return 0;
}
