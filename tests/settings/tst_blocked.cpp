// The blocked-users list against the live test service.
#include <QtTest>

#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "session/authservice.h"
#include "settings/blockedusersmodel.h"
#include "settings/privacyviewmodel.h"
#include "support/avatarletters.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

// Signs in a user and blocks three accounts on the service before each test, then checks the list
// model, the count on the privacy screen and the unblock request against it. block() also notes
// each new id, so `blocked` doubles as the expected order of the rows. Answers arrive through the
// event loop, so tests call load() or unblock() and wait with the QTRY macros. Where the service's
// own state matters, a second model is loaded afresh, since the first could merely remember it.
class TestBlocked : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    // Made anew after each sign-in and dropped in cleanup(). The models get only a raw pointer to
    // it; as locals of the test functions they are gone before cleanup() runs.
    std::unique_ptr<AuthService> auth;
    QString me;
    QStringList blocked;  // ids, in blocking order

    // Needs `me`, so it may be called only after the sign-in in init().
    void block(const QJsonObject& fields) {
        const QJsonObject user = server.seedUser(fields);
        blocked << user.value("id").toString();
        server.control("POST", QStringLiteral("block"), {{"user_id", me}, {"blocked_id", blocked.last()}});
    }
    // Ids from the top row down, so a comparison with `blocked` checks the order as well as the
    // content.
    QStringList rowIds(const BlockedUsersModel& model) {
        QStringList ids;
        for (int i = 0; i < model.rowCount(); ++i)
            ids << model.data(model.index(i), BlockedUsersModel::UserIdRole).toString();
        return ids;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void init() {
        server.reset();
        env.reset();
        // One test object serves all tests, so ids of the previous test would otherwise stay in
        // the expected list.
        blocked.clear();
        me = signIn(server, QStringLiteral("blocker")).value("id").toString();
        auth = std::make_unique<AuthService>();
        // The service object picks up the session made above by itself, but not at once.
        QTRY_VERIFY(auth->isAuthenticated());
        // The three accounts cover the sources of a shown name: a username alone, a first and last
        // name, and neither of them.
        block({{"username", "mallory"}, {"email", "m@example.test"}});
        block({{"first_name", "Eve"}, {"last_name", "Smith"}, {"email", "e@example.test"}});
        block({{"email", "x@example.test"}});
    }
    void cleanup() { auth.reset(); }

    // Names as shown, the count on the privacy screen, and unblocking down to
    // the empty state.
    void listAndUnblock() {
        PrivacyViewModel privacy;
        privacy.setAuthService(auth.get());
        privacy.refreshBlockedCount();
        QTRY_COMPARE(privacy.blockedCount(), 3);

        BlockedUsersModel model;
        model.setAuthService(auth.get());
        // Already true before load() is called, so a list still without rows is not mistaken for
        // the empty state.
        QVERIFY(model.isLoading());
        model.load();
        QTRY_VERIFY(!model.isLoading());
        QCOMPARE(rowIds(model), blocked);
        const auto text = [&](int row, int role) { return model.data(model.index(row), role).toString(); };
        // The shown name is wrapped for text direction, while the username role below is plain.
        // The initial has to come from the name inside the wrapping.
        QCOMPARE(text(0, BlockedUsersModel::DisplayNameRole), Bidi::isolate(QStringLiteral("mallory")));
        QCOMPARE(text(0, BlockedUsersModel::UsernameRole), QStringLiteral("mallory"));
        QCOMPARE(text(0, BlockedUsersModel::InitialRole), QStringLiteral("M"));
        QCOMPARE(text(1, BlockedUsersModel::DisplayNameRole), Bidi::isolate(QStringLiteral("Eve Smith")));
        QCOMPARE(text(1, BlockedUsersModel::UsernameRole), QString());
        // With neither name nor username the row shows "User" and does not reveal the email.
        QCOMPARE(text(2, BlockedUsersModel::DisplayNameRole), Bidi::isolate(QStringLiteral("User")));

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Walks the noted ids because the model's rows shrink meanwhile. Each removal is awaited
        // before the next request, and the spies then prove three single removals with no reset of
        // the whole list.
        for (const QString& id : std::as_const(blocked)) {
            model.unblock(id);
            QTRY_VERIFY(!rowIds(model).contains(id));
        }
        QCOMPARE(removed.size(), 3);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.isLoading());  // the empty state

        privacy.refreshBlockedCount();
        QTRY_COMPARE(privacy.blockedCount(), 0);
        BlockedUsersModel again;
        again.setAuthService(auth.get());
        again.load();
        QTRY_VERIFY(!again.isLoading());
        QCOMPARE(again.rowCount(), 0);
    }

    // A blocked user's avatar letter: the first character of the name shown
    // beside it that shows, whole, as every avatar takes it.
    void avatarLetters_data() { AvatarLetters::addRows(); }
    void avatarLetters() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        block({{"first_name", name}, {"email", "letter@example.test"}});
        BlockedUsersModel model;
        model.setAuthService(auth.get());
        model.load();
        QTRY_VERIFY(!model.isLoading());
        // The row is found by id, not assumed to be the last. A missing id gives -1, which must be
        // caught before it is used as a row.
        const int row = int(rowIds(model).indexOf(blocked.last()));
        QVERIFY(row >= 0);
        QCOMPARE(model.data(model.index(row), BlockedUsersModel::DisplayNameRole).toString(), Bidi::isolate(name));
        QCOMPARE(model.data(model.index(row), BlockedUsersModel::InitialRole).toString(), letter);
    }

    // A refusal keeps the row and reports the service's message; the button
    // is disabled while the request runs, so a second tap sends nothing.
    void refusedUnblockKeepsRow() {
        BlockedUsersModel model;
        model.setAuthService(auth.get());
        model.load();
        QTRY_COMPARE(model.rowCount(), 3);
        const QString id = blocked.at(1);
        server.inject("DELETE", "/api/users/" + id + "/block", {500}, 200, QStringLiteral("Unblocking is paused"));
        QSignalSpy failed(&model, &BlockedUsersModel::unblockFailed);
        model.unblock(id);
        // Checked before the event loop runs again, so the answer can't have been handled yet.
        QVERIFY(model.data(model.index(1), BlockedUsersModel::BusyRole).toBool());
        model.unblock(id);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Unblocking is paused"));
        QCOMPARE(rowIds(model), blocked);
        QVERIFY(!model.data(model.index(1), BlockedUsersModel::BusyRole).toBool());
        // One journaled request means that neither the second tap nor a retry after the 500
        // reached the service.
        QCOMPARE(server.journal("DELETE", "/api/users/" + id + "/block").size(), 1);
        // Still blocked on the service.
        BlockedUsersModel again;
        again.setAuthService(auth.get());
        again.load();
        QTRY_COMPARE(again.rowCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestBlocked)
#include "tst_blocked.moc"
