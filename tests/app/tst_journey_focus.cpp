// Where the keys are, shown: every control Tab reaches (in the chats tab, in
// an open chat, in the new-chat sheet) draws the focus ring, in the theme's
// accent, around itself while it has the keys, and nothing draws one after a
// click. The microphone taken with Tab and Space starts a voice note whose
// bar takes the keys, and the bar hands them back to the microphone when it
// goes, without a warning on the way. "New group" hands the keys to the
// group's name field, whether it is clicked or pressed with Space.
#include "journeyfixture.h"

#include "app/fontsetup.h"
#include "style/thememanager.h"
#include "support/sounddaemon.h"

class TestJourneyFocus : public QObject {
    Q_OBJECT
    Journey j;
    SoundDaemon sound;
    QString chat;

    QString screen() const { return QStringLiteral("stackedScreen_chat:") + chat; }
    QQuickItem* focused() const { return j.window->activeFocusItem(); }
    QString focusedName() const { return focused() ? focused()->objectName() : QStringLiteral("(nothing)"); }

    // Empty when exactly one ring is on screen, in the theme's accent, and
    // it marks the item that has the keys: it lies around that item (or,
    // for a list that keeps the keys itself, on its current row, inside it);
    // else what is wrong.
    QString ringOnFocus() {
        QQuickItem* item = focused();
        if (!item)
            return QStringLiteral("nothing has the keys");
        const QList<QQuickItem*> rings = j.shownItems(QStringLiteral("focusRing"));
        if (rings.size() != 1)
            return QStringLiteral("%1 rings shown while %2 has the keys").arg(rings.size()).arg(item->objectName());
        const QRectF ring = Journey::sceneRect(rings.first());
        const QRectF at = Journey::sceneRect(item);
        if (!ring.contains(at.center()) && !at.contains(ring))
            return QStringLiteral("the ring is away from %1").arg(item->objectName());
        QObject* border = rings.first()->property("border").value<QObject*>();
        if (!border || border->property("color").value<QColor>() != ThemeManager::shared().accent())
            return QStringLiteral("the ring around %1 is not in the accent").arg(item->objectName());
        return {};
    }
    bool noRing() { return j.shownItems(QStringLiteral("focusRing")).isEmpty(); }
    QString focusPath() {
        QStringList path;
        for (QQuickItem* it = j.window->activeFocusItem(); it; it = it->parentItem())
            path << QString::fromLatin1(it->metaObject()->className()).section(u'_', 0, 0) + u'#' + it->objectName();
        return path.join(u'/');
    }

    // Presses Tab, at least once, until the keys are on the named control
    // (at most `steps` times), checking the ring at each stop; the controls
    // passed.
    QStringList tabTo(const QString& name, int steps = 25) {
        QStringList passed;
        for (int i = 0; i < steps && (i == 0 || focusedName() != name); ++i) {
            j.key(Qt::Key_Tab);
            const QString wrong = ringOnFocus();
            if (!wrong.isEmpty())
                return passed << QStringLiteral("FAIL: ") + wrong;
            passed << focusedName();
        }
        return passed;
    }

    void openChat() {
        if (j.shown(screen()))
            return;
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + chat));
        QVERIFY(j.click(QStringLiteral("chatRow_") + chat));
        QTRY_VERIFY(j.shown(screen()));
        QTRY_VERIFY(std::abs(j.item(screen())->mapToScene(QPointF(0, 0)).x()) < 0.5);
        QTRY_COMPARE(focusedName(), QStringLiteral("messageInputField"));
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        // A microphone that hears silence, so a voice note really records.
        QVERIFY(sound.start(true));
        QVERIFY(j.start(QStringLiteral("focus_me")));
        const QString peer = j.seedPeer(QStringLiteral("ring_peer"), QStringLiteral("Rina"));
        chat = j.directChat(peer);
        j.post(chat, peer, QStringLiteral("Where are the keys?"), false);
        j.setContacts({peer});
        QVERIFY(j.show());
        j.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(j.window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("chatRow_") + chat), 10000);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    // An open chat: no ring while the composer has the keys from the click
    // that opened it; then every stop of Tab, round to the field, shows one.
    void chatShowsWhereTabIs() {
        openChat();
        QVERIFY(noRing());
        const QStringList forward = tabTo(QStringLiteral("messageInputField"));
        QVERIFY2(!forward.join(u',').contains(QStringLiteral("FAIL")), qPrintable(forward.join(u',')));
        for (const QString& control : {QStringLiteral("micButton"), QStringLiteral("backButton"),
                                       QStringLiteral("chatHeader"), QStringLiteral("callButton"),
                                       QStringLiteral("attachButton"), QStringLiteral("messageInputField")})
            QVERIFY2(forward.contains(control), qPrintable(forward.join(u',')));
        j.key(Qt::Key_Backtab);
        QVERIFY2(ringOnFocus().isEmpty(), qPrintable(ringOnFocus()));

        // The call button as the keyboard shows it.
        QVERIFY(!tabTo(QStringLiteral("callButton")).join(u',').contains(QStringLiteral("FAIL")));
        QCOMPARE(focusedName(), QStringLiteral("callButton"));
        QVERIFY(!j.grab(QStringLiteral("focus-ring")).isNull());

        // A click in the messages: the keys stay, the ring goes.
        QVERIFY(j.click(j.item(QStringLiteral("messageList"))));
        QTRY_VERIFY(noRing());
        QCOMPARE(focusedName(), QStringLiteral("callButton"));
        // Back to the field for the next case.
        tabTo(QStringLiteral("messageInputField"));
        QCOMPARE(focusedName(), QStringLiteral("messageInputField"));
    }

    // Space on the microphone starts a voice note: the keys go to the
    // recording bar, and back to the microphone once the note is dropped;
    // they are never left on a control out of sight.
    void microphoneBySpace() {
        openChat();
        tabTo(QStringLiteral("micButton"));
        QCOMPARE(focusedName(), QStringLiteral("micButton"));
        QVERIFY2(ringOnFocus().isEmpty(), qPrintable(ringOnFocus()));
        j.key(Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("recordingBar")), 10000);
        QTRY_COMPARE(focusedName(), QStringLiteral("sendRecording"));
        QVERIFY2(ringOnFocus().isEmpty(), qPrintable(ringOnFocus()));
        QVERIFY(focused()->isVisible());

        j.key(Qt::Key_Backtab);
        QTRY_COMPARE(focusedName(), QStringLiteral("discardRecording"));
        QVERIFY2(ringOnFocus().isEmpty(), qPrintable(ringOnFocus()));
        j.key(Qt::Key_Space);
        QTRY_VERIFY(!j.shown(QStringLiteral("recordingBar")));
        QTRY_COMPARE(focusedName(), QStringLiteral("micButton"));
        QVERIFY(focused()->isVisible());
        QVERIFY2(ringOnFocus().isEmpty(), qPrintable(ringOnFocus()));
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
    }

    // "New group" hands the keys to the group's name, by a click or by Space
    // on the segment reached with Shift+Tab; typing lands there.
    void newGroupTakesTheKeys_data() {
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("clicked") << false;
        QTest::newRow("Shift+Tab and Space") << true;
    }
    void newGroupTakesTheKeys() {
        QFETCH(bool, byKeys);
        QTRY_COMPARE(j.overlayCount(), 0);
        QVERIFY(j.click(QStringLiteral("newChatButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("newChatView")));
        QVERIFY(Journey::waitStill(j.item(QStringLiteral("modeGroup"))));
        QTRY_VERIFY(j.item(QStringLiteral("newChatView"))->isAncestorOf(focused()));
        if (byKeys) {
            j.key(Qt::Key_Backtab);
            QTRY_COMPARE(focusedName(), QStringLiteral("modeGroup"));
            QVERIFY2(ringOnFocus().isEmpty(), qPrintable(ringOnFocus()));
            j.key(Qt::Key_Space);
        } else {
            QVERIFY(j.click(QStringLiteral("modeGroup")));
        }
        QTRY_VERIFY(j.shown(QStringLiteral("groupNameField")));
        QTRY_VERIFY(j.item(QStringLiteral("groupNameField"))->isAncestorOf(focused()));
        j.type(QStringLiteral("Weekend crew"));
        QTRY_COMPARE(j.item(QStringLiteral("groupNameField"))->property("text").toString(), QStringLiteral("Weekend crew"));
        // Marked only when the keyboard brought the keys there.
        QCOMPARE(noRing(), !byKeys);
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("newChatView")));
    }

    // The chats tab, where the sheet closed gave the keys back: Tab walks
    // the chat list's rows, the bar's buttons, the tabs and the search, each
    // with its ring; a click takes the ring away.
    void chatsTabShowsWhereTabIs() {
        QTRY_COMPARE(j.overlayCount(), 0);
        QTRY_VERIFY2(focused() && j.item(QStringLiteral("chatsRoot"))->isAncestorOf(focused()), qPrintable(focusPath()));
        const QQuickItem* start = focused();
        QStringList passed;
        for (int i = 0; i < 25; ++i) {
            j.key(Qt::Key_Tab);
            QVERIFY2(ringOnFocus().isEmpty(), qPrintable(ringOnFocus() + " after " + passed.join(u',')));
            passed << focusedName();
            if (focused() == start)
                break;
        }
        QCOMPARE(focused(), start);
        for (const QString& control : {QStringLiteral("chatRow_") + chat, QStringLiteral("newChatButton"),
                                       QStringLiteral("tab_0"), QStringLiteral("tab_2"), QStringLiteral("searchOpenButton")})
            QVERIFY2(passed.contains(control), qPrintable(passed.join(u',')));
        // A click leaves the keys where they are, without the ring.
        QQuickItem* tab = j.item(QStringLiteral("tab_1"));
        QVERIFY(tab);
        QVERIFY(QmlScreen::clickWhenStill(tab, Qt::LeftButton, Qt::NoModifier,
                                          QPointF(tab->width() / 2, tab->height() / 2 + 2), Journey::kPatienceMs));
        QTRY_VERIFY(noRing());
    }

    void cleanupTestCase() { j.window.reset(); }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    // The private sound server is the only sound device this journey knows.
    qputenv("GST_PLUGIN_FEATURE_RANK", "alsadeviceprovider:NONE,pipewiredeviceprovider:NONE");
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyFocus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_focus.moc"
