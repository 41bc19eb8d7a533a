// The folder editor and the chat picker through their view models, against
// the live test service: what a save sends, the title rule, the lists and
// which chats may be picked, failures that keep the edits, and the picker's
// search, blocked rows and result.
#include <QSignalSpy>
#include <QtTest>

#include "folderfixture.h"
#include "folders/chatpickerviewmodel.h"
#include "folders/foldereditorviewmodel.h"
#include "platform/bidi.h"

using Kind = FolderEditorViewModel::PickerKind;

namespace {
// The body of a save with nothing set but the title. It has neither "icon" nor "position"; tests
// add those when they expect them. Comparing whole objects also catches keys that should not have
// been sent.
QJsonObject plainBody(const QString& title) {
    return {{"title", title},
            {"include_private", false},
            {"include_groups", false},
            {"exclude_muted", false},
            {"exclude_read", false},
            {"exclude_archived", false},
            {"included_chat_ids", QJsonArray()},
            {"excluded_chat_ids", QJsonArray()},
            {"pinned_chat_ids", QJsonArray()}};
}
// Works on its own copy, for checks where the order of the ids is not part of the rule.
QStringList sorted(QStringList ids) {
    ids.sort();
    return ids;
}
}  // namespace

// QtTest runs init() and cleanup() around every data row as well as every plain test, so no row
// sees another's folders. The view models get a raw pointer to the fixture's chat service; they
// are locals of the test functions, so they are gone before cleanup() destroys it.
class TestFolderEditor : public QObject {
    Q_OBJECT
    FolderFixture fx;

    // Opens an editor in the order the tests rely on: service, folder, then hydrate(). Passing
    // nullopt edits a new folder.
    std::unique_ptr<FolderEditorViewModel> editor(const std::optional<ChatFolder>& folder) {
        auto e = std::make_unique<FolderEditorViewModel>();
        e->setChatService(fx.chat.get());
        e->setFolder(folder);
        e->hydrate();
        return e;
    }
    // Saves and waits until the request has been answered.
    void saveAndWait(FolderEditorViewModel& e) {
        // The busy checks come before the event loop runs again, so save() has to set that state
        // itself and block a second save. A failed check leaves just this helper; the calling test
        // goes on.
        e.save();
        QVERIFY(e.isBusy());
        QVERIFY(!e.canSave());
        QTRY_VERIFY(!e.isBusy());
    }

private slots:
    void initTestCase() { QVERIFY(fx.start()); }
    void init() { fx.reset(); }
    void cleanup() { fx.chat.reset(); }

    void titleRule_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("acceptable");
        // Four emoji joined by three zero-width joiners: 7 code points and 11 UTF-16 units, yet
        // one character to a reader. The rows using it show that the limit does not count
        // QString::size(); 64 of them are 704 units and still pass.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("spaces and tabs") << " \t  \t" << false;
        QTest::newRow("no-break and ideographic spaces") << "\u00A0\u3000 " << false;
        QTest::newRow("one letter between blanks") << "\t a \u2003" << true;
        QTest::newRow("64 letters") << QString(64, 'x') << true;
        QTest::newRow("65 letters") << QString(65, 'x') << false;
        // 67 units as typed, 64 once the blanks are gone, so the length is measured after
        // trimming.
        QTest::newRow("64 letters after trimming") << "  " + QString(64, 'x') + "\t" << true;
        QTest::newRow("a family emoji is one character") << family << true;
        QTest::newRow("64 family emoji") << family.repeated(64) << true;
        QTest::newRow("65 family emoji") << family.repeated(65) << false;
        // The line break stays as one character, so the title does not count as empty.
        QTest::newRow("a line break is not trimmed") << "\n" << true;
    }
    void titleRule() {
        QFETCH(QString, title);
        QFETCH(bool, acceptable);
        // Checks the rule by itself and again through an editor, so canSave() cannot drift away
        // from titleAcceptable().
        QCOMPARE(FolderEditorViewModel::titleAcceptable(title), acceptable);
        auto e = editor(std::nullopt);
        e->setTitle(title);
        QCOMPARE(e->canSave(), acceptable);
    }

    // A new folder: trimmed title, no position, the flags and lists always,
    // the icon only when it is not blank, and then as typed.
    void createBodies_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("title only") << "  Work \t" << "" << plainBody("Work");
        QTest::newRow("blank icon left out") << "Work" << " \t " << plainBody("Work");
        QJsonObject withIcon = plainBody("Music");
        // The blanks around the icon are part of the expected value: trimming decides whether an
        // icon is sent, not what is sent.
        withIcon.insert("icon", QStringLiteral(" \U0001F3B5 "));
        QTest::newRow("icon kept with its blanks") << "Music" << QStringLiteral(" \U0001F3B5 ") << withIcon;
    }
    void createBodies() {
        QFETCH(QString, title);
        QFETCH(QString, icon);
        QFETCH(QJsonObject, body);
        auto e = editor(std::nullopt);
        QSignalSpy closed(e.get(), &FolderEditorViewModel::closed);
        e->setTitle(title);
        e->setIcon(icon);
        saveAndWait(*e);
        // The journal was cleared in reset(), so one entry means that save() sent a single
        // request.
        QCOMPARE(fx.bodies("POST", "/api/folders").size(), 1);
        QCOMPARE(fx.lastBody("POST", "/api/folders"), body);
        // Not waited for: the editor must have closed by the time it is seen to be no longer busy.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!e->failed());
        QCOMPARE(fx.chat->folders().size(), 1);
        QCOMPARE(fx.chat->folders().first().title, body.value("title").toString());
    }

    // An update carries the folder's position; clearing an icon the folder
    // had sends it empty, a folder that had none still sends none.
    void updateBodies_data() {
        QTest::addColumn<QString>("oldIcon");   // "" : none
        QTest::addColumn<QString>("newIcon");
        // An empty string and an undefined value differ here: the first expects "icon" with "",
        // the second expects the key to be missing.
        QTest::addColumn<QJsonValue>("sentIcon");  // undefined: no "icon"
        // The new icon is a single blank, which counts as no icon. Since the folder had one, an
        // empty string must be sent to clear it.
        QTest::newRow("icon cleared") << QStringLiteral("\U0001F4BC") << " " << QJsonValue(QString());
        QTest::newRow("icon changed") << QStringLiteral("\U0001F4BC") << QStringLiteral("\U0001F3E0")
                                      << QJsonValue(QStringLiteral("\U0001F3E0"));
        QTest::newRow("no icon before or after") << "" << "" << QJsonValue(QJsonValue::Undefined);
    }
    void updateBodies() {
        QFETCH(QString, oldIcon);
        QFETCH(QString, newIcon);
        QFETCH(QJsonValue, sentIcon);
        // Takes position 0, so the edited folder sits at 1 and a position that was left out or
        // sent as zero would show.
        fx.makeFolder("First");
        const ChatFolder folder = fx.makeFolder("Job", oldIcon.isEmpty() ? QJsonObject() : QJsonObject{{"icon", oldIcon}});
        QCOMPARE(folder.position, 1);
        auto e = editor(folder);
        QCOMPARE(e->title(), QStringLiteral("Job"));
        QCOMPARE(e->icon(), oldIcon);
        e->setTitle(" Work ");
        e->setIcon(newIcon);
        e->setExcludeRead(true);
        saveAndWait(*e);
        const QJsonObject body = fx.lastBody("PATCH", "/api/folders/" + folder.id);
        QJsonObject expected = plainBody("Work");
        expected.insert("position", 1);
        expected.insert("exclude_read", true);
        // Inserted just for rows that expect the key, so the comparison below also proves its
        // absence in the others.
        if (!sentIcon.isUndefined())
            expected.insert("icon", sentIcon);
        QCOMPARE(body, expected);
        const ChatFolder saved = fx.chat->folders().at(1);
        QCOMPARE(saved.title, QStringLiteral("Work"));
        // A cleared icon and a missing one both read as an empty string here, so one comparison
        // covers all rows.
        QCOMPARE(saved.icon.value_or(QString()), sentIcon.toString());
    }

    // The lists: hydrated once, archived and unknown ids kept but not shown,
    // which chats each picker blocks, and what the save sends.
    void listsAndPickerLimits() {
        const QString unknown = QStringLiteral("no-such-chat");
        // The included list mixes a normal chat, an archived one and an id that matches no chat;
        // just the first can be shown as a row.
        const ChatFolder folder = fx.makeFolder(
            "Mixed", {{"included", QJsonArray{fx.bobChat, fx.archivedChat, unknown}},
                      {"excluded", QJsonArray{fx.designChat}},
                      {"pinned", QJsonArray{fx.savedChat, fx.teamChat}}});
        auto e = editor(folder);
        QCOMPARE(e->includedRows()->ids(), QStringList{fx.bobChat});
        // Pinned rows keep the folder's own order: the saved chat comes before Team, although the
        // chat list has them the other way round.
        QCOMPARE(e->pinnedRows()->ids(), (QStringList{fx.savedChat, fx.teamChat}));
        QCOMPARE(e->pinnedRows()->get(0).value("name").toString(), Bidi::isolate(QStringLiteral("Saved Messages")));
        QCOMPARE(e->excludedRows()->ids(), QStringList{fx.designChat});
        // Excluded chats are blocked in the other two pickers. The excluded picker in turn blocks
        // everything included or pinned, also the archived and unknown ids that have no row, which
        // makes five.
        QCOMPARE(sorted(e->disabledIds(Kind::Included)), QStringList{fx.designChat});
        QCOMPARE(sorted(e->disabledIds(Kind::Pinned)), QStringList{fx.designChat});
        QCOMPARE(sorted(e->disabledIds(Kind::Excluded)),
                 sorted({fx.bobChat, fx.archivedChat, unknown, fx.savedChat, fx.teamChat}));
        QCOMPARE(e->pickerTitle(Kind::Excluded), QStringLiteral("Excluded chats"));

        // A second hydrate (the picker closing over the editor) keeps the edits.
        e->removeId(fx.bobChat, Kind::Included);
        // Loading the folder again would bring Bob's chat back into the included rows.
        e->hydrate();
        QCOMPARE(e->includedRows()->count(), 0);

        // Pinned after a pick: the kept ones in their order, new ones in the
        // chat list's order.
        e->applyPicker(Kind::Pinned, {fx.designChat, fx.teamChat, fx.bobChat});
        // Before the pick the list was saved, Team. Team is kept and comes first, the saved chat
        // was not picked and drops out, and Bob and Design Crew follow in chat list order rather
        // than in the order passed in.
        QCOMPARE(e->currentIds(Kind::Pinned), (QStringList{fx.teamChat, fx.bobChat, fx.designChat}));
        e->removeId(fx.bobChat, Kind::Pinned);
        QCOMPARE(e->currentIds(Kind::Pinned), (QStringList{fx.teamChat, fx.designChat}));

        saveAndWait(*e);
        const QJsonObject body = fx.lastBody("PATCH", "/api/folders/" + folder.id);
        // Removing Bob's chat leaves the two ids that were never shown. They must be sent back, or
        // saving would silently take them out of the folder.
        QCOMPARE(sorted(body.value("included_chat_ids").toVariant().toStringList()), sorted({fx.archivedChat, unknown}));
        // Compared unsorted, because the order of pinned chats is part of what is saved.
        QCOMPARE(body.value("pinned_chat_ids").toVariant().toStringList(), (QStringList{fx.teamChat, fx.designChat}));
        // Design Crew was pinned through applyPicker() while still excluded, and the save sends it
        // in both lists.
        QCOMPARE(body.value("excluded_chat_ids").toVariant().toStringList(), QStringList{fx.designChat});
    }

    // A refused create, update or delete keeps the editor open with its
    // edits and one failure line; the next success closes it.
    void refusedRequestsKeepTheEdits_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("create") << "create";
        QTest::newRow("update") << "update";
        QTest::newRow("delete") << "delete";
    }
    void refusedRequestsKeepTheEdits() {
        QFETCH(QString, operation);
        // Stays empty for "create", which also selects the request path and the expected folder
        // count below.
        std::optional<ChatFolder> folder;
        if (operation != "create")
            folder = fx.makeFolder("Before");
        auto e = editor(folder);
        QSignalSpy closed(e.get(), &FolderEditorViewModel::closed);
        e->setTitle("After");
        e->setIncludeGroups(true);
        const QByteArray method = operation == "create" ? "POST" : operation == "update" ? "PATCH" : "DELETE";
        const QString path = folder ? "/api/folders/" + folder->id : QStringLiteral("/api/folders");
        // One refusal is set up, for the first attempt; the second attempt below must succeed. The
        // method and path have to match the operation's request exactly.
        fx.server.inject(method, path, {500});
        if (operation == "delete")
            e->deleteFolder();
        else
            e->save();
        QVERIFY(e->isBusy());
        QTRY_VERIFY(e->failed());
        // Checked without waiting, so the editor must be free again as soon as the failure shows.
        QVERIFY(!e->isBusy());
        QCOMPARE(closed.count(), 0);
        QCOMPARE(e->title(), QStringLiteral("After"));
        QVERIFY(e->includeGroups());
        QVERIFY(e->canSave());
        // The service's folders must be unchanged too: a refused create adds none, and a refused
        // update or delete leaves the old title in place.
        QCOMPARE(fx.chat->folders().size(), folder ? 1 : 0);
        if (folder)
            QCOMPARE(fx.chat->folders().first().title, QStringLiteral("Before"));

        // Repeats the operation on the same editor without typing anything again, so the title
        // that arrives must be the kept edit.
        if (operation == "delete")
            e->deleteFolder();
        else
            e->save();
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!e->failed());
        if (operation == "delete")
            QVERIFY(fx.chat->folders().isEmpty());
        else
            QCOMPARE(fx.chat->folders().first().title, QStringLiteral("After"));
    }

    // Cancel closes at once and sends nothing; a request already under way
    // still lands in the folders.
    void cancel() {
        auto e = editor(std::nullopt);
        QSignalSpy closed(e.get(), &FolderEditorViewModel::closed);
        e->setTitle("Draft");
        e->cancel();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(fx.server.journal("POST", "/api/folders").size(), 0);

        auto f = editor(std::nullopt);
        QSignalSpy closedF(f.get(), &FolderEditorViewModel::closed);
        f->setTitle("Sent");
        // Cancelled while the request is still out. The close comes from cancel(), and the later
        // answer must add the folder without closing a second time.
        f->save();
        f->cancel();
        QCOMPARE(closedF.count(), 1);
        QTRY_COMPARE(fx.chat->folders().size(), 1);
        // Gives a late second close the chance to arrive before the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(closedF.count(), 1);
        QVERIFY(!f->failed());
    }

    // ---- chat picker

    void pickerHandsBackTheWholeSelection() {
        ChatPickerViewModel p;
        p.setChatService(fx.chat.get());
        // Starts with one chat that has a row and one that has none, to show that the selection is
        // held apart from the rows.
        p.setInitial({fx.teamChat, fx.archivedChat});
        QSignalSpy finished(&p, &ChatPickerViewModel::finished);
        QSignalSpy closed(&p, &ChatPickerViewModel::closed);
        QCOMPARE(p.rows()->count(), 4);  // the archived chat is not offered
        p.cancel();
        QCOMPARE(finished.count(), 0);
        QCOMPARE(closed.count(), 1);

        // The search hides every row, yet done() must still hand back both ids: filtering never
        // unticks a chat.
        p.setSearch("zzz");
        QCOMPARE(p.rows()->count(), 0);
        p.done();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(sorted(finished.first().first().toStringList()), sorted({fx.teamChat, fx.archivedChat}));

        p.setSearch("");
        // Both ids are unticked, the archived one by id although it has no row. The empty
        // selection is still reported, as a second finished signal, which is why the last one is
        // read.
        p.toggle(fx.teamChat);
        p.toggle(fx.archivedChat);
        p.done();
        QCOMPARE(finished.last().first().toStringList(), QStringList());
    }

    void pickerSearch_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("names");
        // Without a search the rows follow the chat list, newest chat first, and leave out the
        // archived "Old times".
        QTest::newRow("empty shows all") << "" << QStringList{"bob", "Team", "Design Crew", "Saved Messages"};
        QTest::newRow("lower case") << "team" << QStringList{"Team"};
        QTest::newRow("upper case") << "DESIGN" << QStringList{"Design Crew"};
        // Matches the names with a blank inside; "bob" and "Team" have none. The next row finds
        // nothing because no name has a blank directly before "team".
        QTest::newRow("a blank is searched for") << " " << QStringList{"Design Crew", "Saved Messages"};
        QTest::newRow("untrimmed") << " team" << QStringList();
        QTest::newRow("nothing") << "qq" << QStringList();
    }
    void pickerSearch() {
        QFETCH(QString, search);
        QFETCH(QStringList, names);
        ChatPickerViewModel p;
        p.setChatService(fx.chat.get());
        p.setSearch(search);
        QStringList shown;
        // The names carry direction controls for display; they are stripped so that the expected
        // names can be plain text.
        for (int i = 0; i < p.rows()->count(); ++i)
            shown << Bidi::withoutControls(p.rows()->get(i).value("name").toString());
        QCOMPARE(shown, names);
    }

    // A blocked chat cannot be ticked; one that starts ticked can be
    // unticked once and is blocked from then on.
    void pickerBlockedRows() {
        ChatPickerViewModel p;
        p.setChatService(fx.chat.get());
        // Team is both disabled and ticked from the start, Bob's chat just disabled, so the two
        // cases can be compared.
        p.setDisabledIds({fx.bobChat, fx.teamChat});
        p.setInitial({fx.teamChat});
        // Looks the row up anew on each call, so a check after toggle() sees the current values
        // and not an earlier copy.
        const auto row = [&p](const QString& id) { return p.rows()->get(p.rows()->indexOf(id)); };
        QVERIFY(row(fx.bobChat).value("blocked").toBool());
        QVERIFY(!row(fx.bobChat).value("ticked").toBool());
        // Toggling a blocked chat is ignored rather than reported.
        p.toggle(fx.bobChat);
        QVERIFY(!p.isTicked(fx.bobChat));

        QVERIFY(row(fx.teamChat).value("ticked").toBool());
        // A disabled chat counts as blocked while it is unticked. Team is still ticked here, so it
        // can be toggled once; after that it is blocked, and the second toggle below changes
        // nothing.
        QVERIFY(!row(fx.teamChat).value("blocked").toBool());
        p.toggle(fx.teamChat);
        QVERIFY(!p.isTicked(fx.teamChat));
        QVERIFY(row(fx.teamChat).value("blocked").toBool());
        p.toggle(fx.teamChat);
        QVERIFY(!p.isTicked(fx.teamChat));

        p.toggle(fx.designChat);
        QVERIFY(row(fx.designChat).value("ticked").toBool());
        // Team must be gone from the result as well, not just shown as unticked.
        QCOMPARE(p.selected(), QStringList{fx.designChat});
    }
};

QTEST_MAIN(TestFolderEditor)
#include "tst_foldereditor.moc"
