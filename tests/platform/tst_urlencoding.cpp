/*
 * Pins down how text is percent-encoded for two places in a URL, a single path segment and a query
 * value, and then proves the result by building a whole address from both. The tables fix the
 * exact output, including the one point where the two encoders differ: values made only of dots.
 * The last test parses the built address with QUrl and checks that host, path depth and query
 * items stay as intended whatever the value holds.
 */
#include <QtTest>

#include <QUrl>

#include "platform/urlencoding.h"

class TestUrlEncoding : public QObject {
    Q_OBJECT

private slots:
    void pathSegment_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain id") << QStringLiteral("6f1c-4e2a_b.C~9") << QStringLiteral("6f1c-4e2a_b.C~9");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
        QTest::newRow("question mark") << QStringLiteral("a?b=1") << QStringLiteral("a%3Fb%3D1");
        QTest::newRow("hash") << QStringLiteral("a#b") << QStringLiteral("a%23b");
        QTest::newRow("ampersand") << QStringLiteral("a&b") << QStringLiteral("a%26b");
        QTest::newRow("equals") << QStringLiteral("a=b") << QStringLiteral("a%3Db");
        QTest::newRow("percent") << QStringLiteral("100%") << QStringLiteral("100%25");
        // The input is taken as raw text, so its percent sign is encoded again. Decoding once then
        // gives back "a%2Fb" and not "a/b".
        QTest::newRow("already encoded") << QStringLiteral("a%2Fb") << QStringLiteral("a%252Fb");
        QTest::newRow("space") << QStringLiteral("a b") << QStringLiteral("a%20b");
        QTest::newRow("plus") << QStringLiteral("a+b") << QStringLiteral("a%2Bb");
        // Non-ASCII text is encoded as UTF-8, byte by byte: each of these letters takes two bytes,
        // the emoji below four.
        QTest::newRow("unicode") << QStringLiteral("Ждём") << QStringLiteral("%D0%96%D0%B4%D1%91%D0%BC");
        QTest::newRow("emoji") << QStringLiteral("🔑") << QStringLiteral("%F0%9F%94%91");
        // A segment of only dots is encoded twice. URL handling treats "%2E%2E" the same as "..",
        // so a single encoding could still climb a level; "%252E%252E" decodes once to the
        // harmless text "%2E%2E".
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("%252E%252E");
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("%252E");
        QTest::newRow("three dots") << QStringLiteral("...") << QStringLiteral("%252E%252E%252E");
        // Dots beside other characters form no dot segment and stay as they are.
        QTest::newRow("dots inside a name") << QStringLiteral("a..b") << QStringLiteral("a..b");
        QTest::newRow("dot dot slash") << QStringLiteral("../admin") << QStringLiteral("..%2Fadmin");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a%5Cb");
        QTest::newRow("semicolon colon at") << QStringLiteral(";:@") << QStringLiteral("%3B%3A%40");
        QTest::newRow("control") << QStringLiteral("a\nb") << QStringLiteral("a%0Ab");
        QTest::newRow("empty") << QString() << QString();
    }
    void pathSegment() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(UrlEncoding::pathSegment(in), out);
    }

    void queryValue_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("plain") << QStringLiteral("alice_1") << QStringLiteral("alice_1");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
        QTest::newRow("question mark") << QStringLiteral("a?") << QStringLiteral("a%3F");
        QTest::newRow("hash") << QStringLiteral("#tag") << QStringLiteral("%23tag");
        QTest::newRow("ampersand") << QStringLiteral("a&limit=1") << QStringLiteral("a%26limit%3D1");
        QTest::newRow("equals") << QStringLiteral("=") << QStringLiteral("%3D");
        QTest::newRow("percent") << QStringLiteral("%") << QStringLiteral("%25");
        QTest::newRow("space") << QStringLiteral("john smith") << QStringLiteral("john%20smith");
        // A plus must be encoded, since form-style decoders read a bare "+" in a query as a space.
        QTest::newRow("plus") << QStringLiteral("a+b") << QStringLiteral("a%2Bb");
        QTest::newRow("unicode") << QStringLiteral("Ждём") << QStringLiteral("%D0%96%D0%B4%D1%91%D0%BC");
        // Dots have no special meaning in a query, so the double encoding of path segments is not
        // applied here.
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("..");
        QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral(".");
        QTest::newRow("empty") << QString() << QString();
    }
    void queryValue() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(UrlEncoding::queryValue(in), out);
    }

    // What the encoders produce cannot change a request's path or query.
    void cannotEscapeTheAddress_data() {
        QTest::addColumn<QString>("value");
        for (const char* v : {"..", ".", "../../auth/refresh", "x?admin=1", "x#frag", "a&b=c", "a b", "%2e%2e", "Ждём/🔑"})
            QTest::newRow(v) << QString::fromUtf8(v);
    }
    void cannotEscapeTheAddress() {
        QFETCH(QString, value);
        // The same value goes into both places, and a fixed "limit" follows it, so a value that
        // broke out of "q" would alter or add to the items counted below.
        const QUrl url(QStringLiteral("https://example.test/api/users/") + UrlEncoding::pathSegment(value) +
                       QStringLiteral("?q=") + UrlEncoding::queryValue(value) + QStringLiteral("&limit=5"));
        QVERIFY(url.isValid());
        QCOMPARE(url.host(), QStringLiteral("example.test"));
        QVERIFY(!url.hasFragment());
        const QString path = url.path(QUrl::FullyEncoded);
        QVERIFY(path.startsWith(QStringLiteral("/api/users/")));
        // The prefix "/api/users/" already has three slashes, so a fourth would mean the value had
        // opened a new segment.
        QCOMPARE(path.count(QLatin1Char('/')), 3);
        // Normalising the path (as a server or proxy might) keeps it in place.
        QCOMPARE(url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded), path);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), value);
        QCOMPARE(query.queryItemValue(QStringLiteral("limit")), QStringLiteral("5"));
        // Any other value reaches the service unchanged.
        const bool onlyDots = !value.isEmpty() && value.count(QLatin1Char('.')) == value.size();
        // The prefix is 11 characters long, so mid(11) is the encoded value alone. Values of only
        // dots are left out because one decoding turns "%252E" into "%2E", not back into a dot.
        if (!onlyDots)
            QCOMPARE(QUrl::fromPercentEncoding(path.mid(11).toLatin1()), value);
    }
};

QTEST_GUILESS_MAIN(TestUrlEncoding)
#include "tst_urlencoding.moc"
