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
#include "platform/clock.h"
#include "platform/l10n.h"
#include "session/accountmanager.h"
#include "session/authservice.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testserver.h"

#include "brelo_qmlplugins.h"

namespace {
const QString kOffer = QStringLiteral("v=0\r\na=ice-ufrag:r1\r\n");
const QString kIncomingId = QStringLiteral("5B2E3F4A-1C2D-4E5F-8A9B-0C1D2E3F4A5B");
// The window's root scene: the signed-in tabs with both call layers over them.
const QByteArray kScene = "RootScene { anchors.fill: parent }";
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
        QVERIFY2(target && target->isVisible(), qPrintable(name));
        const QPoint centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    }
    QImage grab(const QString& name) { return QmlScreen::grab(window.get(), name, 450); }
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
        QTRY_VERIFY(client() && client()->calls.size() >= 1);
        QTRY_VERIFY(shown(QStringLiteral("callView")));
    }
    void placeCall(const QString& name = QStringLiteral("Boris Pasternak")) {
        call().startOutgoing(QStringLiteral("chat-1"), name);
        QTRY_VERIFY(shown(QStringLiteral("callView")));
    }
    // Connected a little over a second ago, so the clock has moved.
    void connect() {
        placeCall();
        QTRY_VERIFY(sent.contains(QStringLiteral("call_invite")));
        call().onCallAnswered(*call().callId(), QStringLiteral("v=0\r\n"));
        QTRY_VERIFY(client()->calls.last().startsWith(QStringLiteral("remote answer")));
        client()->report(IceConnectionState::Connected);
        QCOMPARE(call().phase(), CallService::Active);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.25);
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::registerTypes(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        call().setClientFactory(clients.factory());
        call().setFrameSink([this](const QJsonObject& f) { sent << f.value(QStringLiteral("type")).toString(); });
        signIn();
        QVERIFY(QmlScreen::show(*engine, window, kScene, QSize(480, 820), QStringLiteral("CallScreenTest.qml")));
        QTRY_VERIFY(item(QStringLiteral("mainTabView")));
    }
    void init() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        sent.clear();
    }
    void cleanup() { endCall(); }
    void cleanupTestCase() {
        window.reset();
        engine.reset();
    }

    void incoming_data() {
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }
    void incoming() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        ringIn();
        QCOMPARE(text("callInitials"), QStringLiteral("AM"));
        QCOMPARE(text("callPeerName"), QStringLiteral("anna maria smith"));
        QCOMPARE(text("callStatus"), QStringLiteral("Входящий звонок"));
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
        QCOMPARE(text("callStatus"), QStringLiteral("Соединение…"));
        endCall();

        sent.clear();
        ringIn(QString());
        QCOMPARE(text("callInitials"), QStringLiteral("?"));
        QCOMPARE(text("callPeerName"), QStringLiteral("Звонок"));
        click("callDeclineButton");
        QCOMPARE(sent, QStringList{"call_decline"});
        QCOMPARE(call().phase(), CallService::Ended);
        // The screen fades out with the call.
        QTRY_VERIFY(!item("callView"));
    }

    void outgoing_data() { incoming_data(); }
    void outgoing() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        clients.holdNew = true;  // the offer is still being made
        placeCall();
        clients.holdNew = false;
        QCOMPARE(text("callStatus"), QStringLiteral("Вызов…"));
        QCOMPARE(text("callInitials"), QStringLiteral("BP"));
        QVERIFY(shown("callControls"));
        QVERIFY(shown("callMinimizeButton"));
        QCOMPARE(item("callControls")->property("spacing").toInt(), 36);
        grab("call-outgoing-" + lang);
    }

    void active_data() { incoming_data(); }
    void active() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        connect();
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

    void minimized_data() { incoming_data(); }
    void minimized() {
        QFETCH(QString, lang);
        L10n::shared().setLanguage(lang);
        clients.holdNew = true;
        placeCall(QStringLiteral("Anna Maria Smith-Kowalczyk from the design team"));
        clients.holdNew = false;
        click("callMinimizeButton");
        QVERIFY(call().isMinimized());
        QTRY_VERIFY(shown("minimizedCallBar"));
        QTRY_VERIFY(!item("callView"));
        QVERIFY(shown("mainTabView"));
        QCOMPARE(text("minimizedCallStatus"), QStringLiteral("Вызов…"));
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
        call().onCallAnswered(*call().callId(), QStringLiteral("v=0\r\n"));
        QCOMPARE(text("minimizedCallStatus"), QStringLiteral("Соединение…"));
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

    // Peer names are plain text.
    void namesArePlainText() {
        ringIn(QStringLiteral("<b>Eve</b> &amp;"));
        QCOMPARE(item("callPeerName")->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(text("callPeerName"), QStringLiteral("<b>Eve</b> &amp;"));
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
