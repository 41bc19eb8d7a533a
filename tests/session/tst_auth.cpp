/*
 * Tests AuthService from the outside: signing in by e-mail code, restoring a stored session,
 * switching, adding, signing out and deleting accounts, and editing the profile. Most tests
 * prepare users and tokens on a local server, create a service, which begins restoring at once,
 * and then await one call. Each result is compared in several places that must agree: the
 * service's own state, the account list, the active id in UserDefaults, the Keychain tokens and
 * the server's journal. The account manager is shared by the whole process, so it is reloaded
 * after the stored state has been cleared. Answers meant for a later call are injected after
 * start-up, or the restore would use them up.
 */
#include <QtTest>

#include <memory>

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "session/authservice.h"
#include "platform/keychain.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

namespace {
const QString kProfile = QStringLiteral("/api/users/profile");
const QString kActive = QStringLiteral("brelo_active_account");

// Looks the token up in the Keychain directly and gives an empty string when there is none, so the
// tests compare storage with the service's view without going through the service.
QString accessOf(const QString& id) {
    return Keychain::load(QStringLiteral("com.brelo.auth.access.") + id).value_or(QString());
}
QString refreshOf(const QString& id) {
    return Keychain::load(QStringLiteral("com.brelo.auth.refresh.") + id).value_or(QString());
}
// The active id decides which account's token goes with a request. It is read from storage here
// because it can differ from the account on screen, for instance while a switch is under way.
QString activeId() { return UserDefaults::standard().string(kActive).value_or(QString()); }
// Keeps the order of the account list, and the tests compare against ordered lists. A newly added
// account is expected after the ones already there.
QStringList savedIds() {
    QStringList out;
    for (const auto& a : AccountManager::shared().accounts())
        out << a.id;
    return out;
}

// Counts the account notifications posted while it lives.
struct Notes {
    // Passed to both registrations as their context. As a QObject cannot be copied, it also makes
    // the struct non-copyable, which keeps the captured "this" pointing at the object the test
    // reads.
    QObject context;
    QStringList signedOut;  // owner ids
    int switched = 0;
    Notes() {
        NotificationCenter::defaultCenter().observe(NotificationName::accountWillSignOut, &context,
                                                    [this](const QVariantMap& info) {
                                                        signedOut << info.value(QStringLiteral("ownerId")).toString();
                                                    });
        NotificationCenter::defaultCenter().observe(NotificationName::accountDidSwitch, &context,
                                                    [this](const QVariantMap&) { ++switched; });
    }
};

// Parses a recorded request body into an object, so comparisons do not depend on key order or
// spacing. A body that is not a JSON object reads as an empty one.
QJsonObject journalBody(const QJsonObject& entry) { return QJsonDocument::fromJson(body(entry)).object(); }
}  // namespace

// Each slot starts from a cleared environment and creates its own services, held by unique_ptr, so
// timers and running restores of one test end with it. Tests that need the state during a restore
// create the service themselves instead of using startService().
class TestAuth : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

    // A service created now; waits until its start-up restore has ended.
    std::unique_ptr<AuthService> startService() {
        // The constructor itself begins the restore. With a saved record the service may report
        // that it is not restoring while its check is still running, so returning from here does
        // not mean that the profile request has finished.
        auto auth = std::make_unique<AuthService>();
        if (auth->isRestoringSession())
            [&] { QTRY_VERIFY(!auth->isRestoringSession()); }();
        return auth;
    }

    // The retry of a session check the service has armed and not yet run;
    // null when there is none.
    static QTimer* pendingRetry(const AuthService& auth) {
        // Looks at the service's direct child timers and counts the active ones. Exactly one gives
        // that timer; none or several give null, so a test never reads the interval of an
        // unrelated timer.
        QTimer* pending = nullptr;
        for (QTimer* timer : auth.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (timer->isActive()) {
                if (pending)
                    return nullptr;  // not one retry: nothing to read
                pending = timer;
            }
        return pending;
    }

    // Signs in by e-mail code; returns the verify result's flag.
    bool signInByCode(AuthService& auth, const QString& email, bool* needsName = nullptr) {
        // Follows the two steps a user takes: ask for a code, then send it back. The order
        // matters, because the server has no code for an address until sendCode() has reached it.
        const AuthResult<> sent = QCoro::waitFor(auth.sendCode(email));
        if (!sent.ok())
            return false;
        // The server files the code under the address as it received it, so the lookup has to use
        // the normalised form and not the text the caller typed.
        const AuthResult<bool> verified =
            QCoro::waitFor(auth.verifyCode(email, server.lastCode(AuthService::normalizedEmail(email))));
        if (!verified.ok())
            return false;
        // The flag is written only after a successful verification. On failure the caller's
        // variable keeps its old value, which is why the tests check the return value first.
        if (needsName)
            *needsName = verified.value();
        return true;
    }

    // Builds an injection rule for one answer with details that the short inject() call does not
    // cover, such as a body, raw text or a message.
    void injectReply(const QByteArray& method, const QString& path, int status, const QJsonObject& extra) {
        QJsonObject rule{{QStringLiteral("method"), QString::fromLatin1(method)},
                         {QStringLiteral("path"), path},
                         {QStringLiteral("statuses"), QJsonArray{status}}};
        // The extra entries are inserted last and replace an entry with the same key, so a caller
        // can also override the method, path or statuses set above.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            rule.insert(it.key(), it.value());
        server.control("POST", QStringLiteral("inject"), rule);
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.01);
    }
    void init() {
        // The order counts: stored data is cleared first, and only then does the account manager
        // reload, so it picks up the empty state. The host is set again because several tests
        // point it at an unreachable address and may stop at a failed check before putting it
        // back.
        server.reset();
        env.reset();
        AccountManager::shared().reload();
        Config::setServiceHost(server.host());
    }

    // ---- sign-in ----

    void signInWithUsername() {
        // The address is seeded in lower case, while the test types it with capitals, spaces and a
        // tab. Sign-in works only if the client trims and lowers it before sending.
        server.seedUser({{"email", "ann@example.test"}, {"username", "ann"}});
        LogCapture logs;
        auto auth = startService();
        QVERIFY(!auth->isRestoringSession());
        // The spy is created after start-up, so it counts the changes made by the two requests
        // below and none from the restore.
        QSignalSpy loading(auth.get(), &AuthService::isLoadingChanged);

        QVERIFY(QCoro::waitFor(auth->sendCode(QStringLiteral("  Ann@Example.TEST\t"))).ok());
        const QJsonArray reg = server.journal("POST", QStringLiteral("/api/auth/register"));
        QCOMPARE(reg.size(), 1);
        QCOMPARE(journalBody(reg[0].toObject()), (QJsonObject{{"email", "ann@example.test"}}));
        QCOMPARE(header(reg[0].toObject(), "authorization"), QString());

        // The code is fetched under the normalised address and then sent with spaces and a tab
        // around it, to show that verifyCode() trims the code as well as the address.
        const QString code = server.lastCode(QStringLiteral("ann@example.test"));
        const AuthResult<bool> r = QCoro::waitFor(
            auth->verifyCode(QStringLiteral(" ANN@example.test "), QStringLiteral(" \t") + code + QStringLiteral("  ")));
        // The message asks for error() only when the result is a failure, because the text may be
        // evaluated even when the check holds.
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().description()));
        // The value says whether a user name still has to be chosen. This account was seeded with
        // one, so it is false and the service goes straight to the signed-in state.
        QCOMPARE(r.value(), false);
        const QJsonObject sent = journalBody(server.journal("POST", QStringLiteral("/api/auth/verify"))[0].toObject());
        // The whole object is compared, so an additional field would fail the test just as a
        // missing one would.
        QCOMPARE(sent, (QJsonObject{{"email", "ann@example.test"}, {"code", code}, {"device_name", AuthService::deviceName()}}));

        const QString id = auth->currentUserId();
        QVERIFY(!id.isEmpty());
        QVERIFY(auth->isAuthenticated());
        QVERIFY(!auth->needsUsername());
        QVERIFY(!auth->isLoading());
        QCOMPARE(loading.count(), 4);  // on and off for each request
        QCOMPARE(auth->currentUserUsername(), QStringLiteral("ann"));
        QCOMPARE(activeId(), id);
        QCOMPARE(savedIds(), QStringList{id});
        QVERIFY(!accessOf(id).isEmpty() && !refreshOf(id).isEmpty());
        QVERIFY(logs.contains("ws", QtCriticalMsg, "Auth: verifyCode called, isAddingAccount=false"));
        QVERIFY(logs.contains("ws", QtCriticalMsg, "Auth: verify response status=200"));
        QVERIFY(logs.contains("ws", QtCriticalMsg, QStringLiteral("Auth: verify decoded user id=%1, username=ann").arg(id)));
        QVERIFY(logs.contains("ws", QtCriticalMsg, "Auth: setting isAuthenticated=true"));
        // No secret of the session ever reaches the log.
        for (const QString& secret : {accessOf(id), refreshOf(id), code})
            QVERIFY2(!logs.anyContains(secret), qPrintable(secret));
    }

    void signInWithoutUsernameThenChooseOne() {
        auto auth = startService();
        bool needsName = false;
        // No user was seeded for this address, so the service creates one without a name. The
        // result is true, and the account is neither signed in nor finished.
        QVERIFY(signInByCode(*auth, QStringLiteral("new@example.test"), &needsName));
        QVERIFY(needsName);
        QVERIFY(auth->needsUsername());
        QVERIFY(!auth->isAuthenticated());
        const QString id = auth->currentUserId();
        // The id is already active before the name is chosen. The request that sets the name needs
        // that, since it must go out with this account's token, as the header check further down
        // confirms.
        QCOMPARE(activeId(), id);

        const AuthResult<> r = QCoro::waitFor(auth->setUsername(QStringLiteral("fresh_name")));
        QVERIFY(r.ok());
        QVERIFY(auth->isAuthenticated());
        QVERIFY(!auth->needsUsername());
        QCOMPARE(auth->currentUserUsername(), QStringLiteral("fresh_name"));
        // The chosen name must reach the saved record as well as the service, otherwise the
        // account list would show the account without a name.
        QCOMPARE(AccountManager::shared().accounts().first().username, QStringLiteral("fresh_name"));
        QCOMPARE(header(server.journal("POST", kProfile)[0].toObject(), "authorization"),
                 QStringLiteral("Bearer ") + accessOf(id));
    }

    void emptyUsernameCountsAsOne() {
        auto auth = startService();
        // The whole reply is injected because the point is a user name that is present but empty.
        // That is different from a missing one: it counts as a name, so the name step does not
        // open.
        injectReply("POST", QStringLiteral("/api/auth/verify"), 200,
                    {{"body", QJsonObject{{"access_token", "a.b.c"},
                                          {"refresh_token", "r1"},
                                          {"user", QJsonObject{{"id", "u-empty"}, {"username", ""}}}}}});
        const AuthResult<bool> r = QCoro::waitFor(auth->verifyCode(QStringLiteral("e@example.test"), QStringLiteral("1")));
        QVERIFY(r.ok());
        QCOMPARE(r.value(), false);
        QVERIFY(auth->isAuthenticated());
        QVERIFY(!auth->needsUsername());
    }

    void verifyFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("message");
        // Status 0 means that nothing is injected and the server itself refuses the wrong code. An
        // empty message means that no fixed text is expected, and the test then tells the cases
        // apart by status.
        QTest::newRow("wrong code") << 0 << QJsonObject() << "";
        QTest::newRow("201 is a failure") << 201 << QJsonObject{{"message", "Created?"}} << "Created?";
        QTest::newRow("500 without body") << 500 << QJsonObject{{"raw_body", "oops"}} << "Unknown error";
        QTest::newRow("200 that does not decode") << 200 << QJsonObject{{"body", QJsonObject{{"user", 1}}}} << "";
    }
    void verifyFailures() {
        QFETCH(int, status);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, message);
        auto auth = startService();
        LogCapture logs;
        QVERIFY(QCoro::waitFor(auth->sendCode(QStringLiteral("v@example.test"))).ok());
        // Injected after sendCode() has succeeded, so that only the verification is affected.
        if (status)
            injectReply("POST", QStringLiteral("/api/auth/verify"), status, extra);
        const AuthResult<bool> r = QCoro::waitFor(auth->verifyCode(QStringLiteral("v@example.test"), QStringLiteral("000000")));
        QVERIFY(!r.ok());
        if (!message.isEmpty()) {
            QVERIFY(r.error().isServer());
            QCOMPARE(r.error().description(), message);
            QVERIFY(logs.contains("ws", QtCriticalMsg, QStringLiteral("Auth: verify failed: ") + message));
        } else if (status == 200) {
            // A 200 whose body cannot be read is the client's failure, not a refusal by the
            // service. It therefore has the kind Client with a Decoding error inside, and
            // isServer() does not apply.
            QCOMPARE(r.error().kind, AuthError::Kind::Client);
            QCOMPARE(r.error().client.kind, ApiError::Kind::Decoding);
        } else {
            QVERIFY(r.error().isServer());  // the service's own refusal text
            QVERIFY(!r.error().description().isEmpty());
        }
        // Whatever the failure, nothing may be left behind: not loading, not signed in, no current
        // user, no active id and no saved account. A half-stored session would be picked up at the
        // next start.
        QVERIFY(!auth->isLoading());
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(!auth->hasCurrentUser());
        QCOMPARE(activeId(), QString());
        QVERIFY(AccountManager::shared().accounts().isEmpty());
    }

    void sendCodeFailures() {
        auto auth = startService();
        // The server refuses this text, so the error is the service's own. The second half uses an
        // unreachable host, where the error comes from the client. In both cases the loading state
        // must end.
        const AuthResult<> bad = QCoro::waitFor(auth->sendCode(QStringLiteral("not an address")));
        QVERIFY(!bad.ok());
        QVERIFY(bad.error().isServer());
        QVERIFY(!auth->isLoading());
        Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        const AuthResult<> dropped = QCoro::waitFor(auth->sendCode(QStringLiteral("a@example.test")));
        Config::setServiceHost(server.host());
        QVERIFY(!dropped.ok());
        QCOMPARE(dropped.error().kind, AuthError::Kind::Client);
        QVERIFY(!auth->isLoading());
    }

    // ---- restore at start ----

    void restoreSignsIn() {
        // The fixture stores tokens and the active id but does not list the account. With no saved
        // record to show, the service has to report that it is restoring until the profile has
        // arrived.
        const QJsonObject user = signIn(server, QStringLiteral("restored"));
        const QString id = user["id"].toString();
        auto auth = std::make_unique<AuthService>();
        QVERIFY(auth->isRestoringSession());
        QVERIFY(!auth->isAuthenticated());
        QTRY_VERIFY(!auth->isRestoringSession());
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserId(), id);
        // The restore itself added the account to the list, since it was not there before.
        QCOMPARE(savedIds(), QStringList{id});
        QCOMPARE(activeId(), id);
        QVERIFY(UserDefaults::standard().boolValue(QStringLiteral("brelo_accounts_migrated"), false));
    }

    // Only a refusal of the tokens ends a stored session. Any other failure
    // keeps the account on screen (from its saved record) in a connecting
    // state, and the check is retried until the service answers; the
    // sign-in screen never shows meanwhile.
    void restoreFaults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("logPart");
        // The second column separates the two groups: true where the service refused the tokens,
        // false where it could not be asked or did not answer properly. The third is the start of
        // the log line expected for the passing failures.
        QTest::newRow("refresh refused 401") << "refresh 401" << true << "";
        QTest::newRow("refresh refused 404") << "refresh 404" << true << "";
        QTest::newRow("401 after refresh") << "401" << true << "";
        QTest::newRow("service refuses connections") << "unreachable" << false
                                                     << "Auth: restore failed (transient), keeping session: ";
        QTest::newRow("500") << "500" << false << "Auth: restore failed (transient), keeping session: HTTP 500";
        QTest::newRow("refresh 503") << "refresh 503" << false << "Auth: restore failed (transient), keeping session: ";
        QTest::newRow("undecodable profile") << "garbage" << false
                                             << "Auth: restore failed (transient), keeping session: ";
    }
    void restoreFaults() {
        QFETCH(QString, fault);
        QFETCH(bool, refused);
        QFETCH(QString, logPart);
        // The "refresh" rows need an expired access token, so that the restore must refresh before
        // it can load the profile. The others keep a valid token and fail at the profile request.
        const bool viaRefresh = fault.startsWith(QLatin1String("refresh"));
        const QJsonObject user = signIn(server, QStringLiteral("faulty"), viaRefresh ? -10 : 3600);
        const QString id = user["id"].toString();
        AccountManager::shared().addOrUpdate(*BreloUser::fromJson(user));  // signed in on an earlier run
        const QString access = accessOf(id);
        // Sets up the fault for the row. The status is cut from the text after the eight
        // characters of "refresh ", so "refresh 503" gives 503. The plain "401" row needs two
        // answers: the first causes a refresh and the second refuses the resend, which is what
        // ends the session.
        if (viaRefresh)
        {
            // Refused on every try until the service comes back, so the connecting state
            // holds until the test lifts the fault (one refusal can be over before a poll sees it).
            const int status = fault.mid(8).toInt();
            server.inject("POST", QStringLiteral("/api/auth/refresh"), {status, status, status, status, status});
        }
        else if (fault == "401")
            server.inject("GET", kProfile, {401, 401});
        else if (fault == "unreachable")
            Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        else if (fault == "500")
            server.inject("GET", kProfile, {500, 500, 500});
        else
            for (int i = 0; i < 3; ++i)
                injectReply("GET", kProfile, 200, {{"raw_body", "[1,2]"}, {"content_type", "application/json"}});
        LogCapture logs;
        // Created directly and not by startService(), because the state right after construction
        // is part of what is tested.
        auto auth = std::make_unique<AuthService>();
        // The saved account is on screen from the start, while its session is checked.
        QVERIFY(!auth->isRestoringSession());
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserId(), id);
        QVERIFY(!auth->isConnecting());
        bool signInShown = false;
        // Records the moment when the sign-in screen would show: not restoring, not signed in and
        // no name step. It runs on each change signal, so even a brief appearance between two
        // polls is caught.
        auto watch = [&] {
            if (!auth->isRestoringSession() && !auth->isAuthenticated() && !auth->needsUsername())
                signInShown = true;
        };
        // The three signals have the same type, so one loop connects them all. The watcher is read
        // only at the end of the passing failures, after the session has recovered.
        for (auto signal : {&AuthService::isRestoringSessionChanged, &AuthService::isAuthenticatedChanged,
                            &AuthService::needsUsernameChanged})
            connect(auth.get(), signal, this, watch);
        if (refused) {
            QTRY_VERIFY(!auth->isAuthenticated());
            QVERIFY(!auth->hasCurrentUser());
            QVERIFY(!auth->isConnecting());
            QVERIFY(accessOf(id).isEmpty());
            QVERIFY(refreshOf(id).isEmpty());
            QVERIFY(logs.linesIn("ws").size() == 1);  // only the start-up line
            // Nothing is retried after a refusal.
            const int asked = server.journal("GET", kProfile).size();
            QTest::qWait(Clock::scaledMs(AuthService::kRestoreMaxDelay) + 100);
            QCOMPARE(server.journal("GET", kProfile).size(), asked);
            return;
        }
        // The account's main tabs stay, with the connecting state.
        QTRY_VERIFY(auth->isConnecting());
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserId(), id);
        QCOMPARE(auth->currentUserUsername(), QStringLiteral("faulty"));
        QCOMPARE(accessOf(id).isEmpty(), false);
        // The exact token is compared only where no refresh takes part, because a successful
        // refresh replaces the stored token with a new one.
        if (!viaRefresh)
            QCOMPARE(accessOf(id), access);
        QVERIFY(logs.containsPart("ws", logPart));
        QVERIFY(!logs.anyContains(access));
        // The service comes back: the retry signs in without a restart.
        Config::setServiceHost(server.host());
        server.clearInjections();
        QTRY_VERIFY(!auth->isConnecting());
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserId(), id);
        QVERIFY(!signInShown);
    }

    // An account saved on an earlier run is signed in from its saved record
    // at once; the check then brings its current profile without taking the
    // main tabs away in between.
    void restoreShowsSavedAccountAtOnce() {
        const QJsonObject user =
            server.seedUser({{"username", "known"}, {"email", "known@example.test"}, {"first_name", "New"}});
        const QString id = user["id"].toString();
        // Prepares the state by hand: a valid token pair, the active id, and a saved record that
        // differs from the server in the first name. The old name shows what comes from the
        // record, the new one what comes from the check.
        const QJsonObject pair = server.issueTokens(id, 3600);
        APIClient::saveTokens(pair["access_token"].toString(), pair["refresh_token"].toString(), id);
        UserDefaults::standard().setValue(kActive, id);
        BreloUser stale = *BreloUser::fromJson(user);
        stale.firstName = QStringLiteral("Old");  // as an earlier run saved it
        AccountManager::shared().addOrUpdate(stale);
        auto auth = std::make_unique<AuthService>();
        // The spies start after construction, when the account is already on screen. Zero signals
        // then means that the check updated the profile without leaving the signed-in state even
        // for a moment.
        QSignalSpy signedInChanges(auth.get(), &AuthService::isAuthenticatedChanged);
        QSignalSpy restoring(auth.get(), &AuthService::isRestoringSessionChanged);
        QVERIFY(auth->isAuthenticated());
        QVERIFY(!auth->isRestoringSession());
        QCOMPARE(auth->currentUserInfo().value(QStringLiteral("firstName")).toString(), QStringLiteral("Old"));
        QTRY_COMPARE(auth->currentUserInfo().value(QStringLiteral("firstName")).toString(), QStringLiteral("New"));
        QCOMPARE(AccountManager::shared().account(id)->firstName, QStringLiteral("New"));
        // One profile request is enough: the check's result updates both the service and the saved
        // record.
        QCOMPARE(server.journal("GET", kProfile).size(), 1);
        QCOMPARE(signedInChanges.count(), 0);
        QCOMPARE(restoring.count(), 0);
        QVERIFY(!auth->isConnecting());
    }

    // The retries of a session check pause 1 s, doubling up to 30 s, and
    // each waits for its pause. The pauses are read off the retry the service
    // arms on the scaled clock, which runs so slowly here that none ends by
    // itself: the test ends each one, so a busy machine cannot stretch them.
    void restoreBacksOff() {
        signIn(server, QStringLiteral("patient"));
        // Eight failures, one for every pass of the loop below. The ninth request finds no
        // injection left and succeeds, which explains the final count of nine.
        server.inject("GET", kProfile, {503, 503, 503, 503, 503, 503, 503, 503});
        const double scale = Clock::scale();
        Clock::setScale(1000);
        const auto restoreScale = qScopeGuard([scale] { Clock::setScale(scale); });
        auto auth = std::make_unique<AuthService>();
        QList<int> pauses;
        for (int attempt = 1; attempt <= 8; ++attempt) {
            QPointer<QTimer> retry;
            // The timer is held by a QPointer, so the wait further down is safe if the service
            // deletes it after it fires.
            QTRY_VERIFY_WITH_TIMEOUT((retry = pendingRetry(*auth)), 30000);
            // Asked once per attempt: the next one waits for the pause.
            QCOMPARE(server.journal("GET", kProfile).size(), attempt);
            QVERIFY(auth->isConnecting());
            // The interval has to be read before start(0), which overwrites it. Starting with zero
            // then lets the retry run on the next turn of the event loop instead of after its long
            // pause.
            pauses << retry->interval();
            retry->start(0);
            // Waits until this retry has fired or gone. Without it the next pass could find the
            // same timer again and record an interval of zero.
            QTRY_VERIFY_WITH_TIMEOUT(!retry || !retry->isActive(), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!auth->isConnecting() && auth->isAuthenticated(), 30000);
        QCOMPARE(server.journal("GET", kProfile).size(), 9);
        QList<int> expected;
        // Doubling gives 1, 2, 4, 8 and 16; the next value would be 32 and is held at 30. The
        // expected numbers go through the same scaling as the service's own, so they match
        // whatever the clock's scale.
        for (double seconds : {1, 2, 4, 8, 16, 30, 30, 30})
            expected << Clock::scaledMs(seconds);
        QCOMPARE(pauses, expected);
    }

    void signOutStopsTheRetries() {
        const QJsonObject user = signIn(server, QStringLiteral("leaving"));
        AccountManager::shared().addOrUpdate(*BreloUser::fromJson(user));
        Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        auto auth = std::make_unique<AuthService>();
        // Signing out has to happen while a retry is armed or running, so the test first waits for
        // the connecting state.
        QTRY_VERIFY(auth->isConnecting());
        auth->signOut();
        QVERIFY(!auth->isConnecting());
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(!pendingRetry(*auth));
        // The host is made reachable again before waiting. If a retry were still alive it would
        // now get through and show up in the journal, whereas on the dead address it would stay
        // unnoticed.
        Config::setServiceHost(server.host());
        QTest::qWait(Clock::scaledMs(AuthService::kRestoreMaxDelay) + 100);
        QCOMPARE(server.journal("GET", kProfile).size(), 0);
    }

    // Without a saved record to show, the restoring background stays (never
    // the sign-in screen) until the service answers.
    void offlineStartWithoutSavedRecordKeepsRestoring() {
        signIn(server, QStringLiteral("unlisted"));
        Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        auto auth = std::make_unique<AuthService>();
        // Both flags hold together here: connecting, because the first check failed, and still
        // restoring, because there is no record to put on screen instead.
        QTRY_VERIFY(auth->isConnecting());
        QVERIFY(auth->isRestoringSession());
        QVERIFY(!auth->isAuthenticated());
        Config::setServiceHost(server.host());
        QTRY_VERIFY(!auth->isRestoringSession());
        QVERIFY(auth->isAuthenticated());
        QVERIFY(!auth->isConnecting());
    }

    // An account without a user name is never taken as finished, however it
    // comes on screen.
    void accountWithoutUsernameOpensItsStep_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("restart") << "restart";
        QTest::newRow("switch") << "switch";
    }
    void accountWithoutUsernameOpensItsStep() {
        QFETCH(QString, how);
        // Seeded with an e-mail address only. The tokens are stored directly, so neither row
        // passes through verifyCode(), where the missing name would have been noticed.
        const QJsonObject unnamed = server.seedUser({{"email", "unnamed@example.test"}});
        const QString u = unnamed["id"].toString();
        const QJsonObject pair = server.issueTokens(u);
        APIClient::saveTokens(pair["access_token"].toString(), pair["refresh_token"].toString(), u);
        std::unique_ptr<AuthService> auth;
        if (how == QLatin1String("restart")) {
            // The two rows reach the same account by different ways: as the active one at
            // start-up, or by a switch from an account that has a name. The checks after the
            // branch are shared, as the outcome must be the same.
            UserDefaults::standard().setValue(kActive, u);
            auth = startService();
        } else {
            signIn(server, QStringLiteral("named"));
            auth = startService();
            QVERIFY(auth->isAuthenticated());
            AccountManager::shared().addOrUpdate(BreloUser{u});  // listed by an earlier version
            // The switch counts as successful although the account is unfinished. It is on screen,
            // but with the name step open and not signed in.
            QVERIFY(QCoro::waitFor(auth->switchTo(u)));
        }
        QCOMPARE(auth->currentUserId(), u);
        QVERIFY(auth->needsUsername());
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(QCoro::waitFor(auth->setUsername(QStringLiteral("named_at_last"))).ok());
        QVERIFY(!auth->needsUsername());
        QVERIFY(auth->isAuthenticated());
        // The name must be sent with the unnamed account's own token. In the switch row another
        // account was active before, so a wrong token would rename that one.
        QCOMPARE(header(server.journal("POST", kProfile).last().toObject(), "authorization"),
                 QStringLiteral("Bearer ") + accessOf(u));
    }

    void restoreMovesLegacyItems_data() {
        QTest::addColumn<bool>("expired");
        QTest::newRow("legacy pair as it is") << false;
        QTest::newRow("legacy access expired: pair refreshed under default") << true;
    }
    void restoreMovesLegacyItems() {
        QFETCH(bool, expired);
        const QJsonObject user = server.seedUser({{"username", "legacy"}, {"email", "legacy@example.test"}});
        const QString id = user["id"].toString();
        // Nothing sets an active id here. The expired row gives the older access token a lifetime
        // in the past, so the service must refresh the pair before it knows which account it
        // belongs to.
        const QJsonObject pair = server.issueTokens(id, expired ? -10 : 3600);
        Keychain::save(QStringLiteral("com.brelo.auth.access"), pair["access_token"].toString());
        Keychain::save(QStringLiteral("com.brelo.auth.refresh"), pair["refresh_token"].toString());
        auto auth = startService();
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(activeId(), id);
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/refresh")).size(), expired ? 1 : 0);
        // The refresh replaces the refresh token, so moving the original items afterwards would
        // store one that is no longer current. The value under the id must therefore differ from
        // the first one after a refresh and equal it without one.
        if (expired)
            QVERIFY(refreshOf(id) != pair["refresh_token"].toString());  // the rotated, live one
        else
            QCOMPARE(refreshOf(id), pair["refresh_token"].toString());
        // Neither the items without an id nor the "default" ones may remain. A leftover copy could
        // be picked up by a later start that has no active account.
        for (const char* gone : {"com.brelo.auth.access", "com.brelo.auth.refresh", "com.brelo.auth.access.default",
                                 "com.brelo.auth.refresh.default"})
            QVERIFY2(!Keychain::load(QLatin1String(gone)), gone);
        // The moved pair works.
        auto again = startService();
        // A second service can only use the items stored under the id, since the loop above has
        // shown that the others are gone.
        QVERIFY(again->isAuthenticated());
    }

    // ---- sign-out, deletion, switching ----

    void signOutWithTwoAccounts() {
        server.seedUser({{"email", "first@example.test"}, {"username", "first"}});
        server.seedUser({{"email", "second@example.test"}, {"username", "second"}});
        auto auth = startService();
        QVERIFY(signInByCode(*auth, QStringLiteral("first@example.test")));
        const QString first = auth->currentUserId();

        // A second account is added and comes on screen.
        auth->setAddingAccount(true);
        bool needsName = true;
        QVERIFY(signInByCode(*auth, QStringLiteral("second@example.test"), &needsName));
        QVERIFY(!needsName);
        QVERIFY(!auth->isAddingAccount());
        QTRY_COMPARE(auth->currentUserUsername(), QStringLiteral("second"));
        const QString second = auth->currentUserId();
        QCOMPARE(activeId(), second);
        QCOMPARE(savedIds(), (QStringList{first, second}));
        QVERIFY(!accessOf(first).isEmpty());
        // Read before signing out, because signOut() deletes the item and the logout request has
        // to be compared with it.
        const QString secondRefresh = refreshOf(second);

        // Created after both sign-ins, so it counts the switch back to the first account and not
        // the earlier one to the second.
        Notes notes;
        QSignalSpy authChanges(auth.get(), &AuthService::isAuthenticatedChanged);
        auth->signOut();
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(!auth->hasCurrentUser());
        // The notification names the account that leaves, not the one that takes its place.
        QCOMPARE(notes.signedOut, QStringList{second});
        QCOMPARE(savedIds(), QStringList{first});
        QVERIFY(accessOf(second).isEmpty() && refreshOf(second).isEmpty());

        // The remaining account comes back on screen once its profile loads.
        QTRY_VERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserId(), first);
        QCOMPARE(activeId(), first);
        QCOMPARE(notes.switched, 1);
        // Two changes: off with the sign-out and on again when the remaining account has loaded.
        QCOMPARE(authChanges.count(), 2);
        // signOut() does not wait for the logout request, so its arrival is polled for. It carries
        // the refresh token in the body and no Bearer header, and so does not depend on the access
        // token that was just deleted.
        QTRY_COMPARE(server.journal("POST", QStringLiteral("/api/auth/logout")).size(), 1);
        const QJsonObject logout = server.journal("POST", QStringLiteral("/api/auth/logout"))[0].toObject();
        QCOMPARE(journalBody(logout), (QJsonObject{{"refresh_token", secondRefresh}}));
        QCOMPARE(header(logout, "authorization"), QString());
    }

    void signOutEdgeCases() {
        // No active id: nothing is sent, posted or removed, yet the state resets
        // and a saved account is switched to.
        const QString id = signIn(server, QStringLiteral("kept"))["id"].toString();
        auto auth = startService();
        QVERIFY(auth->isAuthenticated());
        // Removed after the restore has finished, so that the service still shows the account
        // while storage no longer says which one is active.
        UserDefaults::standard().remove(kActive);
        Notes notes;
        auth->signOut();
        QVERIFY(!auth->isAuthenticated());
        QVERIFY(notes.signedOut.isEmpty());
        QCOMPARE(savedIds(), QStringList{id});
        QTRY_COMPARE(notes.switched, 1);
        // The switch has made the account active again, which the second half relies on: that
        // sign-out has an id, posts its notification and empties the list.
        QVERIFY(auth->isAuthenticated());

        // A missing refresh item: no logout request, the rest still happens.
        Keychain::remove(QStringLiteral("com.brelo.auth.refresh.") + id);
        auth->signOut();
        QCOMPARE(notes.signedOut, QStringList{id});
        QVERIFY(savedIds().isEmpty());
        // A short wait gives a logout request time to arrive if one was sent; checking straight
        // away would prove nothing.
        QTest::qWait(50);
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/logout")).size(), 0);
        QVERIFY(!auth->isAuthenticated());
    }

    void deleteAccount() {
        const QString id = signIn(server, QStringLiteral("leaving"))["id"].toString();
        auto auth = startService();
        Notes notes;
        // Injected once, so the first attempt is refused and the second reaches the real route.
        // After the refusal the session must be untouched, as the account still exists on the
        // server.
        server.inject("DELETE", kProfile, {500});
        const AuthResult<> refused = QCoro::waitFor(auth->deleteAccount());
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().description(), QStringLiteral("Injected status 500"));
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(savedIds(), QStringList{id});
        QVERIFY(notes.signedOut.isEmpty());

        const AuthResult<> done = QCoro::waitFor(auth->deleteAccount());
        QVERIFY(done.ok());
        QVERIFY(!auth->isAuthenticated());
        QCOMPARE(notes.signedOut, QStringList{id});
        QVERIFY(savedIds().isEmpty());
        QVERIFY(accessOf(id).isEmpty());
        // No logout follows a deletion, though the local clean-up is the same as for a sign-out:
        // notification, list entry and tokens.
        QCOMPARE(server.journal("POST", QStringLiteral("/api/auth/logout")).size(), 0);
        QCOMPARE(server.journal("DELETE", kProfile).size(), 2);
    }

    void switching() {
        // The account signed in last is the active one, so "ay" is on screen at the start. "bee"
        // has tokens but is listed only by the line below, which saves it with nothing but its id.
        const QString b = signIn(server, QStringLiteral("bee"))["id"].toString();
        const QString a = signIn(server, QStringLiteral("ay"))["id"].toString();
        auto auth = startService();
        QCOMPARE(auth->currentUserId(), a);
        AccountManager::shared().addOrUpdate(BreloUser{b});  // saved before, names unknown
        Notes notes;
        QSignalSpy active(&AccountManager::shared(), &AccountManager::activeAccountChanged);

        QVERIFY(QCoro::waitFor(auth->switchTo(b)));
        QCOMPARE(auth->currentUserId(), b);
        QCOMPARE(activeId(), b);
        QCOMPARE(notes.switched, 1);
        QVERIFY(active.count() >= 1);
        // The saved entry had no user name before. Finding one now shows that the switch loaded
        // the profile and wrote it back to the list.
        QCOMPARE(AccountManager::shared().account(b)->username, QStringLiteral("bee"));  // refreshed entry
        // The last profile request must carry the new account's token, which requires the active
        // id to change before the profile is loaded and not after.
        QCOMPARE(header(server.journal("GET", kProfile).last().toObject(), "authorization"),
                 QStringLiteral("Bearer ") + accessOf(b));
    }

    void failedSwitchRestoresActiveAccount_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("logLine");
        // The second column is the expected start of the log line. It is empty for status 500,
        // where the switch fails without logging anything in that category.
        QTest::newRow("tokens gone") << "tokens" << "Auth: switchTo failed: Not authenticated";
        QTest::newRow("status 500") << "500" << "";
        QTest::newRow("undecodable") << "garbage" << "Auth: switchTo failed: ";
    }
    void failedSwitchRestoresActiveAccount() {
        QFETCH(QString, fault);
        QFETCH(QString, logLine);
        const QString b = signIn(server, QStringLiteral("bee"))["id"].toString();
        const QString a = signIn(server, QStringLiteral("ay"))["id"].toString();
        auto auth = startService();
        // The fault is put in place after start-up, or the restore of the first account would take
        // the injected answer. The last case sends valid JSON that lacks the id and so cannot be
        // read as a user.
        if (fault == "tokens")
            APIClient::deleteTokens(b);
        else if (fault == "500")
            server.inject("GET", kProfile, {500});
        else
            injectReply("GET", kProfile, 200, {{"body", QJsonObject{{"name", "no id"}}}});
        Notes notes;
        LogCapture logs;
        QSignalSpy finished(auth.get(), &AuthService::switchFinished);
        QVERIFY(!QCoro::waitFor(auth->switchTo(b)));
        // During the attempt the target is made active to select its token. Whatever goes wrong,
        // the id has to go back to the account on screen, or later requests would be sent for the
        // wrong one.
        QCOMPARE(activeId(), a);
        QCOMPARE(auth->currentUserId(), a);
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(notes.switched, 0);
        QCOMPARE(finished.count(), 1);
        // The second argument of the signal is the success flag. It is sent exactly once even when
        // the switch fails, so a waiting view can stop waiting.
        QCOMPARE(finished[0][1].toBool(), false);
        if (logLine.isEmpty())
            QCOMPARE(logs.linesIn("ws").size(), 0);
        else
            QVERIFY(logs.containsPart("ws", logLine));
        // Requests go out as the account on screen again.
        QVERIFY(QCoro::waitFor(auth->updateProfile(std::nullopt, std::nullopt, QStringLiteral("still me"))).ok());
        QCOMPARE(header(server.journal("POST", kProfile).last().toObject(), "authorization"),
                 QStringLiteral("Bearer ") + accessOf(a));
    }

    void staleSwitchChangesNothing() {
        const QString c = signIn(server, QStringLiteral("cee"))["id"].toString();
        const QString b = signIn(server, QStringLiteral("bee"))["id"].toString();
        // Signed in last and therefore the account on screen when the service starts; nothing
        // later refers to it.
        const QString a = signIn(server, QStringLiteral("ay"))["id"].toString();
        auto auth = startService();
        server.inject("GET", kProfile, {0}, 300);  // the first switch answers late
        Notes notes;
        // The first switch is started but not awaited, so it is still waiting for its late answer
        // when the second one begins and finishes.
        auto slow = auth->switchTo(b);
        const bool second = QCoro::waitFor(auth->switchTo(c));
        QVERIFY(second);
        // The late answer must be dropped: the first switch reports failure, and neither the
        // account on screen, the active id nor the number of notifications changes because of it.
        QVERIFY(!QCoro::waitFor(slow));
        QCOMPARE(auth->currentUserId(), c);
        QCOMPARE(activeId(), c);
        QCOMPARE(notes.switched, 1);
        Q_UNUSED(a);
    }

    // ---- adding an account ----

    void addAccountThatNeedsAName() {
        const QString a = signIn(server, QStringLiteral("owner"))["id"].toString();
        auto auth = startService();
        auth->setAddingAccount(true);
        bool needsName = false;
        QVERIFY(signInByCode(*auth, QStringLiteral("added@example.test"), &needsName));
        QVERIFY(needsName);
        // Both states hold at once in add mode: the name step is open for the new account while
        // the old one stays signed in on screen.
        QVERIFY(auth->needsUsername());
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserId(), a);
        QCOMPARE(activeId(), a);  // the account on screen stays active
        // The new account is kept apart as the pending one, with tokens stored under its own id.
        // setUsername() must use those tokens, although the active id still points to the other
        // account.
        const QString added = *auth->pendingAccountId();
        QVERIFY(added != a);
        QCOMPARE(savedIds(), QStringList{a});  // listed once it has a name

        // Other requests still go out as the account on screen.
        QCoro::waitFor(auth->fetchBlockedUsers());
        QCOMPARE(header(server.journal("GET", QStringLiteral("/api/users/blocked"))[0].toObject(), "authorization"),
                 QStringLiteral("Bearer ") + accessOf(a));

        // A taken name is reported for the user-name step.
        server.seedUser({{"username", "taken_one"}});
        // A refused name leaves the step open and the message in usernameError(), so the user can
        // try again. The next successful attempt clears it.
        const AuthResult<> taken = QCoro::waitFor(auth->setUsername(QStringLiteral("taken_one")));
        QVERIFY(!taken.ok());
        QCOMPARE(taken.error().description(), QStringLiteral("Username already taken"));
        QCOMPARE(auth->usernameError(), QStringLiteral("Username already taken"));
        QVERIFY(auth->needsUsername());

        Notes notes;
        QVERIFY(QCoro::waitFor(auth->setUsername(QStringLiteral("added_one"))).ok());
        QCOMPARE(auth->usernameError(), QString());
        const QJsonArray posts = server.journal("POST", kProfile);
        // Covers both attempts, the refused and the accepted one: each must be sent with the
        // pending account's token, or the owner would have been renamed.
        for (const QJsonValue& p : posts)
            QCOMPARE(header(p.toObject(), "authorization"), QStringLiteral("Bearer ") + accessOf(added));
        QVERIFY(!auth->needsUsername());
        QVERIFY(!auth->isAddingAccount());
        // With the name set, the account is listed and switched to. The switch loads a profile
        // first, so the change is polled for.
        QTRY_COMPARE(auth->currentUserId(), added);
        QCOMPARE(auth->currentUserUsername(), QStringLiteral("added_one"));
        QCOMPARE(activeId(), added);
        QCOMPARE(savedIds(), (QStringList{a, added}));
        QCOMPARE(notes.switched, 1);
        QVERIFY(auth->isAuthenticated());
    }

    void abandonedAdditionEndsAddMode() {
        const QString a = signIn(server, QStringLiteral("owner"))["id"].toString();
        auto auth = startService();
        auth->setAddingAccount(true);
        QVERIFY(signInByCode(*auth, QStringLiteral("half@example.test")));
        QVERIFY(auth->needsUsername());
        const QString half = *auth->pendingAccountId();
        // Taken before the sheet closes, since ending add mode deletes the stored pair and the
        // logout request must carry exactly this token.
        const QString halfRefresh = refreshOf(half);
        auth->setAddingAccount(false);  // the sheet closed
        // Nothing half-made is left to switch to: not listed, no session.
        QCOMPARE(savedIds(), QStringList{a});
        QVERIFY(accessOf(half).isEmpty());
        QVERIFY(refreshOf(half).isEmpty());
        // The session already existed on the server, so it has to be ended there too and not just
        // forgotten locally. The request runs in the background, hence the polling.
        QTRY_COMPARE(server.journal("POST", QStringLiteral("/api/auth/logout")).size(), 1);
        QCOMPARE(journalBody(server.journal("POST", QStringLiteral("/api/auth/logout"))[0].toObject())["refresh_token"]
                     .toString(),
                 halfRefresh);
        QVERIFY(!auth->needsUsername());
        QVERIFY(!auth->pendingAccountId());
        QVERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserId(), a);
        QCOMPARE(activeId(), a);
        // The name step is over: a later name change is the own account's.
        QVERIFY(QCoro::waitFor(auth->setUsername(QStringLiteral("owner_two"))).ok());
        QCOMPARE(auth->currentUserUsername(), QStringLiteral("owner_two"));
        QCOMPARE(header(server.journal("POST", kProfile).last().toObject(), "authorization"),
                 QStringLiteral("Bearer ") + accessOf(a));
    }

    // ---- user names and profile ----

    void setUsernameRefusals_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("serviceMessage");
        QTest::addColumn<QString>("shown");
        // For status 400 the word "taken" is found whatever its case and replaced by a fixed text.
        // Other messages pass through unchanged, and a reply without a message gives "Unknown
        // error". A 201 or 204 is a failure as well.
        QTest::newRow("400 taken in capitals") << 400 << "Name TAKEN by someone" << "Username already taken";
        QTest::newRow("400 other") << 400 << "Too short" << "Too short";
        QTest::newRow("409 message") << 409 << "Conflict here" << "Conflict here";
        QTest::newRow("201 is a failure") << 201 << "Created" << "Created";
        QTest::newRow("204 without body") << 204 << "" << "Unknown error";
    }
    void setUsernameRefusals() {
        QFETCH(int, status);
        QFETCH(QString, serviceMessage);
        QFETCH(QString, shown);
        signIn(server, QStringLiteral("namer"));
        auto auth = startService();
        injectReply("POST", kProfile, status, {{"message", serviceMessage}});
        const AuthResult<> r = QCoro::waitFor(auth->setUsername(QStringLiteral("whatever")));
        QVERIFY(!r.ok());
        QVERIFY(r.error().isServer());
        QCOMPARE(r.error().description(), shown);
        // The same text is returned to the caller and kept for the name step, and the current name
        // stays as it was.
        QCOMPARE(auth->usernameError(), shown);
        QVERIFY(!auth->isLoading());
        QCOMPARE(auth->currentUserUsername(), QStringLiteral("namer"));
    }

    void checkUsername_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("error");
        // The search may return names that merely begin with the text, so the service has to look
        // for an exact match regardless of case. "ALICE" meets "alice" and is taken, while "ali"
        // finds only longer names and is free.
        QTest::newRow("same name, other case") << "ALICE" << 0 << QJsonObject() << false << "Username already taken";
        QTest::newRow("only longer names") << "ali" << 0 << QJsonObject() << true << "";
        QTest::newRow("nobody") << "zed" << 0 << QJsonObject() << true << "";
        QTest::newRow("500") << "alice" << 500 << QJsonObject() << false << "Error checking";
        QTest::newRow("no network") << "alice" << -1 << QJsonObject() << false << "Network error";
        QTest::newRow("not a list") << "alice" << 200 << QJsonObject{{"body", QJsonObject{{"users", 1}}}} << false << "Network error";
        // A user in the results may have no user name. Such an entry must be skipped, not treated
        // as a match or as an unreadable reply.
        QTest::newRow("user without name in reply") << "bob" << 200
            << QJsonObject{{"raw_body", "[{\"id\":\"x\",\"first_name\":\"Bob\"}]"}, {"content_type", "application/json"}}
            << true << "";
    }
    void checkUsername() {
        QFETCH(QString, name);
        QFETCH(int, status);
        QFETCH(QJsonObject, extra);
        QFETCH(bool, available);
        QFETCH(QString, error);
        signIn(server, QStringLiteral("checker"));
        server.seedUser({{"username", "alice"}});
        server.seedUser({{"username", "alison"}});
        auto auth = startService();
        // Status -1 stands for no network, 0 for the real route and anything else for an injected
        // answer.
        if (status == -1)
            Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        else if (status)
            injectReply("GET", QStringLiteral("/api/users/search"), status, extra);
        QSignalSpy loading(auth.get(), &AuthService::isLoadingChanged);
        const UsernameCheck r = QCoro::waitFor(auth->checkUsername(name));
        // The host is put back before the comparisons, as a failed one would leave the function
        // with the dead address still set.
        Config::setServiceHost(server.host());
        QCOMPARE(r.available, available);
        QCOMPARE(r.error.value_or(QString()), error);
        // The check runs while the user types, so it must not touch the loading state that the
        // other calls switch on and off.
        QCOMPARE(loading.count(), 0);
    }

    void checkUsernameEncodesTheQuery() {
        signIn(server, QStringLiteral("checker"));
        auto auth = startService();
        QCoro::waitFor(auth->checkUsername(QStringLiteral("a&b=c d")));
        const QJsonArray j = server.journal("GET", QStringLiteral("/api/users/search"));
        QCOMPARE(j.size(), 1);
        // "&" becomes %26, "=" becomes %3D and the space %20. Left as they are, the first two
        // would split the name into a second query parameter and the search would look for "a"
        // alone.
        QCOMPARE(j[0].toObject()["query"].toString(), QStringLiteral("q=a%26b%3Dc%20d"));
    }

    void updateProfile() {
        const QString id = signIn(server, QStringLiteral("editor"))["id"].toString();
        auto auth = startService();
        // A missing value and an empty one differ. Three missing values send "{}" and change
        // nothing, while the empty last name in the next call is sent as "" to clear the field.
        QVERIFY(QCoro::waitFor(auth->updateProfile(std::nullopt, std::nullopt, std::nullopt)).ok());
        QCOMPARE(SessionFixture::body(server.journal("POST", kProfile).last().toObject()), QByteArray("{}"));
        QVERIFY(QCoro::waitFor(auth->updateProfile(QStringLiteral("Ed"), QString(), std::nullopt)).ok());
        QCOMPARE(journalBody(server.journal("POST", kProfile).last().toObject()),
                 (QJsonObject{{"first_name", "Ed"}, {"last_name", ""}}));
        QCOMPARE(auth->currentUser()->firstName, QStringLiteral("Ed"));
        // The saved entry follows only at the next profile load.
        QCOMPARE(AccountManager::shared().account(id)->firstName, std::nullopt);
        // A failed update must leave the name from the last successful one in place; the value
        // from the refused request may not appear.
        server.inject("POST", kProfile, {500});
        QVERIFY(!QCoro::waitFor(auth->updateProfile(QStringLiteral("X"), std::nullopt, std::nullopt)).ok());
        QCOMPARE(auth->currentUser()->firstName, QStringLiteral("Ed"));
        QVERIFY(!auth->isLoading());
    }

    void uploadAvatar() {
        const QString id = signIn(server, QStringLiteral("pictured"))["id"].toString();
        auto auth = startService();
        // The length is given because the bytes are binary: 26 covers the 25 written ones and the
        // closing zero byte.
        const QByteArray jpeg("\xFF\xD8\xFF\xE0 not really a picture", 26);
        const AuthResult<QString> r = QCoro::waitFor(auth->uploadAvatar(jpeg));
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().description()));
        QVERIFY(r.value().contains(id));
        QCOMPARE(auth->currentUserAvatarUrl(), r.value());
        // After the upload the profile is loaded again, and that is what brings the address into
        // both the service and the saved record.
        QCOMPARE(AccountManager::shared().account(id)->avatarUrl, r.value());

        // The profile reload failing still gives the new address.
        injectReply("GET", kProfile, 500, {});
        const AuthResult<QString> again = QCoro::waitFor(auth->uploadAvatar(jpeg + "2"));
        QVERIFY(again.ok());
        QVERIFY(again.value() != r.value());
        // The second upload has a new address, which the caller gets, but the reload failed. The
        // service therefore still shows the first address until a profile is loaded again.
        QCOMPARE(auth->currentUserAvatarUrl(), r.value());

        server.inject("POST", QStringLiteral("/api/upload/avatar"), {413});
        const AuthResult<QString> refused = QCoro::waitFor(auth->uploadAvatar(jpeg));
        QVERIFY(!refused.ok());
        QVERIFY(refused.error().isServer());
    }

    void blockedUsers() {
        const QString me = signIn(server, QStringLiteral("blocker"))["id"].toString();
        const QString x = server.seedUser({{"username", "pest"}})["id"].toString();
        // The block is set up directly on the server, so the list is tested independently of any
        // call that blocks a user.
        server.control("POST", QStringLiteral("block"), {{"user_id", me}, {"blocked_id", x}});
        auto auth = startService();
        const QList<PublicUser> list = QCoro::waitFor(auth->fetchBlockedUsers());
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].id, x);

        QVERIFY(QCoro::waitFor(auth->unblockUser(x)).ok());
        QVERIFY(QCoro::waitFor(auth->fetchBlockedUsers()).isEmpty());

        // Status 204 counts as a failure here too. With no body there is no message to show, which
        // gives "Unknown error".
        server.inject("DELETE", QStringLiteral("/api/users/*"), {204});
        const AuthResult<> empty = QCoro::waitFor(auth->unblockUser(x));
        QVERIFY(!empty.ok());
        QCOMPARE(empty.error().description(), QStringLiteral("Unknown error"));

        // An id cannot step into another route.
        QCoro::waitFor(auth->unblockUser(QStringLiteral("../profile")));
        // Unescaped, "../profile" would turn the address into the profile route, and a DELETE
        // there removes the user's own account.
        QCOMPARE(server.journal("DELETE", kProfile).size(), 0);

        // A refused refresh gives an empty list, not an error.
        const QJsonObject pair = server.issueTokens(me, -10);
        APIClient::saveTokens(pair["access_token"].toString(), pair["refresh_token"].toString(), me);
        server.inject("POST", QStringLiteral("/api/auth/refresh"), {401});
        QVERIFY(QCoro::waitFor(auth->fetchBlockedUsers()).isEmpty());
    }

    void qmlEntryPointsReport() {
        server.seedUser({{"email", "q@example.test"}, {"username", "queue"}});
        auto auth = startService();
        // A spy records from its creation on, so it has to exist before the start call. These
        // calls return nothing; their results arrive by signal, and the test has to poll for them.
        QSignalSpy sent(auth.get(), &AuthService::sendCodeFinished);
        auth->startSendCode(QStringLiteral("q@example.test"));
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(sent[0][0].toBool(), true);
        QSignalSpy verified(auth.get(), &AuthService::verifyCodeFinished);
        auth->startVerifyCode(QStringLiteral("q@example.test"), QStringLiteral("nope"));
        QTRY_COMPARE(verified.count(), 1);
        QCOMPARE(verified[0][0].toBool(), false);
        // The arguments are read by position: the first is the success flag and the third the
        // error text. Changing their order would break the views that use them as well as this
        // test.
        QVERIFY(!verified[0][2].toString().isEmpty());
        QSignalSpy checked(auth.get(), &AuthService::usernameChecked);
        auth->startCheckUsername(QStringLiteral("queue"));
        QTRY_COMPARE(checked.count(), 1);
        // The signal repeats the name that was checked, so a view can drop an answer for text that
        // has changed since.
        QCOMPARE(checked[0][0].toString(), QStringLiteral("queue"));
    }
};

// Uses a core application without a GUI; the service's timers and network replies need its event
// loop. The .moc include below belongs to the Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestAuth)
#include "tst_auth.moc"
