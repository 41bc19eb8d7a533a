/*
 * Checks how settings travel between the app's local stores and the JSON document the service
 * keeps for an account. Outwards, a theme change starts a wait in SettingsSync, and when it runs
 * out the theme is sent as a PUT, which the tests count and read in the test server's journal.
 * Inwards, a GET of the same document fills the theme, the user defaults and the privacy choices,
 * and must not cause a push of its own. Every test builds its own ThemeManager and SettingsSync on
 * a freshly signed-in account. Delays and refusals are injected into the server before the request
 * they are meant for.
 */
#include <QtTest>

#include "app/settingssync.h"
#include "style/thememanager.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "settings/privacyprefs.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

namespace {
const QString kPath = QStringLiteral("/api/settings");
// The scale of this test: the 2 s wait lasts 500 ms.
constexpr double kScale = 0.25;
// Comes from 2000 ms times kScale, so the two constants have to be changed together. The tests
// express their own waits in it.
constexpr int kWaitMs = 500;

// Bytes that are not JSON, or whose top level is not an object, give an empty object and no error.
QJsonObject parse(const QByteArray& bytes) { return QJsonDocument::fromJson(bytes).object(); }
}  // namespace

// User defaults and the shared PrivacyPrefs outlive a single test function, so the tests depend on
// init() for a clean start. Rows such as "nothing stored" expect no defaults left over from the
// row before.
class TestSettingsSync : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    // Stays the id of the user signed in by init(), also when a test signs in somebody else later.
    // seedDocument() writes to this user.
    QString userId;

    // Asks the server anew on each call, so it can be polled. Theme pushes and privacy pushes use
    // the same path and are counted together.
    QJsonArray puts() { return server.journal("PUT", kPath); }
    // Takes the theme out of the body of one recorded PUT, counted from 0. The result is empty
    // when that body has no brelo_theme object.
    QJsonObject pushed(int index) {
        return parse(body(puts().at(index).toObject())).value(QStringLiteral("brelo_theme")).toObject();
    }
    // Goes through the server's control channel as a POST, so seeding a document never shows up in
    // puts().
    void seedDocument(const QJsonObject& document) {
        server.control("POST", QStringLiteral("update_user"),
                       {{QStringLiteral("id"), userId}, {QStringLiteral("settings"), document}});
    }
    // Reads with the app's own client, so it returns the document of the account active at that
    // moment. A failed request gives an empty object, which makes the caller's comparison fail.
    QJsonObject serverDocument() {
        const Outcome<ApiReply> reply = QCoro::waitFor(APIClient::shared().getAuth(kPath));
        return reply ? parse(reply->data) : QJsonObject();
    }
    // The next GET of the document answers these bytes with this status.
    void answerNextFetch(int status, const QByteArray& raw) {
        // The list holds a single status, so only one GET is answered this way and later ones are
        // served as usual. The bytes are sent raw and labelled as JSON in every case, so that
        // broken documents reach the reader too.
        server.control("POST", QStringLiteral("inject"),
                       {{QStringLiteral("method"), QStringLiteral("GET")},
                        {QStringLiteral("path"), kPath},
                        {QStringLiteral("statuses"), QJsonArray{status}},
                        {QStringLiteral("raw_body"), QString::fromUtf8(raw)},
                        {QStringLiteral("content_type"), QStringLiteral("application/json")}});
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(kScale);
    }
    // Runs before each test function and before each data row. Signing in comes last, because the
    // user it creates and the tokens it stores must survive the two resets.
    void init() {
        server.reset();
        env.reset();
        userId = signIn(server, QStringLiteral("themer")).value(QStringLiteral("id")).toString();
    }

    void pushGoesOutTwoSecondsAfterTheLastChange() {
        ThemeManager theme;
        SettingsSync sync(&theme);
        LogCapture log;

        theme.setAccentHue(0.1);
        // In numbers: changes at 0 and 300 ms, a look at 600 ms. A wait counted from the first
        // change would have ended at 500 ms, one counted from the second ends at 800 ms, so
        // nothing may have been sent yet.
        QTest::qWait(kWaitMs * 6 / 10);
        theme.setAccentHue(0.2);
        QElapsedTimer sinceLast;
        sinceLast.start();
        QTest::qWait(kWaitMs * 6 / 10);
        // A wait that did not restart with the second change would have sent by now.
        QCOMPARE(puts().size(), 0);
        // Shows that the push is still to come. An empty journal alone could also mean that it was
        // lost.
        QVERIFY(sync.isWaiting());

        QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 1, 5000);
        QVERIFY(sinceLast.elapsed() >= kWaitMs);
        // This local name hides the function body() from the fixture, which is why the call is
        // written with its namespace.
        const QJsonObject body = parse(SessionFixture::body(puts().first().toObject()));
        QCOMPARE(body.keys(), QStringList{QStringLiteral("brelo_theme")});
        QCOMPARE(body.value(QStringLiteral("brelo_theme")).toObject(), sync.toServerDict());
        QCOMPARE(pushed(0).value(QStringLiteral("accentHue")).toDouble(), 0.2);
        // The server records the PUT when it arrives, before the client has seen the answer.
        // Waiting for the log line makes sure the answer was handled, and only then can the
        // snapshot be compared without polling.
        QTRY_VERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg, QStringLiteral("Settings: pushed to server")));
        QCOMPARE(sync.lastSyncedSnapshot(), std::optional<QJsonObject>(sync.toServerDict()));

        // Nothing new: the next request sends nothing.
        QSignalSpy finished(&sync, &SettingsSync::pushFinished);
        // The wait runs and pushFinished is emitted, but the theme equals the last synced
        // snapshot, so the journal stays at one PUT.
        theme.scheduleSync();
        QVERIFY(finished.wait(5000));
        QCOMPARE(puts().size(), 1);
    }

    void changeDuringPushGivesOneMoreAfterAFreshWait() {
        ThemeManager theme;
        SettingsSync sync(&theme);
        // The answer takes 1500 ms, three times the wait. The changes made below would be due
        // after 500 ms, so their turn comes while the first push is still under way.
        server.inject("PUT", kPath, {0}, 3 * kWaitMs);  // the first push takes a while

        theme.setAccentHue(0.3);
        QTRY_VERIFY_WITH_TIMEOUT(sync.isPushing(), 5000);
        theme.setAccentHue(0.4);
        theme.setAppHue(0.5);
        // The request made during the push waits its turn and is folded into one.
        QTRY_VERIFY_WITH_TIMEOUT(!sync.isPushing(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 2, 5000);
        // Two more full waits without a third PUT show that both changes went out together in the
        // second one.
        QTest::qWait(kWaitMs * 2);
        QCOMPARE(puts().size(), 2);
        // The first body still has 0.3: a push carries the values from when it was sent, and
        // changes made meanwhile belong to the next one.
        QCOMPARE(pushed(0).value(QStringLiteral("accentHue")).toDouble(), 0.3);
        QCOMPARE(pushed(1).value(QStringLiteral("accentHue")).toDouble(), 0.4);
        QCOMPARE(pushed(1).value(QStringLiteral("bgHue")).toDouble(), 0.5);
    }

    void rejectedPushIsSentAgainOnTheNextRequest() {
        ThemeManager theme;
        SettingsSync sync(&theme);
        LogCapture log;
        // One status, so only the first push is refused and the repeated one goes through.
        server.inject("PUT", kPath, {500});
        QSignalSpy finished(&sync, &SettingsSync::pushFinished);

        theme.setAccentPreset(QStringLiteral("cyan"));
        QVERIFY(finished.wait(5000));
        QCOMPARE(puts().size(), 1);
        // The snapshot is recorded only after the service has accepted a push. Were it set here,
        // the next request would look like nothing new and the change would never be sent.
        QCOMPARE(sync.lastSyncedSnapshot(), std::nullopt);
        QVERIFY(!log.containsPart(QStringLiteral("ws"), QStringLiteral("pushed")));

        theme.scheduleSync();
        QVERIFY(finished.wait(5000));
        QCOMPARE(puts().size(), 2);
        QCOMPARE(pushed(1), pushed(0));
        QCOMPARE(serverDocument().value(QStringLiteral("brelo_theme")).toObject(), pushed(1));
    }

    void pushKeepsTheOtherKeysOfTheDocument() {
        seedDocument({{QStringLiteral("chats_folder_all_position"), 2},
                      {QStringLiteral("privacy"), QJsonObject{{QStringLiteral("last_seen_privacy"), QStringLiteral("contacts")}}},
                      {QStringLiteral("brelo_theme"), QJsonObject{{QStringLiteral("accentHue"), 0.9}}}});
        ThemeManager theme;
        SettingsSync sync(&theme);
        QSignalSpy finished(&sync, &SettingsSync::pushFinished);
        theme.setBgPreset(QStringLiteral("ocean"));
        QVERIFY(finished.wait(5000));

        // The PUT carries brelo_theme alone, so the other keys survive because the service
        // replaces only the top-level keys it is sent.
        const QJsonObject doc = serverDocument();
        QCOMPARE(doc.value(QStringLiteral("chats_folder_all_position")).toInt(), 2);
        QCOMPARE(doc.value(QStringLiteral("privacy")).toObject().value(QStringLiteral("last_seen_privacy")).toString(),
                 QStringLiteral("contacts"));
        // The theme object is replaced as a whole.
        QCOMPARE(doc.value(QStringLiteral("brelo_theme")).toObject(), sync.toServerDict());
    }

    void appliedValuesAreNotPushedBack() {
        seedDocument({{QStringLiteral("brelo_theme"),
                       QJsonObject{{QStringLiteral("accentHue"), 0.5},
                                   {QStringLiteral("accentPreset"), QStringLiteral("custom")},
                                   {QStringLiteral("bgSat"), 0.3},
                                   {QStringLiteral("fontSize"), 20},
                                   {QStringLiteral("haptics"), false}}}});
        ThemeManager theme;
        SettingsSync sync(&theme);
        LogCapture log;
        QCoro::waitFor(sync.fetchAndApplySettings());

        QCOMPARE(theme.accentHue(), 0.5);
        QCOMPARE(theme.accentPreset(), QStringLiteral("custom"));
        // The names differ on the two sides: what the document calls bgSat is the app saturation
        // in ThemeManager, just as bgHue is its app hue.
        QCOMPARE(theme.appSaturation(), 0.3);
        // The font size and the haptics switch have no getter used here. They are read from the
        // user defaults, where the fetch puts them.
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("brelo_font_size")).toDouble(), 20.0);
        QCOMPARE(UserDefaults::standard().value(QStringLiteral("brelo_haptics")), QVariant(false));
        // The count is the number of keys in the theme object received, here the five seeded
        // above.
        QVERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg, QStringLiteral("Settings: fetched from server, 5 keys")));
        QVERIFY(!sync.isWaiting());

        // Neither the applying setters nor a later request push the values back.
        theme.scheduleSync();
        // Twice the length of the wait, so a push started by scheduleSync() would be in the
        // journal by now.
        QTest::qWait(kWaitMs * 2);
        QCOMPARE(puts().size(), 0);

        // A real change afterwards goes out.
        theme.setAccentHue(0.6);
        QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 1, 5000);
    }

    void reader_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QVariantMap>("defaults");  // user defaults expected afterwards (invalid: absent)
        QTest::addColumn<QString>("logLine");       // empty: nothing is logged
        // The position is stored under a dotted name, and each known privacy key under "privacy."
        // plus its name. "calls" is not one of the known keys and leaves nothing behind. Without a
        // theme object the font size stays unset.
        QTest::newRow("no theme object") << 200
            << QByteArray(R"({"chats_folder_all_position":3,"privacy":{"last_seen_privacy":"nobody","calls":"contacts"}})")
            << QVariantMap{{"chats.folder.all_position", 3}, {"privacy.last_seen_privacy", "nobody"},
                           {"privacy.calls", QVariant()}, {"brelo_font_size", QVariant()}}
            << "Settings: no brelo_theme key, raw keys: chats_folder_all_position,privacy";
        QTest::newRow("empty document") << 200 << QByteArray("{}") << QVariantMap{}
            << "Settings: no brelo_theme key, raw keys: ";
        // An array under brelo_theme is treated like a missing theme, though the key is still
        // listed. The list is in alphabetical order because QJsonObject sorts its keys, not in the
        // order of the document. "privacy.0" would exist if the array had been read like an
        // object.
        QTest::newRow("wrong types of the other keys") << 200
            << QByteArray(R"({"chats_folder_all_position":"3","privacy":["a"],"brelo_theme":[]})")
            << QVariantMap{{"chats.folder.all_position", QVariant()}, {"privacy.0", QVariant()}}
            << "Settings: no brelo_theme key, raw keys: brelo_theme,chats_folder_all_position,privacy";
        // A position of 1.5 is dropped, neither rounded nor cut to 1.
        QTest::newRow("position not whole") << 200 << QByteArray(R"({"chats_folder_all_position":1.5})")
            << QVariantMap{{"chats.folder.all_position", QVariant()}} << "Settings: no brelo_theme key, raw keys: chats_folder_all_position";
        // Strings, numbers and booleans keep their type when stored. Null, an object and an array
        // are left out, and the log names those three keys.
        QTest::newRow("privacy values kept as received") << 200
            << QByteArray(R"({"privacy":{"last_seen_privacy":"x","groups_privacy":2,"bio_privacy":true,)"
                          R"("voice_privacy":null,"forwards_privacy":{"f":1},"autodelete":[]}})")
            << QVariantMap{{"privacy.last_seen_privacy", "x"}, {"privacy.groups_privacy", 2},
                           {"privacy.bio_privacy", true}, {"privacy.voice_privacy", QVariant()},
                           {"privacy.forwards_privacy", QVariant()}, {"privacy.autodelete", QVariant()}}
            << "Settings: ignored privacy keys: autodelete,forwards_privacy,voice_privacy";
        // Whatever else the service sends under "privacy" is not kept: the
        // stored keys stay the eight this app has.
        QByteArray many(R"({"privacy":{"messages_privacy":"contacts")");
        for (int i = 0; i < 2000; ++i)
            many += ",\"junk" + QByteArray::number(i) + "\":\"x\"";
        many += "}}";
        // Unknown keys are reported by their number only, so 2000 of them still give one short log
        // line. The known key beside them is stored as usual.
        QTest::newRow("unknown privacy keys") << 200 << many
            << QVariantMap{{"privacy.messages_privacy", "contacts"}, {"privacy.junk0", QVariant()},
                           {"privacy.junk1999", QVariant()}, {"privacy.", QVariant()}}
            << "Settings: ignored 2000 unknown privacy keys";
        // Keys missing from the theme object leave their defaults absent. They are not filled in
        // with standard values.
        QTest::newRow("theme with only the font size") << 200 << QByteArray(R"({"brelo_theme":{"fontSize":18}})")
            << QVariantMap{{"brelo_font_size", 18.0}, {"brelo_accent_hue", QVariant()}, {"brelo_app_hue", QVariant()}}
            << "Settings: fetched from server, 1 keys";
        // Out-of-range numbers are moved to the nearest limit: 7 becomes 1, -2 becomes 0, 1e300
        // becomes 1, a font size of 99 becomes 22 and corners of 1 become 4. The unknown key
        // "weird" still counts among the 6 keys in the log line.
        QTest::newRow("theme values brought into range") << 200
            << QByteArray(R"({"brelo_theme":{"accentHue":7,"accentSat":-2,"bgBri":1e300,"fontSize":99,"bubbleCorners":1,"weird":1}})")
            << QVariantMap{{"brelo_accent_hue", 1.0}, {"brelo_accent_sat", 0.0}, {"brelo_app_bri", 1.0},
                           {"brelo_font_size", 22.0}, {"brelo_bubble_corners", 4.0}}
            << "Settings: fetched from server, 6 keys";
        // A bad value costs only its own key: the background preset and the haptics switch beside
        // it are still applied. "plaid" has the right type but is not an accepted preset, and it
        // is ignored like the text "0.5" given for a number.
        QTest::newRow("theme values of the wrong type skipped") << 200
            << QByteArray(R"({"brelo_theme":{"accentHue":"0.5","accentPreset":"plaid","bgPreset":"ocean","notifications":"no","haptics":false,"fontSize":null}})")
            << QVariantMap{{"brelo_accent_hue", QVariant()}, {"brelo_accent_color", QVariant()}, {"brelo_bg_preset", "ocean"},
                           {"brelo_notifications", QVariant()}, {"brelo_haptics", false}, {"brelo_font_size", QVariant()}}
            << "Settings: ignored brelo_theme keys: accentHue,accentPreset,fontSize,notifications";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << QVariantMap{} << "Settings fetch failed: ";
        // Valid JSON that is not an object changes nothing and logs nothing, unlike text that
        // cannot be parsed. The refused row below is silent as well, and its body is not used
        // although it holds a proper theme.
        QTest::newRow("not an object") << 200 << QByteArray(R"([{"brelo_theme":{}}])") << QVariantMap{} << "";
        QTest::newRow("refused") << 500 << QByteArray(R"({"brelo_theme":{"fontSize":18}})")
            << QVariantMap{{"brelo_font_size", QVariant()}} << "";
    }
    void reader() {
        QFETCH(int, status);
        QFETCH(QByteArray, document);
        QFETCH(QVariantMap, defaults);
        QFETCH(QString, logLine);
        answerNextFetch(status, document);
        ThemeManager theme;
        SettingsSync sync(&theme);
        LogCapture log;
        QCoro::waitFor(sync.fetchAndApplySettings());

        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            const QVariant stored = UserDefaults::standard().value(it.key());
            // Presence is compared first, so an invalid QVariant in the table means that the key
            // must not exist at all.
            QVERIFY2(stored.isValid() == it.value().isValid(), qPrintable(it.key()));
            if (it.value().isValid())
                QCOMPARE(stored, it.value());
        }
        const QList<LogCapture::Line> lines = log.linesIn(QStringLiteral("ws"));
        if (logLine.isEmpty()) {
            QVERIFY(lines.isEmpty());
        } else {
            QVERIFY(!lines.isEmpty());
            // Only the beginning has to match, because some messages go on with details the table
            // leaves out, such as the reason after "Settings fetch failed: ". The line may stand
            // anywhere among those logged, but its level must be critical.
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                                 [&](const LogCapture::Line& l) { return l.text.startsWith(logLine) && l.level == QtCriticalMsg; }),
                     qPrintable(lines.first().text));
        }
        QCOMPARE(puts().size(), 0);
    }

    // A privacy choice the service has not accepted yet is not undone by the
    // service's older value; the other keys are taken as usual.
    void unsentPrivacyChoiceIsKept() {
        PrivacyPrefs& prefs = PrivacyPrefs::shared();
        // Three refusals and not one, so that a retry during the test is turned down as well and
        // the choice stays pending.
        server.inject("PUT", kPath, {500, 500, 500});
        prefs.set(QStringLiteral("last_seen_privacy"), QStringLiteral("nobody"));
        QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 1, 5000);
        // Waits until the refusal has been handled. Before that the choice would be pending simply
        // because its push is still running.
        QTRY_VERIFY_WITH_TIMEOUT(!prefs.isPushing(), 5000);
        QVERIFY(prefs.isPending(QStringLiteral("last_seen_privacy")));

        // For the pending key the service holds a different value from the local one, so
        // overwriting would show. bio_privacy has no pending choice and must take the service's
        // value.
        seedDocument({{QStringLiteral("privacy"), QJsonObject{{QStringLiteral("last_seen_privacy"), QStringLiteral("contacts")},
                                                              {QStringLiteral("bio_privacy"), QStringLiteral("nobody")}}}});
        ThemeManager theme;
        SettingsSync sync(&theme);
        QCoro::waitFor(sync.fetchAndApplySettings());
        QCOMPARE(prefs.value(QStringLiteral("last_seen_privacy")), QStringLiteral("nobody"));
        QCOMPARE(prefs.value(QStringLiteral("bio_privacy")), QStringLiteral("nobody"));

        // Another account comes: the shared store drops the pending choice and
        // its retry (it stays kept for this account's next session).
        const QString before = APIClient::activeAccountId();
        // Signing in changes the active account, so its id was saved just before for the look at
        // the disk below. The notification is posted by hand to tell the shared store about the
        // change.
        signIn(server, QStringLiteral("other"));
        NotificationCenter::defaultCenter().post(NotificationName::accountDidSwitch);
        QVERIFY(!prefs.isPending(QStringLiteral("last_seen_privacy")));
        QVERIFY(PrivacyPrefs::pendingOnDisk(before).contains(QStringLiteral("last_seen_privacy")));
    }

    // A choice the service did not take before the store went away (the app
    // quit) is neither undone by the next start's read nor lost: the next
    // session of its account pushes it, also after another account's session
    // came in between, and once taken it is kept no longer.
    void pendingChoiceOutlivesTheStore_data() {
        QTest::addColumn<bool>("serviceHeldOlder");
        QTest::addColumn<bool>("otherAccountBetween");
        QTest::newRow("service holds an older value") << true << false;
        QTest::newRow("service never held the key") << false << false;
        QTest::newRow("another account's session between") << true << true;
    }
    void pendingChoiceOutlivesTheStore() {
        QFETCH(bool, serviceHeldOlder);
        QFETCH(bool, otherAccountBetween);
        const QString key = QStringLiteral("last_seen_privacy");
        const QJsonObject older{{QStringLiteral("privacy"), QJsonObject{{key, QStringLiteral("everybody")},
                                                                        {QStringLiteral("bio_privacy"), QStringLiteral("contacts")}}}};
        // Both documents hold bio_privacy, so the test can later tell that the read was really
        // applied, whether or not last_seen_privacy is in it.
        seedDocument(serviceHeldOlder ? older : QJsonObject{{QStringLiteral("privacy"), QJsonObject{{QStringLiteral("bio_privacy"), QStringLiteral("contacts")}}}});
        const QString me = APIClient::activeAccountId();
        {
            // A local store and not the shared one: leaving this block destroys it, which plays
            // the part of the app quitting. Only one refusal is injected, so a retry would
            // succeed. The store has to be gone before that.
            PrivacyPrefs quitting;
            server.inject("PUT", kPath, {503});
            quitting.set(key, QStringLiteral("nobody"));
            QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 1, 5000);
            QTRY_VERIFY_WITH_TIMEOUT(!quitting.isPushing(), 5000);
            QVERIFY(quitting.isPending(key));
        }  // the app quits before the retry
        // The choice is on disk under its account although the object that made it is gone. The
        // new store below can know of it only from there.
        QCOMPARE(PrivacyPrefs::pendingOnDisk(me), (QJsonObject{{key, QStringLiteral("nobody")}}));

        PrivacyPrefs next;
        ThemeManager theme;
        SettingsSync sync(&theme);
        if (otherAccountBetween) {
            // A switch to another account, whose session neither pushes nor
            // shows the choice, and back.
            signIn(server, QStringLiteral("bee"));
            // From here on "bee" is the active account. Resuming and fetching for it must neither
            // send the first account's "nobody" nor show it.
            NotificationCenter::defaultCenter().post(NotificationName::accountDidSwitch);
            next.resumePending();
            QCoro::waitFor(sync.fetchAndApplySettings());
            QCOMPARE(next.value(key), QStringLiteral("everybody"));
            // The debounce time plus a margin of 200 ms, long enough for a wrong push to appear.
            // The single PUT in the journal is still the refused one.
            QTest::qWait(Clock::scaledMs(PrivacyPrefs::kDebounceSeconds) + 200);
            QCOMPARE(puts().size(), 1);
            // Goes back without a new sign-in: the stored active id and the notification are
            // enough.
            UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), me);
            NotificationCenter::defaultCenter().post(NotificationName::accountDidSwitch);
        }
        // The start's (or switch's) read: the service's older value does not
        // replace the choice it has not taken.
        QCoro::waitFor(sync.fetchAndApplySettings());
        QCOMPARE(next.value(QStringLiteral("bio_privacy")), QStringLiteral("contacts"));
        // After the detour through the other account the value is checked only once
        // resumePending() has run, further down.
        if (!otherAccountBetween)
            QCOMPARE(next.value(key), QStringLiteral("nobody"));
        QVERIFY(next.isPending(key));

        // The session's start pushes it; the service has it and it is kept no longer.
        next.resumePending();
        QCOMPARE(next.value(key), QStringLiteral("nobody"));
        // The second PUT follows the refused one. The choice stops being pending only after the
        // service has accepted it, so that is waited for separately.
        QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!next.isPending(key), 5000);
        QCOMPARE(serverDocument().value(QStringLiteral("privacy")).toObject().value(key).toString(), QStringLiteral("nobody"));
        QVERIFY(PrivacyPrefs::pendingOnDisk(me).isEmpty());
        // Stricter than the check before it: the stored record itself is removed, not just
        // emptied, once no account has a pending choice.
        QVERIFY(!UserDefaults::standard().contains(PrivacyPrefs::kPendingKey));
    }

    void documentOfAnAccountNoLongerActiveIsDropped() {
        // The answer is a valid document but comes 300 ms late, which leaves time to change the
        // active account while the request is under way.
        server.control("POST", QStringLiteral("inject"),
                       {{QStringLiteral("method"), QStringLiteral("GET")},
                        {QStringLiteral("path"), kPath},
                        {QStringLiteral("statuses"), QJsonArray{200}},
                        {QStringLiteral("delay_ms"), 300},
                        {QStringLiteral("body"), QJsonObject{{QStringLiteral("chats_folder_all_position"), 4}}}});
        ThemeManager theme;
        SettingsSync sync(&theme);
        bool done = false;
        // Run as a coroutine with a flag so that the test can go on while the fetch waits for its
        // answer. It refers to sync and done by reference, so both must live until it has
        // finished, and the test waits for done before it returns.
        const auto fetch = [&]() -> QCoro::Task<> {
            co_await sync.fetchAndApplySettings();
            done = true;
        };
        fetch();
        // After 50 ms the request is on its way and its answer, due at 300 ms, is not back.
        // Changing the stored id in between makes the document belong to an account no longer
        // active, so the position 4 must not be stored.
        QTest::qWait(50);
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), QStringLiteral("someone-else"));
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("chats.folder.all_position")));
    }

    void serverDict_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("corners");
        QTest::addColumn<bool>("notifications");
        QTest::addColumn<bool>("haptics");
        QTest::newRow("nothing stored") << QVariantMap{} << 16.0 << 16.0 << true << true;
        // A stored 0 counts as not set for both sizes, and the dictionary gives the standard 16 in
        // its place.
        QTest::newRow("zeros") << QVariantMap{{"brelo_font_size", 0.0}, {"brelo_bubble_corners", 0}} << 16.0 << 16.0 << true << true;
        QTest::newRow("own values") << QVariantMap{{"brelo_font_size", 19.0}, {"brelo_bubble_corners", 8.0},
                                                   {"brelo_notifications", false}, {"brelo_haptics", false}}
                                    << 19.0 << 8.0 << false << false;
        // Only a real boolean is taken for the switches. The number 0 and the text "off" are not
        // read as false, so both switches stay on.
        QTest::newRow("switches of another type") << QVariantMap{{"brelo_notifications", 0}, {"brelo_haptics", "off"}}
                                                  << 16.0 << 16.0 << true << true;
    }
    void serverDict() {
        QFETCH(QVariantMap, stored);
        QFETCH(double, fontSize);
        QFETCH(double, corners);
        QFETCH(bool, notifications);
        QFETCH(bool, haptics);
        // The defaults are written before the two objects are built, so they are found whether
        // they are read on construction or later.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            UserDefaults::standard().setValue(it.key(), it.value());
        ThemeManager theme;
        SettingsSync sync(&theme);
        const QJsonObject dict = sync.toServerDict();
        // The dictionary has all 12 entries whatever is stored, because the service replaces the
        // theme object as a whole and a missing key would be lost there.
        QCOMPARE(dict.size(), 12);
        QCOMPARE(dict.value(QStringLiteral("fontSize")).toDouble(), fontSize);
        QCOMPARE(dict.value(QStringLiteral("bubbleCorners")).toDouble(), corners);
        // Compared as JSON values, so the entry must be a boolean. A number 1 or a text would not
        // pass for true.
        QCOMPARE(dict.value(QStringLiteral("notifications")), QJsonValue(notifications));
        QCOMPARE(dict.value(QStringLiteral("haptics")), QJsonValue(haptics));
        // No row stores a preset or a background brightness, so these two are the standard values.
        QCOMPARE(dict.value(QStringLiteral("accentPreset")).toString(), QStringLiteral("violet"));
        QCOMPARE(dict.value(QStringLiteral("bgBri")).toDouble(), 0.04);
    }
};

// Runs on a QCoreApplication without a window system, which is enough since no test here opens a
// window.
QTEST_GUILESS_MAIN(TestSettingsSync)
#include "tst_settingssync.moc"
