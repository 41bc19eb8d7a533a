// The folders settings list, the sheet that puts a chat into folders and the
// chat preview card through their view models; requests against the live
// test service.
#include <QSignalSpy>
#include <QtTest>

#include "folderfixture.h"
#include "folders/chatpreviewcardmodel.h"
#include "folders/folderssettingsviewmodel.h"
#include "folders/foldertext.h"
#include "platform/bidi.h"
#include "platform/l10n.h"

// These tests drive the view models directly, without QML. Before each slot the fixture is reset
// and after it the chat service is dropped, so the folders a slot creates are the whole list it
// sees, and row 0 is the first one it made.
class TestFoldersSettings : public QObject {
    Q_OBJECT
    FolderFixture fx;

    // The model works on the fixture's chat service without owning it. Held in a local variable of
    // the slot, it is gone before cleanup() destroys the service.
    std::unique_ptr<FoldersSettingsViewModel> settings() {
        auto s = std::make_unique<FoldersSettingsViewModel>();
        s->setChatService(fx.chat.get());
        return s;
    }
    // Each folder is deleted under its own path, so the journal is filtered by method. The paths
    // keep the order in which the requests arrived.
    QStringList deletedPaths() {
        QStringList out;
        for (const QJsonValue& v : fx.server.journal())
            if (v.toObject().value("method").toString() == "DELETE")
                out << v.toObject().value("path").toString();
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(fx.start());
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    void init() { fx.reset(); }
    void cleanup() { fx.chat.reset(); }

    // ---- settings list

    void subtitle_data() {
        QTest::addColumn<bool>("privateChats");
        QTest::addColumn<bool>("groups");
        QTest::addColumn<QStringList>("included");
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QString>("subtitle");
        // The number adds up both lists: two included and one pinned make 3. A chat found in both
        // is not merged, so the next row gives 1 + 1 = 2 for a single chat.
        QTest::newRow("private, 2 included, 1 pinned")
            << true << false << QStringList{"x", "y"} << QStringList{"z"} << QStringList() << "Private chats \u00B7 3 chats";
        QTest::newRow("one chat included and pinned counts twice")
            << false << false << QStringList{"x"} << QStringList{"x"} << QStringList() << "2 chats";
        // Excluded chats add nothing to the number, and without switches or chats the subtitle is
        // empty, not "0 chats".
        QTest::newRow("nothing, whatever is excluded")
            << false << false << QStringList() << QStringList() << QStringList{"x", "y"} << "";
        QTest::newRow("both switches")
            << true << true << QStringList() << QStringList() << QStringList() << "Private chats \u00B7 Groups";
        QTest::newRow("groups and one chat")
            << false << true << QStringList() << QStringList{"p"} << QStringList() << "Groups \u00B7 1 chats";
    }
    void subtitle() {
        QFETCH(bool, privateChats);
        QFETCH(bool, groups);
        QFETCH(QStringList, included);
        QFETCH(QStringList, pinned);
        QFETCH(QStringList, excluded);
        QFETCH(QString, subtitle);
        ChatFolder f;
        f.includePrivate = privateChats;
        f.includeGroups = groups;
        // The three exclusion switches are on in every row, although no expected text mentions
        // them: they must not show in the subtitle.
        f.excludeMuted = f.excludeRead = f.excludeArchived = true;
        f.includedChatIds = included;
        f.pinnedChatIds = pinned;
        f.excludedChatIds = excluded;
        QCOMPARE(FoldersSettingsViewModel::folderSubtitle(f), subtitle);
    }

    void moveRule_data() {
        QTest::addColumn<QList<int>>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("order");
        // "to" is a gap in the list before the move, from 0 above the first row to 4 below the
        // last. Moving row 0 to gap 2 puts "a" between "b" and "c", so it ends at index 1, since
        // its own removal shifts the rest up.
        QTest::newRow("last to the top") << QList<int>{3} << 0 << QStringList{"d", "a", "b", "c"};
        QTest::newRow("first to the end") << QList<int>{0} << 4 << QStringList{"b", "c", "d", "a"};
        QTest::newRow("first below the second") << QList<int>{0} << 2 << QStringList{"b", "a", "c", "d"};
        QTest::newRow("onto itself") << QList<int>{1} << 1 << QStringList{"a", "b", "c", "d"};
        // The rows are taken in list order, not in the order of the offsets: {2, 0} moves "a" and
        // "c" to the end as "a", "c".
        QTest::newRow("two rows keep their order") << QList<int>{2, 0} << 4 << QStringList{"b", "d", "a", "c"};
    }
    void moveRule() {
        QFETCH(QList<int>, from);
        QFETCH(int, to);
        QFETCH(QStringList, order);
        QCOMPARE(FoldersSettingsViewModel::moved({"a", "b", "c", "d"}, from, to), order);
    }

    // The list follows the chat service's folders and fetches on refresh.
    void listFollowsTheFolders() {
        auto s = settings();
        QVERIFY(s->isEmpty());
        // Created after the model, and checked without waiting: the model has to take over the
        // change while the service is still reporting it.
        fx.makeFolder("Work", {{"icon", QStringLiteral("\U0001F4BC")}, {"private", true}});
        QVERIFY(!s->isEmpty());
        QCOMPARE(s->rows()->get(0).value("subtitle").toString(), QStringLiteral("Private chats"));
        QCOMPARE(s->rows()->get(0).value("icon").toString(), QStringLiteral("\U0001F4BC"));
        // Another device adds one: a refresh brings it.
        ChatService other(fx.env.path() + QStringLiteral("/other.sqlite"));
        // The second service has a database of its own but talks to the same server, so the folder
        // is stored there while the fixture's service knows nothing of it. The count of 1 below
        // confirms that before the refresh.
        ChatFolderInput in;
        in.title = QStringLiteral("Elsewhere");
        QVERIFY(QCoro::waitFor(other.createFolder(in)).has_value());
        QCOMPARE(s->rows()->count(), 1);
        fx.server.clearJournal();
        s->refresh();
        QTRY_COMPARE(s->rows()->count(), 2);
        QCOMPARE(fx.server.journal("GET", "/api/folders").size(), 1);
    }

    // The last row dragged to the top: every id goes to the service, and the
    // list shows the new order at once, also when the service refuses.
    void dragLastRowToTop_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << 200;
        QTest::newRow("refused") << 500;
    }
    void dragLastRowToTop() {
        QFETCH(int, status);
        const QString a = fx.makeFolder("A").id, b = fx.makeFolder("B").id, c = fx.makeFolder("C").id;
        auto s = settings();
        // The refusal comes 300 ms late, which leaves time to see the list while the answer is
        // still open.
        if (status != 200)
            fx.server.inject("POST", "/api/folders/reorder", {status}, 300);
        s->move({2}, 0);
        // Checked straight after the call, before any answer can have been handled, so the new
        // order doesn't depend on the server.
        QCOMPARE(fx.folderIds(), (QStringList{c, a, b}));
        QCOMPARE(s->rows()->ids(), (QStringList{c, a, b}));
        QTRY_COMPARE(fx.server.journal("POST", "/api/folders/reorder").size(), 1);
        QCOMPARE(fx.lastBody("POST", "/api/folders/reorder"), (QJsonObject{{"ids", QJsonArray{c, a, b}}}));
        // Longer than the delay of the refusal, so the last check sees the list after the error
        // has been dealt with: the order is not put back.
        QTest::qWait(400);
        QCOMPARE(s->rows()->ids(), (QStringList{c, a, b}));
    }

    // Two rows deleted in one gesture: the lower offset first, the second
    // only after the first has been answered; a refused one stays.
    void twoRowDeleteIsSequential() {
        const QString a = fx.makeFolder("A").id, b = fx.makeFolder("B").id, c = fx.makeFolder("C").id;
        auto s = settings();
        // The first answer is both late and a refusal. The delay makes it visible whether the
        // second request waits, and the error shows that it is sent all the same.
        fx.server.inject("DELETE", "/api/folders/" + a, {500}, 400);
        s->deleteRows({2, 0});
        QTRY_COMPARE(deletedPaths().size(), 1);
        QCOMPARE(deletedPaths(), QStringList{"/api/folders/" + a});
        // Half of the 400 ms delay: the first request is still open, so a second one by now would
        // mean that they overlap.
        QTest::qWait(200);
        QCOMPARE(deletedPaths().size(), 1);  // still waiting for the first answer
        QTRY_COMPARE(deletedPaths().size(), 2);
        QCOMPARE(deletedPaths().last(), "/api/folders/" + c);
        // "C" was deleted and leaves the list; "A" was refused and stays.
        QTRY_COMPARE(s->rows()->ids(), (QStringList{a, b}));
    }

    // ---- folder picker sheet

    // A chat only pinned in a folder shows unticked; ticking puts it into the
    // included list alone.
    void sheetTicksIncludedOnly() {
        const ChatFolder f = fx.makeFolder("Pins", {{"pinned", QJsonArray{fx.teamChat}}, {"groups", true}});
        const ChatFolder g = fx.makeFolder("Has it", {{"included", QJsonArray{fx.teamChat}}});
        FolderPickerSheetModel sheet;
        sheet.setChatService(fx.chat.get());
        sheet.setChatId(fx.teamChat);
        // Seeding records the ticks, so the chat service and the chat have to be set before it.
        sheet.seed();
        // Neither the pin nor the folder's groups switch, which covers this chat by its kind,
        // counts as a tick.
        QVERIFY(!sheet.isTicked(f.id));
        QVERIFY(sheet.isTicked(g.id));
        QVERIFY(!sheet.rows()->get(0).value("ticked").toBool());
        fx.server.clearJournal();
        sheet.toggle(f.id);
        QVERIFY(sheet.isTicked(f.id));
        QVERIFY(sheet.rows()->get(0).value("ticked").toBool());
        QTRY_COMPARE(fx.server.journal("PATCH", "/api/folders/" + f.id).size(), 1);
        // The pinned list is left out of the request, and the service keeps what a request doesn't
        // name; the checks below confirm that the pin survives.
        QCOMPARE(fx.lastBody("PATCH", "/api/folders/" + f.id),
                 (QJsonObject{{"title", "Pins"}, {"included_chat_ids", QJsonArray{fx.teamChat}}}));
        QTRY_COMPARE(fx.chat->folders().first().pinnedChatIds, QStringList{fx.teamChat});
        QCOMPARE(fx.chat->folders().first().includedChatIds, QStringList{fx.teamChat});
    }

    // Two quick taps: the tick flips twice and two bodies go out, the
    // flipped list first, then the original one.
    void twoQuickTaps() {
        const ChatFolder f = fx.makeFolder("Quick", {{"icon", QStringLiteral("\u26A1")}, {"included", QJsonArray{fx.bobChat}}});
        FolderPickerSheetModel sheet;
        sheet.setChatService(fx.chat.get());
        sheet.setChatId(fx.teamChat);
        sheet.seed();
        fx.server.clearJournal();
        sheet.toggle(f.id);
        // The event loop doesn't run between the two calls, so the second tap has to start from
        // the list the first one has already changed, not from the server's answer.
        sheet.toggle(f.id);
        QVERIFY(!sheet.isTicked(f.id));
        QTRY_COMPARE(fx.server.journal("PATCH", "/api/folders/" + f.id).size(), 2);
        // The order of the bodies decides the result: the service keeps the last one, so the list
        // without the team chat has to arrive second.
        const QList<QJsonObject> bodies = fx.bodies("PATCH", "/api/folders/" + f.id);
        QCOMPARE(bodies.at(0), (QJsonObject{{"title", "Quick"}, {"icon", QStringLiteral("\u26A1")},
                                            {"included_chat_ids", QJsonArray{fx.bobChat, fx.teamChat}}}));
        QCOMPARE(bodies.at(1), (QJsonObject{{"title", "Quick"}, {"icon", QStringLiteral("\u26A1")},
                                            {"included_chat_ids", QJsonArray{fx.bobChat}}}));
    }

    // A folder that arrives after the seeding is ticked by its list.
    void sheetFolderAddedLater() {
        FolderPickerSheetModel sheet;
        sheet.setChatService(fx.chat.get());
        sheet.setChatId(fx.bobChat);
        sheet.seed();
        QVERIFY(sheet.isEmpty());
        // This folder wasn't there when the ticks were seeded, so its state has to come from its
        // own included list.
        const ChatFolder f = fx.makeFolder("Later", {{"included", QJsonArray{fx.bobChat}}});
        QVERIFY(!sheet.isEmpty());
        QVERIFY(sheet.isTicked(f.id));
        QVERIFY(sheet.rows()->get(0).value("ticked").toBool());
    }

    // ---- chat preview card

    void previewCard_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<bool>("online");
        const QJsonObject peer{{"id", "u1"}, {"username", "alice"}, {"is_online", true}, {"last_read_id", 0}, {"last_delivered_id", 0},
                               {"avatar_url", "https://media.example/a/1"}};
        QJsonObject offline = peer;
        offline.insert("is_online", false);
        offline.remove("avatar_url");
        QJsonObject badAvatar = peer;
        // The unclosed bracket makes the address invalid. The card then has no picture address at
        // all, while the online mark is still shown.
        badAvatar.insert("avatar_url", "http://[bad");
        // An undefined value leaves the key out of the row, which is not the same as sending null.
        const auto chat = [](const QString& type, const QJsonValue& title, const QJsonValue& peerValue) {
            QJsonObject o{{"id", "c1"}, {"type", type}, {"created_at", "2024-01-01T00:00:00Z"},
                          {"message_seq", 0}, {"unread_count", 0}, {"last_read_id", 0}};
            if (!title.isUndefined())
                o.insert("title", title);
            if (!peerValue.isUndefined())
                o.insert("other_user", peerValue);
            return o;
        };
        QTest::newRow("online peer with picture") << chat("private", QJsonValue::Undefined, peer) << "alice" << "A"
                                                  << "https://media.example/a/1/80.jpg" << true;
        QTest::newRow("offline peer without picture") << chat("private", QJsonValue::Undefined, offline) << "alice" << "A"
                                                      << "" << false;
        QTest::newRow("picture address that does not parse") << chat("private", QJsonValue::Undefined, badAvatar)
                                                             << "alice" << "A" << "" << true;
        QJsonObject group = chat("group", "team room", QJsonValue::Undefined);
        // The address is there on purpose: a group's card ignores it and shows the initial.
        group.insert("avatar_url", "https://media.example/g/1");
        QTest::newRow("group shows its initial") << group << "team room" << "T" << "" << false;
        // This emoji takes two UTF-16 units, so an initial cut after the first QChar would be half
        // a character.
        QTest::newRow("emoji initial") << chat("group", QStringLiteral("\U0001F389 Party"), QJsonValue::Undefined)
                                       << QStringLiteral("\U0001F389 Party") << QStringLiteral("\U0001F389") << "" << false;
        // The title stored in the row is ignored in favour of the translated name, so the expected
        // text depends on English being set in initTestCase().
        QTest::newRow("saved chat") << chat("saved", "Notes to self", QJsonValue::Undefined) << "Saved Messages" << "S"
                                    << "" << false;
    }
    void previewCard() {
        QFETCH(QJsonObject, row);
        QFETCH(QString, title);
        QFETCH(QString, initial);
        QFETCH(QString, avatar);
        QFETCH(bool, online);
        QString why;
        const std::optional<ChatListItem> item = ChatListItem::fromJson(row, &why);
        QVERIFY2(item, qPrintable(why));
        ChatPreviewCardModel card;
        card.setChat(item, fx.alice);
        // The title comes wrapped in direction marks, so that a right-to-left name doesn't disturb
        // the text around it. The initial is expected without them.
        QCOMPARE(card.title(), Bidi::isolate(title));
        QCOMPARE(card.initial(), initial);
        QCOMPARE(card.avatarUrl().toString(), avatar);
        QCOMPARE(card.showsOnline(), online);
    }

    // "online" follows the system's language, not the one chosen here.
    void onlineLabelIgnoresTheChosenLanguage() {
        ChatPreviewCardModel card;
        const QString before = card.onlineText();
        // Picks a language that differs from the system's in either case: German on a Russian
        // system, Russian on others.
        L10n::shared().setLanguage(QLocale::system().name().startsWith("ru") ? "de" : "ru");
        QCOMPARE(card.onlineText(), before);
        // Shows that the chosen language really has another word for it; with equal words the
        // check above would prove nothing.
        QVERIFY(card.onlineText() != L10n::shared().localized("online"));
        // init() doesn't set the language here, so the slot puts English back itself.
        L10n::shared().setLanguage("en");
    }
};

QTEST_MAIN(TestFoldersSettings)
#include "tst_folderssettings.moc"
