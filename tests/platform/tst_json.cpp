#include <QtTest>

#include "platform/json.h"

class TestJson : public QObject {
    Q_OBJECT
private slots:
    // Fields are named in camelCase and read from the service's snake_case keys.
    void fieldKeys_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");  // invalid = absent
        QTest::newRow("plain key") << QByteArray(R"({"id":"a"})") << "id" << QVariant("a");
        QTest::newRow("two words") << QByteArray(R"({"avatar_url":"u"})") << "avatarUrl" << QVariant("u");
        QTest::newRow("three words") << QByteArray(R"({"last_seen_at":"t"})") << "lastSeenAt" << QVariant("t");
        QTest::newRow("camel spelling read as itself") << QByteArray(R"({"avatarUrl":"c"})") << "avatarUrl" << QVariant("c");
        QTest::newRow("snake spelling wins") << QByteArray(R"({"avatarUrl":"c","avatar_url":"s"})") << "avatarUrl"
                                             << QVariant("s");
        QTest::newRow("other spelling not matched") << QByteArray(R"({"avatarurl":"x"})") << "avatarUrl" << QVariant();
        // Objects whose keys the reader does not keep a copy of (a long or a
        // non-ASCII one among them) are read the same way.
        const QByteArray longKey = "\"" + QByteArray(60, 'k') + "\":1,";
        QTest::newRow("beside a long key") << QByteArray("{" + longKey + R"("avatar_url":"u"})") << "avatarUrl"
                                          << QVariant("u");
        QTest::newRow("camel beside a long key") << QByteArray("{" + longKey + R"("avatarUrl":"c"})") << "avatarUrl"
                                                << QVariant("c");
        QTest::newRow("beside a non-ASCII key") << QByteArray(R"({"n\u00e4me":1,"last_seen_at":"t"})") << "lastSeenAt"
                                               << QVariant("t");
        QTest::newRow("absent beside a non-ASCII key") << QByteArray(R"({"n\u00e4me":1})") << "name" << QVariant();
    }
    void fieldKeys() {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        Json::Reader r(*Json::parseObject(json));
        const QByteArray name = field.toLatin1();
        const std::optional<QString> got = r.optString(name.constData());
        QCOMPARE(got.has_value(), value.isValid());
        if (got)
            QCOMPARE(*got, value.toString());
    }

    void keysAsIs() {
        // The form kept on this machine is read without any conversion.
        Json::Reader r(*Json::parseObject(R"({"avatar_url":"s","lastSeenAt":"t"})"), Json::Reader::KeysAsIs);
        QCOMPARE(r.optString("avatarUrl"), std::nullopt);
        QCOMPARE(r.optString("lastSeenAt"), QStringLiteral("t"));
    }

    void strictFields_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::newRow("all good") << QByteArray(R"({"id":"u1","seq":5,"is_online":true,"bio":null})") << true;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"id":"u1","seq":5,"zzz":[1]})") << true;
        QTest::newRow("missing required") << QByteArray(R"({"seq":5})") << false;
        QTest::newRow("null required") << QByteArray(R"({"id":null,"seq":5})") << false;
        QTest::newRow("mistyped required") << QByteArray(R"({"id":7,"seq":5})") << false;
        QTest::newRow("fractional int") << QByteArray(R"({"id":"u","seq":5.5})") << false;
        QTest::newRow("int as text") << QByteArray(R"({"id":"u","seq":"5"})") << false;
        QTest::newRow("mistyped optional") << QByteArray(R"({"id":"u","seq":5,"is_online":1})") << false;
        QTest::newRow("huge int") << QByteArray(R"({"id":"u","seq":1e30})") << false;
    }
    void strictFields() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const auto obj = Json::parseObject(json);
        QVERIFY(obj);
        Json::Reader r(*obj);
        r.string("id");
        r.int64("seq");
        r.optBool("isOnline");
        r.optString("bio");
        QCOMPARE(r.ok(), ok);
    }

    void int64Exact() {
        const auto obj = Json::parseObject(R"({"a":9007199254740993,"b":-4611686018427387903})");
        QVERIFY(obj);
        Json::Reader r(*obj);
        QCOMPARE(r.int64("a"), Q_INT64_C(9007199254740993));
        QCOMPARE(r.int64("b"), Q_INT64_C(-4611686018427387903));
        QVERIFY(r.ok());
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
