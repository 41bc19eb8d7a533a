/*
 * Drives two chat services, each signed in as a different user against one local test server, and
 * checks forwards, scheduled sends, photos, files, voice notes and downloads. An action usually
 * starts on a LiveChatViewModel or its attachments object, shows up in the sender's store, goes
 * out as a socket frame or an HTTP request, and is then looked for in the receiver's store. The
 * server's journal and recorded frames are inspected where the exact shape of the traffic matters.
 * init() rebuilds accounts, chat and services for every test and data row, and a test calls
 * connectBoth() before it opens a screen.
 */
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "conversation/chathistorylistcontroller.h"
#include "conversation/conversationattachments.h"
#include "conversation/livechatviewmodel.h"
#include "media/mediapaths.h"
#include "media/mediapresenter.h"
#include "media/voicerecorder.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "attachmentfixtures.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

// The conversation's attachments between two users of the live test service
// in one process: what reaches the peer, and the frames and requests on the way.
namespace {
// The server's record wraps the payload under "frame". A record without it gives an empty object,
// so the comparisons that follow fail instead of crashing.
QJsonObject sentFrame(const QJsonValue& entry) { return entry.toObject().value(QStringLiteral("frame")).toObject(); }

// Sorted so that a comparison with a sorted list of expected names is exact in both directions: a
// surplus field in the JSON fails as surely as a missing one.
QStringList sortedKeys(const QJsonObject& o) {
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

QByteArray png(int w, int h) { return AttachmentFixtures::png(w, h, Qt::darkGreen); }

// A chat the store has no list for and a chat with an empty list both come back as nullopt, so
// callers test the result before they dereference it. "Last" is the final element of the list the
// store returns for a limit of 100.
std::optional<Message> lastOf(ChatService& s, const QString& chatId) {
    const QList<Message> list = s.store().messagesOrNil(chatId, 100).value_or(QList<Message>());
    return list.isEmpty() ? std::nullopt : std::optional<Message>(list.last());
}
}  // namespace

// Each test starts from a reset server and environment, with a fresh pair of services. What lasts
// for the whole run is the started server, the clock scale and the URL opener, all set in
// initTestCase().
class TestAttachmentsLive : public QObject {
    Q_OBJECT
    TestEnv env;
    // Started once and then reset between tests, so frames and journal entries counted in a test
    // stem from that test alone.
    TestServer server;
    // Ids handed out by the server, valid for the current test only because init() signs everybody
    // in again. "direct" is the private chat between alice and bob.
    QString alice, bob, carol, direct;
    // a belongs to alice and b to bob, each with its own database file. A message found in b's
    // store therefore came through the server and not through shared storage.
    std::unique_ptr<ChatService> a, b;
    // Collects what the replaced URL opener receives; its size is how a test counts files being
    // opened.
    QList<QUrl> opened;

    // Waits for both views of the connection, the client's own flag and the server's count of one
    // open socket per user, before it loads the chat lists. Without the second check a test could
    // act before the server has registered the peer. The QTRY macros return on failure, which is
    // why this is a void function.
    void connectBoth() {
        a->connect(QString(), alice);
        b->connect(QString(), bob);
        QTRY_VERIFY(a->isConnected() && b->isConnected());
        QTRY_COMPARE(openCount(server, alice), 1);
        QTRY_COMPARE(openCount(server, bob), 1);
        QCoro::waitFor(a->fetchChats());
        QCoro::waitFor(b->fetchChats());
    }
    // The view model gets a raw pointer to the service, so it has to be gone before that service
    // is reset. The default name matches none of the users, which lets forwardFrames() recognise
    // when the screen's title was used as a fallback for an unknown author.
    std::unique_ptr<LiveChatViewModel> screen(ChatService& s, const QString& chatId,
                                              const QString& name = QStringLiteral("Opened as")) {
        return std::make_unique<LiveChatViewModel>(&s, chatId, name);
    }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        return AttachmentFixtures::writeFile(env.path(), name, bytes);
    }

private slots:
    void initTestCase() {
        // A failure here makes QtTest skip the test functions, so none of them has to check for a
        // running server.
        QVERIFY(server.start());
        Clock::setScale(0.02);
        // Replaces the opener for the whole process, so no outside application starts. Returning
        // true reports the file as opened; the URL is kept for the test to inspect.
        ChatHistoryListController::urlOpener() = [this](const QUrl& url, QString*) {
            opened << url;
            return true;
        };
    }
    // Order matters: the server is reset before the sign-ins, the ids must exist before the
    // services get their accounts, and the chat needs both ids. The language is fixed because
    // forwardFrames() compares the literal English "You".
    void init() {
        server.reset();
        env.reset();
        opened.clear();
        L10n::shared().setLanguage(QStringLiteral("en"));
        carol = SessionFixture::signIn(server, QStringLiteral("carol")).value(QStringLiteral("id")).toString();
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value(QStringLiteral("id")).toString();
        alice = SessionFixture::signIn(server, QStringLiteral("alice")).value(QStringLiteral("id")).toString();
        a = std::make_unique<ChatService>(env.path() + QStringLiteral("/alice.sqlite"));
        b = std::make_unique<ChatService>(env.path() + QStringLiteral("/bob.sqlite"));
        a->setAccountId(alice);
        b->setAccountId(bob);
        direct = idOf(createChat(server, QStringLiteral("private"), {alice, bob}));
    }
    // Runs after a failed test too. The photo editor belongs to a shared presenter that outlives
    // the test, so it is dismissed explicitly, while the services still exist. View models are
    // locals of the test functions and are already destroyed by now.
    void cleanup() {
        MediaPresenter::shared().dismissPhotoEditor();
        a.reset();
        b.reset();
    }

    // ---- forwarding

    // Who a forward names as the author, and the frame that goes out.
    void forwardFrames_data() {
        QTest::addColumn<bool>("inGroup");
        QTest::addColumn<QString>("sender");   // "alice", "bob", "carol", "zed", "-"
        QTest::addColumn<QString>("summary");  // sender summary's user name; "-": none
        QTest::addColumn<QString>("forwardedFrom");  // "-": not forwarded before
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mediaKind");  // "", "photo", "voice"
        QTest::addColumn<QString>("name");       // expected "forwarded_from_name"; "-": absent
        QTest::addColumn<QString>("id");         // expected "forwarded_from_id"; "-": absent
        // The rows pin which name wins. An earlier origin comes first, then "You" for one's own
        // message or the sender summary, then the group's member name, and last the title the
        // screen was opened with.
        QTest::newRow("peer with a sender summary") << false << "bob" << "Bobby" << "-" << "hi" << "" << "Bobby" << "bob";
        QTest::newRow("own message") << false << "alice" << "-" << "-" << "mine" << "" << "You" << "alice";
        QTest::newRow("another sender without summary") << false << "zed" << "-" << "-" << "hm" << "" << "Opened as" << "zed";
        // The earlier origin "Origin" beats the summary "Bobby", and no id goes out: sending bob's
        // id beside another person's name would credit the wrong author.
        QTest::newRow("forwarded before") << false << "bob" << "Bobby" << "Origin" << "again" << "" << "Origin" << "-";
        QTest::newRow("photo without caption") << false << "bob" << "-" << "-" << "" << "photo" << "Opened as" << "bob";
        QTest::newRow("voice note") << false << "bob" << "-" << "-" << "" << "voice" << "Opened as" << "bob";
        QTest::newRow("group member by name") << true << "carol" << "-" << "-" << "team" << "" << "carol" << "carol";
        // The member list is loaded in this row but does not contain zed, so the title is used
        // although the chat is a group. The sender's id is still sent.
        QTest::newRow("unknown group member") << true << "zed" << "-" << "-" << "team" << "" << "Opened as" << "zed";
        // With neither text nor media the frame still goes out, holding just chat_id, client_id,
        // type and the two origin fields.
        QTest::newRow("nothing but the origin") << false << "bob" << "Bobby" << "-" << "" << "" << "Bobby" << "bob";
    }
    // The message is built by hand and is not in any store, so each row controls exactly which
    // author details are known. The test then follows one forward through three stages: pending on
    // the view model, local copy in the target chat, frame at the server.
    void forwardFrames() {
        QFETCH(bool, inGroup);
        QFETCH(QString, sender);
        QFETCH(QString, summary);
        QFETCH(QString, forwardedFrom);
        QFETCH(QString, text);
        QFETCH(QString, mediaKind);
        QFETCH(QString, name);
        QFETCH(QString, id);
        // QtTest calls the data function before init() has signed anybody in, so rows carry labels
        // that are turned into ids here. "zed-id" belongs to no account.
        const QHash<QString, QString> ids{{"alice", alice}, {"bob", bob}, {"carol", carol}, {"zed", "zed-id"}};
        // Created before connectBoth() so that its chat fetch can already include the group.
        const QString group = idOf(createChat(server, QStringLiteral("group"), {alice, bob, carol}, {{"title", "Team"}}));
        connectBoth();
        const QString source = inGroup ? group : direct;
        auto vm = screen(*a, source);
        // Without this wait the row for carol could run before the names have arrived and would
        // then see the fallback title.
        if (inGroup)
            QTRY_VERIFY(!vm->list()->memberNames().isEmpty());

        Message m;
        m.id = 77;
        m.chatId = source;
        if (sender != QLatin1String("-"))
            m.senderId = ids.value(sender);
        if (summary != QLatin1String("-"))
            m.sender = MessageSender{summary, std::nullopt, std::nullopt, std::nullopt};
        if (forwardedFrom != QLatin1String("-"))
            m.forwardedFromName = forwardedFrom;
        if (!text.isEmpty())
            m.text = text;
        if (!mediaKind.isEmpty()) {
            MediaItem item;
            item.url = QStringLiteral("https://%1/files/f.bin").arg(server.mediaHost());
            item.type = mediaKind == QLatin1String("photo") ? QStringLiteral("image/jpeg") : QStringLiteral("audio/m4a");
            item.width = 640;
            item.height = 480;
            // Only the voice item gets a size, so the frame must contain "size" for voice and
            // leave it out for the photo. The duration is set to prove that a forward drops it.
            if (mediaKind == QLatin1String("voice")) {
                item.name = QStringLiteral("voice.m4a");
                item.size = 5000;
                item.duration = 3.2;
            }
            m.media = {item};
        }
        // forward() only marks the message as pending; forwardTo() picks the target, sends and
        // clears the mark before it returns.
        vm->forward(m);
        QVERIFY(vm->isForwarding());
        vm->attachments()->forwardTo(direct);
        QVERIFY(!vm->isForwarding());
        // The local copy in the target chat: mine, with the same origin, no duration.
        const std::optional<Message> copy = lastOf(*a, direct);
        // Read without waiting: the copy has to be in the store by the time forwardTo() returns.
        // Its id is negative because the server has not numbered it yet.
        QVERIFY(copy && copy->id < 0 && copy->senderId == std::optional<QString>(alice));
        QCOMPARE(copy->forwardedFromName, name == QLatin1String("-") ? std::nullopt : std::optional<QString>(name));
        QCOMPARE(copy->forwardedFromId, id == QLatin1String("-") ? std::nullopt : std::optional<QString>(ids.value(id)));
        for (const MediaItem& item : copy->media)
            QVERIFY(!item.duration);

        QTRY_COMPARE(frames(server, alice, QStringLiteral("send_message")).size(), 1);
        const QJsonObject frame = sentFrame(frames(server, alice, QStringLiteral("send_message")).first());
        // Three fields are required in every frame and the rest depend on the row. The voice row,
        // for example, expects chat_id, client_id, forwarded_from_id, forwarded_from_name, media
        // and type, and nothing else.
        QStringList expected{"chat_id", "client_id", "type"};
        if (!text.isEmpty())
            expected << "text";
        if (!mediaKind.isEmpty())
            expected << "media";
        if (name != QLatin1String("-"))
            expected << "forwarded_from_name";
        if (id != QLatin1String("-"))
            expected << "forwarded_from_id";
        expected.sort();
        QCOMPARE(sortedKeys(frame), expected);
        QCOMPARE(frame.value("chat_id").toString(), direct);
        // The pattern accepts upper-case hex digits only. QUuid::toString() yields lower case, so
        // an id taken from it unchanged would fail here.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(frame.value("client_id").toString())
                    .hasMatch());
        if (name != QLatin1String("-"))
            QCOMPARE(frame.value("forwarded_from_name").toString(), name);
        if (id != QLatin1String("-"))
            QCOMPARE(frame.value("forwarded_from_id").toString(), ids.value(id));
        if (!mediaKind.isEmpty()) {
            const QJsonObject object = frame.value("media").toArray().first().toObject();
            QVERIFY(!object.contains("duration"));
            QCOMPARE(object.value("width").toDouble(), 640.0);
            QCOMPARE(object.contains("size"), mediaKind == QLatin1String("voice"));
        }
        // The frame and the stored copy must share the client id, since that is the key under
        // which a failed send is looked up and retried.
        QCOMPARE(frame.value("client_id").toString(), copy->clientId.value_or(QString()));
    }

    // A forward reaches the peer with its origin; one made offline shows
    // failed, and a retry delivers it exactly once, origin included.
    void forwardDeliveryAndRetry() {
        connectBoth();
        auto vm = screen(*a, direct, QStringLiteral("bob"));
        Message m;
        m.id = 5;
        m.chatId = direct;
        m.senderId = bob;
        m.text = QStringLiteral("worth sharing");
        m.sender = MessageSender{QStringLiteral("Bobby"), std::nullopt, std::nullopt, std::nullopt};
        // forwardMessage() takes message and target together and skips the pending step that
        // forward() and forwardTo() go through.
        vm->attachments()->forwardMessage(m, direct);
        QTRY_VERIFY(lastOf(*b, direct) && lastOf(*b, direct)->text == m.text);
        QCOMPARE(lastOf(*b, direct)->forwardedFromName, std::optional<QString>(QStringLiteral("Bobby")));

        a->disconnect();
        QTRY_VERIFY(!a->isConnected());
        // A different text keeps this second forward apart from the first one, which bob's store
        // already holds.
        m.text = QStringLiteral("sent while offline");
        vm->attachments()->forwardMessage(m, direct);
        const std::optional<Message> copy = lastOf(*a, direct);
        QVERIFY(copy && copy->text == m.text && copy->clientId);
        const QString clientId = *copy->clientId;
        QTRY_VERIFY(a->store().failedClientIds(direct).contains(clientId));

        a->connect(QString(), alice);
        QTRY_VERIFY(a->isConnected());
        vm->list()->retry(clientId);  // the user's retry (the socket's start may have resent it too)
        QTRY_VERIFY(lastOf(*b, direct) && lastOf(*b, direct)->text == m.text);
        // Gives a possible duplicate time to arrive. Both the reconnect and the retry may send the
        // message, and counting straight after the first arrival would miss a second copy.
        QTest::qWait(300);
        const QList<Message> received = b->store().messagesOrNil(direct, 100).value_or(QList<Message>());
        QCOMPARE(std::count_if(received.cbegin(), received.cend(), [&](const Message& r) { return r.text == m.text; }), 1);
        QCOMPARE(lastOf(*b, direct)->forwardedFromName, std::optional<QString>(QStringLiteral("Bobby")));
        QTRY_VERIFY(!a->store().failedClientIds(direct).contains(clientId));
    }

    // A forward that failed in an earlier run is rebuilt from its cached copy
    // when the socket starts again, origin included.
    void forwardRebuiltInALaterRun() {
        connectBoth();
        {
            // The inner scope destroys the view model before the service it points to is reset
            // below.
            auto vm = screen(*a, direct, QStringLiteral("bob"));
            a->disconnect();
            QTRY_VERIFY(!a->isConnected());
            Message m;
            m.id = 8;
            m.chatId = direct;
            m.senderId = carol;
            m.text = QStringLiteral("from an earlier run");
            m.sender = MessageSender{QStringLiteral("Caro"), std::nullopt, std::nullopt, std::nullopt};
            vm->attachments()->forwardMessage(m, direct);
            QTRY_COMPARE(a->store().failedClientIds(direct).size(), 1);
        }
        // Stands in for a restart: everything in memory is gone and the new service opens the same
        // database file. There is no call to retry(), so the resend has to come from connecting.
        a.reset();
        a = std::make_unique<ChatService>(env.path() + QStringLiteral("/alice.sqlite"));
        a->setAccountId(alice);
        a->connect(QString(), alice);
        QTRY_VERIFY(lastOf(*b, direct) && lastOf(*b, direct)->text == QStringLiteral("from an earlier run"));
        QCOMPARE(lastOf(*b, direct)->forwardedFromName, std::optional<QString>(QStringLiteral("Caro")));
        // The origin is checked in the frame as well as at the peer, because the id is not
        // compared in bob's store. Carol is not a member of this chat, yet her id must be passed
        // on as the author's.
        const QJsonObject frame = sentFrame(frames(server, alice, QStringLiteral("send_message")).last());
        QCOMPARE(frame.value("forwarded_from_name").toString(), QStringLiteral("Caro"));
        QCOMPARE(frame.value("forwarded_from_id").toString(), carol);
    }

    // ---- scheduled send

    void scheduledBody_data() {
        QTest::addColumn<qint64>("replyId");  // 0: no reply
        QTest::addColumn<bool>("sendsReply");
        QTest::newRow("no reply") << qint64(0) << false;
        QTest::newRow("reply to a stored message") << qint64(9) << true;
        // Negative ids exist only locally, so the server could not resolve such a reply. The
        // message is still scheduled, just without reply_to_message_id.
        QTest::newRow("reply to an unsent message") << qint64(-4) << false;
    }
    void scheduledBody() {
        QFETCH(qint64, replyId);
        QFETCH(bool, sendsReply);
        connectBoth();
        auto vm = screen(*a, direct);
        const QString path = QStringLiteral("/api/chats/") + direct + QStringLiteral("/scheduled");
        vm->sendLater();
        QVERIFY(vm->showSchedulePicker());
        // The picker proposes one hour from now and allows nothing earlier than one minute from
        // now. Two seconds of tolerance cover the time between setting the value and reading the
        // clock here.
        QVERIFY(qAbs(vm->scheduleDate().secsTo(QDateTime::currentDateTimeUtc().addSecs(3600))) <= 2);
        QVERIFY(qAbs(vm->attachments()->scheduleMinimum().secsTo(QDateTime::currentDateTimeUtc().addSecs(60))) <= 2);
        // Spaces only: the sheet closes, nothing is asked.
        vm->setInputText(QStringLiteral("   "));
        vm->attachments()->scheduleCurrentMessage();
        QVERIFY(!vm->showSchedulePicker());
        // Proving that nothing was sent needs a pause; an immediate look at the journal would pass
        // even if a request were on its way.
        QTest::qWait(100);
        QVERIFY(server.journal("POST", path).isEmpty());

        vm->sendLater();
        // The extra 345 ms must not reach the server: the pattern for send_at below accepts whole
        // seconds in UTC and no fraction.
        vm->setScheduleDate(QDateTime::currentDateTimeUtc().addSecs(7200).addMSecs(345));
        if (replyId) {
            Message target;
            target.id = replyId;
            target.chatId = direct;
            target.senderId = bob;
            target.text = QStringLiteral("earlier");
            vm->reply(target);
        }
        // The padding checks trimming: the body must carry "see you then" without the outer
        // spaces.
        vm->setInputText(QStringLiteral("  see you then  "));
        vm->attachments()->scheduleCurrentMessage();
        // Cleared before the service answers.
        QVERIFY(!vm->showSchedulePicker());
        QCOMPARE(vm->inputText(), QString());
        // Back to "plain" also in the reply row, so the next message typed does not inherit the
        // reply.
        QCOMPARE(vm->mode(), QStringLiteral("plain"));
        QTRY_COMPARE(server.journal("POST", path).size(), 1);
        const QJsonObject body =
            QJsonDocument::fromJson(SessionFixture::body(server.journal("POST", path).first().toObject())).object();
        QStringList expected{"client_id", "send_at", "text"};
        if (sendsReply)
            expected << "reply_to_message_id";
        expected.sort();
        QCOMPARE(sortedKeys(body), expected);
        QCOMPARE(body.value("text").toString(), QStringLiteral("see you then"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(body.value("send_at").toString())
                    .hasMatch());
        QVERIFY(!body.value("client_id").toString().isEmpty());
        if (sendsReply)
            QCOMPARE(body.value("reply_to_message_id").toInteger(), replyId);
        // Leaves time for the answer to be handled. A refusal would show an alert and put the text
        // back, and both are ruled out next.
        QTest::qWait(100);
        QCOMPARE(vm->infoMessage(), QString());  // accepted: nothing shown
        QCOMPARE(vm->inputText(), QString());
    }

    // Delivered by the service (on request here); a refused one gives the
    // text and reply back with the alert, unless something new was typed.
    void scheduledDeliveryAndRefusal() {
        connectBoth();
        auto vm = screen(*a, direct);
        vm->setInputText(QStringLiteral("later for real"));
        vm->attachments()->scheduleCurrentMessage();
        QJsonArray scheduled;
        // The assignment sits inside the condition so that every poll asks the server again; a
        // list fetched once would not change while waiting.
        QTRY_VERIFY((scheduled = server.control("GET", QStringLiteral("messaging/scheduled"))
                                     .value("scheduled")
                                     .toArray())
                        .size() == 1);
        // Delivers by id at once, as the test cannot wait for the scheduled time itself.
        server.control("POST", QStringLiteral("messaging/scheduled/deliver"),
                       {{"id", scheduled.first().toObject().value("id").toString()}});
        QTRY_VERIFY(lastOf(*b, direct) && lastOf(*b, direct)->text == QStringLiteral("later for real"));

        const QString path = QStringLiteral("/api/chats/") + direct + QStringLiteral("/scheduled");
        Message target;
        target.id = 12;
        target.chatId = direct;
        target.senderId = bob;
        target.text = QStringLiteral("question");
        LogCapture log;
        server.inject("POST", path, {500});
        vm->reply(target);
        vm->setInputText(QStringLiteral("answer later"));
        vm->attachments()->scheduleCurrentMessage();
        // Empty first and filled again after the refusal, so the text found below was restored and
        // not merely left in place.
        QCOMPARE(vm->inputText(), QString());
        QTRY_COMPARE(vm->infoMessage(), L10n::shared().localized(QStringLiteral("schedule_failed")));
        QCOMPARE(vm->inputText(), QStringLiteral("answer later"));
        QCOMPARE(vm->mode(), QStringLiteral("replying"));
        QCOMPARE(vm->replyingTo()->id, 12);
        QVERIFY(log.contains(QStringLiteral("ui"), QtCriticalMsg, QStringLiteral("scheduleMessage: failed")));
        // Clears the alert; otherwise the wait for the same message in the next part would succeed
        // at once on the old one.
        vm->dismissInfo();

        // Something new typed meanwhile stays.
        server.inject("POST", path, {500}, 300);
        // The composer still holds "answer later" and the reply restored by the first refusal, so
        // this sends them a second time. The new words are set right after, before the event loop
        // can process the refusal.
        vm->attachments()->scheduleCurrentMessage();
        vm->setInputText(QStringLiteral("new words"));
        QTRY_COMPARE(vm->infoMessage(), L10n::shared().localized(QStringLiteral("schedule_failed")));
        QCOMPARE(vm->inputText(), QStringLiteral("new words"));
    }

    // ---- photos, files and voice notes to the peer

    void photoFileAndVoiceReachThePeer() {
        connectBoth();
        auto vm = screen(*a, direct);
        ConversationAttachments& attachments = *vm->attachments();

        // A photo through the dialog's result and the editor.
        const QString picture = writeFile(QStringLiteral("p.png"), png(320, 200));
        // Picking a photo opens the editor and does not send yet; the upload starts with the
        // editor's send().
        attachments.photosPicked({QUrl::fromLocalFile(picture)});
        QTRY_VERIFY(attachments.isEditing());
        MediaPresenter::shared().editor()->send();
        QTRY_VERIFY(lastOf(*b, direct) && !lastOf(*b, direct)->media.isEmpty());
        const Message photo = *lastOf(*b, direct);
        // A PNG goes in and a JPEG arrives, with the 320 x 200 pixels unchanged because the
        // picture was not edited.
        QCOMPARE(photo.media[0].type, QStringLiteral("image/jpeg"));
        QCOMPARE(QSize(int(photo.media[0].width.value_or(0)), int(photo.media[0].height.value_or(0))), QSize(320, 200));

        // A 1 MiB file with the composer's text as caption.
        QByteArray mebibyte(1 << 20, '\0');
        // Fills the file with a repeating pattern of 251 different byte values instead of zeros:
        // index 9, for instance, gives 279 % 251 = 28. The largest product, 1048575 * 31, still
        // fits in an int.
        for (int i = 0; i < mebibyte.size(); ++i)
            mebibyte[i] = char(i * 31 % 251);
        vm->setInputText(QStringLiteral("the data"));
        QVERIFY(QCoro::waitFor(attachments.sendPickedFile(QUrl::fromLocalFile(writeFile(QStringLiteral("data.bin"), mebibyte)))));
        // The chat's last message is the photo until the file arrives, so the wait looks for the
        // name. value(0) returns an empty item when a message has no media, where operator[] would
        // be out of range.
        QTRY_VERIFY(lastOf(*b, direct)->media.value(0).name == std::optional<QString>(QStringLiteral("data.bin")));
        const Message file = *lastOf(*b, direct);
        QCOMPARE(file.media[0].size, std::optional<qint64>(1 << 20));
        QCOMPARE(file.text, std::optional<QString>(QStringLiteral("the data")));

        // A voice note recorded from the test source.
        MediaSettings::setAudioSource(QStringLiteral("audiotestsrc is-live=true wave=sine"));
        // Grants the microphone at once, so the recording does not depend on a system prompt
        // nobody could answer.
        attachments.permission = []() -> QCoro::Task<bool> { co_return true; };
        vm->startRecording();
        QTRY_VERIFY(attachments.recorder()->isRecording());
        // About 1.5 s of sound. The bounds below, at least 1 s and under 5 s, leave room for the
        // recorder's start and stop delays.
        QTest::qWait(1500);
        attachments.sendRecording();
        // Recording has to be finished, uploaded and delivered first, so this waits up to 10 s
        // instead of the macro's default of 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(lastOf(*b, direct)->media.value(0).name == std::optional<QString>(QStringLiteral("voice.m4a")),
                                 10000);
        const Message voice = *lastOf(*b, direct);
        QVERIFY(voice.media[0].duration.value_or(0) >= 1.0);
        QVERIFY(voice.media[0].duration.value_or(0) < 5.0);
        QVERIFY(voice.media[0].size.value_or(0) > 0);
    }

    // A failed download raises one alert (in the list that started it);
    // "retry" fetches the file and opens it.
    void failedDownloadRetry() {
        connectBoth();
        // A PDF by content as by name: only such a file opens directly.
        const QByteArray content = QByteArray("%PDF-1.4\n") + QByteArray(40000, 'd');
        auto sender = screen(*a, direct);
        QVERIFY(QCoro::waitFor(sender->attachments()->sendPickedFile(
            QUrl::fromLocalFile(writeFile(QStringLiteral("notes.pdf"), content)))));
        QTRY_VERIFY(lastOf(*b, direct) && !lastOf(*b, direct)->media.isEmpty());
        const QString url = lastOf(*b, direct)->media[0].url;

        auto reader = screen(*b, direct);
        // A second screen on the same service, showing another chat. It shares the service with
        // the reader but did not start the download, so it must stay silent.
        auto elsewhere = screen(*b, idOf(createChat(server, QStringLiteral("private"), {bob, carol})));
        QSignalSpy alerts(reader->list(), &ChatHistoryListController::downloadErrorChanged);
        QSignalSpy otherAlerts(elsewhere->list(), &ChatHistoryListController::downloadErrorChanged);
        // Limits this one path to 1000 bytes of the 40009 in the file, so the download breaks off
        // partway.
        server.control("POST", QStringLiteral("media/behaviour"),
                       {{"path", QStringLiteral("/media") + QUrl(url).path()}, {"send_bytes", 1000}});
        // fileTapped() takes a row index, so the message has to be in the list before row 0 can be
        // tapped.
        QTRY_COMPARE(reader->list()->count(), 1);
        reader->list()->fileTapped(0);
        QTRY_COMPARE(alerts.size(), 1);
        QCOMPARE(reader->list()->downloadError().value("name").toString(), QStringLiteral("notes.pdf"));
        QVERIFY(otherAlerts.isEmpty());
        QVERIFY(opened.isEmpty());

        // The limit has to be lifted before the retry, or the second download would break off in
        // the same way.
        server.control("POST", QStringLiteral("media/behaviour/clear"));
        reader->list()->retryDownload();
        QTRY_COMPARE(opened.size(), 1);
        QFile got(opened.first().toLocalFile());
        QVERIFY(got.open(QIODevice::ReadOnly));
        // Compares the whole content, which also shows that nothing of the broken first attempt
        // ended up in the file.
        QCOMPARE(got.readAll(), content);
        QCOMPARE(alerts.size(), 2);  // only closed
        // Downloaded: a tap opens it again, without fetching.
        reader->list()->fileTapped(0);
        // Checked without waiting: the file is already on disk, so the tap has to open it before
        // fileTapped() returns.
        QCOMPARE(opened.size(), 2);
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestAttachmentsLive)
#include "tst_attachmentslive.moc"
