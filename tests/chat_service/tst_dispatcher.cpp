/*
 * Feeds JSON frames to a ChatService that has no socket and checks what they leave behind: chat
 * rows, cached messages, log lines, posted notifications, banners, sounds and call events. A test
 * builds a service with its starting rows, turns a JSON object into text and hands it to
 * handleWSJSON, then reads the result back from the model, the store or the fakes. The service,
 * the notifier fake and the feedback fake are members shared by the tests, so they are renewed
 * around each run. A test has to create its service before it feeds a frame or looks up a row,
 * because both go through that pointer. Time is scaled down for the whole run, which keeps the
 * expiry tests short.
 */
#include <QSignalSpy>
#include <QtTest>

#include "platform/l10n.h"
#include "chat_model/contactnames.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "platform/iso8601.h"
#include "platform/notificationcenter.h"
#include "support/logcapture.h"
#include "support/testenv.h"

// The event dispatcher and its handlers, fed frame texts directly (no socket).
namespace {
// The id that service() signs in with. A frame whose sender or user id equals it is one of our
// own.
const QString kMe = QStringLiteral("me");
// Stands for the other side of a private chat. row() copies it into the username as well, which is
// why a notification title can be compared with "peer".
const QString kPeer = QStringLiteral("peer");

// QJsonObject keeps its keys sorted, so the text does not follow the order written in the test.
// Tests that need exact or broken text call handleWSJSON themselves.
QString frame(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Builds a starting row whose kind follows from the peer. row("a", t, 5, kPeer) is a private chat
// with another user and no title, while row("g", t, 30) is a group titled "Chat g".
ChatListItem row(const QString& id, const QString& time, qint64 seq = 0, const QString& peer = {},
                 const QString& type = QStringLiteral("private")) {
    ChatListItem c;
    c.id = id;
    // The && binds before the ?:, so the default type turns into "group" when there is no peer,
    // and a type passed in explicitly is kept.
    c.type = peer.isEmpty() && type == QLatin1String("private") ? QStringLiteral("group") : type;
    c.title = QStringLiteral("Chat ") + id;
    c.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
    c.lastMessageAt = time;
    c.messageSeq = seq;
    if (!peer.isEmpty()) {
        OtherUser u;
        u.id = peer;
        u.username = peer;
        c.otherUser = u;
        // With the title gone, the displayed name has to come from the other user, which
        // newMessageFromAnotherUser relies on.
        c.title.reset();
    }
    return c;
}

// The message object as it sits inside a frame. The default time of 12:00 is later than the 10:00
// and 11:00 of the rows used with it, so such a message should bring its chat to the top.
QJsonObject message(qint64 id, const QString& chatId, const std::optional<QString>& sender, const QString& text,
                    const QString& createdAt = QStringLiteral("2024-06-01T12:00:00Z")) {
    QJsonObject m{{QStringLiteral("id"), id},
                  {QStringLiteral("chat_id"), chatId},
                  {QStringLiteral("text"), text},
                  {QStringLiteral("media"), QJsonArray()},
                  {QStringLiteral("created_at"), createdAt}};
    // Without a sender the key is left out, not set to null, so the "no sender id" case tests a
    // missing member.
    if (sender)
        m.insert(QStringLiteral("sender_id"), *sender);
    return m;
}

QJsonObject newMessage(const QJsonObject& msg, const QJsonObject& extra = {}) {
    // The extra members go in first, so they can add keys beside the message, such as silent or
    // sender, but cannot replace type or message.
    QJsonObject f = extra;
    f.insert(QStringLiteral("type"), QStringLiteral("new_message"));
    f.insert(QStringLiteral("message"), msg);
    return f;
}

// Reduces rows to their ids so that one comparison checks both the order and the membership of a
// list.
QStringList ids(const QList<ChatListItem>& rows) {
    QStringList out;
    for (const ChatListItem& c : rows)
        out << c.id;
    return out;
}

// Keeps the lines of the "ws" category and drops their level. Lines from other categories, such as
// "api", therefore do not upset an exact comparison.
QStringList wsTexts(const LogCapture& log) {
    QStringList out;
    for (const LogCapture::Line& l : log.linesIn(QStringLiteral("ws")))
        out << l.text;
    return out;
}
}  // namespace

// Qt Test runs the private slots on one object, so a value set in one test is still there in the
// next unless init() or cleanup() clears it.
class TestDispatcher : public QObject {
    Q_OBJECT
    TestEnv env;
    // The reference returned by service() points into this object and dies with it, at the next
    // service() call or in cleanup().
    std::unique_ptr<ChatService> chat;
    FakeNotifier notifier;
    FakeFeedback feedback;
    // Goes up and is not reset, so a service gets its own file name: store1.sqlite, then
    // store2.sqlite. make_unique builds the new service before the assignment destroys the old
    // one, so a fixed name could have two services on one file.
    int storeCount = 0;

    // A service signed in as kMe, without a socket, holding the given rows.
    ChatService& service(const QList<ChatListItem>& rows) {
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/store%1.sqlite").arg(++storeCount));
        // connect() is the call that carries the user id, so it has to run although no socket is
        // wanted. The tests for own messages show that the id outlasts the disconnect() that
        // follows.
        chat->connect(QString(), kMe);
        chat->disconnect();
        chat->setNotifier(&notifier);
        chat->setFeedback(&feedback);
        // Fills the list in memory and not the store: chatCreated and userUpdated still find no
        // saved chats afterwards. A saved row in a test therefore comes from the frame it fed.
        chat->setChats(rows);
        return *chat;
    }
    // Takes the same entry point as the raw-text tests. The handler has run when this returns, so
    // rows and fakes can be checked on the next line, while timers and fetches finish later.
    void feed(const QJsonObject& f) { chat->handleWSJSON(frame(f)); }
    // The id must be in the live list, since the index goes to at() unchecked. Archived rows are
    // read through archivedChats() instead. Look the row up again after a frame, because a frame
    // can reorder the list.
    const ChatListItem& rowOf(const QString& id) { return chat->chats().at(chat->chatsModel()->indexOf(id)); }

private slots:
    // At a scale of 0.01 the three-second typing expiry should take about 30 ms of real time.
    void initTestCase() { Clock::setScale(0.01); }
    // Runs before each test function and also before each row of a data table. The fakes are
    // assigned in place, so their addresses stay the same.
    void init() {
        env.reset();
        notifier = FakeNotifier();
        feedback = FakeFeedback();
    }
    // Members are destroyed in reverse order, which would take the fakes away before the service
    // that was given their addresses. Dropping the service here makes it go first.
    void cleanup() { chat.reset(); }

    // ---- frames the dispatcher cannot or need not hand on

    void frameTable_data() {
        // The first column is the raw frame, the second the exact "ws" lines in order. A frame
        // with a usable type first logs "WS event: " and the type, then whatever its handler adds.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // A rejected frame is described by its length and shape. The text itself stays out of the
        // log, as unparsableFrameIsNotEchoed checks.
        const QString parse = QStringLiteral("WS: failed to parse JSON: ");
        QTest::newRow("not JSON") << "hello" << QStringList{parse + "5 characters, not JSON"};
        QTest::newRow("empty") << "" << QStringList{parse + "0 characters, not JSON"};
        // An array is not searched for objects, so the pong inside it is not dispatched. The 17
        // characters are two brackets, two braces, two quoted words of six characters and a colon.
        QTest::newRow("array") << "[{\"type\":\"pong\"}]" << QStringList{parse + "17 characters, a JSON array"};
        QTest::newRow("type is a number") << "{\"type\":5}"
                                          << QStringList{parse + "10 characters, a JSON object without a string \"type\""};
        QTest::newRow("no type") << "{\"chat_id\":\"c\"}"
                                 << QStringList{parse + "15 characters, a JSON object without a string \"type\""};
        // A bare number ends up in the same class as plain text. QJsonDocument holds an object or
        // an array at the top level, and 42 is neither.
        QTest::newRow("scalar") << "42" << QStringList{parse + "2 characters, not JSON"};
        QTest::newRow("pong") << "{\"type\":\"pong\"}" << QStringList{"WS event: pong"};
        // Types are matched with their case: "PONG" is logged as an event and then reported as
        // unknown.
        QTest::newRow("upper-case pong") << "{\"type\":\"PONG\"}" << QStringList{"WS event: PONG", "WS unknown type: PONG"};
        QTest::newRow("unknown") << "{\"type\":\"mystery\",\"x\":1}"
                                 << QStringList{"WS event: mystery", "WS unknown type: mystery"};
        // A missing code and message are logged as empty text and the space between them stays,
        // which gives the two spaces after the colon.
        QTest::newRow("error bare") << "{\"type\":\"error\"}" << QStringList{"WS event: error", "WS error:  "};
        QTest::newRow("error") << "{\"type\":\"error\",\"code\":\"RATE_LIMITED\",\"message\":\"Slow down\"}"
                               << QStringList{"WS event: error", "WS error: RATE_LIMITED Slow down"};
        // From here on the type is known but members are missing or have the wrong form. Where the
        // event line stands alone, the handler is expected to drop the frame without another word.
        QTest::newRow("typing without members") << "{\"type\":\"typing\"}" << QStringList{"WS event: typing"};
        // The text "9" is not converted to a number, so the receipt is dropped.
        QTest::newRow("receipt with text id") << "{\"type\":\"read_receipt\",\"chat_id\":\"a\",\"user_id\":\"p\",\"message_id\":\"9\"}"
                                              << QStringList{"WS event: read_receipt"};
        // 1e300 is far beyond the 64-bit limit of about 9.2e18. Converting such a double to an
        // integer is undefined in C++, so the frame must be dropped before an id is made from it.
        QTest::newRow("delivery with huge id") << "{\"type\":\"delivery\",\"chat_id\":\"a\",\"user_id\":\"p\",\"message_id\":1e300}"
                                               << QStringList{"WS event: delivery"};
        QTest::newRow("new_message missing created_at")
            << "{\"type\":\"new_message\",\"message\":{\"id\":1,\"chat_id\":\"a\",\"media\":[]}}"
            << QStringList{"WS event: new_message"};
        QTest::newRow("message_sent not an object") << "{\"type\":\"message_sent\",\"message\":[]}"
                                                    << QStringList{"WS event: message_sent"};
        // An id is not enough for a row. The chatCreated test shows a set of members that is
        // accepted.
        QTest::newRow("chat_created bad row") << "{\"type\":\"chat_created\",\"chat\":{\"id\":\"n\"}}"
                                              << QStringList{"WS event: chat_created"};
        // Unlike its neighbours this frame is acted on although user and role are missing: they
        // are logged as empty, and the refetch and the notification still happen.
        QTest::newRow("role_changed bare") << "{\"type\":\"role_changed\",\"chat_id\":\"a\"}"
                                           << QStringList{"WS event: role_changed", "RoleChanged: chat=a user= role="};
        QTest::newRow("login without message") << "{\"type\":\"login_notification\"}"
                                               << QStringList{"WS event: login_notification",
                                                              "Login notification: New login detected"};
        // Without a user it cannot be told whether we or someone else left, so the row stays,
        // nothing is fetched and nothing is posted.
        QTest::newRow("member_removed without user") << "{\"type\":\"member_removed\",\"chat_id\":\"a\"}"
                                                     << QStringList{"WS event: member_removed"};
        // service() sets no call receiver, so a well-formed call event is logged and goes no
        // further.
        QTest::newRow("call without receiver") << "{\"type\":\"call_ended\",\"call_id\":\"x\"}"
                                               << QStringList{"WS event: call_ended"};
    }
    void frameTable() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        // The row has the id "a" that many of the frames name, so a frame accepted by mistake has
        // something to change and shows up in the comparison with before.
        ChatService& svc = service({row(QStringLiteral("a"), QStringLiteral("2024-01-01T10:00:00Z"), 5, kPeer)});
        const QList<ChatListItem> before = svc.chats();
        // The notification center is shared by the process. The spy and the log capture start
        // after service(), so that signing in and filling the rows are not counted.
        QSignalSpy posts(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        LogCapture log;
        svc.handleWSJSON(text);
        QCOMPARE(wsTexts(log), lines);
        QCOMPARE(svc.chats(), before);
        QVERIFY(svc.typingUsers().isEmpty());
        // Only a role change refetches the chat list (which fails here: no token).
        QCOMPARE(log.linesIn(QStringLiteral("api")).size(), text.contains(QLatin1String("role_changed")) ? 1 : 0);
        // Only the login and the role change post a notification.
        const bool posting = text.contains(QLatin1String("login_notification")) || text.contains(QLatin1String("role_changed"));
        QCOMPARE(posts.size(), posting ? 1 : 0);
    }

    void levelsOfTheEventLines() {
        service({row(QStringLiteral("a"), QStringLiteral("2024-01-01T10:00:00Z"), 5, kPeer)});
        LogCapture log;
        feed({{"type", "read_receipt"}, {"chat_id", "a"}, {"user_id", kPeer}, {"message_id", 3}});
        feed({{"type", "delivery"}, {"chat_id", "a"}, {"user_id", kPeer}, {"message_id", 3}});
        feed({{"type", "online"}, {"user_id", kPeer}, {"is_online", true}});
        const QList<LogCapture::Line> l = log.linesIn(QStringLiteral("ws"));
        // Three frames give two lines each: the event line at an even index, the handler's own
        // line at the odd index after it. A wrong count ends the test here, before the indexes
        // below can run past the end.
        QCOMPARE(l.size(), 6);
        QCOMPARE(l[1].text, QStringLiteral("Read: chat=a user=peer msg=3"));
        QCOMPARE(l[1].level, QtInfoMsg);
        QCOMPARE(l[3].text, QStringLiteral("Delivery: chat=a user=peer msg=3"));
        QCOMPARE(l[3].level, QtInfoMsg);
        // The total is the size of the online set after this event. The peer counts because row
        // "a" makes that user known; a stranger would be left out.
        QCOMPARE(l[5].text, QStringLiteral("Online: user=peer isOnline=true total=1"));
        QCOMPARE(l[5].level, QtCriticalMsg);
        QCOMPARE(l[0].level, QtCriticalMsg);
    }

    void unparsableFrameIsNotEchoed() {
        service({});
        LogCapture log;
        // The text breaks off inside a string, so it cannot be parsed, yet it contains a readable
        // type and a password. With 51 characters before the padding and 300 of padding, the log
        // should report 351.
        const QString secret = QStringLiteral("{\"type\":\"call_incoming\",\"sdp\":\"a=ice-pwd:SECRETPWD ") +
                               QString(300, QLatin1Char('x'));  // cut short: no closing brace
        chat->handleWSJSON(secret);
        // Counts the lines of all categories, so that the text cannot turn up under a different
        // one either.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(!log.anyContains(QStringLiteral("SECRETPWD")));
        QVERIFY(!log.anyContains(QStringLiteral("call_incoming")));
        QCOMPARE(log.lines()[0].text,
                 QStringLiteral("WS: failed to parse JSON: %1 characters, not JSON").arg(secret.size()));
    }

    // ---- message events

    void newMessageFromAnotherUser() {
        // "top" starts above "a" because 11:00 is later than 10:00. The message has id 6, above
        // the row's sequence of 5, and time 12:00, so it should count as unread and swap the two
        // rows.
        ChatService& svc = service({row(QStringLiteral("top"), QStringLiteral("2024-06-01T11:00:00Z"), 1, QStringLiteral("x")),
                                    row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer)});
        // The reorder must reach views as one row move. A model reset would make them drop their
        // selection and scroll position.
        QSignalSpy moved(svc.chatsModel(), &QAbstractItemModel::rowsMoved);
        QSignalSpy reset(svc.chatsModel(), &QAbstractItemModel::modelReset);
        feed(newMessage(message(6, QStringLiteral("a"), kPeer, QStringLiteral("hello"))));
        QCOMPARE(ids(svc.chats()), (QStringList{"a", "top"}));
        QCOMPARE(moved.size(), 1);
        QCOMPARE(reset.size(), 0);
        const ChatListItem& a = rowOf(QStringLiteral("a"));
        QCOMPARE(a.unreadCount, 1);
        QCOMPARE(a.messageSeq, 6);
        QCOMPARE(a.lastMessagePreview, QStringLiteral("hello"));
        QCOMPARE(a.lastMessageAt, QStringLiteral("2024-06-01T12:00:00Z"));
        QCOMPARE(notifier.calls.size(), 1);
        QCOMPARE(notifier.calls[0].chatId, QStringLiteral("a"));
        // The row has no title, so the other user's name is used.
        QCOMPARE(notifier.calls[0].title, QStringLiteral("peer"));
        QCOMPARE(notifier.calls[0].body, QStringLiteral("hello"));
        QCOMPARE(notifier.calls[0].silent, false);
        QVERIFY(feedback.calls.isEmpty());
        const std::optional<QList<Message>> cached = svc.store().messagesOrNil(QStringLiteral("a"), 100);
        // An empty optional means that no list is cached for the chat. It has to be ruled out
        // first, since the next lines dereference it.
        QVERIFY(cached);
        QCOMPARE(cached->size(), 1);
        QCOMPARE(cached->at(0).text, QStringLiteral("hello"));
        // The same message again does not count twice.
        feed(newMessage(message(6, QStringLiteral("a"), kPeer, QStringLiteral("hello"))));
        // The first delivery raised the row's sequence to 6. The repeated id 6 is no longer above
        // it, so the count stays at 1.
        QCOMPARE(rowOf(QStringLiteral("a")).unreadCount, 1);
    }

    void newMessageCases_data() {
        // The cases share a row "a" with sequence 5 and no unread messages. "muted" becomes its
        // mutedUntil and "active" is the chat the notifier reports as open.
        QTest::addColumn<QJsonObject>("msg");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<std::optional<QString>>("muted");
        QTest::addColumn<std::optional<QString>>("active");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("notified");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QStringList>("feedbackCalls");
        const QString a = QStringLiteral("a");
        // The mute times are computed from the present because a mute is judged against the
        // current time. One ended a minute ago, the other cannot end during the run.
        const auto past = Iso8601::stamp(QDateTime::currentDateTimeUtc().addSecs(-60));
        const auto future = Iso8601::stamp(QDateTime::currentDateTimeUtc().addYears(1));
        // A typed empty value. A test table checks the type of what is streamed into a column, and
        // a plain std::nullopt would not match std::optional<QString>.
        const std::optional<QString> none;
        // Id 6 is above the sequence of 5, but the sender is our own account, so nothing is
        // counted or announced.
        QTest::newRow("own other device") << message(6, a, kMe, "mine") << QJsonObject() << none << none << 0 << false
                                          << false << QStringList();
        // A message without a sender is not taken for our own: it is counted and announced like
        // one from a peer.
        QTest::newRow("no sender id") << message(6, a, std::nullopt, "anon") << QJsonObject() << none << none << 1 << true
                                      << false << QStringList();
        // Counting and notifying are decided separately. Id 5 is not above the sequence of 5, so
        // the unread count stays at 0, yet the notifier is still called.
        QTest::newRow("at the sequence") << message(5, a, kPeer, "old") << QJsonObject() << none << none << 0 << true << false
                                         << QStringList();
        QTest::newRow("silent") << message(6, a, kPeer, "shh") << QJsonObject{{"silent", true}} << none << none << 1 << true
                                << true << QStringList();
        // A silent value that is not a JSON boolean counts as false, so the text "yes" does not
        // silence the message.
        QTest::newRow("silent not a flag") << message(6, a, kPeer, "shh") << QJsonObject{{"silent", "yes"}} << none << none
                                           << 1 << true << false << QStringList();
        QTest::newRow("mute ended") << message(6, a, kPeer, "hi") << QJsonObject() << std::optional<QString>(past) << none
                                    << 1 << true << false << QStringList();
        QTest::newRow("muted a year") << message(6, a, kPeer, "hi") << QJsonObject() << std::optional<QString>(future) << none
                                      << 1 << false << false << QStringList();
        // A mute time that cannot be read keeps the chat muted. As with a running mute, the
        // message is still counted as unread.
        QTest::newRow("mute not a date") << message(6, a, kPeer, "hi") << QJsonObject()
                                         << std::optional<QString>(QStringLiteral("soon")) << none << 1 << false << false
                                         << QStringList();
        // An open chat still gets its unread count and its notifier call; the tap and the sound
        // come on top of them.
        QTest::newRow("open chat") << message(6, a, kPeer, "hi") << QJsonObject() << none << std::optional<QString>(a) << 1
                                   << true << false << QStringList{"light 0.5", "incoming"};
        QTest::newRow("other chat open") << message(6, a, kPeer, "hi") << QJsonObject() << none
                                         << std::optional<QString>(QStringLiteral("b")) << 1 << true << false << QStringList();
        QTest::newRow("own in open chat") << message(6, a, kMe, "hi") << QJsonObject() << none << std::optional<QString>(a)
                                          << 0 << false << false << QStringList();
    }
    void newMessageCases() {
        QFETCH(QJsonObject, msg);
        QFETCH(QJsonObject, extra);
        QFETCH(std::optional<QString>, muted);
        QFETCH(std::optional<QString>, active);
        QFETCH(int, unread);
        QFETCH(bool, notified);
        QFETCH(bool, silent);
        QFETCH(QStringList, feedbackCalls);
        ChatListItem a = row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer);
        a.mutedUntil = muted;
        ChatService& svc = service({row(QStringLiteral("top"), QStringLiteral("2024-06-01T11:00:00Z"), 1, QStringLiteral("x")), a});
        // The fake has to report the open chat before the frame arrives, since the handler asks
        // while it runs.
        notifier.active = active;
        feed(newMessage(msg, extra));
        QCOMPARE(rowOf(QStringLiteral("a")).unreadCount, unread);
        QCOMPARE(notifier.calls.size(), notified ? 1 : 0);
        // In the cases without a notification the list of calls is empty, so index 0 must not be
        // touched and the silent column has no effect.
        if (notified)
            QCOMPARE(notifier.calls[0].silent, silent);
        QCOMPARE(feedback.calls, feedbackCalls);
        // Own or not, the row shows the message and moves to the top.
        QCOMPARE(svc.chats().first().id, QStringLiteral("a"));
        // Compared with the text of the message fed in, so the preview has to change in the muted,
        // silent and own cases too.
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessagePreview, msg.value(QStringLiteral("text")).toString());
    }

    void newMessageWithoutRowOnlyCaches() {
        ChatService& svc = service({row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer)});
        const QList<ChatListItem> before = svc.chats();
        notifier.active = QStringLiteral("archived");
        feed(newMessage(message(9, QStringLiteral("archived"), kPeer, QStringLiteral("hi"))));
        QCOMPARE(svc.chats(), before);
        // The message is from a peer and the chat is not muted, yet without a row no notification
        // goes out.
        QVERIFY(notifier.calls.isEmpty());
        // The open chat still plays, row or not.
        QCOMPARE(feedback.calls, (QStringList{"light 0.5", "incoming"}));
        // The chat's highest cached id is 9, that of the one message just fed, so the store took
        // it although the live list does not know the chat.
        QCOMPARE(svc.store().lastMessageSeq(QStringLiteral("archived")), 9);
    }

    void newMessageTakesTheEventSender() {
        ChatService& svc = service({});
        feed(newMessage(message(3, QStringLiteral("a"), kPeer, QStringLiteral("x")),
                        {{"sender", QJsonObject{{"username", "pat"}}}}));
        const std::optional<QList<Message>> cached = svc.store().messagesOrNil(QStringLiteral("a"), 10);
        QVERIFY(cached && cached->size() == 1);
        QVERIFY(cached->at(0).sender);
        QCOMPARE(cached->at(0).sender->username, QStringLiteral("pat"));
    }

    void notificationBody_data() {
        // Text wins if there is some. Otherwise the body describes the attachment, and with
        // neither it is a general phrase.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonArray>("media");
        QTest::addColumn<QString>("body");
        // Builds a list with one attachment. An empty name and an unset duration are left out of
        // the object, so those cases test missing members.
        const auto item = [](const QString& type, const QString& name, std::optional<double> duration = {}) {
            QJsonObject o{{"url", "https://media.brelo.test/files/x" + name}, {"type", type}};
            if (!name.isEmpty())
                o.insert("name", name);
            if (duration)
                o.insert("duration", *duration);
            return QJsonArray{o};
        };
        QTest::newRow("text") << "hi" << QJsonArray() << "hi";
        // The expected labels come from the same translation table as the real ones, so the test
        // does not depend on the language in use.
        const L10n& l10n = L10n::shared();
        QTest::newRow("photo") << "" << item("image/jpeg", "") << "\U0001F4F7 " + l10n.localized("photo");
        // This row and the next are both audio but expect different texts. They differ in type,
        // name and duration together, so the table does not show which of these decides.
        QTest::newRow("voice") << "" << item("audio/m4a", "voice.m4a", 3.0) << "\U0001F3A4 " + l10n.localized("voice_message");
        // A song is shown without its file extension, while the document in the next row keeps its
        // own.
        QTest::newRow("music") << "" << item("audio/mpeg", "Song.mp3") << "\U0001F3B5 Song";
        QTest::newRow("file") << "" << item("application/pdf", "doc.pdf") << "\U0001F4CE doc.pdf";
        QTest::newRow("nothing") << "" << QJsonArray() << l10n.localized("new_message");
    }
    void notificationBody() {
        QFETCH(QString, text);
        QFETCH(QJsonArray, media);
        QFETCH(QString, body);
        QJsonObject m = message(1, QStringLiteral("a"), kPeer, text);
        m.insert(QStringLiteral("media"), media);
        // Decoding from JSON instead of filling in a Message also checks that the media list
        // survives the parser.
        const std::optional<Message> msg = Message::fromJson(m);
        QVERIFY(msg);
        QCOMPARE(ChatService::notificationBody(*msg), body);
    }

    void messageSentReplacesTheOptimisticCopy() {
        ChatService& svc = service({row(QStringLiteral("top"), QStringLiteral("2024-06-01T11:00:00Z"), 1, QStringLiteral("x")),
                                    row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer)});
        Message optimistic;
        // A negative id cannot collide with the positive ids in the frames. The client id is what
        // ties this local copy to the answer.
        optimistic.id = -42;
        optimistic.chatId = QStringLiteral("a");
        optimistic.senderId = kMe;
        optimistic.text = QStringLiteral("draft");
        optimistic.createdAt = QStringLiteral("2024-06-01T11:59:00Z");
        optimistic.clientId = QStringLiteral("CID-1");
        svc.store().insertMessage(optimistic);
        QSignalSpy acks(&svc, &ChatService::messageAcknowledged);
        // The client id sits beside the message, not in it. The handler has to use it to find the
        // copy with id -42 and put the message with id 7 in its place.
        feed({{"type", "message_sent"}, {"client_id", "CID-1"}, {"message", message(7, QStringLiteral("a"), kMe, "draft")}});
        QCOMPARE(acks.size(), 1);
        QCOMPARE(acks[0][0].toString(), QStringLiteral("CID-1"));
        const std::optional<QList<Message>> cached = svc.store().messagesOrNil(QStringLiteral("a"), 10);
        // One message, not two: had the answer been added next to the local copy, the text "draft"
        // would be cached twice.
        QVERIFY(cached && cached->size() == 1);
        QCOMPARE(cached->at(0).id, 7);
        QCOMPARE(svc.chats().first().id, QStringLiteral("a"));
        QCOMPARE(rowOf(QStringLiteral("a")).messageSeq, 7);
        QCOMPARE(rowOf(QStringLiteral("a")).unreadCount, 0);
        // Without a client id it is an insert.
        feed({{"type", "message_sent"}, {"message", message(8, QStringLiteral("a"), kMe, "more")}});
        // Still one acknowledgement, since the second frame names no client id to report.
        QCOMPARE(acks.size(), 1);
        QCOMPARE(svc.store().lastMessageSeq(QStringLiteral("a")), 8);
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessagePreview, QStringLiteral("more"));
    }

    void editsAndDeletions() {
        ChatService& svc = service({row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer)});
        // Ids 6 and 7, five minutes apart, are cached for the steps below. Those build on each
        // other, so their order matters.
        feed(newMessage(message(6, QStringLiteral("a"), kPeer, QStringLiteral("first"), QStringLiteral("2024-06-01T12:00:00Z"))));
        feed(newMessage(message(7, QStringLiteral("a"), kPeer, QStringLiteral("second"), QStringLiteral("2024-06-01T12:05:00Z"))));
        // An older message's edit leaves the preview.
        feed({{"type", "message_edited"}, {"chat_id", "a"}, {"message_id", 6}, {"text", "first!"}});
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessagePreview, QStringLiteral("second"));
        // The newest message's edit shows in the preview and is kept.
        feed({{"type", "message_edited"}, {"chat_id", "a"}, {"message_id", 7}, {"text", "second!"},
              {"edited_at", "2024-06-01T12:06:00Z"}});
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessagePreview, QStringLiteral("second!"));
        // The store's copy of the row must change too, or the old preview would come back when the
        // rows are next loaded from it.
        QCOMPARE(svc.store().chats(kMe).first().lastMessagePreview, QStringLiteral("second!"));
        const std::optional<QList<Message>> cached = svc.store().messagesOrNil(QStringLiteral("a"), 10);
        // The list runs from the oldest message to the newest, so index 1 is id 7.
        QCOMPARE(cached->at(1).editedAt, QStringLiteral("2024-06-01T12:06:00Z"));
        // Deleting the newest falls back to the one before, with its time.
        feed({{"type", "message_deleted"}, {"chat_id", "a"}, {"message_id", 7}});
        // The preview returns as "first!" and not "first". The edit of message 6 did not show in
        // the row at the time, but it did reach the cache, and the fallback reads from there.
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessagePreview, QStringLiteral("first!"));
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessageAt, QStringLiteral("2024-06-01T12:00:00Z"));
        // Nothing of its text is left in the store's files: neither the
        // message nor the chat row's preview of it, nor the text it had
        // before its edit.
        const QString file = svc.store().databasePath();
        // Reads the database with its two SQLite companion files. With write-ahead logging,
        // changed pages sit in "-wal" for a while, so looking at the main file alone could miss
        // old text.
        const auto onDisk = [&file] {
            QByteArray all;
            for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                QFile f(file + suffix);
                // A companion file need not exist at a given moment, so one that cannot be opened
                // adds nothing.
                if (f.open(QIODevice::ReadOnly))
                    all += f.readAll();
            }
            return all;
        };
        // Checked repeatedly, as the old pages may be cleared a little later. "second" is also the
        // start of "second!", so one search covers the text before and after the edit.
        QTRY_VERIFY(!onDisk().contains("second"));
        // Shows that the search above can find text at all. If the files were empty or unreadable,
        // it would pass for the wrong reason.
        QVERIFY(onDisk().contains("first!"));
        // Deleting the only one left clears the preview and keeps the time.
        feed({{"type", "message_deleted"}, {"chat_id", "a"}, {"message_id", 6}});
        // The preview becomes unset, not an empty text. The time stays, which also keeps the row's
        // place in the list.
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessagePreview, std::nullopt);
        QCOMPARE(rowOf(QStringLiteral("a")).lastMessageAt, QStringLiteral("2024-06-01T12:00:00Z"));
        QCOMPARE(svc.store().chats(kMe).first().lastMessagePreview, std::nullopt);
    }

    void pins() {
        ChatListItem archived = row(QStringLiteral("arch"), QStringLiteral("2024-06-01T09:00:00Z"), 3);
        archived.archivedAt = QStringLiteral("2024-06-02T00:00:00Z");
        ChatListItem a = row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer);
        // The row has two separate pins: one for this user, used with scope "me", and one for the
        // whole chat.
        a.myPinnedMessageId = 4;
        ChatService& svc = service({row(QStringLiteral("top"), QStringLiteral("2024-06-01T11:00:00Z"), 1, QStringLiteral("x")), a});
        svc.setArchivedChats({archived});
        // A null message id means unpin. Here it removes the personal pin 4.
        feed({{"type", "message_pinned"}, {"chat_id", "a"}, {"message_id", QJsonValue::Null}, {"scope", "me"}});
        QCOMPARE(rowOf(QStringLiteral("a")).myPinnedMessageId, std::nullopt);
        // A frame without a scope is treated like "all" and sets the pin of the whole chat.
        feed({{"type", "message_pinned"}, {"chat_id", "a"}, {"message_id", 5}});
        QCOMPARE(rowOf(QStringLiteral("a")).pinnedMessageId, 5);
        QCOMPARE(ids(svc.chats()), (QStringList{"top", "a"}));  // pinning a message moves nothing
        feed({{"type", "message_pinned"}, {"chat_id", "arch"}, {"message_id", 2}, {"scope", "all"}});
        QCOMPARE(svc.archivedChats().first().pinnedMessageId, 2);
        const QList<ChatListItem> saved = svc.store().chats(kMe);
        // "top" and "a" are saved. The archived row got its pin in memory, but it is not among the
        // saved chats.
        QCOMPARE(saved.size(), 2);  // the live rows only
    }

    // ---- presence and receipts

    void typingExpiresThreeSecondsAfterTheLastEvent() {
        ChatService& svc = service({});
        QSignalSpy changed(&svc, &ChatService::typingUsersChanged);
        feed({{"type", "typing"}, {"chat_id", "c"}, {"user_id", "u1"}});
        QCOMPARE(svc.typingUsers().value(QStringLiteral("c")), QSet<QString>{QStringLiteral("u1")});
        QCOMPARE(changed.size(), 1);
        // Two scaled seconds, about 20 ms. The next event therefore arrives before the first one
        // expires and moves the end for u1 from second 3 to second 5.
        QTest::qWait(Clock::scaledMs(2.0));
        feed({{"type", "typing"}, {"chat_id", "c"}, {"user_id", "u1"}});  // renews, publishes nothing
        feed({{"type", "typing"}, {"chat_id", "c"}, {"user_id", "u2"}});
        QCOMPARE(changed.size(), 2);
        // A QSet has no fixed order, so the comparison uses the map version, whose list is
        // expected in sorted order.
        QCOMPARE(svc.typingUsersMap().value(QStringLiteral("c")).toStringList(), (QStringList{"u1", "u2"}));
        QTest::qWait(Clock::scaledMs(1.5));  // 3.5 s after the first event: still typing
        QVERIFY(svc.typingUsers().value(QStringLiteral("c")).contains(QStringLiteral("u1")));
        QTRY_VERIFY(svc.typingUsers().isEmpty());
        // One change for u1 appearing, one for u2, and one for each of them expiring. The renewal
        // in between added none.
        QCOMPARE(changed.size(), 4);  // each typist expired on its own
    }

    void online() {
        ChatListItem a = row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer);
        a.otherUser->lastSeenAt = QStringLiteral("2024-05-01T00:00:00Z");
        ChatService& svc = service({a});
        QSignalSpy changed(&svc, &ChatService::onlineUsersChanged);
        feed({{"type", "online"}, {"user_id", kPeer}, {"is_online", true}});
        QVERIFY(rowOf(QStringLiteral("a")).otherUser->isOnline);
        // Coming online leaves the last-seen time alone.
        QCOMPARE(rowOf(QStringLiteral("a")).otherUser->lastSeenAt, QStringLiteral("2024-05-01T00:00:00Z"));
        feed({{"type", "online"}, {"user_id", kPeer}, {"is_online", false}});
        QVERIFY(!rowOf(QStringLiteral("a")).otherUser->isOnline);
        // Going offline without a time clears the old one, so the row does not keep showing a time
        // from before the user was online.
        QCOMPARE(rowOf(QStringLiteral("a")).otherUser->lastSeenAt, std::nullopt);
        feed({{"type", "online"}, {"user_id", kPeer}, {"is_online", false}, {"last_seen_at", "2024-06-01T13:00:00Z"}});
        QCOMPARE(rowOf(QStringLiteral("a")).otherUser->lastSeenAt, QStringLiteral("2024-06-01T13:00:00Z"));
        feed({{"type", "online"}, {"user_id", kPeer}, {"is_online", true}});
        QCOMPARE(svc.onlineUsersList(), QStringList{kPeer});
        // Online, offline and online again make three changes. The second offline frame updated
        // the last-seen time but not the set, so it does not count.
        QCOMPARE(changed.size(), 3);
        feed({{"type", "online"}, {"user_id", kPeer}, {"is_online", "yes"}});  // not a flag: dropped
        QCOMPARE(svc.onlineUsersList(), QStringList{kPeer});
    }

    // Presence is remembered only for users the account knows (peers of its
    // chats, listed or archived, and contacts): however many users the
    // service reports, the set stays that small, and a user who leaves the
    // chats and contacts leaves it too.
    void onlineKeepsOnlyKnownUsers() {
        ChatService& svc = service({row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer)});
        ChatListItem archived = row(QStringLiteral("b"), QStringLiteral("2024-06-01T09:00:00Z"), 5, QStringLiteral("old"));
        svc.setArchivedChats({archived});
        // The membership test is global to the process and outlives this service.
        ContactNames::setMembership([](const QString& id) { return id == QLatin1String("friend"); });
        // A failed check returns from the function early. The guard puts the global test back on
        // that path too, so later tests do not inherit "friend".
        const auto cleanup = qScopeGuard([] { ContactNames::setMembership({}); });
        QSignalSpy changed(&svc, &ChatService::onlineUsersChanged);
        const QList<ChatListItem> rows = svc.chats();
        for (int i = 0; i < 500; ++i)
            feed({{"type", "online"}, {"user_id", QStringLiteral("stranger%1").arg(i)}, {"is_online", true}});
        QVERIFY(svc.onlineUsers().isEmpty());
        QCOMPARE(svc.chats(), rows);
        QVERIFY(changed.isEmpty());
        for (const QString& known : {kPeer, QStringLiteral("old"), QStringLiteral("friend")})
            feed({{"type", "online"}, {"user_id", known}, {"is_online", true}});
        // One user for each way of being known: the peer of a listed chat, the peer of an archived
        // chat, and a contact.
        QCOMPARE(svc.onlineUsersList(), (QStringList{"friend", "old", kPeer}));
        QCOMPARE(changed.size(), 3);

        // The archived chat goes, the contact goes: so do their entries.
        svc.setArchivedChats({});
        // Replacing the archived list is enough to drop "old", with no presence event needed.
        QCOMPARE(svc.onlineUsersList(), (QStringList{"friend", kPeer}));
        ContactNames::setMembership({});
        // Replacing the membership test does not prune by itself in this sequence: the
        // notification follows it, so that the service looks again with the new answer in place.
        ContactNames::notifyChanged();
        QCOMPARE(svc.onlineUsersList(), QStringList{kPeer});
    }

    void readReceipts() {
        ChatListItem a = row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 20, kPeer);
        a.unreadCount = 4;
        ChatService& svc = service({a, row(QStringLiteral("g"), QStringLiteral("2024-06-01T09:00:00Z"), 30)});
        QStringList posted;
        // Declared after posted, so it is destroyed before the list that the observer's lambda
        // holds by reference.
        QObject context;
        NotificationCenter::defaultCenter().observe(NotificationName::readReceiptDidChange, &context,
                                                    [&posted](const QVariantMap& info) {
                                                        posted << info.value(QStringLiteral("chatId")).toString();
                                                    });
        // Read on another device, beyond the row's sequence.
        feed({{"type", "read_receipt"}, {"chat_id", "a"}, {"user_id", kMe}, {"message_id", 25}});
        // Position 25 is past the row's sequence of 20. A plain difference would give -5, and the
        // count has to stop at 0.
        QCOMPARE(rowOf(QStringLiteral("a")).unreadCount, 0);
        QCOMPARE(rowOf(QStringLiteral("a")).lastReadId, 25);
        // A late, lower one of our own keeps the higher position.
        feed({{"type", "read_receipt"}, {"chat_id", "a"}, {"user_id", kMe}, {"message_id", 12}});
        QCOMPARE(rowOf(QStringLiteral("a")).lastReadId, 25);
        // The count follows the position that was kept, 25. Counting from the late value would
        // bring back 20 - 12 = 8 messages already read.
        QCOMPARE(rowOf(QStringLiteral("a")).unreadCount, 0);
        // The peer's position never goes back either.
        feed({{"type", "read_receipt"}, {"chat_id", "a"}, {"user_id", kPeer}, {"message_id", 18}});
        feed({{"type", "read_receipt"}, {"chat_id", "a"}, {"user_id", kPeer}, {"message_id", 11}});
        QCOMPARE(rowOf(QStringLiteral("a")).otherUser->lastReadId, 18);
        // A group never seeded records nothing.
        feed({{"type", "read_receipt"}, {"chat_id", "g"}, {"user_id", "m1"}, {"message_id", 9}});
        // Without the full list of members, a minimum taken from m1 alone would claim too much for
        // the group.
        QVERIFY(svc.groupReadState().isEmpty());
        // Seeded: each member's maximum; the group's position is the smallest.
        ChatMember m1, m2, me;
        m1.userId = QStringLiteral("m1");
        m1.lastReadId = 5;
        // m2 gets no read position, so it counts as having read nothing and holds the group at 0.
        m2.userId = QStringLiteral("m2");
        me.userId = kMe;
        me.lastReadId = 30;
        svc.seedGroupReadState(QStringLiteral("g"), {m1, m2, me});
        // Three members were given and two are kept: our own position of 30 is left out, as the
        // state tells how far the others have read.
        QCOMPARE(svc.groupReadState().value(QStringLiteral("g")).size(), 2);
        QCOMPARE(svc.groupReadUpTo(QStringLiteral("g")), 0);
        feed({{"type", "read_receipt"}, {"chat_id", "g"}, {"user_id", "m2"}, {"message_id", 9}});
        feed({{"type", "read_receipt"}, {"chat_id", "g"}, {"user_id", "m1"}, {"message_id", 14}});
        feed({{"type", "read_receipt"}, {"chat_id", "g"}, {"user_id", "m1"}, {"message_id", 3}});
        QCOMPARE(svc.groupReadState().value(QStringLiteral("g")).value(QStringLiteral("m1")), 14);
        // m2 is at 9, and m1 went to 14 and ignored the later 3. The smaller of 14 and 9 is 9.
        QCOMPARE(svc.groupReadUpTo(QStringLiteral("g")), 9);
        // A notification goes out for each of the eight receipts, including the late ones and the
        // one for the group before it was seeded. Observers cannot take it as proof that something
        // changed.
        QCOMPARE(posted, (QStringList{"a", "a", "a", "a", "g", "g", "g", "g"}));
        QCOMPARE(svc.groupReadUpTo(QStringLiteral("never")), 0);
        svc.seedGroupReadState(QStringLiteral("empty"), {});
        QCOMPARE(svc.groupReadUpTo(QStringLiteral("empty")), 0);
        // Seeding with no members still marks the group as known. A receipt from m9 is therefore
        // recorded, unlike the first one for "g".
        feed({{"type", "read_receipt"}, {"chat_id", "empty"}, {"user_id", "m9"}, {"message_id", 4}});
        QCOMPARE(svc.groupReadUpTo(QStringLiteral("empty")), 4);
    }

    void deliveries() {
        ChatService& svc = service({row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 20, kPeer),
                                    row(QStringLiteral("g"), QStringLiteral("2024-06-01T09:00:00Z"), 30)});
        // One delivery sound is two entries in the fake: the tap with its strength, then the
        // sound.
        const QStringList sound{"soft 0.65", "delivered"};
        feed({{"type", "delivery"}, {"chat_id", "a"}, {"user_id", kPeer}, {"message_id", 7}});
        QCOMPARE(rowOf(QStringLiteral("a")).otherUser->lastDeliveredId, 7);
        QCOMPARE(feedback.calls, sound);
        feed({{"type", "delivery"}, {"chat_id", "a"}, {"user_id", kPeer}, {"message_id", 7}});  // repeated
        feed({{"type", "delivery"}, {"chat_id", "a"}, {"user_id", kPeer}, {"message_id", 4}});  // late, lower
        QCOMPARE(rowOf(QStringLiteral("a")).otherUser->lastDeliveredId, 7);
        // Positions 7 and 4 are not above the stored 7, so nothing moves and nothing plays.
        QCOMPARE(feedback.calls, sound);
        feed({{"type", "delivery"}, {"chat_id", "a"}, {"user_id", kMe}, {"message_id", 9}});  // our own
        // A delivery with our own id raises the position from 7 to 9 but makes no sound.
        QCOMPARE(rowOf(QStringLiteral("a")).otherUser->lastDeliveredId, 9);
        QCOMPARE(feedback.calls, sound);
        // A group stores nothing and plays every time.
        const QList<ChatListItem> rows = svc.chats();
        feed({{"type", "delivery"}, {"chat_id", "g"}, {"user_id", "m1"}, {"message_id", 1}});
        feed({{"type", "delivery"}, {"chat_id", "g"}, {"user_id", "m1"}, {"message_id", 1}});
        QCOMPARE(svc.chats(), rows);
        // Two entries from the private chat and two for each of the two group deliveries make six.
        QCOMPARE(feedback.calls.size(), 6);
        feed({{"type", "delivery"}, {"chat_id", "nowhere"}, {"user_id", "m1"}, {"message_id", 3}});
        // A chat without a row makes no sound, so the count stays at six.
        QCOMPARE(feedback.calls.size(), 6);
    }

    // Counts and positions from the service may hold any 64-bit value: the
    // rows keep them as sent, and what is counted from them stops at the
    // type's ends. A second build of this test runs this case with the
    // handlers under the undefined-behaviour sanitizer (tst_dispatcher_ubsan).
    void extremeCountsSaturate() {
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        ChatService& svc = service({});
        // Written as text so that the digits reach the parser exactly as shown. A double cannot
        // hold 9223372036854775807, so a value that had passed through one would be rounded.
        const QString created = QStringLiteral(
            R"({"type":"chat_created","chat":{"id":"%1","type":"group","title":"T","message_seq":%2,)"
            R"("created_at":"2024-06-01T07:00:00Z","unread_count":%3,"last_read_id":0}})");
        // A full unread count and one more message from a peer.
        svc.handleWSJSON(created.arg(QStringLiteral("full"), QStringLiteral("5"), QStringLiteral("9223372036854775807")));
        QCOMPARE(rowOf(QStringLiteral("full")).unreadCount, kMax);
        feed(newMessage(message(6, QStringLiteral("full"), kPeer, QStringLiteral("one more"))));
        // The count is at the maximum already. Adding one would overflow a signed integer, which
        // is undefined in C++, so it must stay where it is.
        QCOMPARE(rowOf(QStringLiteral("full")).unreadCount, kMax);
        // The lowest sequence and an own read position near the top.
        svc.handleWSJSON(created.arg(QStringLiteral("low"), QStringLiteral("-9223372036854775807"), QStringLiteral("3")));
        QCOMPARE(rowOf(QStringLiteral("low")).messageSeq, -kMax);
        svc.handleWSJSON(QStringLiteral(
            R"({"type":"read_receipt","chat_id":"low","user_id":"me","message_id":9223372036854775000})"));
        QCOMPARE(rowOf(QStringLiteral("low")).lastReadId, Q_INT64_C(9223372036854775000));
        // The sequence minus the read position is about -1.8e19, below the 64-bit range. The
        // result has to be 0, not a wrapped positive number.
        QCOMPARE(rowOf(QStringLiteral("low")).unreadCount, 0);
        // The other way round the difference is past the range: it stops there.
        QString high = created.arg(QStringLiteral("high"), QStringLiteral("9223372036854775807"), QStringLiteral("0"));
        // replace() changes high in place and returns it, so the frame goes out with a read
        // position at the low end.
        svc.handleWSJSON(high.replace(QStringLiteral("\"last_read_id\":0"),
                                      QStringLiteral("\"last_read_id\":-9223372036854775807")));
        svc.handleWSJSON(QStringLiteral(
            R"({"type":"read_receipt","chat_id":"high","user_id":"me","message_id":-9223372036854775807})"));
        // The maximum minus its negative is twice the maximum. The count, which started at 0,
        // stops at the largest value the type can hold.
        QCOMPARE(rowOf(QStringLiteral("high")).unreadCount, kMax);
    }

    // ---- chats, members, users, logins

    void chatCreated() {
        ChatListItem pinned = row(QStringLiteral("p"), QStringLiteral("2024-06-01T08:00:00Z"), 1, QStringLiteral("x"));
        pinned.pinnedAt = QStringLiteral("2024-06-01T10:00:00Z");
        ChatService& svc = service({pinned, row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer)});
        const QJsonObject chatJson{{"id", "n"}, {"type", "group"}, {"title", "New"}, {"message_seq", 0},
                                   {"created_at", "2024-06-01T07:00:00Z"}, {"unread_count", 0}, {"last_read_id", 0},
                                   {"pinned_at", "2024-06-01T11:00:00Z"}};
        feed({{"type", "chat_created"}, {"chat", chatJson}});
        // Pinned rows come first, the latest pin on top: "n" was pinned at 11:00 and "p" at 10:00.
        // "a" comes last although its 10:00 message is newer than the 08:00 of "p".
        QCOMPARE(ids(svc.chats()), (QStringList{"n", "p", "a"}));
        QJsonObject renamed = chatJson;
        renamed.insert(QStringLiteral("title"), QStringLiteral("Other"));
        feed({{"type", "chat_created"}, {"chat", renamed}});
        // A second chat_created for a known id is ignored, not merged, so the first title stays.
        QCOMPARE(rowOf(QStringLiteral("n")).title, QStringLiteral("New"));
        QCOMPARE(svc.chats().size(), 3);
        QVERIFY(svc.store().chats(kMe).isEmpty());  // not saved
    }

    void chatUpdated() {
        ChatListItem g = row(QStringLiteral("g"), QStringLiteral("2024-06-01T10:00:00Z"), 5);
        g.avatarUrl = QStringLiteral("https://media.brelo.test/a.jpg");
        ChatService& svc = service({g});
        feed({{"type", "chat_updated"}, {"chat_id", "g"}, {"title", "Renamed"}});
        QCOMPARE(rowOf(QStringLiteral("g")).title, QStringLiteral("Renamed"));
        // A key missing from the frame means no change, so the picture is kept. The next frame has
        // the key with null, which clears it.
        QCOMPARE(rowOf(QStringLiteral("g")).avatarUrl, QStringLiteral("https://media.brelo.test/a.jpg"));
        feed({{"type", "chat_updated"}, {"chat_id", "g"}, {"avatar_url", QJsonValue::Null}});
        QCOMPARE(rowOf(QStringLiteral("g")).avatarUrl, std::nullopt);
        QCOMPARE(svc.store().chats(kMe).first().title, QStringLiteral("Renamed"));
        feed({{"type", "chat_updated"}, {"chat_id", "elsewhere"}, {"title", "x"}});
        // An update for an unknown chat must not create a row, since it carries too little to fill
        // one.
        QCOMPARE(svc.chats().size(), 1);
    }

    void memberEvents() {
        ChatService& svc = service({row(QStringLiteral("g"), QStringLiteral("2024-06-01T10:00:00Z"), 5),
                                    row(QStringLiteral("h"), QStringLiteral("2024-06-01T09:00:00Z"), 5)});
        QList<QVariantMap> posted;
        QObject context;
        NotificationCenter::defaultCenter().observe(NotificationName::chatMembersChanged, &context,
                                                    [&posted](const QVariantMap& info) { posted << info; });
        LogCapture log;
        // The signed-in user left: the row goes at once, nothing is fetched.
        feed({{"type", "member_removed"}, {"chat_id", "g"}, {"user_id", kMe}});
        QCOMPARE(ids(svc.chats()), QStringList{"h"});
        QCOMPARE(posted.size(), 1);
        // The key here is "chat_id", while readReceiptDidChange uses "chatId". Observers of the
        // two have to read different names.
        QCOMPARE(posted[0].value(QStringLiteral("chat_id")).toString(), QStringLiteral("g"));
        // A fetch would be logged later, from the event loop. Waiting a moment gives it the chance
        // to show up, so that zero lines means something.
        QTest::qWait(50);
        QCOMPARE(log.linesIn(QStringLiteral("api")).size(), 0);
        // Someone else: the list is fetched again (which fails here: no token).
        feed({{"type", "member_removed"}, {"chat_id", "h"}, {"user_id", "m1"}});
        QCOMPARE(posted.size(), 2);
        // The notification is there at once, but the failed fetch is logged later, so this check
        // has to poll.
        QTRY_VERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("fetchChats (attempt 1): ")));
        // A failed fetch leaves the rows as they were and does not empty the list.
        QCOMPARE(ids(svc.chats()), QStringList{"h"});
        // Added without a chat id: fetched, but nothing posted.
        feed({{"type", "member_added"}});
        // Without a chat id there is nothing to tell observers, so the count stays at two.
        QCOMPARE(posted.size(), 2);
    }

    void userUpdated() {
        ChatListItem a = row(QStringLiteral("a"), QStringLiteral("2024-06-01T10:00:00Z"), 5, kPeer);
        a.otherUser->firstName = QStringLiteral("Pat");
        a.otherUser->avatarUrl = QStringLiteral("https://media.brelo.test/p.jpg");
        // A copy with the same peer, so that one user appears in two chats and a single event has
        // to update both rows.
        ChatListItem b = a;
        b.id = QStringLiteral("b");
        ChatService& svc = service({a, b, row(QStringLiteral("c"), QStringLiteral("2024-06-01T09:00:00Z"), 5, QStringLiteral("x"))});
        feed({{"type", "user_updated"}, {"user_id", kPeer}, {"username", "patty"}});
        for (const QString id : {QStringLiteral("a"), QStringLiteral("b")}) {
            QCOMPARE(rowOf(id).otherUser->username, QStringLiteral("patty"));
            // The frame carried just the username, so the first name and the picture must be left
            // as they were.
            QCOMPARE(rowOf(id).otherUser->firstName, QStringLiteral("Pat"));
            QCOMPARE(rowOf(id).otherUser->avatarUrl, QStringLiteral("https://media.brelo.test/p.jpg"));
        }
        feed({{"type", "user_updated"}, {"user_id", kPeer}, {"avatar_url", QJsonValue::Null}});
        QCOMPARE(rowOf(QStringLiteral("b")).otherUser->avatarUrl, std::nullopt);
        QCOMPARE(rowOf(QStringLiteral("c")).otherUser->username, QStringLiteral("x"));
        // The change stays in memory here, in contrast to chat_updated, whose new title is found
        // in the store.
        QVERIFY(svc.store().chats(kMe).isEmpty());
    }

    void loginNotification() {
        service({});
        QList<QVariantMap> posted;
        QObject context;
        NotificationCenter::defaultCenter().observe(NotificationName::loginNotification, &context,
                                                    [&posted](const QVariantMap& info) { posted << info; });
        feed({{"type", "login_notification"}, {"message", "New sign-in from Linux"}});
        feed({{"type", "login_notification"}, {"message", 7}});
        QCOMPARE(posted.size(), 2);
        QCOMPARE(posted[0].value(QStringLiteral("message")).toString(), QStringLiteral("New sign-in from Linux"));
        // The message was the number 7. A value that is not text gets the same default as a
        // missing one.
        QCOMPARE(posted[1].value(QStringLiteral("message")).toString(), QStringLiteral("New login detected"));
    }

    // ---- calls

    void callEvents_data() {
        // "call" is what the fake receiver should record, written as one line. An empty text means
        // that the event must not reach it.
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QString>("call");
        QTest::newRow("incoming") << QJsonObject{{"type", "call_incoming"}, {"call_id", "c1"}, {"chat_id", "a"},
                                                 {"from_user_id", "p"}, {"from_name", "Pat"}, {"sdp", "v=0"}, {"video", true}}
                                  << "incoming c1 a p Pat v=0 video";
        // A missing video flag means an audio call, while the missing sdp in the next case drops
        // the call altogether.
        QTest::newRow("incoming without video") << QJsonObject{{"type", "call_incoming"}, {"call_id", "c1"}, {"chat_id", "a"},
                                                               {"from_user_id", "p"}, {"from_name", "Pat"}, {"sdp", "v=0"}}
                                                << "incoming c1 a p Pat v=0 audio";
        QTest::newRow("incoming without sdp") << QJsonObject{{"type", "call_incoming"}, {"call_id", "c1"}, {"chat_id", "a"},
                                                             {"from_user_id", "p"}, {"from_name", "Pat"}}
                                              << "";
        QTest::newRow("answered") << QJsonObject{{"type", "call_answered"}, {"call_id", "c1"}, {"sdp", "v=1"}} << "answered c1 v=1";
        QTest::newRow("renegotiate") << QJsonObject{{"type", "call_renegotiate"}, {"call_id", "c1"}, {"sdp", "v=2"}}
                                     << "renegotiate c1 v=2";
        QTest::newRow("ice bare") << QJsonObject{{"type", "call_ice"}, {"call_id", "c1"}, {"candidate", "cand"}}
                                  << "ice c1 cand <none> 0";
        QTest::newRow("ice full") << QJsonObject{{"type", "call_ice"}, {"call_id", "c1"}, {"candidate", "cand"},
                                                 {"sdp_mid", "0"}, {"sdp_mline_index", 1}}
                                  << "ice c1 cand 0 1";
        // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, which is a
        // valid index, so the event has to be dropped instead.
        QTest::newRow("ice index out of range") << QJsonObject{{"type", "call_ice"}, {"call_id", "c1"}, {"candidate", "cand"},
                                                               {"sdp_mline_index", 4294967296.0}}
                                                << "";
        QTest::newRow("declined") << QJsonObject{{"type", "call_declined"}, {"call_id", "c1"}} << "declined c1";
        QTest::newRow("ended") << QJsonObject{{"type", "call_ended"}, {"call_id", "c1"}} << "ended c1";
        QTest::newRow("ended without id") << QJsonObject{{"type", "call_ended"}, {"call_id", 5}} << "";
    }
    void callEvents() {
        QFETCH(QJsonObject, event);
        QFETCH(QString, call);
        ChatService& svc = service({});
        // Held by pointer so that the test can destroy it while the service is still running.
        auto receiver = std::make_unique<FakeCallReceiver>();
        svc.setCallReceiver(receiver.get());
        feed(event);
        QCOMPARE(receiver->calls, call.isEmpty() ? QStringList() : QStringList{call});
        // A receiver that went away gets nothing, and nothing breaks.
        receiver.reset();
        // The service must notice by itself that the receiver is gone, since setCallReceiver is
        // not called again. A plain pointer would still hold the old address here.
        QCOMPARE(svc.callReceiver(), nullptr);
        feed(event);
    }
};

// Runs the tests with a core application and no window system, which still gives the timers and
// waits above an event loop. The class is declared in a source file, so its generated meta-object
// code has to be included after it.
QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
