#include <QtTest>

#include "platform/config.h"
#include "platform/mediaurl.h"

class TestMediaUrl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        Config::setServiceHost(QStringLiteral("api.example.test"));
        Config::setMediaHost(QStringLiteral("media.example.test"));
    }

    void resolved_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("avatar with query") << "https://media.example.test/avatars/u1/80.jpg?sig=abc#f"
                                           << "https://api.example.test/media/avatars/u1/80.jpg";
        QTest::newRow("port and user dropped") << "https://bob@media.example.test:9000/a/b.png"
                                               << "https://api.example.test/media/a/b.png";
        QTest::newRow("host case-insensitive") << "https://MEDIA.Example.test/x.jpg" << "https://api.example.test/media/x.jpg";
        QTest::newRow("encoded path kept") << "https://media.example.test/files/a%2Fb%20c.txt"
                                           << "https://api.example.test/media/files/a%2Fb%20c.txt";
        QTest::newRow("empty path") << "https://media.example.test" << "https://media.example.test";
        QTest::newRow("root path") << "https://media.example.test/" << "https://media.example.test/";
        QTest::newRow("dot segments refused") << "https://media.example.test/a/%2E%2E/api/secret"
                                              << "https://media.example.test/a/%2E%2E/api/secret";
        QTest::newRow("service host untouched") << "https://api.example.test/media/x.jpg" << "https://api.example.test/media/x.jpg";
        QTest::newRow("other host untouched") << "https://cdn.other.test/x.jpg" << "https://cdn.other.test/x.jpg";
        QTest::newRow("look-alike host") << "https://media.example.test.evil.test/x.jpg"
                                         << "https://media.example.test.evil.test/x.jpg";
        QTest::newRow("no host") << "/relative/x.jpg" << "/relative/x.jpg";
    }
    void resolved() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(MediaURL::resolved(QUrl(in)).toString(QUrl::FullyEncoded), QUrl(out).toString(QUrl::FullyEncoded));
    }

    void rewrittenIsNeverMediaAgain() {
        const QUrl once = MediaURL::resolved(QUrl(QStringLiteral("https://media.example.test/a.jpg")));
        QVERIFY(!MediaURL::isMediaHost(once));
        QCOMPARE(MediaURL::resolved(once), once);
    }
};

QTEST_GUILESS_MAIN(TestMediaUrl)
#include "tst_mediaurl.moc"
