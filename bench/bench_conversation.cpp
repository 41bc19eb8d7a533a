// The conversation screen against the plainest way to show the same texts:
//  - open_chat_100: the screen with 100 cached messages shown offscreen up to
//    its first frame, against a ListView of the same texts as plain Text rows;
//  - store_diff_5000: the list handling one append and one edit with 5,000
//    rows loaded (the store write itself excluded), against one bare read of
//    that window from the store;
//  - row_layout: 200 text rows (plain, long, quoted, forwarded, with links)
//    created and laid out at 600 px, against bare Texts with the same label
//    text, font and width.
// Each measure is the median of several runs. The last lines read
// "ratio <name> <value> (target <t>)".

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
#include "platform/log.h"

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Shows `body` in a 960x700 window and returns the milliseconds to its first frame.
double firstFrameMs(QQmlEngine& engine, const QByteArray& body, QQmlContext* context = nullptr) {
    QQmlComponent component(&engine);
    const QByteArray qml = QByteArray("import QtQuick\nimport QtQuick.Window\nimport Brelo.Core\n") + kBreloQmlImports +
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
    bool swapped = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
    window->show();
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = timer.nsecsElapsed() / 1e6;
    window->hide();
    obj.reset();
    QCoreApplication::processEvents();
    return ms;
}
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    const int runs = 7;

    ChatService service(dir.filePath(QStringLiteral("bench.sqlite")));
    service.store().setCurrentOwner(kMe);
    BreloApp app(&service);
    QmlSetup::registerTypes(app);
    ConversationQml::registerTypes(&service);
    QQmlEngine engine;
    QmlSetup::prepareEngine(engine);
    ConversationQml::prepareEngine(engine);

    // ---- open_chat_100
    service.store().saveMessages(messages(100), kChat, false);
    QStringList texts;
    for (const Message& m : messages(100))
        texts << *m.text;
    engine.rootContext()->setContextProperty(QStringLiteral("benchTexts"), texts);
    std::vector<double> screen, plain;
    for (int r = 0; r < runs; ++r) {
        screen.push_back(firstFrameMs(engine, "LiveChatView { anchors.fill: parent; chatId: \"bench-chat\"; chatName: \"Bench\" }"));
        plain.push_back(firstFrameMs(engine,
                                     "ListView { anchors.fill: parent; model: benchTexts; delegate: Text { width: 600;"
                                     " text: modelData; wrapMode: Text.Wrap; color: \"white\"; font.pixelSize: 16 } }"));
    }
    const double openRatio = median(screen) / median(plain);

    // ---- store_diff_5000
    const QString big = QStringLiteral("bench-big");
    {
        QList<Message> rows = messages(5000);
        for (Message& m : rows)
            m.chatId = big;
        service.store().saveMessages(rows, big, true);
    }
    std::vector<double> handled, bare;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        (void)service.store().messagesOrNil(big, 5000);
        bare.push_back(t.nsecsElapsed() / 1e6);

        // The writes alone, with nobody listening ...
        Message add = messages(1, 100000 + 2 * r).first();
        add.chatId = big;
        t.restart();
        service.store().saveMessages({add}, big, true);
        service.store().editMessage(big, 10, QStringLiteral("edited %1").arg(r), QStringLiteral("2024-05-01T11:00:00Z"));
        const double writes = t.nsecsElapsed() / 1e6;
        // ... and with the list of 5,000 rows handling both changes.
        ChatHistoryListController list(&service, big, kMe, std::nullopt, nullptr, 5000 + 2 * runs + 2);
        list.start();
        list.setViewport(0, 100000, 700);
        Message add2 = messages(1, 100001 + 2 * r).first();
        add2.chatId = big;
        t.restart();
        service.store().saveMessages({add2}, big, true);
        service.store().editMessage(big, 11, QStringLiteral("edited again %1").arg(r), QStringLiteral("2024-05-01T11:00:00Z"));
        const double withList = t.nsecsElapsed() / 1e6;
        handled.push_back(std::max(0.0, withList - writes) / 2);
    }
    const double diffRatio = median(handled) / median(bare);

    // ---- row_layout
    const QString rowsChat = QStringLiteral("bench-rows");
    {
        QList<Message> rows = messages(200, 1);
        for (Message& m : rows)
            m.chatId = rowsChat;
        service.store().saveMessages(rows, rowsChat, true);
    }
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
    std::printf("store_diff_5000: list handling %.2f ms per change, bare read %.2f ms\n", median(handled), median(bare));
    std::printf("row_layout: cells %.1f ms, bare texts %.1f ms\n", median(cells), median(bareTexts));
    std::printf("ratio open_chat_100 %.2f (target 3.0)\n", openRatio);
    std::printf("ratio store_diff_5000 %.2f (target 1.5)\n", diffRatio);
    std::printf("ratio row_layout %.2f (target 3.0)\n", layoutRatio);
    return 0;
}
