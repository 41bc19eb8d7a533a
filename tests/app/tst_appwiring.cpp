#include <QtTest>

#include "app/appwiring.h"
#include "app/breloapp.h"
#include "chat_service/chatservice.h"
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
    }

    void restoredSessionConnectsTheChatSocket() {
        const QJsonObject user = SessionFixture::signIn(server, QStringLiteral("wired"));
        const QString id = user.value(QStringLiteral("id")).toString();
        ChatService chat(env.path() + QStringLiteral("/chat.sqlite"));
        BreloApp app(&chat);
        AppWiring::connect(app, chat);
        QTRY_VERIFY_WITH_TIMEOUT(app.rootContent() == BreloApp::RootContent::MainTabs, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(chat.isConnected(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(openSockets(id), 1, 10000);
        QCOMPARE(chat.currentUserId(), id);
        // The chat list was fetched for that account.
        QTRY_VERIFY_WITH_TIMEOUT(!server.journal("GET", QStringLiteral("/api/chats")).isEmpty(), 10000);
    }
};

QTEST_MAIN(TestAppWiring)
#include "tst_appwiring.moc"
