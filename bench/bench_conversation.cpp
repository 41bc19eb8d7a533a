// The conversation screen against the plainest way to show the same texts:
//  - open_chat_100: the screen with 100 cached messages shown offscreen up to
//    its first frame (the frame rendered that is then put on screen, before
//    what either side does once it has shown), against a ListView of the same
//    texts as plain Text rows;
//    first_open_chat: as in the application, the screen opened over the
//    main tabs in their window (shown before, with the conversation's warm-up
//    that the main tabs hold): the first opening in the process against a
//    later one, each after the screen before was left and what it left
//    collected, up to the frame that shows it;
//  - page_at_depth_20000: the screen shown at the top of its list while the
//    pages of 20,000 older messages come in one after the other, the user
//    going on up to each new first row (the store's save, the list and the
//    view's frames, in processor time of the thread that does all three), a
//    page at depth 20,000 against a page at depth 100 of the same list in the
//    same run;
//  - memory_after_leave: anonymous memory (RssAnon of /proc/self/status)
//    after that paging and closing the screen, against before opening it
//    (another chat paged and closed before, as in a session that has paged
//    one chat already), each read with the allocator's freed heap trimmed;
//  - one_row_apply_5000: the list of 5,000 rows applying a confirmed send (its
//    own handling of the store's notice, the store's write excluded), against
//    the bare cost of one row applied: a hash lookup and a row inserted into a
//    list of 5,000 messages; both handle the same 101 notices, one after the
//    other;
//  - row_layout: 200 text rows (plain, long, quoted, forwarded, with links)
//    created and laid out at 600 px, against bare Texts with the same label
//    text, font and width.
// Each measure is the median of several runs. The last lines read
// "ratio <name> <value> (target <t>)".

#include <malloc.h>
#include <time.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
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
#include "platform/log.h"
#include "platform/notificationcenter.h"
#include "support/anonmemory.h"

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

// Runs `change` and returns the milliseconds to the window's frame that
// shows it. The frame is on screen once it is rendered (the backing store's
// flush that follows is a copy). The time is taken there: handlers of QML run
// before any other of the same signal, so frameSwapped would first run what a
// screen does once its frame is shown.
double frameAfter(QQuickWindow* window, const std::function<void()>& change) {
    QElapsedTimer timer;
    double renderedAt = -1;
    double ms = -1;
    const QMetaObject::Connection rendered = QObject::connect(
        window, &QQuickWindow::afterRendering, window, [&] { renderedAt = timer.nsecsElapsed() / 1e6; });
    const QMetaObject::Connection swapped = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (ms < 0 && renderedAt >= 0)
            ms = renderedAt;
    });
    timer.start();
    change();
    while (ms < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(rendered);
    QObject::disconnect(swapped);
    return ms;
}

// Shows `body` in a 960x700 window and returns the milliseconds to its first
// frame, from the window's making on.
double firstFrameMs(QQmlEngine& engine, const QByteArray& body, QQmlContext* context = nullptr) {
    QQmlComponent component(&engine);
    const QByteArray qml = QByteArray("import QtQuick\nimport QtQuick.Window\n") + kBreloQmlImports +
                           "Window { width: 960; height: 700; color: \"black\"\n" + body + "\n}";
    component.setData(qml, QUrl(QStringLiteral("qrc:/Brelo/Bench.qml")));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QObject> obj(component.create(context ? context : engine.rootContext()));
    auto* window = qobject_cast<QQuickWindow*>(obj.get());
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return -1;
    }
    const double made = timer.nsecsElapsed() / 1e6;
    const double ms = made + frameAfter(window, [window] { window->show(); });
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

// Waits for the window's next frame.
void nextFrame(QQuickWindow* window) {
    bool swapped = false;
    const QMetaObject::Connection c =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    window->update();
    // Asleep between events: the wait for the window's frame tick takes no
    // processor time.
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QObject::disconnect(c);
}

// The processor time this thread has used, in milliseconds. The software
// renderer draws on this thread, so a page's time counts its save, the list's
// work and the frames that show it, and not the waits for the frame ticks.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // Both sides run their scripts as the application does.
    ScriptEngine::configure();
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    const int runs = 7;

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
    // The main tabs come first in the application and draw the conversation
    // screen once behind them after their first frame; chats open over them
    // in the same window.
    std::vector<double> laterOpens;
    double firstOpen = -1;
    {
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
            return 1;
        }
        window->show();
        QObject* warmUp = window->findChild<QObject*>(QStringLiteral("warmUp"));
        QElapsedTimer waited;
        waited.start();
        while (warmUp && !warmUp->property("done").toBool() && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (int r = 0; r <= runs; ++r) {
            const double ms = frameAfter(window, [window] { QMetaObject::invokeMethod(window, "openChat"); });
            if (r == 0)
                firstOpen = ms;
            else
                laterOpens.push_back(ms);
            QMetaObject::invokeMethod(window, "closeChat");
            // The user stays on the tabs a moment: what the screen left is
            // collected, as after every chat.
            settle(2 * ChatHistoryListController::kReleaseDelayMs);
        }
        window->hide();
        tabs.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::vector<double> screen, plain;
    for (int r = 0; r < runs; ++r) {
        screen.push_back(firstFrameMs(engine, chatScreen));
        plain.push_back(firstFrameMs(engine, plainList));
    }
    const double openRatio = median(screen) / median(plain);
    const double firstOpenRatio = firstOpen / median(laterOpens);

    // ---- page_at_depth_20000 and memory_after_leave
    const int step = ChatHistoryListController::kPageStep;
    // Shows the chat `chatId` (its newest 100 messages stored) at the top of
    // its list while pages of older messages come in down to `depth`, each
    // page's time added to `times`, then closes it and lets the application
    // go on with its event loop.
    const auto pageThrough = [&](const QString& chatId, int depth, std::vector<double>* times) {
        service.store().saveMessages(inChat(messages(100, depth - 99), chatId), chatId, false);
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nimport QtQuick.Window\n") + kBreloQmlImports +
                              "Window { width: 960; height: 700; color: \"black\"\n"
                              "LiveChatView { anchors.fill: parent; chatId: \"" + chatId.toUtf8() +
                              "\"; chatName: \"Deep\" } }",
                          QUrl(QStringLiteral("qrc:/Brelo/BenchDeep.qml")));
        std::unique_ptr<QObject> obj(component.create());
        auto* window = qobject_cast<QQuickWindow*>(obj.get());
        if (!window) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            return false;
        }
        window->show();
        nextFrame(window);
        auto* listView = window->findChild<QQuickItem*>(QStringLiteral("messageList"));
        if (!listView || !listView->parentItem()) {
            std::fprintf(stderr, "the chat screen has no message list\n");
            return false;
        }
        // The user moves the list up to its first row: the list no longer
        // holds the row it last put in place.
        const auto toTop = [&] {
            QMetaObject::invokeMethod(listView->parentItem(), "unpin");
            QMetaObject::invokeMethod(listView, "positionViewAtBeginning");
        };
        toTop();
        nextFrame(window);
        const auto* rows = qobject_cast<ChatHistoryListController*>(listView->property("model").value<QObject*>());
        if (!rows || rows->count() == 0) {
            std::fprintf(stderr, "the chat's list shows no rows\n");
            return false;
        }
        for (qint64 last = depth - 100; last > 0; last -= step) {
            const qint64 firstShown = rows->row(0).messageId;
            const double before = threadCpuMs();
            service.store().saveMessages(inChat(messages(step, last - step + 1), chatId), chatId, true);
            // The page goes in above the row at the top of the view, which
            // stays in place; then the user goes on up to the new first row.
            nextFrame(window);
            toTop();
            nextFrame(window);
            if (times)
                times->push_back(threadCpuMs() - before);
            // A page the list did not take would time the save alone.
            if (rows->row(0).messageId >= firstShown) {
                std::fprintf(stderr, "the list did not take the page before %lld\n", static_cast<long long>(last + 1));
                return false;
            }
        }
        window->hide();
        obj.reset();
        settle(2 * ChatHistoryListController::kReleaseDelayMs);
        return true;
    };
    // The first chat paged in the process sets up, once, what any later one
    // finds ready (about 0.8 MiB, whatever the depth): another chat is paged
    // first, so that the reference holds it too and the subject is what a
    // chat leaves behind. The chats shown above are closed by then.
    if (!pageThrough(QStringLiteral("bench-paged-before"), 500, nullptr))
        return 1;
    const int depth = 20000;
    std::vector<double> pageTimes;
    const double anonBefore = anonKiB();
    if (!pageThrough(QStringLiteral("bench-deep"), depth, &pageTimes))
        return 1;
    const double anonAfter = anonKiB();
    const int pages = int(pageTimes.size());
    const double shallowPage = median(std::vector<double>(pageTimes.begin(), pageTimes.begin() + 7));
    const double deepPage = median(std::vector<double>(pageTimes.end() - 7, pageTimes.end()));

    // ---- one_row_apply_5000
    // A send to a chat of 5,000 messages is confirmed; observers of the
    // store's notice apply it. The subject is the list, the reference a bare
    // table of the same 5,000 messages that finds the row by its id and
    // inserts the stored message. Both handle the same notice, one after the
    // other, each timed between the observer before it and the one after it,
    // so that both meet the machine in the same state.
    const QString big = QStringLiteral("bench-big");
    service.store().saveMessages(inChat(messages(5000), big), big, true);
    QList<Message> bareRows = service.store().messagesOrNil(big, 6000).value_or(QList<Message>());
    QHash<qint64, int> bareRowOf;
    for (int i = 0; i < int(bareRows.size()); ++i)
        bareRowOf.insert(bareRows.at(i).id, i);
    QElapsedTimer clock;
    clock.start();
    double noticeAt = 0, listAt = 0, bareAt = 0;
    QObject early, middle, bareContext, late;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(NotificationName::messagesDidChange, &early,
                   [&](const QVariantMap&) { noticeAt = clock.nsecsElapsed() / 1e3; });
    auto bigList = std::make_unique<ChatHistoryListController>(&service, big, kMe, std::nullopt, nullptr, 5000);
    bigList->setMaxRows(6000);
    bigList->start();
    bigList->setViewport(0, 300000, 700);
    center.observe(NotificationName::messagesDidChange, &middle,
                   [&](const QVariantMap&) { listAt = clock.nsecsElapsed() / 1e3; });
    center.observe(NotificationName::messagesDidChange, &bareContext, [&](const QVariantMap& info) {
        const QList<Message> stored = info.value(QStringLiteral("messages")).value<QList<Message>>();
        if (stored.isEmpty())
            return;
        const int at = bareRowOf.value(stored.first().id, int(bareRows.size()));
        bareRows.insert(at, stored.first());
    });
    center.observe(NotificationName::messagesDidChange, &late,
                   [&](const QVariantMap&) { bareAt = clock.nsecsElapsed() / 1e3; });
    std::vector<double> listTimes, bareTimes;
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
        listTimes.push_back(listAt - noticeAt);
        bareTimes.push_back(bareAt - listAt);
    }
    bigList.reset();
    const double listApply = median(listTimes);
    const double bareApply = median(bareTimes);
    const double applyRatio = listApply / bareApply;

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
    std::vector<double> cells, bareTexts;
    for (int r = 0; r < runs; ++r) {
        cells.push_back(firstFrameMs(engine,
                                     "Flickable { width: 600; height: 700; contentHeight: col.height\n"
                                     " Column { id: col; width: 600\n"
                                     "  Repeater { model: benchRows; delegate: MessageCell { width: 600; controller: benchRows } } } }"));
        bareTexts.push_back(firstFrameMs(engine,
                                         "Flickable { width: 600; height: 700; contentHeight: col.height\n"
                                         " Column { id: col; width: 600\n"
                                         "  Repeater { model: benchLabels; delegate: Text { width: 600 * 0.75 - 28;"
                                         " text: modelData; textFormat: Text.RichText; wrapMode: Text.Wrap;"
                                         " font.family: \"Inter\"; font.pixelSize: 16 } } } }"));
    }
    const double layoutRatio = median(cells) / median(bareTexts);

    std::printf("open_chat_100: screen %.1f ms, plain list %.1f ms\n", median(screen), median(plain));
    std::printf("first_open_chat: over the tabs, first opening %.1f ms, later ones %.1f ms\n", firstOpen,
                median(laterOpens));
    std::printf("page_at_depth_20000: %d pages, %.2f ms per page at depth 100, %.2f ms at depth %d\n", pages,
                shallowPage, deepPage, depth);
    std::printf("memory_after_leave: RssAnon %.0f KiB before opening, %.0f KiB after paging and closing\n",
                anonBefore, anonAfter);
    std::printf("one_row_apply_5000: list applying a confirmed send %.2f us, bare row applied %.2f us\n", listApply,
                bareApply);
    std::printf("row_layout: cells %.1f ms, bare texts %.1f ms\n", median(cells), median(bareTexts));
    std::printf("ratio open_chat_100 %.2f (target 4.0)\n", openRatio);
    std::printf("ratio first_open_chat %.2f (target 1.3)\n", firstOpenRatio);
    std::printf("ratio page_at_depth_20000 %.2f (target 1.5)\n", deepPage / shallowPage);
    std::printf("ratio one_row_apply_5000 %.2f (target 3.0)\n", applyRatio);
    std::printf("ratio memory_after_leave %.3f (target 1.05)\n", anonAfter / anonBefore);
    std::printf("ratio row_layout %.2f (target 3.0)\n", layoutRatio);
    return 0;
}
