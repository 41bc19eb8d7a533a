// A chat row's menu belongs to the chat it was opened on: messages that
// arrive while it is open move the rows, and the pick (and the delete
// confirmation after it) still reaches that chat, never the one that slid
// into its place. A chat that leaves the list takes its open menu with it.
#include "journeyfixture.h"

#include <algorithm>

#include "app/fontsetup.h"

class TestJourneyRowMenu : public QObject {
    Q_OBJECT
    Journey j;
    QHash<QString, QString> peerOf;  // chat id -> the peer who writes in it
    QString group;
    int posted = 0;

    // The chat rows on screen, top first.
    QList<QQuickItem*> rows() {
        QList<QQuickItem*> list = j.shownItems(QStringLiteral("chatRow_"));
        std::sort(list.begin(), list.end(), [](QQuickItem* a, QQuickItem* b) {
            return Journey::sceneRect(a).top() < Journey::sceneRect(b).top();
        });
        return list;
    }
    static QString chatOf(QQuickItem* row) { return row->objectName().mid(int(qstrlen("chatRow_"))); }
    int placeOf(const QString& chatId) {
        const QList<QQuickItem*> list = rows();
        for (int i = 0; i < list.size(); ++i)
            if (chatOf(list[i]) == chatId)
                return i;
        return -1;
    }
    // A message from the peer of that chat, pushed to this user: the chat
    // goes to the top of the list.
    void newMessageIn(const QString& chatId) {
        j.post(chatId, peerOf.value(chatId), QStringLiteral("Meanwhile %1").arg(++posted));
        QTRY_COMPARE(placeOf(chatId), 0);
    }
    static bool isSet(const QJsonValue& v) { return !v.isNull() && !v.isUndefined(); }
    static bool untouched(const QJsonObject& chat) {
        return !chat.isEmpty() && !isSet(chat.value(QStringLiteral("archived_at"))) &&
               !isSet(chat.value(QStringLiteral("muted_until"))) && !isSet(chat.value(QStringLiteral("pinned_at")));
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        for (int i = 0; i < 16; ++i) {
            const QString peer = j.seedPeer(QStringLiteral("friend.%1").arg(i, 2, 10, QLatin1Char('0')),
                                            QStringLiteral("Friend %1").arg(i, 2, 10, QLatin1Char('0')));
            const QString chat = j.directChat(peer);
            peerOf.insert(chat, peer);
            j.post(chat, peer, QStringLiteral("First words %1").arg(i), false);
        }
        const QString hiker = peerOf.values().first();
        group = j.groupChat(QStringLiteral("Hiking club"), {hiker});
        peerOf.insert(group, hiker);
        j.post(group, hiker, QStringLiteral("Saturday?"), false);
        QVERIFY(j.show());
        QTRY_VERIFY(rows().size() >= 8);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    // The chat of an open menu leaves the list (this user was removed from
    // the group): the menu closes, and nothing is done to any chat.
    void menuClosesWhenItsChatLeaves() {
        j.post(group, peerOf.value(group), QStringLiteral("Anyone?"));
        QTRY_VERIFY(placeOf(group) >= 0);
        QQuickItem* row = j.item(QStringLiteral("chatRow_") + group);
        QVERIFY(j.rightClick(row));
        QTRY_VERIFY(j.shown(QStringLiteral("menu_delete")));
        const int leaves = j.requests("POST", QStringLiteral("/api/chats/") + group + QStringLiteral("/leave"));

        j.pushFrame({{QStringLiteral("type"), QStringLiteral("member_removed")},
                     {QStringLiteral("chat_id"), group},
                     {QStringLiteral("user_id"), j.me}});
        QTRY_COMPARE(placeOf(group), -1);
        QTRY_VERIFY(!j.shown(QStringLiteral("chatMenuItems")));
        QCOMPARE(j.requests("POST", QStringLiteral("/api/chats/") + group + QStringLiteral("/leave")), leaves);
        // The list takes clicks again: the menu's dimming is gone.
        QQuickItem* first = rows().value(0);
        QVERIFY(j.rightClick(first));
        QTRY_VERIFY(j.shown(QStringLiteral("menu_delete")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("chatMenuItems")));
    }

    // The menu of the third row; then the chat at the bottom gets a message
    // and jumps to the top, so the menu's row number now shows the chat that
    // was second. The pick acts on the third row's chat all the same.
    void menuActsOnItsChat_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("mark");  // what the service then shows on the chat; "" for gone
        QTest::newRow("delete") << "delete" << "";
        QTest::newRow("archive") << "archive" << "archived_at";
        QTest::newRow("mute") << "mute" << "muted_until";
        QTest::newRow("pin") << "pin" << "pinned_at";
    }
    void menuActsOnItsChat() {
        QFETCH(QString, action);
        QFETCH(QString, mark);
        QList<QQuickItem*> before = rows();
        QVERIFY(before.size() >= 8);
        const QString target = chatOf(before[2]);
        const QString neighbour = chatOf(before[1]);
        const QString mover = chatOf(before[7]);
        QVERIFY(untouched(j.serviceChat(target)));

        QVERIFY(j.rightClick(before[2]));
        const QString item = QStringLiteral("menu_") + action;
        QTRY_VERIFY(j.shown(item));
        newMessageIn(mover);
        QCOMPARE(placeOf(target), 3);
        QCOMPARE(placeOf(neighbour), 2);
        QVERIFY(j.shown(item));

        QVERIFY(j.click(item));
        if (action == QLatin1String("delete")) {
            // The confirmation holds the chat too: more rows move under it.
            QTRY_VERIFY(j.shown(QStringLiteral("alertConfirm")));
            // Its two buttons share the row; the destructive one is no sliver.
            QQuickItem* confirm = j.item(QStringLiteral("alertConfirm"));
            QQuickItem* cancel = j.item(QStringLiteral("alertCancel"));
            QTRY_VERIFY(cancel->width() > 80);
            QVERIFY2(std::abs(confirm->width() - cancel->width()) <= 1,
                     qPrintable(QStringLiteral("%1 against %2").arg(confirm->width()).arg(cancel->width())));
            j.grab(QStringLiteral("chat-delete-alert"));
            newMessageIn(chatOf(rows().constLast()));
            QVERIFY(j.click(QStringLiteral("alertConfirm")));
            QTRY_VERIFY(j.serviceChat(target).isEmpty());
            QTRY_COMPARE(placeOf(target), -1);
        } else {
            QTRY_VERIFY(isSet(j.serviceChat(target).value(mark)));
        }
        QVERIFY(untouched(j.serviceChat(neighbour)));
        QVERIFY(untouched(j.serviceChat(mover)));
        QVERIFY(!j.shown(QStringLiteral("chatMenuItems")));
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyRowMenu test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_rowmenu.moc"
