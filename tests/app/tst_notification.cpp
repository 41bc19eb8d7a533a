/*
 * Runs NotificationManager against a fake desktop notification service on a private D-Bus bus, so
 * that what crosses the bus can be checked. Each test gets a new fake and two new connections: one
 * exports the fake under the service's name and path, the other is given to the manager under
 * test. A typical test authorizes the manager, raises notifications, waits for notifyFinished or
 * for barrier(), then compares what the fake recorded with the manager's deliveredChats().
 * Authorizing has to come first, as an unauthorized manager raises nothing. The device token tests
 * go over HTTP to the test server and read its journal instead.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QtTest>

#include "platform/appstate.h"
#include "app/notificationmanager.h"
#include "app/shellchathooks.h"
#include "fakenotifications.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

class TestNotification : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    // Members are destroyed from the last to the first: the connections go before the fake they
    // export, and the bus goes after all three.
    PrivateBus bus;
    std::unique_ptr<FakeNotifications> fake;
    std::unique_ptr<QDBusConnection> serviceSide;
    std::unique_ptr<QDBusConnection> clientSide;
    // Counts the calls of init(), so every test and every data row gets connection names of its
    // own: service1 and client1, then service2 and client2.
    int connections = 0;

    // The object is exported before the name is claimed, so whoever sees the name finds an object
    // that answers. If the export fails, the name is not claimed. permission() calls this again to
    // bring the service back.
    bool registerFake() {
        return serviceSide->registerObject(NotificationManager::kPath, fake.get(),
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
               serviceSide->registerService(NotificationManager::kService);
    }
    // Every call the client made before this one has reached the service.
    void barrier() {
        // D-Bus keeps the order of messages from one connection to one receiver, so once this
        // query is answered, the calls sent earlier on clientSide have been delivered too. A call
        // the manager sends only later is not covered.
        QDBusMessage ping = QDBusMessage::createMethodCall(NotificationManager::kService, NotificationManager::kPath,
                                                           QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("GetServerInformation"));
        QDBusPendingCallWatcher watcher(clientSide->asyncCall(ping));
        QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
        // The reply may be in already; otherwise the event loop runs for up to 5 s. An error reply
        // finishes the watcher as well: what counts here is the order, not the answer.
        QVERIFY(watcher.isFinished() || done.wait(5000));
    }
    // waitFor runs the event loop until the coroutine ends, which also lets the fake, living in
    // this same thread, answer the manager.
    void authorize(NotificationManager& manager) { QVERIFY(QCoro::waitFor(manager.requestAuthorization())); }
    // Raises one notification and returns its id as the fake recorded it, or 0 if notifyFinished
    // does not come within 5 s or nothing was recorded. Taking the last id is right only while no
    // other notification is on its way.
    uint raise(NotificationManager& manager, const QString& chatId, const QString& body = QStringLiteral("hi")) {
        QSignalSpy finished(&manager, &NotificationManager::notifyFinished);
        manager.notifyMessage(chatId, QStringLiteral("Ann"), body, false);
        if (!finished.wait(5000))
            return 0;
        return fake->order.isEmpty() ? 0 : fake->order.last();
    }

private slots:
    void initTestCase() {
        // A skip in initTestCase skips the whole class, so a machine without the daemon reports no
        // failures.
        if (!bus.start())
            QSKIP("no dbus-daemon to run a private bus");
        QVERIFY(server.start());
    }
    void init() {
        env.reset();
        server.reset();
        ++connections;
        // The previous fake is destroyed here while the previous serviceSide still exists;
        // cleanup() has taken it off the bus by then.
        fake = std::make_unique<FakeNotifications>();
        serviceSide = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("service%1").arg(connections)));
        clientSide = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("client%1").arg(connections)));
        QVERIFY(serviceSide->isConnected());
        QVERIFY(clientSide->isConnected());
        QVERIFY(registerFake());
    }
    // Undoes registerFake(), the name first. permission() also calls it in mid-test to make the
    // service vanish, so it may run with nothing registered; the results are not looked at.
    void cleanup() {
        serviceSide->unregisterService(NotificationManager::kService);
        serviceSide->unregisterObject(NotificationManager::kPath);
    }

    void guards_data() {
        QTest::addColumn<QVariant>("enabled");  // invalid: not stored
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<QString>("openChat");  // empty: none
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("raised");
        QTest::newRow("switch never set") << QVariant() << true << "" << false << true;
        QTest::newRow("switch on") << QVariant(true) << true << "" << false << true;
        QTest::newRow("switch off") << QVariant(false) << true << "" << false << false;
        // Stored text does not count as a switch turned off: even "no" leaves notifications on.
        QTest::newRow("switch holds text") << QVariant(QStringLiteral("no")) << true << "" << false << true;
        QTest::newRow("not allowed") << QVariant() << false << "" << false << false;
        QTest::newRow("this chat is open") << QVariant() << true << "c1" << false << false;
        QTest::newRow("another chat is open") << QVariant() << true << "c2" << false << true;
        // Silent concerns the sound alone; the notification is still raised.
        QTest::newRow("silent") << QVariant() << true << "" << true << true;
    }
    void guards() {
        QFETCH(QVariant, enabled);
        QFETCH(bool, authorized);
        QFETCH(QString, openChat);
        QFETCH(bool, silent);
        QFETCH(bool, raised);
        // An invalid value leaves the key out altogether, so the manager meets a missing setting
        // and not a stored false.
        if (enabled.isValid())
            UserDefaults::standard().setValue(QStringLiteral("brelo_notifications"), enabled);
        NotificationManager manager(*clientSide);
        if (authorized)
            authorize(manager);
        if (!openChat.isEmpty())
            manager.setActiveChatId(openChat);

        // The message goes through the notifier and not straight to the manager, so its passing on
        // of the chat, the texts and the silent flag is tested too. It is always for c1: with c1
        // open it is held back, with c2 open it is raised.
        ShellChatNotifier hooks(&manager);
        QCOMPARE(hooks.activeChatId(), openChat.isEmpty() ? std::nullopt : std::optional<QString>(openChat));
        hooks.notifyMessage(QStringLiteral("c1"), QStringLiteral("Ann"), QStringLiteral("Hello"), silent);
        // A row that expects nothing has no signal to wait for; the barrier gives the moment at
        // which a call already sent would have been counted.
        barrier();
        QCOMPARE(fake->order.size(), raised ? 1 : 0);
        if (!raised)
            return;
        // The fake records the request when the call arrives, but the manager learns the id only
        // from the reply, hence the retry.
        QTRY_COMPARE(manager.deliveredChats().value(fake->order.first()), QStringLiteral("c1"));
        const FakeNotifications::Request& r = fake->requests.value(fake->order.first());
        QCOMPARE(r.summary, QStringLiteral("Ann"));
        QCOMPARE(r.body, QStringLiteral("Hello"));
        // 0 asks for a new notification instead of replacing one on show.
        QCOMPARE(r.replacesId, 0u);
        QVERIFY(r.actions.contains(QStringLiteral("default")));
        // The two sound hints exclude each other: a silent message sets suppress-sound and carries
        // no sound-name, any other names a sound. A missing hint reads as false.
        QCOMPARE(r.hints.value(QStringLiteral("suppress-sound")).toBool(), silent);
        QCOMPARE(r.hints.contains(QStringLiteral("sound-name")), !silent);
    }

    void twoMessagesOfOneChat() {
        NotificationManager manager(*clientSide);
        authorize(manager);
        const uint a = raise(manager, QStringLiteral("c1"));
        const uint b = raise(manager, QStringLiteral("c1"));
        // The second message must not take over the first one's id: both stay on show, and both
        // map to c1.
        QVERIFY(a && b && a != b);
        QCOMPARE(manager.deliveredChats().value(a), QStringLiteral("c1"));
        QCOMPARE(manager.deliveredChats().value(b), QStringLiteral("c1"));
    }

    void markupInTheBody_data() {
        QTest::addColumn<bool>("serviceReadsMarkup");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain service") << false << "<b>5 > 3</b> & co";
        QTest::newRow("markup service") << true << "&lt;b&gt;5 &gt; 3&lt;/b&gt; &amp; co";
    }
    void markupInTheBody() {
        QFETCH(bool, serviceReadsMarkup);
        QFETCH(QString, shown);
        // Set before the manager exists, so it holds whenever the manager asks for the
        // capabilities.
        if (serviceReadsMarkup)
            fake->capabilities << QStringLiteral("body-markup");
        NotificationManager manager(*clientSide);
        authorize(manager);
        const uint id = raise(manager, QStringLiteral("c1"), QStringLiteral("<b>5 > 3</b> & co"));
        QVERIFY(id);
        QCOMPARE(fake->requests.value(id).body, shown);
    }

    // Under the passcode lock the notification names neither the sender nor
    // the text; it still belongs to its chat. Lifted, they show again.
    void lockHidesSenderAndText() {
        NotificationManager manager(*clientSide);
        authorize(manager);
        manager.setHidesContent(true);
        QSignalSpy finished(&manager, &NotificationManager::notifyFinished);
        manager.notifyMessage(QStringLiteral("c1"), QStringLiteral("Ann Lee"), QStringLiteral("PIN is 4711"), false);
        QVERIFY(finished.wait(5000));
        const uint hidden = fake->order.last();
        const FakeNotifications::Request& r = fake->requests.value(hidden);
        QCOMPARE(r.summary, QStringLiteral("Brelo"));
        QCOMPARE(r.body, L10n::shared().localized(QStringLiteral("new_message")));
        QVERIFY(!r.summary.contains(QStringLiteral("Ann")) && !r.body.contains(QStringLiteral("4711")));
        // Only the shown text is neutral; the id still maps to the chat.
        QTRY_COMPARE(manager.deliveredChats().value(hidden), QStringLiteral("c1"));

        manager.setHidesContent(false);
        const uint shown = raise(manager, QStringLiteral("c1"), QStringLiteral("PIN is 4711"));
        QCOMPARE(fake->requests.value(shown).summary, QStringLiteral("Ann"));
        QCOMPARE(fake->requests.value(shown).body, QStringLiteral("PIN is 4711"));
    }

    // The lock coming on withdraws whatever still shows a sender and a text,
    // also one the service was raising at that moment; what was raised
    // under the lock stays, also when the lock is announced again or lifted.
    void lockWithdrawsWhatIsShown() {
        NotificationManager manager(*clientSide);
        authorize(manager);
        const uint a = raise(manager, QStringLiteral("a"));
        const uint b = raise(manager, QStringLiteral("b"));
        QVERIFY(a && b);
        QSignalSpy finished(&manager, &NotificationManager::notifyFinished);
        // Sent while the lock is off, so it carries the full text. No event loop runs before the
        // next line, so the manager does not know the id yet and can close this one only after the
        // reply.
        manager.notifyMessage(QStringLiteral("c"), QStringLiteral("Ann"), QStringLiteral("PIN is 4711"), false);
        manager.setHidesContent(true);  // before the service has answered
        QVERIFY(finished.wait(5000));
        const uint inFlight = fake->order.last();
        QCOMPARE(fake->requests.value(inFlight).body, QStringLiteral("PIN is 4711"));
        barrier();
        // The order of closing does not matter, so it is sorted away; the expected list relies on
        // ids that rise in the order of raising.
        std::sort(fake->closed.begin(), fake->closed.end());
        QCOMPARE(fake->closed, (QList<uint>{a, b, inFlight}));
        QVERIFY(manager.deliveredChats().isEmpty());

        const uint neutral = raise(manager, QStringLiteral("a"), QStringLiteral("PIN is 4711"));
        QCOMPARE(fake->requests.value(neutral).summary, QStringLiteral("Brelo"));
        manager.setHidesContent(true);
        manager.setHidesContent(false);
        barrier();
        // Still the three from before: a, b and the one in flight. Neither the repeated lock nor
        // its lifting closed the neutral one.
        QCOMPARE(fake->closed.size(), 3);
        QCOMPARE(manager.deliveredChats().keys(), QList<quint32>{neutral});
    }

    void clickOpensThatChat() {
        AppState state;
        // Starts on another tab, so the switch to Chats at the end can be seen.
        state.setSelectedTab(AppState::Tab::Profile);
        NotificationManager manager(*clientSide);
        manager.setAppState(&state);
        authorize(manager);
        const uint mine = raise(manager, QStringLiteral("chat-7"));
        QVERIFY(mine);

        QObject context;
        QStringList posted;
        NotificationCenter::defaultCenter().observe(NotificationName::openChatFromNotification, &context,
                                                    [&](const QVariantMap& info) {
                                                        posted << info.value(QStringLiteral("chatId")).toString();
                                                    });
        QSignalSpy requested(&manager, &NotificationManager::openChatRequested);

        // Another application's notification, and another action: nothing.
        emit fake->ActionInvoked(mine + 100, QStringLiteral("default"));
        emit fake->ActionInvoked(mine, QStringLiteral("reply"));
        emit fake->ActionInvoked(mine, QStringLiteral("default"));
        // Signals arrive in the order sent, so by the time the valid click is reported, the
        // foreign id and the other action have been handled. Had either opened a chat, the count
        // below would be above 1; the short wait leaves room for a late extra one.
        QVERIFY(requested.wait(5000));
        QTest::qWait(50);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested.first().first().toString(), QStringLiteral("chat-7"));
        QCOMPARE(posted, QStringList{QStringLiteral("chat-7")});
        QCOMPARE(state.selectedTab(), AppState::Tab::Chats);
    }

    void openingAChatClosesOnlyItsNotifications() {
        NotificationManager manager(*clientSide);
        authorize(manager);
        // Chat b is raised between the two of a, so closing merely the latest, or a run of
        // neighbours, would not pass.
        const uint a1 = raise(manager, QStringLiteral("a"));
        const uint b1 = raise(manager, QStringLiteral("b"));
        const uint a2 = raise(manager, QStringLiteral("a"));
        QVERIFY(a1 && b1 && a2);

        manager.clearNotifications(QStringLiteral("a"));
        barrier();
        std::sort(fake->closed.begin(), fake->closed.end());
        QCOMPARE(fake->closed, (QList<uint>{a1, a2}));
        QCOMPARE(manager.deliveredChats().keys(), QList<quint32>{b1});

        // Closed by the user on the desktop: forgotten, so it is not closed again.
        emit fake->NotificationClosed(b1, 2);
        QTRY_VERIFY(manager.deliveredChats().isEmpty());
        manager.clearNotifications(QStringLiteral("b"));
        barrier();
        // Still a1 and a2 alone: with b1 forgotten, clearing b has nothing to close.
        QCOMPARE(fake->closed.size(), 2);
    }

    void activeChatClearsOnlyForItsOwnChat() {
        NotificationManager manager(*clientSide);
        manager.setActiveChatId(QStringLiteral("a"));
        // Clearing with another chat's id does nothing, so a screen that closes late cannot wipe
        // the id of the chat opened after it.
        manager.clearActiveChatId(QStringLiteral("b"));
        QCOMPARE(manager.activeChatId(), std::optional<QString>(QStringLiteral("a")));
        manager.clearActiveChatId(QStringLiteral("a"));
        QCOMPARE(manager.activeChatId(), std::nullopt);
    }

    void permission() {
        NotificationManager manager(*clientSide);
        QSignalSpy registration(&manager, &NotificationManager::remoteRegistrationRequested);
        LogCapture log;

        // No service on the bus: refused, nothing logged.
        cleanup();
        QCOMPARE(QCoro::waitFor(manager.requestAuthorization()), false);
        QVERIFY(!manager.authorized());
        QVERIFY(log.linesIn(QStringLiteral("ui")).isEmpty());
        QCOMPARE(registration.size(), 0);

        // The service appears: allowed once asked again, and a token is wanted.
        QVERIFY(registerFake());
        // A refresh is enough to notice the service; it also asks for the remote registration,
        // which the refusal above did not.
        QCoro::waitFor(manager.refreshAuthorizationStatus());
        QVERIFY(manager.authorized());
        QCOMPARE(registration.size(), 1);

        // A failing query is logged and changes nothing.
        fake->failQueries = true;
        // The result tells of this one attempt, while authorized() keeps the last known state. A
        // failing service is thus told apart from an absent one, which does withdraw the
        // permission below.
        QCOMPARE(QCoro::waitFor(manager.requestAuthorization()), false);
        QVERIFY(manager.authorized());
        QVERIFY(log.contains(QStringLiteral("ui"), QtCriticalMsg,
                             QStringLiteral("Notifications: auth error refused by the test")));
        fake->failQueries = false;

        // The service goes away: no longer allowed at the next refresh.
        cleanup();
        QCoro::waitFor(manager.refreshAuthorizationStatus());
        QVERIFY(!manager.authorized());
    }

    void deviceTokenReachesServiceButNeverTheLog() {
        SessionFixture::signIn(server, QStringLiteral("pusher"));
        const QByteArray token = QByteArray::fromHex("0aff00112233445566778899aabbccddeeff0123456789abcdef0011223344ff");
        const QString hex = QStringLiteral("0aff00112233445566778899aabbccddeeff0123456789abcdef0011223344ff");
        NotificationManager manager(*clientSide);
        LogCapture log;

        QSignalSpy done(&manager, &NotificationManager::deviceTokenRegistrationFinished);
        manager.setDeviceToken(token);
        QVERIFY(done.wait(10000));
        const QJsonArray posts = server.journal("POST", QStringLiteral("/api/push/token"));
        QCOMPARE(posts.size(), 1);
        const QJsonObject sent = QJsonDocument::fromJson(SessionFixture::body(posts.first().toObject())).object();
        // The whole object is compared, so a further field in the body would fail the test too.
        QCOMPARE(sent, (QJsonObject{{QStringLiteral("token"), hex}, {QStringLiteral("platform"), QStringLiteral("ios")}}));

        // A failed request is logged, still without the token.
        APIClient::deleteTokens(APIClient::activeAccountId());
        manager.setDeviceToken(token);
        // The finished signal comes for a failed registration as well; the spy already holds the
        // first one, so 2 means this attempt has ended.
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 10000);
        QVERIFY(log.containsPart(QStringLiteral("ui"), QStringLiteral("Push token register failed: ")));

        // With no lines captured, the loop below would pass without having checked anything.
        QVERIFY(!log.lines().isEmpty());
        for (const LogCapture::Line& line : log.lines()) {
            // Looks for the first and the last 12 hex digits and not the whole token, so a
            // shortened one is found as well, in either case of letters.
            QVERIFY2(!line.text.contains(hex.left(12), Qt::CaseInsensitive), qPrintable(line.text));
            QVERIFY2(!line.text.contains(hex.right(12), Qt::CaseInsensitive), qPrintable(line.text));
        }
    }

    void shortTokenIsSentAsLowerCaseHex() {
        SessionFixture::signIn(server, QStringLiteral("pusher2"));
        NotificationManager manager(*clientSide);
        QSignalSpy done(&manager, &NotificationManager::deviceTokenRegistrationFinished);
        // The length is given, so exactly two bytes go in. 0x0a must keep its leading zero and
        // 0xff becomes lower case: "0aff", where unpadded digits would give "aff".
        manager.setDeviceToken(QByteArray("\x0a\xff", 2));
        QVERIFY(done.wait(10000));
        const QJsonArray posts = server.journal("POST", QStringLiteral("/api/push/token"));
        QCOMPARE(posts.size(), 1);
        const QJsonObject sent = QJsonDocument::fromJson(SessionFixture::body(posts.first().toObject())).object();
        QCOMPARE(sent.value(QStringLiteral("token")).toString(), QStringLiteral("0aff"));
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestNotification)
#include "tst_notification.moc"
#include "moc_fakenotifications.cpp"
