// A message's menu in the whole window: right-clicked again and again it
// shows its full items, its submenus act, and what it does lands on the
// message it was opened on even when a new message shifts the list under it.
// The attach menu's picture and file dialogs open and cancel.
#include "journeyfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/fontsetup.h"
#include "platform/filedialogs.h"
#include "conversation/chathistorylistcontroller.h"

class TestJourneyMessages : public QObject {
    Q_OBJECT
    Journey j;
    QString bob, bobChat;
    // Texts of the messages and the service's ids, by text.
    QHash<QString, QString> ids;

    QString screenName() const { return QStringLiteral("stackedScreen_chat:") + bobChat; }
    QQuickItem* screen() { return j.item(screenName()); }

    // The chat, opened from its row when it is not on screen.
    bool openChat() {
        if (j.shown(screenName()))
            return true;
        if (!QTest::qWaitFor([&] { return j.shown(QStringLiteral("chatRow_") + bobChat); }, 10000))
            return false;
        j.click(QStringLiteral("chatRow_") + bobChat);
        // Shown, and done sliding in.
        return QTest::qWaitFor([&] { return j.shown(screenName()) && std::abs(screen()->mapToScene({0, 0}).x()) < 0.5; },
                               10000);
    }

    // The bubble showing exactly that text (as a whole word run), inside the
    // visible part of the message list.
    QQuickItem* bubbleOf(const QString& text) {
        QQuickItem* list = j.child(screen(), QStringLiteral("messageList"));
        if (!list)
            return nullptr;
        const QRectF visible = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()))
                                   .intersected(QRectF(QPointF(0, 0), j.window->size()));
        const QRegularExpression word(QStringLiteral("(^|[^\\w])") + QRegularExpression::escape(text) +
                                      QStringLiteral("($|[^\\w])"));
        QList<QQuickItem*> next{list};
        while (!next.isEmpty()) {
            QQuickItem* it = next.takeFirst();
            if (!it->isVisible())
                continue;
            if (it->objectName() == QLatin1String("messageLabel")) {
                QString plain = it->property("text").toString();
                plain.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
                QQuickItem* bubble = it->parentItem();
                while (bubble && bubble->objectName() != QLatin1String("bubble"))
                    bubble = bubble->parentItem();
                if (bubble && word.match(plain).hasMatch()) {
                    const QPointF centre = bubble->mapToScene(QPointF(bubble->width() / 2, bubble->height() / 2));
                    if (visible.contains(centre))
                        return bubble;
                }
            }
            next << it->childItems();
        }
        return nullptr;
    }
    // Right click on the message's bubble; true once its menu is shown.
    bool openMenuOn(const QString& text) {
        // The last menu is gone first (it fades out).
        if (!QTest::qWaitFor([&] { return !j.shown(QStringLiteral("menuPanel")); }, 3000))
            return false;
        if (!QTest::qWaitFor([&] { return bubbleOf(text) != nullptr; }, 10000))
            return false;
        // Aimed at once the list is at rest.
        if (!j.rightClick(bubbleOf(text)))
            return false;
        if (!QTest::qWaitFor([&] { return j.shown(QStringLiteral("menuPanel")); }, 5000))
            return false;
        settle();
        return true;
    }
    // Rows of a menu's earlier contents are deleted on the next turn of the
    // event loop; a user never meets them, a test that finds items by name could.
    static void settle() { QTest::qWait(60); }
    bool menuShows(const QStringList& actions) {
        for (const QString& a : actions)
            if (!j.shown(QStringLiteral("menu_") + a))
                return false;
        return true;
    }
    // A click on an item of the open menu, or of its submenu after a click on its row.
    bool choose(const QString& action, const QString& submenu = {}) {
        if (!submenu.isEmpty()) {
            if (!j.click(QStringLiteral("menu_") + submenu))
                return false;
            if (!QTest::qWaitFor([&] { return j.shown(QStringLiteral("submenuPanel")); }, 5000))
                return false;
            settle();
        }
        if (!QTest::qWaitFor([&] { return j.shown(QStringLiteral("menu_") + action); }, 5000))
            return false;
        return j.click(QStringLiteral("menu_") + action);
    }
    QString post(const QString& sender, const QString& text) {
        const QString id =
            ChatControls::postMessage(j.server, bobChat, sender, text, true).value(QStringLiteral("id")).toVariant().toString();
        ids.insert(text, id);
        return id;
    }
    // The last frame of that type the app sent, as the service got it.
    QJsonObject lastFrame(const QString& type) {
        const QJsonArray frames = ChatControls::frames(j.server, j.me, type);
        if (frames.isEmpty())
            return {};
        return frames.last().toObject().value(QStringLiteral("frame")).toObject();
    }
    QString text(const QString& name) {
        QQuickItem* it = j.item(name);
        return it ? it->property("text").toString() : QString();
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        bob = j.seedPeer(QStringLiteral("bob.stone"), QStringLiteral("Bob"));
        bobChat = j.directChat(bob);
        // More messages than the list's window of 100, delivered as they
        // come: the cache holds more than the list shows.
        for (int i = 1; i <= 104; ++i)
            post(bob, QStringLiteral("Note %1 from Bob").arg(i, 3, 10, QLatin1Char('0')));
        post(j.me, QStringLiteral("Mine alpha"));
        post(bob, QStringLiteral("Bob asks twice"));
        post(j.me, QStringLiteral("Mine beta"));
        post(j.me, QStringLiteral("Mine gamma"));
        post(bob, QStringLiteral("Bob closes"));
        QTRY_VERIFY_WITH_TIMEOUT(!j.chat->store().messagesOrNil(bobChat, 1).value_or(QList<Message>()).isEmpty() &&
                                     j.chat->store().messagesOrNil(bobChat, 1)->last().text ==
                                         std::optional<QString>(QStringLiteral("Bob closes")),
                                 20000);
        QVERIFY(j.show());
        QVERIFY(openChat());
        QTRY_VERIFY_WITH_TIMEOUT(bubbleOf(QStringLiteral("Bob closes")), 20000);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    // Three menus on three messages in a row, each with its full items and
    // submenus; then pin, delete and reply through them.
    void menuIsWholeEveryTimeAndActs() {
        QVERIFY(openChat());
        const QStringList others{QStringLiteral("reply"), QStringLiteral("copy"), QStringLiteral("forward"),
                                 QStringLiteral("pin"), QStringLiteral("delete")};
        const QStringList mine = others + QStringList{QStringLiteral("edit")};
        const QList<QPair<QString, QStringList>> opened{{QStringLiteral("Bob asks twice"), others},
                                                        {QStringLiteral("Mine beta"), mine},
                                                        {QStringLiteral("Bob closes"), others}};
        for (const auto& [message, items] : opened) {
            QVERIFY2(openMenuOn(message), qPrintable(message));
            QVERIFY2(menuShows(items), qPrintable(message));
            QCOMPARE(j.shown(QStringLiteral("menu_edit")), items.contains(QStringLiteral("edit")));
            // Each submenu opens beside its row with its own items.
            QVERIFY(j.click(QStringLiteral("menu_pin")));
            QTRY_VERIFY(menuShows({QStringLiteral("pin_for_me"), QStringLiteral("pin_for_all")}));
            settle();
            QQuickItem* panel = j.item(QStringLiteral("menuPanel"));
            QQuickItem* sub = j.item(QStringLiteral("submenuPanel"));
            QVERIFY(sub->x() >= panel->x() + panel->width() || sub->x() + sub->width() <= panel->x());
            QVERIFY(j.click(QStringLiteral("menu_delete")));
            QTRY_VERIFY(j.shown(QStringLiteral("menu_delete_for_me")));
            settle();
            QCOMPARE(j.shown(QStringLiteral("menu_delete_for_everyone")), items.contains(QStringLiteral("edit")));
            QVERIFY(!j.shown(QStringLiteral("menu_pin_for_all")));
            j.key(Qt::Key_Escape);  // leaves the submenu
            QTRY_VERIFY(!j.shown(QStringLiteral("submenuPanel")));
            QVERIFY(j.shown(QStringLiteral("menuPanel")));
            j.key(Qt::Key_Escape);
            QTRY_VERIFY(!j.shown(QStringLiteral("menuPanel")));
        }

        // The dark menu with its pin submenu open, in English and Russian.
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            L10n::shared().setLanguage(language);
            QVERIFY(openMenuOn(QStringLiteral("Bob asks twice")));
            QVERIFY(j.click(QStringLiteral("menu_pin")));
            QTRY_VERIFY(j.shown(QStringLiteral("menu_pin_for_all")));
            j.grab(QStringLiteral("message-menu"));
            j.key(Qt::Key_Escape);
            j.key(Qt::Key_Escape);
            QTRY_VERIFY(!j.shown(QStringLiteral("menuPanel")));
        }
        L10n::shared().setLanguage(QStringLiteral("en"));

        // Pin for everyone: the pinned bar shows that message.
        QVERIFY(openMenuOn(QStringLiteral("Bob asks twice")));
        QVERIFY(choose(QStringLiteral("pin_for_all"), QStringLiteral("pin")));
        QTRY_VERIFY(j.shown(QStringLiteral("pinnedBar")));
        QTRY_COMPARE(text(QStringLiteral("pinnedText")), QStringLiteral("Bob asks twice"));

        // Delete for everyone: the row goes.
        QVERIFY(openMenuOn(QStringLiteral("Mine beta")));
        QVERIFY(choose(QStringLiteral("delete_for_everyone"), QStringLiteral("delete")));
        QTRY_VERIFY(!bubbleOf(QStringLiteral("Mine beta")));
        QCOMPARE(lastFrame(QStringLiteral("delete_message")).value(QStringLiteral("message_id")).toVariant().toString(),
                 ids.value(QStringLiteral("Mine beta")));
        QVERIFY(bubbleOf(QStringLiteral("Mine gamma")));

        // Reply: the reply bar names the message.
        QVERIFY(openMenuOn(QStringLiteral("Mine gamma")));
        QVERIFY(choose(QStringLiteral("reply")));
        QTRY_VERIFY(j.shown(QStringLiteral("replyBar")));
        QTRY_VERIFY(!j.shown(QStringLiteral("menuPanel")));
        QCOMPARE(text(QStringLiteral("previewBody")), QStringLiteral("Mine gamma"));
        QVERIFY(j.click(QStringLiteral("previewClose")));
        QTRY_VERIFY(!j.shown(QStringLiteral("replyBar")));
    }

    // A message arriving while the menu is open shifts the rows of a list
    // bound to the rows it holds (more than 100 cached messages); the action
    // still hits the message the menu was opened on.
    void actionHitsTheOpenedMessage_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("submenu");
        QTest::addColumn<QString>("action");
        QTest::newRow("reply") << QStringLiteral("Note 103 from Bob") << QString() << QStringLiteral("reply");
        QTest::newRow("edit") << QStringLiteral("Mine alpha") << QString() << QStringLiteral("edit");
        QTest::newRow("pin for me") << QStringLiteral("Note 102 from Bob") << QStringLiteral("pin")
                                    << QStringLiteral("pin_for_me");
        QTest::newRow("delete for everyone") << QStringLiteral("Mine alpha") << QStringLiteral("delete")
                                             << QStringLiteral("delete_for_everyone");
    }
    void actionHitsTheOpenedMessage() {
        QFETCH(QString, target);
        QFETCH(QString, submenu);
        QFETCH(QString, action);
        // Opened afresh, the list shows a full window of the newest 100 of
        // the cached messages: the next arrival moves every row up by one.
        if (j.shown(screenName())) {
            j.key(Qt::Key_Escape);
            QTRY_VERIFY(!j.shown(screenName()));
        }
        QVERIFY(openChat());
        // Where the message sits in the list's rows (read only, to check that they move).
        const auto rowOf = [&] {
            for (QObject* o : screen()->findChildren<QObject*>())
                if (auto* list = qobject_cast<ChatHistoryListController*>(o))
                    for (int k = 0; k < list->count(); ++k)
                        if (list->messages().at(k).text == target)
                            return k;
            return -1;
        };
        QVERIFY(openMenuOn(target));
        const int rowAtOpening = rowOf();
        QVERIFY(rowAtOpening >= 0);
        // The list holds no more rows than it shows now, so the arrival
        // takes the place of its first row.
        for (QObject* o : screen()->findChildren<QObject*>())
            if (auto* list = qobject_cast<ChatHistoryListController*>(o))
                list->setMaxRows(list->count());

        static int arrivals = 0;
        const QString arriving = QStringLiteral("Arrival %1 while the menu is open").arg(++arrivals);
        post(bob, arriving);
        QTRY_VERIFY(bubbleOf(arriving));
        QTRY_VERIFY(rowOf() >= 0 && rowOf() != rowAtOpening);
        // The rows moved under the menu, which stayed.
        QVERIFY(j.shown(QStringLiteral("menuPanel")));
        QVERIFY(choose(action, submenu));
        QTRY_VERIFY(!j.shown(QStringLiteral("menuPanel")));

        const QString id = ids.value(target);
        if (action == QLatin1String("reply") || action == QLatin1String("edit")) {
            const QString bar = action == QLatin1String("reply") ? QStringLiteral("replyBar") : QStringLiteral("editBar");
            QTRY_VERIFY(j.shown(bar));
            QCOMPARE(j.child(j.item(bar), QStringLiteral("previewBody"))->property("text").toString(), target);
            if (action == QLatin1String("edit"))
                QCOMPARE(text(QStringLiteral("messageInputField")), target);
            QVERIFY(j.click(j.child(j.item(bar), QStringLiteral("previewClose"))));
            QTRY_VERIFY(!j.shown(bar));
        } else if (action == QLatin1String("pin_for_me")) {
            QTRY_COMPARE(lastFrame(QStringLiteral("pin_message")).value(QStringLiteral("message_id")).toVariant().toString(),
                         id);
            QCOMPARE(lastFrame(QStringLiteral("pin_message")).value(QStringLiteral("scope")).toString(),
                     QStringLiteral("me"));
            QTRY_COMPARE(text(QStringLiteral("pinnedText")), target);
        } else {
            QTRY_COMPARE(
                lastFrame(QStringLiteral("delete_message")).value(QStringLiteral("message_id")).toVariant().toString(), id);
            QTRY_VERIFY(!bubbleOf(target));
        }
    }

    // A message that leaves the list while its menu is open closes the menu.
    void menuClosesWhenItsMessageGoes() {
        QVERIFY(openChat());
        const QString text = QStringLiteral("Bob regrets this");
        const QString id = post(bob, text);
        QVERIFY(openMenuOn(text));
        ChatControls::push(j.server, j.me,
                           QJsonObject{{QStringLiteral("type"), QStringLiteral("message_deleted")},
                                       {QStringLiteral("chat_id"), bobChat},
                                       {QStringLiteral("message_id"), id.toLongLong()}});
        QTRY_VERIFY(!j.shown(QStringLiteral("menuPanel")));
        QTRY_VERIFY(!bubbleOf(text));
    }

    // Gallery and File open Qt's own dialog here (no native helper), which
    // cancels back to a live window; without its modules an error shows instead.
    void attachDialogsOpenAndCancel() {
        QVERIFY(openChat());
        // Qt's own dialog, as the window shows it.
        const auto dialogImpl = [&] { return QmlScreen::shownFileDialog(j.window.get()); };
        const auto dialogShown = [&] { return dialogImpl() != nullptr; };
        for (const QString& entry : {QStringLiteral("gallery"), QStringLiteral("file")}) {
            QVERIFY(j.click(QStringLiteral("attachButton")));
            QTRY_VERIFY(j.shown(QStringLiteral("menu_") + entry));
            QVERIFY(!j.shown(QStringLiteral("menu_camera")));  // no camera here
            QVERIFY(j.click(QStringLiteral("menu_") + entry));
            QTRY_VERIFY2(dialogShown(), qPrintable(entry));
            // Pictures open in the Pictures folder (when there is one), other
            // files at home; never in the process's working folder.
            const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
            const QString start = entry == QLatin1String("gallery") && QFileInfo(pictures).isDir() ? pictures
                                                                                                 : QDir::homePath();
            QObject* impl = dialogImpl();
            QVERIFY(impl);
            QCOMPARE(impl->property("currentFolder").toUrl(), QUrl::fromLocalFile(start));
            if (entry == QLatin1String("gallery"))
                j.grab(QStringLiteral("attach-dialog-open"));
            j.key(Qt::Key_Escape);
            QTRY_VERIFY(!dialogShown());
            QVERIFY(j.shown(screenName()));
        }
        // The window is alive and answers: the menu opens again.
        QVERIFY(j.click(QStringLiteral("attachButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("menu_gallery")));
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("menu_gallery")));
        QVERIFY(j.shown(screenName()));  // Escape closed the menu only

        // A module of the dialog missing: the screen's alert says so.
        FileDialogs::setExtraModulesForTest({QStringLiteral("Brelo.NotInstalled")});
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("File dialogs: the modules")));
        QVERIFY(j.click(QStringLiteral("attachButton")));
        QTRY_VERIFY(j.shown(QStringLiteral("menu_gallery")));
        QVERIFY(j.click(QStringLiteral("menu_gallery")));
        const auto alert = [&] { return screen()->findChild<QObject*>(QStringLiteral("infoAlert")); };
        QTRY_VERIFY(alert() && alert()->property("opened").toBool());
        QVERIFY(QmlScreen::findItem(j.window.get(), QStringLiteral("infoAlertText")));
        QCOMPARE(QmlScreen::findItem(j.window.get(), QStringLiteral("infoAlertText"))->property("text").toString(),
                 L10n::shared().localized(QStringLiteral("file_dialog_unavailable")));
        QVERIFY(!dialogShown());
        FileDialogs::setExtraModulesForTest({});
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!alert()->property("visible").toBool());
        QVERIFY(j.shown(screenName()));
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyMessages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_messages.moc"
