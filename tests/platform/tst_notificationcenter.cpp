/*
 * Checks the process-wide notification center: who is called for a post, in what order, on which
 * thread and until when. A test registers lambdas with observe(), each tied to a context QObject,
 * then calls post() and looks at the locals the lambdas changed. On one thread delivery happens
 * inside post(), so results can be compared on the next line; across threads it waits for the
 * event loop. The center outlives every test, so the end of the context is what removes its
 * observers.
 */
#include <QThread>
#include <QtTest>
#include <memory>


#include "platform/notificationcenter.h"

class TestNotificationCenter : public QObject {
    Q_OBJECT
    NotificationCenter& center() { return NotificationCenter::defaultCenter(); }

private slots:
    void defaultCenterIsOne() { QCOMPARE(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter()); }

    void observersByName() {
        // The lambdas hold references to locals of this function, while the center lives on. When
        // the context goes out of scope its observers go with it, so a later post cannot reach
        // locals that no longer exist.
        QObject context;
        QStringList got;
        center().observe(NotificationName::accountDidSwitch, &context,
                         [&](const QVariantMap&) { got << QStringLiteral("switch"); });
        center().observe(NotificationName::settingsDidChange, &context,
                         [&](const QVariantMap&) { got << QStringLiteral("settings"); });
        center().post(NotificationName::accountDidSwitch);
        QCOMPARE(got, QStringList{QStringLiteral("switch")});  // delivered before post() returns
        center().post(NotificationName::settingsDidChange);
        center().post(QStringLiteral("brelo.accountDidSwitchX"));  // no prefix or near matches
        center().post(QStringLiteral("brelo.accountdidswitch"));
        center().post(QStringLiteral("brelo.accountDid"));
        QCOMPARE(got, (QStringList{QStringLiteral("switch"), QStringLiteral("settings")}));
    }

    void userInfoDelivered() {
        QObject context;
        QVariantMap seen;
        int calls = 0;
        center().observe(NotificationName::chatScrollToMessage, &context, [&](const QVariantMap& info) {
            seen = info;
            ++calls;
        });
        // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. If the id
        // passed through a double on the way, it would arrive as 9007199254740992.
        center().post(NotificationName::chatScrollToMessage,
                      {{QStringLiteral("chat_id"), QStringLiteral("c-1")}, {QStringLiteral("message_id"), qint64(9007199254740993)}});
        QCOMPARE(calls, 1);
        QCOMPARE(seen.value(QStringLiteral("chat_id")).toString(), QStringLiteral("c-1"));
        QCOMPARE(seen.value(QStringLiteral("message_id")).toLongLong(), qint64(9007199254740993));
        // A post without user info still calls the observer, with an empty map. The counter proves
        // the call, and the assignment in the lambda replaces the earlier values.
        center().post(NotificationName::chatScrollToMessage);
        QCOMPARE(calls, 2);
        QVERIFY(seen.isEmpty());
    }

    void observersRunInOrderOfObserving() {
        QObject a, b;
        QStringList order;
        // The contexts alternate b, a, b on purpose. Calling observers grouped by context would
        // give first, third, second; the order must follow the observe() calls alone.
        center().observe(NotificationName::loginNotification, &b, [&](const QVariantMap&) { order << QStringLiteral("first"); });
        center().observe(NotificationName::loginNotification, &a, [&](const QVariantMap&) { order << QStringLiteral("second"); });
        center().observe(NotificationName::loginNotification, &b, [&](const QVariantMap&) { order << QStringLiteral("third"); });
        center().post(NotificationName::loginNotification);
        QCOMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    }

    void contextDestructionStopsObservation() {
        int kept = 0, gone = 0;
        QObject keeper;
        center().observe(NotificationName::chatsDidChange, &keeper, [&](const QVariantMap&) { ++kept; });
        {
            QObject shortLived;
            center().observe(NotificationName::chatsDidChange, &shortLived, [&](const QVariantMap&) { ++gone; });
            // Both observers are alive for this post and only the keeper's for the next one, hence
            // 2 for kept and 1 for gone.
            center().post(NotificationName::chatsDidChange);
        }
        center().post(NotificationName::chatsDidChange);
        QCOMPARE(kept, 2);
        QCOMPARE(gone, 1);
    }

    void contextDestroyedByAnEarlierObserver() {
        int later = 0;
        auto* victim = new QObject;
        QObject killer;
        // This observer has to be registered first, so that it deletes the other's context while
        // the post is still under way. Its own context is a separate object, so the running lambda
        // does not destroy itself.
        center().observe(NotificationName::accountWillSignOut, &killer, [&](const QVariantMap&) { delete victim; victim = nullptr; });
        center().observe(NotificationName::accountWillSignOut, victim, [&](const QVariantMap&) { ++later; });
        center().post(NotificationName::accountWillSignOut, {{QStringLiteral("ownerId"), QStringLiteral("u1")}});
        // The second observer was registered when post() began, but its context died before its
        // turn, so it must be skipped rather than called.
        QCOMPARE(later, 0);
        QVERIFY(!victim);
    }

    void disconnectStopsObservation() {
        QObject context;
        int calls = 0;
        // The returned handle ends one observation while its context lives on. The context stays
        // alive to the end here, so the count of 1 can only come from the disconnect.
        const QMetaObject::Connection c =
            center().observe(NotificationName::messagesDidChange, &context, [&](const QVariantMap&) { ++calls; });
        QVERIFY(c);
        center().post(NotificationName::messagesDidChange);
        QVERIFY(QObject::disconnect(c));
        center().post(NotificationName::messagesDidChange);
        QCOMPARE(calls, 1);
    }

    void observerMayPostAndObserve() {
        QObject context;
        QStringList got;
        // The inner post is delivered in full before the outer one returns, so "switch" is in the
        // list by the time it is compared. A center that held a plain, non-recursive lock while
        // calling observers would hang here.
        center().observe(NotificationName::accountWillSignOut, &context, [&](const QVariantMap& info) {
            got << QStringLiteral("signout ") + info.value(QStringLiteral("ownerId")).toString();
            center().post(NotificationName::accountDidSwitch);
        });
        center().observe(NotificationName::accountDidSwitch, &context, [&](const QVariantMap&) { got << QStringLiteral("switch"); });
        center().post(NotificationName::accountWillSignOut, {{QStringLiteral("ownerId"), QStringLiteral("u7")}});
        QCOMPARE(got, (QStringList{QStringLiteral("signout u7"), QStringLiteral("switch")}));
    }

    // A post from a worker thread reaches an observer on the main thread,
    // there, once its events run.
    void postFromAnotherThread() {
        QObject context;
        QVariantMap seen;
        QThread* ranOn = nullptr;
        // The context belongs to the main thread, and that decides where the lambda runs, not the
        // thread that posts. Writing to the locals therefore needs no lock.
        center().observe(NotificationName::fileTransferChanged, &context, [&](const QVariantMap& info) {
            seen = info;
            ranOn = QThread::currentThread();
        });
        std::unique_ptr<QThread> worker(QThread::create(
            [&] { center().post(NotificationName::fileTransferChanged, {{QStringLiteral("id"), QStringLiteral("f1")}}); }));
        worker->start();
        // wait() blocks this thread without running its events, so the delivery is still queued
        // when it returns. It also makes sure the thread has ended before the unique_ptr deletes
        // it.
        QVERIFY(worker->wait(5000));
        // Runs the event loop until the queued call has filled in the map, or fails after a
        // timeout. A plain QCOMPARE would look too early.
        QTRY_COMPARE(seen.value(QStringLiteral("id")).toString(), QStringLiteral("f1"));
        QCOMPARE(ranOn, QThread::currentThread());
    }

    // Pins the exact text behind each constant. Observers are matched by the whole string, so
    // anything that posts or observes by literal text depends on it. The prefixes are not uniform:
    // some names start with "brelo.", some with "MessageStore", and some have none.
    void names() {
        QCOMPARE(NotificationName::accountWillSignOut, QStringLiteral("brelo.accountWillSignOut"));
        QCOMPARE(NotificationName::accountDidSwitch, QStringLiteral("brelo.accountDidSwitch"));
        QCOMPARE(NotificationName::settingsDidChange, QStringLiteral("brelo.settingsDidChange"));
        QCOMPARE(NotificationName::openChatFromNotification, QStringLiteral("brelo.openChatFromNotification"));
        QCOMPARE(NotificationName::chatMembersChanged, QStringLiteral("brelo.chatMembersChanged"));
        QCOMPARE(NotificationName::loginNotification, QStringLiteral("brelo.loginNotification"));
        QCOMPARE(NotificationName::messagesDidChange, QStringLiteral("MessageStoreMessagesDidChange"));
        QCOMPARE(NotificationName::readReceiptDidChange, QStringLiteral("MessageStoreReadReceiptDidChange"));
        QCOMPARE(NotificationName::chatsDidChange, QStringLiteral("MessageStoreChatsDidChange"));
        QCOMPARE(NotificationName::chatScrollToMessage, QStringLiteral("ChatScrollToMessage"));
        QCOMPARE(NotificationName::voicePlaybackChanged, QStringLiteral("VoicePlaybackChanged"));
        QCOMPARE(NotificationName::voicePlaybackLoading, QStringLiteral("VoicePlaybackLoading"));
        QCOMPARE(NotificationName::fileTransferChanged, QStringLiteral("brelo.fileTransfer.changed"));
    }
};

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
