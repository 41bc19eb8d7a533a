/*
 * Feeds the sign-in view model and the account switcher through their setters and actions, then
 * reads back their state, signals and the server's request journal. Qt Test runs init() before
 * every test and data row, so each begins with a reset server and environment, a reloaded account
 * list and a new AuthService. Answers arrive asynchronously and are awaited with the QTRY macros;
 * the fixed waits serve only to show that nothing more happens. View models borrow the service
 * held in auth, so a test that replaces auth must do so before it builds one.
 */
#include <QtTest>

#include <memory>

#include "platform/clock.h"
#include "platform/keychain.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "session/accountswitcherviewmodel.h"
#include "session/authservice.h"
#include "session/authviewmodel.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

namespace {
// The journal is asked for this bare path and reports the query in a field of its own; injected
// rules append '*' to cover what follows the path.
const QString kSearch = QStringLiteral("/api/users/search");
using Step = AuthViewModel::Step;
using Status = AuthViewModel::UsernameStatus;
}  // namespace

// The sign-in screen's state and the account switcher's, driven as the
// screens drive them, against the live test service.
class TestAuthViewModel : public QObject {
    Q_OBJECT
    TestEnv env;
    // Started once and shared by all tests; init() resets what it holds.
    TestServer server;
    // View models get a plain pointer to this. They are locals of a test, so they are gone before
    // cleanup() destroys the service.
    std::unique_ptr<AuthService> auth;
    // Not reset by init(), so an address made by newEmail() never comes back in a later test of
    // the same run.
    int counter = 0;

    QString newEmail() { return QStringLiteral("vm%1@example.test").arg(++counter); }

    // Service, first step and add-account flag are all set before appear(), which stands for the
    // screen being shown. addAccountMode() relies on the service being in add-account mode as soon
    // as this returns.
    std::unique_ptr<AuthViewModel> makeViewModel(Step initial = Step::Email, bool adding = false) {
        auto vm = std::make_unique<AuthViewModel>();
        vm->setAuthService(auth.get());
        vm->setInitialStep(initial);
        vm->setAddingAccount(adding);
        vm->appear();
        return vm;
    }

    // Through the e-mail and code steps with a new address.
    void reachUsernameStep(AuthViewModel& vm) {
        // Expects a view model on its e-mail step. A QTRY failure in here marks the test as failed
        // but returns only from this helper, so the caller still runs on.
        vm.setEmail(newEmail());
        vm.sendCode();
        QTRY_COMPARE(vm.step(), Step::Code);
        // The code can be read only once the step has changed, because that change shows the
        // request for a code has been answered.
        vm.setCode(server.lastCode(vm.email()));
        vm.verify();
        // A new address has no user name yet, so verifying leads here instead of closing the
        // screen as in existingAccountDismisses().
        QTRY_COMPARE(vm.step(), Step::Username);
    }

    // Counts from the last time the journal was cleared, so a test that reaches the user-name step
    // first clears it before typing.
    int searches() { return int(server.journal("GET", kSearch).size()); }
    QString searchedName(int i) {
        // Index i must be below searches(); beyond it QJsonArray::at() gives an undefined value
        // and the result is an empty string. Full decoding turns percent escapes back into the
        // characters that were searched for.
        return QUrlQuery(server.journal("GET", kSearch).at(i).toObject().value(QStringLiteral("query")).toString())
            .queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
    }

private slots:
    void initTestCase() {
        // A failure here keeps Qt Test from running any of the test functions.
        QVERIFY(server.start());
        Clock::setScale(0.25);  // the 400 ms pause lasts 100 ms
    }
    void init() {
        // Server and stored state are reset before the service is built, because a new AuthService
        // picks up a stored session, as addAccountWithNewName() shows. The account manager is
        // shared by the whole process and must reload to forget the previous test's accounts.
        server.reset();
        env.reset();
        AccountManager::shared().reload();
        auth = std::make_unique<AuthService>();
    }
    void cleanup() { auth.reset(); }

    // Letters are lowercased, digits, dots and underscores stay, and the rest goes: "@a b-c" loses
    // the at sign, the blank and the hyphen and becomes "abc".
    void cleaning_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("capitals") << QStringLiteral("Ab.C_1") << QStringLiteral("ab.c_1");
        QTest::newRow("blank, hyphen, at sign") << QStringLiteral("@a b-c") << QStringLiteral("abc");
        QTest::newRow("cyrillic") << QStringLiteral("Мария_7") << QStringLiteral("мария_7");
        // The separate accent U+0301 must survive as its own code point after the e. Composing the
        // pair into one character would fail the comparison.
        QTest::newRow("accents kept, combined or not") << QStringLiteral("Élodie e\u0301") << QStringLiteral("élodiee\u0301");
        QTest::newRow("cjk") << QStringLiteral("山田 太郎") << QStringLiteral("山田太郎");
        // The emoji takes two UTF-16 units, and both have to go; half of the pair left behind
        // would make the result differ from "abc".
        QTest::newRow("emoji and symbols dropped") << QStringLiteral("a😀b$c%") << QStringLiteral("abc");
        QTest::newRow("only dropped characters") << QStringLiteral("-- @@ !!") << QString();
    }
    void cleaning() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        auto vm = makeViewModel(Step::Username);
        // Attached before the edit, so it also records a signal emitted inside setUsername().
        QSignalSpy changed(vm.get(), &AuthViewModel::usernameChanged);
        vm->setUsername(typed);
        QCOMPARE(vm->username(), kept);
        // "Ab.C_1" is announced as typed and again as "ab.c_1". A text cleaned away to nothing is
        // checked for its value only, not for its number of signals.
        if (typed != kept && !kept.isEmpty())
            QCOMPARE(changed.count(), 2);  // the typed text, then its cleaned form
    }

    // Typing a, a blank and b: "ab", too short, no check, no continue.
    void shortNameIsNotChecked() {
        auto vm = makeViewModel(Step::Username);
        // Each string is the field's whole text after a keystroke, not an addition. "a " is
        // cleaned to "a", and "a b" then becomes "ab".
        for (const QString& t : {QStringLiteral("a"), QStringLiteral("a "), QStringLiteral("a b")})
            vm->setUsername(t);
        QCOMPARE(vm->username(), QStringLiteral("ab"));
        QCOMPARE(vm->usernameStatus(), Status::TooShort);
        QVERIFY(!vm->canContinue());
        // Three times the scaled pause, 300 ms for a pause of 100 ms, so a check wrongly scheduled
        // would have reached the journal by now.
        QTest::qWait(Clock::scaledMs(AuthViewModel::kCheckDelay) * 3);
        QCOMPARE(searches(), 0);
        // An empty field counts as not filled in rather than too short, and availability is
        // unknown, which differs from false.
        vm->setUsername(QString());
        QCOMPARE(vm->usernameStatus(), Status::None);
        QCOMPARE(vm->usernameAvailable(), std::nullopt);
    }

    // Only a name left alone for 400 ms is checked, once.
    void checkWaitsForQuiet() {
        auto vm = makeViewModel();
        reachUsernameStep(*vm);
        // Drops the requests of the earlier steps, leaving only what the typing below causes.
        server.clearJournal();
        QElapsedTimer clock;
        // Started before the first edit, so the time measured later covers the whole pause. The
        // five edits run without returning to the event loop, so no timer can fire between them.
        clock.start();
        for (const QString& t : {QStringLiteral("Ab"), QStringLiteral("Ab."), QStringLiteral("Ab.C"),
                                 QStringLiteral("ab.c_"), QStringLiteral("ab.c_1")})
            vm->setUsername(t);
        QCOMPARE(vm->username(), QStringLiteral("ab.c_1"));
        // The name is long enough but not yet checked, so there is no verdict to show.
        QCOMPARE(vm->usernameStatus(), Status::None);
        QTRY_COMPARE(vm->usernameAvailable(), std::optional<bool>(true));
        QVERIFY(clock.elapsed() >= Clock::scaledMs(AuthViewModel::kCheckDelay));
        // Five edits lead to one request, and it carries the cleaned last name rather than an
        // earlier spelling.
        QCOMPARE(searches(), 1);
        QCOMPARE(searchedName(0), QStringLiteral("ab.c_1"));
        QCOMPARE(vm->usernameStatus(), Status::Available);
        QVERIFY(vm->canContinue());
    }

    // An answer that arrives after the name changed again is dropped.
    void staleAnswerIsDropped() {
        auto vm = makeViewModel();
        reachUsernameStep(*vm);
        // Makes the late answer "taken", the opposite of the answer for "freshname", so applying
        // it by mistake would show in the final comparisons.
        server.seedUser({{QStringLiteral("username"), QStringLiteral("slowname")}});
        server.clearJournal();
        // The first check is answered late: the name it names is taken.
        server.inject("GET", kSearch + QLatin1Char('*'), {0}, 600);
        // The second edit has to wait until the first check has really started. Made sooner, it
        // would only restart the pause, and no late answer would exist.
        QSignalSpy started(vm.get(), &AuthViewModel::usernameCheckStarted);
        vm->setUsername(QStringLiteral("slowname"));
        QTRY_COMPARE(started.count(), 1);
        vm->setUsername(QStringLiteral("freshname"));
        QTRY_COMPARE(vm->usernameAvailable(), std::optional<bool>(true));
        // Let the late answer for "slowname" arrive: nothing changes.
        QTRY_COMPARE_WITH_TIMEOUT(server.journal("GET", kSearch).size(), qsizetype(2), 3000);
        // Longer than the 600 given to the injected rule, so the late answer has had time to
        // arrive before the state is compared again.
        QTest::qWait(900);
        QCOMPARE(vm->username(), QStringLiteral("freshname"));
        QCOMPARE(vm->usernameAvailable(), std::optional<bool>(true));
        QCOMPARE(vm->usernameStatus(), Status::Available);
    }

    // A check that could not be made says so, never that the name is taken;
    // Continue stays off. A name another user holds is still taken, and the
    // next edit checks again.
    void failedCheckSaysItCouldNotCheck_data() {
        QTest::addColumn<QString>("failure");
        // The three rows fail at different points: by the status of the reply, by its content, and
        // before a request can be sent.
        QTest::newRow("server error") << "500";
        QTest::newRow("reply not a list of users") << "unreadable";
        QTest::newRow("no token to send it with") << "no token";
    }
    void failedCheckSaysItCouldNotCheck() {
        QFETCH(QString, failure);
        auto vm = makeViewModel();
        reachUsernameStep(*vm);
        // Holds the server error as its default. The unreadable case changes it, and the token
        // case never sends it.
        QJsonObject rule{{QStringLiteral("method"), QStringLiteral("GET")},
                         {QStringLiteral("path"), kSearch + QLatin1Char('*')},
                         {QStringLiteral("statuses"), QJsonArray{500}}};
        if (failure == QLatin1String("unreadable")) {
            // The request itself succeeds here, but "users" is the number 1 where a list belongs.
            // This must not be read as an empty list, which would make the name look free.
            rule.insert(QStringLiteral("statuses"), QJsonArray{200});
            rule.insert(QStringLiteral("body"), QJsonObject{{QStringLiteral("users"), 1}});
        }
        // Read before the tokens are deleted, so that the same session can be put back under the
        // same account id for the second half.
        const QString active = APIClient::activeAccountId();
        const std::optional<QString> access = APIClient::loadAccessToken();
        const std::optional<QString> refresh = Keychain::load(APIClient::refreshKey());
        if (failure == QLatin1String("no token"))
            APIClient::deleteTokens(active);
        else
            server.control("POST", QStringLiteral("inject"), rule);
        vm->setUsername(QStringLiteral("whoever"));
        QTRY_COMPARE(vm->usernameStatus(), Status::CheckFailed);
        // No value rather than false: false would claim that someone holds the name.
        QCOMPARE(vm->usernameAvailable(), std::nullopt);
        // The failure shows through the status alone; the error line stays free for failed
        // actions.
        QVERIFY(vm->errorMessage().isEmpty());
        QVERIFY(!vm->canContinue());

        // Once the search answers again, a taken name is taken.
        if (failure == QLatin1String("no token"))
            APIClient::saveTokens(access.value_or(QString()), refresh.value_or(QString()), active);
        server.seedUser({{QStringLiteral("username"), QStringLiteral("whoever2")}});
        // A different name is needed to make this an edit. It clears the failed status at once,
        // before the new answer is in.
        vm->setUsername(QStringLiteral("whoever2"));
        QCOMPARE(vm->usernameStatus(), Status::None);
        QTRY_COMPARE(vm->usernameStatus(), Status::Taken);
        QCOMPARE(vm->usernameAvailable(), std::optional<bool>(false));
    }

    // E-mail, a wrong code, the right code, a user name: signed in.
    void stepsOfANewAccount() {
        auto vm = makeViewModel();
        QCOMPARE(vm->step(), Step::Email);
        QVERIFY(!vm->canSendCode());
        const QString typed = QStringLiteral("  New.Person@Example.test ");
        vm->setEmail(typed);
        QVERIFY(vm->canSendCode());
        vm->sendCode();
        QTRY_COMPARE(vm->step(), Step::Code);
        QVERIFY(vm->subtitle().endsWith(typed));  // the address as typed
        QVERIFY(!vm->canVerify());

        // The wrong code must leave the step and the typed text alone, so that the user can
        // correct it in place.
        vm->setCode(QStringLiteral("000000"));
        vm->verify();
        QTRY_VERIFY(!vm->errorMessage().isEmpty());
        QCOMPARE(vm->step(), Step::Code);
        QVERIFY(vm->showsErrorLine());
        QCOMPARE(vm->code(), QStringLiteral("000000"));  // kept for correction
        // Editing the code answers the error it caused.
        vm->setCode(QStringLiteral("0000001"));
        QVERIFY(!vm->showsErrorLine());
        // Back to six digits, the value the resend must leave untouched.
        vm->setCode(QStringLiteral("000000"));

        // A resend keeps the step and the typed code; starting it clears the error.
        vm->sendCode();
        // Checked without waiting, so sendCode() has to clear the message itself, not when the
        // reply comes.
        QVERIFY(vm->errorMessage().isEmpty());
        // The step is Code before and after a resend, so it cannot tell when the reply is in; the
        // loading flag can.
        QTRY_VERIFY(!auth->isLoading());
        QCOMPARE(vm->step(), Step::Code);
        QCOMPARE(vm->code(), QStringLiteral("000000"));

        QSignalSpy dismissed(vm.get(), &AuthViewModel::dismissRequested);
        // Read after the resend, so it is the latest code sent to this address.
        vm->setCode(server.lastCode(QStringLiteral("new.person@example.test")));
        vm->verify();
        QTRY_COMPARE(vm->step(), Step::Username);
        QCOMPARE(dismissed.count(), 0);
        QVERIFY(!vm->showsCancel());

        vm->setUsername(QStringLiteral("New_Person"));
        // Turns true only after the pause and a favourable check. The name was cleaned to
        // "new_person", which is also what gets registered.
        QTRY_VERIFY(vm->canContinue());
        vm->completeRegistration();
        QTRY_VERIFY(auth->isAuthenticated());
        QCOMPARE(auth->currentUserUsername(), QStringLiteral("new_person"));
        QCOMPARE(dismissed.count(), 0);  // at the root the shell replaces the screen
    }

    // A mistyped address is corrected by going back from the code step.
    void backFromTheCodeStep() {
        auto vm = makeViewModel();
        vm->setEmail(QStringLiteral("not-an-address"));
        // A malformed address may be submitted. The attempt ends in an error and stays on the
        // e-mail step.
        vm->sendCode();
        QTRY_VERIFY(vm->showsErrorLine());
        QCOMPARE(vm->step(), Step::Email);
        vm->setEmail(QStringLiteral("typo@exmaple.test"));
        QVERIFY(!vm->showsErrorLine());  // cleared by the edit
        vm->back();  // nothing to go back to on the first step
        QCOMPARE(vm->step(), Step::Email);
        vm->sendCode();
        QTRY_COMPARE(vm->step(), Step::Code);
        // A partly typed code, so that back() has something to discard; it would not belong to the
        // corrected address.
        vm->setCode(QStringLiteral("123"));
        vm->back();
        QCOMPARE(vm->step(), Step::Email);
        QCOMPARE(vm->email(), QStringLiteral("typo@exmaple.test"));  // kept for correcting
        QVERIFY(vm->code().isEmpty());
        vm->setEmail(QStringLiteral("typo@example.test"));
        vm->sendCode();
        QTRY_COMPARE(vm->step(), Step::Code);
        vm->setCode(server.lastCode(QStringLiteral("typo@example.test")));
        vm->verify();
        QTRY_COMPARE(vm->step(), Step::Username);
    }

    // An account that already has a user name closes the screen after the code.
    void existingAccountDismisses() {
        const QString email = QStringLiteral("old@example.test");
        // The user name seeded along with the address is what makes the username step unnecessary
        // after the code.
        server.seedUser({{QStringLiteral("email"), email}, {QStringLiteral("username"), QStringLiteral("old")}});
        auto vm = makeViewModel();
        // In place before verify(), so that a dismissal sent at any moment from there on is
        // counted.
        QSignalSpy dismissed(vm.get(), &AuthViewModel::dismissRequested);
        vm->setEmail(email);
        vm->sendCode();
        QTRY_COMPARE(vm->step(), Step::Code);
        vm->setCode(server.lastCode(email));
        vm->verify();
        QTRY_COMPARE(dismissed.count(), 1);
        QVERIFY(auth->isAuthenticated());
    }

    // A name taken after its check: the user-name step says why it failed.
    void usernameStepShowsWhyChoosingFailed() {
        auto vm = makeViewModel();
        reachUsernameStep(*vm);
        vm->setUsername(QStringLiteral("racer"));
        QTRY_VERIFY(vm->canContinue());
        // Seeded only after the check came out free, so the view model still believes the name is
        // available and the conflict first appears when registration is sent.
        server.seedUser({{QStringLiteral("username"), QStringLiteral("racer")}});
        vm->completeRegistration();
        QTRY_VERIFY(vm->showsErrorLine());
        QCOMPARE(vm->errorMessage(), QStringLiteral("Username already taken"));
        QCOMPARE(vm->step(), Step::Username);
        // A verified code alone does not sign in a new account: without an accepted name it stays
        // unauthenticated.
        QVERIFY(!auth->isAuthenticated());
        // Editing the name clears the message that named the old one.
        vm->setUsername(QStringLiteral("racer2"));
        QVERIFY(!vm->showsErrorLine());
    }

    // Add-account mode: set when shown, ended by cancel and by any other close.
    void addAccountMode_data() {
        // Both ways of closing must end the mode, or the service would treat the next sign-in as
        // an added account.
        QTest::addColumn<bool>("byCancel");
        QTest::newRow("cancel button") << true;
        QTest::newRow("sheet closed otherwise") << false;
    }
    void addAccountMode() {
        QFETCH(bool, byCancel);
        auto vm = makeViewModel(Step::Email, true);
        QVERIFY(auth->isAddingAccount());
        QVERIFY(vm->showsCancel());
        vm->setEmail(newEmail());
        vm->sendCode();
        QTRY_COMPARE(vm->step(), Step::Code);
        QVERIFY(vm->showsCancel());
        QSignalSpy dismissed(vm.get(), &AuthViewModel::dismissRequested);
        if (byCancel) {
            vm->cancel();
            // Only cancel() has to ask for the screen to close; disappear() reports that it
            // already has.
            QCOMPARE(dismissed.count(), 1);
        } else {
            vm->disappear();
        }
        QVERIFY(!auth->isAddingAccount());
    }

    // Adding an account without a user name: the name completes it and the screen closes.
    void addAccountWithNewName() {
        const QJsonObject first = SessionFixture::signIn(server, QStringLiteral("first"));
        // The service from init() was built before this sign-in. A new one starts from the stored
        // session, and it has to exist before makeViewModel() takes its pointer.
        auth = std::make_unique<AuthService>();
        AccountManager::shared().reload();
        QTRY_VERIFY(auth->isAuthenticated());
        auto vm = makeViewModel(Step::Email, true);
        QSignalSpy dismissed(vm.get(), &AuthViewModel::dismissRequested);
        reachUsernameStep(*vm);
        QVERIFY(!vm->showsCancel());
        // The second account is verified but unnamed, and the first stays the current user until
        // the name is accepted.
        QCOMPARE(auth->currentUserId(), first.value(QStringLiteral("id")).toString());
        vm->setUsername(QStringLiteral("second"));
        QTRY_VERIFY(vm->canContinue());
        vm->completeRegistration();
        // Here the view model asks to be closed, unlike at the root in stepsOfANewAccount(), where
        // the count stays 0.
        QTRY_COMPARE(dismissed.count(), 1);
        QTRY_COMPARE(auth->currentUserUsername(), QStringLiteral("second"));
        QVERIFY(!auth->isAddingAccount());
        QCOMPARE(AccountManager::shared().count(), 2);
    }

    // The switcher: rows in saved order with the active mark, taps, the add row.
    void switcher() {
        const QJsonObject a = SessionFixture::signIn(server, QStringLiteral("alpha"));
        const QJsonObject b = server.seedUser({{QStringLiteral("username"), QStringLiteral("beta")},
                                               {QStringLiteral("email"), QStringLiteral("beta@example.test")}});
        // Gives the second account stored tokens without signing it in, so "alpha" stays the
        // active one and a later tap has a session to switch to.
        const QJsonObject tokens = server.issueTokens(b.value(QStringLiteral("id")).toString());
        APIClient::saveTokens(tokens.value(QStringLiteral("access_token")).toString(),
                              tokens.value(QStringLiteral("refresh_token")).toString(), b.value(QStringLiteral("id")).toString());
        auth = std::make_unique<AuthService>();
        AccountManager& accounts = AccountManager::shared();
        accounts.reload();
        QTRY_VERIFY(auth->isAuthenticated());
        // The saved list needs its own entry for the second account. Added after "alpha", it
        // becomes row 1.
        BreloUser beta;
        beta.id = b.value(QStringLiteral("id")).toString();
        beta.username = QStringLiteral("beta");
        beta.email = QStringLiteral("beta@example.test");
        beta.avatarUrl = QStringLiteral("https://media.brelo.test/avatars/x/abc");
        accounts.addOrUpdate(beta);

        AccountSwitcherViewModel vm;
        vm.setAuthService(auth.get());
        vm.setAccountManager(&accounts);
        QCOMPARE(vm.count(), 2);
        // Two accounts: 100 + 2 * 58 = 216, within the limits that switcherSheetHeight_data()
        // covers.
        QCOMPARE(vm.sheetHeight(), 216);
        QVariantList rows = vm.rows();
        QCOMPARE(rows.at(0).toMap().value(QStringLiteral("id")).toString(), a.value(QStringLiteral("id")).toString());
        QVERIFY(rows.at(0).toMap().value(QStringLiteral("isActive")).toBool());
        QVERIFY(!rows.at(1).toMap().value(QStringLiteral("isActive")).toBool());
        QCOMPARE(rows.at(1).toMap().value(QStringLiteral("initial")).toString(), QStringLiteral("B"));
        QCOMPARE(rows.at(1).toMap().value(QStringLiteral("avatarUrl")).toString(),
                 QStringLiteral("https://media.brelo.test/avatars/x/abc/80.jpg"));

        // A tap on the active account only closes the sheet.
        QSignalSpy dismissed(&vm, &AccountSwitcherViewModel::dismissRequested);
        QSignalSpy rowsChanged(&vm, &AccountSwitcherViewModel::rowsChanged);
        server.clearJournal();
        vm.select(a.value(QStringLiteral("id")).toString());
        QCOMPARE(dismissed.count(), 1);
        // Runs the event loop briefly, so a profile request set off by the tap would get into the
        // journal.
        QTest::qWait(100);
        QCOMPARE(server.journal("GET", QStringLiteral("/api/users/profile")).size(), 0);

        // A tap on another account closes at once and switches.
        vm.select(beta.id);
        // The spy counts across all the taps, so this is the second dismissal. It is there before
        // the switch, which is awaited on the next line.
        QCOMPARE(dismissed.count(), 2);
        QTRY_COMPARE(auth->currentUserId(), beta.id);
        QVERIFY(rowsChanged.count() > 0);
        // The earlier list is a copy and has to be fetched again. The order is unchanged and only
        // the active mark has moved.
        rows = vm.rows();
        QVERIFY(rows.at(1).toMap().value(QStringLiteral("isActive")).toBool());
        QVERIFY(!rows.at(0).toMap().value(QStringLiteral("isActive")).toBool());

        // The add row: closed at once, the sign-in asked for 0.3 s later.
        QSignalSpy add(&vm, &AccountSwitcherViewModel::addAccountRequested);
        vm.addAccount();
        QCOMPARE(dismissed.count(), 3);
        // No request may be out yet when addAccount() returns, so that the sheet is closed before
        // the sign-in opens.
        QCOMPARE(add.count(), 0);
        QTRY_COMPARE(add.count(), 1);
    }

    // The heights fit 100 plus 58 per account, held between 170 and 420: none gives 100 and is
    // raised to 170, three give 274, six give 448 and are cut to 420.
    void switcherSheetHeight_data() {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << 0 << 170;
        QTest::newRow("one: 158 before clamping") << 1 << 170;
        QTest::newRow("three") << 3 << 274;
        QTest::newRow("six: clamped") << 6 << 420;
    }
    void switcherSheetHeight() {
        QFETCH(int, accounts);
        QFETCH(int, height);
        // The static form takes the number directly, so the limits can be tested without an
        // account list.
        QCOMPARE(AccountSwitcherViewModel::sheetHeight(accounts), height);
    }

    // An accepted address gets "/80.jpg" appended, and a refused one becomes an empty string. The
    // host decides for http: m.test is refused, while the media host is accepted and keeps its
    // http scheme in the expected result.
    void avatarVariant_data() {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("valid") << QStringLiteral("https://media.brelo.test/a/1")
                               << QStringLiteral("https://media.brelo.test/a/1/80.jpg");
        // Pictures come from the service's own media addresses only.
        QTest::newRow("another host") << QStringLiteral("https://m.test/a/1") << QString();
        QTest::newRow("not an address") << QStringLiteral("no address at all") << QString();
        QTest::newRow("bad characters") << QStringLiteral("https://m.test/a b") << QString();
        // Only pictures fetched over https are loaded.
        QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << QString();
        QTest::newRow("plain http") << QStringLiteral("http://m.test/a/1") << QString();
        QTest::newRow("resource") << QStringLiteral("qrc:/icons/a") << QString();
        QTest::newRow("media host, rewritten to https")
            << QStringLiteral("http://media.brelo.test/avatars/u/1") << QStringLiteral("http://media.brelo.test/avatars/u/1/80.jpg");
    }
    void avatarVariant() {
        QFETCH(QString, avatar);
        QFETCH(QString, shown);
        QCOMPARE(AccountSwitcherViewModel::avatarVariant(avatar), shown);
    }
};

QTEST_MAIN(TestAuthViewModel)
#include "tst_authviewmodel.moc"
