/*
 * Runs UploadService against a local test service and judges it by the requests that service
 * recorded: how data is cut into PUTs, what is retried and whether the upload is confirmed. A full
 * upload is a presign POST, one or more PUTs and a confirm POST, so a test injects a fault at one
 * step and counts the requests of the others. Outcomes have two levels: not ok for an error, ok
 * without a value for a refusal. Each test starts from a reset service and a fresh sign-in.
 */
#include <QtTest>

#include "platform/sha256.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/network.h"
#include "session/uploadservice.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace SessionFixture;

namespace {
// Repeatable content with a period of 23 bytes. A part size of 524288 is 22795 * 23 + 3, so the
// second part starts at another point of the pattern ('v', not 'a') and swapped parts would not
// compare equal. Another `seed` gives other content and so another hash.
QByteArray bytes(qint64 n, char seed = 'a') {
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(seed + (i * 7) % 23);
    return b;
}
const QString kPresign = QStringLiteral("/api/upload/presign");
const QString kConfirm = QStringLiteral("/api/upload/confirm");

// Fetches through the application's shared manager, not a plain one, so whatever that manager does
// to addresses is part of the test. On a timeout it returns nothing and leaves `status` as it was.
QByteArray get(const QUrl& url, int* status = nullptr) {
    std::unique_ptr<QNetworkReply> reply(Network::manager().get(QNetworkRequest(url)));
    QSignalSpy done(reply.get(), &QNetworkReply::finished);
    if (!done.wait(10000))
        return {};
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}
}  // namespace

class TestUpload : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;

    // The recorded PUTs in journal order, which the tests take as the order of sending.
    QJsonArray puts() {
        QJsonArray out;
        for (const QJsonValue& v : server.journal())
            if (v.toObject()["method"] == QStringLiteral("PUT"))
                out.append(v);
        return out;
    }
    // Runs the coroutine to its end on the event loop, so the journal can be read right after the
    // call.
    Outcome<std::optional<UploadService::Result>> upload(const QByteArray& data, const QString& type = QStringLiteral("application/octet-stream")) {
        return QCoro::waitFor(UploadService::uploadFile(data, type));
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // Shortens the service's retry pauses tenfold for the whole run; the limits in
        // partRetriedWithPauses() depend on this value.
        Clock::setScale(0.1);
    }
    void init() {
        server.reset();
        env.reset();
        // Comes after both resets, which could otherwise undo the sign-in.
        signIn(server, QStringLiteral("uploader"));
    }

    void partUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        // Indexes start at 0, and `last` is 1 just for index count - 1.
        QTest::newRow("first of two") << "https://h.test/c/abc" << qint64(0) << qint64(2) << "https://h.test/c/abc?i=0&n=2&last=0";
        QTest::newRow("last of two") << "https://h.test/c/abc" << qint64(1) << qint64(2) << "https://h.test/c/abc?i=1&n=2&last=1";
        // A base that has a query gets its parameters joined with "&", and its "%2B" must stay
        // encoded: a bare "+" could be read as a blank.
        QTest::newRow("base with query") << "https://h.test/c?t=x%2By" << qint64(0) << qint64(1) << "https://h.test/c?t=x%2By&i=0&n=1&last=1";
        QTest::newRow("not an address") << "::nope" << qint64(0) << qint64(1) << "";
    }
    void partUrl() {
        QFETCH(QString, base);
        QFETCH(qint64, index);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        const std::optional<QUrl> url = UploadService::partUrl(base, index, count);
        // No address becomes a null QString, which equals the empty text expected in the "not an
        // address" row.
        QCOMPARE(url ? url->toString(QUrl::FullyEncoded) : QString(), expected);
    }

    void sizes_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("offerChunk");
        QTest::addColumn<bool>("offerUpload");
        QTest::addColumn<QStringList>("parts");  // "i/n/last" per chunk PUT; "whole" for one PUT
        QTest::addColumn<bool>("succeeds");
        // The part size is 512 * 1024 = 524288 bytes and the limit is inclusive: data is split
        // only from one byte more, here into 524288 + 1.
        QTest::newRow("exactly one part size: one PUT") << qint64(524288) << true << true << QStringList{"whole"} << true;
        QTest::newRow("one byte over: two parts") << qint64(524289) << true << true << QStringList{"0/2/0", "1/2/1"} << true;
        QTest::newRow("two whole parts") << qint64(1048576) << true << true << QStringList{"0/2/0", "1/2/1"} << true;
        // Without a chunk address even data above the part size goes out whole.
        QTest::newRow("large without chunk address") << qint64(700000) << false << true << QStringList{"whole"} << true;
        // A small file is not sent to the chunk address instead; the upload ends without any PUT.
        QTest::newRow("small with only chunk address") << qint64(1000) << true << false << QStringList{} << false;
        // Zero bytes still make one PUT, with an empty body, and are confirmed.
        QTest::newRow("empty file") << qint64(0) << true << true << QStringList{"whole"} << true;
    }
    void sizes() {
        QFETCH(qint64, size);
        QFETCH(bool, offerChunk);
        QFETCH(bool, offerUpload);
        QFETCH(QStringList, parts);
        QFETCH(bool, succeeds);
        // Chooses which addresses the presign answer offers.
        server.control("POST", QStringLiteral("upload_options"),
                       {{QStringLiteral("chunk_url"), offerChunk}, {QStringLiteral("upload_url"), offerUpload}});
        const QByteArray data = bytes(size);
        auto r = upload(data, QStringLiteral("audio/m4a"));
        // Holds for the failing row too: a missing address is a refusal without a value, not an
        // error.
        QVERIFY(r.ok());
        QCOMPARE(r.value().has_value(), succeeds);
        const QJsonArray sent = puts();
        // Must come before the loop, which indexes `sent` by the expected parts.
        QCOMPARE(sent.size(), parts.size());
        QByteArray assembled;
        for (int i = 0; i < parts.size(); ++i) {
            const QJsonObject e = sent[i].toObject();
            QCOMPARE(header(e, "content-type"), QStringLiteral("audio/m4a"));
            // The session's token must not travel with the file's bytes.
            QCOMPARE(header(e, "authorization"), QString());
            const QUrlQuery q(e["query"].toString());
            // A chunk is known by its query, so "i=0&n=2&last=0" reads as "0/2/0"; a PUT without a
            // query is the whole file.
            const QString got = q.isEmpty() ? QStringLiteral("whole")
                                            : q.queryItemValue("i") + "/" + q.queryItemValue("n") + "/" + q.queryItemValue("last");
            QCOMPARE(got, parts[i]);
            assembled += SessionFixture::body(e);
        }
        if (!succeeds) {
            QCOMPARE(server.journal("POST", kConfirm).size(), 0);
            return;
        }
        QCOMPARE(assembled, data);
        const QJsonArray presign = server.journal("POST", kPresign);
        QCOMPARE(presign.size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(SessionFixture::body(presign[0].toObject())).object();
        QCOMPARE(body["sha256"].toString(), sha256Hex(data));
        // Hash and size describe the whole data, also when it is sent in parts.
        QCOMPARE(body["size"].toInteger(), size);
        QCOMPARE(body["mime_type"].toString(), QStringLiteral("audio/m4a"));
        QCOMPARE(server.journal("POST", kConfirm).size(), 1);
        QVERIFY(!r.value()->fileUrl.isEmpty());
    }

    // The second upload of the same bytes gets its address from presign alone: the same file, with
    // neither PUT nor confirm.
    void existingBytesAreNotSentAgain() {
        const QByteArray data = bytes(2000, 'k');
        auto first = upload(data);
        QVERIFY(first.ok() && first.value());
        server.clearJournal();
        auto second = upload(data);
        QVERIFY(second.ok() && second.value());
        QCOMPARE(second.value()->fileUrl, first.value()->fileUrl);
        QCOMPARE(second.value()->thumbUrl, std::nullopt);
        QCOMPARE(puts().size(), 0);
        QCOMPARE(server.journal("POST", kConfirm).size(), 0);
    }

    void partRetriedWithPauses() {
        const QByteArray data = bytes(524289);
        server.inject("PUT", QStringLiteral("/upload/*"), {503, 503});
        auto r = upload(data);
        QVERIFY(r.ok() && r.value());
        const QJsonArray sent = puts();
        QCOMPARE(sent.size(), 4);  // part 0 three times, then part 1
        // Journal times are in seconds. The limits lie 5 ms under the scaled pauses of 0.06 s and
        // 0.12 s, and there is no upper limit, because a busy machine may stretch a pause.
        const double t0 = sent[0].toObject()["time"].toDouble();
        const double t1 = sent[1].toObject()["time"].toDouble();
        const double t2 = sent[2].toObject()["time"].toDouble();
        // Pauses of 0.6 s and 1.2 s at a scale of 0.1.
        QVERIFY2(t1 - t0 >= 0.055, qPrintable(QString::number(t1 - t0)));
        QVERIFY2(t2 - t1 >= 0.115, qPrintable(QString::number(t2 - t1)));
        QCOMPARE(QUrlQuery(sent[2].toObject()["query"].toString()).queryItemValue("i"), QStringLiteral("0"));
        QCOMPARE(QUrlQuery(sent[3].toObject()["query"].toString()).queryItemValue("i"), QStringLiteral("1"));
    }

    // A part gets three attempts. The third 503 ends the upload with an error, so part 1 is not
    // tried and nothing is confirmed.
    void partFailingThreeTimesFails() {
        server.inject("PUT", QStringLiteral("/upload/*"), {503, 503, 503});
        auto r = upload(bytes(524289));
        QVERIFY(!r.ok());
        QCOMPARE(r.error().description(), QStringLiteral("No network connection"));
        QCOMPARE(puts().size(), 3);
        QCOMPARE(server.journal("POST", kConfirm).size(), 0);
    }

    // Unlike a 503, a 403 is final: one PUT, no retry, and an ok outcome without a value.
    void refusedPartStopsAtOnce() {
        server.inject("PUT", QStringLiteral("/upload/*"), {403});
        auto r = upload(bytes(524289));
        QVERIFY(r.ok());
        QVERIFY(!r.value());
        QCOMPARE(puts().size(), 1);
        QCOMPARE(server.journal("POST", kConfirm).size(), 0);
    }

    void presignRefusalAndUndecodable() {
        server.inject("POST", kPresign, {400});
        auto refused = upload(bytes(10));
        QVERIFY(refused.ok());
        QVERIFY(!refused.value());
        QCOMPARE(server.journal("POST", kPresign).size(), 1);

        // Drops the refused presign, so the count of 3 below covers the broken answers alone.
        server.clearJournal();
        // Three bad answers match the three attempts; with fewer, a later attempt would get a good
        // answer and the upload would go through.
        server.control("POST", QStringLiteral("presign_garbage"), {{QStringLiteral("count"), 3}});
        auto broken = upload(bytes(10));
        QVERIFY(!broken.ok());
        QCOMPARE(broken.error().kind, ApiError::Kind::Decoding);
        QCOMPARE(server.journal("POST", kPresign).size(), 3);
    }

    void confirmWithoutThumbnail() {
        auto r = upload(bytes(100), QStringLiteral("application/pdf"));
        QVERIFY(r.ok() && r.value());
        QCOMPARE(r.value()->thumbUrl, std::nullopt);
    }

    void mediaAddressesAreFetchedFromTheServiceHost() {
        const QByteArray data = bytes(3000, 'm');
        auto r = upload(data, QStringLiteral("image/png"));
        QVERIFY(r.ok() && r.value());
        const QUrl fileUrl(r.value()->fileUrl);
        // The address handed out names the media host, which the fetch below must replace.
        QCOMPARE(fileUrl.host(), server.mediaHost());
        server.clearJournal();
        int status = 0;
        // The storage host is never reached: the request goes to "/media/" on the service host.
        QCOMPARE(get(fileUrl, &status), data);
        QCOMPARE(status, 200);
        const QJsonArray j = server.journal();
        QCOMPARE(j.size(), 1);
        // The original path is kept behind the prefix: "/x" would be asked for as "/media/x".
        QCOMPARE(j[0].toObject()["path"].toString(), QStringLiteral("/media") + fileUrl.path());
    }
};

QTEST_GUILESS_MAIN(TestUpload)
#include "tst_upload.moc"
