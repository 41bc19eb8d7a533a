// The conversation screen against the plainest way to show the same texts:
//  - open_chat_100: the screen with 100 cached messages shown offscreen up to
//    its first frame (the frame rendered that is then put on screen, before
//    what either side does once it has shown), against a ListView of the same
//    texts as plain Text rows;
//    first_open_chat: as in the application, the screen opened over the
//    main tabs in their window (shown before, with the conversation's warm-up
//    that the main tabs hold): the first opening in the process against a
//    later one, each after the screen before was left and what it left
//    collected, up to the frame that shows it, in seven processes (the median
//    of their ratios counts, and the second-worst process is shown under it);
//  - page_at_depth_20000: a screen at the top of its list while pages of
//    older messages come in one after the other, the user going on up to each
//    new first row (the store's save, the list and the view's frames, in
//    processor time of the thread that does all three), a page at depth
//    20,000 against a page of a shallow chat (within its first 850 messages):
//    both screens open side by side and both paged already, each of the deep
//    chat's last eleven pages right after a page of the shallow one, and the
//    median of the eleven pairs' ratios counts;
//  - memory_after_leave: anonymous memory (RssAnon of /proc/self/status)
//    after such paging of another chat and closing its screen, against
//    before opening it (the chats above paged and closed before, as in a
//    session that has paged one chat already), each read with the
//    allocator's freed heap trimmed;
//  - one_row_apply_5000: the list of 5,000 rows applying a confirmed send (its
//    own handling of the store's notice, the store's write excluded), against
//    the bare cost of one row applied: a hash lookup and a row inserted into a
//    list of 5,000 messages; both handle the same 101 notices, one after the
//    other, each side in a batch of eight (eight lists, eight tables), and
//    the median of the notices' ratios counts;
//  - row_layout: 200 text rows (plain, long, quoted, forwarded, with links)
//    created and laid out at 600 px, against bare Texts with the same label
//    text, font and width.
// The screens and their plain forms (open_chat_100, row_layout) are timed in
// rounds, one of each back to back (which goes first alternates), and the
// median of the rounds' ratios counts: a busy machine moves both halves of a
// round alike. Times up to a frame are the process's processor time, not the
// clock on the wall (on cores shared with other work the waits for a core
// come and go). The openings and the pages, work that can wait (for the
// keychain, a file, the store's commit), are timed on the clock on the wall
// as well, in the same rounds and pairs, with targets of their own
// ("..._wall"); a page's wall time leaves out the waits for the window's
// frame ticks. The last lines read "ratio <name> <value> (target <t>)".

#include <malloc.h>
#include <time.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationqml.h"
#include "conversation/messagerowbuilder.h"
#include "platform/scriptengine.h"
#include "session/apiclient.h"
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "support/anonmemory.h"
#include "support/childprocess.h"

#include "timedsides.h"

#include "brelo_qmlimports.h"
#include "brelo_qmlplugins.h"

namespace {
const QString kChat = QStringLiteral("bench-chat");
const QString kMe = QStringLiteral("me");

QString textFor(int i) {
    switch (i % 5) {
    case 0: return QStringLiteral("Short one %1").arg(i);
    case 1:
        return QStringLiteral("A longer message that wraps over a few lines in the bubble, the way people write "
                              "when they explain what happened on the way home, number %1.").arg(i);
    case 2: return QStringLiteral("Quoted answer %1").arg(i);
    case 3: return QStringLiteral("Forwarded note %1").arg(i);
    default: return QStringLiteral("See https://example.org/page/%1 and docs.example.com for details").arg(i);
    }
}

QList<Message> messages(int count, qint64 firstId = 1) {
    QList<Message> out;
    for (int i = 0; i < count; ++i) {
        Message m;
        m.id = firstId + i;
        m.chatId = kChat;
        m.senderId = i % 3 == 0 ? kMe : QStringLiteral("peer");
        m.text = textFor(i);
        if (i % 5 == 2)
            m.replyTo = ReplyTo{m.id - 1, QStringLiteral("the quoted text"), QStringLiteral("peer")};
        if (i % 5 == 3)
            m.forwardedFromName = QStringLiteral("Someone Else");
        m.createdAt = QStringLiteral("2024-05-01T10:%1:00Z").arg(i % 60, 2, 10, QLatin1Char('0'));
        out << m;
    }
    return out;
}

QList<Message> inChat(QList<Message> rows, const QString& chat) {
    for (Message& m : rows)
        m.chatId = chat;
    return rows;
}

// Anonymous memory of the process in KiB, read after the allocator has given
// back what it holds freed, so that both readings count the memory in use
// and not what the heap kept at the time.
double anonKiB() {
    malloc_trim(0);
    return double(anonMemoryKiB());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Targets of the openings on the clock on the wall.
constexpr double kOpenWallTarget = 4.0;
constexpr double kFirstOpenWallTarget = 1.5;

// The processor time this process has used (every thread of it), in ms.
double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

using TimedSides::secondWorst;
using TimedSides::wallMs;

// A span of work on both clocks, in ms: the processor time of the process
// (its work alone), and the clock on the wall (its work and what it waited
// for: a file, a worker thread, the keychain, a core).
struct Times {
    double cpu = -1;
    double wall = -1;
    static Times now() { return {processCpuMs(), wallMs()}; }
    Times operator-(const Times& o) const { return {cpu - o.cpu, wall - o.wall}; }
    Times operator+(const Times& o) const { return {cpu + o.cpu, wall + o.wall}; }
};

// Runs `change` and returns the milliseconds to the window's frame that
// shows it. The frame is on screen once it is rendered (the backing store's
// flush that follows is a copy). The time is taken there: handlers of QML run
// before any other of the same signal, so frameSwapped would first run what a
// screen does once its frame is shown. The processor time of the process
// (all its threads) counts against the targets of work alone: on cores shared
// with other work, the waits for a core come and go; the clock on the wall
// has targets of its own.
Times frameAfter(QQuickWindow* window, const std::function<void()>& change) {
    Times renderedAt, at;
    const QMetaObject::Connection rendered = QObject::connect(
        window, &QQuickWindow::afterRendering, window, [&] { renderedAt = Times::now(); });
    const QMetaObject::Connection swapped = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (at.cpu < 0 && renderedAt.cpu >= 0)
            at = renderedAt;
    });
    const Times start = Times::now();
    change();
    while (at.cpu < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(rendered);
    QObject::disconnect(swapped);
    return at - start;
}

// Shows `body` in a 960x700 window and returns the milliseconds to its first
// frame, from the window's making on.
Times firstFrameMs(QQmlEngine& engine, const QByteArray& body, QQmlContext* context = nullptr) {
    QQmlComponent component(&engine);
    const QByteArray qml = QByteArray("import QtQuick\nimport QtQuick.Window\n") + kBreloQmlImports +
                           "Window { width: 960; height: 700; color: \"black\"\n" + body + "\n}";
    component.setData(qml, QUrl(QStringLiteral("qrc:/Brelo/Bench.qml")));
    const Times start = Times::now();
    std::unique_ptr<QObject> obj(component.create(context ? context : engine.rootContext()));
    auto* window = qobject_cast<QQuickWindow*>(obj.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return {};
    }
    const Times made = Times::now() - start;
    const Times ms = made + frameAfter(window, [window] { window->show(); });
    window->hide();
    obj.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

// Lets the event loop run for `ms`, deleting what is let go.
void settle(int ms) {
    QElapsedTimer settled;
    settled.start();
    while (settled.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Marks when the window starts a frame: the frame tick's request to update
// comes (the window then polishes, synchronises and renders at once).
class FrameStart : public QObject {
public:
    explicit FrameStart(QQuickWindow* window) : m_window(window) { window->installEventFilter(this); }
    ~FrameStart() override { m_window->removeEventFilter(this); }
    double at = -1;  // on the clock on the wall

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::UpdateRequest && at < 0)
            at = wallMs();
        return false;
    }

private:
    QQuickWindow* m_window;
};

// Waits for the window's next frame; the frame's own time on the clock on
// the wall, in ms: from its start to its end, not the wait for its tick.
double nextFrame(QQuickWindow* window) {
    bool swapped = false;
    double end = -1;
    FrameStart start(window);
    const QMetaObject::Connection c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        swapped = true;
        end = wallMs();
    });
    window->update();
    // Asleep between events: the wait for the window's frame tick takes no
    // processor time.
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QObject::disconnect(c);
    return start.at >= 0 ? end - start.at : 0;
}

// The processor time this thread has used, in milliseconds. The software
// renderer draws on this thread, so a page's time counts its save, the list's
// work and the frames that show it, and not the waits for the frame ticks.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The first opening of a chat in the process is timed in several processes:
// this one, and children started with this argument.
constexpr const char* kFirstOpeningArg = "--first-opening";
constexpr int kOpeningProcesses = 7;
constexpr int kLaterOpenings = 5;
// Rounds of the screens timed against their plain forms.
constexpr int kScreenRounds = 15;

// As in the application: the main tabs (here a plain list) come first and
// draw the conversation screen once behind them after their first frame;
// chats open over them in the same window. The first opening of the chat
// there and later ones, each after the screen before was left and what it
// left collected, up to the frame that shows it.
bool openingsOverTabs(QQmlEngine& engine, const QByteArray& chatScreen, const QByteArray& plainList, Times* first,
                      std::vector<Times>* later) {
    QQmlComponent component(&engine);
    component.setData(QByteArray("import QtQuick\nimport QtQuick.Window\n") + kBreloQmlImports +
                          "Window { width: 960; height: 700; color: \"black\"\n" + plainList +
                          "\nConversationWarmUp { objectName: \"warmUp\" }"
                          "\nComponent { id: chat; " + chatScreen + " }"
                          "\nLoader { id: stage; anchors.fill: parent }"
                          "\nfunction openChat() { stage.sourceComponent = chat }"
                          "\nfunction closeChat() { stage.sourceComponent = null } }",
                      QUrl(QStringLiteral("qrc:/Brelo/BenchTabs.qml")));
    std::unique_ptr<QObject> tabs(component.create());
    auto* window = qobject_cast<QQuickWindow*>(tabs.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    window->show();
    QObject* warmUp = window->findChild<QObject*>(QStringLiteral("warmUp"));
    QElapsedTimer waited;
    waited.start();
    while (warmUp && !warmUp->property("done").toBool() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int r = 0; r <= kLaterOpenings; ++r) {
        const Times ms = frameAfter(window, [window] { QMetaObject::invokeMethod(window, "openChat"); });
        if (r == 0)
            *first = ms;
        else
            later->push_back(ms);
        QMetaObject::invokeMethod(window, "closeChat");
        // The user stays on the tabs a moment: what the screen left is
        // collected, as after every chat.
        settle(2 * ChatHistoryListController::kReleaseDelayMs);
    }
    window->hide();
    tabs.reset();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

// A chat's screen shown in a window of its own (its newest 100 messages
// stored, the newest at `depth`) at the top of its list, while pages of older
// messages come in one at a time and the user goes on up to each new first
// row.
class PagedChat {
public:
    // The screen's window, compiled once for every chat paged: the chat's id
    // comes from the context it is made in ("benchChatId").
    static QByteArray screen() {
        return QByteArray("import QtQuick\nimport QtQuick.Window\n") + kBreloQmlImports +
               "Window { width: 960; height: 700; color: \"black\"\n"
               "LiveChatView { anchors.fill: parent; chatId: benchChatId; chatName: \"Deep\" } }";
    }

    PagedChat(QQmlComponent& screen, ChatService& service, const QString& chatId, int depth)
        : m_screen(screen), m_service(service), m_chatId(chatId), m_last(depth - 100) {
        m_service.store().saveMessages(inChat(messages(100, depth - 99), chatId), chatId, false);
    }
    PagedChat(const PagedChat&) = delete;
    PagedChat& operator=(const PagedChat&) = delete;
    ~PagedChat() { close(); }

    bool open() {
        m_context = std::make_unique<QQmlContext>(m_screen.engine()->rootContext());
        m_context->setContextProperty(QStringLiteral("benchChatId"), m_chatId);
        m_window.reset(qobject_cast<QQuickWindow*>(m_screen.create(m_context.get())));
        if (!m_window) {
            std::fprintf(stderr, "%s\n", qPrintable(m_screen.errorString()));
            return false;
        }
        m_window->show();
        nextFrame(m_window.get());
        m_list = m_window->findChild<QQuickItem*>(QStringLiteral("messageList"));
        if (!m_list || !m_list->parentItem()) {
            std::fprintf(stderr, "the chat screen has no message list\n");
            return false;
        }
        toTop();
        nextFrame(m_window.get());
        m_rows = qobject_cast<ChatHistoryListController*>(m_list->property("model").value<QObject*>());
        if (!m_rows || m_rows->count() == 0) {
            std::fprintf(stderr, "the chat's list shows no rows\n");
            return false;
        }
        return true;
    }

    int pagesLeft() const { return int((m_last + kStep - 1) / kStep); }

    // One page of older messages in, in ms: the processor time of the
    // thread that does the store's save, the list's work and the view's
    // frames; and the clock on the wall over the save (with the list's
    // handling of its notice), the user's move and the two frames, which
    // leaves out the waits for the frame ticks but not what the save waits
    // for. -1 when the list did not take the page.
    Times page() {
        const qint64 firstShown = m_rows->row(0).messageId;
        const double cpuBefore = threadCpuMs();
        double wall = wallMs();
        m_service.store().saveMessages(inChat(messages(kStep, m_last - kStep + 1), m_chatId), m_chatId, true);
        wall = wallMs() - wall;
        // The page goes in above the row at the top of the view, which stays
        // in place; then the user goes on up to the new first row.
        wall += nextFrame(m_window.get());
        const double moved = wallMs();
        toTop();
        wall += wallMs() - moved;
        wall += nextFrame(m_window.get());
        const Times ms{threadCpuMs() - cpuBefore, wall};
        // A page the list did not take would time the save alone.
        if (m_rows->row(0).messageId >= firstShown) {
            std::fprintf(stderr, "the list did not take the page before %lld\n", static_cast<long long>(m_last + 1));
            return {};
        }
        m_last -= kStep;
        return ms;
    }

    bool pageToEnd() {
        while (m_last > 0)
            if (page().cpu < 0)
                return false;
        return true;
    }

    // Closes the screen and lets the application go on with its event loop.
    void close() {
        if (!m_window)
            return;
        m_window->hide();
        m_window.reset();
        m_context.reset();
        m_list = nullptr;
        m_rows = nullptr;
        settle(2 * ChatHistoryListController::kReleaseDelayMs);
    }

private:
    static constexpr int kStep = ChatHistoryListController::kPageStep;
    // The user moves the list up to its first row: the list no longer holds
    // the row it last put in place.
    void toTop() {
        QMetaObject::invokeMethod(m_list->parentItem(), "unpin");
        QMetaObject::invokeMethod(m_list, "positionViewAtBeginning");
    }

    QQmlComponent& m_screen;
    ChatService& m_service;
    const QString m_chatId;
    qint64 m_last;  // the newest message id still to come in
    std::unique_ptr<QQmlContext> m_context;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_list = nullptr;
    const ChatHistoryListController* m_rows = nullptr;
};
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // Both sides run their scripts as the application does.
    ScriptEngine::configure();
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;

    ChatService service(dir.filePath(QStringLiteral("bench.sqlite")));
    service.store().setCurrentOwner(kMe);
    BreloApp app(&service);
    QmlSetup::useApp(app);
    ConversationQml::useChatService(&service);
    QQmlEngine engine;
    ScriptEngine::engineMade();  // as main() does
    QmlSetup::prepareEngine(engine);
    ConversationQml::prepareEngine(engine);

    // ---- open_chat_100
    service.store().saveMessages(messages(100), kChat, false);
    QStringList texts;
    for (const Message& m : messages(100))
        texts << *m.text;
    engine.rootContext()->setContextProperty(QStringLiteral("benchTexts"), texts);
    const QByteArray chatScreen =
        "LiveChatView { anchors.fill: parent; chatId: \"bench-chat\"; chatName: \"Bench\" }";
    const QByteArray plainList = "ListView { anchors.fill: parent; model: benchTexts; delegate: Text { width: 600;"
                                 " text: modelData; wrapMode: Text.Wrap; color: \"white\"; font.pixelSize: 16 } }";
    // The first opening happens once in a process: each of several processes
    // (this one, then children running this part alone) opens the chat over
    // the tabs once and then again, and the median of their first openings'
    // ratios to their later ones counts.
    Times firstOpen;
    std::vector<Times> laterOpens;
    // The application's start reads the account's token from the keychain
    // before the tabs show, so the keychain's connection (with a session bus:
    // the bus's and the Secret Service's) is open before any chat is: the
    // same here. Without it the first opening's request for its messages
    // would open that connection, a cost of the start, not of the screen.
    QCoro::waitFor(APIClient::loadAccessTokenAsync());
    if (!openingsOverTabs(engine, chatScreen, plainList, &firstOpen, &laterOpens))
        return 1;
    const auto laterMedian = [](const std::vector<Times>& later) {
        std::vector<double> cpu, wall;
        for (const Times& t : later) {
            cpu.push_back(t.cpu);
            wall.push_back(t.wall);
        }
        return Times{median(cpu), median(wall)};
    };
    if (argc == 2 && std::strcmp(argv[1], kFirstOpeningArg) == 0) {
        const Times later = laterMedian(laterOpens);
        std::printf("first_opening_ms %.3f later_ms %.3f first_wall_ms %.3f later_wall_ms %.3f\n", firstOpen.cpu,
                    later.cpu, firstOpen.wall, later.wall);
        return 0;
    }
    std::vector<Times> firstOpens{firstOpen}, laterMedians{laterMedian(laterOpens)};
    for (int p = 1; p < kOpeningProcesses; ++p) {
        QProcess child;
        ChildProcess::endWithTest(child);  // it goes with the benchmark
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kFirstOpeningArg)});
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            std::fprintf(stderr, "first_open_chat: a process did not finish\n");
            return 1;
        }
        Times first, later;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("first_opening_ms ")) {
                const QList<QByteArray> parts = line.split(' ');
                first = {parts.value(1).toDouble(), parts.value(5).toDouble()};
                later = {parts.value(3).toDouble(), parts.value(7).toDouble()};
            }
        if (first.cpu <= 0 || later.cpu <= 0 || first.wall <= 0 || later.wall <= 0) {
            std::fprintf(stderr, "first_open_chat: a process did not open the chat\n");
            return 1;
        }
        firstOpens.push_back(first);
        laterMedians.push_back(later);
    }
    // Each process's first opening against its later ones, on either clock.
    std::vector<double> openingRatios, openingWallRatios;
    for (std::size_t p = 0; p < firstOpens.size(); ++p) {
        openingRatios.push_back(firstOpens[p].cpu / laterMedians[p].cpu);
        openingWallRatios.push_back(firstOpens[p].wall / laterMedians[p].wall);
    }
    std::vector<Times> screen, plain;
    std::vector<double> openRatios, openWallRatios;
    // A chat's screen has what it left collected a moment after it is gone
    // (a garbage collection of the engine): that moment passes before the
    // next side is timed, so that neither pays for it.
    const auto screenFrameMs = [&](const QByteArray& body) {
        const Times ms = firstFrameMs(engine, body);
        if (body == chatScreen)
            settle(2 * ChatHistoryListController::kReleaseDelayMs);
        return ms;
    };
    for (int r = 0; r < kScreenRounds; ++r) {
        // Which side goes first alternates.
        const Times a = screenFrameMs(r % 2 ? plainList : chatScreen);
        const Times b = screenFrameMs(r % 2 ? chatScreen : plainList);
        screen.push_back(r % 2 ? b : a);
        plain.push_back(r % 2 ? a : b);
        openRatios.push_back(screen.back().cpu / plain.back().cpu);
        openWallRatios.push_back(screen.back().wall / plain.back().wall);
    }

    // ---- page_at_depth_20000 and memory_after_leave
    // Two screens, each open in a window of its own and each paged already
    // (as a list that pages has its first pages behind it): a chat paged
    // down to depth 20,000 and a shallow one (pages within its first 850
    // messages). Each of the deep chat's last pages is timed right after a
    // page of the shallow chat, so that both meet the machine in the same
    // state, and the median of the pairs' ratios counts.
    QQmlComponent pagedScreen(&engine);
    pagedScreen.setData(PagedChat::screen(), QUrl(QStringLiteral("qrc:/Brelo/BenchDeep.qml")));
    const int depth = 20000;
    const int compared = 11;
    const int shallowPaged = 4;  // before the pairs, as the deep chat has paged before them
    std::vector<Times> shallowPages, deepPages;
    std::vector<double> depthRatios, depthWallRatios;
    int pages = 0;
    {
        PagedChat shallow(pagedScreen, service, QStringLiteral("bench-shallow"),
                          100 + (shallowPaged + compared) * ChatHistoryListController::kPageStep);
        PagedChat deep(pagedScreen, service, QStringLiteral("bench-deep"), depth);
        if (!deep.open() || !shallow.open())
            return 1;
        for (int p = 0; p < shallowPaged; ++p)
            if (shallow.page().cpu < 0)
                return 1;
        for (; deep.pagesLeft() > compared; ++pages)
            if (deep.page().cpu < 0)
                return 1;
        for (; deep.pagesLeft() > 0; ++pages) {
            const Times near = shallow.page();
            const Times far = deep.page();
            if (near.cpu <= 0 || far.cpu < 0)
                return 1;
            shallowPages.push_back(near);
            deepPages.push_back(far);
            depthRatios.push_back(far.cpu / near.cpu);
            depthWallRatios.push_back(far.wall / near.wall);
        }
    }
    // The first chat paged in the process sets up, once, what any later one
    // finds ready (about 0.8 MiB, whatever the depth): the chats above were
    // paged first, so that the reference holds it too and the subject is
    // what a chat leaves behind. They are closed by then.
    const double anonBefore = anonKiB();
    {
        PagedChat left(pagedScreen, service, QStringLiteral("bench-left"), depth);
        if (!left.open() || !left.pageToEnd())
            return 1;
    }
    const double anonAfter = anonKiB();
    const auto cpuOf = [](const std::vector<Times>& v) {
        std::vector<double> out;
        for (const Times& t : v)
            out.push_back(t.cpu);
        return out;
    };
    const auto wallOf = [](const std::vector<Times>& v) {
        std::vector<double> out;
        for (const Times& t : v)
            out.push_back(t.wall);
        return out;
    };

    // ---- one_row_apply_5000
    // A send to a chat of 5,000 messages is confirmed; observers of the
    // store's notice apply it. The subject is the list, the reference a bare
    // table of the same 5,000 messages that finds the row by its id and
    // inserts the stored message. Both handle the same notice, one after the
    // other, each timed between the observer before it and the one after it,
    // so that both meet the machine in the same state. One application takes
    // less than a microsecond, about as long as reading the clock, so each
    // side is a batch: eight lists of the chat, then eight bare tables, each
    // side's time divided by eight.
    const QString big = QStringLiteral("bench-big");
    service.store().saveMessages(inChat(messages(5000), big), big, true);
    constexpr int kBatch = 8;
    struct BareTable {
        QList<Message> rows;
        QHash<qint64, int> rowOf;
        QObject context;
    };
    std::vector<std::unique_ptr<BareTable>> bareTables;
    const QList<Message> stored5000 = service.store().messagesOrNil(big, 6000).value_or(QList<Message>());
    for (int k = 0; k < kBatch; ++k) {
        auto table = std::make_unique<BareTable>();
        for (const Message& m : stored5000)
            table->rows.append(m);
        for (int i = 0; i < int(table->rows.size()); ++i)
            table->rowOf.insert(table->rows.at(i).id, i);
        bareTables.push_back(std::move(table));
    }
    QElapsedTimer clock;
    clock.start();
    double noticeAt = 0, listAt = 0, bareAt = 0;
    QObject early, middle, late;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::messagesDidChange, &early,
                   [&](const QVariantMap&) { noticeAt = clock.nsecsElapsed() / 1e3; });
    std::vector<std::unique_ptr<ChatHistoryListController>> bigLists;
    for (int k = 0; k < kBatch; ++k) {
        auto list = std::make_unique<ChatHistoryListController>(&service, big, kMe, std::nullopt, nullptr, 5000);
        list->setMaxRows(6000);
        list->start();
        list->setViewport(0, 300000, 700);
        bigLists.push_back(std::move(list));
    }
    center.observe(NotificationName::messagesDidChange, &middle,
                   [&](const QVariantMap&) { listAt = clock.nsecsElapsed() / 1e3; });
    for (const std::unique_ptr<BareTable>& table : bareTables)
        center.observe(NotificationName::messagesDidChange, &table->context, [t = table.get()](const QVariantMap& info) {
            const QList<Message> stored = info.value(QStringLiteral("messages")).value<QList<Message>>();
            if (stored.isEmpty())
                return;
            const int at = t->rowOf.value(stored.first().id, int(t->rows.size()));
            t->rows.insert(at, stored.first());
        });
    center.observe(NotificationName::messagesDidChange, &late,
                   [&](const QVariantMap&) { bareAt = clock.nsecsElapsed() / 1e3; });
    std::vector<double> listTimes, bareTimes, applyRatios;
    for (int sends = 0; sends < 101; ++sends) {
        Message send = messages(1, 0).first();
        send.id = -1000 - sends;
        send.chatId = big;
        send.senderId = kMe;
        send.clientId = QStringLiteral("bench-%1").arg(sends);
        send.createdAt = QStringLiteral("2024-05-02T10:00:00Z");
        service.store().insertMessage(send);
        Message real = send;
        real.id = 100000 + sends;
        service.store().replaceOptimistic(*send.clientId, real);
        listTimes.push_back((listAt - noticeAt) / kBatch);
        bareTimes.push_back((bareAt - listAt) / kBatch);
        applyRatios.push_back(listTimes.back() / bareTimes.back());
    }
    bigLists.clear();
    bareTables.clear();
    const double listApply = median(listTimes);
    const double bareApply = median(bareTimes);
    const double applyRatio = median(applyRatios);

    // ---- row_layout
    const QString rowsChat = QStringLiteral("bench-rows");
    service.store().saveMessages(inChat(messages(200, 1), rowsChat), rowsChat, true);
    ChatHistoryListController rowList(&service, rowsChat, kMe, std::nullopt);
    rowList.start();
    QStringList labels;
    for (int i = 0; i < rowList.count(); ++i)
        labels << rowList.row(i).label;
    engine.rootContext()->setContextProperty(QStringLiteral("benchRows"), &rowList);
    engine.rootContext()->setContextProperty(QStringLiteral("benchLabels"), labels);
    const QByteArray cellRows = "Flickable { width: 600; height: 700; contentHeight: col.height\n"
                                " Column { id: col; width: 600\n"
                                "  Repeater { model: benchRows; delegate: MessageCell { width: 600; controller: benchRows } } } }";
    const QByteArray textRows = "Flickable { width: 600; height: 700; contentHeight: col.height\n"
                                " Column { id: col; width: 600\n"
                                "  Repeater { model: benchLabels; delegate: Text { width: 600 * 0.75 - 28;"
                                " text: modelData; textFormat: Text.RichText; wrapMode: Text.Wrap;"
                                " font.family: \"Inter\"; font.pixelSize: 16 } } } }";
    std::vector<double> cells, bareTexts, layoutRatios;
    for (int r = 0; r < kScreenRounds; ++r) {
        const double a = firstFrameMs(engine, r % 2 ? textRows : cellRows).cpu;
        const double b = firstFrameMs(engine, r % 2 ? cellRows : textRows).cpu;
        cells.push_back(r % 2 ? b : a);
        bareTexts.push_back(r % 2 ? a : b);
        layoutRatios.push_back(cells.back() / bareTexts.back());
    }
    const double layoutRatio = median(layoutRatios);

    std::printf("open_chat_100: screen %.1f ms, plain list %.1f ms (processor); %.1f ms, %.1f ms (wall)\n",
                median(cpuOf(screen)), median(cpuOf(plain)), median(wallOf(screen)), median(wallOf(plain)));
    std::printf("first_open_chat: over the tabs, first opening %.1f ms, later ones %.1f ms (processor); %.1f ms, "
                "%.1f ms (wall); medians of %d processes\n",
                median(cpuOf(firstOpens)), median(cpuOf(laterMedians)), median(wallOf(firstOpens)),
                median(wallOf(laterMedians)), kOpeningProcesses);
    std::printf("page_at_depth_20000: %d pages, %.2f ms per page of the shallow chat, %.2f ms at depth %d (processor); "
                "%.2f ms, %.2f ms (wall, the frame ticks' waits left out); %d pairs\n",
                pages, median(cpuOf(shallowPages)), median(cpuOf(deepPages)), depth, median(wallOf(shallowPages)),
                median(wallOf(deepPages)), compared);
    std::printf("memory_after_leave: RssAnon %.0f KiB before opening, %.0f KiB after paging and closing\n",
                anonBefore, anonAfter);
    std::printf("one_row_apply_5000: list applying a confirmed send %.2f us, bare row applied %.2f us\n", listApply,
                bareApply);
    std::printf("row_layout: cells %.1f ms, bare texts %.1f ms\n", median(cells), median(bareTexts));
    std::printf("ratio open_chat_100 %.2f (target 4.0)\n", median(openRatios));
    std::printf("ratio open_chat_100_wall %.2f (target %g)\n", median(openWallRatios), kOpenWallTarget);
    std::printf("ratio first_open_chat %.2f (target 1.3)\n", median(openingRatios));
    std::printf("  second-worst process %.2f\n", secondWorst(openingRatios));
    std::printf("ratio first_open_chat_wall %.2f (target %g)\n", median(openingWallRatios), kFirstOpenWallTarget);
    std::printf("  second-worst process %.2f\n", secondWorst(openingWallRatios));
    std::printf("ratio page_at_depth_20000 %.2f (target 1.5)\n", median(depthRatios));
    std::printf("ratio page_at_depth_20000_wall %.2f (target 1.5)\n", median(depthWallRatios));
    std::printf("ratio one_row_apply_5000 %.2f (target 3.0)\n", applyRatio);
    std::printf("ratio memory_after_leave %.3f (target 1.05)\n", anonAfter / anonBefore);
    std::printf("ratio row_layout %.2f (target 3.0)\n", layoutRatio);
    return 0;
}
