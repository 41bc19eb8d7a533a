#include <limits>
#include <memory>
#include <QSignalSpy>
#include <QtTest>

#include "calls/callservice.h"
#include "chat_service/chatservice.h"
#include "chat_service/chatservicefixture.h"
#include "conversation/livechatviewmodel.h"
#include "platform/bidi.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "platform/notificationcenter.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"

using namespace ChatControls;

// The conversation screen's decisions against the live test service, with
// two users in one process: header, appearance, composer and its frames,
// bars, pins, retry of a failed send, paging and the jump to a message.
namespace {
struct FakeNotifications : ConversationNotifications {
    std::optional<QString> active;
    QStringList log;  // "active <id>", "inactive", "clear <id>"
    std::optional<QString> activeChatId() const override { return active; }
    void setActiveChatId(const std::optional<QString>& chatId) override {
        active = chatId;
        log << (chatId ? QStringLiteral("active ") + *chatId : QStringLiteral("inactive"));
    }
    void clearNotifications(const QString& chatId) override { log << QStringLiteral("clear ") + chatId; }
};

// The frame itself of an entry of the service's frame log.
QJsonObject sentFrame(const QJsonValue& entry) { return entry.toObject().value(QStringLiteral("frame")).toObject(); }

QJsonArray seedMessages(TestServer& s, const QString& chatId, const QString& sender, int count,
                        const QString& prefix = QStringLiteral("m")) {
    QJsonArray list;
    for (int i = 1; i <= count; ++i)
        list.append(QJsonObject{{"sender_id", sender}, {"text", QStringLiteral("%1 %2").arg(prefix).arg(i)}});
    return s.control("POST", QStringLiteral("chats/messages"), {{"chat_id", chatId}, {"messages", list}})
        .value(QStringLiteral("messages"))
        .toArray();
}
}  // namespace

class TestLiveChat : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    FakeNotifications notifications;

    QString alice, bob, carol;
    std::unique_ptr<ChatService> a, b;

    static ChatListItem chatOf(ChatService& s, const QString& chatId) {
        const int row = s.chatsModel()->indexOf(chatId);
        return row < 0 ? ChatListItem{} : s.chats().at(row);
    }
    void connectBoth() {
        a->connect(QString(), alice);
        b->connect(QString(), bob);
        QTRY_VERIFY(a->isConnected() && b->isConnected());
        QCoro::waitFor(a->fetchChats());
        QCoro::waitFor(b->fetchChats());
    }
    QString privateChat() {
        return idOf(createChat(server, QStringLiteral("private"), {alice, bob}));
    }
    // Every status line the screen's header shows from now on, in order. A
    // typing line lasts a few ticks of the test's clock: looking now and then
    // misses it on a busy machine, the header's own signal does not.
    static std::shared_ptr<QStringList> statusesShown(LiveChatViewModel& screen) {
        auto shown = std::make_shared<QStringList>();
        QObject::connect(&screen, &LiveChatViewModel::headerChanged, &screen, [shown, s = &screen] {
            if (shown->isEmpty() || shown->last() != s->statusText())
                *shown << s->statusText();
        });
        return shown;
    }
    std::unique_ptr<LiveChatViewModel> openScreen(ChatService& s, const QString& chatId, bool waitAppeared = true) {
        auto vm = std::make_unique<LiveChatViewModel>(&s, chatId, QStringLiteral("Opened as"));
        QSignalSpy appeared(vm.get(), &LiveChatViewModel::appeared);
        vm->appear();
        if (waitAppeared)
            [&] { QVERIFY(appeared.wait(5000)); }();
        return vm;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.02);
        LiveChatViewModel::setNotifications(&notifications);
    }
    void cleanupTestCase() { LiveChatViewModel::setNotifications(nullptr); }
    void init() {
        server.reset();
        env.reset();
        L10n::shared().setLanguage(QStringLiteral("en"));
        notifications = FakeNotifications();
        carol = SessionFixture::signIn(server, QStringLiteral("carol")).value(QStringLiteral("id")).toString();
        bob = SessionFixture::signIn(server, QStringLiteral("bob")).value(QStringLiteral("id")).toString();
        alice = SessionFixture::signIn(server, QStringLiteral("alice")).value(QStringLiteral("id")).toString();
        a = std::make_unique<ChatService>(env.path() + QStringLiteral("/alice.sqlite"));
        b = std::make_unique<ChatService>(env.path() + QStringLiteral("/bob.sqlite"));
        a->setAccountId(alice);
        b->setAccountId(bob);
    }
    void cleanup() {
        a.reset();
        b.reset();
    }

    // ---- header

    void headerPrecedence() {
        const QString direct = privateChat();
        const QString group = idOf(createChat(server, QStringLiteral("group"), {alice, bob, carol}, {{"title", "Team"}}));
        const QString saved = idOf(createChat(server, QStringLiteral("saved"), {alice}));
        a->connect(QString(), alice);
        QTRY_VERIFY(a->isConnected());
        QCoro::waitFor(a->fetchChats());

        // Not (yet) listed: the opener's name, no data for the last-seen line, call button shown.
        LiveChatViewModel unknown(a.get(), QStringLiteral("nowhere"), QStringLiteral("Opened as"));
        QCOMPARE(unknown.headerTitle(), Bidi::isolate(QStringLiteral("Opened as")));
        QCOMPARE(unknown.statusText(), L10n::shared().localized(QStringLiteral("last_seen_recently")));
        QVERIFY(unknown.showCallButton() && !unknown.hasPinned());
        QSignalSpy pushes(&unknown, &LiveChatViewModel::pushRequested);
        unknown.titleTapped();
        QVERIFY(pushes.isEmpty());

        LiveChatViewModel savedScreen(a.get(), saved, QStringLiteral("x"));
        QCOMPARE(savedScreen.headerTitle(), Bidi::isolate(L10n::shared().localized(QStringLiteral("saved_messages"))));
        QVERIFY(savedScreen.showCallButton() && !savedScreen.statusHighlighted());

        // A private chat: online, then typing over it, then back.
        b->connect(QString(), bob);
        LiveChatViewModel screen(a.get(), direct, QStringLiteral("x"));
        QCOMPARE(screen.headerTitle(), Bidi::isolate(QStringLiteral("bob")));
        QTRY_COMPARE(screen.statusText(), L10n::shared().localized(QStringLiteral("online")));
        QVERIFY(screen.statusHighlighted());
        QVERIFY(screen.callEnabled());
        const auto shown = statusesShown(screen);
        push(server, alice, QJsonObject{{"type", "typing"}, {"chat_id", direct}, {"user_id", bob}});
        QTRY_VERIFY2(shown->contains(L10n::shared().localized(QStringLiteral("typing"))), qPrintable(shown->join(u',')));
        QTRY_COMPARE(screen.statusText(), L10n::shared().localized(QStringLiteral("online")));  // expired
        b->disconnect();
        QTRY_VERIFY(!screen.statusHighlighted());
        QVERIFY(screen.statusText() != L10n::shared().localized(QStringLiteral("online")));
        QSignalSpy profile(&screen, &LiveChatViewModel::pushRequested);
        screen.titleTapped();
        QCOMPARE(profile.first().first().toString(), QStringLiteral("user:") + bob);
        screen.openUserProfile(alice);  // oneself: nothing
        QCOMPARE(profile.size(), 1);

        // The call button places one call to this chat and is disabled while it runs.
        // (No peer connection is built here: the call is checked as it starts.)
        CallService& calls = CallService::shared();
        calls.setClientFactory([](const QList<IceServer>&) -> CallClient* { return nullptr; });
        calls.setFrameSink([](const QJsonObject&) {});
        QSignalSpy header(&screen, &LiveChatViewModel::headerChanged);
        screen.startCall();
        QVERIFY(calls.hasActiveCall());
        QCOMPARE(*calls.chatId(), direct);
        QCOMPARE(calls.peerName(), QStringLiteral("bob"));
        QVERIFY(!screen.callEnabled());
        QVERIFY(!header.isEmpty());
        const std::optional<QString> callId = calls.callId();
        screen.startCall();
        QCOMPARE(calls.callId(), callId);
        calls.performEnd(false);
        QTRY_VERIFY(screen.callEnabled());
        calls.setFrameSink({});

        // A group: members once fetched (0 when the fetch fails), no call button.
        auto team = openScreen(*a, group);
        QCOMPARE(team->statusText(), QStringLiteral("3 ") + L10n::shared().localized(QStringLiteral("members")));
        QVERIFY(!team->showCallButton());
        QSignalSpy members(team.get(), &LiveChatViewModel::pushRequested);
        team->titleTapped();
        QCOMPARE(members.first().first().toString(), QStringLiteral("group-members:") + group);
        team->startCall();  // no calls to groups
        QVERIFY(!calls.hasActiveCall());
        team->disappear();
        server.inject("GET", QStringLiteral("/api/chats/") + group + QStringLiteral("/members"), {500, 500, 500});
        auto failing = openScreen(*a, group);
        QCOMPARE(failing->statusText(), QStringLiteral("0 ") + L10n::shared().localized(QStringLiteral("members")));
    }

    // ---- showing and leaving

    void appearanceOrder() {
        const QString group = idOf(createChat(server, QStringLiteral("group"), {alice, bob}, {{"title", "Team"}}));
        const qint64 last = postMessage(server, group, bob, QStringLiteral("read me"), false).value("id").toInteger();
        a->connect(QString(), alice);
        QTRY_VERIFY(a->isConnected());
        QCoro::waitFor(a->fetchChats());
        // A send of this device that is still unsent sits after the last service message.
        Message optimistic;
        optimistic.id = -9;
        optimistic.chatId = group;
        optimistic.senderId = alice;
        optimistic.text = QStringLiteral("pending");
        optimistic.clientId = QStringLiteral("PENDING");
        optimistic.createdAt = QStringLiteral("2099-01-01T00:00:00Z");
        a->store().insertMessage(optimistic);

        // The members answer late: until then the chat is not the open one.
        // (The list asks for the members too, for the names.)
        server.inject("GET", QStringLiteral("/api/chats/") + group + QStringLiteral("/members"), {0, 0}, 400);
        auto vm = std::make_unique<LiveChatViewModel>(a.get(), group, QStringLiteral("Team"));
        QSignalSpy appeared(vm.get(), &LiveChatViewModel::appeared);
        vm->appear();
        QTest::qWait(150);
        QVERIFY(notifications.log.isEmpty());
        QVERIFY(appeared.wait(5000));
        QCOMPARE(notifications.log, (QStringList{"active " + group, "clear " + group}));
        QCOMPARE(chatOf(*a, group).unreadCount, 0);
        // Marked read up to the last service message, not the unsent copy.
        QTRY_COMPARE(frames(server, alice, QStringLiteral("read_receipt")).size(), 1);
        QCOMPARE(sentFrame(frames(server, alice, QStringLiteral("read_receipt")).first()).value("message_id").toInteger(), last);

        // A new message of the other side while open marks it; an own one marks nothing.
        const qint64 next = postMessage(server, group, bob, QStringLiteral("more"), true).value("id").toInteger();
        QTRY_COMPARE(frames(server, alice, QStringLiteral("read_receipt")).size(), 2);
        QCOMPARE(sentFrame(frames(server, alice, QStringLiteral("read_receipt")).last()).value("message_id").toInteger(), next);
        postMessage(server, group, alice, QStringLiteral("mine"), true);
        QTRY_COMPARE(a->store().lastMessageSeq(group), next + 1);
        QTest::qWait(200);
        QCOMPARE(frames(server, alice, QStringLiteral("read_receipt")).size(), 2);

        // Leaving clears the open chat only while it names this one.
        notifications.active = QStringLiteral("another");
        vm->disappear();
        QCOMPARE(notifications.active, std::optional<QString>(QStringLiteral("another")));
        vm->appear();
        QVERIFY(appeared.wait(5000));
        vm->disappear();
        QVERIFY(!notifications.active);

        // Leaving while the appearance runs cancels the rest of it.
        notifications.log.clear();
        server.inject("GET", QStringLiteral("/api/chats/") + group + QStringLiteral("/members"), {0, 0}, 300);
        vm->appear();
        vm->disappear();
        QTest::qWait(600);
        QCOMPARE(notifications.log, QStringList{});
    }

    void onlyUnsentMessagesMarkNothing() {
        const QString direct = privateChat();
        a->connect(QString(), alice);
        QTRY_VERIFY(a->isConnected());
        QCoro::waitFor(a->fetchChats());
        a->disconnect();
        LiveChatViewModel vm(a.get(), direct, QStringLiteral("bob"));
        vm.setInputText(QStringLiteral("offline"));
        vm.sendMessage(false);
        // Shown while the socket that will send it is still in its handshake.
        holdUpgrades(server, alice);
        a->connect(QString(), alice);
        QTRY_COMPARE(heldUpgrades(server, alice), 1);
        QSignalSpy appeared(&vm, &LiveChatViewModel::appeared);
        vm.appear();
        QVERIFY(appeared.wait(5000));
        releaseUpgrades(server, alice);
        // Sent and confirmed: still the user's own message only.
        QTRY_VERIFY(a->store().messagesOrNil(direct, 100)->value(0).id > 0);
        QTest::qWait(200);
        QVERIFY(frames(server, alice, QStringLiteral("read_receipt")).isEmpty());
    }

    // ---- composer

    void composerFrames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("replyTo");  // 0: none, 1: a stored message, -1: an unsent one
        QTest::addColumn<QString>("sent");
        QTest::newRow("blank: nothing") << " \n\t " << false << 0 << "";
        QTest::newRow("trimmed, inner breaks kept") << "  one\ntwo  " << false << 0 << "one\ntwo";
        QTest::newRow("silent") << "hush" << true << 0 << "hush";
        QTest::newRow("reply to a stored message") << "yes" << false << 1 << "yes";
        QTest::newRow("reply to an unsent message") << "yes" << false << -1 << "yes";
    }
    void composerFrames() {
        QFETCH(QString, text);
        QFETCH(bool, silent);
        QFETCH(int, replyTo);
        QFETCH(QString, sent);
        const QString direct = privateChat();
        const qint64 stored = postMessage(server, direct, bob, QStringLiteral("question"), false).value("id").toInteger();
        connectBoth();
        auto vm = openScreen(*a, direct);
        if (replyTo != 0) {
            Message target;
            target.id = replyTo > 0 ? stored : -77;
            target.chatId = direct;
            target.senderId = replyTo > 0 ? bob : alice;
            target.text = QStringLiteral("question");
            vm->reply(target);
            QCOMPARE(vm->mode(), QStringLiteral("replying"));
        }
        const int typingBefore = frames(server, alice, QStringLiteral("typing")).size();
        vm->setInputText(text);
        QCOMPARE(vm->canSend(), !sent.isEmpty());
        vm->sendMessage(silent);
        if (sent.isEmpty()) {
            QTest::qWait(100);
            QVERIFY(frames(server, alice, QStringLiteral("send_message")).isEmpty());
            QCOMPARE(vm->inputText(), text);
            return;
        }
        QTRY_COMPARE(frames(server, alice, QStringLiteral("send_message")).size(), 1);
        const QJsonObject frame = sentFrame(frames(server, alice, QStringLiteral("send_message")).first());
        QCOMPARE(frame.value("text").toString(), sent);
        QCOMPARE(frame.contains("silent"), silent);
        if (silent)
            QCOMPARE(frame.value("silent"), QJsonValue(true));
        QCOMPARE(frame.contains("reply_to_message_id"), replyTo > 0);
        if (replyTo > 0)
            QCOMPARE(frame.value("reply_to_message_id").toInteger(), stored);
        // One typing frame for typing the text, one more for the field emptied by the send.
        QTRY_COMPARE(frames(server, alice, QStringLiteral("typing")).size(), typingBefore + 2);
        QCOMPARE(vm->inputText(), QString());
        QCOMPARE(vm->mode(), QStringLiteral("plain"));
        // The copy stands in the list (the cache keeps the target's id, not the quote's texts).
        QTRY_VERIFY(std::any_of(vm->list()->messages().begin(), vm->list()->messages().end(),
                                [&](const Message& m) { return m.text == sent; }));
    }

    void editingModes() {
        const QString direct = privateChat();
        const qint64 own = postMessage(server, direct, alice, QStringLiteral("draft one"), false).value("id").toInteger();
        const qint64 other = postMessage(server, direct, bob, QStringLiteral("theirs"), false).value("id").toInteger();
        connectBoth();
        auto vm = openScreen(*a, direct);
        const QList<Message> cached = a->store().messagesOrNil(direct, 100).value();
        const Message mine = cached.at(0), theirs = cached.at(1);
        QCOMPARE(mine.id, own);
        QCOMPARE(theirs.id, other);

        vm->setInputText(QStringLiteral("typed before"));
        vm->edit(mine);
        QCOMPARE(vm->mode(), QStringLiteral("editing"));
        QCOMPARE(vm->inputText(), QStringLiteral("draft one"));
        QCOMPARE(vm->previewBody(), QStringLiteral("draft one"));

        // Choosing reply while editing brings the draft back.
        vm->reply(theirs);
        QCOMPARE(vm->mode(), QStringLiteral("replying"));
        QCOMPARE(vm->inputText(), QStringLiteral("typed before"));
        QCOMPARE(vm->previewTitle(), Bidi::isolate(QStringLiteral("Opened as")));
        QCOMPARE(vm->previewBody(), QStringLiteral("theirs"));
        vm->closeReply();
        QCOMPARE(vm->mode(), QStringLiteral("plain"));
        QCOMPARE(vm->inputText(), QStringLiteral("typed before"));  // text stays

        // Offline, an edit shows the fixed alert and changes nothing.
        vm->edit(mine);
        vm->setInputText(QStringLiteral("changed"));
        a->disconnect();
        vm->sendMessage(false);
        QCOMPARE(vm->infoMessage(), LiveChatViewModel::offlineEditText);
        QCOMPARE(vm->mode(), QStringLiteral("editing"));
        QCOMPARE(vm->inputText(), QStringLiteral("changed"));
        QCOMPARE(*vm->draftBeforeEdit(), QStringLiteral("typed before"));
        vm->dismissInfo();
        QCOMPARE(vm->infoMessage(), QString());

        // Online the edit goes out, the cache shows it, the draft returns.
        a->connect(QString(), alice);
        QTRY_VERIFY(a->isConnected());
        QVERIFY(vm->enterPressed());
        QTRY_COMPARE(frames(server, alice, QStringLiteral("edit_message")).size(), 1);
        const QJsonObject edit = sentFrame(frames(server, alice, QStringLiteral("edit_message")).first());
        QCOMPARE(edit.value("message_id").toInteger(), own);
        QCOMPARE(edit.value("text").toString(), QStringLiteral("changed"));
        QCOMPARE(a->store().messagesOrNil(direct, 100)->at(0).text, std::optional<QString>(QStringLiteral("changed")));
        QCOMPARE(vm->inputText(), QStringLiteral("typed before"));
        QCOMPARE(vm->mode(), QStringLiteral("plain"));
        QVERIFY(frames(server, alice, QStringLiteral("send_message")).isEmpty());

        // Closing the edit bar restores the draft too.
        vm->edit(mine);
        vm->closeEdit();
        QCOMPARE(vm->inputText(), QStringLiteral("typed before"));
        // Enter does nothing while the field is blank.
        vm->setInputText(QStringLiteral("   "));
        QVERIFY(!vm->enterPressed());
    }

    void sendLaterAndAttachments() {
        const QString direct = privateChat();
        connectBoth();
        auto vm = openScreen(*a, direct);
        vm->sendLater();
        const qint64 ahead = QDateTime::currentDateTimeUtc().secsTo(vm->scheduleDate());
        QVERIFY(ahead > 3590 && ahead <= 3600);
        QVERIFY(vm->showSchedulePicker());
        for (const QString& kind : {QStringLiteral("gallery"), QStringLiteral("camera"), QStringLiteral("file")})
            vm->attach(kind);
        QVERIFY(vm->showPhotoPicker() && vm->showCamera() && vm->showFileImporter());
    }

    void groupReplyNamesTheMember() {
        const QString group = idOf(createChat(server, QStringLiteral("group"), {alice, bob, carol}, {{"title", "Team"}}));
        postMessage(server, group, carol, QStringLiteral("from carol"), false);
        connectBoth();
        auto vm = openScreen(*a, group);
        QTRY_COMPARE(vm->list()->memberNames().value(carol), QStringLiteral("carol"));
        const Message target = a->store().messagesOrNil(group, 100)->first();
        vm->reply(target);
        QCOMPARE(vm->previewTitle(), Bidi::isolate(QStringLiteral("carol")));
        QCOMPARE(vm->replySenderName(target), QStringLiteral("carol"));
        QCOMPARE(vm->replySnippet(target), QStringLiteral("from carol"));
    }

    // ---- two clients

    void twoClients() {
        const QString direct = privateChat();
        const qint64 first = postMessage(server, direct, bob, QStringLiteral("hello alice"), false).value("id").toInteger();
        connectBoth();
        auto bobScreen = openScreen(*b, direct);
        auto vm = openScreen(*a, direct);
        // Open: Bob sees that Alice read his message.
        QTRY_COMPARE(chatOf(*b, direct).otherUser->lastReadId, first);
        QTRY_COMPARE(bobScreen->list()->row(0).status, MessageRow::Status::Read);

        // Send: Bob gets it, Alice's copy is confirmed once.
        const auto bobSaw = statusesShown(*bobScreen);
        vm->setInputText(QStringLiteral("hi bob"));
        QTRY_VERIFY(chatOf(*b, direct).otherUser.has_value());
        QTRY_VERIFY2(bobSaw->contains(L10n::shared().localized(QStringLiteral("typing"))), qPrintable(bobSaw->join(u',')));
        vm->sendMessage(false);
        QTRY_COMPARE(b->store().messagesOrNil(direct, 100)->size(), 2);
        QTRY_VERIFY(vm->list()->messages().last().id > first);
        QCOMPARE(vm->list()->count(), 2);

        // Reply and edit from Bob's side.
        bobScreen->reply(b->store().messagesOrNil(direct, 100)->last());
        bobScreen->setInputText(QStringLiteral("answer"));
        bobScreen->sendMessage(false);
        QTRY_COMPARE(vm->list()->count(), 3);
        QCOMPARE(vm->list()->messages().last().replyToMessageId, std::optional<qint64>(vm->list()->messages().at(1).id));
        QTRY_VERIFY(bobScreen->list()->messages().last().id > 0);
        bobScreen->edit(bobScreen->list()->messages().last());
        bobScreen->setInputText(QStringLiteral("better answer"));
        bobScreen->sendMessage(false);
        QTRY_COMPARE(vm->list()->messages().last().text, std::optional<QString>(QStringLiteral("better answer")));

        // Pins: for Alice only, then for everyone; unpinning her own brings the common one back.
        const auto choose = [&](int row, const QString& action) {
            const std::unique_ptr<MessageActions> menu(vm->list()->menuFor(row));
            QVERIFY(menu);
            menu->perform(action);
        };
        choose(0, QStringLiteral("pin_for_me"));
        QCOMPARE(vm->pinnedScope(), QStringLiteral("me"));
        QCOMPARE(vm->pinnedText(), QStringLiteral("hello alice"));
        choose(1, QStringLiteral("pin_for_all"));
        QTRY_COMPARE(chatOf(*b, direct).pinnedMessageId, std::optional<qint64>(vm->list()->messages().at(1).id));
        QVERIFY(!chatOf(*b, direct).myPinnedMessageId);
        QCOMPARE(vm->pinnedScope(), QStringLiteral("me"));
        vm->unpin();
        QCOMPARE(vm->pinnedScope(), QStringLiteral("all"));
        QCOMPARE(vm->pinnedText(), QStringLiteral("hi bob"));
        vm->unpin();
        QTRY_VERIFY(!chatOf(*b, direct).pinnedMessageId);
        QVERIFY(!vm->hasPinned());
        const QJsonArray pins = frames(server, alice, QStringLiteral("pin_message"));
        QCOMPARE(pins.size(), 4);
        QCOMPARE(sentFrame(pins.at(2)).value("scope").toString(), QStringLiteral("me"));
        QVERIFY(sentFrame(pins.at(3)).value("message_id").isNull());
    }

    // Alice deletes for everyone a message Bob replied to: on both sides the
    // reply's quote shows a deleted message and no text of it, at once, after
    // the chat is opened again in a new run, and on a device that had cached
    // nothing of the chat.
    void quoteOfAMessageDeletedForEveryone() {
        const QString direct = privateChat();
        connectBoth();
        auto aliceScreen = openScreen(*a, direct);
        auto bobScreen = openScreen(*b, direct);
        aliceScreen->setInputText(QStringLiteral("the secret"));
        aliceScreen->sendMessage(false);
        QTRY_VERIFY(bobScreen->list()->count() == 1 && bobScreen->list()->messages().first().id > 0);
        bobScreen->reply(bobScreen->list()->messages().first());
        bobScreen->setInputText(QStringLiteral("my answer"));
        bobScreen->sendMessage(false);
        QTRY_VERIFY(aliceScreen->list()->count() == 2 && aliceScreen->list()->messages().first().id > 0);
        QTRY_VERIFY(bobScreen->list()->messages().last().id > 0);
        // The quote of the answer, as each side's row shows it.
        const auto quoteOf = [](LiveChatViewModel& screen) {
            ChatHistoryListController* list = screen.list();
            for (int r = 0; r < list->count(); ++r)
                if (list->messages().at(r).text == QStringLiteral("my answer"))
                    return list->row(r).replySnippet.value_or(QStringLiteral("(none)"));
            return QStringLiteral("(no answer)");
        };
        QCOMPARE(quoteOf(*aliceScreen), QStringLiteral("the secret"));
        QCOMPARE(quoteOf(*bobScreen), QStringLiteral("the secret"));

        const std::unique_ptr<MessageActions> menu(aliceScreen->list()->menuFor(0));
        QVERIFY(menu && menu->offers(QStringLiteral("delete_for_everyone")));
        menu->perform(QStringLiteral("delete_for_everyone"));
        const QString deleted = L10n::shared().localized(QStringLiteral("message_deleted"));
        QCOMPARE(aliceScreen->list()->count(), 1);
        QCOMPARE(quoteOf(*aliceScreen), deleted);
        QTRY_COMPARE(bobScreen->list()->count(), 1);
        QCOMPARE(quoteOf(*bobScreen), deleted);

        // Opened again in the next run: from the cache, then the service's page.
        aliceScreen.reset();
        bobScreen.reset();
        a = std::make_unique<ChatService>(env.path() + QStringLiteral("/alice.sqlite"));
        b = std::make_unique<ChatService>(env.path() + QStringLiteral("/bob.sqlite"));
        a->setAccountId(alice);
        b->setAccountId(bob);
        connectBoth();
        for (ChatService* side : {a.get(), b.get()}) {
            auto screen = openScreen(*side, direct);
            QCOMPARE(quoteOf(*screen), deleted);
            QCoro::waitFor(side->fetchMessages(direct, std::nullopt, std::nullopt));
            QCOMPARE(quoteOf(*screen), deleted);
            QVERIFY(!side->store().messagesOrNil(direct, 100)->first().replyTo->text);
        }

        // A device that cached nothing of the chat learns it from the page.
        b = std::make_unique<ChatService>(env.path() + QStringLiteral("/bob-elsewhere.sqlite"));
        b->setAccountId(bob);
        connectBoth();
        auto elsewhere = openScreen(*b, direct);
        QTRY_COMPARE(elsewhere->list()->count(), 1);
        QCOMPARE(quoteOf(*elsewhere), deleted);
    }

    // Bob's socket is lost and its next upgrade held while Alice writes in the
    // open chat and Carol in another: once it opens, the open chat shows each
    // message once, in order, and the rows show the last one and the unread
    // count. A message pushed on the new socket before the catch-up's answer
    // must not hide the ones missed before it.
    void reconnectCatchesUp_data() {
        QTest::addColumn<bool>("pushBeforeTheAnswer");
        QTest::newRow("stored while the upgrade is held") << false;
        QTest::newRow("one more pushed before the catch-up is answered") << true;
    }
    void reconnectCatchesUp() {
        QFETCH(bool, pushBeforeTheAnswer);
        const QString direct = privateChat();
        const QString withCarol = idOf(createChat(server, QStringLiteral("private"), {bob, carol}));
        postMessage(server, direct, alice, QStringLiteral("before"), false);
        postMessage(server, withCarol, carol, QStringLiteral("carol before"), false);
        // Alice's side is the service's: a second engine in this process would
        // post its own store's notices for the same chat.
        b->connect(QString(), bob);
        QTRY_VERIFY(b->isConnected());
        QCoro::waitFor(b->fetchChats());
        auto screen = openScreen(*b, direct);
        QCOMPARE(screen->list()->count(), 1);
        const int carolUnread = chatOf(*b, withCarol).unreadCount;
        QCOMPARE(carolUnread, 1);
        const auto texts = [](const QList<Message>& messages) {
            QStringList out;
            for (const Message& m : messages)
                out << m.text.value_or(QString());
            return out;
        };
        // Stored as Alice's send is, and pushed to Bob's sockets.
        const auto sendAsAlice = [&](const QString& text) { postMessage(server, direct, alice, text, true); };

        holdUpgrades(server, bob);
        QCOMPARE(closeSockets(server, bob, 1012), 1);
        QTRY_COMPARE(heldUpgrades(server, bob), 1);
        QVERIFY(!b->isConnected());
        QStringList expected{QStringLiteral("before")};
        for (int i = 1; i <= 3; ++i) {
            expected << QStringLiteral("while away %1").arg(i);
            sendAsAlice(expected.last());
        }
        postMessage(server, withCarol, carol, QStringLiteral("carol away 1"), true);
        postMessage(server, withCarol, carol, QStringLiteral("carol away 2"), true);
        QCOMPARE(screen->list()->count(), 1);

        QSignalSpy rowsReset(b->chatsModel(), &QAbstractItemModel::modelReset);
        QSignalSpy listReset(screen->list(), &QAbstractItemModel::modelReset);
        if (pushBeforeTheAnswer)
            server.inject("GET", QStringLiteral("/api/chats"), {0}, 400);
        QCOMPARE(releaseUpgrades(server, bob), 1);
        if (pushBeforeTheAnswer) {
            // The catch-up's request has come and waits for its answer.
            QTRY_VERIFY(server.control("GET", QStringLiteral("injections")).value("injections").toArray().isEmpty());
            expected << QStringLiteral("after the opening");
            sendAsAlice(expected.last());
            QTRY_COMPARE(b->store().messagesOrNil(direct, 100)->last().text, std::optional<QString>(expected.last()));
        }
        QTRY_COMPARE(texts(screen->list()->messages()), expected);
        QTRY_COMPARE(chatOf(*b, direct).lastMessagePreview, std::optional<QString>(expected.last()));
        // Open, so read at once: here and for the service.
        QCOMPARE(chatOf(*b, direct).unreadCount, 0);
        const auto serviceUnread = [this](const QString& chatId) {
            const QJsonArray rows = server.control("POST", QStringLiteral("chats"), {{"viewer", bob}}).value("chats").toArray();
            for (const QJsonValue& r : rows)
                if (r.toObject().value("id").toString() == chatId)
                    return r.toObject().value("unread_count").toInt();
            return -1;
        };
        QTRY_COMPARE(serviceUnread(direct), 0);
        QTRY_COMPARE(chatOf(*b, withCarol).lastMessagePreview, std::optional<QString>(QStringLiteral("carol away 2")));
        QCOMPARE(chatOf(*b, withCarol).unreadCount, carolUnread + 2);
        QCOMPARE(texts(*b->store().messagesOrNil(direct, 100)), expected);
        QCOMPARE(rowsReset.size(), 0);
        QCOMPARE(listReset.size(), 0);
        // The next message goes the usual way.
        expected << QStringLiteral("back to normal");
        sendAsAlice(expected.last());
        QTRY_COMPARE(texts(screen->list()->messages()), expected);
    }

    void offlineSendRetriedFromTheMenu() {
        const QString direct = privateChat();
        connectBoth();
        auto vm = openScreen(*a, direct);
        a->disconnect();
        vm->setInputText(QStringLiteral("while offline"));
        vm->sendMessage(false);
        QTRY_COMPARE(vm->list()->row(0).status, MessageRow::Status::Failed);
        const std::unique_ptr<MessageActions> menu(vm->list()->menuFor(0));
        QCOMPARE(menu->items().first().toMap().value("action").toString(), QStringLiteral("retry"));
        a->connect(QString(), alice);
        QTRY_VERIFY(a->isConnected());
        menu->perform(QStringLiteral("retry"));
        QTRY_VERIFY(vm->list()->count() == 1 && vm->list()->messages().first().id > 0);
        // Delivered once, whatever the reconnection resent as well.
        QTRY_COMPARE(b->store().messagesOrNil(direct, 100).value_or(QList<Message>()).size(), 1);
        QTest::qWait(300);
        QCOMPARE(b->store().messagesOrNil(direct, 100)->size(), 1);
        int stored = 0;
        for (const QJsonValue& c : server.control("POST", QStringLiteral("chats")).value("chats").toArray())
            if (c.toObject().value("id").toString() == direct)
                stored = c.toObject().value("messages").toArray().size();
        QCOMPARE(stored, 1);
    }

    void pagingToTheFirstMessage() {
        const QString direct = privateChat();
        const QJsonArray seeded = seedMessages(server, direct, bob, 300);
        QCOMPARE(seeded.size(), 300);
        connectBoth();
        auto vm = openScreen(*a, direct);
        ChatHistoryListController* list = vm->list();
        QCOMPARE(list->count(), 50);  // the newest page
        list->setViewport(5000, 6000, 600);
        list->layoutReady();
        int pages = 0;
        while (list->hasMoreMessages() && pages < 10) {
            QSignalSpy inserts(list, &QAbstractItemModel::rowsInserted);
            QSignalSpy keeps(list, &ChatHistoryListController::rowPositionRequested);
            const qint64 top = list->messages().first().id;
            list->setTopMessage(top, 8);
            list->setUserScrolling(true);
            list->setViewport(100, 6000, 600);  // near the top
            QVERIFY(list->isLoadingMore());
            QTRY_VERIFY(!list->isLoadingMore());
            if (list->hasMoreMessages() || !inserts.isEmpty()) {
                QCOMPARE(inserts.first().at(1).toInt(), 0);  // on top
                // The message that was at the top stays where it was.
                QCOMPARE(keeps.size(), 1);
                QCOMPARE(keeps.first().at(0).toInt(), list->rowOfId(top));
                QCOMPARE(keeps.first().at(1).toDouble(), 8.0);
                QVERIFY(!list->userScrolling());
            }
            ++pages;
        }
        // The oldest rows are shown; the newest went beyond the bound.
        QCOMPARE(list->count(), list->maxRows());
        QCOMPARE(list->messages().first().id, seeded.first().toObject().value("id").toInteger());
        QVERIFY(list->hasNewerCached());
        QCOMPARE(pages, 6);  // five full pages, then a short one stops paging
        list->setUserScrolling(true);
        list->setViewport(0, 6000, 600);
        QVERIFY(!list->isLoadingMore());
        // A save of the newest page while open prunes nothing shown.
        QCoro::waitFor(a->fetchMessages(direct, std::nullopt, std::nullopt));
        QCOMPARE(list->count(), list->maxRows());
        QCOMPARE(list->messages().first().id, seeded.first().toObject().value("id").toInteger());
        QCOMPARE(a->store().messagesBefore(direct, std::numeric_limits<qint64>::max(), 1000)->messages.size(), 300);
    }

    void jumpToAPinThreePagesBack() {
        const QString direct = privateChat();
        const QJsonArray seeded = seedMessages(server, direct, bob, 220);
        const qint64 target = seeded.at(10).toObject().value("id").toInteger();
        connectBoth();
        a->pinMessage(direct, target, QStringLiteral("all"));
        auto vm = openScreen(*a, direct);
        ChatHistoryListController* list = vm->list();
        QCOMPARE(vm->pinnedText(), L10n::shared().localized(QStringLiteral("pinned_message")));  // not cached yet
        QSignalSpy rows(list, &ChatHistoryListController::scrollToRowRequested);
        QSignalSpy highlights(list, &ChatHistoryListController::highlightRequested);
        vm->jumpToPinned();
        QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 1, 10000);
        QCOMPARE(list->messages().at(rows.first().first().toInt()).id, target);
        QTRY_COMPARE(highlights.size(), 1);
        const QString path = QStringLiteral("/api/chats/") + direct + QStringLiteral("/messages");
        int pages = 0;
        for (const QJsonValue& e : server.journal("GET", path))
            if (e.toObject().value("query").toString().contains(QStringLiteral("before=")))
                ++pages;
        QCOMPARE(pages, 4);  // 50 shown; 50 more each: 100, 150, 200, 220

        // A message that does not exist: five pages, then silence.
        server.clearJournal();
        NotificationCenter::defaultCenter().post(NotificationName::chatScrollToMessage,
                                                 MessageStore::scrollToMessageUserInfo(direct, 999999));
        QTRY_COMPARE_WITH_TIMEOUT(server.journal("GET", path).size(), qsizetype(5), 10000);
        QTest::qWait(500);
        QCOMPARE(server.journal("GET", path).size(), qsizetype(5));
        QCOMPARE(rows.size(), 1);
        // Requests for another chat are ignored.
        NotificationCenter::defaultCenter().post(NotificationName::chatScrollToMessage,
                                                 MessageStore::scrollToMessageUserInfo(QStringLiteral("other"), target));
        QTest::qWait(100);
        QCOMPARE(rows.size(), 1);
    }
};

QTEST_MAIN(TestLiveChat)
#include "tst_livechat.moc"
