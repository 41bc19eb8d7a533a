// The profile hub, the own-profile editor and another user's profile,
// driven without a window against the live test service.
#include <QtTest>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <sys/stat.h>

#include "app/breloapp.h"
#include "app/settingssync.h"
#include "style/thememanager.h"
#include "chat_service/chatservice.h"
#include "contacts/contactsstore.h"
#include "media/craftedmedia.h"
#include "media/pickedpicture.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/filedialogs.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"
#include "profiles/editprofileviewmodel.h"
#include "profiles/profileviewmodel.h"
#include "profiles/userprofileviewmodel.h"
#include "session/authservice.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

namespace {
// Generous waits: the service shares a loaded machine with other tests.
constexpr int kWait = 15000;

// The signal's first argument is the notification's name. Counting by name matters because the
// default center carries other notifications too, and a bare spy count would include those.
int countPosts(const QSignalSpy& spy, const QString& name) {
    int n = 0;
    for (const QList<QVariant>& args : spy)
        n += args.at(0).toString() == name;
    return n;
}

// Draws a two-coloured picture and returns it as PNG bytes. The upper left quarter gets the second
// colour: for 1600 x 900 that is the rectangle of 800 x 450 at the origin.
QByteArray png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(30, 120, 200));
    p.fillRect(QRect(0, 0, width / 2, height / 2), QColor(240, 200, 40));
    // The painter has to let go of the image before it is encoded. While a painter is active on
    // it, the pixels are not settled for reading.
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Takes one entry of the server's journal and parses its request body. A body that is not a JSON
// object becomes an empty object, so a comparison with the expected fields fails plainly instead
// of reading a missing value.
QJsonObject bodyObject(const QJsonValue& entry) {
    return Json::parseObject(SessionFixture::body(entry.toObject())).value_or(QJsonObject());
}
}  // namespace

// Records what a profile pushes, as the tab's navigator would take it.
class FakeNavigator : public QObject {
    Q_OBJECT
public:
    // Both lists grow by one entry per push, so the same index in each belongs to the same push.
    QStringList identities;
    QList<QVariantMap> properties;
    // Q_INVOKABLE puts the method into the meta-object, so it can be called by name on a plain
    // QObject pointer. The component and the two flags are dropped; only what the tests compare is
    // kept.
    Q_INVOKABLE void push(QQmlComponent*, const QVariantMap& props, const QString& identity, bool, bool) {
        identities << identity;
        properties << props;
    }
};

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. A typical test signs a user in through signInWith(), hands the auth
// service to a view model on its own stack, drives it, and then reads both its properties and the
// server's journal. The server, the environment and the signed-in user are shared members, renewed
// around every row by init() and cleanup().
class TestProfileViewModels : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    // Null until signInWith() has run. View models get the raw pointer and do not own it, so each
    // of them has to be gone before cleanup() resets this one; as locals of the test slot they
    // are.
    std::unique_ptr<AuthService> auth;
    // The id of the user signed in by signInWith(). It is not cleared between tests, so it means
    // something only after that call in the same test.
    QString me;

    // Signs in a seeded user whose record is then changed by `fields` (null removes).
    void signInWith(const QString& username, const QJsonObject& fields = {}) {
        // The order counts. The account must exist before its id is known, the record is changed
        // next, and the AuthService is made last so that the user it loads already has the changed
        // fields. Callers may then read the current user at once.
        me = signIn(server, username).value("id").toString();
        if (!fields.isEmpty()) {
            QJsonObject update = fields;
            update.insert("id", me);
            server.control("POST", QStringLiteral("update_user"), update);
        }
        auth = std::make_unique<AuthService>();
        QTRY_VERIFY_WITH_TIMEOUT(auth->hasCurrentUser(), kWait);
    }
    // Creates a further user without signing in and returns the id, by which a test opens that
    // user's profile or puts the user into a chat.
    QString seed(const QJsonObject& fields) { return server.seedUser(fields).value("id").toString(); }
    // Counts the journal's entries for one method and path. Tests call clearJournal() after their
    // setup when requests made while signing in or opening a sheet must not be counted.
    int requests(const QByteArray& method, const QString& path) { return server.journal(method, path).size(); }

private slots:
    // Runs once for the whole class. The clock's scale shortens the app's own delays, so waits for
    // them must go through Clock::scaledMs() to stay in step. English is fixed because expected
    // texts such as "last seen this week" and "1.2 MB" are written out in the rows and checks.
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    // Runs before every data row as well as every plain test. Each row therefore starts from a
    // reset server and has to seed the users it needs again.
    void init() {
        server.reset();
        env.reset();
    }
    // Runs after the test slot has returned, also when a check failed and left it early, so the
    // view models on its stack are destroyed before their auth service.
    void cleanup() { auth.reset(); }

    // ---- the hub

    void hubRecords_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("handle");  // "-" when no user-name line
        QTest::addColumn<QString>("bio");
        QTest::addColumn<QStringList>("rows");  // title key, "|" when a divider stands above
        // Without a user the name falls back to "User", and the initial follows from that
        // fallback. hubDeleteSucceeds() relies on the same fallback after the account is gone.
        QTest::newRow("nobody signed in") << false << QJsonObject{} << "User" << "U" << "-" << "" << QStringList{};
        QTest::newRow("full record")
            << true << QJsonObject{{"bio", "Runs on coffee"}} << "hubfull" << "H" << "@hubfull" << "Runs on coffee"
            << QStringList{"email", "|username", "|bio"};
        // The null removes the address from the record. The divider belongs to the user-name row
        // itself, not to the gap between two rows, so it stays when that row comes first:
        // "|username" with nothing before it.
        QTest::newRow("no e-mail: divider at the very top")
            << true << QJsonObject{{"email", QJsonValue::Null}} << "hubnomail" << "H" << "@hubnomail" << ""
            << QStringList{"|username"};
        // An empty name is not an absent one. hasUsername() stays true and the handle is "@" plus
        // nothing, while the detail rows leave the name out and the display name falls back to the
        // first name, "Ann".
        QTest::newRow("empty user name: a lone at sign, no row")
            << true << QJsonObject{{"username", ""}, {"first_name", "Ann"}} << "Ann" << "A" << "@" << ""
            << QStringList{"email"};
    }
    void hubRecords() {
        QFETCH(bool, signedIn);
        QFETCH(QJsonObject, fields);
        // The account name is chosen from words in the row's tag: "full" gives hubfull, "e-mail"
        // gives hubnomail, anything else hubempty. The tags are thus part of the test: without
        // "e-mail" in its tag, the second signed-in row would get hubempty and its expected name
        // would no longer match.
        if (signedIn)
            signInWith(QString::fromUtf8(QTest::currentDataTag()).contains("full") ? "hubfull"
                       : QString::fromUtf8(QTest::currentDataTag()).contains("e-mail") ? "hubnomail"
                                                                                         : "hubempty",
                       fields);
        ProfileViewModel vm;
        vm.setAuthService(signedIn ? auth.get() : nullptr);
        QTEST(vm.displayName(), "name");
        QTEST(vm.initial(), "initial");
        QFETCH(QString, handle);
        // "-" in the row stands for no handle line at all, which keeps it apart from the lone "@"
        // of an empty name.
        QCOMPARE(vm.hasUsername(), handle != QLatin1String("-"));
        if (vm.hasUsername())
            QCOMPARE(QStringLiteral("@") + vm.username(), handle);
        QTEST(vm.bio(), "bio");
        QStringList rows;
        for (const QVariant& row : vm.detailRows()) {
            const QVariantMap m = row.toMap();
            // Folds each row into one string, so a single list comparison covers the rows, their
            // order and the places of the dividers. The keys are compared, not their translations.
            rows << (m.value("dividerBefore").toBool() ? QStringLiteral("|") : QString()) + m.value("titleKey").toString();
        }
        QTEST(rows, "rows");
        QCOMPARE(vm.hasCurrentUser(), signedIn);
    }

    // Both switches start on; each change of a stored value posts once,
    // whoever wrote it; the value at the first showing does not.
    void hubSwitches() {
        // The spy is made before the hub, so a post sent while the hub is being constructed would
        // be counted too.
        QSignalSpy posted(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        const QString change = NotificationName::settingsDidChange;
        ProfileViewModel vm;
        QVERIFY(vm.notificationsEnabled());
        QVERIFY(vm.hapticsEnabled());
        QCOMPARE(countPosts(posted, change), 0);

        vm.setNotificationsEnabled(false);
        QCOMPARE(UserDefaults::standard().value(SettingKeys::notifications.key()), QVariant(false));
        QVERIFY(!vm.notificationsEnabled());
        QCOMPARE(countPosts(posted, change), 1);
        vm.setHapticsEnabled(false);
        QCOMPARE(UserDefaults::standard().value(SettingKeys::haptics.key()), QVariant(false));
        QCOMPARE(countPosts(posted, change), 2);
        // The same value again is no change.
        vm.setHapticsEnabled(false);
        QCOMPARE(countPosts(posted, change), 2);
        // Another writer (the settings reader) changes a value: posted too.
        UserDefaults::standard().setValue(SettingKeys::notifications.key(), true);
        // The hub was not told of this write. Its property has to follow the stored value, or the
        // switch on screen would differ from the setting.
        QVERIFY(vm.notificationsEnabled());
        QCOMPARE(countPosts(posted, change), 3);

        // A hub made later starts from the stored values without posting.
        ProfileViewModel again;
        // Stored at this point are notifications on, turned back by the other writer, and haptics
        // off. One of the two differs from the default, which shows that the values are read and
        // not merely assumed.
        QVERIFY(again.notificationsEnabled());
        QVERIFY(!again.hapticsEnabled());
        QCOMPARE(countPosts(posted, change), 3);
    }

    // A toggle reaches the service in the theme object of the settings document.
    void hubSwitchPushed() {
        // Only the stored session is prepared here, not the auth member, because BreloApp brings
        // its own auth service and that one has to pick the session up.
        signIn(server, QStringLiteral("pusher"));
        BreloApp app;
        SettingsSync sync(app.themeManager());
        app.windowShown();  // the stored session is read once the window is on screen
        QTRY_VERIFY_WITH_TIMEOUT(app.authService()->isAuthenticated(), kWait);
        // Gives the requests of the start-up time to go out before the journal is cleared.
        // Otherwise a settings request from signing in could be taken for the one the toggle
        // causes.
        QTest::qWait(Clock::scaledMs(5));
        server.clearJournal();
        ProfileViewModel vm;
        vm.setHapticsEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(requests("PUT", QStringLiteral("/api/settings")), 1, kWait);
        QJsonObject theme = bodyObject(server.journal("PUT", QStringLiteral("/api/settings")).at(0))
                                .value("brelo_theme").toObject();
        QCOMPARE(theme.value("haptics"), QJsonValue(false));
        // One toggle sends both switches, the untouched one with its current value.
        QCOMPARE(theme.value("notifications"), QJsonValue(true));
        vm.setNotificationsEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(requests("PUT", QStringLiteral("/api/settings")), 2, kWait);
        // The journal was not cleared in between, so the second request stands at index 1.
        theme = bodyObject(server.journal("PUT", QStringLiteral("/api/settings")).at(1)).value("brelo_theme").toObject();
        QCOMPARE(theme.value("notifications"), QJsonValue(false));
    }

    // That a request was not sent can only be seen by waiting. The pause gives a wrongly started
    // deletion time to reach the journal before the count of zero is taken.
    void hubDeleteCancel() {
        signInWith(QStringLiteral("keeper"));
        ProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.requestDelete();
        QVERIFY(vm.showDeleteConfirm());
        vm.cancelDelete();
        QVERIFY(!vm.showDeleteConfirm());
        QTest::qWait(Clock::scaledMs(4));
        QCOMPARE(requests("DELETE", QStringLiteral("/api/users/profile")), 0);
        QVERIFY(auth->isAuthenticated());
    }

    void hubDeleteSucceeds() {
        signInWith(QStringLiteral("leaver"));
        ProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.requestDelete();
        vm.confirmDelete();
        // The flag must be up when confirmDelete() returns, before the event loop runs. The wait
        // below looks for its fall and would pass at once if it were raised later.
        QVERIFY(vm.isDeleting());
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isDeleting(), kWait);
        QVERIFY(!vm.hasDeleteError());
        QCOMPARE(requests("DELETE", QStringLiteral("/api/users/profile")), 1);
        QVERIFY(!auth->isAuthenticated());
        // The hub was told nothing here. It learns from the auth service that the session has
        // ended and drops the user by itself.
        QVERIFY(!vm.hasCurrentUser());
        QCOMPARE(vm.displayName(), QStringLiteral("User"));
    }

    // The service's refusal stays until "OK"; the button can be used again.
    void hubDeleteFails() {
        signInWith(QStringLiteral("stayer"));
        // The list holds one status per request, the next argument is a delay, and the text is the
        // message the service answers with. The view model has to show that text as it came.
        server.inject("DELETE", QStringLiteral("/api/users/profile"), {500}, 0, QStringLiteral("Deletion is paused"));
        ProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.requestDelete();
        vm.confirmDelete();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isDeleting(), kWait);
        QVERIFY(vm.hasDeleteError());
        QCOMPARE(vm.deleteError(), QStringLiteral("Deletion is paused"));
        QVERIFY(auth->isAuthenticated());
        // A second request is not started while the error is up... and the
        // error closes only by its button.
        vm.dismissDeleteError();
        QVERIFY(!vm.hasDeleteError());
        vm.requestDelete();
        QVERIFY(vm.showDeleteConfirm());
    }

    // Only changes after the first value open the wallet.
    void hubWalletRequests() {
        // The first number is only a starting point, whatever it is. Traced: 3 is taken as the
        // base, 3 again is no change, 4 and 5 each differ from the value before, which makes two
        // signals.
        ProfileViewModel vm;
        QSignalSpy wallet(&vm, &ProfileViewModel::walletRequested);
        vm.setWalletPushRequest(3);
        QCOMPARE(wallet.count(), 0);
        vm.setWalletPushRequest(3);
        QCOMPARE(wallet.count(), 0);
        vm.setWalletPushRequest(4);
        vm.setWalletPushRequest(5);
        QCOMPARE(wallet.count(), 2);
    }

    // ---- the editor

    // Typing: the cleaned text stands in the field; the own name is green
    // without a request; one or two characters get no mark and no request.
    void editorTyping_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        // The mark has three states: true for free, false for taken, and an invalid QVariant for
        // no mark. An unknown name must not be shown as taken, so false and invalid are kept
        // apart.
        QTest::addColumn<QVariant>("mark");
        QTest::addColumn<int>("checks");
        // The field lowers the case and drops the dot before anything is checked, so one request
        // goes out for "bobsmith". The row below shows that an underscore stays.
        QTest::newRow("free name") << "Bob.Smith" << "bobsmith" << QVariant(true) << 1;
        QTest::newRow("taken name") << "Taken_One" << "taken_one" << QVariant(false) << 1;
        QTest::newRow("own name typed again") << "typist" << "typist" << QVariant(true) << 0;
        QTest::newRow("two letters") << "ab" << "ab" << QVariant() << 0;
        // Two characters take six bytes in UTF-8. A length counted in bytes would pass the lower
        // limit and send a request.
        QTest::newRow("two wide characters") << QStringLiteral("日本") << QStringLiteral("日本") << QVariant() << 0;
        // Each letter is an "e" followed by a combining accent, so the string has four UTF-16
        // units but two visible characters. The limit has to count the latter, or this would be
        // checked like a name of four letters.
        QTest::newRow("two letters with accents") << QStringLiteral("e\u0301e\u0301") << QStringLiteral("e\u0301e\u0301")
                                                  << QVariant() << 0;
    }
    void editorTyping() {
        seed({{"username", "taken_one"}});
        signInWith(QStringLiteral("typist"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        server.clearJournal();
        QFETCH(QString, typed);
        // The sheet opens with the own name already in the field, so setting "typist" straight
        // away would change nothing. The detour over "x" makes it a real edit, and being a single
        // character it adds no request of its own.
        vm.setUsername(QStringLiteral("x"));
        vm.setUsername(typed);
        QTEST(vm.username(), "field");
        QFETCH(QVariant, mark);
        QFETCH(int, checks);
        // Only a row that expects a mark has something to wait for. The others are judged after
        // the pause below.
        if (mark.isValid())
            QTRY_COMPARE_WITH_TIMEOUT(vm.usernameAvailableValue(), mark, kWait);
        // Lets the check's delay run out and leaves 300 ms for a request to arrive. After that, a
        // request too many or a mark that changed late would show in the two comparisons.
        QTest::qWait(Clock::scaledMs(EditProfileViewModel::kCheckDelay) + 300);
        QCOMPARE(vm.usernameAvailableValue(), mark);
        QCOMPARE(requests("GET", QStringLiteral("/api/users/search")), checks);
    }

    // A search that fails says the name could not be checked, never that it is
    // taken; the next edit checks again and clears the line.
    void editorFailedCheck() {
        signInWith(QStringLiteral("typist"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        // One status is given, so only the first search fails. The next edit gets the service's
        // real answer.
        server.inject("GET", QStringLiteral("/api/users/search*"), {500});
        vm.setUsername(QStringLiteral("whoever"));
        QTRY_COMPARE_WITH_TIMEOUT(vm.usernameError(), qtTrId("username_check_failed"), kWait);
        QCOMPARE(vm.usernameAvailableValue(), QVariant());
        vm.setUsername(QStringLiteral("whoever2"));
        // The line has to go with the edit itself, not with the answer to the new check, so it is
        // looked at before the event loop runs again.
        QVERIFY(vm.usernameError().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(vm.usernameAvailableValue(), QVariant(true), kWait);
        QVERIFY(vm.usernameError().isEmpty());
    }

    // Without the modules of the file dialog the photo button says so instead of opening it.
    void editorPhotoDialogUnavailable() {
        signInWith(QStringLiteral("photographer"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        QVERIFY(vm.mayChoosePhoto());
        QCOMPARE(vm.errorMessage(), QString());
        // A module name that cannot be found makes the dialog's requirements fail on a machine
        // where they are met, as the call before has just shown.
        FileDialogs::setExtraModulesForTest({QStringLiteral("Brelo.NotInstalled")});
        // The expected message has to be announced before the call that prints it. QtTest also
        // fails the test when an announced message does not appear, so this checks the log line as
        // well.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("File dialogs: the modules")));
        QVERIFY(!vm.mayChoosePhoto());
        // Cleared before the last comparison, so a failure there does not leave the extra module
        // in place for the tests that follow.
        FileDialogs::setExtraModulesForTest({});
        QCOMPARE(vm.errorMessage(), L10n::shared().localized(QStringLiteral("file_dialog_unavailable")));
    }

    // The stored name stands as stored (even one the rule would clean) and
    // is marked as free without a request.
    void editorOpensWithStoredName() {
        // Typed by hand, "ab.c_1" would lose its dot, as "Bob.Smith" does. Opening the sheet must
        // not send the stored name through that rule, or the user would seem to have changed it.
        signInWith(QStringLiteral("ab.c_1"), {{"bio", "old bio"}});
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        QCOMPARE(vm.username(), QStringLiteral("ab.c_1"));
        QCOMPARE(vm.usernameAvailableValue(), QVariant(true));
        QCOMPARE(vm.bio(), QStringLiteral("old bio"));
        QCOMPARE(vm.initial(), QStringLiteral("A"));
        QTest::qWait(Clock::scaledMs(EditProfileViewModel::kCheckDelay) + 200);
        QCOMPARE(requests("GET", QStringLiteral("/api/users/search")), 0);
    }

    // While a check is out, typing again drops its answer.
    void editorStaleAnswer() {
        seed({{"username", "alpha"}});
        signInWith(QStringLiteral("checker"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        // Both searches are answered truthfully but 900 ms late, which leaves time to type again
        // while the first is still out.
        server.inject("GET", QStringLiteral("/api/users/search"), {0, 0}, 900);
        QList<QVariant> marks;
        // Every change of the mark is recorded, since a wrong mark that is soon replaced would not
        // be seen by looking at the final value alone.
        connect(&vm, &EditProfileViewModel::usernameAvailableChanged, this,
                [&] { marks << vm.usernameAvailableValue(); });
        QSignalSpy started(&vm, &EditProfileViewModel::usernameCheckStarted);
        vm.setUsername(QStringLiteral("alpha"));
        // Typing on before this point would only replace a check that had not yet been sent. The
        // case needs the request for "alpha" to be under way.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, kWait);
        vm.setUsername(QStringLiteral("alphab"));
        QTRY_COMPARE_WITH_TIMEOUT(vm.usernameAvailableValue(), QVariant(true), kWait);
        // Longer than the injected 900 ms, so the dropped answer has arrived by now. "alpha" is
        // taken and "alphab" is free, so the two answers differ and a mix-up would be recorded as
        // false.
        QTest::qWait(1200);
        QVERIFY2(!marks.contains(QVariant(false)), "the answer for \"alpha\" was shown");
        QCOMPARE(vm.usernameAvailableValue(), QVariant(true));
    }

    void editorSave_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("username");  // what the field holds at save
        QTest::addColumn<QString>("bio");
        // One status for each request in turn. A 0 lets the request through, so {0, 500} stores
        // the name and fails the bio.
        QTest::addColumn<QList<int>>("statuses");  // injected on POST /api/users/profile
        QTest::addColumn<QList<QJsonObject>>("posts");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("tooShort");
        QTest::addColumn<QString>("finalName");
        QTest::addColumn<bool>("closes");
        const QList<int> none;
        QTest::newRow("unchanged") << "saver1" << "saver1" << "old" << none << QList<QJsonObject>{} << "" << false
                                   << "saver1" << true;
        // The two changes go out as two requests, name first. The order is part of the
        // expectation, because a refused name has to stop the bio.
        QTest::newRow("name and bio") << "saver2" << "saver2new" << "new bio" << none
                                      << QList<QJsonObject>{{{"username", "saver2new"}}, {{"bio", "new bio"}}} << ""
                                      << false << "saver2new" << true;
        // The bio was changed too, yet nothing is sent: a name that is too short holds back the
        // whole save, not just its own field.
        QTest::newRow("emptied name") << "saver3" << "" << "changed" << none << QList<QJsonObject>{} << ""
                                      << true << "saver3" << false;
        QTest::newRow("two letters") << "saver4" << "ab" << "old" << none << QList<QJsonObject>{} << ""
                                     << true << "saver4" << false;
        QTest::newRow("taken name: bio not sent")
            << "saver5" << "occupied" << "changed" << none << QList<QJsonObject>{{{"username", "occupied"}}}
            << "Username already taken" << false << "saver5" << false;
        // Clearing the bio is a change like any other and is sent as an empty string. Were it left
        // out, the old text would stay stored.
        QTest::newRow("bio cleared") << "saver6" << "saver6" << "" << none << QList<QJsonObject>{{{"bio", ""}}} << ""
                                     << false << "saver6" << true;
        // The first request has already taken effect when the second fails. The new name is kept
        // in the current user, while the sheet stays open with the error.
        QTest::newRow("bio fails after a name change")
            << "saver7" << "saver7new" << "changed" << QList<int>{0, 500}
            << QList<QJsonObject>{{{"username", "saver7new"}}, {{"bio", "changed"}}} << "Injected status 500" << false
            << "saver7new" << false;
        // The name is set to what the field already holds, so the cleaning does not touch it and
        // no name is sent. Only the bio goes out.
        QTest::newRow("stored dotted name, bio edit") << "ab.c_1" << "ab.c_1" << "changed" << none
                                                      << QList<QJsonObject>{{{"bio", "changed"}}} << "" << false
                                                      << "ab.c_1" << true;
    }
    void editorSave() {
        QFETCH(QString, stored);
        QFETCH(QString, username);
        QFETCH(QString, bio);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<QJsonObject>, posts);
        QFETCH(QString, error);
        QFETCH(bool, tooShort);
        QFETCH(bool, closes);
        seed({{"username", "occupied"}});
        signInWith(stored, {{"bio", "old"}});
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        vm.setUsername(username);
        vm.setBio(bio);
        QCOMPARE(vm.username(), username);
        if (!statuses.isEmpty())
            server.inject("POST", QStringLiteral("/api/users/profile"), statuses);
        // Cleared after the sheet is filled and right before save(), so the list of posts holds
        // nothing but what the save sends.
        server.clearJournal();
        QSignalSpy dismissed(&vm, &EditProfileViewModel::dismissRequested);
        QElapsedTimer clock;
        clock.start();
        // Called without waiting for the search on the typed name. For "occupied" it is therefore
        // the service's answer to the save that has to bring the error.
        vm.save();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isSaving(), kWait);
        QCOMPARE(vm.errorMessage(), error);
        QCOMPARE(vm.usernameError(), tooShort ? L10n::shared().localized("username_too_short") : QString());
        QCOMPARE(vm.showSaved(), closes);
        if (closes) {
            QTRY_COMPARE_WITH_TIMEOUT(dismissed.count(), 1, kWait);
            // Measured from before save(), so the time of the requests counts too. The factor
            // leaves room for a timer that fires slightly early.
            QVERIFY(clock.elapsed() >= Clock::scaledMs(EditProfileViewModel::kCloseDelay) * 0.9);
        } else {
            // A sheet that must stay open is watched until after the moment at which it would have
            // closed.
            QTest::qWait(Clock::scaledMs(EditProfileViewModel::kCloseDelay) + 100);
            QCOMPARE(dismissed.count(), 0);
        }
        const QJsonArray journal = server.journal("POST", QStringLiteral("/api/users/profile"));
        QList<QJsonObject> sent;
        for (const QJsonValue& entry : journal)
            sent << bodyObject(entry);
        // Compares number, order and full contents at once. A field sent along with another would
        // fail here just as a missing request would.
        QCOMPARE(sent, posts);
        QTEST(auth->currentUser()->username.value_or(QString()), "finalName");
    }

    // The picked picture goes at once: one part "file", "avatar.jpg",
    // "image/jpeg", at most 800 px; then the own profile is read again.
    void editorUpload() {
        signInWith(QStringLiteral("painter"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        server.clearJournal();
        // The longer side is brought down to 800, which halves both: 1600 x 900 becomes 800 x 450.
        // The preview and the busy flag are expected as soon as the call returns.
        vm.pickPhotoData(png(1600, 900));
        QVERIFY(vm.hasAvatarImage());
        QVERIFY(vm.isUploadingAvatar());
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isUploadingAvatar(), kWait);
        QCOMPARE(vm.errorMessage(), QString());
        QVERIFY(vm.hasAvatarImage());
        const QJsonArray uploads = server.journal("POST", QStringLiteral("/api/upload/avatar"));
        QCOMPARE(uploads.size(), 1);
        const QByteArray body = SessionFixture::body(uploads.at(0).toObject());
        QVERIFY(body.contains("name=\"file\""));
        QVERIFY(body.contains("filename=\"avatar.jpg\""));
        QVERIFY(body.contains("Content-Type: image/jpeg"));
        // A JPEG starts with the bytes FF D8. The part's headers stand before it in the body, so
        // the position must be greater than zero, and from there on the picture can be decoded to
        // measure what was really sent.
        const qsizetype start = body.indexOf("\xff\xd8");
        QVERIFY(start > 0);
        const QImage sent = QImage::fromData(body.mid(start), "JPEG");
        QCOMPARE(sent.size(), QSize(800, 450));
        // The profile is read after the upload and carries the new picture.
        QTRY_VERIFY_WITH_TIMEOUT(server.journal("GET", QStringLiteral("/api/users/profile")).size() >= 1, kWait);
        QVERIFY(auth->currentUser()->avatarUrl.has_value());
        // The view model does not offer the picture in full but the file 240.jpg beneath its
        // address.
        QVERIFY(vm.avatarUrl().toString().endsWith(QStringLiteral("/240.jpg")));
    }

    // A camera picture turned by its orientation tag is sent upright.
    void editorUploadUpright() {
        signInWith(QStringLiteral("turner"));
        // Wider than high on purpose: after a quarter turn the size reads 200 x 400, so the size
        // alone tells whether the turn was made.
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(QColor(200, 60, 60));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        // Without this option the file would carry no orientation tag, and the test would then
        // fail for a reason that has nothing to do with the editor.
        if (!writer.supportsOption(QImageIOHandler::ImageTransformation))
            QSKIP("the JPEG writer cannot tag an orientation");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(image));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        server.clearJournal();
        vm.pickPhotoData(jpeg);
        // The preview is already upright before the upload has ended, so the user sees the picture
        // as it is going to be sent.
        QCOMPARE(vm.avatarImage().size(), QSize(200, 400));
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isUploadingAvatar(), kWait);
        const QByteArray body = SessionFixture::body(server.journal("POST", QStringLiteral("/api/upload/avatar")).at(0).toObject());
        const QImage sent = QImage::fromData(body.mid(body.indexOf("\xff\xd8")), "JPEG");
        QCOMPARE(sent.size(), QSize(200, 400));
    }

    // The failure table of the picture.
    void editorUploadFailures() {
        signInWith(QStringLiteral("failer"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        server.clearJournal();

        // A missing file, a folder or a pipe (which would block a read): nothing at all.
        const QString pipe = env.path() + QStringLiteral("/picked.png");
        // Nobody writes to this pipe, so a plain open for reading would wait for a writer without
        // end. The picker has to tell from the kind of file that it must not be read.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        for (const QString& path : {env.path() + QStringLiteral("/missing.png"), env.path(), pipe}) {
            vm.pickPhoto(QUrl::fromLocalFile(path));
            // The read runs on a pool thread; once it is over, nothing came of it.
            QThreadPool::globalInstance()->waitForDone();
            // The pool thread hands its result back through the event loop. Without this call the
            // checks below would run before a wrong result could arrive.
            QCoreApplication::processEvents();
            QVERIFY(!vm.hasAvatarImage());
            QVERIFY(!vm.isUploadingAvatar());
            QCOMPARE(vm.errorMessage(), QString());
        }
        QFile::remove(pipe);
        // Bytes that are no picture: no preview, nothing sent, and said.
        vm.pickPhotoData(QByteArray("not a picture"));
        QVERIFY(!vm.hasAvatarImage());
        QVERIFY(!vm.isUploadingAvatar());
        QCOMPARE(vm.errorMessage(), L10n::shared().localized(QStringLiteral("picture_unusable")));
        // A file over the limit: said in the error line, not read.
        QFile big(env.path() + QStringLiteral("/big.png"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that has to be refused. Resizing sets the
        // length without writing the contents, which keeps the test quick.
        QVERIFY(big.resize(PickedPicture::kMaxBytes + 1));  // sparse
        big.close();
        vm.pickPhoto(QUrl::fromLocalFile(big.fileName()));
        // The line still holds the message about the unusable picture from the step before, so
        // this waits for it to be replaced by the new one.
        QTRY_COMPARE(vm.errorMessage(), L10n::shared().localized(QStringLiteral("picture_too_large")));
        QVERIFY(!vm.hasAvatarImage());
        QCOMPARE(requests("POST", QStringLiteral("/api/upload/avatar")), 0);

        // A refused upload: the error line, and the former picture again.
        server.inject("POST", QStringLiteral("/api/upload/avatar"), {500}, 300, QStringLiteral("Storage is full"));
        vm.pickPhotoData(png(300, 300));
        QVERIFY(vm.hasAvatarImage());
        // A second picture while the first is on its way is ignored.
        vm.pickPhotoData(png(200, 400));
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isUploadingAvatar(), kWait);
        QCOMPARE(vm.errorMessage(), QStringLiteral("Storage is full"));
        // This user had no picture before, so going back to the former one leaves none. The
        // preview is not kept after a refusal.
        QVERIFY(!vm.hasAvatarImage());
        QCOMPARE(requests("POST", QStringLiteral("/api/upload/avatar")), 1);
        // A save clears the line.
        vm.save();
        QCOMPARE(vm.errorMessage(), QString());
    }

    // A picked file that cannot be the photo says so in the error line, as
    // the sheet's other failures do; no preview shows and nothing is sent.
    void editorPictureRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("sparseSize");  // a file of that size instead, all zeros
        QTest::addColumn<QString>("key");
        // The size alone is the obstacle: 16000 x 16000 is 256 million pixels, or about 1 GB at
        // four bytes each. It counts as unusable, since "too large" is kept for the length of the
        // file.
        QTest::newRow("over the decoder's limit: PNG of 16000 x 16000")
            << CraftedMedia::blankPng(16000, 16000, 8, 6) << qint64(0) << "picture_unusable";
        // The text begins like a GIF's signature. Looking at the first bytes is not enough; the
        // picture has to decode.
        QTest::newRow("no picture") << QByteArray("GIF89a, or so it says") << qint64(0) << "picture_unusable";
        QTest::newRow("a file over 50 MB") << QByteArray() << PickedPicture::kMaxBytes + 1 << "picture_too_large";
    }
    void editorPictureRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, sparseSize);
        QFETCH(QString, key);
        signInWith(QStringLiteral("refused.painter"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        server.clearJournal();
        QFile file(env.path() + QStringLiteral("/picked.png"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A row gives either bytes or a size. The large file is made by its length alone, so no 50
        // MB have to be held in the row.
        if (sparseSize > 0)
            QVERIFY(file.resize(sparseSize));
        else
            file.write(bytes);
        file.close();
        vm.pickPhoto(QUrl::fromLocalFile(file.fileName()));
        // The read is asynchronous, so the error is awaited first. Once it stands the pick is
        // over, and the checks for no preview and no request mean something.
        QTRY_COMPARE_WITH_TIMEOUT(vm.errorMessage(), L10n::shared().localized(key), kWait);
        QVERIFY(!vm.hasAvatarImage());
        QVERIFY(!vm.isUploadingAvatar());
        QCOMPARE(requests("POST", QStringLiteral("/api/upload/avatar")), 0);
        file.remove();
    }

    // A file dialog left open across the passcode lock: a picture picked
    // while the lock is on, or read while it came on, is neither shown nor
    // uploaded; once the lock is lifted the same pick goes.
    void editorPhotoPickedUnderTheLock() {
        signInWith(QStringLiteral("locked.painter"));
        EditProfileViewModel vm;
        vm.setAuthService(auth.get());
        vm.open();
        server.clearJournal();
        QFile file(env.path() + QStringLiteral("/portrait.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png(300, 300));
        file.close();
        const QUrl picked = QUrl::fromLocalFile(file.fileName());
        // The query is shared by the whole process. The guard takes it back even when a check
        // fails and leaves the test early; otherwise later tests would find the app locked.
        const auto unlock = qScopeGuard([] { FileDialogs::setLockedQuery({}); });

        FileDialogs::setLockedQuery([] { return true; });
        vm.pickPhoto(picked);
        // Picked in the moment before the lock, read after it came on: the
        // lock's answers come in order, off at the pick and on once read.
        int asks = 0;
        // Traced: the first question finds 0 and answers "not locked", the second finds 1 and
        // answers "locked". The pick is thus accepted and its result turned away.
        FileDialogs::setLockedQuery([&asks] { return asks++ > 0; });
        vm.pickPhoto(picked);
        // The second question comes only after the read, so a count of two means that the picture
        // was there and was held back. The count also stays exact only if the pick made under the
        // lock asks nothing further.
        QTRY_COMPARE_WITH_TIMEOUT(asks, 2, kWait);
        QCoreApplication::processEvents();
        QVERIFY(!vm.hasAvatarImage());
        QVERIFY(!vm.isUploadingAvatar());
        // Covers both picks at once, the one made under the lock and the one overtaken by it.
        QCOMPARE(requests("POST", QStringLiteral("/api/upload/avatar")), 0);

        // Lifted: the same pick is shown and uploaded.
        FileDialogs::setLockedQuery([] { return false; });
        vm.pickPhoto(picked);
        QTRY_VERIFY_WITH_TIMEOUT(vm.hasAvatarImage(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isUploadingAvatar(), kWait);
        QCOMPARE(requests("POST", QStringLiteral("/api/upload/avatar")), 1);
    }

    // ---- another user's profile

    void userProfileButtons() {
        signInWith(QStringLiteral("viewer"));
        ChatService chat(env.path() + QStringLiteral("/chats.sqlite"));
        chat.connect(QString(), me);
        ContactsStore contacts;
        const QString friendId = seed({{"username", "friend"}, {"first_name", "Fred"}, {"bio", "Hello"},
                                       {"banner_url", "https://media.brelo.test/banners/f"}});
        const QString strangerId = seed({{"first_name", "Stan"}, {"last_name", "Ger"}});
        server.control("POST", QStringLiteral("chats/create"),
                       {{"type", "private"}, {"member_ids", QJsonArray{me, friendId}}});
        // Brings the new chat into the service's cache before a profile is opened. From there the
        // profile can find the chat by its member and open it without asking the service.
        QCoro::waitFor(chat.fetchChats());

        // Own profile: neither button does anything.
        UserProfileViewModel own;
        own.setChatService(&chat);
        own.setAuthService(auth.get());
        own.setContacts(&contacts);
        own.setUserId(me);
        QVERIFY(own.isSelf());

        // A private chat exists: "message", opened without a request.
        UserProfileViewModel vm;
        vm.setChatService(&chat);
        vm.setAuthService(auth.get());
        vm.setContacts(&contacts);
        vm.setHasNavigator(true);
        vm.setUserId(friendId);
        // Loading counts from the moment the user is set, not from appear(), so the screen does
        // not show "not found" before the first request.
        QVERIFY(vm.isLoading());
        vm.appear();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isLoading(), kWait);
        QVERIFY(!vm.isSelf());
        // The user name goes before the first name: "friend", not "Fred". It comes wrapped by
        // Bidi::isolate, so the comparison has to wrap its text as well.
        QCOMPARE(vm.displayName(), Bidi::isolate(QStringLiteral("friend")));
        QCOMPARE(vm.bio(), QStringLiteral("Hello"));
        // The record stores the address without a file name, and the view model adds the size to
        // load: ".../banners/f" becomes ".../banners/f/lg.jpg".
        QCOMPARE(vm.bannerUrl().toString(), QStringLiteral("https://media.brelo.test/banners/f/lg.jpg"));
        QCOMPARE(vm.messageButtonKey(), QStringLiteral("message"));
        QSignalSpy pushed(&vm, &UserProfileViewModel::pushChatRequested);
        server.clearJournal();
        vm.openChat();
        QCOMPARE(pushed.count(), 1);
        QCOMPARE(requests("POST", QStringLiteral("/api/chats")), 0);

        // No chat yet: "write_message"; a double click creates one chat.
        UserProfileViewModel other;
        other.setChatService(&chat);
        other.setAuthService(auth.get());
        other.setContacts(&contacts);
        other.setUserId(strangerId);
        other.appear();
        QTRY_VERIFY_WITH_TIMEOUT(!other.isLoading(), kWait);
        QCOMPARE(other.messageButtonKey(), QStringLiteral("write_message"));
        // Without a navigator nothing happens.
        other.openChat();
        QVERIFY(!other.isOpeningChat());
        other.setHasNavigator(true);
        QSignalSpy opened(&other, &UserProfileViewModel::pushChatRequested);
        other.openChat();
        // The flag is raised within the call, which is what makes the second openChat() return
        // without a request. Were it raised later, two chats could be created.
        QVERIFY(other.isOpeningChat());
        other.openChat();
        QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, kWait);
        QVERIFY(!other.isOpeningChat());
        QCOMPARE(requests("POST", QStringLiteral("/api/chats")), 1);
        // The name is passed on plain, without the wrapping that displayName() gets, since it
        // becomes data of the chat screen.
        QCOMPARE(opened.at(0).at(1).toString(), QStringLiteral("Stan Ger"));
        QCOMPARE(other.messageButtonKey(), QStringLiteral("message"));

        // Contacts: the name is prefilled (user name, else the display name),
        // a second tap removes at once.
        QSignalSpy asked(&vm, &UserProfileViewModel::contactNameRequested);
        vm.contactButtonTapped();
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("friend"));
        // The tap has only asked for a name. The contact exists once addContact() has been given
        // the answer.
        QVERIFY(!vm.isContact());
        vm.addContact(QStringLiteral("Freddie"));
        QVERIFY(vm.isContact());
        QCOMPARE(contacts.customName(friendId), std::optional<QString>(QStringLiteral("Freddie")));
        vm.contactButtonTapped();
        QVERIFY(!vm.isContact());
        // Still one: removing a contact does not ask for a name.
        QCOMPARE(asked.count(), 1);
        QSignalSpy askedOther(&other, &UserProfileViewModel::contactNameRequested);
        other.contactButtonTapped();
        QCOMPARE(askedOther.at(0).at(0).toString(), QStringLiteral("Stan Ger"));
    }

    // The creation is not bound to the screen: a chat that comes back after
    // the profile was left still opens through the navigator.
    void userProfileChatAfterLeaving() {
        signInWith(QStringLiteral("leaving"));
        ChatService chat(env.path() + QStringLiteral("/chats.sqlite"));
        chat.connect(QString(), me);
        const QString peer = seed({{"first_name", "Late"}, {"last_name", "Answer"}});
        FakeNavigator navigator;
        QQmlEngine engine;
        QQmlComponent screen(&engine);
        // Made on the heap so that it can be destroyed in the middle of the request, as leaving
        // the screen would do.
        auto* vm = new UserProfileViewModel;
        vm->setChatService(&chat);
        vm->setAuthService(auth.get());
        vm->setUserId(peer);
        vm->setHasNavigator(true);
        // The navigator and the screen are handed over before openChat(), because the work that
        // outlives the view model has to know both. A signal could no longer be sent once its
        // sender is gone.
        vm->setNavigator(&navigator);
        vm->setChatScreen(&screen);
        // The request succeeds but takes 600 ms, so the deletion below falls while it is still
        // out.
        server.inject("POST", QStringLiteral("/api/chats"), {0}, 600);
        vm->openChat();
        QVERIFY(vm->isOpeningChat());
        delete vm;
        QTRY_COMPARE_WITH_TIMEOUT(navigator.identities.size(), 1, kWait);
        QVERIFY(navigator.identities.first().startsWith(QStringLiteral("chat:")));
        QCOMPARE(navigator.properties.first().value("chatName").toString(), QStringLiteral("Late Answer"));
        // The identity is the chat's id behind the prefix "chat:". Both values come from the same
        // push and must agree.
        QCOMPARE(QStringLiteral("chat:") + navigator.properties.first().value("chatId").toString(),
                 navigator.identities.first());
    }

    void userProfilePresence_data() {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("presence");
        QTest::addColumn<QString>("initial");
        QTest::newRow("online") << QJsonObject{{"username", "p1"}, {"is_online", true}} << true << "online" << "P";
        QTest::newRow("offline without a stamp")
            << QJsonObject{{"username", "p2"}, {"is_online", false}} << false << "last seen recently" << "P";
        // The record has no is_online at all. That reads as false, and the rough stamp "this_week"
        // then gives the text.
        QTest::newRow("presence absent counts as offline")
            << QJsonObject{{"username", "p3"}, {"last_seen_approx", "this_week"}} << false << "last seen this week"
            << "P";
        // Three blanks are a name that is present but shows nothing, so the initial becomes "?"
        // and not a blank.
        QTest::newRow("blank name") << QJsonObject{{"username", "   "}} << false << "last seen recently" << "?";
    }
    void userProfilePresence() {
        QFETCH(QJsonObject, fields);
        signInWith(QStringLiteral("watcher"));
        ChatService chat(env.path() + QStringLiteral("/chats.sqlite"));
        UserProfileViewModel vm;
        vm.setChatService(&chat);
        vm.setAuthService(auth.get());
        vm.setUserId(seed(fields));
        vm.appear();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isLoading(), kWait);
        QVERIFY(vm.hasUser());
        QTEST(vm.isOnline(), "online");
        QTEST(vm.presenceText(), "presence");
        QTEST(vm.initial(), "initial");
    }

    // Covers the rule for the initial by itself. The function is static, so no user, service or
    // request is needed.
    void initials_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("plain") << "anna" << "A";
        QTest::newRow("leading blanks") << "  bob" << "B";
        QTest::newRow("blank") << " \t " << "?";
        QTest::newRow("empty") << "" << "?";
        // This letter takes two UTF-16 units. Taking only the first would give half a character,
        // which cannot be displayed.
        QTest::newRow("outside the basic plane") << QStringLiteral("𝒜lice") << QStringLiteral("𝒜");
    }
    void initials() {
        QFETCH(QString, name);
        QTEST(UserProfileViewModel::initialOf(name), "initial");
    }

    // A failed first load shows "not found"; a failed later load keeps the profile.
    void userProfileReload() {
        signInWith(QStringLiteral("reloader"));
        ChatService chat(env.path() + QStringLiteral("/chats.sqlite"));
        const QString id = seed({{"username", "shown"}});
        UserProfileViewModel vm;
        vm.setChatService(&chat);
        vm.setAuthService(auth.get());
        vm.setUserId(id);
        // A single status, so it is used up by the first load and the second appear() succeeds.
        server.inject("GET", QStringLiteral("/api/users/") + id, {503});
        vm.appear();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isLoading(), kWait);
        // No longer loading and still no user: the two together are the state the screen shows as
        // "not found".
        QVERIFY(!vm.hasUser());

        QSignalSpy loaded(&vm, &UserProfileViewModel::loaded);
        vm.appear();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, kWait);
        QVERIFY(vm.hasUser());
        server.control("POST", QStringLiteral("update_user"), {{"id", id}, {"bio", "changed"}});
        server.inject("GET", QStringLiteral("/api/users/") + id, {-1});
        vm.appear();
        // The signal comes after a failed load too, so the count still rises to two. It says that
        // a load has ended, not that it brought anything new.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, kWait);
        QVERIFY(vm.hasUser());
        QVERIFY(!vm.isLoading());
        QCOMPARE(vm.displayName(), Bidi::isolate(QStringLiteral("shown")));
        vm.appear();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 3, kWait);
        // The change had been on the server since before the failed load. Only this third load
        // could bring it, which shows that an earlier failure does not stop later ones.
        QCOMPARE(vm.bio(), QStringLiteral("changed"));
    }

    // The shared section from the chat's cache: tabs with content only, the
    // chosen tab kept across scans, and only web addresses opened.
    void userProfileShared() {
        signInWith(QStringLiteral("sharer"));
        ChatService chat(env.path() + QStringLiteral("/chats.sqlite"));
        chat.connect(QString(), me);
        const QString peer = seed({{"username", "peer"}});
        const QString chatId = server.control("POST", QStringLiteral("chats/create"),
                                              {{"type", "private"}, {"member_ids", QJsonArray{me, peer}}})
                                   .value("id").toString();
        // Adds the chat and the sender to the given fields, so each call below names only what
        // differs. All messages come from the other user.
        auto add = [&](const QJsonObject& m) {
            QJsonObject body = m;
            body.insert("chat_id", chatId);
            body.insert("sender_id", peer);
            server.control("POST", QStringLiteral("chats/message"), body);
        };
        add({{"text", "docs at https://docs.example/a and file:///etc/passwd"}});
        add({{"media", QJsonArray{QJsonObject{{"url", "https://media.brelo.test/f/report.pdf"}, {"type", "application/pdf"},
                                              {"name", "report.pdf"}, {"size", 1200000}},
                                  QJsonObject{{"url", "file:///home/u/run.sh"}, {"type", "text/x-sh"}, {"name", "run.sh"}}}}});
        // The shared section is read from the cache, so the chat and then its messages have to be
        // fetched before the profile is opened.
        QCoro::waitFor(chat.fetchChats());
        QCoro::waitFor(chat.fetchMessages(chatId, std::nullopt, std::nullopt));

        UserProfileViewModel vm;
        vm.setChatService(&chat);
        vm.setAuthService(auth.get());
        vm.setUserId(peer);
        vm.appear();
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isLoading(), kWait);
        QCOMPARE(vm.sharedTabs(), (QStringList{"files", "links"}));
        // Nothing has been chosen yet, so the first tab that has content is the current one.
        QCOMPARE(vm.currentTab(), QStringLiteral("files"));
        QCOMPARE(vm.files()->rowCount(), 2);
        // The rows run against the order in the message: report.pdf was sent first and stands at
        // index 1, run.sh at index 0.
        const QModelIndex first = vm.files()->index(1);
        QCOMPARE(first.data(SharedItemsModel::TitleRole).toString(), Bidi::isolate(QStringLiteral("report.pdf")));
        // Sizes are counted in powers of ten: 1200000 bytes are 1.2 MB. The other file came
        // without a size, and its second line stays empty.
        QCOMPARE(first.data(SharedItemsModel::SubtitleRole).toString(), QStringLiteral("1.2 MB"));
        QCOMPARE(first.data(SharedItemsModel::IconRole).toString(), QStringLiteral("doc.richtext"));
        QCOMPARE(vm.files()->index(0).data(SharedItemsModel::SubtitleRole).toString(), QString());

        QSignalSpy opened(&vm, &UserProfileViewModel::openUrlRequested);
        vm.openFile(0);  // a local script: nothing
        QCOMPARE(opened.count(), 0);
        vm.openFile(1);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.at(0).at(0).toUrl().toString(), QStringLiteral("https://media.brelo.test/f/report.pdf"));
        // The text held two addresses, one of them to a local file. Only the web address is
        // listed.
        QCOMPARE(vm.links()->rowCount(), 1);
        vm.openLink(0);
        QCOMPARE(opened.count(), 2);

        // The chosen tab comes back once its list has content again.
        vm.selectTab(QStringLiteral("links"));
        QCOMPARE(vm.currentTab(), QStringLiteral("links"));
        vm.selectTab(QStringLiteral("media"));  // no photos: not a tab
        QCOMPARE(vm.currentTab(), QStringLiteral("links"));

        // The language's number format follows a change of language.
        L10n::shared().setLanguage(QStringLiteral("de"));
        // Read from the same model without loading again, so the text has to be formed anew for
        // the language in force.
        QCOMPARE(vm.files()->index(1).data(SharedItemsModel::SubtitleRole).toString(), QStringLiteral("1,2 MB"));
        // The language is shared and set only once for the whole class, so it has to be put back
        // by the test that changed it.
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
};

// Makes a core application without a window system, which is enough for drawing into a QImage and
// for view models without a screen. The .moc file is included after it because the classes with
// Q_OBJECT are declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestProfileViewModels)
#include "tst_profileviewmodels.moc"
