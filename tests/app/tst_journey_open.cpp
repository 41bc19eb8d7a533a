// A first walk through the window: the chat a peer writes in shows in the
// list, a click opens its conversation with the message, Escape comes back.
// Left open and untouched, a chat costs no drawing once its caret rests, and
// its window's thread sleeps.
#include "journeyfixture.h"

#include "app/fontsetup.h"
#include "support/idlewatch.h"

namespace {
// The times the window's thread may wake in 3 s left alone: the end of the
// watch itself and a few passing ones of the system's; a timer every 20 ms
// wakes it 150 times.
constexpr int kIdleWakes = 8;
}  // namespace

class TestJourneyOpen : public QObject {
    Q_OBJECT
    Journey j;
    QString bob, bobChat;

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        bob = j.seedPeer(QStringLiteral("bob.stone"), QStringLiteral("Bob"));
        bobChat = j.directChat(bob);
        j.post(bobChat, bob, QStringLiteral("Lunch at noon?"));
        QVERIFY(j.show());
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    void clickOpensAndEscapeReturns() {
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
        QVERIFY(j.click(QStringLiteral("chatRow_") + bobChat));
        const QString screen = QStringLiteral("stackedScreen_chat:") + bobChat;
        QTRY_VERIFY(j.shown(screen));
        const auto label = [&] {
            QQuickItem* text = j.child(j.item(screen), QStringLiteral("messageLabel"));
            return text ? text->property("text").toString() : QString();
        };
        QTRY_VERIFY(label().contains(QStringLiteral("Lunch at noon?")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screen));
        QVERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
    }

    // A chat left open and untouched: its caret blinks a while, then rests,
    // shown and still, and the window draws nothing more, nor wakes. Typing
    // brings the blinking back, and it rests again after.
    void idleChatDrawsNothing() {
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
        QVERIFY(j.click(QStringLiteral("chatRow_") + bobChat));
        const QString screen = QStringLiteral("stackedScreen_chat:") + bobChat;
        QTRY_VERIFY(j.shown(screen) && std::abs(j.item(screen)->mapToScene({0, 0}).x()) < 0.5);
        QQuickItem* field = j.child(j.item(screen), QStringLiteral("messageInputField"));
        QQuickItem* resting = j.child(j.item(screen), QStringLiteral("restingCaret"));
        QVERIFY(field && resting);
        QTRY_VERIFY(field->hasActiveFocus());
        QSignalSpy frames(j.window.get(), &QQuickWindow::frameSwapped);
        // Nothing drawn for a stretch: the caret has stopped blinking.
        const auto quiet = [&](int ms) {
            frames.clear();
            return !QTest::qWaitFor([&] { return !frames.isEmpty(); }, ms);
        };
        const auto comesToRest = [&] {
            for (int tries = 0; tries < 20; ++tries)
                if (quiet(1500))
                    return true;
            return false;
        };
        QVERIFY2(comesToRest(), qPrintable(QStringLiteral("%1 frames in the last 1.5 s").arg(frames.size())));
        // Left alone, the window's thread sleeps: it draws nothing, and no
        // timer wakes it to draw nothing either.
        frames.clear();
        const IdleWatch idle = IdleWatch::run(3000);
        QVERIFY2(frames.size() <= 1, qPrintable(QString::number(frames.size())));
        QVERIFY2(idle.wakes <= kIdleWakes, qPrintable(idle.describe()));
        QVERIFY(resting->isVisible());

        // A key: the caret blinks again (frames come without more typing).
        j.type(QStringLiteral("Hi"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Hi"));
        QVERIFY(!resting->isVisible());
        frames.clear();
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= 2, 2000);
        // And it rests again, shown after the text, in the text's colour.
        QVERIFY(comesToRest());
        QVERIFY(resting->isVisible());
        const QRectF caret = Journey::sceneRect(resting);
        QVERIFY(Journey::sceneRect(field).adjusted(-1, -1, 1, 1).contains(caret));
        QVERIFY(caret.left() > Journey::sceneRect(field).left() + 8);
        const QImage shot = j.window->grabWindow();
        QCOMPARE(shot.pixelColor(caret.center().toPoint()), field->property("color").value<QColor>());
        j.grab(QStringLiteral("journey-caret-resting"));

        j.key(Qt::Key_Backspace);
        j.key(Qt::Key_Backspace);
        QTRY_COMPARE(field->property("text").toString(), QString());
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(screen));
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyOpen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_open.moc"
