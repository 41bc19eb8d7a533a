// The conversation screen rendered from the real QML against the live test
// service: a private chat with every kind of bubble and mark, a busy group,
// the reply and edit bars and the message menu. Pictures go to
// <build>/screenshots as conversation-<name>-<lang>.png.
#include <QtTest>

#include <QBuffer>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "conversation/conversationqml.h"
#include "conversation/livechatviewmodel.h"
#include "conversation/sendcontract.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "support/qmlscreen.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
QByteArray photoJpeg() {
    QImage image(640, 420, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 640, 420);
    g.setColorAt(0, QColor(255, 170, 90));
    g.setColorAt(0.55, QColor(220, 90, 120));
    g.setColorAt(1, QColor(70, 60, 160));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 240, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(460, 150), 60, 60);
    p.setBrush(QColor(40, 30, 70));
    p.drawPolygon(QPolygonF({QPointF(0, 420), QPointF(180, 230), QPointF(330, 420)}));
    p.drawPolygon(QPolygonF({QPointF(250, 420), QPointF(470, 260), QPointF(640, 420)}));
    p.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return jpeg;
}
}  // namespace

class TestConversationScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QString me, bob, carol, dave, direct, group;
    qint64 ownRead = 0, ownDelivered = 0, linkMessage = 0;

    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    LiveChatViewModel* viewModel() {
        QQuickItem* root = item(QStringLiteral("liveChatView"));
        return root ? root->property("viewModel").value<LiveChatViewModel*>() : nullptr;
    }
    void showChat(const QString& chatId, const QString& name) {
        const QByteArray body = "LiveChatView { objectName: \"liveChatView\"; anchors.fill: parent; chatId: \"" +
                                chatId.toUtf8() + "\"; chatName: \"" + name.toUtf8() + "\" }";
        QVERIFY(QmlScreen::show(*engine, window, body, QSize(960, 700), QStringLiteral("ConversationTest.qml")));
        QTRY_VERIFY(viewModel());
        QTRY_VERIFY(!viewModel()->appearanceRunning());
    }
    QImage grab(const QString& name) {
        return QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 600);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value("id").toString();
        carol = server.seedUser({{"email", "carol@example.test"}, {"username", "carol.m"}}).value("id").toString();
        dave = server.seedUser({{"email", "dave@example.test"}, {"first_name", "Dave"}, {"last_name", "Okafor"}})
                   .value("id").toString();
        me = SessionFixture::signIn(server, QStringLiteral("anna")).value("id").toString();
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        chat->setAccountId(me);
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::registerTypes(*app);
        ConversationQml::registerTypes(chat.get());
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        ConversationQml::prepareEngine(*engine);

        // A private chat with one of everything.
        direct = idOf(createChat(server, QStringLiteral("private"), {me, bob}));
        const auto post = [&](const QString& sender, const QString& text, const QJsonObject& extra = {}) {
            return postMessage(server, direct, sender, text, false, extra).value("id").toInteger();
        };
        const qint64 q = post(bob, QStringLiteral("Are we still on for Saturday? The forecast looks good."));
        post(me, QStringLiteral("Yes! I'll bring the tent and the little stove."), {{"reply_to_message_id", q}});
        post(bob, QStringLiteral("Route notes from Lena, she did it last spring."),
             {{"forwarded_from_name", "Lena Petrova"}});
        linkMessage = post(bob, QStringLiteral("Trail map: https://trails.example.org/ridge-loop and the parking at ridge-hut.org"));
        post(bob, QString(), {{"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/files/packing-list.pdf"},
                                                              {"type", "application/pdf"}, {"name", "packing-list.pdf"},
                                                              {"size", 248000}}}}});
        post(bob, QString(), {{"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/files/v1.m4a"},
                                                              {"type", "audio/m4a"}, {"name", "voice.m4a"},
                                                              {"size", 38000}, {"duration", 14.6}}}}});
        ownDelivered = post(me, QStringLiteral("Perfect, see you at 8 ⛺"));
        ownRead = ownDelivered - 1;
        server.control("POST", QStringLiteral("chats/member"),
                       {{"chat_id", direct}, {"user_id", bob}, {"last_read_id", ownRead}});

        // A busy group.
        group = idOf(createChat(server, QStringLiteral("group"), {me, bob, carol, dave}, {{"title", "Ridge hikers"}}));
        const QStringList lines{QStringLiteral("Who has the first-aid kit?"), QStringLiteral("I do, packed it yesterday."),
                                QStringLiteral("Weather check: clear until Sunday noon."),
                                QStringLiteral("Bringing spare headlamps for everyone."),
                                QStringLiteral("Can someone share the gpx file?"), QStringLiteral("On it.")};
        const QStringList senders{bob, carol, dave, carol, bob, dave};
        for (int round = 0; round < 5; ++round)
            for (int i = 0; i < lines.size(); ++i)
                postMessage(server, group, senders[i], lines[i], false);

        chat->connect(QString(), me);
        QTRY_VERIFY(chat->isConnected());
        QCoro::waitFor(chat->fetchChats());
        chat->pinMessage(direct, q, QStringLiteral("all"));
    }
    void cleanupTestCase() {
        window.reset();
        engine.reset();
    }

    void privateChat_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
        QTest::newRow("ja") << "ja";
    }
    void privateChat() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(direct, QStringLiteral("bob"));
        LiveChatViewModel* vm = viewModel();
        // A photo and a text still being sent, and one that failed.
        if (language == QLatin1String("en")) {
            QString clientId;
            chat->disconnect();
            auto photo = SendContract::sendPhoto(chat.get(), direct, photoJpeg(), QString(), &clientId);
            QTRY_VERIFY(vm->list()->count() >= 8);
            vm->setInputText(QStringLiteral("Will it rain?"));
            vm->sendMessage(false);
            QTRY_COMPARE(vm->list()->row(vm->list()->count() - 1).status, MessageRow::Status::Failed);
            chat->connect(QString(), me);
            QTRY_VERIFY(chat->isConnected());
        }
        vm->setInputText(QStringLiteral("Also, should I bring"));
        QTest::qWaitFor([&] { return item(QStringLiteral("pinnedBar"))->isVisible(); }, 2000);
        const QImage shot = grab(QStringLiteral("conversation-private"));
        QVERIFY(!shot.isNull());
        QCOMPARE(item(QStringLiteral("headerTitle"))->property("text").toString(), QStringLiteral("bob"));
    }

    void groupChat_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void groupChat() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(group, QStringLiteral("Ridge hikers"));
        LiveChatViewModel* vm = viewModel();
        QTRY_VERIFY(!vm->list()->memberNames().isEmpty());
        // Scrolled up, three messages of others arrive: the badge counts them.
        auto* list = item(QStringLiteral("messageList"));
        QVERIFY(list);
        list->setProperty("contentY", list->property("originY").toDouble() + 200);
        QTest::qWaitFor([&] { return vm->list()->scrollDownVisible(); }, 2000);
        for (const QString& sender : {bob, carol, dave})
            postMessage(server, group, sender, QStringLiteral("Meeting point moved to the north gate"), true);
        QTest::qWaitFor([&] { return vm->list()->unreadWhileScrolled() == 3; }, 3000);
        grab(QStringLiteral("conversation-group"));
    }

    void replyEditAndMenu_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void replyEditAndMenu() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat(direct, QStringLiteral("bob"));
        LiveChatViewModel* vm = viewModel();
        const QList<Message>& rows = vm->list()->messages();
        const auto find = [&](qint64 id) { return *std::find_if(rows.begin(), rows.end(), [id](const Message& m) { return m.id == id; }); };

        vm->reply(find(linkMessage));
        vm->setInputText(QStringLiteral("Saved the map, thanks"));
        QTRY_VERIFY(item(QStringLiteral("replyBar"))->isVisible());
        grab(QStringLiteral("conversation-reply"));
        vm->closeReply();
        vm->setInputText(QString());

        vm->edit(find(ownDelivered));
        QTRY_VERIFY(item(QStringLiteral("editBar"))->isVisible());
        grab(QStringLiteral("conversation-edit"));
        vm->closeEdit();

        // The menu of an incoming message, opened with the secondary button.
        auto* list = item(QStringLiteral("messageList"));
        QQuickItem* bubble = nullptr;
        for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
            if (row->property("messageId").toLongLong() == linkMessage)
                bubble = QmlScreen::findItem(row, QStringLiteral("bubble"));
        QVERIFY(bubble);
        const QPointF at = bubble->mapToScene(QPointF(bubble->width() * 0.6, bubble->height() / 2));
        QTest::mouseClick(window.get(), Qt::RightButton, Qt::NoModifier, at.toPoint());
        QTest::qWaitFor([&] { return item(QStringLiteral("messageMenu")) && item(QStringLiteral("messageMenu"))->isVisible(); }, 2000);
        grab(QStringLiteral("conversation-menu"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
    }
};

QTEST_MAIN(TestConversationScreens)
#include "tst_conversation_screens.moc"
