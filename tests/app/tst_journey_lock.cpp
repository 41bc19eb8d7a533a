// The passcode lock over whatever was open: a sheet, the account switcher, a
// chat row's menu or the profile editor is open when the window goes to the
// background; back in front, the lock covers everything, nothing of the popup
// can be seen or clicked, the keyboard types the passcode, and notifications
// name neither sender nor text until the lock is lifted. A file dialog of a
// sheet the lock closed closes with it.
#include "journeyfixture.h"

#include <QDBusConnection>

#include "app/appwiring.h"
#include "app/fontsetup.h"
#include "app/notificationmanager.h"
#include "settings/passcodemanager.h"
#include "fakenotifications.h"

namespace {
// Every popup object of the scene (they hang off the items that declare them).
void collectPopups(QObject* object, QSet<QObject*>& seen, QList<QObject*>& out) {
    if (!object || seen.contains(object))
        return;
    seen.insert(object);
    if (object->inherits("QQuickPopup"))
        out << object;
    for (QObject* child : object->children())
        collectPopups(child, seen, out);
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            collectPopups(child, seen, out);
}

// Drawn and reachable: visible, not faded out and enabled, all the way up.
bool reachable(QQuickItem* item) {
    if (!item || !item->isVisible() || !item->isEnabled())
        return false;
    for (QQuickItem* it = item; it; it = it->parentItem())
        if (it->opacity() < 0.01)
            return false;
    return true;
}
}  // namespace

class TestJourneyLock : public QObject {
    Q_OBJECT
    Journey j;
    PrivateBus bus;
    FakeNotifications fake;
    QString bob, ann, bobChat, annChat;

    QList<QObject*> openPopups() const {
        QSet<QObject*> seen;
        QList<QObject*> all, open;
        QQuickItem* root = j.window->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        collectPopups(root, seen, all);
        for (QObject* p : all)
            if (p->property("visible").toBool())
                open << p;
        return open;
    }
    // The passcode lock as a user meets it: the window goes to the background
    // and comes back.
    bool lockByMinimising() {
        j.window->showMinimized();
        if (!QTest::qWaitFor([this] { return j.app->locked(); }, Journey::kPatienceMs))
            return false;
        j.window->showNormal();
        j.window->requestActivate();
        return QTest::qWaitFor([this] { return j.shown(QStringLiteral("lockKeypad")); }, Journey::kPatienceMs);
    }
    // The keyboard reaches the lock: typing the passcode lifts it. (Clicks
    // on the lock may have typed digits on its pad: once their check is
    // over, Backspace clears what is left.)
    bool unlockByTyping() {
        QQuickItem* pad = j.item(QStringLiteral("lockKeypad"));
        if (!pad)
            return false;
        QObject* entry = pad->property("model").value<QObject*>();
        if (!QTest::qWaitFor([entry] { return !entry->property("busy").toBool(); }, Journey::kPatienceMs))
            return false;
        for (int k : {Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_1,
                      Qt::Key_2, Qt::Key_3, Qt::Key_4})
            j.key(k);
        return QTest::qWaitFor(
            [this] { return !j.app->locked() && !j.item(QStringLiteral("lockOverlayLayer"))->isVisible(); },
            Journey::kPatienceMs);
    }
    bool lockHasFocus() const {
        QQuickItem* focus = j.window->activeFocusItem();
        QQuickItem* lock = j.item(QStringLiteral("lockOverlayLayer"));
        for (QQuickItem* it = focus; it; it = it->parentItem())
            if (it == lock)
                return true;
        return false;
    }
    // With a popup open and `button` one of its controls: the lock comes on,
    // the popup closes, and a click where the button was does nothing (the
    // caller checks that nothing happened).
    void lockOver(QQuickItem* button, const char* what) {
        QTRY_VERIFY2(reachable(button), what);
        QVERIFY2(!openPopups().isEmpty(), what);
        const std::optional<QPoint> at = Journey::stillPoint(button);
        QVERIFY2(at, what);
        QVERIFY(lockByMinimising());
        // The moment the lock is there, the popup is closed and nothing of
        // it can be seen or reached; the keyboard is the lock's.
        QVERIFY2(!reachable(button), what);
        QVERIFY2(openPopups().isEmpty(), what);
        QTRY_VERIFY2(lockHasFocus(), what);
        j.clickAt(*at);
        j.clickAt(*at, Qt::RightButton);
        j.key(Qt::Key_Return);
        j.key(Qt::Key_Escape);
        QTest::qWait(400);
        QVERIFY2(openPopups().isEmpty(), what);
        QVERIFY2(j.shown(QStringLiteral("lockKeypad")), what);
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(bus.start());
        QDBusConnection service = bus.connect(QStringLiteral("notifications-service"));
        QVERIFY(service.registerObject(NotificationManager::kPath, &fake,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(service.registerService(NotificationManager::kService));
        NotificationManager::shared().useConnection(bus.connect(QStringLiteral("notifications-client")));

        QVERIFY(j.start());
        // The application as main() puts it together: notifications, hooks,
        // and the window's visibility as the scene's phase.
        AppWiring::connect(*j.app, *j.chat);
        QVERIFY(PasscodeManager::shared().storePasscode(QStringLiteral("1234")));
        QVERIFY(!j.app->locked());

        bob = j.seedPeer(QStringLiteral("bob.stone"), QStringLiteral("Bob"));
        ann = j.seedPeer(QStringLiteral("ann.lee"), QStringLiteral("Ann"));
        bobChat = j.directChat(bob);
        annChat = j.directChat(ann);
        j.post(annChat, ann, QStringLiteral("Hi from Ann"));
        j.post(bobChat, bob, QStringLiteral("Lunch at noon?"));
        QVERIFY(j.show());
        QObject::connect(j.window.get(), &QWindow::visibilityChanged, j.app.get(),
                         [this](QWindow::Visibility v) { j.app->windowVisibilityChanged(int(v)); });
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
        // Asked once the window came on screen.
        QTRY_VERIFY(NotificationManager::shared().authorized());
    }
    void init() { QmlScreen::failOnQmlWarnings(); }
    void cleanup() {
        if (j.app->locked())
            QVERIFY(unlockByTyping());
        for (QObject* p : openPopups())
            QMetaObject::invokeMethod(p, "close");
        QTRY_VERIFY(openPopups().isEmpty());
    }

    void chatRowMenu() {
        QVERIFY(j.rightClick(QStringLiteral("chatRow_") + bobChat));
        // The menu's rows are made as it is first laid out.
        QTRY_VERIFY(j.shown(QStringLiteral("menu_archive")));
        QQuickItem* archive = j.item(QStringLiteral("menu_archive"));
        j.server.clearJournal();
        lockOver(archive, "chat row menu");
        QVERIFY(j.server.journal("POST", QStringLiteral("/api/chats/%1/archive").arg(bobChat)).isEmpty());
        QVERIFY(unlockByTyping());
        // Lifted: the menu stays closed, the chat where it was.
        QVERIFY(openPopups().isEmpty());
        QVERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
    }

    void accountSwitcher() {
        // A right click on the settings tab opens the switcher.
        QVERIFY(j.rightClick(QStringLiteral("tab_2")));
        QTRY_VERIFY(reachable(j.item(QStringLiteral("addAccountRow"))));
        lockOver(j.item(QStringLiteral("addAccountRow")), "account switcher");
        QTest::qWait(500);  // the switcher asks for the sign-in 0.3 s after closing
        QVERIFY(!j.shown(QStringLiteral("addAccountSheet")));
        QVERIFY(unlockByTyping());
        QVERIFY(openPopups().isEmpty());
    }

    void profileEditor() {
        QVERIFY(j.click(QStringLiteral("tab_2")));
        QTRY_VERIFY(j.shown(QStringLiteral("editButton")));
        QVERIFY(j.click(QStringLiteral("editButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("bioField")));
        QVERIFY(j.click(QStringLiteral("bioField")));
        j.key(Qt::Key_A);
        QQuickItem* save = j.item(QStringLiteral("editSave"));
        QTRY_VERIFY(save && save->isEnabled());
        j.server.clearJournal();
        lockOver(save, "profile editor");
        QVERIFY(j.server.journal("POST", QStringLiteral("/api/users/profile")).isEmpty());
        QVERIFY(unlockByTyping());
        QVERIFY(openPopups().isEmpty());
        QVERIFY(j.click(QStringLiteral("tab_1")));
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
    }

    // The photo dialog of the profile editor, open when the lock closes the
    // editor, closes with it: nothing comes back once the lock is lifted,
    // and no pick can change the photo without the editor around it.
    void profilePhotoDialogGoesWithTheEditor() {
        QVERIFY(j.click(QStringLiteral("tab_2")));
        QTRY_VERIFY(j.shown(QStringLiteral("editButton")));
        QVERIFY(j.click(QStringLiteral("editButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("pickPhotoButton")));
        QVERIFY(j.click(QStringLiteral("pickPhotoButton")));
        QTRY_VERIFY(QmlScreen::shownFileDialog(j.window.get()));
        QObject* dialog = QmlScreen::shownFileDialog(j.window.get());
        QVERIFY(lockByMinimising());
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(unlockByTyping());
        QTest::qWait(400);
        QVERIFY(!QmlScreen::shownFileDialog(j.window.get()));
        QVERIFY(openPopups().isEmpty());
        QVERIFY(!j.shown(QStringLiteral("pickPhotoButton")));
        // The editor opens again, and so does its dialog.
        QVERIFY(j.click(QStringLiteral("editButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("pickPhotoButton")));
        QVERIFY(j.click(QStringLiteral("pickPhotoButton")));
        QTRY_VERIFY(QmlScreen::shownFileDialog(j.window.get()));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!QmlScreen::shownFileDialog(j.window.get()));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("pickPhotoButton")));
        QVERIFY(j.click(QStringLiteral("tab_1")));
        QTRY_VERIFY(j.shown(QStringLiteral("chatRow_") + bobChat));
    }

    // The one raised before the lock, with its sender and text, is
    // withdrawn when the lock comes on. Under the lock a message raises a
    // notification with the app's name and a neutral text; lifted, the
    // sender and the text show again.
    void notificationsUnderTheLock() {
        const qsizetype earlier = fake.order.size();
        j.post(annChat, ann, QStringLiteral("The safe is behind the painting"));
        QTRY_COMPARE(fake.order.size(), earlier + 1);
        const uint revealing = fake.order.last();
        QCOMPARE(fake.requests.value(revealing).body, QStringLiteral("The safe is behind the painting"));
        QVERIFY(!fake.closed.contains(revealing));
        QVERIFY(lockByMinimising());
        QTRY_VERIFY(fake.closed.contains(revealing));
        const qsizetype before = fake.order.size();
        j.post(annChat, ann, QStringLiteral("The code is 4711"));
        QTRY_COMPARE(fake.order.size(), before + 1);
        const FakeNotifications::Request hidden = fake.requests.value(fake.order.last());
        QCOMPARE(hidden.summary, QStringLiteral("Brelo"));
        QCOMPARE(hidden.body, L10n::shared().localized(QStringLiteral("new_message")));

        QVERIFY(unlockByTyping());
        j.post(annChat, ann, QStringLiteral("Did you get it?"));
        QTRY_COMPARE(fake.order.size(), before + 2);
        const FakeNotifications::Request shown = fake.requests.value(fake.order.last());
        const ChatListItem row = j.chat->chats().at(j.chat->chatsModel()->indexOf(annChat));
        QCOMPARE(shown.summary, row.displayName(j.me));
        QCOMPARE(shown.body, QStringLiteral("Did you get it?"));
    }

    void forwardSheet() {
        QVERIFY(j.click(QStringLiteral("chatRow_") + bobChat));
        const QString screen = QStringLiteral("stackedScreen_chat:") + bobChat;
        // Shown, and done sliding in.
        QTRY_VERIFY(j.shown(screen) && std::abs(j.item(screen)->mapToScene({0, 0}).x()) < 0.5);
        QQuickItem* label = nullptr;
        QTRY_VERIFY((label = j.child(j.item(screen), QStringLiteral("messageLabel"))) &&
                    label->property("text").toString().contains(QStringLiteral("Lunch at noon?")));
        QQuickItem* bubble = label;
        while (bubble && bubble->objectName() != QLatin1String("bubble"))
            bubble = bubble->parentItem();
        QVERIFY(j.rightClick(bubble ? bubble : label));
        QTRY_VERIFY(j.shown(QStringLiteral("menu_forward")));
        QVERIFY(j.click(QStringLiteral("menu_forward")));
        QTRY_VERIFY(j.shown(QStringLiteral("forwardTargets")));
        QQuickItem* targets = j.item(QStringLiteral("forwardTargets"));
        QQuickItem* first = nullptr;
        QTRY_VERIFY(first = targets->property("contentItem").value<QQuickItem*>()->childItems().value(0));
        const int before = int(j.chat->store().messagesOrNil(annChat, 100).value_or(QList<Message>()).size());
        lockOver(first, "forward sheet");
        QCOMPARE(int(j.chat->store().messagesOrNil(annChat, 100).value_or(QList<Message>()).size()), before);
        QCOMPARE(int(j.chat->store().messagesOrNil(bobChat, 100).value_or(QList<Message>()).size()), 1);
        QVERIFY(unlockByTyping());
        QVERIFY(openPopups().isEmpty());
        QVERIFY(j.shown(screen));
    }

};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyLock test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_lock.moc"
#include "moc_fakenotifications.cpp"
