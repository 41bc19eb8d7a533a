// The window by keyboard alone: the chat list has the focus and a current
// row from the start, Down and Return open a chat, Escape comes back to the
// same row with the keys still in the list; Ctrl+1/2/3 pick the tabs; the
// contact list answers the same keys; a chat opened from the new-chat sheet
// has the keys in its composer; a scope pill clicked while searching leaves
// the typing in the search field.
#include "journeyfixture.h"

#include <algorithm>

#include "platform/appstate.h"
#include "app/fontsetup.h"
#include "contacts/contactsstore.h"

class TestJourneyKeys : public QObject {
    Q_OBJECT
    Journey j;
    QStringList peers;
    QHash<QString, QString> chatWith;  // peer id -> the private chat with them

    // The rows on screen with that name prefix, top first.
    QList<QQuickItem*> rows(const QString& prefix) {
        QList<QQuickItem*> list = j.shownItems(prefix);
        std::sort(list.begin(), list.end(), [](QQuickItem* a, QQuickItem* b) {
            return Journey::sceneRect(a).top() < Journey::sceneRect(b).top();
        });
        return list;
    }
    QString chatAt(int place) {
        QQuickItem* row = rows(QStringLiteral("chatRow_")).value(place);
        return row ? row->objectName().mid(int(qstrlen("chatRow_"))) : QString();
    }
    // The chat the list's current row shows.
    QString currentChat() {
        for (QQuickItem* row : rows(QStringLiteral("chatRow_")))
            if (row->property("isCurrent").toBool())
                return row->objectName().mid(int(qstrlen("chatRow_")));
        return {};
    }
    bool chatOpen(const QString& chatId) { return j.shown(QStringLiteral("stackedScreen_chat:") + chatId); }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        // Chats without messages yet, newest first in the list.
        for (int i = 0; i < 6; ++i) {
            const QString peer = j.seedPeer(QStringLiteral("mate.%1").arg(i), QStringLiteral("Mate %1").arg(i));
            peers << peer;
            chatWith.insert(peer, j.directChat(peer));
        }
        j.setContacts(peers);
        ContactsStore::shared().syncFromServer();
        QTRY_COMPARE_WITH_TIMEOUT(ContactsStore::shared().count(), 6, 10000);
        QVERIFY(j.show());
        j.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(j.window.get()));
        QTRY_VERIFY(rows(QStringLiteral("chatRow_")).size() == 6);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    void downReturnOpensAndEscapeKeepsTheRow() {
        // From the start the list has the keys and its first chat is current.
        QTRY_COMPARE(currentChat(), chatAt(0));
        const QString second = chatAt(1);
        j.key(Qt::Key_Down);
        QTRY_COMPARE(currentChat(), second);
        j.key(Qt::Key_Return);
        QTRY_VERIFY(chatOpen(second));
        QCOMPARE(j.overlayCount(), 1);

        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
        QTRY_COMPARE(currentChat(), second);
        // The keys are the list's again: on to the third chat.
        const QString third = chatAt(2);
        j.key(Qt::Key_Down);
        QTRY_COMPARE(currentChat(), third);
        j.key(Qt::Key_Up);
        j.key(Qt::Key_Up);
        QTRY_COMPARE(currentChat(), chatAt(0));
        j.key(Qt::Key_Up);  // nothing above the first chat
        QCOMPARE(currentChat(), chatAt(0));
    }

    // The row menu by keyboard: Shift+F10 opens it on the current row,
    // Escape closes it, and the keys are the list's again.
    void rowMenuByKeyboard() {
        const QString current = currentChat();
        QVERIFY(!current.isEmpty());
        j.key(Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(j.shown(QStringLiteral("chatMenuItems")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("chatMenuItems")));
        j.key(Qt::Key_Down);
        QTRY_VERIFY(currentChat() != current);
    }

    void ctrlDigitPicksTheTab_data() {
        QTest::addColumn<int>("digit");
        QTest::newRow("Ctrl+1 contacts") << 1;
        QTest::newRow("Ctrl+3 settings") << 3;
        QTest::newRow("Ctrl+2 chats") << 2;
    }
    void ctrlDigitPicksTheTab() {
        QFETCH(int, digit);
        j.key(Qt::Key_0 + digit, Qt::ControlModifier);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), digit - 1);
        QTRY_COMPARE(int(j.app->appState()->selectedTab()), digit - 1);
        if (digit == 2) {
            // Back on the chats tab, the list has the keys at once.
            const QString before = currentChat();
            QVERIFY(!before.isEmpty());
            j.key(Qt::Key_Down);
            QTRY_VERIFY(currentChat() != before);
        }
    }

    // The contacts tab: Down moves the current contact, Return opens the
    // chat with that contact.
    void contactListKeys() {
        j.key(Qt::Key_1, Qt::ControlModifier);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), 0);
        QTRY_VERIFY(rows(QStringLiteral("contactRow_")).size() == 6);
        const QList<QQuickItem*> contacts = rows(QStringLiteral("contactRow_"));
        QTRY_VERIFY(contacts[0]->hasActiveFocus());
        j.key(Qt::Key_Down);
        QTRY_VERIFY(contacts[1]->hasActiveFocus());
        const QString user = contacts[1]->objectName().mid(int(qstrlen("contactRow_")));
        j.key(Qt::Key_Return);
        QTRY_VERIFY(chatOpen(chatWith.value(user)));
        QCOMPARE(j.overlayCount(), 1);
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
        QTRY_VERIFY(contacts[1]->hasActiveFocus());
        j.key(Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), 1);
    }

    // A chat opened from the new-chat sheet gives the keys to its composer
    // once the sheet has gone, not back to the list it covers.
    void chatFromTheNewChatSheetHasTheKeys() {
        QVERIFY(j.click(QStringLiteral("newChatButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("newChatView")));
        j.type(QStringLiteral("mate.4"));
        const QString row = QStringLiteral("userRow_") + peers[4];
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(row), 10000);
        QVERIFY(Journey::waitStill(j.item(row)));
        QVERIFY(j.click(row));
        QTRY_VERIFY(chatOpen(chatWith.value(peers[4])));
        QTRY_VERIFY(!j.shown(QStringLiteral("newChatView")));
        QTRY_VERIFY(j.window->activeFocusItem()
                    && j.window->activeFocusItem()->objectName() == QLatin1String("messageInputField"));
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
        const QString before = currentChat();
        QVERIFY(!before.isEmpty());
        j.key(Qt::Key_Down);
        QTRY_VERIFY(currentChat() != before);
    }

    // Typing in the search field, a click on a scope pill, more typing: all
    // of it lands in the field.
    void scopePillKeepsTheSearchFocus() {
        j.key(Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(j.shown(QStringLiteral("searchField")));
        j.type(QStringLiteral("ma"));
        QTRY_COMPARE(j.app->appState()->globalSearchText(), QStringLiteral("ma"));
        QTRY_VERIFY(j.shown(QStringLiteral("scope_search_scope_chats")));
        QVERIFY(j.click(QStringLiteral("scope_search_scope_chats")));
        QTRY_COMPARE(j.app->appState()->searchScope(), AppState::SearchScope::Chats);
        j.type(QStringLiteral("te"));
        QTRY_COMPARE(j.app->appState()->globalSearchText(), QStringLiteral("mate"));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.app->appState()->isGlobalSearching());
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyKeys test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_keys.moc"
