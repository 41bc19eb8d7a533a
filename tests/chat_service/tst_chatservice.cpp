/*
 * Runs a ChatService against a local test server and checks its lists, its store and the requests
 * the server journaled. Before each test init() resets the server and environment, signs in "me"
 * and seeds a peer; service() then makes a service on a new store file, and connected() also waits
 * for its socket. Tests set up server data through ChatControls, run a coroutine with
 * QCoro::waitFor or poll with the QTRY macros while the event loop turns, and compare the outcome.
 * Injected answers refuse, delay, hold or replace a reply, which lets a test place an event
 * between a request and its answer. In an injected status list, 0 stands for the server's own
 * answer.
 */
#include <QSignalSpy>
#include <QtTest>

#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"
#include "session/apiclient.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

namespace {
// Scaled delays run at a fiftieth of their length, so a pause of 0.8 s takes 16 ms.
constexpr double kScale = 0.02;

// Keeps the order of the rows, so comparing the result checks the sorting as well as the content.
QStringList ids(const QList<ChatListItem>& rows) {
    QStringList out;
    for (const ChatListItem& c : rows)
        out << c.id;
    return out;
}

// A missing key or a value that is not a string gives an empty string.
QString str(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

// A message as it looks before the server has accepted it: it has a negative id and is recognised
// by its clientId, which is how the test finds it again in the store.
Message optimistic(const QString& chatId, const QString& clientId) {
    Message m;
    m.id = -7;
    m.chatId = chatId;
    m.senderId = QStringLiteral("someone");
    m.text = QStringLiteral("unsent");
    m.createdAt = QStringLiteral("2024-06-01T12:00:00Z");
    m.clientId = clientId;
    return m;
}
}  // namespace

// Members are destroyed in reverse order, so chat would go before the server and environment it
// uses. Keep it declared after them, although cleanup() normally empties it first.
class TestChatService : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    QString me;
    QString peer;
    // Counts up over the whole run and is not reset by init(), so each service() call opens a
    // differently named file: store1.sqlite, store2.sqlite and so on.
    int stores = 0;

    ChatService& service() {
        // The new service is constructed before the assignment destroys the old one, and the
        // changing file name keeps the two off the same store. A reference returned by an earlier
        // call dangles afterwards.
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/store%1.sqlite").arg(++stores));
        return *chat;
    }
    // Signed in as "me" with a peer; the service connected and its socket open.
    ChatService& connected() {
        ChatService& svc = service();
        svc.connect(QString(), me);
        // QTRY_COMPARE contains a plain return on failure, which would not compile in a function
        // returning a reference, hence the void lambda. A timeout marks the test as failed, but
        // connected() still returns and the caller goes on.
        [&] { QTRY_COMPARE(openCount(server, me), 1); }();
        return svc;
    }
    QString newChat(const QString& type, const QStringList& members, const QJsonObject& extra = {}) {
        return idOf(createChat(server, type, members, extra));
    }
    // Covers GET requests to this one path; the query string is a separate field of each journal
    // entry.
    QJsonArray requests(const QString& path) { return server.journal("GET", path); }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        // The scale is set once and stays in force for every test, so any wait on a service timer
        // has to use scaled times too.
        Clock::setScale(kScale);
    }
    // Both resets come before the accounts are made, so the ids in me and peer belong to the
    // server state the test works with. No service exists yet: each test makes its own.
    void init() {
        server.reset();
        env.reset();
        me = str(SessionFixture::signIn(server, QStringLiteral("me")), "id");
        peer = idOf(server.seedUser({{"username", "peer"}, {"email", "peer@example.test"}, {"first_name", "Pat"}}));
    }
    // Destroys the service while the server still runs and before the next init() resets it, so
    // that sockets and timers of one test do not reach into the following one.
    void cleanup() { chat.reset(); }

    // ---- connect and the account's state

    void connectShowsCachedRowsFirst() {
        ChatService& svc = service();
        ChatListItem older;
        older.id = QStringLiteral("old");
        older.type = QStringLiteral("group");
        older.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
        older.lastMessageAt = QStringLiteral("2024-05-01T00:00:00Z");
        ChatListItem newer = older;
        newer.id = QStringLiteral("new");
        newer.lastMessageAt = QStringLiteral("2024-06-01T00:00:00Z");
        // Rows of two owners share the store, and connecting as me must bring up just the first
        // set.
        svc.store().saveChats({older, newer}, me);
        svc.store().saveChats({older}, QStringLiteral("someone else"));
        // Marks the store as already belonging to the account that connects below, so this is a
        // restart of the same account and not a switch to another.
        svc.store().setCurrentOwner(me);
        svc.store().insertMessage(optimistic(QStringLiteral("new"), QStringLiteral("CID")));
        // A token about to expire keeps the socket (whose start resends) waiting for a refresh.
        const QJsonObject pair = server.issueTokens(me, 30);
        APIClient::saveTokens(str(pair, "access_token"), str(pair, "refresh_token"), me);
        svc.connect(QString(), me);
        // Checked straight after connect(), with no event loop in between, so the rows can only
        // come from the store. "new" leads because its last message is from June and that of "old"
        // from May.
        QCOMPARE(ids(svc.chats()), (QStringList{"new", "old"}));
        // Optimistic sends left from an earlier run are failed now (read before
        // the control call below turns the event loop, where the socket that
        // opens meanwhile may already send them again).
        QCOMPARE(svc.store().failedClientIds(QStringLiteral("new")), QSet<QString>{QStringLiteral("CID")});
        // The list was shown without any request for it.
        QCOMPARE(requests(QStringLiteral("/api/chats")).size(), 0);
    }

    void anotherAccountStartsFromNothing() {
        ChatService& svc = connected();
        const QString chatId = newChat(QStringLiteral("private"), {me, peer});
        QCoro::waitFor(svc.fetchChats());
        QCOMPARE(svc.chats().size(), 1);
        svc.setArchivedChats(svc.chats());
        svc.setFolders({ChatFolder{}});
        // Handed directly to the frame handler, so the state changes at once and needs no polling.
        // The typing entry also starts a timer, which the end of the test waits out.
        svc.handleWSJSON(QStringLiteral("{\"type\":\"typing\",\"chat_id\":\"c\",\"user_id\":\"u\"}"));
        svc.handleWSJSON(QStringLiteral("{\"type\":\"online\",\"user_id\":\"%1\",\"is_online\":true}").arg(peer));
        svc.seedGroupReadState(chatId, {});
        // The same account again keeps everything.
        svc.disconnect();
        // Reconnecting with the same user id must not clear anything. The online user is checked
        // as well as the chats, since that state came from a frame and not from the stored rows.
        svc.connect(QString(), me);
        QCOMPARE(svc.chats().size(), 1);
        QCOMPARE(svc.onlineUsers().size(), 1);
        svc.disconnect();

        // The spy is created after the reconnect above, so the single signal it expects belongs to
        // the change of account.
        QSignalSpy reset(&svc, &ChatService::accountReset);
        const QString other = str(SessionFixture::signIn(server, QStringLiteral("other")), "id");
        svc.connect(QString(), other);
        QCOMPARE(reset.size(), 1);
        QVERIFY(svc.chats().isEmpty());
        QVERIFY(svc.archivedChats().isEmpty());
        QVERIFY(svc.folders().isEmpty());
        QVERIFY(svc.typingUsers().isEmpty());
        QVERIFY(svc.onlineUsers().isEmpty());
        QVERIFY(svc.groupReadState().isEmpty());
        QCOMPARE(svc.currentUserId(), other);
        // The store has to change owner together with the service; otherwise rows of the two
        // accounts could be mixed at the next start.
        QCOMPARE(svc.store().currentOwner(), other);
        // The typing timer of the previous account finds nothing to remove.
        QTest::qWait(Clock::scaledMs(4));
        QVERIFY(svc.typingUsers().isEmpty());
    }

    void lateReplyOfThePreviousAccountIsDropped() {
        ChatService& svc = connected();
        newChat(QStringLiteral("private"), {me, peer});
        // The server's own answer is delayed by 300 ms, which leaves time to change the account
        // while it is on its way.
        server.inject("GET", QStringLiteral("/api/chats"), {0}, 300);
        // A QCoro task starts running when it is called, so the request is already under way for
        // me before disconnect() and the second sign-in.
        auto pending = svc.fetchChats();
        svc.disconnect();
        const QString other = str(SessionFixture::signIn(server, QStringLiteral("other")), "id");
        svc.connect(QString(), other);
        QCoro::waitFor(pending);
        // The reply contains one chat of me. It must neither appear in the new account's list nor
        // be saved under the old owner, so both places are checked after the old task has ended.
        QVERIFY(svc.chats().isEmpty());
        QVERIFY(svc.store().chats(me).isEmpty());
    }

    // ---- chat list

    void fetchSplitsSortsAndSaves() {
        ChatService& svc = connected();
        // The dates are chosen so that each sorting rule shows. This chat was created before the
        // group but gets a message in April, which puts it ahead of the group from February; the
        // pinned chat is the oldest and still comes first.
        const QString a = newChat(QStringLiteral("private"), {me, peer}, {{"created_at", "2024-01-01T00:00:00.000Z"}});
        const QString g = newChat(QStringLiteral("group"), {me, peer}, {{"title", "G"}, {"created_at", "2024-02-01T00:00:00.000Z"}});
        const QString arch = newChat(QStringLiteral("group"), {me}, {{"title", "A"}});
        const QString pinned = newChat(QStringLiteral("group"), {me}, {{"title", "P"}, {"created_at", "2023-01-01T00:00:00.000Z"}});
        setMember(server, arch, me, {{"archived_at", "2024-03-01T00:00:00.000Z"}});
        setMember(server, pinned, me, {{"pinned_at", "2024-03-02T00:00:00.000Z"}});
        postMessage(server, a, peer, QStringLiteral("hi"), false, {{"created_at", "2024-04-01T00:00:00.000Z"}});
        // An archived row already known keeps its old values.
        ChatListItem known;
        known.id = arch;
        known.type = QStringLiteral("group");
        known.title = QStringLiteral("old title");
        known.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
        known.archivedAt = QStringLiteral("2024-03-01T00:00:00.000Z");
        svc.setArchivedChats({known});
        // Counts full resets of the model. A reset makes an attached view drop its selection and
        // position, so the fetch has to reach the new order through finer row changes.
        QSignalSpy resets(svc.chatsModel(), &QAbstractItemModel::modelReset);
        QCoro::waitFor(svc.fetchChats());
        QCOMPARE(ids(svc.chats()), (QStringList{pinned, a, g}));
        QCOMPARE(svc.chats()[1].unreadCount, 1);
        QCOMPARE(svc.chats()[1].otherUser->id, peer);
        QCOMPARE(ids(svc.archivedChats()), QStringList{arch});
        // The server calls this chat "A"; the older title shows that the known archived row was
        // kept and not replaced.
        QCOMPARE(svc.archivedChats()[0].title, QStringLiteral("old title"));
        QCOMPARE(resets.size(), 0);
        const QList<ChatListItem> saved = svc.store().chats(me);
        // The three unarchived chats are saved for me. The archived one is left out, or the next
        // start would show it in the main list.
        QCOMPARE(saved.size(), 3);
        QVERIFY(!ids(saved).contains(arch));
    }

    void fetchShowsCachedRowsWhileWaiting() {
        ChatService& svc = service();
        ChatListItem cached;
        cached.id = QStringLiteral("cached");
        cached.type = QStringLiteral("group");
        cached.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
        // Saved under the empty owner, because this service has not been connected and so has no
        // user id to look rows up by.
        svc.store().saveChats({cached}, QString());
        server.inject("GET", QStringLiteral("/api/chats"), {0}, 200);
        // No user yet: the owner is "".
        auto pending = svc.fetchChats();
        // Looked at before the event loop runs again: the coroutine has already shown the cached
        // row by the time it first waits for the network.
        QCOMPARE(ids(svc.chats()), QStringList{"cached"});
        QCoro::waitFor(pending);
        QVERIFY(svc.chats().isEmpty());  // the service's (empty) list for "me"
    }

    // Statuses are used up one per request, so {500, 0} means a refusal and then the real list:
    // two requests and one chat. Refusals by status are retried silently up to three requests,
    // while attempts without a token send nothing and log one line each.
    void fetchAttempts_data() {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("tokenless");
        QTest::addColumn<int>("requestCount");
        QTest::addColumn<int>("logLines");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("three refusals") << QList<int>{500, 503, 404} << false << 3 << 0 << false;
        QTest::newRow("refused then fine") << QList<int>{500, 0} << false << 2 << 0 << true;
        QTest::newRow("refused twice then fine") << QList<int>{502, 502, 0} << false << 3 << 0 << true;
        QTest::newRow("request errors") << QList<int>{} << true << 0 << 3 << false;
    }
    void fetchAttempts() {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, tokenless);
        QFETCH(int, requestCount);
        QFETCH(int, logLines);
        QFETCH(bool, loaded);
        ChatService& svc = connected();
        newChat(QStringLiteral("private"), {me, peer});
        // Discards requests made while connecting, so the counts below belong to this fetch.
        server.clearJournal();
        server.inject("GET", QStringLiteral("/api/chats"), statuses);
        if (tokenless)
            APIClient::deleteTokens(me);  // every attempt fails before it is sent
        LogCapture log;
        QCoro::waitFor(svc.fetchChats());
        const QJsonArray sent = requests(QStringLiteral("/api/chats"));
        QCOMPARE(sent.size(), requestCount);
        // The one chat created above is the expected content after a success; after three failed
        // attempts the list stays empty.
        QCOMPARE(svc.chats().size(), loaded ? 1 : 0);
        QCOMPARE(log.linesIn(QStringLiteral("api")).size(), logLines);
        for (int i = 0; i < logLines; ++i)
            QCOMPARE(log.linesIn(QStringLiteral("api"))[i].text,
                     QStringLiteral("fetchChats (attempt %1): Not authenticated").arg(i + 1));
        // Pauses of 0.8 s and 1.6 s (scaled) between the attempts.
        for (int i = 1; i < sent.size(); ++i) {
            // The journal's times are in seconds. The first gap must be at least 0.8 * 1 * 0.02 *
            // 0.9 = 0.0144 s and the second 0.0288 s; the factor 0.9 leaves room for timer and
            // arrival jitter. There is no upper bound, since a busy machine may be slower.
            const double gap = sent[i].toObject().value("time").toDouble() - sent[i - 1].toObject().value("time").toDouble();
            QVERIFY2(gap >= 0.8 * i * kScale * 0.9, qPrintable(QString::number(gap)));
        }
    }

    void undecodableListIsNotRetried() {
        ChatService& svc = connected();
        // The status is 200 but the body is an object where the list is expected as a bare array.
        // Asking again would bring the same body, so this ends after one request and one log line,
        // which carries no attempt number.
        server.control("POST", QStringLiteral("inject"),
                       {{"method", "GET"}, {"path", "/api/chats"}, {"statuses", QJsonArray{200}},
                        {"body", QJsonObject{{"chats", QJsonArray()}}}});
        LogCapture log;
        QCoro::waitFor(svc.fetchChats());
        QCOMPARE(requests(QStringLiteral("/api/chats")).size(), 1);
        QCOMPARE(log.linesIn(QStringLiteral("api")).size(), 1);
        QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("fetchChats: ")));
    }

    // Every chat whose cache is behind its row gets the messages after its
    // newest cached one, page by page up to the end; the others get nothing.
    void gapFillFetchesEachChatBehindUpToItsEnd() {
        // Four chats cover the cases: a cache two messages behind, no cache at all, a cache that
        // is up to date, and one more than a page behind.
        ChatService& svc = connected();
        const QString behind = newChat(QStringLiteral("group"), {me, peer}, {{"title", "behind"}});
        const QString uncached = newChat(QStringLiteral("group"), {me, peer}, {{"title", "uncached"}});
        const QString current = newChat(QStringLiteral("group"), {me, peer}, {{"title", "current"}});
        const QString farBehind = newChat(QStringLiteral("group"), {me, peer}, {{"title", "far"}});
        QList<Message> page;
        for (int i = 0; i < 3; ++i) {
            const QJsonObject m = postMessage(server, behind, peer, QStringLiteral("m%1").arg(i), false);
            // Only m0 goes into the cache, so m1 and m2 are what the gap fill has to fetch.
            if (i == 0)
                page << *Message::fromJson(m);
        }
        // Nothing of this chat is saved in the store, so there is no newest cached message to
        // continue from and no request is expected.
        postMessage(server, uncached, peer, QStringLiteral("x"), false);
        const QJsonObject last = postMessage(server, current, peer, QStringLiteral("y"), false);
        const Message farCached = *Message::fromJson(postMessage(server, farBehind, peer, QStringLiteral("f"), false));
        QJsonArray many;
        // 55 messages are five more than the page limit of 50, which forces a second page.
        for (int i = 0; i < 55; ++i)
            many.append(QJsonObject{{"sender_id", peer}, {"text", QStringLiteral("f%1").arg(i)}});
        const QJsonArray stored = server.control("POST", QStringLiteral("chats/messages"), {{"chat_id", farBehind}, {"messages", many}})
                                      .value(QStringLiteral("messages"))
                                      .toArray();
        QCOMPARE(stored.size(), 55);
        svc.store().saveMessages(page, behind, false);
        svc.store().saveMessages({*Message::fromJson(last)}, current, false);
        svc.store().saveMessages({farCached}, farBehind, false);
        server.clearJournal();
        QCoro::waitFor(svc.fetchChats());
        const QJsonArray pages = server.journal();
        QStringList queries;
        for (const QJsonValue& e : pages)
            if (e.toObject().value("path").toString().endsWith(QLatin1String("/messages")))
                queries << e.toObject().value("path").toString() + "?" + e.toObject().value("query").toString();
        // The first page after farCached holds stored[0] to stored[49], so the second has to
        // continue from the id of stored[49] and brings the last five.
        const qint64 fiftieth = stored[49].toObject().value("id").toInteger();
        // One request for the chat that is two behind, whose short page ends it, and two for the
        // far one. The uncached and the current chat add none.
        QCOMPARE(queries.size(), 3);
        QVERIFY(queries.contains(QStringLiteral("/api/chats/%1/messages?limit=50&after=%2").arg(behind).arg(page[0].id)));
        const qsizetype first = queries.indexOf(QStringLiteral("/api/chats/%1/messages?limit=50&after=%2").arg(farBehind).arg(farCached.id));
        QVERIFY(first >= 0);
        // value() yields an empty string when the index is past the end, so a missing second page
        // shows up as a failed comparison and not as an out-of-range access.
        QCOMPARE(queries.value(first + 1), QStringLiteral("/api/chats/%1/messages?limit=50&after=%2").arg(farBehind).arg(fiftieth));
        // Each filled cache must end at the sequence its row reports; stopping a page early would
        // leave it lower.
        for (const QString& chatId : {behind, farBehind})
            QCOMPARE(svc.store().lastMessageSeq(chatId), svc.chats()[ids(svc.chats()).indexOf(chatId)].messageSeq);
        // One message cached beforehand plus 55 fetched make 56, with no duplicates; the limit of
        // 100 is high enough not to cut the count.
        QCOMPARE(svc.store().messagesOrNil(farBehind, 100)->size(), 56);
    }

    // A message pushed while the chat list's answer is on its way is newer
    // than that answer: the row keeps it (preview, sequence, unread count),
    // and one the answer already counted is not counted again.
    void rowsKeepMessagesPushedWhileTheListWasAskedFor() {
        ChatService& svc = connected();
        const QString chatId = newChat(QStringLiteral("private"), {me, peer});
        postMessage(server, chatId, peer, QStringLiteral("first"), false);
        QCoro::waitFor(svc.fetchChats());
        // connected() waits for the server's view of the socket. The pushes below need the service
        // itself to regard it as open, which can come a little later.
        QTRY_VERIFY(svc.isConnected());
        QCOMPARE(svc.chats().value(0).unreadCount, 1);
        // The list as me would get it at this moment, with one unread message. Replaying it later
        // gives an answer that is certain to be older than the two pushes.
        const QJsonArray answer =
            server.control("POST", QStringLiteral("chats"), {{"viewer", me}}).value(QStringLiteral("chats")).toArray();
        QCOMPARE(answer.size(), 1);
        // The answer as it stands now, sent only after two more messages came.
        server.control("POST", QStringLiteral("inject"), {{"method", "GET"}, {"path", "/api/chats"}, {"statuses", QJsonArray{200}},
                                                          {"body", answer}, {"delay_ms", 400}});
        QSignalSpy finished(&svc, &ChatService::chatsFetchFinished);
        // The service is passed as a parameter because the lambda object is gone at the end of
        // this statement. A captured pointer would go with it, while a parameter lives in the
        // coroutine's own frame until the fetch ends.
        [](ChatService* s) -> QCoro::Task<> { co_await s->fetchChats(); }(&svc);
        // The injection disappears from the list once a request has used it, so from here on the
        // fetch is under way and the messages really arrive in between.
        QTRY_VERIFY(server.control("GET", QStringLiteral("injections")).value("injections").toArray().isEmpty());
        postMessage(server, chatId, peer, QStringLiteral("second"), true);
        const QJsonObject third = postMessage(server, chatId, peer, QStringLiteral("third"), true);
        // Both pushes have to be stored before the answer is looked at; waiting for the third
        // message's id covers the second as well.
        QTRY_COMPARE(svc.store().lastMessageSeq(chatId), third.value("id").toInteger());
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(svc.chats().size(), 1);
        const ChatListItem row = svc.chats()[0];
        QCOMPARE(row.lastMessagePreview, std::optional<QString>(QStringLiteral("third")));
        QCOMPARE(row.messageSeq, third.value("id").toInteger());
        // One unread message from the old answer plus the two pushed after it. Taking the answer
        // alone would give 1.
        QCOMPARE(row.unreadCount, 3);
    }

    // A read made while the chat list's answer is on its way (in this chat,
    // on another device, or before the request while its receipt could not
    // go out) is newer than that answer: the row and the stored row keep it,
    // and only messages after the read stay unread.
    void readsWhileTheListWasAskedForWin_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("readUpTo");  // index of the last message read
        QTest::addColumn<int>("unread");
        QTest::newRow("all of them, here") << "here" << 2 << 0;
        QTest::newRow("two of three, here") << "here" << 1 << 1;
        QTest::newRow("all, then one more pushed") << "then push" << 2 << 1;
        QTest::newRow("all, on another device") << "other device" << 2 << 0;
        QTest::newRow("all, before the request, socket lost") << "socket lost" << 2 << 0;
    }
    void readsWhileTheListWasAskedForWin() {
        QFETCH(QString, how);
        QFETCH(int, readUpTo);
        QFETCH(int, unread);
        ChatService& svc = connected();
        QTRY_VERIFY(svc.isConnected());
        const QString chatId = newChat(QStringLiteral("private"), {me, peer});
        QList<qint64> sent;
        for (const QString& text : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
            sent << postMessage(server, chatId, peer, text, false).value("id").toInteger();
        QCoro::waitFor(svc.fetchChats());
        QCoro::waitFor(svc.fetchMessages(chatId, std::nullopt, std::nullopt));  // as the open chat holds them
        QCOMPARE(svc.chats().value(0).unreadCount, 3);
        const qint64 read = sent[readUpTo];

        if (how == QLatin1String("socket lost")) {
            // The receipt waits for a socket, so the service cannot know the read.
            holdUpgrades(server, me);
            closeSockets(server, me, 0, true);
            QTRY_VERIFY(!svc.isConnected());
            // Read before the list is asked for, with no socket to report it, so the answer will
            // still claim three unread messages.
            svc.markRead(chatId, read);
        }
        // The answer is made now and held on its way.
        server.control("POST", QStringLiteral("inject"),
                       {{"method", "GET"}, {"path", "/api/chats"}, {"statuses", QJsonArray{0}}, {"hold", true}});
        QSignalSpy finished(&svc, &ChatService::chatsFetchFinished);
        [](ChatService* s) -> QCoro::Task<> { co_await s->fetchChats(); }(&svc);
        // A waiting count of 1 means that the server has built its answer and is keeping it. Reads
        // made before this point could already be part of the answer, and the test would prove
        // nothing.
        QTRY_COMPARE(server.control("GET", QStringLiteral("inject/held")).value("waiting").toInt(), 1);
        qint64 newest = sent.last();
        if (how == QLatin1String("here") || how == QLatin1String("then push")) {
            svc.markRead(chatId, read);
        } else if (how == QLatin1String("other device")) {
            // A receipt carrying the user's own id stands for a read on another device. The poll
            // makes sure it has reached the row before the old answer is released.
            push(server, me, QJsonObject{{"type", "read_receipt"}, {"chat_id", chatId}, {"user_id", me}, {"message_id", read}});
            QTRY_COMPARE(svc.chats().value(0).lastReadId, read);
        }
        if (how == QLatin1String("then push")) {
            // The message is newer than both the read and the held answer, so it must raise the
            // row's sequence and count as unread on its own.
            newest = postMessage(server, chatId, peer, QStringLiteral("four"), true).value("id").toInteger();
            QTRY_COMPARE(svc.store().lastMessageSeq(chatId), newest);
        }
        // Exactly one answer was held; any other number would mean that the fetch below is not
        // finishing on the answer this test prepared.
        QCOMPARE(server.control("POST", QStringLiteral("inject/release")).value("released").toInt(), 1);
        QTRY_COMPARE(finished.size(), 1);

        const ChatListItem row = svc.chats().value(0);
        QCOMPARE(row.unreadCount, unread);
        QCOMPARE(row.lastReadId, read);
        QCOMPARE(row.messageSeq, newest);
        // What the next start shows.
        const QList<ChatListItem> stored = svc.store().chats(me);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].unreadCount, unread);
        QCOMPARE(stored[0].lastReadId, read);
        // Lets the upgrade that was held for this case be answered before the test ends.
        if (how == QLatin1String("socket lost"))
            releaseUpgrades(server, me);
    }

    void archive() {
        ChatService& svc = connected();
        const QString early = newChat(QStringLiteral("group"), {me}, {{"title", "early"}});
        const QString late = newChat(QStringLiteral("group"), {me}, {{"title", "late"}});
        newChat(QStringLiteral("group"), {me}, {{"title", "live"}});
        setMember(server, early, me, {{"archived_at", "2024-03-01T09:00:00.000Z"}});
        setMember(server, late, me, {{"archived_at", "2024-03-01T10:00:00.000Z"}});
        // The list is ordered by the time of archiving, latest first: "late" at 10:00 comes before
        // "early" at 09:00. "live" was not archived and must be missing.
        QCoro::waitFor(svc.fetchArchivedChats());
        QCOMPARE(ids(svc.archivedChats()), (QStringList{late, early}));
        QCOMPARE(server.journal("GET", QStringLiteral("/api/chats"))[0].toObject().value("query").toString(),
                 QStringLiteral("archived=true"));
        server.inject("GET", QStringLiteral("/api/chats"), {500});
        LogCapture log;
        QCoro::waitFor(svc.fetchArchivedChats());
        // A refused request leaves the rows of the earlier fetch in place and writes nothing to
        // the log.
        QCOMPARE(svc.archivedChats().size(), 2);
        QCOMPARE(log.lines().size(), 0);
        QCOMPARE(requests(QStringLiteral("/api/chats")).size(), 2);  // no second attempt
    }

    // ---- message pages

    void messagePages() {
        ChatService& svc = connected();
        const QString chatId = newChat(QStringLiteral("private"), {me, peer});
        // This local list hides the ids() helper of the same name within the test.
        QList<qint64> ids;
        for (int i = 0; i < 120; ++i)
            ids << postMessage(server, chatId, i % 2 ? me : peer, QStringLiteral("m%1").arg(i), false)
                       .value("id").toInteger();
        // fetchMessages answers whether a full page of 50 came back, which tells the caller that
        // there may be more. Here 120 messages exist, so the newest 50 fill the page and the store
        // ends at the last id.
        QVERIFY(QCoro::waitFor(svc.fetchMessages(chatId, std::nullopt, std::nullopt)));  // a full page
        QCOMPARE(svc.store().lastMessageSeq(chatId), ids.last());
        QVERIFY(!QCoro::waitFor(svc.fetchMessages(chatId, ids[49], std::nullopt)));  // 49 older ones
        QVERIFY(QCoro::waitFor(svc.fetchMessages(chatId, ids[100], ids[10])));        // 89 between: full
        QVERIFY(!QCoro::waitFor(svc.fetchMessages(chatId, std::nullopt, ids.last())));  // nothing newer
        const QJsonArray sent = server.journal();
        QStringList queries;
        for (const QJsonValue& e : sent)
            if (e.toObject().value("path").toString().endsWith(QLatin1String("/messages")))
                queries << e.toObject().value("query").toString();
        // The limit is sent every time and each bound only when it was given, with before ahead of
        // after when both are present.
        QCOMPARE(queries, (QStringList{QStringLiteral("limit=50"), QStringLiteral("limit=50&before=%1").arg(ids[49]),
                                       QStringLiteral("limit=50&before=%1&after=%2").arg(ids[100]).arg(ids[10]),
                                       QStringLiteral("limit=50&after=%1").arg(ids.last())}));
        server.inject("GET", QStringLiteral("/api/chats/%1/messages").arg(chatId), {500});
        // A refusal gives false, just like a short last page, so the return value alone does not
        // tell the end of a chat from a failed request.
        QVERIFY(!QCoro::waitFor(svc.fetchMessages(chatId, std::nullopt, std::nullopt)));
        LogCapture log;
        // Without a token the call fails before anything is sent. Unlike the silent cases above,
        // this must leave an error line in the log.
        APIClient::deleteTokens(me);
        QVERIFY(!QCoro::waitFor(svc.fetchMessages(chatId, std::nullopt, std::nullopt)));
        QVERIFY(log.contains(QStringLiteral("api"), QtCriticalMsg, QStringLiteral("fetchMessages: Not authenticated")));
    }

    // Ids are put into request paths and have to stay a single segment there. With "..", for
    // instance, /api/users/.. would turn into /api. The calls return nothing, and the journal is
    // searched for paths they could have ended up on.
    void idsCannotStepOutOfTheirPath() {
        ChatService& svc = connected();
        QVERIFY(!QCoro::waitFor(svc.fetchMessages(QStringLiteral("../../users/profile"), std::nullopt, std::nullopt)));
        QVERIFY(!QCoro::waitFor(svc.fetchUser(QStringLiteral(".."))).has_value());
        QVERIFY(QCoro::waitFor(svc.fetchMembers(QStringLiteral("x/../../users"))).isEmpty());
        for (const QJsonValue& e : server.journal())
            QVERIFY2(!e.toObject().value("path").toString().startsWith(QLatin1String("/api/users/profile")) &&
                         e.toObject().value("path").toString() != QLatin1String("/api/users") &&
                         e.toObject().value("path").toString() != QLatin1String("/api"),
                     qPrintable(e.toObject().value("path").toString()));
    }

    // ---- users

    void searchAndLookups() {
        ChatService& svc = connected();
        // The first name contains & and =, which would split the query into several parameters if
        // they were sent as they are.
        const QString odd = idOf(server.seedUser({{"username", "a.b"}, {"email", "ab@example.test"}, {"first_name", "A&B=C"}}));
        QList<PublicUser> found = QCoro::waitFor(svc.searchUsers(QStringLiteral("A&B=C")));
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].id, odd);
        const QJsonArray searches = server.journal("GET", QStringLiteral("/api/users/search"));
        // The encoded form shows that the whole text arrived as the one value of q.
        QCOMPARE(searches.last().toObject().value("query").toString(), QStringLiteral("q=A%26B%3DC"));
        QVERIFY(QCoro::waitFor(svc.searchUsers(QStringLiteral("nobody-here"))).isEmpty());

        std::optional<PublicUser> user = QCoro::waitFor(svc.fetchUser(peer));
        QVERIFY(user);
        QCOMPARE(user->firstName, QStringLiteral("Pat"));
        LogCapture log;
        // An unknown user is an ordinary result, not an error. The log has to be checked here,
        // before the next step writes a line to the same capture.
        QVERIFY(!QCoro::waitFor(svc.fetchUser(QStringLiteral("missing"))));
        QCOMPARE(log.lines().size(), 0);  // a 404 is silent
        // A successful status with a body that has no id cannot become a user. The result is empty
        // as with the 404, but this time it is logged.
        server.control("POST", QStringLiteral("inject"),
                       {{"method", "GET"}, {"path", "/api/users/" + peer}, {"statuses", QJsonArray{200}},
                        {"body", QJsonObject{{"username", "no id"}}}});
        QVERIFY(!QCoro::waitFor(svc.fetchUser(peer)));
        QVERIFY(log.containsPart(QStringLiteral("api"), QStringLiteral("fetchUser: ")));
    }

    // Spaces around the name and the leading @ are removed, while upper and lower case reach the
    // path as typed. When nothing is left, no request is made at all. A name that the lookup does
    // not know goes on to the search, where "pe" must not be taken for "peer".
    void resolveUsername_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("at sign and space") << "@peer " << true << QStringList{"/api/users/by-username/peer"};
        QTest::newRow("other case") << "PEER" << true << QStringList{"/api/users/by-username/PEER"};
        QTest::newRow("only an at sign") << "@" << false << QStringList();
        QTest::newRow("only spaces") << "   " << false << QStringList();
        QTest::newRow("unknown, search has no exact match") << "pe" << false
                                                           << QStringList{"/api/users/by-username/pe", "/api/users/search"};
    }
    void resolveUsername() {
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(QStringList, paths);
        ChatService& svc = connected();
        server.clearJournal();
        const std::optional<PublicUser> user = QCoro::waitFor(svc.resolveUsername(name));
        QCOMPARE(user.has_value(), found);
        if (found)
            QCOMPARE(user->id, peer);
        QStringList sent;
        for (const QJsonValue& e : server.journal())
            sent << e.toObject().value("path").toString();
        // Compares the order too: the direct lookup comes first and the search only after it has
        // failed.
        QCOMPARE(sent, paths);
    }

    void resolveFallsBackToTheSearch() {
        ChatService& svc = connected();
        // Refuses the direct lookup so that the search has to find the user. "Peer" must match the
        // stored "peer", so the comparison with the search results ignores case.
        server.inject("GET", QStringLiteral("/api/users/by-username/Peer"), {404});
        const std::optional<PublicUser> user = QCoro::waitFor(svc.resolveUsername(QStringLiteral("@Peer")));
        QVERIFY(user);
        QCOMPARE(user->id, peer);
        const QJsonArray searches = server.journal("GET", QStringLiteral("/api/users/search"));
        QCOMPARE(searches.size(), 1);
        // The search gets the name without its @ but with its case unchanged.
        QCOMPARE(searches[0].toObject().value("query").toString(), QStringLiteral("q=Peer"));
    }

    // ---- members

    void memberOperations() {
        ChatService& svc = connected();
        const QString g = newChat(QStringLiteral("group"), {me, peer}, {{"title", "G"}, {"admins", QJsonArray{me}}});
        const QString third = idOf(server.seedUser({{"username", "third"}, {"email", "third@example.test"}}));
        setMember(server, g, peer, {{"last_read_id", 12}});
        QList<ChatMember> members = QCoro::waitFor(svc.fetchMembers(g));
        QCOMPARE(members.size(), 2);
        QVERIFY(QCoro::waitFor(svc.addMember(g, third)));
        QVERIFY(!QCoro::waitFor(svc.addMember(g, third)));  // already there: 409
        QVERIFY(QCoro::waitFor(svc.setMemberRole(g, third, QStringLiteral("admin"))));
        // The body is compared byte for byte, so an additional key or different spacing would fail
        // here.
        QCOMPARE(SessionFixture::body(server.journal("PATCH", QStringLiteral("/api/chats/%1/members/%2").arg(g, third))[0].toObject()),
                 QByteArray("{\"role\":\"admin\"}"));
        QVERIFY(QCoro::waitFor(svc.removeMember(g, third)));
        // These are successful codes in HTTP terms, yet each of the three operations must report
        // failure for them; a check for any 2xx status would break this.
        for (int status : {201, 204}) {
            // The wildcards match every method and also the longer paths that end in a user id.
            // One status is listed for each of the three calls.
            server.inject("*", QStringLiteral("/api/chats/%1/members*").arg(g), {status, status, status});
            QVERIFY(!QCoro::waitFor(svc.addMember(g, third)));
            QVERIFY(!QCoro::waitFor(svc.setMemberRole(g, peer, QStringLiteral("member"))));
            QVERIFY(!QCoro::waitFor(svc.removeMember(g, peer)));
        }
        server.inject("GET", QStringLiteral("/api/chats/%1/members").arg(g), {500});
        // A failed fetch looks the same as a group without members, so a caller must not take an
        // empty list as proof that the group is empty.
        QVERIFY(QCoro::waitFor(svc.fetchMembers(g)).isEmpty());
    }

    void memberEventsReseedAGroup() {
        ChatService& svc = connected();
        const QString g = newChat(QStringLiteral("group"), {me, peer}, {{"title", "G"}, {"admins", QJsonArray{me}}});
        setMember(server, g, peer, {{"last_read_id", 12}});
        // My own position is ahead of the peer's and must not enter the group's read state, which
        // is about the other members.
        setMember(server, g, me, {{"last_read_id", 40}});
        QCoro::waitFor(svc.fetchChats());
        QStringList changed;
        // Declared after changed, so it is destroyed before the list that the callback writes to.
        QObject context;
        NotificationCenter::defaultCenter().observe(NotificationName::messagesDidChange, &context,
                                                    [&changed](const QVariantMap& info) {
                                                        changed << info.value(QStringLiteral("chatId")).toString();
                                                    });
        svc.seedGroupReadState(g, QCoro::waitFor(svc.fetchMembers(g)));
        // Seeding announces the change once and names the chat, which is the cue to redraw read
        // marks.
        QCOMPARE(changed, QStringList{g});
        QCOMPARE(svc.groupReadState().value(g), (QHash<QString, qint64>{{peer, 12}}));
        // The group has read up to the lowest position among the others. With the peer alone that
        // is 12; when a member at 0 joins below, it falls to 0.
        QCOMPARE(svc.groupReadUpTo(g), 12);
        // A member joins: the service tells every member, and the positions are taken afresh.
        const QString third = idOf(server.seedUser({{"username", "third"}, {"email", "third@example.test"}}));
        QVERIFY(QCoro::waitFor(svc.addMember(g, third)));
        // Nobody seeds the state by hand here: the pushed event has to make the service fetch the
        // members again, so the second entry appears after a while.
        QTRY_COMPARE(svc.groupReadState().value(g).size(), 2);
        QCOMPARE(svc.groupReadUpTo(g), 0);
        // A failed member fetch keeps what is known.
        server.inject("GET", QStringLiteral("/api/chats/%1/members").arg(g), {500});
        push(server, me, QJsonObject{{"type", "role_changed"}, {"chat_id", g}, {"user_id", third}, {"role", "admin"}});
        // The three fetches are the one made by the test, the one after the join and the one this
        // push causes. Seeing the third shows that the refused request was really made.
        QTRY_COMPARE(server.journal("GET", QStringLiteral("/api/chats/%1/members").arg(g)).size(), 3);
        // The journal shows that the request arrived, not that its answer was handled. The pause
        // gives the service time to act on the 500, so a wrongly cleared state would show in the
        // next check.
        QTest::qWait(100);
        QCOMPARE(svc.groupReadState().value(g).size(), 2);
    }
};

// Runs the tests on a QCoreApplication, which gives sockets and timers an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestChatService)
#include "tst_chatservice.moc"
