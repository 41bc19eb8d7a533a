#include <QtTest>

#include "app/appwiring.h"
#include "app/breloapp.h"
#include "app/notificationmanager.h"
#include "calls/callservice.h"
#include "calls/webrtcclient.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

// The application object with the real chat engine: a stored session is
// restored and the chat socket opens as that account.
class TestAppWiring : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

    int openSockets(const QString& userId) {
        const QJsonObject c = server.control("POST", QStringLiteral("ws/connections"), {{QStringLiteral("user_id"), userId}});
        return c.value(QStringLiteral("open")).toArray().size();
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);
        WebRTCAudioSettings audio;
        audio.devices = WebRTCAudioSettings::Devices::TestTone;
        audio.localAddress = QStringLiteral("127.0.0.1");
        WebRTCClient::setAudioSettings(audio);
    }

    void restoredSessionConnectsTheChatSocket() {
        const QJsonObject user = SessionFixture::signIn(server, QStringLiteral("wired"));
        const QString id = user.value(QStringLiteral("id")).toString();
        ChatService chat(env.path() + QStringLiteral("/chat.sqlite"));
        BreloApp app(&chat);
        AppWiring::connect(app, chat);
        app.windowShown();  // the session's follow-ups wait for the window
        QTRY_VERIFY_WITH_TIMEOUT(app.rootContent() == BreloApp::RootContent::MainTabs, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(chat.isConnected(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(id), 1, 10000);
        QCOMPARE(chat.currentUserId(), id);
        // The chat list was fetched for that account.
        QTRY_VERIFY_WITH_TIMEOUT(!server.journal("GET", QStringLiteral("/api/chats")).isEmpty(), 10000);
        // The contact store synchronised with the service, once.
        QTRY_VERIFY_WITH_TIMEOUT(!server.journal("GET", QStringLiteral("/api/contacts")).isEmpty(), 10000);
        QTest::qWait(300);
        QCOMPARE(server.journal("GET", QStringLiteral("/api/contacts")).size(), 1);
    }

    // The running session's follow-ups: a notification click opens its chat
    // on the chats tab, the call service takes the socket's call events, and
    // signing out ends a running call over the leaving account's socket
    // before that socket closes.
    void sessionFollowUps() {
        server.reset();
        env.reset();
        const QString peer = SessionFixture::signIn(server, QStringLiteral("peer")).value("id").toString();
        const QString me = SessionFixture::signIn(server, QStringLiteral("caller")).value("id").toString();
        const QString chatId = ChatControls::idOf(ChatControls::createChat(server, QStringLiteral("private"), {me, peer}));
        ChatService chat(env.path() + QStringLiteral("/chat2.sqlite"));
        BreloApp app(&chat);
        AppWiring::connect(app, chat);
        app.windowShown();  // the stored session is read once the window is on screen
        QTRY_VERIFY_WITH_TIMEOUT(chat.isConnected(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(me), 1, 10000);

        app.appState()->setSelectedTab(AppState::Tab::Profile);
        emit NotificationManager::shared().openChatRequested(chatId);
        QCOMPARE(app.appState()->chatPushChatId(), chatId);
        QCOMPARE(app.appState()->selectedTab(), AppState::Tab::Chats);

        // Real time for the call: a loaded machine may take longer to build
        // the offer than a scaled ring timeout lasts.
        Clock::setScale(1.0);
        CallService& calls = CallService::shared();
        calls.startOutgoing(chatId, QStringLiteral("peer"));
        QTRY_COMPARE_WITH_TIMEOUT(ChatControls::frames(server, me, QStringLiteral("call_invite")).size(), 1, 15000);
        QVERIFY(calls.hasActiveCall());

        app.authService()->signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!chat.isConnected(), 10000);
        QVERIFY(!calls.hasActiveCall());
        QTRY_COMPARE_WITH_TIMEOUT(ChatControls::frames(server, me, QStringLiteral("call_hangup")).size(), 1, 10000);
        Clock::setScale(0.05);
    }
};

QTEST_MAIN(TestAppWiring)
#include "tst_appwiring.moc"
