// The conversation's attachment pieces rendered from the real QML against the
// live test service: the forward sheet, the schedule sheet, the recording bar
// and the attach menu. Pictures go to <build>/screenshots as <name>-<lang>.png.
#include <QtTest>

#include <QCameraDevice>
#include <QMediaDevices>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "app/breloapp.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationattachments.h"
#include "conversation/conversationqml.h"
#include "conversation/livechatviewmodel.h"
#include "media/mediapaths.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "support/qmlscreen.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

// The service, account, app and engine are built once in initTestCase and shared by the tests.
// Each test sets the language and then calls showChat, which loads the chat with bob through the
// shared engine; item(), opened() and viewModel() then look into that window.
class TestAttachmentScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    // Members are destroyed in reverse order of declaration, so the app goes before the chat
    // service whose raw pointer it was given, and both go before the server.
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QString me, bob, carol, direct, group;

    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    // A popup of the screen (a sheet, a menu) is open.
    bool opened(const QString& name) {
        // The popup is looked up as a plain QObject below the chat view, since a Qt Quick popup is
        // not an item and item() would not suit it. A missing view or popup counts as not open, so
        // the callers can poll this while the QML is still loading.
        QQuickItem* root = item(QStringLiteral("liveChatView"));
        QObject* popup = root ? root->findChild<QObject*>(name) : nullptr;
        return popup && popup->property("opened").toBool();
    }
    LiveChatViewModel* viewModel() {
        // Null until the view exists and has set its property; showChat waits for that, so tests
        // that call it first can use the result directly.
        QQuickItem* root = item(QStringLiteral("liveChatView"));
        return root ? root->property("viewModel").value<LiveChatViewModel*>() : nullptr;
    }
    void showChat() {
        // The chat id is pasted into the QML source as it is, so it has to stay free of quotes and
        // backslashes.
        const QByteArray body = "LiveChatView { objectName: \"liveChatView\"; anchors.fill: parent; chatId: \"" +
                                direct.toUtf8() + "\"; chatName: \"bob\" }";
        QVERIFY(QmlScreen::show(*engine, window, body, QSize(960, 700), QStringLiteral("AttachmentTest.qml")));
        QTRY_VERIFY(viewModel());
        // The tests begin only once the view's appearance work has ended, so that it does not run
        // on into their clicks and pictures.
        QTRY_VERIFY(!viewModel()->appearanceRunning());
    }
    void grab(const QString& name) {
        // The language in use is added to the name, so the two rows of a test write separate
        // pictures, such as forward-sheet-en and forward-sheet-ru.
        QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 600);
    }
    static void languages() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        Clock::setScale(0.05);
        // Bob and anna sign in, while carol is only seeded as a user. Anna's id becomes the
        // account of the chat service, so the view shows the chats from her side.
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value("id").toString();
        carol = server.seedUser({{"email", "carol@example.test"}, {"first_name", "Carol"}, {"last_name", "Mendes"}})
                    .value("id").toString();
        me = SessionFixture::signIn(server, QStringLiteral("anna")).value("id").toString();
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        chat->setAccountId(me);
        app = std::make_unique<BreloApp>(chat.get());
        app->windowShown();  // the stored session is read once the window is on screen
        QmlSetup::useApp(*app);
        ConversationQml::useChatService(chat.get());
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        ConversationQml::prepareEngine(*engine);

        // These four chats are the rows that forwardSheet counts. The ids of the first two are not
        // needed later; the private chat with bob is the one every test opens, and his single
        // message in it is what gets forwarded.
        idOf(createChat(server, QStringLiteral("saved"), {me}));
        idOf(createChat(server, QStringLiteral("private"), {me, carol}));
        group = idOf(createChat(server, QStringLiteral("group"), {me, bob, carol}, {{"title", "Ridge hikers"}}));
        direct = idOf(createChat(server, QStringLiteral("private"), {me, bob}));
        postMessage(server, direct, bob, QStringLiteral("The trail map is in the group."), false);
        postMessage(server, group, carol, QStringLiteral("Bringing spare headlamps."), false);
        // The chats are fetched only after the connection is up, and waitFor blocks until the
        // fetch is done, so the first test already finds them.
        chat->connect(QString(), me);
        QTRY_VERIFY(chat->isConnected());
        QCoro::waitFor(chat->fetchChats());
        // A GStreamer test tone stands in for the microphone, so recording works on a machine
        // without one. As a live source it delivers sound in real time, which lets the elapsed
        // time grow as in a real recording.
        MediaSettings::setAudioSource(QStringLiteral("audiotestsrc is-live=true wave=sine"));
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanupTestCase() {
        // The window holds items made by the engine, so it has to go first.
        window.reset();
        engine.reset();
    }

    void forwardSheet_data() { languages(); }
    void forwardSheet() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat();
        LiveChatViewModel* vm = viewModel();
        // Guards the next line: last() must not be called on an empty list.
        QVERIFY(vm->list()->count() > 0);
        vm->forward(vm->list()->messages().last());
        QTRY_VERIFY(opened(QStringLiteral("forwardSheet")));
        // Saved messages, the private chats with carol and bob, and the group: 4 rows. The chat
        // being forwarded from is among them.
        QCOMPARE(vm->attachments()->forwardTargets()->rowCount(), 4);
        grab(QStringLiteral("forward-sheet"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // Escape closes the sheet from the QML side, and the view model has to follow; otherwise
        // it would still count as forwarding with no sheet on screen.
        QTRY_VERIFY(!vm->isForwarding());
    }

    void scheduleSheet_data() { languages(); }
    void scheduleSheet() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat();
        LiveChatViewModel* vm = viewModel();
        vm->setInputText(QStringLiteral("Happy birthday!"));
        vm->sendLater();
        QTRY_VERIFY(opened(QStringLiteral("scheduleSheet")));
        grab(QStringLiteral("schedule-sheet"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!vm->showSchedulePicker());
        // The text typed above was not sent, so it is taken out of the composer again before the
        // test ends.
        vm->setInputText(QString());
    }

    void voiceRecording_data() { languages(); }
    void voiceRecording() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat();
        ConversationAttachments* attachments = viewModel()->attachments();
        // Replaces the permission request with one that grants at once. The lambda captures
        // nothing, so the coroutine depends on no captured state that could be gone when it
        // resumes.
        attachments->permission = []() -> QCoro::Task<bool> { co_return true; };
        viewModel()->startRecording();
        QTRY_VERIFY(attachments->recorder()->isRecording());
        QTRY_VERIFY(item(QStringLiteral("recordingBar"))->isVisible());
        // The picture is taken after a full second of recording, so the bar shows a running time
        // and not its starting state.
        QTRY_VERIFY(attachments->recorder()->elapsed() >= 1.0);
        grab(QStringLiteral("voice-recording"));
        attachments->discardRecording();
        QTRY_VERIFY(!item(QStringLiteral("recordingBar"))->isVisible());
    }

    // The download alert opens each time a failed download raises it, and
    // closing it (Escape too) clears it.
    void downloadAlert() {
        L10n::shared().setLanguage(QStringLiteral("en"));
        showChat();
        ChatHistoryListController* list = viewModel()->list();
        // The second round shows that closing the alert resets the list fully: an error or a
        // presenting flag left over from the first round would show up here.
        for (int round = 0; round < 2; ++round) {
            list->presentFileDownloadError(QStringLiteral("https://media.brelo.test/files/a.pdf"), QStringLiteral("a.pdf"));
            QTRY_VERIFY(opened(QStringLiteral("downloadAlert")));
            QVERIFY(list->presenting());
            QTest::keyClick(window.get(), Qt::Key_Escape);
            QTRY_VERIFY(list->downloadError().isEmpty());
            QTRY_VERIFY(!list->presenting());
        }
    }

    void attachMenu_data() { languages(); }
    void attachMenu() {
        QFETCH(QString, language);
        L10n::shared().setLanguage(language);
        showChat();
        QVERIFY(QmlScreen::clickWhenStill(item(QStringLiteral("attachButton"))));
        QTRY_VERIFY(opened(QStringLiteral("attachMenu")));
        // No video input here: no camera entry.
        QVERIFY(QMediaDevices::videoInputs().isEmpty());
        QTRY_VERIFY(item(QStringLiteral("menu_gallery")) && item(QStringLiteral("menu_file")));
        // Checked only after the other two entries have appeared. Before that the camera entry
        // would be missing simply because the menu was not built yet.
        QVERIFY(!item(QStringLiteral("menu_camera")));
        grab(QStringLiteral("attach-menu"));
        QTest::keyClick(window.get(), Qt::Key_Escape);
    }
};

QTEST_MAIN(TestAttachmentScreens)
#include "tst_attachment_screens.moc"
