// Restored starts with a keyring that answers each search 3 s late, as one
// waiting behind its unlock prompt does. The window's first frame shows the
// saved account's main tabs with its cached rows before anything was asked
// of the keyring; once the token arrives the session is restored and the
// chat list is fetched with it; nothing goes out before or without it. When
// the keyring has no token for the saved account, the start ends on the
// sign-in screen without sending anything. A passcode-locked start has the
// lock in its first frame, and a passcode typed before the keyring answered
// is neither refused nor lost: it opens the lock once the item is read.
// A new user whose keyring refuses to store (no default collection, the
// prompt to create one dismissed) signs in, chooses a name and reaches the
// chats all the same, and the next start restores the session from the
// private file the tokens went to instead, without the prompt coming back.
// A keyring that starts locked (a search finds nothing in it) is asked to
// unlock: unlocked, the session comes back; cancelled, the account stays
// and the window says why, with a way to try again (also when the keyring
// was opened meanwhile by someone else); a passcode lock stays up all the
// while.
#include "journeyfixture.h"

#include <QDateTime>

#include "app/fontsetup.h"
#include "platform/keychain.h"
#include "platform/secretstore.h"
#include "support/logcapture.h"
#include "settings/passcodemanager.h"
#include "fakenotifications.h"
#include "support/slowkeyring.h"

namespace {
constexpr int kKeyringDelayMs = 3000;
const QString kPasscodeKey = QStringLiteral("com.brelo.passcode");

double now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }
}  // namespace

class TestJourneyKeyring : public QObject {
    Q_OBJECT
    Journey j;
    PrivateBus bus;
    std::unique_ptr<SlowKeyring> keyring;
    QString accessKey, refreshKey;
    QString access, refresh;

    // The first frame drawn with the main tabs up.
    struct Frame {
        double time = 0;
        QStringList rows;
        bool lock = false;
    };
    std::optional<Frame> firstFrame;

    // A new start of the app against the keyring as it is now.
    bool launchAndShow() {
        j.window.reset();
        j.engine.reset();
        j.app.reset();
        j.chat.reset();
        firstFrame.reset();
        j.launch();
        return j.showScene({960, 680}, [this](QQuickWindow* window) {
            QObject::connect(window, &QQuickWindow::afterRendering, this, [this] {
                if (!firstFrame && j.item(QStringLiteral("mainTabView")))
                    firstFrame = Frame{now(), j.shownChatRows(), j.shown(QStringLiteral("lockKeypad"))};
            }, Qt::DirectConnection);
        });
    }

    double firstKeyringEvent() const {
        const QList<SlowKeyring::Event> events = keyring->events();
        return events.isEmpty() ? 0 : events.first().time;
    }

private slots:
    void initTestCase() {
        QmlScreen::failOnQmlWarnings();
        QVERIFY(bus.start());
        keyring = std::make_unique<SlowKeyring>(bus.address());
        // The earlier run: signed in, a few chats cached, tokens stored.
        QVERIFY(j.prepareRestoredWithChats(3));
        accessKey = QStringLiteral("com.brelo.auth.access.") + j.me;
        refreshKey = QStringLiteral("com.brelo.auth.refresh.") + j.me;
        access = Keychain::load(accessKey).value_or(QString());
        refresh = Keychain::load(refreshKey).value_or(QString());
        QVERIFY(!access.isEmpty() && !refresh.isEmpty());
    }
    void init() {
        QmlScreen::failOnQmlWarnings();
        // What the settings recorded of the passcode lock: none.
        PasscodeManager::shared().setIsSet(false);
    }

    void firstFrameComesBeforeTheKeyringAnswersAndRequestsWaitForTheToken() {
        QVERIFY(keyring->start({{accessKey, access}, {refreshKey, refresh}}, kKeyringDelayMs));
        j.server.clearJournal();
        QVERIFY(launchAndShow());

        // The first frame: the saved account's tabs with its cached rows,
        // drawn before the keyring was even asked.
        QTRY_VERIFY_WITH_TIMEOUT(firstFrame.has_value(), 10000);
        QCOMPARE(firstFrame->rows.size(), 3);
        QVERIFY(!firstFrame->lock);
        QTRY_VERIFY_WITH_TIMEOUT(keyring->searches(accessKey) > 0, 10000);
        QVERIFY2(firstFrame->time < firstKeyringEvent(), "the keyring was asked before the first frame");

        // The session, once the token arrives: the chat list goes out with it.
        const auto chatListFetch = [this] {
            for (const QJsonValue& e : j.server.journal("GET", QStringLiteral("/api/chats")))
                if (e.toObject()[QStringLiteral("query")].toString().isEmpty())
                    return e.toObject();
            return QJsonObject();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!chatListFetch().isEmpty(), 20000);
        QCOMPARE(chatListFetch()[QStringLiteral("headers")].toObject()[QStringLiteral("authorization")].toString(),
                 QStringLiteral("Bearer ") + access);
        QTRY_VERIFY_WITH_TIMEOUT(j.chat->isConnected(), 10000);
        QTRY_VERIFY(j.requests("GET", QStringLiteral("/api/users/profile")) >= 1);
        QVERIFY(j.shown(QStringLiteral("mainTabView")));

        // Nothing went out before the token had arrived, and everything that
        // went out carried it.
        const std::optional<double> tokenAt = keyring->answeredAt(accessKey);
        QVERIFY(tokenAt);
        for (const QJsonValue& entry : j.server.journal()) {
            const QJsonObject e = entry.toObject();
            const QString what = e[QStringLiteral("method")].toString() + QLatin1Char(' ') + e[QStringLiteral("path")].toString();
            QVERIFY2(e[QStringLiteral("time")].toDouble() > *tokenAt, qPrintable(what + " before the token"));
            // The socket carries its token as its subprotocol.
            const QJsonObject headers = e[QStringLiteral("headers")].toObject();
            if (headers.contains(QStringLiteral("sec-websocket-protocol")))
                QCOMPARE(headers[QStringLiteral("sec-websocket-protocol")].toString(), access);
            else
                QCOMPARE(headers[QStringLiteral("authorization")].toString(), QStringLiteral("Bearer ") + access);
        }
        // The restore, the socket and the requests waited for one lookup.
        QCOMPARE(keyring->searches(accessKey), 1);
    }

    void savedAccountWithoutTokenEndsOnTheSignInScreen() {
        QVERIFY(keyring->start({}, kKeyringDelayMs));
        j.server.clearJournal();
        QVERIFY(launchAndShow());
        QTRY_VERIFY_WITH_TIMEOUT(firstFrame.has_value(), 10000);
        QCOMPARE(firstFrame->rows.size(), 3);

        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("emailField")), 20000);
        QVERIFY(keyring->answered(accessKey));
        QVERIFY(!j.item(QStringLiteral("mainTabView")));
        QVERIFY(!j.chat->isConnected());
        QCOMPARE(j.server.journal().size(), 0);
    }

    void lockShowsAtOnceAndTakesTheCodeOnceTheItemArrives() {
        // The earlier run set a passcode: its record is in the keyring, and
        // the settings say the lock is on.
        PasscodeManager::shared().setIsSet(true);
        QVERIFY(keyring->start({{accessKey, access},
                                {refreshKey, refresh},
                                {kPasscodeKey, PasscodeManager::makeRecord(QStringLiteral("2580"))}},
                               kKeyringDelayMs));
        QVERIFY(launchAndShow());
        QTRY_VERIFY_WITH_TIMEOUT(firstFrame.has_value(), 10000);
        QVERIFY(firstFrame->lock);
        QQuickItem* pad = j.item(QStringLiteral("lockKeypad"));
        QVERIFY(pad);
        QObject* entry = pad->property("model").value<QObject*>();
        QVERIFY(entry);

        // Typed while the keyring still sits on the passcode's item.
        QTRY_VERIFY(j.window->activeFocusItem());
        for (int k : {Qt::Key_2, Qt::Key_5, Qt::Key_8, Qt::Key_0})
            j.key(k);
        QVERIFY2(!keyring->answered(kPasscodeKey), "the keyring answered before the code was typed");
        QCOMPARE(entry->property("typedCount").toInt(), 4);
        QVERIFY(j.shown(QStringLiteral("lockKeypad")));

        // The code waits for the item and then opens the lock; it is never
        // refused on the way.
        bool refused = false;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     refused = refused || !entry->property("error").toString().isEmpty();
                                     return !j.app->lockOverlayVisible();
                                 }()),
                                 20000);
        QVERIFY(!refused);
        QVERIFY(keyring->answered(kPasscodeKey));
        QVERIFY(!j.app->locked());
        QCOMPARE(keyring->searches(kPasscodeKey), 1);
        QVERIFY(j.shown(QStringLiteral("mainTabView")));
    }

    // The earlier run's tokens sit in a collection that starts locked.
    void lockedKeyringAtStart_data() {
        QTest::addColumn<QStringList>("answers");  // to the prompts to unlock
        QTest::addColumn<QString>("then");  // on the locked screen: "retry", "opened elsewhere" or "signIn"
        QTest::addColumn<bool>("passcode");
        QTest::newRow("unlocked at the prompt") << QStringList{"accept"} << QString() << false;
        QTest::newRow("cancelled, unlocked on retry") << QStringList{"dismiss", "accept"} << QStringLiteral("retry") << false;
        QTest::newRow("cancelled, signs in instead") << QStringList{"dismiss"} << QStringLiteral("signIn") << false;
        QTest::newRow("cancelled, opened elsewhere, retried")
            << QStringList{"dismiss"} << QStringLiteral("opened elsewhere") << false;
        QTest::newRow("passcode lock over the unlock") << QStringList{"accept"} << QString() << true;
    }
    void lockedKeyringAtStart() {
        QFETCH(QStringList, answers);
        QFETCH(QString, then);
        QFETCH(bool, passcode);
        PasscodeManager::shared().setIsSet(passcode);
        QHash<QString, QString> items{{accessKey, access}, {refreshKey, refresh}};
        if (passcode)
            items.insert(kPasscodeKey, PasscodeManager::makeRecord(QStringLiteral("2580")));
        QVERIFY(keyring->start(items, 300, false, answers));
        j.server.clearJournal();
        LogCapture log;
        QVERIFY(launchAndShow());
        QTRY_VERIFY_WITH_TIMEOUT(firstFrame.has_value(), 10000);
        QCOMPARE(firstFrame->lock, passcode);

        // The desktop is asked to unlock the keyring.
        QTRY_VERIFY_WITH_TIMEOUT(!keyring->unlockPrompts().isEmpty(), 10000);
        if (answers.first() == QLatin1String("dismiss")) {
            // Cancelled: the account stays saved and the window says why.
            QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("keyringLockedView")), 10000);
            QVERIFY(!j.item(QStringLiteral("mainTabView")));
            QVERIFY(j.item(QStringLiteral("keyringLockedMessage"))->property("text").toString().contains(QStringLiteral("me_here")));
            QVERIFY(AccountManager::shared().account(j.me).has_value());
            QCOMPARE(UserDefaults::standard().string(QStringLiteral("brelo_active_account")), j.me);
            // Said in every language, whole: the title and the buttons fit
            // the window's width.
            for (const QString& language : L10n::supportedLanguages()) {
                L10n::shared().setLanguage(language);
                QCOMPARE(j.item(QStringLiteral("keyringLockedTitle"))->property("text").toString(),
                         L10n::shared().localized(QStringLiteral("keyring_locked_title")));
                for (const QString& name : {QStringLiteral("keyringLockedTitle"), QStringLiteral("unlockKeyringButton")}) {
                    QQuickItem* it = j.item(name);
                    const QRectF r = it->mapRectToScene(it->boundingRect());
                    QVERIFY2(r.left() >= 0 && r.right() <= j.window->width(), qPrintable(language + QLatin1Char(' ') + name));
                }
                j.grab(QStringLiteral("keyring-locked"), 250);
            }
            L10n::shared().setLanguage(QStringLiteral("en"));
            QTest::qWait(300);
            QCOMPARE(keyring->unlockPrompts(), QStringList{"dismiss"});
            QCOMPARE(j.server.journal().size(), 0);
            if (then == QLatin1String("signIn")) {
                QVERIFY(j.click(QStringLiteral("signInInsteadButton")));
                QTRY_VERIFY(j.shown(QStringLiteral("emailField")));
                QVERIFY(AccountManager::shared().account(j.me).has_value());
                QCOMPARE(j.server.journal().size(), 0);
                return;
            }
            // Unlocked meanwhile by the desktop: trying again needs no prompt.
            if (then == QLatin1String("opened elsewhere"))
                QVERIFY(keyring->openElsewhere());
            QVERIFY(j.click(QStringLiteral("unlockKeyringButton")));
            QTRY_COMPARE_WITH_TIMEOUT(keyring->unlockPrompts(), answers, 10000);
        }

        // Unlocked: the tokens are read and the session comes back.
        QTRY_VERIFY_WITH_TIMEOUT(j.chat->isConnected(), 20000);
        QTRY_VERIFY(j.requests("GET", QStringLiteral("/api/users/profile")) >= 1);
        QTRY_VERIFY(j.requests("GET", QStringLiteral("/api/chats")) >= 1);
        QVERIFY(j.shown(QStringLiteral("mainTabView")));
        QCOMPARE(j.app->authService()->currentUserId(), j.me);
        QCOMPARE(keyring->unlockPrompts(), answers);
        for (const QJsonValue& e : j.server.journal("GET", QStringLiteral("/api/chats")))
            QCOMPARE(e.toObject()[QStringLiteral("headers")].toObject()[QStringLiteral("authorization")].toString(),
                     QStringLiteral("Bearer ") + access);
        // No chats were asked for before the token had been read.
        QVERIFY(!log.anyContains(QStringLiteral("Not authenticated")));
        if (!passcode)
            return;
        // The passcode's item was in the locked keyring too: the lock stayed
        // up, and takes the code once the item has been read.
        QVERIFY(j.app->lockOverlayVisible());
        QTRY_VERIFY(j.window->activeFocusItem());
        for (int k : {Qt::Key_2, Qt::Key_5, Qt::Key_8, Qt::Key_0})
            j.key(k);
        QTRY_VERIFY_WITH_TIMEOUT(!j.app->lockOverlayVisible(), 20000);
    }

    void newUserWhoseKeyringRefusesIsRememberedInThePrivateFile() {
        // Nobody signed in on this machine.
        QVERIFY(keyring->start({}, 300, /*refuseStores=*/true));
        AccountManager::shared().remove(j.me);
        UserDefaults::standard().remove(QStringLiteral("brelo_active_account"));
        const QString file = SecretStore::filePath();
        QVERIFY(!QFile::exists(file));
        LogCapture log;
        QVERIFY(launchAndShow());
        j.window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(j.window.get()));

        // The address and the code, by keys.
        const QString email = QStringLiteral("fresh_face@example.test");
        QVERIFY(j.signInByKeys(email));

        // The keyring is asked to store the tokens and refuses.
        QTRY_VERIFY_WITH_TIMEOUT(j.shown(QStringLiteral("usernameField")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(keyring->refusals() >= 1, 10000);
        QString newId;
        for (const QJsonValue& u : j.server.control("GET", QStringLiteral("users")).value(QStringLiteral("users")).toArray())
            if (u.toObject().value(QStringLiteral("email")).toString() == email)
                newId = u.toObject().value(QStringLiteral("id")).toString();
        QVERIFY(!newId.isEmpty());
        const QString peer = j.seedPeer(QStringLiteral("welcome_peer"), QStringLiteral("Wendy"));
        const QString welcome = ChatControls::idOf(ChatControls::createChat(j.server, QStringLiteral("private"), {newId, peer}));
        j.post(welcome, peer, QStringLiteral("Welcome aboard"), false);

        // The name is checked with the token the session holds: available,
        // and Continue reaches the chats.
        QVERIFY(j.click(QStringLiteral("usernameField")));
        j.type(QStringLiteral("fresh_face"));
        QQuickItem* status = j.item(QStringLiteral("usernameStatus"));
        QVERIFY(status);
        QTRY_COMPARE_WITH_TIMEOUT(status->property("text").toString(), L10n::shared().localized(QStringLiteral("username_available")),
                                  10000);
        QTRY_VERIFY(j.item(QStringLiteral("continueButton"))->isEnabled());
        j.grab(QStringLiteral("keyring-refused-username"));
        QVERIFY(j.click(QStringLiteral("continueButton")));
        QTRY_VERIFY_WITH_TIMEOUT(j.item(QStringLiteral("mainTabView")) != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(j.shownChatRows(), QStringList{welcome}, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(j.chat->isConnected(), 10000);
        j.grab(QStringLiteral("keyring-refused-chats"));
        QVERIFY(log.contains(QStringLiteral("store"), QtCriticalMsg,
                             QStringLiteral("Keychain: the Secret Service did not store an item, keeping it in a private file")));
        // Every request went out with the session's token.
        const QString access = QStringLiteral("com.brelo.auth.access.") + newId;
        for (const QJsonValue& entry : j.server.journal("GET", QStringLiteral("/api/users/search")))
            QVERIFY(!entry.toObject()[QStringLiteral("headers")].toObject()[QStringLiteral("authorization")].toString().isEmpty());

        // The tokens went to the private file, readable by its owner alone.
        QVERIFY(QFile::exists(file));
        QCOMPARE(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                             QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());
        QFile secrets(file);
        QVERIFY(secrets.open(QIODevice::ReadOnly));
        const QJsonObject items = QJsonDocument::fromJson(secrets.readAll()).object();
        QVERIFY(items.contains(access));
        QVERIFY(items.contains(QStringLiteral("com.brelo.auth.refresh.") + newId));
        QVERIFY(!log.anyContains(items.value(access).toString()));

        // The next start: the keyring still has nothing, the session comes
        // back from the file.
        QVERIFY(keyring->start({}, 300, /*refuseStores=*/true));
        j.server.clearJournal();
        QVERIFY(launchAndShow());
        QTRY_VERIFY_WITH_TIMEOUT(j.chat->isConnected(), 20000);
        QTRY_VERIFY(j.requests("GET", QStringLiteral("/api/users/profile")) >= 1);
        QVERIFY(j.shown(QStringLiteral("mainTabView")));
        QVERIFY(!j.item(QStringLiteral("emailField")));
        QTRY_COMPARE_WITH_TIMEOUT(j.shownChatRows(), QStringList{welcome}, 10000);
        QCOMPARE(j.app->authService()->currentUserId(), newId);
        QVERIFY(keyring->searches(access) >= 1);
        // The user's refusal stands: the service was not asked to store again.
        QCOMPARE(keyring->refusals(), 0);
        QVERIFY(QFile::exists(file));
    }

    void cleanupTestCase() {
        j.window.reset();
        keyring.reset();
    }
};

int main(int argc, char** argv) {
    FontSetup::configure(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + QStringLiteral("/journey-fonts"),
                         QStringLiteral("en"));
    QGuiApplication app(argc, argv);
    QGuiApplication::setFont(QFont(FontSetup::uiFamily()));
    TestJourneyKeyring test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journey_keyring.moc"
