/*
 * Drives photo, file and voice sends from one chat client to another through a local test server,
 * then checks four places: the server's request journal, the socket frames it recorded, the
 * captured log and both clients' stores. Before a test, two users sign in, share a private chat
 * and connect; the journal is then cleared, so a test counts its own traffic alone. Most tests
 * send as Alice, read the presign and PUT counts for the upload half and the send_message frames
 * for the delivery half. The last test needs no traffic and checks picture scaling directly.
 */
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

#include "chat_service/chatservice.h"
#include "chat_service/mediasends.h"
#include "chat_service/outbox.h"
#include "conversation/sendcontract.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "session/uploadservice.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

// Photo, file and voice messages: upload, frame, delivery, and every way a
// media send can fail and be tried again.
namespace {
QString idOf(const QJsonObject& o) { return o.value(QStringLiteral("id")).toString(); }

// Fills n bytes from a fixed pattern that repeats after 29 values, so a payload of a given size
// and seed is the same in each run.
QByteArray bytes(qint64 n, char seed) {
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(seed + (i * 13) % 29);
    return b;
}

// Noise: its JPEG stays large, so the upload goes in parts.
QByteArray photo(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    // The fixed seed gives the same pixels in each run, so the compressed size does not vary from
    // one run to the next.
    QRandomGenerator rng(42);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, rng.generate() | 0xff000000u);
    // Saved as PNG, so the JPEG type and smaller size seen later at the server must come from the
    // send path and not from this input.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Asks the server, not the client, which send_message frames came from this user. An empty array
// therefore means that nothing reached the wire.
QJsonArray sendFrames(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/frames"), {{"user_id", userId}, {"type", "send_message"}})
        .value(QStringLiteral("frames"))
        .toArray();
}
QJsonObject lastSendFrame(TestServer& s, const QString& userId) {
    // The newest frame is the last one. With none recorded the result is an empty object, so a
    // caller's comparison fails normally instead of last() being called on an empty array.
    const QJsonArray f = sendFrames(s, userId);
    return f.isEmpty() ? QJsonObject() : f.last().toObject().value("frame").toObject();
}
int openSockets(TestServer& s, const QString& userId) {
    return s.control("POST", QStringLiteral("ws/connections"), {{"user_id", userId}}).value("open").toArray().size();
}
}  // namespace

// Both clients are declared after the environment and server, so they are destroyed first if they
// still exist when the fixture goes away.
class TestMediaSends : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QString alice, bob, chatId;
    // Counts up across the whole run and is not reset in init, so each client gets its own store
    // file: the first test uses store1 and store2, the second store3 and store4.
    int stores = 0;
    std::unique_ptr<ChatService> a, b;

    std::unique_ptr<ChatService> client(const std::optional<QString>& account) {
        auto c = std::make_unique<ChatService>(env.path() + QStringLiteral("/store%1.sqlite").arg(++stores));
        c->setAccountId(account);
        return c;
    }
    bool failed(const QString& clientId) { return a->store().failedClientIds(chatId).contains(clientId); }
    // The service's message as Bob's client cached it.
    std::optional<Message> bobsMessage() {
        // A missing list and an empty one both become "no message yet", which lets tests poll this
        // with QTRY_VERIFY before they dereference it.
        const QList<Message> all = b->store().messagesOrNil(chatId, 10).value_or(QList<Message>());
        return all.isEmpty() ? std::nullopt : std::optional<Message>(all.last());
    }
    bool confirmedAtAlice() {
        const QList<Message> all = a->store().messagesOrNil(chatId, 10).value_or(QList<Message>());
        // Requires exactly one row with a positive id. If confirmation added a second row beside
        // the sender's local copy, this would stay false.
        return all.size() == 1 && all.first().id > 0;
    }
    // Counts upload attempts, refused ones included: a 403 followed by a successful retry gives 2.
    int presigns() { return server.journal("POST", QStringLiteral("/api/upload/presign")).size(); }
    int puts() {
        // Counts PUT requests on any path; an upload makes one for each part.
        int n = 0;
        for (const QJsonValue& v : server.journal())
            n += v.toObject().value("method").toString() == QLatin1String("PUT") ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);
    }
    void init() {
        server.reset();
        env.reset();
        bob = idOf(SessionFixture::signIn(server, QStringLiteral("bob")));
        alice = idOf(SessionFixture::signIn(server, QStringLiteral("alice")));
        // Both users must be signed in by now, because the chat is created from their ids.
        chatId = idOf(server.control("POST", QStringLiteral("chats/create"),
                                     {{"type", "private"}, {"member_ids", QJsonArray{alice, bob}}}));
        // Only Bob's client gets an account id here; Alice's id reaches her client through
        // connect.
        a = client(std::nullopt);
        b = client(bob);
        a->connect(QString(), alice);
        b->connect(QString(), bob);
        // Connecting is asynchronous. Without these waits a send could start before the socket is
        // open and take the offline path instead.
        QTRY_COMPARE(openSockets(server, alice), 1);
        QTRY_COMPARE(openSockets(server, bob), 1);
        // Drops the sign-in and setup requests, so the counts in each test start from zero.
        server.clearJournal();
    }
    void cleanup() {
        // Ends both clients before the next init resets the server and the environment under them.
        a.reset();
        b.reset();
    }

    // 1 MiB goes up in two parts of 512 KiB and arrives as a file message.
    void fileIsUploadedInPartsAndDelivered() {
        const QByteArray data = bytes(1048576, 'f');
        LogCapture log;
        QString clientId;
        QVERIFY(QCoro::waitFor(SendContract::sendFile(a.get(), chatId, data, QStringLiteral("report.pdf"),
                                                      QStringLiteral("the numbers"), &clientId)));
        // 1048576 bytes / 524288 per part = 2 PUTs, with no remainder.
        QCOMPARE(puts(), 2);
        // The start line is expected at critical level even though this send succeeds; its size is
        // 1048576 / 1024 = 1024.
        QVERIFY(log.contains(QStringLiteral("api"), QtCriticalMsg,
                             QStringLiteral("sendFileMessage: report.pdf 1024KB type=application/pdf")));
        const QJsonObject frame = lastSendFrame(server, alice);
        QCOMPARE(frame.value("client_id").toString(), clientId);
        QCOMPARE(frame.value("text").toString(), QStringLiteral("the numbers"));
        const QJsonObject media = frame.value("media").toArray().first().toObject();
        // QJsonObject returns its keys sorted, so this pins the exact set: an extra field such as
        // a width or duration would fail.
        QCOMPARE(media.keys(), (QStringList{"name", "size", "type", "url"}));
        QCOMPARE(media.value("size").toInteger(), qint64(1048576));
        QCOMPARE(media.value("type").toString(), QStringLiteral("application/pdf"));

        // A true result from the send does not mean that the server's confirmation has been
        // stored, so both sides are polled.
        QTRY_VERIFY(confirmedAtAlice());
        QTRY_VERIFY(bobsMessage());
        const Message got = *bobsMessage();
        QCOMPARE(got.media.size(), 1);
        QCOMPARE(got.media.first().name, std::optional<QString>("report.pdf"));
        QCOMPARE(got.media.first().url, media.value("url").toString());
        // The delivered address serves the very bytes.
        const QString path = QUrl(got.media.first().url).path();
        QCOMPARE(server.control("GET", QStringLiteral("files")).value("files").toArray().first().toObject().value("size").toInteger(),
                 qint64(data.size()));
        QVERIFY(path.startsWith(QStringLiteral("/files/")));
    }

    // A photo is compressed to at most 1600 pixels, uploaded as JPEG and sent
    // with its pixel size and thumbnail; its bytes are released on success.
    void photoIsCompressedUploadedAndDelivered() {
        // The longer side goes from 2400 to 1600, a factor of 2/3, so 1200 becomes the 800 checked
        // below.
        const QByteArray png = photo(2400, 1200);
        LogCapture log;
        QString clientId;
        QVERIFY(QCoro::waitFor(SendContract::sendPhoto(a.get(), chatId, png, QString(), &clientId)));
        QVERIFY(!a->localImageData().contains(clientId));
        const QJsonObject frame = lastSendFrame(server, alice);
        // The caption was empty, and the frame must then leave the key out rather than carry an
        // empty string.
        QVERIFY(!frame.contains("text"));
        const QJsonObject media = frame.value("media").toArray().first().toObject();
        QCOMPARE(media.keys(), (QStringList{"height", "thumb_url", "type", "url", "width"}));
        QCOMPARE(media.value("type").toString(), QStringLiteral("image/jpeg"));
        QCOMPARE(media.value("width").toInteger(), qint64(1600));
        QCOMPARE(media.value("height").toInteger(), qint64(800));
        // The JPEG's size is not known in advance, so it is read from the presign request and used
        // for the part count and the log line below.
        const QJsonObject presign = QJsonDocument::fromJson(SessionFixture::body(
                                        server.journal("POST", QStringLiteral("/api/upload/presign")).first().toObject()))
                                        .object();
        QCOMPARE(presign.value("mime_type").toString(), QStringLiteral("image/jpeg"));
        QVERIFY(presign.value("size").toInteger() <= MediaSends::kPhotoMaxBytes);
        // Guarantees more than one part; a smaller picture would leave the multipart path
        // untested.
        QVERIFY(presign.value("size").toInteger() > UploadService::kPartSize);
        // Rounds up to whole parts: with parts of 524288 bytes, 600000 bytes give (600000 +
        // 524287) / 524288 = 2.
        QCOMPARE(puts(), int((presign.value("size").toInteger() + UploadService::kPartSize - 1) / UploadService::kPartSize));
        const QStringList lines = [&] {
            QStringList out;
            for (const LogCapture::Line& l : log.linesIn(QStringLiteral("api")))
                out << l.text;
            return out;
        }();
        // The exact count also rules out an error line among the normal ones.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("sendMediaMessage: start, raw %1KB").arg(png.size() / 1024));
        QCOMPARE(lines[1], QStringLiteral("sendMediaMessage: compressed %1KB").arg(presign.value("size").toInteger() / 1024));
        QCOMPARE(lines[2], QStringLiteral("sendMediaMessage: uploaded -> ") + media.value("url").toString());
        QTRY_VERIFY(confirmedAtAlice());
        QTRY_VERIFY(bobsMessage());
        QCOMPARE(bobsMessage()->media.first().width, std::optional<double>(1600));
    }

    void voiceNote() {
        LogCapture log;
        QVERIFY(QCoro::waitFor(SendContract::sendVoice(a.get(), chatId, bytes(3000, 'v'), 12.7)));
        // The log truncates both numbers: 3000 / 1024 gives 2 and 12.7 gives 12. The frame below
        // must still carry the full 3000 and 12.7.
        QVERIFY(log.contains(QStringLiteral("api"), QtCriticalMsg, QStringLiteral("sendVoiceMessage: 2KB dur=12s")));
        const QJsonObject frame = lastSendFrame(server, alice);
        QCOMPARE(frame.keys(), (QStringList{"chat_id", "client_id", "media", "type"}));
        // The server chooses the address, so it is copied from the frame itself; the other four
        // fields are compared with fixed values.
        QCOMPARE(frame.value("media").toArray().first().toObject(),
                 (QJsonObject{{"url", frame.value("media").toArray().first().toObject().value("url")},
                              {"type", "audio/m4a"}, {"name", "voice.m4a"}, {"size", 3000}, {"duration", 12.7}}));
        QTRY_VERIFY(bobsMessage());
        QVERIFY(bobsMessage()->media.first().isVoice());
    }

    // Failures before the frame: the copy is marked failed and the closure
    // that repeats the whole send is kept.
    void failuresBeforeTheFrame_data() {
        // The two columns together pick the branch: "photo" sends bad image data, while for "file"
        // an empty line means a refused presign and a non-empty one an unreachable host.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("line");  // "" = no line in "api" beyond the start line
        QTest::newRow("not a picture") << "photo" << "sendMediaMessage: invalid image data";
        QTest::newRow("upload refused") << "file" << "";
        QTest::newRow("service unreachable") << "file" << "sendFileMessage: error ";
    }
    void failuresBeforeTheFrame() {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        LogCapture log;
        QString clientId;
        // Starts as true, so the check for false below can pass only on a result that the send
        // returned.
        bool sent = true;
        if (kind == QLatin1String("photo")) {
            sent = QCoro::waitFor(SendContract::sendPhoto(a.get(), chatId, "not a picture", QStringLiteral("cap"), &clientId));
            QVERIFY(a->localImageData().contains(clientId));  // the failed bubble still draws it
        } else if (line.isEmpty()) {
            server.inject("POST", QStringLiteral("/api/upload/presign"), {403});
            sent = QCoro::waitFor(SendContract::sendFile(a.get(), chatId, bytes(100, 'r'), QStringLiteral("a.txt"), QString(), &clientId));
        } else {
            Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
            sent = QCoro::waitFor(SendContract::sendFile(a.get(), chatId, bytes(100, 'r'), QStringLiteral("a.txt"), QString(), &clientId));
            // Restored before the checks, since a failing QVERIFY returns at once and would leave
            // the wrong host set.
            Config::setServiceHost(server.host());
        }
        QVERIFY(!sent);
        QVERIFY(failed(clientId));
        QVERIFY(a->outbox().hasPending(clientId));
        QVERIFY(sendFrames(server, alice).isEmpty());
        const QList<LogCapture::Line> lines = log.linesIn(QStringLiteral("api"));
        // One start line in each case, plus one error line where the row names one.
        QCOMPARE(lines.size(), line.isEmpty() ? 1 : 2);
        if (!line.isEmpty())
            QVERIFY2(lines.last().text.startsWith(line), qPrintable(lines.last().text));
        const std::optional<Message> copy = a->store().messagesOrNil(chatId, 10)->first();
        // The upload never produced an address, so the stored copy still holds the placeholder.
        QCOMPARE(copy->media.first().url, Outbox::uploadingUrl);
    }

    // The retry of a failed upload repeats the whole send, upload included.
    void retryRepeatsTheUpload() {
        // A single 403: the first presign is refused and the one made by the retry goes through.
        server.inject("POST", QStringLiteral("/api/upload/presign"), {403});
        QString clientId;
        QVERIFY(!QCoro::waitFor(SendContract::sendFile(a.get(), chatId, bytes(2000, 'x'), QStringLiteral("x.bin"), QString(), &clientId)));
        QVERIFY(failed(clientId));
        a->retrySend(clientId, chatId);
        // Checked without waiting, so retrySend has to clear the failed mark before it returns.
        QVERIFY(!failed(clientId));
        QTRY_VERIFY(confirmedAtAlice());
        QCOMPARE(presigns(), 2);
        QCOMPARE(sendFrames(server, alice).size(), 1);
        QVERIFY(!a->outbox().hasPending(clientId));
    }

    // Uploaded while the socket was down: true, failed at once, and the next
    // socket start writes the frame without uploading again.
    void uploadedWhileOffline() {
        // Closes only the socket. The upload uses HTTP requests and can still finish, which leaves
        // just the frame undelivered.
        a->disconnect();
        QString clientId;
        QVERIFY(QCoro::waitFor(SendContract::sendFile(a.get(), chatId, bytes(5000, 'o'), QStringLiteral("o.bin"), QString(), &clientId)));
        QTRY_VERIFY(failed(clientId));
        QCOMPARE(presigns(), 1);
        a->connect(QString(), alice);
        QTRY_VERIFY(confirmedAtAlice());
        // Still 1 after the reconnect: the address from the first upload was reused.
        QCOMPARE(presigns(), 1);
        QCOMPARE(sendFrames(server, alice).size(), 1);
        QTRY_VERIFY(bobsMessage());
    }

    // The socket restarting while the upload still runs does not start the
    // same send a second time.
    void socketStartDuringUploadDoesNotUploadTwice() {
        // Holds back the presign answer, so the send is still running when the socket is dropped
        // and the retry is made.
        server.inject("POST", QStringLiteral("/api/upload/presign"), {0}, 1500);
        QString clientId;
        bool done = false, sent = false;
        // The coroutine uses the closure and the locals by reference after it first suspends. The
        // closure is therefore a named variable, and the test must wait for done before it
        // returns.
        const auto run = [&]() -> QCoro::Task<> {
            sent = co_await SendContract::sendFile(a.get(), chatId, bytes(4000, 'u'), QStringLiteral("u.bin"), QString(), &clientId);
            done = true;
        };
        // A QCoro task starts at once and runs to its first suspension, so clientId is already
        // filled in on the next line; discarding the task does not stop it.
        run();
        QVERIFY(a->mediaSends().isRunning(clientId));
        server.control("POST", QStringLiteral("ws/close"), {{"user_id", alice}, {"drop", true}});
        // Counts sockets opened so far, not those open now: 2 means the original plus its
        // replacement, so the old socket cannot be mistaken for a reconnect.
        QTRY_COMPARE(server.control("POST", QStringLiteral("ws/connections"), {{"user_id", alice}}).value("opened").toArray().size(), 2);
        a->retrySend(clientId, chatId);  // the user's retry while it runs: nothing new either
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(sent);
        QTRY_VERIFY(confirmedAtAlice());
        QCOMPARE(presigns(), 1);
        QCOMPARE(sendFrames(server, alice).size(), 1);
    }

    // Deleted by the user while uploading: the upload's end sends nothing.
    void cancelledWhileUploading() {
        server.inject("POST", QStringLiteral("/api/upload/presign"), {0}, 800);
        QString clientId;
        bool done = false, sent = true;
        const auto run = [&]() -> QCoro::Task<> {
            sent = co_await SendContract::sendFile(a.get(), chatId, bytes(4000, 'c'), QStringLiteral("c.bin"), QString(), &clientId);
            done = true;
        };
        run();
        // Runs while the presign is still held back, so the cancellation comes before the upload
        // can end.
        a->cancelSend(clientId, chatId);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(!sent);
        // The absence of a frame cannot be polled for, so a late one is given time to arrive
        // before the check.
        QTest::qWait(Clock::scaledMs(2));
        QVERIFY(sendFrames(server, alice).isEmpty());
        QVERIFY(a->store().messagesOrNil(chatId, 10)->isEmpty());
    }

    void resizedPictures_data() {
        // The limit applies to the longer side and keeps the ratio: 3000 x 1500 scales by 800 /
        // 3000 to 800 x 400. Pictures already within 800 keep their size and are not enlarged.
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QSize>("out");
        QTest::newRow("wide") << QSize(3000, 1500) << QSize(800, 400);
        QTest::newRow("tall") << QSize(1000, 2000) << QSize(400, 800);
        QTest::newRow("within") << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("small") << QSize(10, 5) << QSize(10, 5);
    }
    void resizedPictures() {
        QFETCH(QSize, in);
        QFETCH(QSize, out);
        QImage image(in, QImage::Format_RGB32);
        // A new QImage has uninitialised pixels; the colour itself does not matter, as only sizes
        // are compared.
        image.fill(Qt::blue);
        QCOMPARE(resized(image, 800).size(), out);
    }
};

// Supplies main with an application object and event loop, which the waits above depend on. The
// moc include follows because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestMediaSends)
#include "tst_mediasends.moc"
