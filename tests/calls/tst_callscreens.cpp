// The call screen and the minimised call bar from the real QML, over the
// signed-in shell: controls, the clock, and pictures in
// <build>/screenshots.
#include <QtTest>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "app/breloapp.h"
#include "app/fontsetup.h"
#include "app/qmlsetup.h"
#include "calls/callservice.h"
#include "calls/callsqml.h"
#include "calls/fakecallclient.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "session/accountmanager.h"
#include "session/authservice.h"
#include "settings/passcodemanager.h"
#include "support/bidinames.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testpictures.h"
#include "support/testserver.h"

#include "brelo_qmlplugins.h"

namespace {
const QString kOffer = fakeDescription(QStringLiteral("r1"));
const QString kIncomingId = QStringLiteral("5B2E3F4A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
// The window's root scene: the signed-in tabs with both call layers over them.
const QByteArray kScene = "RootScene { anchors.fill: parent }";
// A call's first steps (the servers asked, its screen made the first time)
// on a machine that may be starved.
constexpr int kStepMs = 30000;
}  // namespace

class TestCallScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    FakeClientFactory clients;
    QStringList sent;
    QString annaChat;  // a private chat with Anna, who has a picture
    int annaMessages = 0;

    CallService& call() { return CallService::shared(); }
    FakeCallClient* client() { return qobject_cast<FakeCallClient*>(call().client()); }
    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    bool shown(const QString& name) {
        QQuickItem* it = item(name);
        if (!it || !it->isVisible())
            return false;
        for (QQuickItem* p = it; p; p = p->parentItem())
            if (p->opacity() < 0.99 || !p->isVisible())
                return false;
        return true;
    }
    QString text(const QString& name) {
        QQuickItem* it = item(name);
        return it ? it->property("text").toString() : QStringLiteral("<missing>");
    }
    void click(const QString& name) {
        QQuickItem* target = item(name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY2(QmlScreen::clickWhenStill(target), qPrintable(name));
    }
    void clickVisible(const QString& name) {
        QQuickItem* target = visibleItem(name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY2(QmlScreen::clickWhenStill(target), qPrintable(name));
    }
    QImage grab(const QString& name) { return QmlScreen::grab(window.get(), name, 450); }
    // The named item that shows, where several screens have one (each tab's stack).
    QQuickItem* visibleItem(const QString& name, QQuickItem* under = nullptr) {
        if (!under)
            under = window->contentItem();
        if (!under->isVisible() || under->opacity() < 0.99)
            return nullptr;
        if (under->objectName() == name)
            return under;
        for (QQuickItem* child : under->childItems())
            if (QQuickItem* found = visibleItem(name, child))
                return found;
        return nullptr;
    }
    static QRectF sceneRect(QQuickItem* it) { return it->mapRectToScene(QRectF(0, 0, it->width(), it->height())); }
    // The part of the item that is drawn: its rectangle cut by every
    // ancestor that clips.
    static QRectF drawnRect(QQuickItem* it) {
        QRectF drawn = sceneRect(it);
        for (QQuickItem* p = it->parentItem(); p; p = p->parentItem())
            if (p->clip())
                drawn &= sceneRect(p);
        return drawn;
    }
    // The visible items whose object name is `name`.
    QList<QQuickItem*> shownItems(const QString& name, QQuickItem* under = nullptr) {
        QList<QQuickItem*> found;
        if (!under)
            under = window->contentItem();
        if (!under->isVisible() || under->opacity() < 0.01)
            return found;
        if (under->objectName() == name)
            found << under;
        for (QQuickItem* child : under->childItems())
            found << shownItems(name, child);
        return found;
    }
    QRectF sceneRect(const QString& name) {
        QQuickItem* it = visibleItem(name) ? visibleItem(name) : item(name);
        return it ? it->mapRectToScene(QRectF(0, 0, it->width(), it->height())) : QRectF();
    }
    // Whether the window's keyboard focus is on or under the named item.
    bool focusIn(const QString& name) {
        for (QQuickItem* it = window->activeFocusItem(); it; it = it->parentItem())
            if (it->objectName() == name)
                return true;
        return false;
    }
    // A running call clock past its first second ("00:01", or later when the
    // machine kept the test waiting).
    static bool clockMoved(const QString& clock) {
        static const QRegularExpression running(QStringLiteral("^00:(0[1-9]|[1-5][0-9])$"));
        return running.match(clock).hasMatch();
    }

    QCoro::Task<int> verify(QString email, QString code) {
        const AuthResult<bool> r = co_await app->authService()->verifyCode(email, code);
        co_return r.ok() ? (r.value() ? 1 : 0) : -1;
    }
    void signIn() {
        const QString email = QStringLiteral("mira@example.test");
        QVERIFY(QCoro::waitFor(app->authService()->sendCode(email)).ok());
        const int verified = QCoro::waitFor(verify(email, server.lastCode(email)));
        QVERIFY(verified >= 0);
        if (verified == 1)
            QVERIFY(QCoro::waitFor(app->authService()->setUsername(QStringLiteral("mira"))).ok());
        QTRY_VERIFY(app->authService()->isAuthenticated());
    }
    void endCall() {
        call().performEnd(false);
        QTRY_COMPARE(call().phase(), CallService::Idle);
        call().setMinimized(false);
    }
    void ringIn(const QString& name = QStringLiteral("anna maria smith")) {
        call().onCallIncoming(kIncomingId, QStringLiteral("chat-1"), QStringLiteral("u-2"), name, kOffer, false);
        QTRY_VERIFY_WITH_TIMEOUT(client() && client()->calls.size() >= 1, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("callView")), kStepMs);
    }
    void placeCall(const QString& name = QStringLiteral("Boris Pasternak"), const QString& chatId = QStringLiteral("chat-1")) {
        call().startOutgoing(chatId, name);
        QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("callView")), kStepMs);
    }
    // Connected a little over a second ago, so the clock has moved.
    void connect(const QString& name = QStringLiteral("Boris Pasternak"), const QString& chatId = QStringLiteral("chat-1")) {
        placeCall(name, chatId);
        QTRY_VERIFY_WITH_TIMEOUT(sent.contains(QStringLiteral("call_invite")), kStepMs);
        call().onCallAnswered(*call().callId(), fakeDescription(QStringLiteral("r1")));
        QTRY_VERIFY_WITH_TIMEOUT(client()->calls.last().startsWith(QStringLiteral("remote answer")), kStepMs);
        client()->report(IceConnectionState::Connected);
        QCOMPARE(call().phase(), CallService::Active);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // Real lengths: a first call rings long enough for its screen to be
        // made on a starved machine, and a failed call's screen stays its
        // 3 s, long enough for the checks and the pictures.
        Clock::setScale(1.0);
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        call().setClientFactory(clients.factory());
        call().setFrameSink([this](const QJsonObject& f) { sent << f.value(QStringLiteral("type")).toString(); });
        signIn();
        // Anna has a profile picture; the call screen shows it.
        const QString mira = app->authService()->currentUserId();
        const QString anna = server.seedUser({{"email", "anna@example.test"}, {"username", "anna"},
                                              {"first_name", "Anna"}, {"last_name", "Kowalska"}})
                                 .value("id")
                                 .toString();
        server.control("POST", QStringLiteral("user_picture"),
                       {{"user_id", anna},
                        {"kind", "avatar"},
                        {"data_b64", QString::fromLatin1(TestPictures::gradient("A", QColor(236, 72, 153),
                                                                                QColor(249, 115, 22), {480, 480}, 220)
                                                             .toBase64())}});
        annaChat = ChatControls::idOf(ChatControls::createChat(server, QStringLiteral("private"), {mira, anna}));
        QCoro::waitFor(chat->fetchChats());
        call().attach(chat.get());  // as the shell does when the tabs appear
        QmlScreen::failOnQmlWarnings();
        QVERIFY(QmlScreen::show(*engine, window, kScene, QSize(480, 820), QStringLiteral("CallScreenTest.qml")));
        QTRY_VERIFY(item(QStringLiteral("mainTabView")));
    }
    void init() {
        QmlScreen::failOnQmlWarnings();
        L10n::shared().setLanguage(QStringLiteral("en"));
        clients.noMicrophone = clients.noSoundOutput = false;
        sent.clear();
    }
    void cleanup() { endCall(); }
    void cleanupTestCase() {
        window.reset();
        engine.reset();
    }

    void incoming_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("status");
        QTest::newRow("en") << "en" << "Incoming call";
        QTest::newRow("ru") << "ru" << "Входящий звонок";
    }
    void incoming() {
        QFETCH(QString, lang);
        QFETCH(QString, status);
        L10n::shared().setLanguage(lang);
        ringIn();
        QCOMPARE(text("callInitials"), QStringLiteral("AM"));
        QCOMPARE(text("callPeerName"), BidiNames::shown(QStringLiteral("anna maria smith")));
        QCOMPARE(text("callStatus"), status);
        QVERIFY(!shown("callNote"));
        // Ringing in: decline and accept, no minimise.
        QVERIFY(shown("callRingingControls"));
        QVERIFY(!shown("callControls"));
        QVERIFY(!shown("callMinimizeButton"));
        QCOMPARE(item("callRingingControls")->property("spacing").toInt(), 80);
        // Escape does not hide a ringing call.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(!call().isMinimized());
        grab("call-incoming-" + lang);
    }

    void acceptAndDecline() {
        ringIn();
        click("callAcceptButton");
        QCOMPARE(call().phase(), CallService::Connecting);
        QTRY_COMPARE(sent, QStringList{"call_answer"});
        QTRY_VERIFY(shown("callControls"));
        QCOMPARE(text("callStatus"), QStringLiteral("Connecting…"));
        endCall();

        sent.clear();
        ringIn(QString());
        QCOMPARE(text("callInitials"), QStringLiteral("?"));
        QCOMPARE(text("callPeerName"), QStringLiteral("Call"));
        // The language follows at once, fallback name included.
        L10n::shared().setLanguage(QStringLiteral("ru"));
        QCOMPARE(text("callPeerName"), QStringLiteral("Звонок"));
        QCOMPARE(text("callStatus"), QStringLiteral("Входящий звонок"));
        click("callDeclineButton");
        QCOMPARE(sent, QStringList{"call_decline"});
        QCOMPARE(call().phase(), CallService::Ended);
        // The screen fades out with the call.
        QTRY_VERIFY(!item("callView"));
    }

    void outgoing_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("status");
        QTest::newRow("en") << "en" << "Calling…";
        QTest::newRow("ru") << "ru" << "Вызов…";
    }
    void outgoing() {
        QFETCH(QString, lang);
        QFETCH(QString, status);
        L10n::shared().setLanguage(lang);
        clients.holdNew = true;  // the offer is still being made
        placeCall();
        clients.holdNew = false;
        QCOMPARE(text("callStatus"), status);
        QCOMPARE(text("callInitials"), QStringLiteral("BP"));
        QVERIFY(shown("callControls"));
        QVERIFY(shown("callMinimizeButton"));
        QCOMPARE(item("callControls")->property("spacing").toInt(), 36);
        grab("call-outgoing-" + lang);
    }

    void active_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    // The peer of a chat with a picture: the picture over the initials.
    void active() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        connect(QStringLiteral("Anna Kowalska"), annaChat);
        QVERIFY(call().peerAvatarUrl().endsWith("/480.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(item("callAvatarPicture")->property("ready").toBool(), 15000);
        QCOMPARE(text("callInitials"), QStringLiteral("AK"));
        // The clock starts at zero (a slow frame may already show the first second)
        // and runs in whole seconds.
        QVERIFY2(text("callStatus") == QStringLiteral("00:00") || text("callStatus") == QStringLiteral("00:01"),
                 qPrintable(text("callStatus")));
        QTRY_VERIFY_WITH_TIMEOUT(clockMoved(text("callStatus")), 5000);
        // Mute: flag, track and the crossed-out microphone.
        click("callMuteButton");
        QVERIFY(call().isMuted());
        QVERIFY(!client()->enabled);
        QCOMPARE(item("callMuteButton")->property("symbol").toString(), QStringLiteral("mic.slash.fill"));
        grab("call-active-" + lang);
        click("callMuteButton");
        QVERIFY(!call().isMuted());
        QVERIFY(client()->enabled);
        // Loudspeaker: flag, client and symbol; the icon's colour stays.
        const QColor tint = item("callSpeakerButton")->property("tint").value<QColor>();
        click("callSpeakerButton");
        QVERIFY(call().isSpeaker());
        QVERIFY(client()->speaker);
        QCOMPARE(item("callSpeakerButton")->property("symbol").toString(), QStringLiteral("speaker.wave.3.fill"));
        QCOMPARE(item("callSpeakerButton")->property("tint").value<QColor>(), tint);
        click("callSpeakerButton");
        QVERIFY(!call().isSpeaker());
        QVERIFY(!client()->speaker);
        // Hang up.
        click("callHangUpButton");
        QCOMPARE(sent.last(), QStringLiteral("call_hangup"));
        QCOMPARE(call().phase(), CallService::Ended);
    }

    // A connection time after the tick shows 00:00; an hour in, 62:05.
    void clockFromConnectionTime() {
        connect();
        QQuickItem* view = item("callView");
        const QDateTime now = QDateTime::currentDateTime();
        view->setProperty("now", now.addSecs(-30));
        QCOMPARE(text("callStatus"), QStringLiteral("00:00"));
        view->setProperty("now", call().connectedAtValue().addSecs(3725));
        QCOMPARE(text("callStatus"), QStringLiteral("62:05"));
    }

    void minimized_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("calling");
        QTest::addColumn<QString>("connecting");
        QTest::newRow("en") << "en" << "Calling…" << "Connecting…";
        QTest::newRow("ru") << "ru" << "Вызов…" << "Соединение…";
    }
    void minimized() {
        QFETCH(QString, lang);
        QFETCH(QString, calling);
        QFETCH(QString, connecting);
        L10n::shared().setLanguage(lang);
        clients.holdNew = true;
        placeCall(QStringLiteral("Anna Maria Smith-Kowalczyk from the design team"));
        clients.holdNew = false;
        click("callMinimizeButton");
        QVERIFY(call().isMinimized());
        QTRY_VERIFY(shown("minimizedCallBar"));
        QTRY_VERIFY(!item("callView"));
        QVERIFY(shown("mainTabView"));
        QCOMPARE(text("minimizedCallStatus"), calling);
        QVERIFY(!shown("minimizedCallDevices"));
        // A long name is cut to one line and leaves room for the status.
        QQuickItem* name = item("minimizedCallName");
        QVERIFY(name->property("truncated").toBool());
        QVERIFY(name->mapToScene(QPointF(name->width(), 0)).x() <
                item("minimizedCallStatus")->mapToScene(QPointF(0, 0)).x());
        // Answered, then connected: the clock.
        QTRY_VERIFY(client());
        client()->hold = false;
        client()->release();
        QTRY_VERIFY(sent.contains("call_invite"));
        call().onCallAnswered(*call().callId(), fakeDescription(QStringLiteral("r1")));
        QCOMPARE(text("minimizedCallStatus"), connecting);
        QTRY_VERIFY(client()->calls.last().startsWith("remote answer"));
        client()->report(IceConnectionState::Connected);
        QCOMPARE(text("minimizedCallStatus"), QStringLiteral("00:00"));
        QTRY_VERIFY_WITH_TIMEOUT(clockMoved(text("minimizedCallStatus")), 5000);
        grab("call-minimized-" + lang);
        // A click on the bar brings the screen back; Escape hides it again.
        click("minimizedCallBar");
        QVERIFY(!call().isMinimized());
        QTRY_VERIFY(shown("callView"));
        QTRY_VERIFY(!item("minimizedCallBar"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(call().isMinimized());
        QTRY_VERIFY(shown("minimizedCallBar"));
        // The bar leaves with the call even though it stays minimised.
        call().performEnd(true);
        QTRY_VERIFY(!item("minimizedCallBar"));
        QVERIFY(call().isMinimized());
    }

    // Without a microphone or a sound output, or with a microphone that
    // sends no sound, the call goes on, and both the screen and the
    // minimised bar say what is wrong.
    void noAudioDevice_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("output");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("picture");
        QTest::newRow("en, neither") << "en" << false << false << false << "No microphone or sound output found"
                                     << "No audio" << "call-no-audio-device-en";
        QTest::newRow("ru, neither") << "ru" << false << false << false
                                     << "Микрофон и устройство вывода звука не найдены" << "Нет аудио"
                                     << "call-no-audio-device-ru";
        QTest::newRow("en, no microphone") << "en" << false << true << false << "No microphone found"
                                           << "No microphone" << "";
        QTest::newRow("en, no output") << "en" << true << false << false << "No sound output found" << "No sound"
                                       << "";
        QTest::newRow("en, a silent microphone") << "en" << true << true << true << "Your microphone sends no sound"
                                                 << "Microphone silent" << "call-microphone-silent-en";
        QTest::newRow("ru, a silent microphone") << "ru" << true << true << true << "Ваш микрофон не передаёт звук"
                                                 << "Микрофон молчит" << "call-microphone-silent-ru";
    }
    void noAudioDevice() {
        QFETCH(QString, lang);
        QFETCH(bool, microphone);
        QFETCH(bool, output);
        QFETCH(bool, silent);
        QFETCH(QString, note);
        QFETCH(QString, bar);
        QFETCH(QString, picture);
        L10n::shared().setLanguage(lang);
        clients.noMicrophone = !microphone;
        clients.noSoundOutput = !output;
        connect(QStringLiteral("Anna Kowalska"), annaChat);
        if (silent) {
            QVERIFY(!shown("callNote"));
            clients.last()->reportSilent(true);
        }
        QTRY_VERIFY(shown("callNote"));
        QCOMPARE(text("callNoteText"), note);
        QTRY_VERIFY_WITH_TIMEOUT(clockMoved(text("callStatus")), 5000);  // the call goes on
        if (!picture.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(item("callAvatarPicture")->property("ready").toBool(), 15000);
            grab(picture);
        }
        click("callMinimizeButton");
        QTRY_VERIFY(shown("minimizedCallDevices"));
        QCOMPARE(text("minimizedCallDevicesText"), bar);
        // Name, devices and clock side by side.
        QVERIFY(sceneRect("minimizedCallName").right() <= sceneRect("minimizedCallDevices").left());
        QVERIFY(sceneRect("minimizedCallDevices").right() <= sceneRect("minimizedCallStatus").left());
        if (!picture.isEmpty())
            grab(QString(picture).replace("call-", "call-minimized-"));
        if (silent) {
            // Sound again: nothing left to say.
            clients.last()->reportSilent(false);
            QTRY_VERIFY(!shown("minimizedCallDevices"));
        }
    }

    // A call that failed: the screen says why for a while, also when the
    // call was minimised, then goes; nothing is left to mute or route, so
    // only the hang-up control shows. A peer that could not be verified, an
    // answer without audio this client plays (the microphone never opened),
    // or an accepted call whose own answer could accept none of the offer's
    // audio (it ends at once instead of connecting for ever).
    void failedCall_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("picture");
        QTest::newRow("not verified, on screen") << "certificate" << false << "en" << "Call failed"
                                                 << "The connection could not be verified" << "call-failed-not-verified-en";
        QTest::newRow("not verified, minimised")
            << "certificate" << true << "en" << "Call failed" << "The connection could not be verified" << "";
        QTest::newRow("no common codec")
            << "codec" << false << "en" << "Call failed" << "The call could not be set up" << "call-failed-en";
        QTest::newRow("accepted, no audio in the own answer")
            << "answer" << false << "en" << "Call failed" << "The call could not be set up" << "";
        QTest::newRow("no common codec, ru")
            << "codec" << false << "ru" << "Звонок не удался" << "Не удалось установить звонок" << "call-failed-ru";
    }
    void failedCall() {
        QFETCH(QString, why);
        QFETCH(bool, minimised);
        QFETCH(QString, lang);
        QFETCH(QString, status);
        QFETCH(QString, note);
        QFETCH(QString, picture);
        L10n::shared().setLanguage(lang);
        QElapsedTimer since;
        if (why == "certificate") {
            connect();
            if (minimised) {
                click("callMinimizeButton");
                QTRY_VERIFY(!item("callView"));
            }
            since.start();
            client()->failVerification(QStringLiteral("the peer's certificate does not match"));
        } else if (why == "answer") {
            ringIn();
            client()->answerResult = QString(kOffer).replace("m=audio 9", "m=audio 0");
            since.start();
            click("callAcceptButton");
            QTRY_VERIFY_WITH_TIMEOUT(!sent.isEmpty(), kStepMs);
            QVERIFY(!sent.contains(QStringLiteral("call_answer")));
        } else {
            placeCall();
            QTRY_VERIFY(sent.contains(QStringLiteral("call_invite")));
            QPointer<FakeCallClient> connection = client();
            since.start();
            call().onCallAnswered(*call().callId(), QString(kOffer).replace("SAVPF 111", "SAVPF 0")
                                                         .replace("111 opus/48000/2", "0 PCMU/8000"));
            QVERIFY(connection && !connection->microphoneOpen);
        }
        QCOMPARE(sent.last(), QStringLiteral("call_hangup"));
        QTRY_VERIFY(shown("callView"));
        QCOMPARE(text("callStatus"), status);
        QCOMPARE(text("callNoteText"), note);
        QVERIFY(!item("minimizedCallBar") || !shown("minimizedCallBar"));
        QVERIFY(shown("callHangUpButton"));
        QVERIFY(!shown("callMuteButton"));
        QVERIFY(!shown("callSpeakerButton"));
        if (!picture.isEmpty())
            grab(picture);
        QTRY_VERIFY_WITH_TIMEOUT(!item("callView"), 20000);
        QVERIFY2(since.elapsed() >= Clock::scaledMs(CallService::kFailedResetSeconds),
                 qPrintable(QString::number(since.elapsed())));
    }

    // The minimised bar has a strip of its own above the conversation: its
    // header (back, title, call button) stays visible and usable, and
    // nothing of the message list shows in the strip around the bar.
    void minimizedOverChat_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void minimizedOverChat() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        // More messages than the screen holds: the list keeps rows made
        // above its top.
        for (; annaMessages < 40; ++annaMessages)
            ChatControls::postMessage(server, annaChat, app->authService()->currentUserId(),
                                      QStringLiteral("Message %1 to fill the list").arg(annaMessages), false);
        app->appState()->requestOpenChat(annaChat);
        QTRY_VERIFY(visibleItem("backButton") && visibleItem("callButton"));
        QVERIFY(QmlScreen::waitStill(visibleItem("callButton")));  // slid in all the way
        const QRectF headerBefore = sceneRect("backButton");
        clickVisible("callButton");
        QTRY_VERIFY(shown("callView"));
        QCOMPARE(*call().chatId(), annaChat);
        click("callMinimizeButton");
        QTRY_VERIFY(shown("minimizedCallBar"));
        QTRY_VERIFY(!item("callView"));
        // The screens moved down by the bar's strip; nothing of the header is under the bar.
        const QRectF barRect = sceneRect("minimizedCallBar");
        QTRY_COMPARE(sceneRect("backButton").top(), headerBefore.top() + 60);
        for (const char* name : {"backButton", "screenTitleItem", "callButton"})
            QVERIFY2(!barRect.intersects(sceneRect(name)), name);
        QTRY_VERIFY_WITH_TIMEOUT(clockMoved(text("minimizedCallStatus")) || text("minimizedCallStatus").size() > 0,
                                 5000);
        grab("call-minimized-over-chat-" + lang);
        // The list keeps rows above its top; none of them is drawn in the
        // strip, where only the bar shows.
        const qreal contentTop = item("rootContent")->mapToScene(QPointF(0, 0)).y();
        QCOMPARE(contentTop, 60.0);
        int above = 0;
        for (QQuickItem* cell : shownItems(QStringLiteral("messageCell"))) {
            if (sceneRect(cell).top() >= contentTop)
                continue;
            ++above;
            QVERIFY2(drawnRect(cell).isEmpty() || drawnRect(cell).top() >= contentTop,
                     qPrintable(QString::number(drawnRect(cell).top())));
        }
        QVERIFY(above > 0);
        // The back button still answers a click.
        clickVisible("backButton");
        QTRY_VERIFY(!visibleItem("backButton"));
        call().performEnd(true);
        // With the bar gone the screens take the strip back.
        QTRY_COMPARE(item("rootContent")->y(), 0.0);
    }

    // Over the passcode lock, the call screen keeps the keyboard; once it is
    // minimised the lock has it again.
    void lockLeavesTheFocusToTheCall() {
        QVERIFY(PasscodeManager::shared().storePasscode(QStringLiteral("1234")));
        app->setScenePhase(BreloApp::ScenePhase::Background);
        app->setScenePhase(BreloApp::ScenePhase::Active);
        QVERIFY(app->lockOverlayVisible());
        QTRY_VERIFY(shown("lockKeypad"));

        QTRY_VERIFY(focusIn("lockKeypad"));
        connect();
        QTRY_VERIFY(focusIn("callView"));
        QTest::qWait(200);  // the lock does not take it back
        QVERIFY(focusIn("callView"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(call().isMinimized());
        QTRY_VERIFY(focusIn("lockKeypad"));
        app->unlock();
        QVERIFY(PasscodeManager::shared().removePasscode());
    }

    // Peer names are plain text.
    void namesArePlainText() {
        ringIn(QStringLiteral("<b>Eve</b> &amp;"));
        QCOMPARE(item("callPeerName")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(text("callPeerName"), BidiNames::shown(QStringLiteral("<b>Eve</b> &amp;")));
    }

    // A name's own bidi controls reorder nothing on the call screen or on
    // the minimised bar: it is isolated, without its isolates and overrides.
    void namesAreIsolated_data() { BidiNames::addRows(); }
    void namesAreIsolated() {
        QFETCH(QString, name);
        QFETCH(QString, inside);
        clients.holdNew = true;
        placeCall(name);
        clients.holdNew = false;
        QCOMPARE(text("callPeerName"), BidiNames::shown(inside));
        click("callMinimizeButton");
        QTRY_VERIFY(shown("minimizedCallBar"));
        QCOMPARE(text("minimizedCallName"), BidiNames::shown(inside));
    }
};

int main(int argc, char** argv) {
    // The application's own fonts, as the window has them.
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/callscreens-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestCallScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_callscreens.moc"
#include "moc_fakecallclient.cpp"
