// The window without the mouse: the sign-in by keys, then a chat picked
// with Down, opened with Return, a message typed and sent with Return. The
// chat list keeps the keys after the sign-in, after switching tabs away and
// back and after a chat is left, Escape pressed once more; an opened chat
// gives its keys to the composer, and Tab walks the screen's controls.
#include "journeyfixture.h"

#include <algorithm>

#include "app/fontsetup.h"

class TestJourneyNoMouse : public QObject {
    Q_OBJECT
    Journey j;
    QStringList chats;  // the private chats, by the name of their peer's place

    QList<QQuickItem*> chatRows() {
        QList<QQuickItem*> list = j.shownItems(QStringLiteral("chatRow_"));
        std::sort(list.begin(), list.end(), [](QQuickItem* a, QQuickItem* b) {
            return Journey::sceneRect(a).top() < Journey::sceneRect(b).top();
        });
        return list;
    }
    // The chat of the list's current row, shown while the list has the keys.
    QString currentChat() {
        for (QQuickItem* row : chatRows())
            if (row->property("isCurrent").toBool())
                return row->objectName().mid(int(qstrlen("chatRow_")));
        return {};
    }
    QString focusPath() {
        QStringList path;
        for (QQuickItem* it = j.window->activeFocusItem(); it; it = it->parentItem())
            path << QString::fromLatin1(it->metaObject()->className()).section(u'_', 0, 0) + u'#' + it->objectName();
        return path.join(u'/');
    }
    QString screenOf(const QString& chat) { return QStringLiteral("stackedScreen_chat:") + chat; }
    // The open chat's composer field, when it has the keys.
    bool composerHasKeys(const QString& chat) {
        QQuickItem* focused = j.window->activeFocusItem();
        if (!focused || focused->objectName() != QLatin1String("messageInputField"))
            return false;
        for (QQuickItem* it = focused; it; it = it->parentItem())
            if (it->objectName() == screenOf(chat))
                return true;
        return false;
    }
    // The texts of the messages the chat's screen shows.
    QStringList shownMessages(const QString& chat) {
        QStringList texts;
        for (QQuickItem* cell : j.shownItems(QStringLiteral("messageCell")))
            if (j.item(screenOf(chat))->isAncestorOf(cell))
                texts << cell->property("plainText").toString();
        return texts;
    }
    // The texts the service got sent into the chat.
    QStringList sentTexts(const QString& chat) {
        QStringList texts;
        for (const QJsonValue& frame : ChatControls::frames(j.server, j.me, QStringLiteral("send_message"))) {
            const QJsonObject f = frame.toObject().value(QStringLiteral("frame")).toObject();
            if (f.value(QStringLiteral("chat_id")).toString() == chat)
                texts << f.value(QStringLiteral("text")).toString();
        }
        return texts;
    }
    bool settled(const QString& name) {
        return QTest::qWaitFor([&] {
            QQuickItem* it = j.item(name);
            return j.shown(name) && std::abs(it->mapToScene({0, 0}).x()) < 0.5;
        }, 10000);
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.prepareSignIn(QStringLiteral("keys_only")));
        for (const QString& name : {QStringLiteral("Ada"), QStringLiteral("Ben"), QStringLiteral("Cy")}) {
            const QString peer = j.seedPeer(name.toLower() + QStringLiteral("_k"), name);
            const QString chat = j.directChat(peer);
            j.post(chat, peer, QStringLiteral("Hello from ") + name, false);
            chats << chat;
        }
        j.launch();
        QVERIFY(j.showScene());
        j.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(j.window.get()));

        // The sign-in screen: the address, Return, the code, Return.
        const QString email = QStringLiteral("keys_only@example.test");
        QVERIFY(j.signInByKeys(email));
        QTRY_VERIFY_WITH_TIMEOUT(j.item(QStringLiteral("mainTabView")) != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(chatRows().size(), chats.size(), 10000);
    }
    // Each case starts on the chats tab with no chat open (Escape, which
    // goes back whatever has the keys, and Ctrl+2 only when needed).
    void init() {
        QmlScreen::failOnQmlWarnings();
        for (int i = 0; i < 3 && j.overlayCount() > 0; ++i) {
            j.key(Qt::Key_Escape);
            (void)QTest::qWaitFor([&] { return j.overlayCount() == 0; }, 3000);
        }
        QTRY_COMPARE(j.overlayCount(), 0);
        if (j.tabs()->currentTabIndex() != 1)
            j.key(Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), 1);
    }

    // However the chats tab came back into view, Down moves its current row
    // and Return opens that chat with the composer ready for typing.
    void listKeepsTheKeys_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("after the sign-in") << "";
        QTest::newRow("after Ctrl+1, then Ctrl+2") << "tabs";
        QTest::newRow("after Escape from a chat, then Escape again") << "escape";
        QTest::newRow("after the back button of a chat, then Escape") << "back";
    }
    void listKeepsTheKeys() {
        QFETCH(QString, before);
        if (before == QLatin1String("tabs")) {
            j.key(Qt::Key_1, Qt::ControlModifier);
            QTRY_COMPARE(j.tabs()->currentTabIndex(), 0);
            QTRY_VERIFY(j.shown(QStringLiteral("contactsRoot")));
            j.key(Qt::Key_2, Qt::ControlModifier);
            QTRY_COMPARE(j.tabs()->currentTabIndex(), 1);
        } else if (!before.isEmpty()) {
            QTRY_VERIFY2(!currentChat().isEmpty(), qPrintable(focusPath()));
            const QString chat = currentChat();
            j.key(Qt::Key_Return);
            QVERIFY(settled(screenOf(chat)));
            if (before == QLatin1String("escape"))
                j.key(Qt::Key_Escape);
            else
                QVERIFY(j.click(Journey::child(j.item(screenOf(chat)), QStringLiteral("backButton"))));
            QTRY_COMPARE(j.overlayCount(), 0);
            QTRY_COMPARE(currentChat(), chat);
            j.key(Qt::Key_Escape);
        }
        QTRY_VERIFY2(!currentChat().isEmpty(), qPrintable(focusPath()));
        const QString from = currentChat();
        j.key(from == chatRows().last()->objectName().mid(int(qstrlen("chatRow_"))) ? Qt::Key_Up : Qt::Key_Down);
        QTRY_VERIFY2(currentChat() != from && !currentChat().isEmpty(), qPrintable(focusPath()));
        const QString chat = currentChat();
        j.key(Qt::Key_Return);
        QVERIFY2(settled(screenOf(chat)), qPrintable(focusPath()));
        QTRY_VERIFY2(composerHasKeys(chat), qPrintable(focusPath()));
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
        QTRY_COMPARE(currentChat(), chat);
    }

    // Down to the second chat, Return, type, Return: the message is sent,
    // shows in the chat, and the field is empty and keeps the keys.
    void keysOnlyToASentMessage() {
        QTRY_VERIFY2(!currentChat().isEmpty(), qPrintable(focusPath()));
        for (int i = 0; i < chats.size(); ++i)
            j.key(Qt::Key_Up);
        j.key(Qt::Key_Down);
        const QString chat = chatRows().at(1)->objectName().mid(int(qstrlen("chatRow_")));
        QTRY_COMPARE(currentChat(), chat);
        j.key(Qt::Key_Return);
        QVERIFY(settled(screenOf(chat)));
        QTRY_VERIFY2(composerHasKeys(chat), qPrintable(focusPath()));

        const QString text = QStringLiteral("Lunch at noon?");
        j.type(text);
        QTRY_COMPARE(j.window->activeFocusItem()->property("text").toString(), text);
        j.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(shownMessages(chat).contains(text), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(sentTexts(chat).contains(text), 10000);
        QVERIFY(composerHasKeys(chat));
        QCOMPARE(j.window->activeFocusItem()->property("text").toString(), QString());
        j.grab(QStringLiteral("journey-keys-sent"));
    }

    // Tab walks the open chat's controls, the composer's among them, and
    // comes round to the field again; Shift+Tab walks them the other way.
    void tabWalksTheConversation() {
        const QString open = chats.first();
        QTRY_VERIFY(!currentChat().isEmpty());
        for (int i = 0; i < chats.size() && currentChat() != open; ++i)
            j.key(Qt::Key_Down);
        QTRY_COMPARE(currentChat(), open);
        j.key(Qt::Key_Return);
        QVERIFY(settled(screenOf(open)));
        QTRY_VERIFY2(composerHasKeys(open), qPrintable(focusPath()));
        const auto walk = [&](Qt::Key key) {
            QStringList names;
            for (int i = 0; i < 20; ++i) {
                j.key(key);
                QQuickItem* focused = j.window->activeFocusItem();
                if (!focused || !j.item(screenOf(open))->isAncestorOf(focused))
                    return names << QStringLiteral("outside the chat: ") + focusPath();
                if (focused->objectName() == QLatin1String("messageInputField"))
                    return names;
                names << focused->objectName();
            }
            return names << QStringLiteral("never back at the field");
        };
        const QStringList forward = walk(Qt::Key_Tab);
        for (const QString& control : {QStringLiteral("micButton"), QStringLiteral("backButton"),
                                       QStringLiteral("chatHeader"), QStringLiteral("callButton"),
                                       QStringLiteral("attachButton")})
            QVERIFY2(forward.contains(control), qPrintable(forward.join(u',')));
        QCOMPARE(forward.last(), QStringLiteral("attachButton"));
        QStringList backward = walk(Qt::Key_Backtab);
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, forward);
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyNoMouse test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_nomouse.moc"
