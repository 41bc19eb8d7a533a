/*
 * Checks the two decisions made about a media address: resolved() moves files from the media host
 * to "/media/" on the service host, and isServiceMedia() tells whether an address is the service's
 * own. Both depend on the two hosts set in initTestCase(), which runs once before all rows.
 * Addresses that do not qualify are returned unchanged by resolved() and refused by
 * isServiceMedia(). The last test ties the two hosts together by resolving an address twice.
 */
#include <QtTest>

#include "platform/config.h"
#include "platform/mediaurl.h"

class TestMediaUrl : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Process-wide settings: the addresses in the tables below are written against these two
        // hosts, so changing one here means changing the rows as well.
        Config::setServiceHost(QStringLiteral("api.example.test"));
        Config::setMediaHost(QStringLiteral("media.example.test"));
    }

    void resolved_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Just the path survives, placed behind "/media": "/avatars/u1/80.jpg" becomes
        // "/media/avatars/u1/80.jpg", while the query and the fragment are dropped.
        QTest::newRow("avatar with query") << "https://media.example.test/avatars/u1/80.jpg?sig=abc#f"
                                           << "https://api.example.test/media/avatars/u1/80.jpg";
        QTest::newRow("port and user dropped") << "https://bob@media.example.test:9000/a/b.png"
                                               << "https://api.example.test/media/a/b.png";
        QTest::newRow("host case-insensitive") << "https://MEDIA.Example.test/x.jpg" << "https://api.example.test/media/x.jpg";
        // "%2F" must stay encoded. Decoded, the single segment "a%2Fb%20c.txt" would become two
        // and name another file.
        QTest::newRow("encoded path kept") << "https://media.example.test/files/a%2Fb%20c.txt"
                                           << "https://api.example.test/media/files/a%2Fb%20c.txt";
        // With no path, or just "/", there is no file to point at, so the address stays on the
        // media host.
        QTest::newRow("empty path") << "https://media.example.test" << "https://media.example.test";
        QTest::newRow("root path") << "https://media.example.test/" << "https://media.example.test/";
        // "%2E%2E" decodes to "..", a step up to the parent directory. Dots are recognised in
        // their encoded form too, and the address is left as it was.
        QTest::newRow("dot segments refused") << "https://media.example.test/a/%2E%2E/api/secret"
                                              << "https://media.example.test/a/%2E%2E/api/secret";
        QTest::newRow("service host untouched") << "https://api.example.test/media/x.jpg" << "https://api.example.test/media/x.jpg";
        QTest::newRow("other host untouched") << "https://cdn.other.test/x.jpg" << "https://cdn.other.test/x.jpg";
        // The host begins with the whole media host name, so a comparison by prefix would accept
        // it. The full host has to match.
        QTest::newRow("look-alike host") << "https://media.example.test.evil.test/x.jpg"
                                         << "https://media.example.test.evil.test/x.jpg";
        QTest::newRow("no host") << "/relative/x.jpg" << "/relative/x.jpg";
    }
    void resolved() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        // Both sides are printed fully encoded, so a "%2F" that had turned into "/" shows up as a
        // difference.
        QCOMPARE(MediaURL::resolved(QUrl(in)).toString(QUrl::FullyEncoded), QUrl(out).toString(QUrl::FullyEncoded));
    }

    // Only the service's own media files are fetched: on the media host, or
    // under "/media/" on the service host itself.
    void serviceMedia_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("own");
        QTest::newRow("media host") << "https://media.example.test/files/a.m4a" << true;
        QTest::newRow("media host, other case") << "https://MEDIA.example.test/x.jpg" << true;
        QTest::newRow("service host under /media/") << "https://api.example.test/media/x.jpg" << true;
        // 443 is the default port of https, so writing it out changes nothing. Port 8443 below is
        // another server and is refused.
        QTest::newRow("service host, port 443 written") << "https://api.example.test:443/media/x.jpg" << true;
        QTest::newRow("another host") << "https://cdn.other.test/media/x.jpg" << false;
        QTest::newRow("look-alike host") << "https://media.example.test.evil.test/x.jpg" << false;
        QTest::newRow("service host outside /media/") << "https://api.example.test/api/users/profile" << false;
        QTest::newRow("service host, bare /media") << "https://api.example.test/media" << false;
        QTest::newRow("service host, other port") << "https://api.example.test:8443/media/x.jpg" << false;
        // Decoded, the path is "/media/../api/secret", which leads to "/api/secret". The leading
        // "/media/" alone is not enough to be accepted.
        QTest::newRow("climbing out of /media/") << "https://api.example.test/media/%2E%2E/api/secret" << false;
        QTest::newRow("with user") << "https://eve@api.example.test/media/x.jpg" << false;
        QTest::newRow("plain http") << "http://api.example.test/media/x.jpg" << false;
        QTest::newRow("media host over http: fetched over https") << "http://media.example.test/x.jpg" << true;
        QTest::newRow("media host, no path") << "https://media.example.test/" << false;
        QTest::newRow("file") << "file:///media/x.jpg" << false;
        QTest::newRow("relative") << "/media/x.jpg" << false;
    }
    void serviceMedia() {
        QFETCH(QString, address);
        QFETCH(bool, own);
        QCOMPARE(MediaURL::isServiceMedia(QUrl(address)), own);
        // picture() takes the address as text and must agree with isServiceMedia() on each row:
        // empty exactly when the address is refused.
        QCOMPARE(MediaURL::picture(address).isEmpty(), !own);
    }

    void rewrittenIsNeverMediaAgain() {
        const QUrl once = MediaURL::resolved(QUrl(QStringLiteral("https://media.example.test/a.jpg")));
        QVERIFY(!MediaURL::isMediaHost(once));
        QCOMPARE(MediaURL::resolved(once), once);
    }
};

QTEST_GUILESS_MAIN(TestMediaUrl)
#include "tst_mediaurl.moc"
