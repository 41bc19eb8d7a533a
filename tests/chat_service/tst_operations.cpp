/*
 * Runs two ChatService instances, one for alice and one for bob, against a TestServer that is
 * started once for the class. A test usually calls an operation on alice's service and compares
 * the returned value and her local rows with what the server recorded and stored, and in some
 * cases with what bob's service shows. Accounts, chats and services are rebuilt before each test,
 * and the recorded requests are cleared at the end of that set-up, so counts start from zero.
 * Service delays run on a scaled clock, while times sent to the server are real ones.
 */
#include <QSignalSpy>
#include <QtTest>

#include "chat_model/chatordering.h"
#include "chat_service/chatservice.h"
#include "chat_service/messageoperations.h"
#include "conversation/sendcontract.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"
#include "chatservicefixture.h"

// Message, call, chat and folder operations of the chat service against the
// live test service, seen from both sides.
namespace {
using ChatControls::idOf;

QJsonArray framesOf(TestServer& s, const QString& userId, const QString& type) {
    return ChatControls::frames(s, userId, type);
}
// A recorded entry wraps the sent JSON under "frame" and keeps its arrival time beside it under
// "time". An index past the end gives an empty object, so a missing frame fails the comparison
// instead of crashing.
QJsonObject frameAt(const QJsonArray& frames, int i) { return frames.at(i).toObject().value("frame").toObject(); }
int openSockets(TestServer& s, const QString& userId) { return ChatControls::openCount(s, userId); }
// Asks the server for its chats on each call, so the result is the state at that moment and not a
// cached one. An unknown id gives an empty object.
QJsonObject serverChat(TestServer& s, const QString& chatId) {
    for (const QJsonValue& v : s.control("GET", QStringLiteral("chats")).value("chats").toArray())
        if (v.toObject().value("id").toString() == chatId)
            return v.toObject();
    return {};
}
// Holds the settings one member has for a chat, such as "archived_at" or "last_read_id". The
// result is empty when the user is not a member and also when the chat itself is not found.
QJsonObject serverMember(TestServer& s, const QString& chatId, const QString& userId) {
    for (const QJsonValue& v : serverChat(s, chatId).value("members").toArray())
        if (v.toObject().value("user_id").toString() == userId)
            return v.toObject();
    return {};
}
// Takes the newest matching request, so a test may send several to one path and check each right
// after its call. No request and a body that is not a JSON object both give an empty object.
QJsonObject lastBody(TestServer& s, const QByteArray& method, const QString& path) {
    const QJsonArray j = s.journal(method, path);
    if (j.isEmpty())
        return {};
    return QJsonDocument::fromJson(SessionFixture::body(j.last().toObject())).object();
}
// Keeps the order of the rows, so comparing the result checks sorting as well as membership.
QStringList ids(const QList<ChatListItem>& rows) {
    QStringList out;
    for (const ChatListItem& c : rows)
        out << c.id;
    return out;
}
// Joins id and position, for example "f1@0", so one comparison covers both the order of the list
// and the position stored in each folder.
QStringList folderIds(const QList<ChatFolder>& folders) {
    QStringList out;
    for (const ChatFolder& f : folders)
        out << f.id + QLatin1Char('@') + QString::number(f.position);
    return out;
}
// The pointer leads into the list passed in and is valid only as long as that list. The tests
// therefore use it within the expression that made the call. Null means that no row has the id.
const ChatListItem* rowIn(const QList<ChatListItem>& rows, const QString& id) {
    for (const ChatListItem& c : rows)
        if (c.id == id)
            return &c;
    return nullptr;
}
}  // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it. A slot whose
// name ends in _data fills the table for the slot of the same name without that ending.
class TestOperations : public QObject {
    Q_OBJECT
    TestEnv env;
    // Started once in initTestCase and only reset between tests, so its host stays the one that
    // unreachable puts back.
    TestServer server;
    // Server-side ids, assigned anew by init for each test.
    QString alice, bob, chatId, groupId;
    // Counts up over the whole run and is not reset by init, so no store file name is used twice.
    int stores = 0;
    // Alice's service is a and bob's is b. Both exist only between init and cleanup.
    std::unique_ptr<ChatService> a, b;
    // Writes down the call events that reach bob's service as strings. The service gets a plain
    // pointer to it, so cleanup destroys the service while this object still exists.
    FakeCallReceiver bobCalls;

    // Gives each service a cache file of its own: the first test uses store1 and store2, the
    // second store3 and store4. What bob's store contains has therefore come through the server
    // and not through a file shared with alice.
    std::unique_ptr<ChatService> client(const std::optional<QString>& account) {
        auto c = std::make_unique<ChatService>(env.path() + QStringLiteral("/store%1.sqlite").arg(++stores));
        c->setAccountId(account);
        return c;
    }
    // Runs a request while the service cannot be reached (a request error).
    template <class Task>
    auto unreachable(Task task) {
        // The host is a global setting, so both services see the swap. The task comes in as a
        // callable because the request must start after this line; a coroutine started earlier
        // could already have used the real host.
        Config::setServiceHost(QStringLiteral("127.0.0.1:1"));
        // Blocks in an event loop until the coroutine is done, so the real host returns only after
        // the request has failed.
        auto result = QCoro::waitFor(task());
        Config::setServiceHost(server.host());
        return result;
    }
    // Creates the chat through the server's control channel, without either service taking part.
    // The type and members are inserted after the extra keys and so win over entries of the same
    // name.
    QJsonObject createChat(const QString& type, const QStringList& members, const QJsonObject& extra = {}) {
        QJsonObject body = extra;
        body.insert("type", type);
        body.insert("member_ids", QJsonArray::fromStringList(members));
        return server.control("POST", QStringLiteral("chats/create"), body);
    }

private slots:
    // A failed check here makes Qt Test skip all the tests of the class, which is wanted as none
    // can run without the server.
    void initTestCase() {
        QVERIFY(server.start());
        // At 0.05 a delay of 2 s lasts 100 ms. Tests name delays in unscaled seconds through
        // Clock::scaledMs, so changing the scale needs no other edit.
        Clock::setScale(0.05);
    }
    // The order matters: the server is reset before the sign-ins, the chats need the user ids, and
    // the services connect and fetch only once the chats exist.
    void init() {
        server.reset();
        env.reset();
        bob = idOf(SessionFixture::signIn(server, QStringLiteral("bob")));
        alice = idOf(SessionFixture::signIn(server, QStringLiteral("alice")));
        // Fixed creation times, one day apart, keep the age order of the two chats the same on
        // every run.
        chatId = idOf(createChat("private", {alice, bob}, {{"created_at", "2024-01-01T00:00:00.000Z"}}));
        groupId = idOf(createChat("group", {alice, bob},
                                  {{"title", "Team"}, {"created_at", "2024-01-02T00:00:00.000Z"}}));
        a = client(std::nullopt);
        b = client(bob);
        // The receiver outlives a single test, so calls left by the previous one have to go. It is
        // attached before the connection opens, so that no event can arrive without it.
        bobCalls.calls.clear();
        b->setCallReceiver(&bobCalls);
        a->connect(QString(), alice);
        b->connect(QString(), bob);
        // Waits until the server itself counts the socket. Most frames written earlier than that
        // would be dropped, not queued.
        QTRY_COMPARE(openSockets(server, alice), 1);
        QTRY_COMPARE(openSockets(server, bob), 1);
        // The tests read and change local rows, so both services need their lists loaded first.
        QCoro::waitFor(a->fetchChats());
        QCoro::waitFor(b->fetchChats());
        QCOMPARE(a->chats().size(), 2);
        // Removes the requests of the set-up, so that journal sizes and lastBody reflect only what
        // the test does.
        server.clearJournal();
    }
    // Runs after failed tests too. The services go before the next init resets the server and the
    // directory that holds their store files.
    void cleanup() {
        a.reset();
        b.reset();
    }

    // ---- read receipts

    // Three chats read within 2 s: three frames, written together once the
    // batch ends; the rows show them read at once.
    void readReceiptsOfThreeChatsGoInOneBatch() {
        const QString third = idOf(createChat("group", {alice, bob}, {{"title", "Third"}}));
        // Odd turns write to the private chat and even turns to the group, so turns 1 and 3 go to
        // one and 2 and 4 to the other. The positions 3 and 4 marked below match the last turn for
        // each chat.
        for (qint64 id = 1; id <= 4; ++id)
            server.control("POST", QStringLiteral("chats/message"),
                           {{"chat_id", id % 2 ? chatId : groupId}, {"sender_id", bob}, {"text", "m"}});
        QCoro::waitFor(a->fetchChats());
        // Started before the first markRead, so the measured time includes the whole batch delay
        // and the lower bound below holds on a slow machine.
        QElapsedTimer clock;
        clock.start();
        a->markRead(chatId, 3);
        a->markRead(groupId, 4);
        // This chat has no messages, yet position 0 is recorded and sent like any other.
        a->markRead(third, 0);
        a->markRead(chatId, 1);  // lower: the batch keeps 3, the row takes 1
        QCOMPARE(rowIn(a->chats(), chatId)->unreadCount, qint64(0));
        QCOMPARE(rowIn(a->chats(), chatId)->lastReadId, qint64(1));
        QTRY_COMPARE(framesOf(server, alice, "read_receipt").size(), 3);
        QVERIFY(clock.elapsed() >= qint64(Clock::scaledMs(2) * 0.95));  // coarse timers may fire 5 % early
        const QJsonArray frames = framesOf(server, alice, "read_receipt");
        QHash<QString, qint64> got;
        // Collects the earliest and latest arrival times; the start value of the minimum only has
        // to lie above any real time.
        double first = 1e18, last = 0;
        for (const QJsonValue& v : frames) {
            const QJsonObject f = v.toObject().value("frame").toObject();
            // QJsonObject returns its keys sorted, so this comparison also fails on an unexpected
            // extra key.
            QCOMPARE(f.keys(), (QStringList{"chat_id", "message_id", "type"}));
            got.insert(f.value("chat_id").toString(), f.value("message_id").toInteger());
            first = std::min(first, v.toObject().value("time").toDouble());
            last = std::max(last, v.toObject().value("time").toDouble());
        }
        QCOMPARE(got, (QHash<QString, qint64>{{chatId, 3}, {groupId, 4}, {third, 0}}));
        // Arrival times are in seconds, hence the division. With a batch length of 100 ms, frames
        // from two separate batches would lie about 0.1 s apart, while those of one flush arrive
        // almost together.
        QVERIFY2(last - first < Clock::scaledMs(2) / 1000.0, "one flush, not several");
        QCOMPARE(serverMember(server, chatId, alice).value("last_read_id").toInteger(), qint64(3));
    }

    // Read while offline: the positions wait and go out once a socket is open.
    void readReceiptsWaitForTheSocket() {
        a->disconnect();
        a->markRead(chatId, 2);
        // Three seconds exceed the batch delay of two, so the batch has ended by now and must have
        // kept its positions instead of writing them.
        QTest::qWait(Clock::scaledMs(3));
        QVERIFY(framesOf(server, alice, "read_receipt").isEmpty());
        QCOMPARE(a->readReceipts().pending().value(chatId), qint64(2));
        // No further markRead follows: the reconnection alone has to send the waiting position.
        a->connect(QString(), alice);
        QTRY_COMPARE(framesOf(server, alice, "read_receipt").size(), 1);
        QCOMPARE(frameAt(framesOf(server, alice, "read_receipt"), 0).value("message_id").toInteger(), qint64(2));
        QVERIFY(a->readReceipts().pending().isEmpty());
    }

    // ---- edit, delete, pin, typing

    void editDeletePinAndTyping() {
        const QString text = QStringLiteral("first draft");
        // Editing, pinning and deleting need the id given by the server, so the test sends a
        // message and reads the id from bob's store. The id stays 0 until the message has arrived
        // there, which keeps the wait going.
        SendContract::sendText(*a, chatId, text);
        qint64 id = 0;
        QTRY_VERIFY([&] {
            for (const Message& m : b->store().messagesOrNil(chatId, 10).value_or(QList<Message>()))
                if (m.text == text)
                    id = m.id;
            return id > 0;
        }());

        a->editMessage(chatId, id, QStringLiteral("final"));
        a->pinMessage(chatId, id, QStringLiteral("all"));
        QCOMPARE(rowIn(a->chats(), chatId)->pinnedMessageId, std::optional<qint64>(id));  // at once, locally
        // No message id means unpin. The scope "me" limits it to alice, so the pin made for all on
        // the line before must survive.
        a->pinMessage(chatId, std::nullopt, QStringLiteral("me"));
        a->sendTyping(chatId);
        a->deleteMessage(chatId, id);

        // The deletion is written last on the one socket, and frames arrive in the order they were
        // written. Once it is recorded, the earlier frames are too, and the checks below need no
        // waits of their own.
        QTRY_COMPARE(framesOf(server, alice, "delete_message").size(), 1);
        QCOMPARE(frameAt(framesOf(server, alice, "edit_message"), 0),
                 (QJsonObject{{"type", "edit_message"}, {"chat_id", chatId}, {"message_id", id}, {"text", "final"}}));
        const QJsonArray pins = framesOf(server, alice, "pin_message");
        QCOMPARE(pins.size(), 2);
        // An unpin carries "message_id" as an explicit null; leaving the key out would not match.
        QCOMPARE(frameAt(pins, 1),
                 (QJsonObject{{"type", "pin_message"}, {"chat_id", chatId}, {"message_id", QJsonValue::Null}, {"scope", "me"}}));
        QCOMPARE(frameAt(framesOf(server, alice, "typing"), 0), (QJsonObject{{"type", "typing"}, {"chat_id", chatId}}));
        QCOMPARE(frameAt(framesOf(server, alice, "delete_message"), 0),
                 (QJsonObject{{"type", "delete_message"}, {"chat_id", chatId}, {"message_id", id}}));

        // Bob's side: the pin for everyone, the edit and the deletion.
        QTRY_COMPARE(rowIn(b->chats(), chatId)->pinnedMessageId, std::optional<qint64>(id));
        // The deleted message was the only one in the chat, so an empty list shows that the
        // deletion reached bob.
        QTRY_VERIFY(b->store().messagesOrNil(chatId, 10)->isEmpty());
        // The shared pin still holds the id, since alice's unpin applied to her alone.
        QCOMPARE(serverChat(server, chatId).value("pinned_message_id").toInteger(), id);
    }

    // Unlike read receipts, these frames are not kept for the next connection: a write without a
    // socket is logged and lost.
    void framesWithoutASocketAreDropped() {
        a->disconnect();
        LogCapture log;
        a->editMessage(chatId, 1, QStringLiteral("x"));
        a->deleteMessage(chatId, 1);
        a->sendTyping(chatId);
        a->sendCallHangup(QStringLiteral("k"), chatId);
        QVERIFY(log.contains(QStringLiteral("ws"), QtCriticalMsg, QStringLiteral("SendTyping: chat=") + chatId));
        a->connect(QString(), alice);
        QTRY_COMPARE(openSockets(server, alice), 1);
        // Leaves time for anything held back to be sent after the reconnection, so that the zero
        // below means dropped and not merely late.
        QTest::qWait(Clock::scaledMs(2));
        // Asks without a type and so counts frames of every kind.
        QCOMPARE(server.control("POST", QStringLiteral("ws/frames"), {{"user_id", alice}}).value("frames").toArray().size(), 0);
    }

    // ---- scheduled messages

    void scheduledMessageIsDeliveredLater() {
        // The due time is real time and not scaled, as the server compares it with its own clock.
        const QDateTime at = QDateTime::currentDateTimeUtc().addSecs(1);
        QVERIFY(QCoro::waitFor(a->scheduleMessage(chatId, QStringLiteral("later"), std::nullopt, at, true)));
        const QJsonObject body = lastBody(server, "POST", "/api/chats/" + chatId + "/scheduled");
        // The reply target was not given and has no key, while "silent" is present because it was
        // set.
        QCOMPARE(body.keys(), (QStringList{"client_id", "send_at", "silent", "text"}));
        // Qt::ISODate drops the milliseconds, and a UTC time ends in Z, so the text has whole
        // seconds and a clear zone.
        QCOMPARE(body.value("send_at").toString(), at.toString(Qt::ISODate));
        QVERIFY(body.value("send_at").toString().endsWith('Z'));
        // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters in all.
        QCOMPARE(body.value("client_id").toString().size(), 36);
        // The message is due only after a real second, so the wait gets 10 s in place of the usual
        // 5.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (const Message& m : b->store().messagesOrNil(chatId, 10).value_or(QList<Message>()))
                if (m.text == QStringLiteral("later"))
                    return true;
            return false;
        }(), 10000);

        // Without text and with silent off, only the two required keys remain. Optional values are
        // left out, not sent as null or false.
        QVERIFY(QCoro::waitFor(a->scheduleMessage(chatId, std::nullopt, std::nullopt, at, false)));
        QCOMPARE(lastBody(server, "POST", "/api/chats/" + chatId + "/scheduled").keys(), (QStringList{"client_id", "send_at"}));
    }

    // Status 0 is not an HTTP status but selects the unreachable host. The second column tells
    // whether an error line is expected: a reply with the wrong status is not logged, a failed
    // connection is.
    void scheduleRefusals_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("logged");
        QTest::newRow("200 is not 201") << 200 << false;
        QTest::newRow("refused") << 400 << false;
        QTest::newRow("service unreachable") << 0 << true;
    }
    void scheduleRefusals() {
        QFETCH(int, status);
        QFETCH(bool, logged);
        LogCapture log;
        // One callable serves both branches: unreachable has to start the request itself, and the
        // other branch calls it directly.
        const auto schedule = [this] {
            return a->scheduleMessage(chatId, QStringLiteral("x"), std::nullopt, QDateTime::currentDateTimeUtc(), false);
        };
        if (status == 0) {
            QVERIFY(!unreachable(schedule));
        } else {
            server.inject("POST", "/api/chats/" + chatId + "/scheduled", {status});
            QVERIFY(!QCoro::waitFor(schedule()));
        }
        // Compares with the flag instead of only looking for the line, so an unexpected log entry
        // fails the test as well.
        QCOMPARE(log.containsPart(QStringLiteral("api"), QStringLiteral("scheduleMessage: error ")), logged);
    }

    // ---- call signalling

    void callFramesReachThePeer() {
        a->sendCallInvite(QStringLiteral("call-1"), chatId, QStringLiteral("offer"), false);
        a->sendCallAnswer(QStringLiteral("call-1"), chatId, QStringLiteral("answer"));
        a->sendCallRenegotiate(QStringLiteral("call-1"), chatId, QStringLiteral("restart"));
        // The two candidates differ in whether they carry a media id: the first has none and line
        // index 0, the second has "0" and line index 1.
        a->sendCallIce(QStringLiteral("call-1"), chatId, QStringLiteral("cand-a"), std::nullopt, 0);
        a->sendCallIce(QStringLiteral("call-1"), chatId, QStringLiteral("cand-b"), QStringLiteral("0"), 1);
        a->sendCallDecline(QStringLiteral("call-1"), chatId);
        // Uses another call id than the frames before, so the final event can be told apart from
        // the decline of call-1.
        a->sendCallHangup(QStringLiteral("call-2"), chatId);
        QTRY_COMPARE(bobCalls.calls.size(), 7);
        // The list is compared in order, so events have to reach bob in the order alice wrote
        // them. The invite also brings the caller's id and name, and video set to false shows as
        // "audio".
        QCOMPARE(bobCalls.calls, (QStringList{
                                     "incoming call-1 " + chatId + " " + alice + " alice offer audio",
                                     "answered call-1 answer",
                                     "renegotiate call-1 restart",
                                     "ice call-1 cand-a <none> 0",
                                     "ice call-1 cand-b 0 1",
                                     "declined call-1",
                                     "ended call-2",
                                 }));
        QCOMPARE(frameAt(framesOf(server, alice, "call_invite"), 0),
                 (QJsonObject{{"type", "call_invite"}, {"call_id", "call-1"}, {"chat_id", chatId}, {"sdp", "offer"}, {"video", false}}));
        const QJsonArray ice = framesOf(server, alice, "call_ice");
        QCOMPARE(frameAt(ice, 0), (QJsonObject{{"type", "call_ice"}, {"call_id", "call-1"}, {"chat_id", chatId},
                                               {"candidate", "cand-a"}, {"sdp_mline_index", 0}}));
        QCOMPARE(frameAt(ice, 1).value("sdp_mid").toString(), QStringLiteral("0"));
        QCOMPARE(frameAt(framesOf(server, alice, "call_hangup"), 0),
                 (QJsonObject{{"type", "call_hangup"}, {"call_id", "call-2"}, {"chat_id", chatId}}));
    }

    // ---- chat operations

    void archiveAndUnarchive() {
        // Pinned first so that archiving has a pin to clear, which is checked on the archived row
        // below.
        QVERIFY(QCoro::waitFor(a->pinChat(chatId)));
        QVERIFY(QCoro::waitFor(a->archiveChat(chatId)));
        QVERIFY(!rowIn(a->chats(), chatId));
        QCOMPARE(a->archivedChats().first().id, chatId);
        QCOMPARE(a->archivedChats().first().pinnedAt, std::nullopt);
        const QString archivedAt = serverMember(server, chatId, alice).value("archived_at").toString();
        QVERIFY(!archivedAt.isEmpty());
        QCOMPARE(a->archivedChats().first().archivedAt, std::optional<QString>(archivedAt));  // the service's time

        QVERIFY(!QCoro::waitFor(a->archiveChat(chatId)));  // only archived now: no request
        // The journal still holds the single request of the first call, which shows that the
        // second one was turned down locally.
        QCOMPARE(server.journal("POST", "/api/chats/" + chatId + "/archive").size(), 1);

        QVERIFY(QCoro::waitFor(a->unarchiveChat(chatId)));
        QVERIFY(a->archivedChats().isEmpty());
        QCOMPARE(rowIn(a->chats(), chatId)->archivedAt, std::nullopt);
        // A missing key is undefined and not null in Qt, so this also proves that alice is still a
        // member and that the key is present.
        QVERIFY(serverMember(server, chatId, alice).value("archived_at").isNull());
        QVERIFY(!QCoro::waitFor(a->unarchiveChat(chatId)));
    }

    // The move is made before the request and kept when it fails.
    void refusedArchiveKeepsTheMove() {
        server.inject("POST", "/api/chats/" + chatId + "/archive", {500});
        QVERIFY(!QCoro::waitFor(a->archiveChat(chatId)));
        QCOMPARE(ids(a->archivedChats()), QStringList{chatId});
        const std::optional<QString> stamp = a->archivedChats().first().archivedAt;
        // The row keeps a local time when the service gives none: UTC in whole seconds, in the
        // form 2024-01-02T03:04:05Z.
        QVERIFY(stamp && QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(*stamp).hasMatch());
        // The same rule in the other direction: the request fails, yet the chat is back in the
        // main list.
        QVERIFY(!unreachable([this] { return a->unarchiveChat(chatId); }));
        QVERIFY(rowIn(a->chats(), chatId));
    }

    void pinUnpinMuteAndRename() {
        // The group is pinned first and the private chat second, so the order below follows the
        // pin times and not the order of creation, in which the group is the newer one.
        QVERIFY(QCoro::waitFor(a->pinChat(groupId)));
        QVERIFY(QCoro::waitFor(a->pinChat(chatId)));
        QCOMPARE(ids(a->chats()), (QStringList{chatId, groupId}));  // most recently pinned first
        const QString pinnedAt = serverMember(server, chatId, alice).value("pinned_at").toString();
        QCOMPARE(rowIn(a->chats(), chatId)->pinnedAt, std::optional<QString>(pinnedAt));

        // A reply without "pinned_at" still pins, with the local time.
        server.control("POST", QStringLiteral("inject"),
                       {{"method", "POST"}, {"path", "/api/chats/" + groupId + "/pin"}, {"statuses", QJsonArray{200}}, {"body", QJsonObject()}});
        QVERIFY(QCoro::waitFor(a->pinChat(groupId)));
        // Whole seconds and a final Z mark the time as made locally, since the reply supplied
        // none.
        QVERIFY(rowIn(a->chats(), groupId)->pinnedAt->endsWith('Z'));
        QVERIFY(!rowIn(a->chats(), groupId)->pinnedAt->contains('.'));

        QVERIFY(QCoro::waitFor(a->unpinChat(chatId)));
        QCOMPARE(rowIn(a->chats(), chatId)->pinnedAt, std::nullopt);
        // A refused unpin leaves the pin in place, whereas a refused archive keeps its local move.
        // The pin row changes only after a successful reply.
        server.inject("DELETE", "/api/chats/" + groupId + "/pin", {404});
        QVERIFY(!QCoro::waitFor(a->unpinChat(groupId)));
        QVERIFY(rowIn(a->chats(), groupId)->pinnedAt);

        QVERIFY(QCoro::waitFor(a->muteChat(chatId, QStringLiteral("8h"))));
        QCOMPARE(lastBody(server, "POST", "/api/chats/" + chatId + "/mute"), (QJsonObject{{"duration", "8h"}}));
        QVERIFY(!serverMember(server, chatId, alice).value("muted_until").toString().isEmpty());
        QCOMPARE(rowIn(a->chats(), chatId)->mutedUntil, std::nullopt);  // not changed locally
        QVERIFY(QCoro::waitFor(a->unmuteChat(chatId)));
        QVERIFY(serverMember(server, chatId, alice).value("muted_until").isNull());
        QVERIFY(!QCoro::waitFor(a->muteChat(chatId, QStringLiteral("soon"))));  // refused by the service

        // Only the title is given, so the request must not mention the other field; the server
        // would otherwise see a change nobody asked for.
        QVERIFY(QCoro::waitFor(a->updateChat(groupId, QStringLiteral("Renamed"), std::nullopt)));
        QCOMPARE(lastBody(server, "PATCH", "/api/chats/" + groupId), (QJsonObject{{"title", "Renamed"}}));
        QCOMPARE(rowIn(a->chats(), groupId)->title, std::optional<QString>("Renamed"));
        QCOMPARE(serverChat(server, groupId).value("title").toString(), QStringLiteral("Renamed"));
        QVERIFY(!QCoro::waitFor(a->updateChat(chatId, QStringLiteral("No"), std::nullopt)));  // not a group
        // A private chat has no title of its own, and the refused rename must not leave one in the
        // row.
        QCOMPARE(rowIn(a->chats(), chatId)->title, std::nullopt);
    }

    void groupPhoto() {
        // Makes a small JPEG in memory, so the test needs no image file on disk.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG");
        const std::optional<QString> url = QCoro::waitFor(a->uploadGroupAvatar(groupId, jpeg));
        QVERIFY(url);
        // The row has to take over exactly the address that the upload returned, and the server
        // must hold the same one.
        QCOMPARE(rowIn(a->chats(), groupId)->avatarUrl, url);
        QCOMPARE(serverChat(server, groupId).value("avatar_url").toString(), *url);
        const QJsonObject upload = server.journal("POST", "/api/chats/" + groupId + "/avatar").first().toObject();
        // The upload is a multipart form whose part has this fixed file name and type, though the
        // caller passes only the bytes.
        QVERIFY(SessionFixture::body(upload).contains("filename=\"avatar.jpg\""));
        QVERIFY(SessionFixture::body(upload).contains("Content-Type: image/jpeg"));
        QVERIFY(!QCoro::waitFor(a->uploadGroupAvatar(chatId, jpeg)));  // not a group
    }

    // Shares its name with the helper above, but this overload without parameters is the test. The
    // helper creates chats on the server directly, while here the service under test does it.
    void createChat() {
        // Carol exists only on the server and has no service of her own; she is needed as a member
        // that bob's side does not represent.
        const QString carol = idOf(server.seedUser({{"username", "carol"}, {"email", "carol@example.test"}}));
        const std::optional<ChatListItem> group =
            QCoro::waitFor(a->createChat({bob, carol}, QStringLiteral("group"), QStringLiteral("Trio")));
        QVERIFY(group);
        QCOMPARE(group->title, std::optional<QString>("Trio"));
        QVERIFY(rowIn(a->chats(), group->id));  // through the refetched list
        QCOMPARE(lastBody(server, "POST", "/api/chats"),
                 (QJsonObject{{"type", "group"}, {"member_ids", QJsonArray{bob, carol}}, {"title", "Trio"}}));
        QCOMPARE(a->lastCreateChatError(), std::nullopt);
        QTRY_VERIFY(rowIn(b->chats(), group->id));  // "chat_created" on Bob's side

        const std::optional<ChatListItem> direct = QCoro::waitFor(a->createChat({carol}, QStringLiteral("private"), std::nullopt));
        QVERIFY(direct);
        // A private chat is created without a title, so the key is absent from the request.
        QCOMPARE(lastBody(server, "POST", "/api/chats").keys(), (QStringList{"member_ids", "type"}));
    }

    void refusedCreationKeepsTheCode_data() {
        QTest::addColumn<QString>("raw");        // body answered instead ("" = the service's own refusal)
        QTest::addColumn<QString>("expected");   // "" = none
        // In this row the server's own rule refuses the group, and its code has to come through.
        // The other rows answer 403 with bodies that hold no usable code, which must give no error
        // code instead of a guess.
        QTest::newRow("groups restricted") << "" << "GROUPS_RESTRICTED";
        QTest::newRow("not JSON") << "<html>nope</html>" << "";
        QTest::newRow("code not a string") << "{\"error\":{\"code\":7,\"message\":\"x\"}}" << "";
        QTest::newRow("no error object") << "{\"code\":\"X\"}" << "";
    }
    void refusedCreationKeepsTheCode() {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        // Two ways to be refused: the server's real restriction, or a prepared 403 with the raw
        // body of the row. The content type claims JSON in each case, so it is the parsing that
        // has to cope.
        if (raw.isEmpty())
            server.control("POST", QStringLiteral("messaging/groups"), {{"restricted", true}});
        else
            server.control("POST", QStringLiteral("inject"), {{"method", "POST"}, {"path", "/api/chats"}, {"statuses", QJsonArray{403}},
                                                              {"raw_body", raw}, {"content_type", "application/json"}});
        const std::optional<ChatListItem> made = QCoro::waitFor(a->createChat({bob}, QStringLiteral("group"), QStringLiteral("G")));
        QVERIFY(!made);
        QCOMPARE(a->lastCreateChatError(), expected.isEmpty() ? std::nullopt : std::optional<QString>(expected));
        // The next creation starts clean.
        server.control("POST", QStringLiteral("messaging/groups"), {{"restricted", false}});
        // The prepared answer covered one request only, so this one reaches the server's normal
        // handling. Its success must also clear the code left by the refusal.
        QVERIFY(QCoro::waitFor(a->createChat({bob}, QStringLiteral("group"), QStringLiteral("G"))));
        QCOMPARE(a->lastCreateChatError(), std::nullopt);
    }

    void leaveChat() {
        QVERIFY(QCoro::waitFor(a->leaveChat(groupId)));
        QVERIFY(!rowIn(a->chats(), groupId));
        // Empty here means that the server no longer lists alice among the members, so the
        // departure was not just a local removal.
        QVERIFY(serverMember(server, groupId, alice).isEmpty());
        QVERIFY(!QCoro::waitFor(a->leaveChat(groupId)));  // no longer a member
    }

    // ---- folders

    void foldersRoundTrip() {
        // Set up before the first fetch, since the number of loaded folders is checked through the
        // log.
        LogCapture log;
        QCoro::waitFor(a->fetchFolders());
        QVERIFY(a->folders().isEmpty());
        QVERIFY(log.contains(QStringLiteral("api"), QtCriticalMsg, QStringLiteral("fetchFolders: loaded 0 folders")));

        ChatFolderInput work;
        work.title = QStringLiteral("Work");
        work.icon = QStringLiteral("briefcase");
        work.includeGroups = true;
        const std::optional<ChatFolder> f1 = QCoro::waitFor(a->createFolder(work));
        QVERIFY(f1);
        ChatFolderInput home;
        home.title = QStringLiteral("Home");
        const std::optional<ChatFolder> f2 = QCoro::waitFor(a->createFolder(home));
        ChatFolderInput misc;
        misc.title = QStringLiteral("Misc");
        const std::optional<ChatFolder> f3 = QCoro::waitFor(a->createFolder(misc));
        QVERIFY(f2 && f3);
        // Input fields that were not set do not travel, so a folder with only a title sends only a
        // title.
        QCOMPARE(lastBody(server, "POST", "/api/folders"), (QJsonObject{{"title", "Misc"}}));
        // New folders go to the end and take the next position, counted from 0.
        QCOMPARE(folderIds(a->folders()), (QStringList{f1->id + "@0", f2->id + "@1", f3->id + "@2"}));

        // A partial change: the icon is not set here and so not sent, yet it survives, as the
        // toggle below still finds "briefcase".
        ChatFolderInput rename;
        rename.title = QStringLiteral("Job");
        rename.excludeMuted = true;
        const std::optional<ChatFolder> renamed = QCoro::waitFor(a->updateFolder(f1->id, rename));
        QVERIFY(renamed);
        QCOMPARE(a->folders().first().title, QStringLiteral("Job"));
        QVERIFY(a->folders().first().excludeMuted);
        QCOMPARE(lastBody(server, "PATCH", "/api/folders/" + f1->id), (QJsonObject{{"title", "Job"}, {"exclude_muted", true}}));

        // A chat in and out of a folder: only title, icon and the list travel.
        QVERIFY(QCoro::waitFor(a->toggleChatInFolder(chatId, f1->id)));
        QCOMPARE(lastBody(server, "PATCH", "/api/folders/" + f1->id),
                 (QJsonObject{{"title", "Job"}, {"icon", "briefcase"}, {"included_chat_ids", QJsonArray{chatId}}}));
        QCOMPARE(a->folders().first().includedChatIds, QStringList{chatId});
        QVERIFY(QCoro::waitFor(a->toggleChatInFolder(groupId, f2->id)));
        // Home was created without an icon, so its request has no "icon" key.
        QCOMPARE(lastBody(server, "PATCH", "/api/folders/" + f2->id),
                 (QJsonObject{{"title", "Home"}, {"included_chat_ids", QJsonArray{groupId}}}));
        // The second toggle of the same chat takes it out again.
        QVERIFY(QCoro::waitFor(a->toggleChatInFolder(chatId, f1->id)));
        QVERIFY(a->folders().first().includedChatIds.isEmpty());
        QVERIFY(!QCoro::waitFor(a->toggleChatInFolder(chatId, QStringLiteral("nope"))));

        // Reordering names two of three: the third keeps its place after them.
        QVERIFY(QCoro::waitFor(a->reorderFolders({f3->id, f1->id})));
        QCOMPARE(folderIds(a->folders()), (QStringList{f3->id + "@0", f1->id + "@1", f2->id + "@2"}));
        // Fetching again replaces the local list with the server's, which proves that the order
        // was stored there and not only shown.
        QCoro::waitFor(a->fetchFolders());
        QCOMPARE(folderIds(a->folders()), (QStringList{f3->id + "@0", f1->id + "@1", f2->id + "@2"}));
        QVERIFY(log.contains(QStringLiteral("api"), QtCriticalMsg, QStringLiteral("fetchFolders: loaded 3 folders")));

        QVERIFY(QCoro::waitFor(a->deleteFolder(f1->id)));
        // Deleting f1 leaves a gap: f2 keeps position 2 and is not moved up to 1. Code that reads
        // positions must not take them for list indexes.
        QCOMPARE(folderIds(a->folders()), (QStringList{f3->id + "@0", f2->id + "@2"}));
        QCOMPARE(server.control("POST", QStringLiteral("folders"), {{"user_id", alice}}).value("folders").toArray().size(), 2);
    }

    // Toggle and reorder keep their local change when the service refuses;
    // create, update and delete change nothing then.
    void folderFailures() {
        ChatFolderInput input;
        input.title = QStringLiteral("One");
        // Dereferenced without a check because the two folders are only the starting point; the
        // failures under test begin below.
        const ChatFolder one = *QCoro::waitFor(a->createFolder(input));
        input.title = QStringLiteral("Two");
        const ChatFolder two = *QCoro::waitFor(a->createFolder(input));

        server.inject("PATCH", "/api/folders/" + one.id, {500});
        QVERIFY(!QCoro::waitFor(a->toggleChatInFolder(chatId, one.id)));
        QCOMPARE(a->folders().first().includedChatIds, QStringList{chatId});

        server.inject("POST", "/api/folders/reorder", {500});
        QVERIFY(!QCoro::waitFor(a->reorderFolders({two.id, one.id})));
        QCOMPARE(folderIds(a->folders()), (QStringList{two.id + "@0", one.id + "@1"}));

        // A 201 is a success status in general, but the deletion does not accept it, so the folder
        // has to stay in the list.
        server.inject("DELETE", "/api/folders/" + two.id, {201});
        QVERIFY(!QCoro::waitFor(a->deleteFolder(two.id)));
        QCOMPARE(a->folders().size(), 2);

        server.inject("POST", "/api/folders", {400});
        QVERIFY(!QCoro::waitFor(a->createFolder(input)));
        QCOMPARE(a->folders().size(), 2);

        // Created only now, so that lines logged by the earlier steps cannot satisfy the checks
        // below.
        LogCapture log;
        server.inject("GET", "/api/folders", {503});
        QCoro::waitFor(a->fetchFolders());
        QVERIFY(log.contains(QStringLiteral("api"), QtCriticalMsg, QStringLiteral("fetchFolders: http 503")));
        // A status of 200 with the wrong key in the body: the reply is valid JSON but holds no
        // folder list, and the folders already loaded must not be replaced by an empty one.
        server.control("POST", QStringLiteral("inject"), {{"method", "GET"}, {"path", "/api/folders"}, {"statuses", QJsonArray{200}},
                                                          {"body", QJsonObject{{"items", QJsonArray()}}}});
        QCoro::waitFor(a->fetchFolders());
        QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("fetchFolders: ")));
        QCOMPARE(a->folders().size(), 2);  // unchanged by a reply that does not decode
        QVERIFY(!unreachable([&] { return a->updateFolder(one.id, input); }));
        QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("updateFolder: ")));
    }
};

// Supplies main with an application object, whose event loop the sockets and timers need. The moc
// file is included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestOperations)
#include "tst_operations.moc"
