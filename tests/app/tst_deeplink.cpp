/*
 * Checks how links are turned into a user id or a username, and how the app state records requests
 * to open a profile or the wallet. The table tests come in pairs: the function ending in _data
 * fills rows, and its partner runs once for each row. Links are parsed both from a QUrl and from
 * plain text, because the two differ in what happens to the case of an id. The app state tests
 * each build their own AppState, so counters and the selected tab start fresh.
 */
#include <QtTest>

#include "platform/appstate.h"
#include "app/deeplink.h"
#include "platform/config.h"

// QTest keeps row values by their meta type, so an optional link needs this declaration to serve
// as a column and be read back by QFETCH.
Q_DECLARE_METATYPE(std::optional<DeepLink>)

class TestDeepLink : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        // The build's link host is brelo.test in development builds; rows use
        // whatever it is.
        const QString host = Config::linkHost();
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<DeepLink>>("link");
        const auto none = std::optional<DeepLink>();
        // The two helpers build the expected results, so a row states the kind as well as the
        // value: id("bob") and name("bob") are different links.
        const auto id = [](const char* v) { return std::optional<DeepLink>(DeepLink::userId(QString::fromUtf8(v))); };
        const auto name = [](const char* v) { return std::optional<DeepLink>(DeepLink::username(QString::fromUtf8(v))); };

        QTest::newRow("user link with host") << "brelo-user://u123" << id("u123");
        QTest::newRow("user link, host and path") << "brelo-user://u123/ignored" << id("u123");
        // With a single slash the URL has no host, so the id comes from the first path segment:
        // "/u123/x" gives "u123".
        QTest::newRow("user link without host, path") << "brelo-user:/u123/x" << id("u123");
        QTest::newRow("user link, opaque path") << "brelo-user:u9" << id("u9");
        QTest::newRow("user link, nothing") << "brelo-user:" << none;
        QTest::newRow("user link, slashes only") << "brelo-user:///" << none;
        // The escape is decoded on the way: "a%20b" becomes "a b". The path form is used because a
        // URL host cannot hold a space.
        QTest::newRow("user link, escaped id") << "brelo-user:/a%20b" << id("a b");

        QTest::newRow("web @name keeps case") << "https://" + host + "/@Alice" << name("Alice");
        QTest::newRow("web name with more path") << "https://" + host + "/alice/photos" << name("alice");
        QTest::newRow("http works too") << "http://" + host + "/bob" << name("bob");
        QTest::newRow("www subdomain") << "https://www." + host + "/carol" << name("carol");
        QTest::newRow("query and fragment ignored") << "https://" + host + "/dave?x=1#y" << name("dave");
        QTest::newRow("double slashes skipped") << "https://" + host + "//erin" << name("erin");
        // Dropping one @ from "@@frank" leaves "@frank", which is still taken as a name.
        QTest::newRow("only one @ dropped") << "https://" + host + "/@@frank" << name("@frank");
        QTest::newRow("root") << "https://" + host + "/" << none;
        QTest::newRow("no path") << "https://" + host << none;
        QTest::newRow("bare @") << "https://" + host + "/@" << none;
        // Site pages are not usernames. The comparison ignores case, and as the next row shows, a
        // leading @ does not turn a reserved word into a name.
        QTest::newRow("FAQ in capitals") << "https://" + host + "/FAQ" << none;
        QTest::newRow("@faq") << "https://" + host + "/@faq" << none;
        QTest::newRow("api") << "https://" + host + "/api/users" << none;
        QTest::newRow("android") << "https://" + host + "/android" << none;
        QTest::newRow("assets") << "https://" + host + "/assets/x.png" << none;
        QTest::newRow("fonts") << "https://" + host + "/Fonts" << none;
        QTest::newRow(".well-known") << "https://" + host + "/.well-known/x" << none;
        QTest::newRow("other subdomain") << "https://m." + host + "/alice" << none;
        QTest::newRow("other host") << "https://example.org/alice" << none;
        QTest::newRow("host as suffix") << "https://evil" + host + "/alice" << none;
        QTest::newRow("other scheme") << "ftp://" + host + "/alice" << none;
        // Without a scheme QUrl sees a relative path and no host, so there is nothing to match
        // against the link host.
        QTest::newRow("no scheme") << host + "/alice" << none;
        QTest::newRow("empty") << "" << none;
    }
    void parse() {
        QFETCH(QString, url);
        QFETCH(std::optional<DeepLink>, link);
        const std::optional<DeepLink> got = DeepLink::parse(QUrl(url));
        // A failed QCOMPARE returns from the test, so past this line both sides hold a link or
        // neither does, and got can be dereferenced below.
        QCOMPARE(got.has_value(), link.has_value());
        if (link) {
            QCOMPARE(int(got->kind), int(link->kind));
            QCOMPARE(got->value, link->value);
        }
    }

    // QUrl lowercases hosts, so "AbC123" would come out of it as "abc123". The text overload has
    // to keep the id as written, while still decoding escapes: %42 is B, so "A%42c" gives "ABc".
    void textKeepsTheIdsCase_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id");
        QTest::newRow("capitals") << "brelo-user://AbC123" << "AbC123";
        QTest::newRow("capitals and path") << "brelo-user://AbC123/x?y#z" << "AbC123";
        QTest::newRow("escaped") << "brelo-user://A%42c" << "ABc";
        QTest::newRow("path form") << "brelo-user:/XyZ" << "XyZ";
    }
    void textKeepsTheIdsCase() {
        QFETCH(QString, link);
        QFETCH(QString, id);
        const std::optional<DeepLink> got = DeepLink::parse(link);
        QVERIFY(got);
        QCOMPARE(got->kind, DeepLink::Kind::UserId);
        QCOMPARE(got->value, id);
        // Text parsing covers web links too, and gives the same username link as the helper.
        QCOMPARE(DeepLink::parse(QStringLiteral("https://%1/@Ann").arg(Config::linkHost())), DeepLink::username("Ann"));
        QCOMPARE(DeepLink::parse(QStringLiteral("not a link")), std::nullopt);
    }

    void requestOpenUserProfile() {
        AppState s;
        s.setSelectedTab(AppState::Tab::Contacts);
        QSignalSpy counter(&s, &AppState::profilePushRequestChanged);
        QString idWhenCounted;
        // The lambda runs while the signal is being emitted, so it captures the id a listener
        // would read at that moment, not the one left after the call.
        connect(&s, &AppState::profilePushRequestChanged, this, [&] { idWhenCounted = s.profilePushUserId(); });

        // An empty id is ignored entirely: no tab change, no count and no stored id.
        s.requestOpenUserProfile(QString());
        QCOMPARE(s.selectedTab(), AppState::Tab::Contacts);
        QCOMPARE(s.profilePushRequest(), 0);
        QCOMPARE(s.profilePushUserId(), QString());

        s.requestOpenUserProfile(QStringLiteral("u1"));
        // Asking for the same user again must count again. The id stays "u1", so the counter going
        // from 1 to 2 is what tells listeners to open the profile once more.
        s.requestOpenUserProfile(QStringLiteral("u1"));
        QCOMPARE(s.selectedTab(), AppState::Tab::Chats);
        QCOMPARE(s.profilePushRequest(), 2);
        QCOMPARE(counter.count(), 2);
        QCOMPARE(idWhenCounted, QStringLiteral("u1"));
    }

    // The wallet opens on the Profile tab, whereas a user profile opens on Chats.
    void walletRequest() {
        AppState s;
        s.requestOpenWallet();
        QCOMPARE(s.selectedTab(), AppState::Tab::Profile);
        QCOMPARE(s.walletPushRequest(), 1);
    }

    void searchScopes_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("scope");  // -1: none
        QTest::newRow("all") << "all" << int(AppState::SearchScope::All);
        QTest::newRow("chats") << "chats" << int(AppState::SearchScope::Chats);
        QTest::newRow("messages") << "messages" << int(AppState::SearchScope::Messages);
        // Raw names match exactly, so a capital letter gives no scope instead of falling back to
        // All.
        QTest::newRow("case differs") << "Chats" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void searchScopes() {
        QFETCH(QString, raw);
        QFETCH(int, scope);
        const auto s = AppState::searchScopeFromRaw(raw);
        QCOMPARE(s.has_value(), scope >= 0);
        if (s)
            QCOMPARE(int(*s), scope);
        QCOMPARE(AppState::allSearchScopes(), (QStringList{"all", "chats", "messages"}));
    }

    void initialState() {
        AppState s;
        QCOMPARE(s.selectedTab(), AppState::Tab::Chats);
        // Comparing the numbers makes a reordering of the tabs fail here, even though code using
        // their names would still compile.
        QCOMPARE(int(AppState::Tab::Contacts), 0);
        QCOMPARE(int(AppState::Tab::Profile), 2);
        QCOMPARE(s.searchScope(), AppState::SearchScope::All);
        QCOMPARE(s.searchScopeName(), QStringLiteral("all"));
        QVERIFY(!s.isGlobalSearching());
        QCOMPARE(s.pendingProfileUsername(), QString());
    }
};

QTEST_GUILESS_MAIN(TestDeepLink)
#include "tst_deeplink.moc"
