#include <QtTest>

#include "platform/json.h"

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void snakeToCamel_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << "id" << "id";
        QTest::newRow("two words") << "avatar_url" << "avatarUrl";
        QTest::newRow("three words") << "last_seen_at" << "lastSeenAt";
        QTest::newRow("already camel") << "accentHue" << "accentHue";
        QTest::newRow("upper words lowered") << "FIRST_NAME" << "firstName";
        QTest::newRow("leading underscore kept") << "_private_key" << "_privateKey";
        QTest::newRow("trailing underscore kept") << "user_id_" << "userId_";
        QTest::newRow("double underscore") << "a__b" << "aB";
        QTest::newRow("only underscores") << "__" << "__";
        QTest::newRow("empty") << "" << "";
    }
    void snakeToCamel() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(Json::snakeToCamel(in), out);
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
