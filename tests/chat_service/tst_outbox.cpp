/*
 * Drives an Outbox and a ReadReceiptBatch through FakeLink, which records frames in a list and
 * lets a test set the connection state by hand. The tests play the caller's part too: after a send
 * they insert the optimistic copy under the same client id, and on an acknowledgement they call
 * acknowledge and then replace the copy in the store. Failed marks live in the store file, while
 * retry closures and timers live in the Outbox, so building both objects again over the same file
 * acts as a restart. Time is scaled, so the 12 s failure timer takes 240 ms.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <functional>
#include <QtTest>

#include "chat_model/messagestore.h"
#include "chat_service/messageoperations.h"
#include "chat_service/outbox.h"
#include "platform/clock.h"
#include "platform/notificationcenter.h"
#include "support/testenv.h"

// The outbox and the read-receipt batch over a recording link: which frames
// are written, when a send is marked failed in the cache, what a retry sends.
namespace {
// Serves as both the owner of the store and the sender of the copies, so these count as the user's
// own messages.
const QString kOwner = QStringLiteral("me");
const QString kChat = QStringLiteral("chat-1");

// Stands in for the service behind the outbox. The three flags are independent, so a test can set
// up states in between, such as a socket that exists but does not count as connected.
struct FakeLink : ChatLink {
    explicit FakeLink(const QString& path) : store(path) { store.setCurrentOwner(kOwner); }
    MessageStore store;
    bool socket = true;      // a socket task exists
    bool connected = false;  // it counts as connected
    bool open = false;       // its handshake is done
    // Frames in the order they were written; the tests read counts and order straight from it.
    QList<QJsonObject> written;

    MessageStore& messageStore() override { return store; }
    bool linkConnected() const override { return connected; }
    // Needs both flags, so an open handshake means nothing once the socket is gone.
    bool linkOpen() const override { return socket && open; }
    // Without a socket the frame vanishes and no error comes back, so the outbox has to notice a
    // lost send in another way.
    void writeFrame(const QJsonObject& frame) override {
        if (socket)
            written.push_back(frame);
    }
    QList<QJsonObject> ofType(const QString& type) const {
        QList<QJsonObject> out;
        for (const QJsonObject& f : written)
            if (f.value(QStringLiteral("type")).toString() == type)
                out.push_back(f);
        return out;
    }
};

// Builds the local copy that a caller shows before the server has answered. Its id is negative, so
// it cannot be mistaken for a server id; a test with several copies passes a different one for
// each.
Message optimistic(const QString& clientId, const QString& text, qint64 id = -7,
                   const QList<MediaItem>& media = {}, std::optional<qint64> replyTo = std::nullopt) {
    Message m;
    m.id = id;
    m.chatId = kChat;
    m.senderId = kOwner;
    m.text = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    m.media = media;
    m.replyToMessageId = replyTo;
    m.createdAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    m.clientId = clientId;
    return m;
}

// The server's version of the same message: a positive id and no client id. It takes the place of
// the optimistic copy.
Message stored(const QString& clientId, qint64 id) {
    Message m = optimistic(clientId, QStringLiteral("stored"), id);
    m.clientId.reset();
    return m;
}

QJsonArray mediaArray(const QJsonObject& o) { return QJsonArray{o}; }
}  // namespace

class TestOutbox : public QObject {
    Q_OBJECT
    TestEnv env;
    int stores = 0;
    // Kept outside the link, so that start can open the same file again after the objects are
    // gone.
    QString storePath;
    std::unique_ptr<FakeLink> link;
    // Holds a reference to the link, so it is declared after it and thereby destroyed first.
    std::unique_ptr<Outbox> outbox;

    // A fresh cache file, or the same one as before (a restart of the app).
    void start(bool sameStore = false) {
        // The outbox goes before the link it refers to. Its closures and timers go with it, which
        // is exactly what a restart loses.
        outbox.reset();
        link.reset();
        if (!sameStore)
            storePath = env.path() + QStringLiteral("/store%1.sqlite").arg(++stores);
        link = std::make_unique<FakeLink>(storePath);
        outbox = std::make_unique<Outbox>(*link);
    }
    // Reads the mark from the store and not from the outbox, so it also works for copies left by
    // an earlier run.
    bool failed(const QString& clientId) { return link->store.failedClientIds(kChat).contains(clientId); }
    // Lets queued calls and short timers run.
    void settle(int ms = 0) { QTest::qWait(ms); }
    // Milliseconds from `since` until the condition holds (polled), or -1
    // after the time-out. A timer fires at most 5 % early (coarse timers), so
    // `atLeast` makes lower bounds that hold however loaded the machine is.
    static qint64 elapsedUntil(const QElapsedTimer& since, const std::function<bool()>& condition,
                               int timeoutMs = 5000) {
        // The condition is tested before the time-out, so a condition that already holds never
        // counts as timed out. The wait inside runs the event loop, without which no timer could
        // fire.
        while (!condition()) {
            if (since.elapsed() > timeoutMs)
                return -1;
            QTest::qWait(1);
        }
        return since.elapsed();
    }
    // For 12 s the scaled time is 240 ms, 95 % of that is 228, and one more millisecond is allowed
    // for rounding, so 227 ms passes. The first test rejects the -1 of a time-out.
    static bool atLeast(qint64 elapsedMs, double seconds) {
        return elapsedMs >= 0 && elapsedMs >= qint64(Clock::scaledMs(seconds) * 0.95) - 1;
    }

private slots:
    // At 0.02 the 12 s timer takes 240 ms and the 2 s receipt batch 40 ms.
    void initTestCase() { Clock::setScale(0.02); }
    void init() {
        env.reset();
        start();
    }
    // Same order as in start: the outbox must not outlive its link.
    void cleanup() {
        outbox.reset();
        link.reset();
    }

    // Each row gives the arguments of one send and the keys they should add to the frame. The
    // three keys found in every frame are added by the test itself.
    void frameKeys_data() {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<std::optional<QJsonArray>>("media");
        QTest::addColumn<std::optional<qint64>>("replyTo");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<std::optional<QString>>("fwdName");
        QTest::addColumn<std::optional<QString>>("fwdId");
        QTest::addColumn<QJsonObject>("extra");  // keys beyond type, chat_id, client_id
        const std::optional<QString> none;
        // The media object is expected in the frame exactly as passed in, nested keys included.
        const QJsonObject photo{{"url", "https://m/x.jpg"}, {"type", "image/jpeg"}, {"width", 10}, {"height", 20}};
        QTest::newRow("text") << std::optional<QString>("hi") << std::optional<QJsonArray>() << std::optional<qint64>()
                              << false << none << none << QJsonObject{{"text", "hi"}};
        QTest::newRow("empty text and list left out")
            << std::optional<QString>("") << std::optional<QJsonArray>(QJsonArray()) << std::optional<qint64>() << false
            << none << none << QJsonObject{};
        QTest::newRow("caption with media, reply, silent")
            << std::optional<QString>("look") << std::optional<QJsonArray>(mediaArray(photo))
            << std::optional<qint64>(41) << true << none << none
            << QJsonObject{{"text", "look"}, {"media", mediaArray(photo)}, {"reply_to_message_id", 41}, {"silent", true}};
        QTest::newRow("forward origin") << std::optional<QString>("fw") << std::optional<QJsonArray>()
                                        << std::optional<qint64>() << false << std::optional<QString>("Ann")
                                        << std::optional<QString>("u-9")
                                        << QJsonObject{{"text", "fw"}, {"forwarded_from_name", "Ann"},
                                                       {"forwarded_from_id", "u-9"}};
        QTest::newRow("empty forward origin left out")
            << std::optional<QString>("fw") << std::optional<QJsonArray>() << std::optional<qint64>() << false
            << std::optional<QString>("") << std::optional<QString>("") << QJsonObject{{"text", "fw"}};
    }
    void frameKeys() {
        QFETCH(std::optional<QString>, text);
        QFETCH(std::optional<QJsonArray>, media);
        QFETCH(std::optional<qint64>, replyTo);
        QFETCH(bool, silent);
        QFETCH(std::optional<QString>, fwdName);
        QFETCH(std::optional<QString>, fwdId);
        QFETCH(QJsonObject, extra);
        // Connected, so the send takes the ordinary path with a timer and not the offline one.
        link->connected = true;
        const QString id = outbox->sendMessage(kChat, text, media, replyTo, silent, fwdName, fwdId, QStringLiteral("C"));
        QCOMPARE(id, QStringLiteral("C"));
        // The whole frame is compared, so a key that should have been left out fails the test just
        // like a missing one.
        QJsonObject expected = extra;
        expected.insert("type", "send_message");
        expected.insert("chat_id", kChat);
        expected.insert("client_id", "C");
        QCOMPARE(link->written.size(), 1);
        QCOMPARE(link->written.first(), expected);
    }

    void clientIdIsUpperCaseUuid() {
        const QString id = outbox->sendMessage(kChat, QStringLiteral("x"), std::nullopt, std::nullopt, false,
                                               std::nullopt, std::nullopt);
        // Without an id from the caller the outbox makes one: groups of 8, 4, 4, 4 and 12 hex
        // digits in upper case. The pattern allows no braces or lower case.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")).match(id).hasMatch());
        QVERIFY(outbox->hasPending(id));
    }

    // Offline, the frame goes nowhere and the copy the caller inserts right
    // after the send is marked failed in the next turn, not before.
    void offlineSendFailsAfterTheCopyIsInserted() {
        link->socket = false;
        const QString id = outbox->sendMessage(kChat, QStringLiteral("hi"), std::nullopt, std::nullopt, false,
                                               std::nullopt, std::nullopt, QStringLiteral("OFF"));
        // Inserted after the send because the caller needs the returned id for the copy. Marking
        // inside sendMessage would find no row to mark, which is why the mark has to wait for the
        // next turn.
        link->store.insertMessage(optimistic(id, QStringLiteral("hi")));
        QVERIFY(!failed(id));
        QVERIFY(link->written.isEmpty());
        // One turn of the event loop is enough to run the deferred mark.
        settle();
        QVERIFY(failed(id));
        // No timer is started offline, as there is nothing to wait for. The closure stays so that
        // a retry can write the frame.
        QVERIFY(!outbox->hasFailTimer(id));
        QVERIFY(outbox->hasPending(id));
    }

    // Connected but never acknowledged: failed after 12 s; an acknowledgement
    // that comes later still replaces the copy and so clears the mark.
    void unacknowledgedSendFailsAndLateAckClearsIt() {
        link->connected = true;
        QElapsedTimer clock;
        // Started before the send, so the measured time cannot be shorter than the timer's own
        // run.
        clock.start();
        const QString id = outbox->sendMessage(kChat, QStringLiteral("hi"), std::nullopt, std::nullopt, false,
                                               std::nullopt, std::nullopt, QStringLiteral("SLOW"));
        link->store.insertMessage(optimistic(id, QStringLiteral("hi")));
        const qint64 after = elapsedUntil(clock, [&] { return failed(id); });
        QVERIFY2(atLeast(after, 12), qPrintable(QString::number(after)));
        QVERIFY(outbox->hasFailTimer(id));  // kept after firing
        QVERIFY(outbox->hasPending(id));

        // The two calls belong together: acknowledge settles the outbox side, and
        // replaceOptimistic swaps the copy for message 55. One row must remain, not the copy and
        // the message side by side.
        outbox->acknowledge(id);
        link->store.replaceOptimistic(id, stored(id, 55));
        QVERIFY(!failed(id));
        QVERIFY(!outbox->hasPending(id));
        QVERIFY(!outbox->hasFailTimer(id));
        const QList<Message> all = *link->store.messagesOrNil(kChat, 10);
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().id, qint64(55));
    }

    void acknowledgedInTimeNeverFails() {
        link->connected = true;
        const QString id = outbox->sendMessage(kChat, QStringLiteral("hi"), std::nullopt, std::nullopt, false,
                                               std::nullopt, std::nullopt, QStringLiteral("FAST"));
        link->store.insertMessage(optimistic(id, QStringLiteral("hi")));
        outbox->acknowledge(id);
        link->store.replaceOptimistic(id, stored(id, 9));
        // Fourteen seconds, 280 ms here, go past the 12 s timer, so a timer that had survived the
        // acknowledgement would have fired by now.
        settle(Clock::scaledMs(14));
        QVERIFY(!failed(id));
        QVERIFY(link->store.allFailed().isEmpty());
    }

    // A second send under the same id restarts the timer: it fires 12 s
    // after the second frame, not after the first.
    void resendRestartsTheTimer() {
        link->connected = true;
        const QString id = QStringLiteral("TWICE");
        outbox->sendMessage(kChat, QStringLiteral("a"), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, id);
        link->store.insertMessage(optimistic(id, QStringLiteral("a")));
        // Two thirds of the first timer pass before the retry. If that timer kept running, it
        // would fire 4 s later, after 80 ms, and the lower bound of 227 ms would catch it.
        settle(Clock::scaledMs(8));
        QElapsedTimer clock;
        clock.start();
        outbox->retrySend(id, kChat);
        const qint64 after = elapsedUntil(clock, [&] { return failed(id); });
        QVERIFY2(atLeast(after, 12), qPrintable(QString::number(after)));
        QCOMPARE(link->written.size(), 2);
        // The retry repeats the frame unchanged, client id included, so both writes name the same
        // message.
        QCOMPARE(link->written[0], link->written[1]);
    }

    void cancelForgetsTheSend() {
        link->connected = true;
        const QString id = QStringLiteral("GONE");
        outbox->sendMessage(kChat, QStringLiteral("a"), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, id);
        link->store.insertMessage(optimistic(id, QStringLiteral("a")));
        // Cancelling has to remove three things: the closure, the timer and the cached copy. Any
        // one left behind would send or show the message again.
        outbox->cancelSend(id, kChat);
        QVERIFY(!outbox->hasPending(id));
        QVERIFY(!outbox->hasFailTimer(id));
        QCOMPARE(link->store.messagesOrNil(kChat, 10)->size(), 0);
        settle(Clock::scaledMs(14));
        QVERIFY(link->store.allFailed().isEmpty());
        // The count stays at the one frame written before the cancellation, as there is no closure
        // left to run.
        outbox->retryAllPending();
        QCOMPARE(link->written.size(), 1);
    }

    // In the same run, a retry writes the very first frame again ("silent"
    // included) and shows the message as sending.
    void retryInTheSameRunWritesTheSameFrame() {
        link->socket = false;
        const QString id = QStringLiteral("QUIET");
        // Silent is set because the cached copy has no such field. Finding it in the retried frame
        // proves that the original closure was used and not a rebuild.
        outbox->sendMessage(kChat, QStringLiteral("psst"), std::nullopt, qint64(3), true, std::nullopt, std::nullopt, id);
        link->store.insertMessage(optimistic(id, QStringLiteral("psst"), -7, {}, 3));
        settle();
        QVERIFY(failed(id));

        link->socket = true;
        link->connected = true;
        outbox->retrySend(id, kChat);
        QVERIFY(!failed(id));
        // The first write happened without a socket and was not recorded, so the retry accounts
        // for the single frame.
        QCOMPARE(link->written.size(), 1);
        QCOMPARE(link->written.first().value("silent"), QJsonValue(true));
        QCOMPARE(link->written.first().value("reply_to_message_id").toInteger(), qint64(3));
    }

    // After a restart the frame is rebuilt from the cached copy: text, media
    // (every field the copy has, "duration" included), reply target; never
    // "silent" or a forward origin.
    void retryAfterRestartRebuildsFromTheCache() {
        link->socket = false;
        MediaItem voice;
        voice.url = QStringLiteral("https://m/v.m4a");
        voice.type = QStringLiteral("audio/m4a");
        voice.name = QStringLiteral("voice.m4a");
        voice.size = 1234;
        voice.duration = 12.7;
        const QString id = QStringLiteral("REBUILT");
        // Sent as silent on purpose: the flag is not part of the copy and must be missing from the
        // rebuilt frame.
        outbox->sendMessage(kChat, QStringLiteral("cap"), QJsonArray{Outbox::mediaObject(voice)}, qint64(8), true,
                            std::nullopt, std::nullopt, id);
        link->store.insertMessage(optimistic(id, QStringLiteral("cap"), -7, {voice}, 8));
        settle();
        QVERIFY(failed(id));

        // The file keeps the copy and its failed mark, while the closure is lost with the old
        // outbox. The next checks confirm this state before the retry.
        start(/*sameStore*/ true);
        link->connected = true;
        QVERIFY(failed(id));
        QVERIFY(!outbox->hasPending(id));
        outbox->retrySend(id, kChat);
        QVERIFY(!failed(id));
        // Fields that the voice item does not have, such as width and height, give no keys. The
        // duration keeps its fraction.
        const QJsonObject expected{{"type", "send_message"},
                                   {"chat_id", kChat},
                                   {"client_id", id},
                                   {"text", "cap"},
                                   {"reply_to_message_id", 8},
                                   {"media", QJsonArray{QJsonObject{{"url", "https://m/v.m4a"},
                                                                    {"type", "audio/m4a"},
                                                                    {"name", "voice.m4a"},
                                                                    {"size", 1234},
                                                                    {"duration", 12.7}}}}};
        QCOMPARE(link->written.size(), 1);
        QCOMPARE(link->written.first(), expected);
        // A rebuilt send is a full send again: it has a closure for further retries and a timer
        // that can fail it.
        QVERIFY(outbox->hasPending(id));
        QVERIFY(outbox->hasFailTimer(id));
    }

    // A copy whose upload never finished cannot be rebuilt: a retry after a
    // restart sends nothing and leaves it failed.
    void unfinishedUploadStaysFailed() {
        MediaItem uploading;
        // The placeholder address that stands in the copy until the upload has given a real one.
        uploading.url = Outbox::uploadingUrl;
        uploading.type = QStringLiteral("image/jpeg");
        const QString id = QStringLiteral("HALF");
        link->store.insertMessage(optimistic(id, QString(), -9, {uploading}));
        // Marks optimistic copies that no running send stands behind, as after a start with
        // leftovers from an earlier run.
        link->store.markOrphanedOptimisticsFailed();
        QVERIFY(failed(id));

        // Created after the marking, so it counts only what the retries post. No notification
        // means that the message does not even briefly show as sending.
        QSignalSpy changes(&NotificationCenter::defaultCenter(), &NotificationCenter::posted);
        link->connected = true;
        outbox->retrySend(id, kChat);
        outbox->retryAllPending();
        QVERIFY(failed(id));
        QVERIFY(link->written.isEmpty());
        QCOMPARE(changes.size(), 0);
        QVERIFY(!outbox->hasPending(id));
    }

    // The socket start resends every held closure, oldest first (in flight
    // ones too), then rebuilds the failed cached messages that have none;
    // a failed copy without client id is never sent.
    void resendOnSocketStart() {
        // Both sends go nowhere, so the frames counted later come from the resend alone. The
        // copies get different ids to be separate rows.
        link->socket = false;
        outbox->sendMessage(kChat, QStringLiteral("one"), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                            QStringLiteral("A1"));
        link->store.insertMessage(optimistic(QStringLiteral("A1"), QStringLiteral("one"), -1));
        outbox->sendMessage(kChat, QStringLiteral("two"), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                            QStringLiteral("A2"));
        link->store.insertMessage(optimistic(QStringLiteral("A2"), QStringLiteral("two"), -2));
        settle();
        // Left from an earlier run: a failed copy with and one without client id.
        Message old = optimistic(QStringLiteral("OLD"), QStringLiteral("old"), -3);
        link->store.insertMessage(old);
        // A failed copy that has no client id. Without one an acknowledgement could not be matched
        // to it, so it must not be sent.
        Message anonymous = optimistic(QString(), QStringLiteral("nobody"), -4);
        anonymous.clientId.reset();
        link->store.insertMessage(anonymous);
        link->store.markOrphanedOptimisticsFailed();

        link->socket = true;
        link->connected = true;
        outbox->retryAllPending();
        QStringList sent;
        for (const QJsonObject& f : link->written)
            sent << f.value("client_id").toString();
        // Held closures come first in the order of their sends, and the rebuilt message follows
        // them. The copy without a client id does not appear.
        QCOMPARE(sent, (QStringList{"A1", "A2", "OLD"}));
        // The closures' own failed marks stay until acknowledged; the rebuild clears its own.
        QVERIFY(failed(QStringLiteral("A1")));
        QVERIFY(!failed(QStringLiteral("OLD")));
    }

    // Another account: nothing of the previous one's sends may act any more.
    void resetForgetsClosuresTimersAndDeferredMarks() {
        link->connected = true;
        // Sent while connected, so this one has a timer running. The next is sent while not
        // connected and has a deferred mark waiting, so both ways of failing are open when the
        // reset comes.
        outbox->sendMessage(kChat, QStringLiteral("t"), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                            QStringLiteral("T"));
        link->store.insertMessage(optimistic(QStringLiteral("T"), QStringLiteral("t"), -1));
        link->connected = false;
        outbox->sendMessage(kChat, QStringLiteral("d"), std::nullopt, std::nullopt, false, std::nullopt, std::nullopt,
                            QStringLiteral("D"));
        link->store.insertMessage(optimistic(QStringLiteral("D"), QStringLiteral("d"), -2));
        // Called before the event loop runs again; otherwise the deferred mark would already have
        // been made.
        outbox->reset();
        QVERIFY(outbox->pendingClientIds().isEmpty());
        settle(Clock::scaledMs(14));
        QVERIFY(link->store.allFailed().isEmpty());
        // The socket existed throughout, so both sends were recorded. Clearing the list lets the
        // final check see new frames only.
        link->written.clear();
        link->connected = true;
        outbox->retryAllPending();
        QVERIFY(link->written.isEmpty());
    }

    void retryClosureRunsForAWholeSend() {
        int runs = 0;
        // Registers a closure of the caller's own for a send that has to be run again as a whole,
        // not just its last frame. The outbox keeps it under the client id like its own closures.
        outbox->setRetry(QStringLiteral("M"), [&runs] { ++runs; });
        link->store.insertMessage(optimistic(QStringLiteral("M"), QString(), -5));
        link->store.markFailed(QStringLiteral("M"), kChat);
        outbox->retrySend(QStringLiteral("M"), kChat);
        // The retry runs the closure once and clears the failed mark itself; the closure here does
        // nothing but count.
        QCOMPARE(runs, 1);
        QVERIFY(!failed(QStringLiteral("M")));
        // The closure is still held after it has run, so the next resend runs it again. Only an
        // acknowledgement, a cancellation or a reset should end it.
        outbox->retryAllPending();
        QCOMPARE(runs, 2);
        QVERIFY(link->written.isEmpty());
    }

    // ---- read receipts

    void receiptsBatchTheHighestPositionPerChat() {
        // Receipts depend on the open handshake and not on the connected flag, which stays false
        // here.
        link->open = true;
        ReadReceiptBatch batch(*link);
        QElapsedTimer clock;
        clock.start();
        batch.record(QStringLiteral("a"), 10);
        // A lower position does not replace the higher one, so chat a goes out with 10.
        batch.record(QStringLiteral("a"), 7);
        batch.record(QStringLiteral("b"), 3);
        batch.record(QStringLiteral("c"), 5);
        QVERIFY(batch.batchScheduled());
        // The first frame marks the end of the batch, 40 ms after the first record. The others are
        // written in the same turn, so their count can be checked at once.
        const qint64 after = elapsedUntil(clock, [&] { return !link->written.isEmpty(); });
        QVERIFY2(atLeast(after, 2), qPrintable(QString::number(after)));
        QCOMPARE(link->written.size(), 3);
        QHash<QString, qint64> got;
        for (const QJsonObject& f : link->written) {
            QCOMPARE(f.value("type").toString(), QStringLiteral("read_receipt"));
            got.insert(f.value("chat_id").toString(), f.value("message_id").toInteger());
        }
        QCOMPARE(got, (QHash<QString, qint64>{{"a", 10}, {"b", 3}, {"c", 5}}));
        QVERIFY(batch.pending().isEmpty());
        QVERIFY(!batch.batchScheduled());
        // A later position starts a new batch.
        batch.record(QStringLiteral("a"), 11);
        // Three frames from the first batch and one from the second make four.
        QTRY_COMPARE_WITH_TIMEOUT(link->written.size(), 4, 2000);
    }

    // Without an open socket the positions wait, and go out when one opens.
    void receiptsWaitForAnOpenSocket() {
        link->open = false;
        ReadReceiptBatch batch(*link);
        batch.record(QStringLiteral("a"), 4);
        // The batch ends on time even with the socket closed: it writes nothing and keeps the
        // position.
        QTRY_VERIFY_WITH_TIMEOUT(!batch.batchScheduled(), 2000);
        QVERIFY(link->written.isEmpty());
        QCOMPARE(batch.pending().value(QStringLiteral("a")), qint64(4));
        // After a batch has ended without sending, a new record starts another one, and the higher
        // position replaces the one still waiting.
        batch.record(QStringLiteral("a"), 6);
        QTRY_VERIFY_WITH_TIMEOUT(!batch.batchScheduled(), 2000);
        link->open = true;
        // Writes the waiting positions directly, without another batch delay. One frame with 6
        // goes out, not one for each record.
        batch.socketOpened();
        QCOMPARE(link->written.size(), 1);
        QCOMPARE(link->written.first().value("message_id").toInteger(), qint64(6));
        QVERIFY(batch.pending().isEmpty());
    }

    void receiptsOfAnotherAccountAreDropped() {
        link->open = true;
        ReadReceiptBatch batch(*link);
        batch.record(QStringLiteral("a"), 4);
        // Positions belong to the account that read them, so a change of account drops them
        // together with the running batch.
        batch.reset();
        // Three seconds, 60 ms here, exceed the batch delay of 40 ms, so a batch that was still
        // scheduled would have written by now.
        settle(Clock::scaledMs(3));
        QVERIFY(link->written.isEmpty());
        QVERIFY(batch.pending().isEmpty());
    }

    void messageFrames() {
        // Checks the frame builders on their own. An unpin keeps the "message_id" key with null,
        // whereas a scheduled message leaves out options that are not set.
        QCOMPARE(MessageFrames::pin(kChat, std::nullopt, QStringLiteral("me")),
                 (QJsonObject{{"type", "pin_message"}, {"chat_id", kChat}, {"message_id", QJsonValue::Null}, {"scope", "me"}}));
        QCOMPARE(MessageFrames::pin(kChat, qint64(5), QStringLiteral("all")).value("message_id").toInteger(), qint64(5));
        QCOMPARE(MessageFrames::scheduled(QStringLiteral("2025-03-01T09:30:00Z"), QStringLiteral("C"), QString(),
                                          std::nullopt, false),
                 (QJsonObject{{"send_at", "2025-03-01T09:30:00Z"}, {"client_id", "C"}}));
        // The send time is passed through as given, so any text will do here; formatting it is up
        // to the caller.
        QCOMPARE(MessageFrames::scheduled(QStringLiteral("T"), QStringLiteral("C"), QStringLiteral("x"), qint64(2), true),
                 (QJsonObject{{"send_at", "T"}, {"client_id", "C"}, {"text", "x"}, {"reply_to_message_id", 2}, {"silent", true}}));
    }
};

QTEST_MAIN(TestOutbox)
#include "tst_outbox.moc"
