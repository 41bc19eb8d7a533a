// Lists that must follow what the user does elsewhere: the archive is
// fetched each time its screen shows; the folder strip comes back after a
// switch to another account and back; after a language change in the
// settings the strip's tabs are measured again and none is cut off; a
// contact renamed in the contacts tab reads the same letter there and in the
// chat list.
#include "journeyfixture.h"

#include <algorithm>

#include "app/fontsetup.h"
#include "chat_model/folderrecords.h"
#include "contacts/contactsstore.h"

class TestJourneyLists : public QObject {
    Q_OBJECT
    Journey j;
    QString archived;
    QHash<QString, QString> peers;  // user name -> id
    QHash<QString, QString> chats;  // user name -> the chat with them

    int archiveFetches() {
        int n = 0;
        for (const QJsonValue& e : j.server.journal("GET", QStringLiteral("/api/chats")))
            n += e.toObject().value(QStringLiteral("query")).toString().contains(QStringLiteral("archived=true"));
        return n;
    }
    // The strip's tabs side by side, each as wide as its label, all inside
    // the capsule.
    void checkStrip() {
        QTRY_VERIFY(j.shown(QStringLiteral("folderPills")));
        QTest::qWait(300);
        QList<QQuickItem*> tabs = j.shownItems(QStringLiteral("folderSegment_"));
        std::sort(tabs.begin(), tabs.end(),
                  [](QQuickItem* a, QQuickItem* b) { return Journey::sceneRect(a).left() < Journey::sceneRect(b).left(); });
        QCOMPARE(tabs.size(), 4);
        const QRectF bar = Journey::sceneRect(j.item(QStringLiteral("folderPills")));
        for (int i = 0; i < tabs.size(); ++i) {
            const QRectF tab = Journey::sceneRect(tabs[i]);
            QQuickItem* label = j.child(tabs[i], QStringLiteral("folderSegmentLabel"));
            QVERIFY(label);
            QVERIFY2(label->implicitWidth() <= tab.width(), qPrintable(label->property("text").toString()));
            if (i + 1 < tabs.size())
                QVERIFY2(qAbs(tab.right() - Journey::sceneRect(tabs[i + 1]).left()) < 0.5,
                         qPrintable(label->property("text").toString()));
            QVERIFY2(tab.right() <= bar.right() && tab.left() >= bar.left(),
                     qPrintable(label->property("text").toString()));
        }
    }
    void chooseLanguage(const QString& code) {
        j.key(Qt::Key_3, Qt::ControlModifier);
        QTRY_VERIFY(j.shown(QStringLiteral("languageRow")));
        QVERIFY(j.click(QStringLiteral("languageRow")));
        QTRY_VERIFY(j.shown(QStringLiteral("language_") + code));
        QTest::qWait(200);
        QVERIFY(j.click(QStringLiteral("language_") + code));
        QTRY_COMPARE(L10n::shared().language(), code);
        j.key(Qt::Key_Escape);
        QTRY_VERIFY(!j.shown(QStringLiteral("language_") + code));
        j.key(Qt::Key_2, Qt::ControlModifier);
        QTRY_COMPARE(j.tabs()->currentTabIndex(), 1);
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.start());
        for (const char* name : {"nina", "oleg", "pavel"}) {
            const QString peer = j.seedPeer(QString::fromLatin1(name), QString::fromLatin1(name).toUpper());
            const QString chat = j.directChat(peer);
            j.post(chat, peer, QStringLiteral("Hi from ") + QString::fromLatin1(name), false);
            peers.insert(QString::fromLatin1(name), peer);
            chats.insert(QString::fromLatin1(name), chat);
        }
        j.setContacts(peers.values());
        ContactsStore::shared().syncFromServer();
        QTRY_COMPARE(ContactsStore::shared().count(), 3);
        // A quiet chat in the archive, and three folders.
        archived = j.directChat(j.seedPeer(QStringLiteral("quiet.one"), QStringLiteral("Quiet")));
        QCoro::waitFor(j.chat->fetchChats());
        QVERIFY(QCoro::waitFor(j.chat->archiveChat(archived)));
        QTRY_VERIFY(!j.serviceChat(archived).value(QStringLiteral("archived_at")).isNull());
        for (const char* title : {"Work", "Family", "Friends"}) {
            ChatFolderInput folder;
            folder.title = QString::fromLatin1(title);
            folder.includePrivate = true;
            QVERIFY(QCoro::waitFor(j.chat->createFolder(folder)));
        }
        QVERIFY(j.show({960, 1000}));
        QTRY_VERIFY(j.shown(QStringLiteral("folderPills")));
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    // Opened, then shown again when a chat opened from it goes back: a
    // fetch each time.
    void archiveFetchedEachTimeShown() {
        QTRY_VERIFY(j.shown(QStringLiteral("archiveButton")));
        // The chats tab fetches the archive last of its lists when it appears.
        QTRY_VERIFY(archiveFetches() >= 1);
        const int before = archiveFetches();
        QVERIFY(j.click(QStringLiteral("archiveButton")));
        const QString row = QStringLiteral("chatRow_") + archived;
        QTRY_VERIFY(j.shown(row));
        QTRY_COMPARE(archiveFetches(), before + 1);
        QTest::qWait(200);

        QVERIFY(j.click(row));
        QTRY_VERIFY(j.shown(QStringLiteral("stackedScreen_chat:") + archived));
        QCOMPARE(archiveFetches(), before + 1);
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 1);
        QTRY_COMPARE(archiveFetches(), before + 2);
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
    }

    // To an account without folders and back, through the account switcher:
    // the strip and its settings button are there again.
    void folderStripSurvivesAccountSwitch() {
        QTRY_VERIFY(j.shown(QStringLiteral("editFoldersButton")));
        const QString other = j.addSavedAccount(QStringLiteral("second.me"), QStringLiteral("Second"));
        const auto switchTo = [&](const QString& id) {
            QVERIFY(j.rightClick(QStringLiteral("tab_2")));
            QTRY_VERIFY(j.shown(QStringLiteral("accountRow_") + id));
            QTest::qWait(250);
            QVERIFY(j.click(QStringLiteral("accountRow_") + id));
            QTRY_COMPARE(j.app->authService()->currentUserId(), id);
        };
        switchTo(other);
        QTRY_VERIFY(!j.shown(QStringLiteral("folderPills")));
        QVERIFY(!j.shown(QStringLiteral("editFoldersButton")));
        const int folderFetches = j.requests("GET", QStringLiteral("/api/folders"));
        switchTo(j.me);
        QTRY_VERIFY(j.shown(QStringLiteral("folderPills")));
        QTRY_VERIFY(j.shown(QStringLiteral("editFoldersButton")));
        QTRY_VERIFY(j.requests("GET", QStringLiteral("/api/folders")) > folderFetches);
        checkStrip();
    }

    // The language changed in the settings: "All" gets its new name and a
    // new width, and every tab after it moves with it.
    void stripTabsMeasuredAgainAfterLanguageChange_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ru") << "ru";
        QTest::newRow("back to en") << "en";
    }
    void stripTabsMeasuredAgainAfterLanguageChange() {
        QFETCH(QString, language);
        chooseLanguage(language);
        QTRY_COMPARE(j.child(j.item(QStringLiteral("folderSegment_all")), QStringLiteral("folderSegmentLabel"))
                         ->property("text").toString(),
                     L10n::shared().localized(QStringLiteral("all")));
        checkStrip();
    }

    // Renamed through the contacts tab's menu, "Max from work" shows an M
    // in both lists: each draws the letter of the name it shows.
    void renamedContactHasOneLetter() {
        const QString nina = peers.value(QStringLiteral("nina"));
        const QString contactRow = QStringLiteral("contactRow_") + nina;
        const QString chatRow = QStringLiteral("chatRow_") + chats.value(QStringLiteral("nina"));
        j.key(Qt::Key_2, Qt::ControlModifier);
        QTRY_VERIFY(j.shown(chatRow));
        QCOMPARE(j.item(chatRow)->property("initial").toString(), QStringLiteral("N"));

        j.key(Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(j.shown(contactRow));
        QCOMPARE(j.item(contactRow)->property("initial").toString(), QStringLiteral("N"));
        QVERIFY(j.rightClick(contactRow));
        QTRY_VERIFY(j.shown(QStringLiteral("menu_rename")));
        QVERIFY(j.click(QStringLiteral("menu_rename")));
        QTRY_VERIFY(j.shown(QStringLiteral("alertField")));
        // The keys go to its field once it has opened.
        const auto typingInTheField = [this] {
            for (QQuickItem* it = j.window->activeFocusItem(); it; it = it->parentItem())
                if (it->objectName() == QLatin1String("alertField"))
                    return true;
            return false;
        };
        QTRY_VERIFY(typingInTheField());
        j.type(QStringLiteral("Max from work"));
        j.key(Qt::Key_Return);
        QTRY_COMPARE(ContactsStore::shared().customName(nina), std::optional<QString>(QStringLiteral("Max from work")));
        QTRY_VERIFY(j.item(contactRow)->property("title").toString().contains(QStringLiteral("Max from work")));
        QCOMPARE(j.item(contactRow)->property("initial").toString(), QStringLiteral("M"));
        j.grab(QStringLiteral("journey-renamed-contact"));

        j.key(Qt::Key_2, Qt::ControlModifier);
        QTRY_VERIFY(j.shown(chatRow));
        QTRY_COMPARE(j.item(chatRow)->property("initial").toString(), QStringLiteral("M"));
        QVERIFY(j.item(chatRow)->property("title").toString().contains(QStringLiteral("Max from work")));
        j.grab(QStringLiteral("journey-renamed-contact-chat"));
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyLists test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_lists.moc"
