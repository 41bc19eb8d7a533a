/*
 * Checks that a feed post survives reading from and writing to JSON, that malformed posts are
 * refused, and what a new feed service reports before anything is loaded. Two sample texts feed
 * the tests, one rich and one with the optional fields left out. The decoding test changes one key
 * of the rich sample per row, so a failing row points at the rule for that key.
 */
#include <QtTest>

#include "app/feedservice.h"
#include "app/voippushmanager.h"
#include "support/testenv.h"

namespace {
// Text that does not parse yields an empty object, so a typo in a sample shows up as a post that
// fails to decode.
QJsonObject object(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

const QByteArray kFull =
    "{\"id\":\"p1\",\"authorId\":\"u1\",\"authorName\":\"Ann\",\"authorUsername\":\"ann\","
    "\"authorAvatarUrl\":\"https:\\/\\/m\\/a.jpg\",\"text\":\"Hello\","
    "\"media\":[{\"url\":\"https:\\/\\/m\\/f.jpg\",\"thumbUrl\":\"https:\\/\\/m\\/t.jpg\",\"type\":\"image\\/jpeg\",\"width\":640}],"
    "\"editedAt\":\"2024-05-01T12:00:00Z\",\"createdAt\":\"2024-05-01T11:00:00Z\",\"likes\":3,\"likedByMe\":true}";
// Empty text, an empty media list, zero likes and false are still written out: they are values,
// not absent fields. What is missing is authorId, authorUsername, authorAvatarUrl and editedAt.
const QByteArray kMinimal =
    R"({"id":"p2","authorName":"Bo","text":"","media":[],"createdAt":"2024-05-01T11:00:00Z","likes":0,"likedByMe":false})";
}  // namespace

class TestFeed : public QObject {
    Q_OBJECT
    TestEnv env;

private slots:
    void postRoundTrips_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("every field") << kFull;
        QTest::newRow("required fields only") << kMinimal;
    }
    void postRoundTrips() {
        QFETCH(QByteArray, json);
        QString error;
        const std::optional<Post> post = Post::fromJson(object(json), &error);
        QVERIFY2(post, qPrintable(error));
        // Absent optional fields are not written; the rest comes back as read.
        QCOMPARE(post->toJson(), object(json));
        // The line above compares JSON; this one compares posts, so equality of Post is exercised
        // as well.
        QCOMPARE(Post::fromJson(post->toJson()), post);
    }

    // A round trip would also pass if two fields were swapped both in reading and in writing, so
    // single values are checked here.
    void postFields() {
        const std::optional<Post> post = Post::fromJson(object(kFull));
        QVERIFY(post);
        QCOMPARE(post->media.size(), 1);
        QCOMPARE(post->media.first().thumbUrl, std::optional<QString>(QStringLiteral("https://m/t.jpg")));
        QCOMPARE(post->likes, 3);
        QVERIFY(post->likedByMe);
        const std::optional<Post> minimal = Post::fromJson(object(kMinimal));
        QVERIFY(minimal);
        QCOMPARE(minimal->authorId, std::nullopt);
        QCOMPARE(minimal->editedAt, std::nullopt);
    }

    void strictDecoding_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");  // undefined: key removed
        QTest::addColumn<bool>("ok");
        QTest::newRow("no id") << "id" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("no author name") << "authorName" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("no media") << "media" << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("no likes") << "likes" << QJsonValue(QJsonValue::Undefined) << false;
        // A fraction is refused rather than rounded: 1.5 does not become 1 or 2.
        QTest::newRow("likes not whole") << "likes" << QJsonValue(1.5) << false;
        QTest::newRow("liked as text") << "likedByMe" << QJsonValue("yes") << false;
        QTest::newRow("snake_case key is not read") << "createdAt" << QJsonValue(QJsonValue::Undefined) << false;
        // One item holding nothing but a type fails the whole post; it is not skipped.
        QTest::newRow("bad media item") << "media" << QJsonValue(QJsonArray{QJsonObject{{"type", "x"}}}) << false;
        // Null counts as absent for an optional field, but a value of the wrong type, as in the
        // next row, still refuses the post.
        QTest::newRow("null optional") << "editedAt" << QJsonValue(QJsonValue::Null) << true;
        QTest::newRow("optional of another type") << "authorId" << QJsonValue(7) << false;
    }
    void strictDecoding() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, ok);
        QJsonObject json = object(kFull);
        json.remove(key);
        if (!value.isUndefined())
            json.insert(key, value);
        // This step is chosen by the row's name, so renaming that row means changing the prefix
        // too. It adds created_at with a valid time after createdAt was removed, which shows that
        // the other spelling is no substitute.
        if (QByteArray(QTest::currentDataTag()).startsWith("snake_case"))
            json.insert(QStringLiteral("created_at"), QStringLiteral("2024-05-01T11:00:00Z"));
        QCOMPARE(Post::fromJson(json).has_value(), ok);
    }

    void feedStartsEmpty() {
        FeedService feed;
        QVERIFY(feed.posts().isEmpty());
        QVERIFY(!feed.isLoading());
        QVERIFY(!feed.isCreating());
        // Before the first load the feed is empty yet reports more, so an empty list alone does
        // not mean the end was reached.
        QVERIFY(feed.hasMore());
        QCOMPARE(feed.pageSize(), 50);
        // Comparing addresses shows that both calls return the same object.
        QCOMPARE(&VoIPPushManager::shared(), &VoIPPushManager::shared());
    }
};

QTEST_GUILESS_MAIN(TestFeed)
#include "tst_feed.moc"
