#include <QSignalSpy>
#include <QtTest>

#include "chat_list/archiveviewmodel.h"
#include "chat_list/chatslistviewmodel.h"
#include "chat_service/chatservice.h"
#include "platform/bidi.h"
#include "platform/l10n.h"
#include "platform/clock.h"
#include "platform/settingkeys.h"
#include "platform/userdefaults.h"
#include "support/logcapture.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testserver.h"
#include "../chat_service/chatservicefixture.h"

// The chats tab and the archive screen through their view models, on the
// live test service: search, people search, folder tabs and their order,
// bulk and row actions.
namespace {
using ChatControls::idOf;

QJsonObject bodyOf(const QJsonObject& entry) {
    return QJsonDocument::fromJson(SessionFixture::body(entry)).object();
}
QStringList chatIdsOf(const ChatListController* c) {
    QStringList out;
    for (const ChatListItem& chat : c->orderedChats())
        out << chat.id;
    return out;
}
}  // namespace

class TestChatListViewModel : public QObject {
    Q_OBJECT
    TestEnv env;
    TestServer server;
    QString alice, bob, carol, dave;
    QString bobChat, carolChat, group, saved;
    std::unique_ptr<ChatService> service;
    std::unique_ptr<ChatsListViewModel> vm;

    QJsonObject createChat(const QString& type, const QStringList& members, const QJsonObject& extra = {}) {
        return ChatControls::createChat(server, type, members, extra);
    }
    ChatFolder makeFolder(const QString& title, const QStringList& included) {
        ChatFolderInput input;
        input.title = title;
        input.includedChatIds = included;
        std::optional<ChatFolder> folder = QCoro::waitFor(service->createFolder(input));
        Q_ASSERT(folder);
        return *folder;
    }

private slots:
    void initTestCase() {
        QVERIFY(server.start());
        Clock::setScale(0.05);
    }
    void init() {
        server.reset();
        env.reset();
        bob = idOf(server.seedUser({{"email", "bob@x.test"}, {"username", "bobby"}, {"first_name", "Bob"}}));
        carol = idOf(server.seedUser({{"email", "carol@x.test"}, {"username", "carol"}, {"first_name", "Carol"}}));
        dave = idOf(server.seedUser({{"email", "dave@x.test"}, {"username", "dave_ab"}, {"first_name", "Dave"}}));
        alice = idOf(SessionFixture::signIn(server, QStringLiteral("alice_ab")));
        bobChat = idOf(createChat("private", {alice, bob}, {{"created_at", "2024-01-01T00:00:00Z"}}));
        carolChat = idOf(createChat("private", {alice, carol}, {{"created_at", "2024-01-02T00:00:00Z"}}));
        group = idOf(createChat("group", {alice, bob, carol}, {{"title", "Abacus club"}, {"created_at", "2024-01-03T00:00:00Z"}}));
        ChatControls::postMessage(server, bobChat, bob, "see you at the lake", false);
        service = std::make_unique<ChatService>(env.path() + "/store.sqlite");
        service->connect(QString(), alice);
        QTRY_COMPARE(ChatControls::openCount(server, alice), 1);
        vm = std::make_unique<ChatsListViewModel>();
        vm->setChatService(service.get());
        vm->setHasNavigator(true);
        vm->appear();
        QTRY_VERIFY(server.journal("GET", "/api/chats").size() == 2);  // the list, then the archive
        QTRY_COMPARE(service->chats().size(), 3);
        vm->refreshNow();
        server.clearJournal();
    }
    void cleanup() {
        vm.reset();
        service.reset();
    }

    // The three fetches run in turn on appearing: chats, folders, archive.
    void appearingFetchesInTurn() {
        server.clearJournal();
        vm->appear();
        QTRY_COMPARE(server.journal().size(), 3);
        QStringList order;
        for (const QJsonValue& v : server.journal())
            order << v["path"].toString() + (v["query"].toString().isEmpty() ? "" : "?" + v["query"].toString());
        QCOMPARE(order, (QStringList{"/api/chats", "/api/folders", "/api/chats?archived=true"}));
    }

    // The list search: untrimmed query, three scopes.
    void searchScopes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("matches");
        QTest::newRow("title, any case") << "ABACUS" << "all" << 1;
        QTest::newRow("preview in all") << "lake" << "all" << 1;
        QTest::newRow("preview not in chats") << "lake" << "chats" << 0;
        QTest::newRow("title not in messages") << "abacus" << "messages" << 0;
        QTest::newRow("preview in messages") << "LAKE" << "messages" << 1;
        QTest::newRow("spaces are matched as typed") << "  " << "all" << 0;
        QTest::newRow("empty keeps all") << "" << "all" << 3;
    }
    void searchScopes() {
        QFETCH(QString, text);
        QFETCH(QString, scope);
        QFETCH(int, matches);
        vm->setSearchScope(scope);
        vm->setSearchText(text);
        QCOMPARE(vm->applySearch(service->chats()).size(), matches);
        vm->refreshNow();
        QCOMPARE(vm->page("all")->chatCount(), matches);
    }

    // Typing "ab" then "c" quickly: one request for "abc" after the pause;
    // the signed-in user and listed peers are never people results.
    void peopleSearch() {
        vm->setSearching(true);
        vm->setSearchText("ab");
        vm->setSearchText("abc");
        QTest::qWait(Clock::scaledMs(0.3) + 200);
        const QJsonArray searches = server.journal("GET", "/api/users/search");
        QCOMPARE(searches.size(), 1);
        QCOMPARE(searches.first()["query"].toString(), QString("q=abc"));

        vm->setSearchText("_ab");  // alice_ab (self) and dave_ab
        QTRY_COMPARE(vm->foundUserCount(), 1);
        QCOMPARE(vm->foundUsers().first().id, dave);
        vm->refreshNow();
        ChatListController* all = vm->page("all");
        QVERIFY(all->hasPeople());
        vm->setSearchScope("messages");  // never a people section there
        vm->refreshNow();
        QVERIFY(!all->hasPeople());
        vm->setSearchScope("all");

        vm->setSearchText("bob");  // Bob's chat is listed: he is no person row
        QTRY_VERIFY(!vm->foundUsers().isEmpty() && vm->foundUsers().first().id == bob);
        vm->refreshNow();
        QVERIFY(!all->hasPeople());

        vm->setSearchText("   ");  // only spaces: no request, no people
        QCOMPARE(vm->foundUserCount(), 0);
        vm->setSearchText("dave");
        vm->setSearching(false);  // closing drops a search in flight
        QTest::qWait(Clock::scaledMs(0.3) + 200);
        QCOMPARE(vm->foundUserCount(), 0);
    }

    // Tapping a person makes the private chat and opens it under their name.
    void openChatWithPerson() {
        QSignalSpy pushes(vm.get(), &ChatsListViewModel::pushChat);
        PublicUser d;
        d.id = dave;
        d.username = QStringLiteral("dave_ab");
        vm->openChat(d);
        QTRY_COMPARE(pushes.count(), 1);
        QCOMPARE(pushes.first().at(1).toString(), QString("dave_ab"));
        QCOMPARE(bodyOf(server.journal("POST", "/api/chats").first().toObject())["type"].toString(), QString("private"));
        vm->setHasNavigator(false);  // without a navigator the chat is made, nothing opens
        vm->openChat(d);
        QTRY_COMPARE(server.journal("POST", "/api/chats").size(), 2);
        QCOMPARE(pushes.count(), 1);
    }

    // The all-chats tab's place among two folders, clamped.
    void folderTabPosition_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("5 with two folders: last") << 5 << 2;
        QTest::newRow("-1: first") << -1 << 0;
        QTest::newRow("1: between") << 1 << 1;
    }
    void folderTabPosition() {
        QFETCH(int, stored);
        QFETCH(int, index);
        makeFolder("Work", {group});
        makeFolder("Friends", {bobChat});
        UserDefaults::standard().setValue(SettingKeys::allFolderPosition.key(), stored);
        const QList<ChatsListViewModel::FolderTab> tabs = vm->tabs();
        QCOMPARE(tabs.size(), 3);
        QCOMPARE(tabs.at(index).id, QString("all"));
        QCOMPARE(vm->content(), QString("pager"));
        QCOMPARE(chatIdsOf(vm->page(tabs.at(index == 0 ? 1 : 0).id)), QStringList{group});
        // The strip shows a folder's name isolated (the user wrote it), the
        // all-chats tab's own text as it is.
        const QVariantMap shown = vm->folderTabs().at(index).toMap();
        QCOMPARE(shown.value("title").toString(), L10n::shared().localized(QStringLiteral("all")));
        const QVariantMap other = vm->folderTabs().at(index == 0 ? 1 : 0).toMap();
        QCOMPARE(other.value("title").toString(), Bidi::isolate(QStringLiteral("Work")));
    }

    // Dragging "all" between the folders: 1 stored at once and sent as the
    // only key of the settings document; the reorder gets folder ids only.
    void reorderStoresAndPushesThePosition() {
        const ChatFolder work = makeFolder("Work", {group});
        const ChatFolder friends = makeFolder("Friends", {bobChat});
        server.clearJournal();
        vm->reorder({work.id, "all", friends.id});
        QCOMPARE(UserDefaults::standard().intValue(SettingKeys::allFolderPosition.key(), -9), 1);
        QTRY_COMPARE(server.journal("PUT", "/api/settings").size(), 1);
        QCOMPARE(bodyOf(server.journal("PUT", "/api/settings").first().toObject()),
                 (QJsonObject{{"chats_folder_all_position", 1}}));
        QTRY_COMPARE(server.journal("POST", "/api/folders/reorder").size(), 1);
        QCOMPARE(bodyOf(server.journal("POST", "/api/folders/reorder").first().toObject())["ids"].toArray(),
                 (QJsonArray{work.id, friends.id}));

        vm->reorder({work.id, friends.id});  // without "all": position 0
        QCOMPARE(UserDefaults::standard().intValue(SettingKeys::allFolderPosition.key(), -9), 0);

        LogCapture log;
        server.inject("PUT", "/api/settings", {500});
        vm->reorder({"all", work.id, friends.id});
        QTRY_COMPARE(log.linesIn("api").size(), 1);
        QVERIFY(log.linesIn("api").first().text.startsWith("pushAllFolderPosition failed: "));
    }

    // Five archives at once: the selection (and so the bar) is gone before
    // any answer; every request is in flight together.
    void bulkArchiveRunsTogether() {
        for (int i = 0; i < 2; ++i)
            createChat("group", {alice, bob}, {{"title", QString("G%1").arg(i)}});
        QCoro::waitFor(service->fetchChats());
        QCOMPARE(service->chats().size(), 5);
        vm->editMode()->setEditing(true);
        for (const ChatListItem& chat : service->chats())
            vm->editMode()->toggle(chat.id);
        QCOMPARE(vm->bottomBar(), QString("bulk"));
        server.inject("POST", "/api/chats/*", {0, 0, 0, 0, 0}, 300);
        server.clearJournal();
        vm->editMode()->bulkMove();
        QCOMPARE(vm->bottomBar(), QString("none"));
        QVERIFY(vm->editMode()->isEditing());
        QTRY_COMPARE(server.journal().size(), 5);
        // All five arrived before the first answer (each is held 300 ms).
        double first = 1e18, last = 0;
        for (const QJsonValue& v : server.journal()) {
            first = std::min(first, v["time"].toDouble());
            last = std::max(last, v["time"].toDouble());
        }
        QVERIFY2(last - first < 0.25, qPrintable(QString::number(last - first)));
        QTRY_COMPARE(service->archivedChats().size(), 5);
    }

    // Deleting two picked chats, on the tab or in the archive: the rows leave
    // every page in one go before any answer, nothing stays picked and edit
    // mode stays on. A leave the service refuses brings its chat back after
    // one refetch of both lists; when all are accepted nothing is fetched.
    void bulkDeleteRemovesRowsFirst_data() {
        QTest::addColumn<bool>("inArchive");
        QTest::addColumn<bool>("oneRefused");
        QTest::newRow("tab, one refused") << false << true;
        QTest::newRow("tab, all accepted") << false << false;
        QTest::newRow("archive, one refused") << true << true;
        QTest::newRow("archive, all accepted") << true << false;
    }
    void bulkDeleteRemovesRowsFirst() {
        QFETCH(bool, inArchive);
        QFETCH(bool, oneRefused);
        const ChatFolder work = makeFolder("Work", {bobChat, group});
        ArchiveViewModel archive;
        ChatListController* all = vm->page("all");
        ChatListController* folder = vm->page(work.id);
        if (inArchive) {
            QVERIFY(QCoro::waitFor(service->archiveChat(bobChat)));
            QVERIFY(QCoro::waitFor(service->archiveChat(group)));
            QCoro::waitFor(service->fetchArchivedChats());
            archive.setChatService(service.get());
            archive.refreshNow();
            QCOMPARE(archive.rows()->chatCount(), 2);
            archive.editMode()->toggleEditing();
            archive.editMode()->toggle(bobChat);
            archive.editMode()->toggle(group);
            QVERIFY(archive.editMode()->showBulkBar());
        } else {
            vm->refreshNow();
            QCOMPARE(folder->chatCount(), 2);
            vm->editMode()->setEditing(true);
            vm->editMode()->toggle(bobChat);
            vm->editMode()->toggle(group);
            QCOMPARE(vm->bottomBar(), QString("bulk"));
        }
        // The answers are held, so nothing has come back while we look.
        server.inject("POST", "/api/chats/" + bobChat + "/leave", {oneRefused ? 500 : 0}, 400);
        server.inject("POST", "/api/chats/" + group + "/leave", {0}, 400);
        server.clearJournal();
        if (inArchive) {
            archive.editMode()->setShowBulkDeleteAlert(true);
            archive.editMode()->confirmBulkDelete();
            QVERIFY(!archive.editMode()->showBulkDeleteAlert());
            QVERIFY(archive.editMode()->isEditing());
            QVERIFY(archive.editMode()->selectedIds().isEmpty());
            QVERIFY(!archive.editMode()->showBulkBar());
            archive.refreshNow();
            QCOMPARE(archive.rows()->chatCount(), 0);
        } else {
            vm->editMode()->setShowBulkDeleteAlert(true);
            vm->editMode()->confirmBulkDelete();
            QVERIFY(!vm->editMode()->showBulkDeleteAlert());
            QVERIFY(vm->editMode()->isEditing());
            QVERIFY(vm->editMode()->selectedIds().isEmpty());
            QCOMPARE(vm->bottomBar(), QString("pills"));
            vm->refreshNow();
            QCOMPARE(chatIdsOf(all), QStringList{carolChat});
            QCOMPARE(folder->chatCount(), 0);
        }
        QTRY_COMPARE(server.journal("POST", "/api/chats/" + bobChat + "/leave").size(), 1);
        QTRY_COMPARE(server.journal("POST", "/api/chats/" + group + "/leave").size(), 1);
        if (oneRefused) {
            QTRY_COMPARE(server.journal("GET", "/api/chats").size(), 2);  // the list and the archive
            QTRY_VERIFY((inArchive ? service->archivedChatsModel()->indexOf(bobChat)
                                   : service->chatsModel()->indexOf(bobChat)) >= 0);
        }
        QTest::qWait(800);  // both answers are in and handled
        QCOMPARE(server.journal("GET", "/api/chats").size(), oneRefused ? 2 : 0);
        QCOMPARE(service->chatsModel()->indexOf(group), -1);
        QCOMPARE(service->archivedChatsModel()->indexOf(group), -1);
        if (inArchive) {
            archive.refreshNow();
            QCOMPARE(chatIdsOf(archive.rows()), oneRefused ? QStringList{bobChat} : QStringList{});
        } else {
            vm->refreshNow();
            QCOMPARE(chatIdsOf(folder), oneRefused ? QStringList{bobChat} : QStringList{});
        }
    }

    // An archive on the tab or an unarchive in the archive that the service
    // refuses: both lists are fetched once and the chat stays where it was.
    void refusedMoveRefetchesOnce_data() {
        QTest::addColumn<bool>("unarchive");
        QTest::newRow("archive on the tab") << false;
        QTest::newRow("unarchive in the archive") << true;
    }
    void refusedMoveRefetchesOnce() {
        QFETCH(bool, unarchive);
        ArchiveViewModel archive;
        if (unarchive) {
            QVERIFY(QCoro::waitFor(service->archiveChat(group)));
            QCoro::waitFor(service->fetchArchivedChats());
            archive.setChatService(service.get());
            archive.refreshNow();
        }
        server.inject(unarchive ? "DELETE" : "POST", "/api/chats/" + group + "/archive", {500});
        server.clearJournal();
        if (unarchive) {
            ChatListController* rows = archive.rows();
            rows->perform(rows->rowOfChat(group), "unarchive");
        } else {
            vm->rowAction("archive", *vm->page("all")->chat(group));
        }
        QTRY_COMPARE(server.journal("GET", "/api/chats").size(), 2);
        QTest::qWait(300);
        QCOMPARE(server.journal("GET", "/api/chats").size(), 2);
        QCOMPARE(service->archivedChatsModel()->indexOf(group) >= 0, unarchive);
        QCOMPARE(service->chatsModel()->indexOf(group) >= 0, !unarchive);
    }

    // Cancelling a delete, single or bulk, on the tab or in the archive,
    // sends nothing; closing the folder sheet fetches the folders once,
    // even when nothing changed in it.
    void cancelSendsNothingAndSheetRefetches() {
        QVERIFY(QCoro::waitFor(service->archiveChat(carolChat)));
        QCoro::waitFor(service->fetchArchivedChats());
        ArchiveViewModel archive;
        archive.setChatService(service.get());
        archive.refreshNow();
        vm->refreshNow();
        server.clearJournal();
        vm->rowAction("delete", *vm->page("all")->chat(group));
        QCOMPARE(vm->chatToDeleteId(), group);
        vm->cancelDelete();
        QCOMPARE(vm->chatToDeleteId(), QString());
        vm->editMode()->setEditing(true);
        vm->editMode()->toggle(group);
        vm->editMode()->setShowBulkDeleteAlert(true);
        vm->editMode()->setShowBulkDeleteAlert(false);  // the bulk alert's "cancel"
        QCOMPARE(vm->editMode()->selectedIds(), QSet<QString>{group});
        vm->editMode()->finishEditing();

        archive.rows()->perform(archive.rows()->rowOfChat(carolChat), "delete");
        QCOMPARE(archive.chatToDeleteId(), carolChat);
        archive.cancelDelete();
        QCOMPARE(archive.chatToDeleteId(), QString());
        archive.editMode()->toggleEditing();
        archive.editMode()->toggle(carolChat);
        archive.editMode()->setShowBulkDeleteAlert(true);
        archive.editMode()->setShowBulkDeleteAlert(false);
        QCOMPARE(archive.editMode()->selectedIds(), QSet<QString>{carolChat});
        QTest::qWait(300);
        QCOMPARE(server.journal().size(), 0);
        QCOMPARE(service->chats().size(), 2);
        QCOMPARE(service->archivedChats().size(), 1);

        vm->rowAction("add_to_folder", *vm->page("all")->chat(group));
        QCOMPARE(vm->folderPickerChatId(), group);
        QCOMPARE(vm->folderPickerChatName(), Bidi::isolate(QString("Abacus club")));
        vm->closeFolderPicker();
        QCOMPARE(vm->folderPickerChatId(), QString());
        QTRY_COMPARE(server.journal("GET", "/api/folders").size(), 1);
        QTest::qWait(300);
        QCOMPARE(server.journal().size(), 1);
    }

    // A folder page's identity: its id, then its included, excluded and
    // pinned chat ids, each list sorted; the all-chats page is "all".
    void pageIdentityJoinsSortedIds_data() {
        QTest::addColumn<QStringList>("included");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<QString>("lists");
        QTest::newRow("empty lists") << QStringList{} << QStringList{} << QStringList{} << "|||";
        QTest::newRow("sorted each") << QStringList{"c3", "a1", "b2"} << QStringList{"z9", "y8"} << QStringList{"b2", "a1"}
                                     << "|a1,b2,c3|y8,z9|a1,b2";
    }
    void pageIdentityJoinsSortedIds() {
        QFETCH(QStringList, included);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, pinned);
        QFETCH(QString, lists);
        ChatFolder folder;
        folder.id = QStringLiteral("f1");
        folder.title = QStringLiteral("Work");
        folder.includedChatIds = included;
        folder.excludedChatIds = excluded;
        folder.pinnedChatIds = pinned;
        service->setFolders({folder});
        QCOMPARE(vm->pageIdentity("all"), QString("all"));
        QCOMPARE(vm->pageIdentity("f1"), "f1" + lists);
        folder.title = QStringLiteral("Renamed");  // the title is no part of it
        service->setFolders({folder});
        QCOMPARE(vm->pageIdentity("f1"), "f1" + lists);
    }

    // A leave the service refuses brings the chat back; one it accepts
    // removes it from the archive too.
    void refusedLeaveBringsTheChatBack() {
        server.inject("POST", "/api/chats/" + carolChat + "/leave", {500});
        vm->rowAction("delete", *vm->page("all")->chat(carolChat));
        QCOMPARE(vm->chatToDeleteId(), carolChat);
        vm->confirmDelete();
        QCOMPARE(vm->chatToDeleteId(), QString());  // the alert closes at once
        // One refetch of the list and of the archive.
        QTRY_COMPARE(server.journal("GET", "/api/chats").size(), 2);
        QTRY_VERIFY(service->chatsModel()->indexOf(carolChat) >= 0);

        QVERIFY(QCoro::waitFor(service->archiveChat(bobChat)));
        QVERIFY(QCoro::waitFor(service->leaveChat(bobChat)));
        QCOMPARE(service->archivedChatsModel()->indexOf(bobChat), -1);
    }

    // Mute sends "8h" and refetches, so the row shows it at once.
    void muteSendsEightHours() {
        vm->rowAction("mute", *vm->page("all")->chat(group));
        QTRY_COMPARE(server.journal("POST", "/api/chats/" + group + "/mute").size(), 1);
        QCOMPARE(bodyOf(server.journal("POST", "/api/chats/" + group + "/mute").first().toObject()),
                 (QJsonObject{{"duration", "8h"}}));
        QTRY_COMPARE(server.journal("GET", "/api/chats").size(), 1);
    }

    // Row taps: chats open (or toggle in edit mode); nothing without a navigator.
    void chatTapsFollowEditMode() {
        QSignalSpy pushes(vm.get(), &ChatsListViewModel::pushChat);
        ChatListController* all = vm->page("all");
        all->activate(all->rowOfChat(group));
        QCOMPARE(pushes.count(), 1);
        QCOMPARE(pushes.first().at(0).toString(), group);
        QCOMPARE(pushes.first().at(1).toString(), QString("Abacus club"));
        vm->editMode()->setEditing(true);
        vm->refreshNow();
        QVERIFY(!all->showArchive());  // no archive row in edit mode
        all->activate(all->rowOfChat(group));
        QCOMPARE(vm->editMode()->selectedIds(), QSet<QString>{group});
        QCOMPARE(pushes.count(), 1);
        vm->editMode()->finishEditing();
        vm->setHasNavigator(false);
        all->activate(all->rowOfChat(group));
        QCOMPARE(pushes.count(), 1);
    }

    // A chat named by id alone (a notification's) opens under its row's
    // title; one the lists do not hold opens by id; no stack, no push.
    void openChatById_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("title");
        QTest::newRow("group") << "group" << "Abacus club";
        QTest::newRow("private") << "bob" << "bobby";
        QTest::newRow("unknown") << "nope" << "";
    }
    void openChatById() {
        QFETCH(QString, which);
        QFETCH(QString, title);
        const QString id = which == "group" ? group : which == "bob" ? bobChat : QStringLiteral("no-such-chat");
        QSignalSpy pushes(vm.get(), &ChatsListViewModel::pushChat);
        vm->openChatById(id);
        QCOMPARE(pushes.count(), 1);
        QCOMPARE(pushes.first().at(0).toString(), id);
        QCOMPARE(pushes.first().at(1).toString(), title);
        vm->setHasNavigator(false);
        vm->openChatById(id);
        QCOMPARE(pushes.count(), 1);
    }

    // The archive: a full swipe unarchives; a bulk read clears the badges
    // and the tab's archive sum.
    void archiveScreen() {
        ChatControls::postMessage(server, group, bob, "one", false);
        ChatControls::postMessage(server, group, bob, "two", false);
        QCoro::waitFor(service->fetchChats());
        QVERIFY(QCoro::waitFor(service->archiveChat(group)));
        QVERIFY(QCoro::waitFor(service->archiveChat(carolChat)));
        QCoro::waitFor(service->fetchArchivedChats());
        QVERIFY(vm->archivedUnread() > 0);

        ArchiveViewModel archive;
        archive.setChatService(service.get());
        archive.refreshNow();
        ChatListController* rows = archive.rows();
        QCOMPARE(rows->chatCount(), 2);
        archive.editMode()->toggleEditing();
        archive.editMode()->toggle(group);
        QVERIFY(archive.editMode()->showBulkBar());
        QCoro::waitFor(archive.editMode()->performBulkRead());
        QVERIFY(!archive.editMode()->showBulkBar());
        QVERIFY(archive.editMode()->isEditing());
        QCOMPARE(vm->archivedUnread(), 0);
        archive.refreshNow();
        QCOMPARE(rows->index(rows->rowOfChat(group)).data(ChatListController::UnreadCountRole).toInt(), 0);
        archive.editMode()->toggleEditing();

        const int row = rows->rowOfChat(carolChat);
        QCOMPARE(rows->fullSwipeAction(row), QString("unarchive"));
        rows->perform(row, rows->fullSwipeAction(row));
        QTRY_COMPARE(server.journal("DELETE", "/api/chats/" + carolChat + "/archive").size(), 1);
        QTRY_VERIFY(service->chatsModel()->indexOf(carolChat) >= 0);
    }

    // Unread counts may hold any 64-bit value: the archive's sum and each
    // row's badge stop at the largest int, in either order of the rows.
    void archivedUnreadStopsAtTheTop_data() {
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        constexpr int kTop = std::numeric_limits<int>::max();
        QTest::addColumn<qint64>("groupUnread");
        QTest::addColumn<qint64>("carolUnread");
        QTest::addColumn<int>("sum");
        QTest::newRow("small") << qint64(2) << qint64(3) << 5;
        QTest::newRow("full, then one more") << kMax << qint64(1) << kTop;
        QTest::newRow("one, then full") << qint64(1) << kMax << kTop;
        QTest::newRow("both full") << kMax << kMax << kTop;
        QTest::newRow("past the int") << qint64(kTop) << qint64(5) << kTop;
        QTest::newRow("negative counts nothing") << qint64(-7) << qint64(4) << 4;
    }
    void archivedUnreadStopsAtTheTop() {
        QFETCH(qint64, groupUnread);
        QFETCH(qint64, carolUnread);
        QFETCH(int, sum);
        QVERIFY(QCoro::waitFor(service->archiveChat(group)));
        QVERIFY(QCoro::waitFor(service->archiveChat(carolChat)));
        QCoro::waitFor(service->fetchArchivedChats());
        QVERIFY(service->modifyArchivedChat(group, [&](ChatListItem& c) { c.unreadCount = groupUnread; }));
        QVERIFY(service->modifyArchivedChat(carolChat, [&](ChatListItem& c) { c.unreadCount = carolUnread; }));
        QCOMPARE(vm->archivedUnread(), sum);

        ArchiveViewModel archive;
        archive.setChatService(service.get());
        archive.refreshNow();
        ChatListController* rows = archive.rows();
        const auto badge = [&](const QString& id) {
            return rows->index(rows->rowOfChat(id)).data(ChatListController::UnreadCountRole).toLongLong();
        };
        const auto shown = [](qint64 n) { return std::clamp<qint64>(n, 0, std::numeric_limits<int>::max()); };
        QCOMPARE(badge(group), shown(groupUnread));
        QCOMPARE(badge(carolChat), shown(carolUnread));
    }
};

QTEST_GUILESS_MAIN(TestChatListViewModel)
#include "tst_chatlistviewmodel.moc"
