// A first walk through the window: the chat a peer writes in shows in the
// list, a click opens its conversation with the message, Escape comes back.
#include "journeyfixture.h"

#include "app/fontsetup.h"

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
