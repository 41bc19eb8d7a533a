/*
 * Checks the JSON value, the field reader and the list decoder, with Qt's own JSON classes as the
 * yardstick. The field tests read each text twice, once parsed directly and once converted from
 * Qt's object, and expect the same answers from both. A reader takes fields one after another and
 * remembers failure, so its verdict is asked for at the end. The parser test pairs accepted texts
 * with a comparison against Qt's result, and refused ones with the demand for an error message.
 */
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
        // With no avatar_url in the object, the lookup falls back to the field's own spelling.
        QTest::newRow("camel spelling read as itself") << QByteArray(R"({"avatarUrl":"c"})") << "avatarUrl" << QVariant("c");
        // The camelCase key comes first in the text and still loses, so the choice rests on the
        // spelling and not on the order.
        QTest::newRow("snake spelling wins") << QByteArray(R"({"avatarUrl":"c","avatar_url":"s"})") << "avatarUrl"
                                             << QVariant("s");
        // Neither avatar_url nor avatarUrl: letter case is not ignored, so the field counts as
        // absent.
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
        // The key decodes to "näme"; it must not be taken for "name".
        QTest::newRow("absent beside a non-ASCII key") << QByteArray(R"({"n\u00e4me":1})") << "name" << QVariant();
        // The escape stands for the letter i, so keys have to be decoded before they are matched.
        QTest::newRow("key written with escapes") << QByteArray(R"({"\u0069d":"e"})") << "id" << QVariant("e");
        QTest::newRow("key given twice: the later one") << QByteArray(R"({"id":"a","id":"b"})") << "id" << QVariant("b");
        // The key is three characters long: i, a zero and d. A comparison that stopped at the zero
        // would wrongly find the field "i".
        QTest::newRow("key with a zero inside") << QByteArray(R"({"i\u0000d":"z"})") << "i" << QVariant();
        // The last two escapes are a surrogate pair and must join into the single character
        // U+1F600.
        QTest::newRow("value with escapes") << QByteArray("{\"id\":\"a\\\"b\\\\c\\/\\n\\u00e9\\ud83d\\ude00\"}") << "id"
                                             << QVariant(QStringLiteral("a\"b\\c/\n\u00e9\U0001F600"));
        // The three characters take two, three and four bytes in UTF-8.
        QTest::newRow("UTF-8 value") << QByteArray("{\"id\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}") << "id"
                                      << QVariant(QStringLiteral("\u00e9\u20ac\U0001F600"));
    }
    void fieldKeys() {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        // Read from the text as it came and from Qt's object alike.
        const std::optional<Json::Value> parsed = Json::Value::parse(json);
        QVERIFY(parsed);
        // A difference between the two sources would show here as one of the two passes failing
        // with the same row.
        for (const Json::Value& object : {*parsed, Json::Value(*Json::parseObject(json))}) {
            Json::Reader r(object);
            // Kept in a variable because Field is handed only a pointer into these bytes, which
            // have to stay valid while it is used.
            const QByteArray name = field.toLatin1();
            const std::optional<QString> got = r.optString(Json::Field(name.constData()));
            QCOMPARE(got.has_value(), value.isValid());
            if (got)
                QCOMPARE(*got, value.toString());
        }
    }

    void keysAsIs() {
        // The form kept on this machine is read without any conversion.
        Json::Reader r(*Json::parseObject(R"({"avatar_url":"s","lastSeenAt":"t"})"), Json::Reader::KeysAsIs);
        // The default mode would find avatar_url for this field; here the key must be spelled
        // exactly as asked.
        QCOMPARE(r.optString("avatarUrl"), std::nullopt);
        QCOMPARE(r.optString("lastSeenAt"), QStringLiteral("t"));
    }

    void strictFields_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        // A null is fine for the optional bio, while the same null in the required id fails the
        // object two rows on from the next.
        QTest::newRow("all good") << QByteArray(R"({"id":"u1","seq":5,"is_online":true,"bio":null})") << true;
        // Also leaves out both optional fields, which is no failure.
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"id":"u1","seq":5,"zzz":[1]})") << true;
        QTest::newRow("missing required") << QByteArray(R"({"seq":5})") << false;
        QTest::newRow("null required") << QByteArray(R"({"id":null,"seq":5})") << false;
        QTest::newRow("mistyped required") << QByteArray(R"({"id":7,"seq":5})") << false;
        QTest::newRow("fractional int") << QByteArray(R"({"id":"u","seq":5.5})") << false;
        QTest::newRow("int as text") << QByteArray(R"({"id":"u","seq":"5"})") << false;
        // Optional means the field may be missing or null, not that it may have another type: 1 is
        // not taken for true.
        QTest::newRow("mistyped optional") << QByteArray(R"({"id":"u","seq":5,"is_online":1})") << false;
        QTest::newRow("huge int") << QByteArray(R"({"id":"u","seq":1e30})") << false;
        // This is 2^63, one more than the largest qint64; it must be refused and not wrap round or
        // be clamped.
        QTest::newRow("past qint64") << QByteArray(R"({"id":"u","seq":9223372036854775808})") << false;
        // What counts is the value and not the notation: 5e2 is 500, a whole number, just as 5.0
        // below is 5.
        QTest::newRow("whole number with exponent") << QByteArray(R"({"id":"u","seq":5e2})") << true;
        QTest::newRow("whole number with fraction digits") << QByteArray(R"({"id":"u","seq":5.0})") << true;
        QTest::newRow("list for a string") << QByteArray(R"({"id":["u"],"seq":5})") << false;
    }
    void strictFields() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const std::optional<Json::Value> parsed = Json::Value::parse(json);
        QVERIFY(parsed);
        for (const Json::Value& object : {*parsed, Json::Value(*Json::parseObject(json))}) {
            Json::Reader r(object);
            r.string("id");
            r.int64("seq");
            r.optBool("isOnline");
            r.optString("bio");
            // The values read are ignored on purpose. In the row without an id the first read
            // fails and the seq after it succeeds, so ok() must not be reset by a later good
            // field.
            QCOMPARE(r.ok(), ok);
        }
    }

    void int64Exact() {
        // The first number is 2^53 + 1, which a double would round to 9007199254740992, and the
        // second would be rounded too. The third is the smallest qint64, whose digits without the
        // sign do not fit the type. Integers therefore may not pass through a double on either way
        // in.
        const QByteArray json = R"({"a":9007199254740993,"b":-4611686018427387903,"c":-9223372036854775808})";
        for (const Json::Value& object : {*Json::Value::parse(json), Json::Value(*Json::parseObject(json))}) {
            Json::Reader r(object);
            QCOMPARE(r.int64("a"), Q_INT64_C(9007199254740993));
            QCOMPARE(r.int64("b"), Q_INT64_C(-4611686018427387903));
            QCOMPARE(r.int64("c"), std::numeric_limits<qint64>::min());
            QVERIFY(r.ok());
        }
    }

    // The text reader reads standard JSON as Qt's parser does, and turns
    // away what is not JSON, including what Qt's parser lets through.
    void parseText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("empty object") << QByteArray("{}") << true;
        QTest::newRow("empty list") << QByteArray(" [ ] ") << true;
        QTest::newRow("nested") << QByteArray(R"({"a":[1,{"b":null},[true,false]],"c":{"d":"e"}})") << true;
        // 9223372036854775808 is too large for int64() but still a valid JSON number, so parsing
        // accepts it; the range is a matter for the field read.
        QTest::newRow("numbers") << QByteArray("[0,-0,1.5,-2e-3,1E5,9007199254740993,9223372036854775808,-1e300]")
                                 << true;
        QTest::newRow("whitespace") << QByteArray(" \t\r\n{ \"a\" :\n 1 }\n") << true;
        QTest::newRow("escapes") << QByteArray("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\ud83d\\ude00\"]") << true;
        // Half a surrogate pair is no character, but a QString can hold it, and it is kept as it
        // stands.
        QTest::newRow("lone surrogate escape kept") << QByteArray(R"(["\ud800x"])") << true;
        QTest::newRow("lone surrogate beside a pair and a backslash")
            << QByteArray("[\"\\ud83d\\ude00\\\\\\ud800\"]") << true;
        QTest::newRow("escaped zero") << QByteArray(R"(["a\u0000b"])") << true;
        // The edges of the valid ranges: U+007F is the last one-byte character, U+0080, U+0800 and
        // U+10000 are the first of two, three and four bytes, and U+10FFFF is the last of all.
        QTest::newRow("UTF-8 of every length") << QByteArray("[\"\x7f\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]")
                                               << true;
        QTest::newRow("duplicate key") << QByteArray(R"({"a":1,"a":2})") << true;
        // Only an object or a list may stand at the top; a bare number or string is refused
        // although it would be valid inside one.
        QTest::newRow("scalar at the top") << QByteArray("5") << false;
        QTest::newRow("string at the top") << QByteArray(R"("s")") << false;
        QTest::newRow("nothing") << QByteArray("") << false;
        QTest::newRow("text after the end") << QByteArray("[1] x") << false;
        QTest::newRow("two values") << QByteArray("[1][2]") << false;
        QTest::newRow("trailing comma in list") << QByteArray("[1,]") << false;
        QTest::newRow("trailing comma in object") << QByteArray(R"({"a":1,})") << false;
        QTest::newRow("missing comma") << QByteArray("[1 2]") << false;
        QTest::newRow("missing colon") << QByteArray(R"({"a" 1})") << false;
        QTest::newRow("key not a string") << QByteArray("{a:1}") << false;
        QTest::newRow("not closed") << QByteArray("{\"a\":[1") << false;
        QTest::newRow("string not closed") << QByteArray("[\"abc") << false;
        QTest::newRow("escape cut off") << QByteArray(R"(["\u12"])") << false;
        QTest::newRow("unknown escape") << QByteArray(R"(["\x"])") << false;
        QTest::newRow("raw control character") << QByteArray("[\"a\x01\"]") << false;
        QTest::newRow("raw zero") << QByteArray("[\"a\0\"]", 5) << false;
        QTest::newRow("leading zero") << QByteArray("[01]") << false;
        QTest::newRow("bare dot") << QByteArray("[1.]") << false;
        QTest::newRow("leading dot") << QByteArray("[.5]") << false;
        QTest::newRow("plus sign") << QByteArray("[+1]") << false;
        QTest::newRow("exponent without digits") << QByteArray("[1e]") << false;
        // The largest double is about 1.8e308; a larger number is an error and does not become
        // infinity.
        QTest::newRow("number out of range") << QByteArray("[1e400]") << false;
        QTest::newRow("NaN") << QByteArray("[NaN]") << false;
        QTest::newRow("misspelt literal") << QByteArray("[tru]") << false;
        // These two bytes spell "/" in a longer form than needed, which UTF-8 forbids.
        QTest::newRow("overlong UTF-8") << QByteArray("[\"\xc0\xaf\"]") << false;
        // The bytes encode U+D800. Written raw it is refused, although the escape for the same
        // code is kept.
        QTest::newRow("UTF-8 surrogate") << QByteArray("[\"\xed\xa0\x80\"]") << false;
        // This would be U+110000, one past the last code point.
        QTest::newRow("UTF-8 past U+10FFFF") << QByteArray("[\"\xf4\x90\x80\x80\"]") << false;
        // The character needs a third byte, but the closing quote follows; the quote must not be
        // swallowed as part of it.
        QTest::newRow("UTF-8 cut off") << QByteArray("[\"\xe2\x82\"]") << false;
        QTest::newRow("stray continuation byte") << QByteArray("[\"\x80\"]") << false;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[1]") << false;
        // The deepest nesting allowed; one level more, in the next row, is refused although its
        // brackets match.
        QTest::newRow("1,024 deep") << QByteArray(1024, '[') + QByteArray(1024, ']') << true;
        QTest::newRow("1,025 deep") << QByteArray(1025, '[') + QByteArray(1025, ']') << false;
        // Never closed, so it is invalid in any case; what matters is that such depth ends in an
        // error and not in an exhausted call stack.
        QTest::newRow("100,000 deep") << QByteArray(100000, '[') << false;
    }
    void parseText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QString error;
        const std::optional<Json::Value> value = Json::Value::parse(text, &error);
        QCOMPARE(value.has_value(), ok);
        if (!ok) {
            // A refusal has to say why. There is no value to compare after it, and Qt's parser may
            // well accept the same text.
            QVERIFY(!error.isEmpty());
            return;
        }
        // What is read is what Qt's parser reads from the same text.
        QJsonParseError qtError;
        const QJsonDocument qt = QJsonDocument::fromJson(text, &qtError);
        // Ties the table to Qt: a row may be marked ok only if Qt's parser accepts its text as
        // well.
        QCOMPARE(qtError.error, QJsonParseError::NoError);
        const QJsonValue expected = qt.isArray() ? QJsonValue(qt.array()) : QJsonValue(qt.object());
        QCOMPARE(value->toJsonValue(), expected);
        // And a value made from Qt's reads back the same.
        QCOMPARE(Json::Value(expected).toJsonValue(), expected);
    }

    // A list's elements come in order, each readable on its own; other
    // values have none.
    void listElements() {
        const std::optional<Json::Value> value = Json::Value::parse(R"([{"id":"a"},[1,[2]],"s",null,{"id":"b"}])");
        QVERIFY(value);
        // The nested list counts as one element, so stepping through the list has to pass over
        // [1,[2]] as a whole.
        QCOMPARE(value->size(), 5);
        QList<Json::Value::Type> types;
        for (const Json::Value& item : *value)
            types << item.type();
        QCOMPARE(types, (QList<Json::Value::Type>{Json::Value::Object, Json::Value::Array, Json::Value::String,
                                                   Json::Value::Null, Json::Value::Object}));
        // The callback decodes one element at a time, and the results must keep the list's order.
        const std::optional<QList<QString>> ids =
            Json::decodeList<QString>(*Json::Value::parse(R"([{"id":"a"},{"id":"b"}])"), [](const Json::Value& v, QString*) {
                Json::Reader r(v);
                return std::optional<QString>(r.string("id"));
            });
        QCOMPARE(ids, (QList<QString>{"a", "b"}));
        // This is the first element, the object {"id":"a"}. It has a field but no elements, so
        // iterating over it ends at once.
        const Json::Value text = *(*value).begin();
        QCOMPARE(text.begin() != text.end(), false);
        // Treating the object as a list without elements would give an empty list; the decoder
        // must return nothing instead, so that a wrong type can be told from an empty list.
        QVERIFY(!Json::decodeList<QString>(text, [](const Json::Value&, QString*) { return std::optional<QString>(); }));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
