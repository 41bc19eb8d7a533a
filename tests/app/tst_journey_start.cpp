// A restored start as a user meets it: the account signed in on an earlier
// run, its access token expired meanwhile, 30 chats (3 of them pinned) and a
// folder in the cache, and a service slow to list the chats. From the first
// frame of the main tabs the cached rows show in the list's order with the
// pinned ones on top, the folder strip is there, the empty state never shows;
// the start lists the chats once and sends nothing that is refused as 401;
// the list has the keys; the main tabs hold the feed the application made.
#include "journeyfixture.h"

#include "app/fontsetup.h"
#include "app/maintabviewmodel.h"

namespace {
constexpr int kChats = 30;
constexpr int kServiceDelayMs = 2000;
}  // namespace

class TestJourneyStart : public QObject {
    Q_OBJECT
    Journey j;
    QStringList pinned;  // the pinned chats, the last pinned first

    struct Frame {
        QStringList rows;
        bool emptyState = false;
        bool folderStrip = false;
        bool templates = false;  // the controls' templates were loaded
    };
    QList<Frame> frames;  // every frame drawn while the main tabs were up

    QString listRoot() const {
        return j.item(QStringLiteral("chatsList_all")) ? QStringLiteral("chatsList_all") : QStringLiteral("chatsList");
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(j.prepareRestored());
        // The earlier run's account: 30 one-to-one chats, newest activity
        // last; three older ones pinned; one folder.
        QStringList chats;
        for (int i = 0; i < kChats; ++i) {
            const QString peer = j.seedPeer(QStringLiteral("peer_%1").arg(i), QStringLiteral("Peer %1").arg(i));
            const QString chat = j.directChat(peer);
            j.post(chat, peer, QStringLiteral("Message %1").arg(i), false);
            chats << chat;
        }
        for (int i : {2, 5, 9}) {
            const Outcome<ApiReply> r =
                QCoro::waitFor(APIClient::shared().postAuth(QStringLiteral("/api/chats/") + chats[i] + QStringLiteral("/pin"), {}));
            QVERIFY(r.ok() && r->status == 200);
            pinned.prepend(chats[i]);
        }
        const Outcome<ApiReply> folder = QCoro::waitFor(APIClient::shared().postAuth(
            QStringLiteral("/api/folders"), {{"title", "Friends"}, {"include_private", true}}));
        QVERIFY(folder.ok() && (folder->status == 200 || folder->status == 201));
        QVERIFY(j.cacheChatList());

        // Meanwhile the access token expired, and the service lists chats slowly.
        j.storeTokens(-10);
        j.server.inject("GET", QStringLiteral("/api/chats"), {0}, kServiceDelayMs);
        j.server.clearJournal();

        j.launch();
        QVERIFY(j.showScene({960, 680}, [this](QQuickWindow* window) {
            QObject::connect(window, &QQuickWindow::afterRendering, this, [this] {
                if (!j.item(QStringLiteral("mainTabView")))
                    return;
                frames.append(Frame{j.shownChatRows(listRoot()), j.shown(QStringLiteral("chatsEmptyState")),
                                    j.shown(QStringLiteral("folderPills")),
                                    qmlTypeId("QtQuick.Templates", 2, 0, "Popup") >= 0});
            }, Qt::DirectConnection);
        }));
        // Past the service's answer and whatever it starts.
        QTRY_VERIFY_WITH_TIMEOUT(j.server.journal("GET", QStringLiteral("/api/chats")).size() >= 1, 10000);
        QTest::qWait(kServiceDelayMs + 1500);
    }
    void init() { QmlScreen::failOnQmlWarnings(); }

    void firstFrameShowsTheCachedListInItsOrder() {
        QVERIFY(!frames.isEmpty());
        const Frame& first = frames.first();
        QVERIFY2(first.rows.size() > pinned.size(), qPrintable(first.rows.join(QLatin1Char(','))));
        QCOMPARE(first.rows.mid(0, pinned.size()), pinned);
        QVERIFY(first.folderStrip);
        // Registering the controls' templates is a large part of a start; the
        // first frame needs none of them.
        QVERIFY(!first.templates);
        j.grab(QStringLiteral("journey-restored-start"));
    }

    void emptyStateNeverShows() {
        for (int i = 0; i < frames.size(); ++i)
            QVERIFY2(!frames[i].emptyState, qPrintable(QStringLiteral("frame %1 of %2").arg(i).arg(frames.size())));
        // The service's answer did not reorder what was drawn first.
        QCOMPARE(frames.last().rows.mid(0, pinned.size()), pinned);
    }

    void oneChatListFetchAndNoRefusedRequest() {
        // The chat list itself, not the archive ("?archived=true").
        int listFetches = 0;
        for (const QJsonValue& entry : j.server.journal("GET", QStringLiteral("/api/chats")))
            listFetches += entry.toObject()[QStringLiteral("query")].toString().isEmpty() ? 1 : 0;
        QCOMPARE(listFetches, 1);
        QCOMPARE(j.server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), 1);
        for (const QJsonValue& entry : j.server.journal()) {
            const QJsonObject e = entry.toObject();
            QVERIFY2(e[QStringLiteral("status")].toInt() != 401,
                     qPrintable(e[QStringLiteral("method")].toString() + QLatin1Char(' ') + e[QStringLiteral("path")].toString()));
        }
    }

    // The keys are the list's from the start: Down moves its current row and
    // Return opens that chat, whose composer takes them.
    void listHasTheKeys() {
        j.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(j.window.get()));
        const auto current = [this] {
            for (QQuickItem* row : j.shownItems(QStringLiteral("chatRow_")))
                if (row->property("isCurrent").toBool())
                    return row->objectName().mid(int(qstrlen("chatRow_")));
            return QString();
        };
        const QStringList rows = j.shownChatRows(listRoot());
        const auto focusPath = [this] {
            QStringList path;
            for (QQuickItem* it = j.window->activeFocusItem(); it; it = it->parentItem())
                path << QString::fromLatin1(it->metaObject()->className()).section(u'_', 0, 0) + u'#' + it->objectName();
            return path.join(u'/');
        };
        QTRY_VERIFY2(current() == rows.value(0), qPrintable(focusPath()));
        j.key(Qt::Key_Down);
        QTRY_COMPARE(current(), rows.value(1));
        j.key(Qt::Key_Return);
        QTRY_VERIFY(j.shown(QStringLiteral("stackedScreen_chat:") + rows.value(1)));
        QTRY_VERIFY(j.window->activeFocusItem()
                    && j.window->activeFocusItem()->objectName() == QLatin1String("messageInputField"));
        j.key(Qt::Key_Escape);
        QTRY_COMPARE(j.overlayCount(), 0);
    }

    // Made with the application, held by the main tabs, empty.
    void mainTabsHoldTheFeed() {
        FeedService* feed = j.app->feedService();
        QVERIFY(feed);
        const auto* tabs = j.item(QStringLiteral("mainTabView"))->findChild<MainTabViewModel*>();
        QVERIFY(tabs);
        QCOMPARE(tabs->feedService(), feed);
        QCOMPARE(feed->postCount(), 0);
        QVERIFY(!feed->isLoading());
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_start.moc"
