// The privacy store against the live test service: the debounced merge and
// put, failures kept and retried, choices kept to their account; and the
// privacy screen's model following the stored values.
#include <QtTest>

#include <QJsonDocument>

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "session/apiclient.h"
#include "settings/passcodemanager.h"
#include "settings/privacyprefs.h"
#include "settings/privacyviewmodel.h"
#include "memorystore.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

namespace {
const QString kPath = QStringLiteral("/api/settings");

QCoro::Task<QJsonObject> fetchDocument() {
    const Outcome<ApiReply> reply = co_await APIClient::shared().getAuth(kPath);
    co_return reply ? Json::parseObject(reply->data).value_or(QJsonObject()) : QJsonObject();
}
QCoro::Task<int> putDocument(QJsonObject doc) {
    const Outcome<ApiReply> reply = co_await APIClient::shared().putAuthRaw(kPath, Json::compact(doc));
    co_return reply ? reply->status : 0;
}
}  // namespace

class TestPrivacy : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<PrivacyPrefs> prefs;

    QJsonArray puts() { return server.journal("PUT", kPath); }
    QJsonArray gets() { return server.journal("GET", kPath); }
    QJsonObject putBody(int i) { return Json::parseObject(body(puts().at(i).toObject())).value_or(QJsonObject()); }
    // Long enough for a debounced push and its two requests.
    void settle() { QTest::qWait(Clock::scaledMs(PrivacyPrefs::kDebounceSeconds) + 400); }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);  // debounce 40 ms, first retry 250 ms
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void init() {
        server.reset();
        env.reset();
        prefs = std::make_unique<PrivacyPrefs>();
        signIn(server, QStringLiteral("alice"));
    }
    void cleanup() { prefs.reset(); }

    // A burst of changes: one GET and one PUT of exactly {"privacy": ...},
    // keeping the service's other members and documents.
    void burstMergesIntoServiceObject() {
        QCOMPARE(QCoro::waitFor(putDocument(QJsonObject{
                     {"privacy", QJsonObject{{"bio_privacy", "nobody"}, {"future_key", "kept"}}},
                     {"brelo_theme", QJsonObject{{"fontSize", 18}}}})),
                 200);
        server.clearJournal();
        prefs->set(QStringLiteral("last_seen_privacy"), QStringLiteral("contacts"));
        prefs->set(QStringLiteral("autodelete"), QStringLiteral("1week"));
        prefs->set(QStringLiteral("groups_privacy"), QStringLiteral("contacts"));
        prefs->set(QStringLiteral("groups_privacy"), QStringLiteral("nobody"));  // the same key twice
        QVERIFY(gets().isEmpty());  // nothing before the burst has settled
        QTRY_COMPARE(puts().size(), 1);
        settle();
        QCOMPARE(gets().size(), 1);
        QCOMPARE(puts().size(), 1);
        const QJsonObject expected{{"privacy", QJsonObject{{"last_seen_privacy", "contacts"},
                                                           {"autodelete", "1week"},
                                                           {"groups_privacy", "nobody"},
                                                           {"bio_privacy", "nobody"},
                                                           {"future_key", "kept"}}}};
        QCOMPARE(putBody(0), expected);
        const QJsonObject doc = QCoro::waitFor(fetchDocument());
        QCOMPARE(doc.value("brelo_theme").toObject().value("fontSize").toInt(), 18);
        QVERIFY(!prefs->isPending(QStringLiteral("groups_privacy")));
        // Stored locally at once, as strings.
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("privacy.groups_privacy")), QStringLiteral("nobody"));
    }

    void documentWithoutPrivacy() {
        prefs->set(QStringLiteral("voice_privacy"), QStringLiteral("nobody"));
        QTRY_COMPARE(puts().size(), 1);
        QCOMPARE(putBody(0), (QJsonObject{{"privacy", QJsonObject{{"voice_privacy", "nobody"}}}}));
    }

    // The current object could not be read: nothing is put (the service
    // replaces "privacy" whole); the keys stay pending and a retry sends them.
    void unreadableDocumentSendsNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("rawBody");
        QTest::newRow("500") << 500 << QString();
        QTest::newRow("not an object") << 200 << QStringLiteral("[1,2]");
        QTest::newRow("not JSON") << 200 << QStringLiteral("{privacy");
    }
    void unreadableDocumentSendsNothing() {
        QFETCH(int, status);
        QFETCH(QString, rawBody);
        QCOMPARE(QCoro::waitFor(putDocument(QJsonObject{{"privacy", QJsonObject{{"bio_privacy", "contacts"}}}})), 200);
        server.clearJournal();
        QJsonObject injection{{"method", "GET"}, {"path", kPath}, {"statuses", QJsonArray{status}}};
        if (!rawBody.isEmpty()) {
            injection.insert("raw_body", rawBody);
            injection.insert("content_type", "application/json");
        }
        server.control("POST", QStringLiteral("inject"), injection);

        prefs->set(QStringLiteral("messages_privacy"), QStringLiteral("contacts"));
        QTRY_COMPARE(gets().size(), 1);
        if (puts().isEmpty())  // unless this thread was held past the retry
            QVERIFY(prefs->isPending(QStringLiteral("messages_privacy")));
        // Nothing answered the unreadable read: the one put is the retry's,
        // 5 s later (scaled, as the service's clock saw it), merged with the
        // readable document.
        QTRY_COMPARE(gets().size(), 2);
        QTRY_COMPARE(puts().size(), 1);
        const double read = gets().at(0).toObject().value("time").toDouble();
        const double put = puts().at(0).toObject().value("time").toDouble();
        QVERIFY2(put - read >= 0.9 * Clock::scaledMs(5) / 1000.0, qPrintable(QString::number(put - read)));
        QCOMPARE(putBody(0), (QJsonObject{{"privacy", QJsonObject{{"messages_privacy", "contacts"},
                                                                  {"bio_privacy", "contacts"}}}}));
        QTRY_VERIFY(!prefs->isPending(QStringLiteral("messages_privacy")));
    }

    // A refused put keeps the keys and is tried again, later with doubled waits.
    void refusedPutIsRetried() {
        server.inject("PUT", kPath, {500, 503});
        QElapsedTimer clock;
        clock.start();
        prefs->set(QStringLiteral("bio_privacy"), QStringLiteral("nobody"));
        QTRY_VERIFY(puts().size() >= 1);
        QVERIFY(prefs->isPending(QStringLiteral("bio_privacy")));
        // The second refusal may have come already, should this thread have been held.
        QTRY_COMPARE_WITH_TIMEOUT(puts().size(), 3, 10000);
        // Waits of 5 s and 10 s (scaled) between the three tries.
        const double first = puts().at(0).toObject().value("time").toDouble();
        const double last = puts().at(2).toObject().value("time").toDouble();
        QVERIFY2(last - first >= 0.9 * Clock::scaledMs(15) / 1000.0, qPrintable(QString::number(last - first)));
        QTRY_VERIFY(!prefs->isPending(QStringLiteral("bio_privacy")));
        QCOMPARE(QCoro::waitFor(fetchDocument()).value("privacy").toObject().value("bio_privacy").toString(),
                 QStringLiteral("nobody"));
        settle();
        QCOMPARE(puts().size(), 3);
    }

    // One push at a time: a change made while one runs goes out after it.
    void changeDuringPushFollowsIt() {
        server.inject("GET", kPath, {0}, 300);
        prefs->set(QStringLiteral("bio_privacy"), QStringLiteral("contacts"));
        QTRY_VERIFY(prefs->isPushing());
        prefs->set(QStringLiteral("voice_privacy"), QStringLiteral("nobody"));
        QTRY_COMPARE(puts().size(), 2);
        const QJsonArray all = server.journal();
        QStringList order;
        for (const QJsonValue& v : all)
            if (v.toObject().value("path").toString() == kPath)
                order << v.toObject().value("method").toString();
        QCOMPARE(order, (QStringList{"GET", "PUT", "GET", "PUT"}));
        QCOMPARE(putBody(1).value("privacy").toObject(),
                 (QJsonObject{{"bio_privacy", "contacts"}, {"voice_privacy", "nobody"}}));
    }

    // Choices belong to their account: a switch drops what is pending, sets
    // the choices back to their defaults, and nothing reaches the next
    // account's document, also from a push that was waiting for its GET.
    void switchDropsPendingChoices_data() {
        QTest::addColumn<bool>("duringGet");
        QTest::newRow("before the push") << false;
        QTest::newRow("during the push's GET") << true;
    }
    void switchDropsPendingChoices() {
        QFETCH(bool, duringGet);
        // The next account is made on the service first: the switch itself
        // runs no event loop, so "before the push" is before it, however
        // slow the service answers on a busy machine.
        const PreparedSignIn bob = prepareSignIn(server, QStringLiteral("bob"));
        if (duringGet)
            server.inject("GET", kPath, {0}, 400);
        prefs->set(QStringLiteral("last_seen_privacy"), QStringLiteral("nobody"));
        prefs->set(QStringLiteral("autodelete"), QStringLiteral("1day"));
        if (duringGet)
            QTRY_VERIFY(prefs->isPushing());
        completeSignIn(bob);
        NotificationCenter::defaultCenter().post(NotificationName::accountDidSwitch);
        QCOMPARE(prefs->value(QStringLiteral("last_seen_privacy")), QStringLiteral("everybody"));
        QCOMPARE(prefs->value(QStringLiteral("autodelete")), QStringLiteral("off"));
        QVERIFY(!prefs->isPending(QStringLiteral("last_seen_privacy")));
        QTest::qWait(Clock::scaledMs(PrivacyPrefs::kFirstRetrySeconds) + 600);
        QCOMPARE(puts().size(), 0);
        QVERIFY(!QCoro::waitFor(fetchDocument()).contains("privacy"));
    }

    // A sign-out also forgets what was kept for the account's next session.
    void signOutDropsPendingChoices() {
        const QString me = APIClient::activeAccountId();
        prefs->set(QStringLiteral("forwards_privacy"), QStringLiteral("contacts"));
        QVERIFY(!PrivacyPrefs::pendingOnDisk(me).isEmpty());
        NotificationCenter::defaultCenter().post(NotificationName::accountWillSignOut,
                                                 {{QStringLiteral("ownerId"), me}});
        QCOMPARE(prefs->value(QStringLiteral("forwards_privacy")), QStringLiteral("everybody"));
        QVERIFY(PrivacyPrefs::pendingOnDisk(me).isEmpty());
        prefs->resumePending();
        settle();
        QCOMPARE(gets().size(), 0);
        QCOMPARE(puts().size(), 0);
    }

    // Fresh install: automatic deletion "off", everybody sees everything; the
    // screen follows any writer of the stored values.
    void screenValues() {
        MemoryStore memory;
        PasscodeManager passcode(memory.store());
        PrivacyViewModel vm;
        vm.setPrefs(prefs.get());
        vm.setPasscode(&passcode);
        const QString everybody = L10n::shared().localized(QStringLiteral("privacy_everybody"));
        QCOMPARE(vm.autodeleteValue(), L10n::shared().localized(QStringLiteral("off")));
        QCOMPARE(vm.passcodeValue(), L10n::shared().localized(QStringLiteral("off")));
        QCOMPARE(vm.email(), QStringLiteral("\u2014"));
        const QVariantList rows = vm.visibilityRows();
        QCOMPARE(rows.size(), 7);
        for (const QVariant& row : rows)
            QCOMPARE(row.toMap().value("value").toString(), everybody);

        // A write by the settings reader (not through the store) shows at once.
        QSignalSpy changed(&vm, &PrivacyViewModel::valuesChanged);
        UserDefaults::standard().setValue(QStringLiteral("privacy.last_seen_privacy"), QStringLiteral("contacts"));
        QVERIFY(!changed.isEmpty());
        QCOMPARE(vm.visibilityRows().at(0).toMap().value("value").toString(),
                 L10n::shared().localized(QStringLiteral("privacy_contacts")));
        // A value this client does not know shows nothing, and the list marks nothing.
        UserDefaults::standard().setValue(QStringLiteral("privacy.autodelete"), QStringLiteral("1year"));
        QCOMPARE(vm.autodeleteValue(), QString());
        PrivacyOptionModel list;
        list.setPrefs(prefs.get());
        list.setStorageKey(QStringLiteral("autodelete"));
        list.setDefaultValue(QStringLiteral("off"));
        list.setOptions(vm.autodeleteOptions());
        list.reload();
        QCOMPARE(list.selected(), QStringLiteral("1year"));
        list.choose(QStringLiteral("1month"));
        QCOMPARE(list.selected(), QStringLiteral("1month"));
        QCOMPARE(vm.autodeleteValue(), L10n::shared().localized(QStringLiteral("autodelete_1month")));
        QTRY_COMPARE(puts().size(), 1);

        QVERIFY(passcode.storePasscode(QStringLiteral("1234")));
        QCOMPARE(vm.passcodeValue(), L10n::shared().localized(QStringLiteral("on")));
    }
};

QTEST_GUILESS_MAIN(TestPrivacy)
#include "tst_privacy.moc"
