/*
 * Checks how users are decoded and stored, which name and last-seen text they show, and how typed
 * user names are cleaned and measured. No service is started; the functions are called directly,
 * mostly over table rows that a "_data" function supplies to the test of the same name. The
 * language is shared state that outlasts a test, so the tests of last-seen texts set it before
 * they compare anything.
 */
#include <QtTest>

#include "platform/l10n.h"
#include "session/users.h"
#include "support/testenv.h"

class TestUsers : public QObject {
    Q_OBJECT
    TestEnv env;

    // The UTC time `seconds` ago, with the milliseconds that the last-seen parser needs; a
    // negative value lies in the future. Rows are filled shortly before they are used, so their
    // ages sit well away from a change of unit or can only grow by a moment.
    static QString isoAgo(qint64 seconds) {
        return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
    }

private slots:
    void publicDisplayName_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::newRow("user name wins") << QByteArray(R"({"id":"1","username":"ann_k","first_name":"Ann"})") << "ann_k";
        // A user name counts as soon as it is not empty, so a single blank wins over "Ann". First
        // and last names are trimmed first, which is why blank ones fall through to "User" below.
        QTest::newRow("blank user name counts") << QByteArray(R"({"id":"1","username":" ","first_name":"Ann"})") << " ";
        QTest::newRow("empty user name, first only") << QByteArray(R"({"id":"1","username":"","first_name":"Ann"})") << "Ann";
        QTest::newRow("first and last") << QByteArray(R"({"id":"1","first_name":"Ann","last_name":"Lee"})") << "Ann Lee";
        QTest::newRow("last only") << QByteArray(R"({"id":"1","last_name":"Lee"})") << "Lee";
        QTest::newRow("nothing") << QByteArray(R"({"id":"1"})") << "User";
        QTest::newRow("blank names") << QByteArray(R"({"id":"1","first_name":" ","last_name":" "})") << "User";
        QTest::newRow("tabs trimmed") << QByteArray("{\"id\":\"1\",\"first_name\":\"\\tAnn\\t\"}") << "Ann";
        // Inside the raw string, \n is JSON's escape and decodes to a real line break. Trimming
        // takes blanks and tabs but not line breaks, so QString::trimmed() would not do here.
        QTest::newRow("line break kept") << QByteArray(R"({"id":"1","first_name":"Ann\n"})") << "Ann\n";
    }
    void publicDisplayName() {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        const auto user = PublicUser::fromJson(QJsonDocument::fromJson(json).object());
        QVERIFY(user);
        QCOMPARE(user->displayName(), name);
    }

    // A deletion date outranks the user name; once it is removed, the same user shows "me" again.
    void ownDisplayName() {
        auto u = BreloUser::fromJson(QJsonDocument::fromJson(R"({"id":"1","username":"me","deleted_at":"2024-01-01T00:00:00Z"})").object());
        QVERIFY(u);
        QCOMPARE(u->displayName(), QStringLiteral("Deleted User"));
        u->deletedAt.reset();
        QCOMPARE(u->displayName(), QStringLiteral("me"));
    }

    // One known field of the wrong type rejects the whole user, not just that field. A null counts
    // as absent and unknown keys are ignored, so fields the service adds later do no harm.
    void strictDecoding_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("minimal") << QByteArray(R"({"id":"1"})") << true;
        QTest::newRow("nulls are absent") << QByteArray(R"({"id":"1","username":null,"is_online":null})") << true;
        QTest::newRow("unknown keys") << QByteArray(R"({"id":"1","whatever":{"x":1}})") << true;
        QTest::newRow("no id") << QByteArray(R"({"username":"a"})") << false;
        // The id must be text; a number is not converted.
        QTest::newRow("numeric id") << QByteArray(R"({"id":1})") << false;
        QTest::newRow("online as text") << QByteArray(R"({"id":"1","is_online":"yes"})") << false;
        QTest::newRow("name as number") << QByteArray(R"({"id":"1","first_name":5})") << false;
    }
    void strictDecoding() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QCOMPARE(PublicUser::fromJson(QJsonDocument::fromJson(json).object()).has_value(), ok);
    }

    void storedFormRoundTrips() {
        const auto user = PublicUser::fromJson(QJsonDocument::fromJson(
            "{\"id\":\"7\",\"username\":\"bo\",\"avatar_url\":\"https:\\/\\/x\\/a\",\"is_online\":false,\"last_seen_approx\":\"this_week\"}").object());
        QVERIFY(user);
        // The stored form has its own keys, "avatarUrl" where the service sends "avatar_url", so
        // it must be read back with fromStoredJson() and not fromJson(). Absent fields are left
        // out rather than written as null.
        const QJsonObject stored = user->toJson();
        QVERIFY(stored.contains(QStringLiteral("avatarUrl")));
        QVERIFY(!stored.contains(QStringLiteral("bio")));
        QCOMPARE(PublicUser::fromStoredJson(stored), user);
    }

    void presence_data() {
        QTest::addColumn<QVariant>("lastSeen");
        QTest::addColumn<QVariant>("approx");
        QTest::addColumn<QString>("expected");
        // A readable exact time wins: the "long_ago" beside it is ignored.
        QTest::newRow("30 s ago") << QVariant(isoAgo(30)) << QVariant("long_ago") << "last seen just now";
        // Without fractional seconds the time is not accepted, and the text falls back to
        // "recently" instead of giving a date.
        QTest::newRow("no fraction") << QVariant("2024-05-01T12:30:45Z") << QVariant() << "last seen recently";
        QTest::newRow("approx week") << QVariant() << QVariant("this_week") << "last seen this week";
        QTest::newRow("approx month") << QVariant() << QVariant("this_month") << "last seen this month";
        QTest::newRow("approx long") << QVariant() << QVariant("long_ago") << "last seen a long time ago";
        // The approximate values are matched by exact case.
        QTest::newRow("approx other case") << QVariant() << QVariant("THIS_WEEK") << "last seen recently";
        QTest::newRow("nothing") << QVariant() << QVariant() << "last seen recently";
    }
    void presence() {
        QFETCH(QVariant, lastSeen);
        QFETCH(QVariant, approx);
        QFETCH(QString, expected);
        L10n::shared().setLanguage(QStringLiteral("en"));
        // An invalid QVariant in a row stands for an absent value, which an empty string would
        // not.
        auto opt = [](const QVariant& v) { return v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt; };
        QCOMPARE(LastSeenStatus::text(opt(lastSeen), opt(approx), L10n::shared()), expected);
    }

    void relative_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("expected");
        QTest::newRow("just now") << isoAgo(30) << "just now";
        // Ten minutes ahead, as when the clocks of client and service differ: shown as "just now",
        // never as a negative age.
        QTest::newRow("future") << isoAgo(-600) << "just now";
        // The same instant written in another zone: the clock time is moved three hours on and
        // "+03:00" takes them off again, which leaves 120 s, or 2 min. A parser that ignored the
        // offset would see a time in the future.
        QTest::newRow("offset zone") << QDateTime::currentDateTimeUtc().addSecs(-120).toOffsetFromUtc(3 * 3600)
                                            .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'+03:00'")) << "2 min ago";
        QTest::newRow("no fraction") << "2024-05-01T12:30:45Z" << "recently";
        QTest::newRow("junk") << "yesterday" << "recently";
    }
    void relative() {
        QFETCH(QString, iso);
        QFETCH(QString, expected);
        L10n::shared().setLanguage(QStringLiteral("en"));
        QCOMPARE(LastSeenStatus::relative(iso, L10n::shared()), expected);
    }

    void relativeFillsNumbersAndDates() {
        // Table texts with a placeholder receive the whole number of units.
        L10n::shared().setLanguage(QStringLiteral("en"));
        // Units are cut, not rounded: 359 s is 5 min 59 s and gives 5.
        QCOMPARE(LastSeenStatus::relative(isoAgo(359), L10n::shared()), QStringLiteral("5 min ago"));
        // 86340 s is one minute short of a day, 23 h 59 min, and still counts in hours.
        QCOMPARE(LastSeenStatus::relative(isoAgo(86340), L10n::shared()), QStringLiteral("23 h ago"));
        QCOMPARE(LastSeenStatus::text(isoAgo(30), std::nullopt, L10n::shared()), QStringLiteral("last seen just now"));
        // Stays set after this test; the user name tests that follow don't use translated texts.
        L10n::shared().setLanguage(QStringLiteral("ru"));
        QCOMPARE(LastSeenStatus::text(std::nullopt, QStringLiteral("long_ago"), L10n::shared()), QStringLiteral("был(а) давно"));
        // Past a day the text becomes a date in local time. Both the input and the expected text
        // come from this one `t`, so a minute that ends between two clock readings can't make them
        // differ.
        const QDateTime t = QDateTime::currentDateTimeUtc().addSecs(-25 * 3600);
        const QString iso = t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
        QCOMPARE(LastSeenStatus::relative(iso, L10n::shared()), t.toLocalTime().toString(QStringLiteral("dd.MM HH:mm")));
    }

    // ---- user names as typed

    // The sign-in step keeps dots; the profile editor's field drops them.
    void cleanUsername_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("keptWithoutDots");
        // Capitals are lowered, and letters, digits and "_" stay; the dot is the only character
        // the two modes treat differently.
        QTest::newRow("capitals") << QStringLiteral("Ab.C_1") << QStringLiteral("ab.c_1") << QStringLiteral("abc_1");
        QTest::newRow("capital and dot") << "Bob.Smith" << "bob.smith" << "bobsmith";
        QTest::newRow("blank, hyphen, at sign") << QStringLiteral("@a b-c") << QStringLiteral("abc") << QStringLiteral("abc");
        QTest::newRow("blank and punctuation") << "a b!" << "ab" << "ab";
        QTest::newRow("digits stay") << "x-9_0" << "x9_0" << "x9_0";
        QTest::newRow("cyrillic") << QStringLiteral("Мария_7") << QStringLiteral("мария_7") << QStringLiteral("мария_7");
        // Both spellings of the accent survive as typed: the single letter is only lowered, and
        // "e" keeps its separate U+0301. The two are not turned into one form.
        QTest::newRow("accents kept, combined or not")
            << QStringLiteral("Élodie e\u0301") << QStringLiteral("élodiee\u0301") << QStringLiteral("élodiee\u0301");
        QTest::newRow("accented letters stay") << QStringLiteral("ÄbÇ_1") << QStringLiteral("äbç_1") << QStringLiteral("äbç_1");
        QTest::newRow("cjk") << QStringLiteral("山田 太郎") << QStringLiteral("山田太郎") << QStringLiteral("山田太郎");
        QTest::newRow("other scripts stay") << QStringLiteral("日本語_x") << QStringLiteral("日本語_x") << QStringLiteral("日本語_x");
        // The emoji takes two UTF-16 units, and both must go; half a pair would leave broken text.
        QTest::newRow("emoji and symbols dropped") << QStringLiteral("a😀b$c%") << QStringLiteral("abc") << QStringLiteral("abc");
        QTest::newRow("only dropped characters") << QStringLiteral("-- @@ !!") << QString() << QString();
        // Dots alone are kept by the default mode, so a cleaned name is not certain to hold a
        // letter.
        QTest::newRow("only dots") << "..." << "..." << "";
    }
    void cleanUsername() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QFETCH(QString, keptWithoutDots);
        QCOMPARE(Username::clean(typed), kept);
        QCOMPARE(Username::clean(typed, Username::Dots::Dropped), keptWithoutDots);
        QCOMPARE(Username::clean(kept), kept);  // cleaning again changes nothing
    }

    // Lengths count what the eye sees; three such characters are enough.
    void usernameLength_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("longEnough");
        QTest::newRow("empty") << QString() << 0 << false;
        QTest::newRow("ascii") << QStringLiteral("ab") << 2 << false;
        QTest::newRow("three") << QStringLiteral("abc") << 3 << true;
        // Three code points, but U+0301 joins the "e" before it, so the length is 2 and the name
        // is too short.
        QTest::newRow("combining accent counts once") << QStringLiteral("ae\u0301") << 2 << false;
        QTest::newRow("three letters, four code points") << QStringLiteral("ae\u0301b") << 3 << true;
        // U+20000 fills two UTF-16 units, so QString::size() would say 4 where one sees 3
        // characters.
        QTest::newRow("astral letter counts once") << QStringLiteral("a\U00020000b") << 3 << true;
    }
    void usernameLength() {
        QFETCH(QString, text);
        QFETCH(int, length);
        QFETCH(bool, longEnough);
        QCOMPARE(Username::visibleLength(text), length);
        QCOMPARE(Username::isLongEnough(text), longEnough);
    }
};

// An event loop without a window system is enough, so the test runs without a display.
QTEST_GUILESS_MAIN(TestUsers)
#include "tst_users.moc"
