// The folder screens rendered from the real QML against the live test
// service: the tab strip (and a real mouse drag in its edit mode), the
// folders settings list, the folder editor with the chat picker, the folder
// picker sheet and the chat preview card, then the desktop's wheel, keys and
// mouse on the strip, the settings list and the editor. Pictures go to
// <build>/screenshots as <name>-<language>.png.
#include <QtTest>

#include <QBuffer>
#include <QJsonDocument>
#include <QPainter>
#include <QPointingDevice>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <memory>

#include "app/breloapp.h"
#include "app/fontsetup.h"
#include "app/qmlsetup.h"
#include "chat_service/chatservice.h"
#include "folders/foldereditorviewmodel.h"
#include "folders/folderpillscontainer.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "session/apiclient.h"
#include "support/qmlscreen.h"
#include "support/sessionfixture.h"
#include "support/testenv.h"
#include "support/testpictures.h"
#include "support/testserver.h"

namespace {
QByteArray picture(const QString& initial, QColor from, QColor to) {
    return TestPictures::gradient(initial, from, to, {240, 240}, 120);
}
QString idOf(const QJsonObject& o) { return o.value(QStringLiteral("id")).toString(); }

// A point of an edit-mode pill (which wiggles about its centre as long as
// editing lasts) once it stands in its slot.
std::optional<QPoint> pillPoint(QQuickItem* pill, QPointF offset = {}) {
    // The wait fails when the pill doesn't come to rest, for instance while it still slides to
    // another slot. The caller then gets nullopt and checks it with QVERIFY, so no click is aimed
    // at a moving target.
    if (!QmlScreen::waitCentreStill(pill))
        return std::nullopt;
    // Rotation leaves the centre where it is, so the mapped point doesn't depend on the angle the
    // wiggle has reached; a corner would swing. The offset is added after the mapping and
    // therefore counts in scene pixels, not along the tilted pill.
    return (pill->mapToScene(QPointF(pill->width() / 2, pill->height() / 2)) + offset).toPoint();
}
}  // namespace

// The slots share one server, one chat service and one signed-in user, and Qt Test runs them in
// the order they are declared. Data made by one slot stays for the next: foldersSettings first
// needs an account without folders and then creates four, and folderEditor, folderPicker and
// settingsKeysAndHandleDrag skip themselves when those are missing. A new slot that creates
// folders has to come after foldersSettings, or the empty-list pictures there can no longer be
// taken.
class TestFolderScreens : public QObject {
    Q_OBJECT
    TestEnv env;
    // Members are destroyed in reverse order, so the server and the test environment outlive the
    // chat service, the app, the engine and the window that use them. Keep that order when adding
    // a member.
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QString me, bob, carol;
    QString bobChat, teamChat, designChat, savedChat, newsChat;
    // Filled by foldersSettings and read by later slots. It holds the folders as they were when
    // created; the current order is in chat->folders(), which settingsKeysAndHandleDrag reads
    // instead.
    QList<ChatFolder> folders;

    // The search runs anew in the current window at each call, and null is an ordinary result: the
    // tests poll with it until an item appears or is gone. A pointer kept from an earlier show()
    // belongs to an earlier window.
    QQuickItem* item(const QString& name) { return QmlScreen::findItem(window.get(), name); }
    // The language is read when the picture is taken, so setLanguage() has to come first. With
    // "ru" chosen, "folders-strip" becomes "folders-strip-ru", and the rounds of one loop don't
    // overwrite each other.
    void grab(const QString& name) {
        QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), 500);
    }
    // The body is QML text placed inside the window's own element, so properties declared at its
    // top, such as "editing" or "chosen", are read and written on the returned window. Showing a
    // body again starts them from their initial values.
    QQuickWindow* show(const QByteArray& body, QSize size) {
        return QmlScreen::show(*engine, window, body, size, QStringLiteral("FolderScreens.qml"));
    }
    // Shown and active, so keys and shortcuts reach it.
    QQuickWindow* showActive(const QByteArray& body, QSize size) {
        // Null means either that the QML could not be shown or that the window was not activated
        // in time. Callers check it before sending keys, as key events sent to an inactive window
        // may not reach the focused item.
        QQuickWindow* w = show(body, size);
        if (w) {
            w->requestActivate();
            if (!QTest::qWaitForWindowActive(w))
                return nullptr;
        }
        return w;
    }
    // With no matching request the result is an empty object, so a comparison of one of its values
    // fails as a normal test failure; last() on an empty array would assert instead.
    QJsonObject lastBody(const QByteArray& method, const QString& path) {
        const QJsonArray sent = server.journal(method, path);
        return sent.isEmpty() ? QJsonObject()
                              : QJsonDocument::fromJson(SessionFixture::body(sent.last().toObject())).object();
    }
    // The keys go to the window, not to a named field, so whichever item has the focus receives
    // them. The characters are sent one char at a time, which limits the text to ASCII.
    static void typeText(QQuickWindow* w, const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(w, *c);
    }
    QJsonObject createChat(const QString& type, const QStringList& members, const QJsonObject& extra = {}) {
        // The extra values go in first, so the type and member list given as arguments win if a
        // key appears twice.
        QJsonObject body = extra;
        body.insert("type", type);
        body.insert("member_ids", QJsonArray::fromStringList(members));
        return server.control("POST", QStringLiteral("chats/create"), body);
    }
    // The message is put in through the server's control route, so any member can be its sender,
    // whoever is signed in. Callers run fetchChats() afterwards to bring it into the chat service.
    void message(const QString& chatId, const QString& sender, const QString& text) {
        server.control("POST", QStringLiteral("chats/message"), {{"chat_id", chatId}, {"sender_id", sender}, {"text", text}});
    }
    ChatFolder folder(const QString& title, const QString& icon, bool privateChats, bool groups,
                      const QStringList& included, const QStringList& excluded, const QStringList& pinned) {
        ChatFolderInput in;
        in.title = title;
        // An empty icon is left unset in the input instead of being sent as an empty string; the
        // "Unread everywhere" folder is made this way.
        if (!icon.isEmpty())
            in.icon = icon;
        in.includePrivate = privateChats;
        in.includeGroups = groups;
        in.includedChatIds = included;
        in.excludedChatIds = excluded;
        in.pinnedChatIds = pinned;
        // Waits for the service's answer with the event loop running, so the folder exists on
        // return. A refused request gives a default ChatFolder, which shows up later when a row
        // for its id is not found.
        return QCoro::waitFor(chat->createFolder(in)).value_or(ChatFolder());
    }
    // Japanese is added just for the filled settings list and the editor of an existing folder;
    // the other screens are pictured in English and Russian.
    static QStringList languages(bool withJapanese) {
        QStringList out{QStringLiteral("en"), QStringLiteral("ru")};
        if (withJapanese)
            out << QStringLiteral("ja");
        return out;
    }

private slots:
    void initTestCase() {
        // Needed here as well as in init(), because Qt Test calls initTestCase() before the first
        // init().
        QmlScreen::failOnQmlWarnings();
        QVERIFY(server.start());
        Clock::setScale(1);
        chat = std::make_unique<ChatService>(env.path() + QStringLiteral("/chats.sqlite"));
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        // The test bodies bind chatService to this name, so it has to be set before the first of
        // them is loaded. The context doesn't take ownership: the chat service must outlive the
        // engine.
        engine->rootContext()->setContextProperty(QStringLiteral("folderChats"), chat.get());

        // The order of the sign-ins matters. The avatar upload names no user and goes out under
        // the current session, so it has to happen while bob is the last one signed in. Marta
        // signs in last, which makes the later chat and folder requests hers.
        bob = idOf(SessionFixture::signIn(server, QStringLiteral("bob.harris")));
        server.control("POST", QStringLiteral("update_user"),
                       {{"id", bob}, {"first_name", "Bob"}, {"last_name", "Harris"}});
        const Outcome<ApiReply> uploaded = QCoro::waitFor(APIClient::shared().uploadMultipart(
            QStringLiteral("/api/upload/avatar"), picture("B", QColor(14, 165, 233), QColor(124, 58, 237)),
            QStringLiteral("avatar.jpg"), QStringLiteral("image/jpeg")));
        QVERIFY(uploaded && uploaded->status == 200);
        // The preview card test relies on this flag for its online mark.
        server.control("POST", QStringLiteral("update_user"), {{"id", bob}, {"is_online", true}});
        carol = idOf(SessionFixture::signIn(server, QStringLiteral("carol")));
        me = idOf(SessionFixture::signIn(server, QStringLiteral("marta")));
        bobChat = idOf(createChat("private", {me, bob}));
        teamChat = idOf(createChat("group", {me, bob, carol}, {{"title", "Product team"}}));
        designChat = idOf(createChat("group", {me, carol}, {{"title", "Design crew"}}));
        newsChat = idOf(createChat("group", {me, carol}, {{"title", "Weekend plans"}}));
        savedChat = idOf(createChat("saved", {me}));
        message(designChat, carol, "New mock-ups are in the shared folder");
        message(teamChat, carol, "Release notes are ready for review");
        message(savedChat, me, "Passport number and the flight details");
        // The length matters: the preview card shows four lines at most, and chatPreviewCards
        // checks that this text is cut. The many letters "e" matter too, as chatPicker searches
        // for that letter and expects this chat to be left out.
        message(bobChat, bob,
                "Landed in Lisbon an hour ago. The hotel is right by the river, so tomorrow I will walk to the "
                "old town, find the tram everyone keeps talking about and try the famous custard tarts. "
                "Then the museum in the afternoon, dinner by the water and, if there is still time, the "
                "viewpoint at sunset. Call me when you are free!");
        chat->connect(QString(), me);
        QCoro::waitFor(chat->fetchChats());
        // One private chat, three groups and the saved-messages chat. Stopping here keeps a failed
        // setup from showing up later as missing rows.
        QCOMPARE(chat->chats().size(), 5);
    }
    void init() {
        QmlScreen::failOnQmlWarnings();
        // The language loops leave the last language set, Russian or Japanese, and L10n is shared
        // by the whole process. Without this reset a slot's result would depend on the one before
        // it.
        L10n::shared().setLanguage(QStringLiteral("en"));
    }
    // Qt Test calls this after a failed slot as well, so a window left open by an early return
    // from QVERIFY doesn't reach the next slot.
    void cleanup() { QmlScreen::close(window); }
    void cleanupTestCase() {
        // The items in the window were created by the engine, so the window goes first. Both go
        // before the app and the chat service, to which the loaded QML still refers.
        window.reset();
        engine.reset();
    }

    // More tabs than fit, the last selected: the strip shows its end.
    void strip() {
        // Nine tabs with the ids f0 to f8 share a strip 400 pixels wide: the window's 440 less 20
        // on either side. The first title is looked up in L10n and so changes with the language.
        const QByteArray body =
            "property var tabs: ['all','Work','Family','Friends','Study','Travel','Music','Sports','Reading']\n"
            "Rectangle { anchors.fill: parent; color: ThemeManager.background }\n"
            "FolderPillsBar { objectName: 'bar'; x: 20; y: 40; width: parent.width - 40; height: 36\n"
            "  items: tabs.map((t, i) => ({ id: 'f' + i, title: i === 0 ? L10n.localized('all') : t }))\n"
            "  selectedId: 'f8' }\n";
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show(body, {440, 116}));
            auto* strip = item("bar")->property("container").value<FolderPillsContainer*>();
            QVERIFY(strip);
            QTRY_COMPARE(strip->contentX(), strip->maxContentX());
            // Equal offsets would also be found in a strip where everything fits, as 0 and 0. A
            // maximum above 0 shows that there was something to scroll.
            QVERIFY(strip->maxContentX() > 0);
            grab(QStringLiteral("folders-strip"));
        }
    }

    // Fifty tabs of all lengths arrive in a strip that showed "All" alone
    // (the folders come after the chats tab is up): each keeps the width
    // measured for its label and its place after the one before it, so no
    // label runs into its neighbour; the last one, selected, is in view.
    void stripFiftyTabs() {
        // The titles repeat the 15 words with the tab's number added: tab 9 is "Q 9" and tab 49,
        // since 49 % 15 is 4, is "Travel 49". Short and long labels therefore stand next to each
        // other, and no two titles are the same. The selected id f49 doesn't exist yet while count
        // is 1.
        const QByteArray body =
            "property int count: 1\n"
            "property var words: ['Work','Family','Friends','Study','Travel','Music','Sports','Reading',"
            "'Clients 2024','Q','Neighbours','Book club','Side projects','Kids','Gym']\n"
            "Rectangle { anchors.fill: parent; color: ThemeManager.background }\n"
            "FolderPillsBar { objectName: 'bar'; x: 20; y: 40; width: parent.width - 40; height: 36\n"
            "  items: Array.from({ length: count }, (v, i) => ({ id: 'f' + i,\n"
            "    title: i === 0 ? L10n.localized('all') : words[i % words.length] + ' ' + i }))\n"
            "  selectedId: 'f49' }\n";
        QQuickWindow* w = show(body, {900, 116});
        QVERIFY(w);
        auto* strip = item("bar")->property("container").value<FolderPillsContainer*>();
        QVERIFY(strip);
        // The lone first tab must have been laid out before the others are added. Otherwise the
        // test would cover a strip built with fifty tabs at once, not one that grows.
        QTRY_VERIFY(item("folderSegment_f0") && item("folderSegment_f0")->width() > 0);
        // The items binding reads count, so this one assignment replaces the list of one tab with
        // a list of fifty.
        w->setProperty("count", 50);
        QTRY_COMPARE(strip->contentX(), strip->maxContentX());
        // The running sum of the widths is where the next tab has to start. If the first two tabs
        // are 40 and 60 wide, the third must stand at 100.
        qreal x = 0;
        for (int i = 0; i < 50; ++i) {
            QQuickItem* tab = item(QStringLiteral("folderSegment_f%1").arg(i));
            QVERIFY(tab);
            QQuickItem* label = QmlScreen::findItem(tab, QStringLiteral("folderSegmentLabel"));
            QVERIFY(label);
            const QString title = label->property("text").toString();
            // Measures the label's natural width, not the width it was given: a label squeezed
            // into a narrow tab would pass with the latter. Twenty pixels of room must remain
            // around the text.
            QVERIFY2(label->implicitWidth() + 20 <= tab->width(), qPrintable(title));
            // Half a pixel is allowed for rounding; a real overlap or gap between neighbours is
            // larger than that.
            QVERIFY2(qAbs(tab->x() - x) < 0.5, qPrintable(title));
            // The container computes widths that the QML items take over. If the two disagreed,
            // scrolling and dragging would work with other places than those on screen.
            QCOMPARE(tab->width(), strip->itemWidth(QStringLiteral("f%1").arg(i)));
            x += tab->width();
        }
        // The scroll range ends exactly at the last tab's edge, with no gap or margin counted in.
        QCOMPARE(strip->contentWidth(), x);
        grab(QStringLiteral("folders-strip-50"));
    }

    // Real mouse events: a long press asks for edit mode, a held pill is
    // dragged two places and then rests in the right edge zone while the
    // strip scrolls under it; the order is reported once edit mode ends.
    void stripDragWithTheMouse() {
        // The body plays the part of the screen around the strip: it turns editing on when asked
        // and appends each reported order to a list. Assigning a new array with concat keeps a
        // second report visible, so the test can tell one from two.
        const QByteArray body =
            "property bool editing: false\n"
            "property var reported: []\n"
            "Rectangle { anchors.fill: parent; color: ThemeManager.background }\n"
            "FolderPillsBar { objectName: 'bar'; x: 20; y: 40; width: parent.width - 40; height: 36\n"
            "  items: ['All','Work','Family','Friends','Study','Travel','Music','Sports'].map((t, i) => ({ id: 'f' + i, title: t }))\n"
            "  selectedId: 'f1'; isEditing: editing\n"
            "  onEditModeRequested: editing = true\n"
            "  onReorderRequested: ids => reported = reported.concat([ids]) }\n";
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QQuickWindow* w = show(body, {440, 116});
            QVERIFY(w);
            auto* strip = item("bar")->property("container").value<FolderPillsContainer*>();
            QQuickItem* work = item("folderSegment_f1");
            QVERIFY(work);
            QTRY_VERIFY(work->width() > 30);
            const std::optional<QPoint> held = QmlScreen::pointWhenStill(work);
            QVERIFY(held);
            // The button stays down until edit mode has been asked for, whatever the length of the
            // long press. Releasing sooner would make it an ordinary click.
            QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, *held);
            QTRY_VERIFY(w->property("editing").toBool());
            QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, *held, 50);
            // The release that ends the long press must leave the selection as it was.
            QCOMPARE(strip->currentSelectedId(), QStringLiteral("f1"));

            // Lift "Work" by holding it, then drag it past two neighbours.
            QQuickItem* pill = item("folderPill_f1");
            // In edit mode the tabs are shown by items named folderPill_ instead of
            // folderSegment_, so the position is taken afresh and not reused from the long press.
            const std::optional<QPoint> lifted = pillPoint(pill);
            QVERIFY(lifted);
            QPoint at = *lifted;
            QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
            // Holding still is enough to lift the pill. The moves start after that, so that they
            // count as a drag of the pill.
            QTRY_COMPARE(strip->draggingId(), QStringLiteral("f1"));
            const int step = 6;
            QQuickItem* third = item("folderPill_f3");
            QVERIFY(third);
            // The target is read before the first move, because the third pill gives way as soon
            // as the dragged one passes it. The extra 12 pixels carry the pointer beyond that
            // pill's centre, so the two change places.
            const std::optional<QPoint> target =
                pillPoint(third, QPointF(12, 0));
            QVERIFY(target);
            const QPoint twoOn = *target;
            // Moves in small steps, as a hand would, so the pill passes its neighbours one after
            // the other. std::min makes the last step land on the target: from 100 to 215 there
            // are 19 steps of 6 up to 214 and one of 1.
            while (at.x() < twoOn.x()) {
                at.rx() = std::min(at.x() + step, twoOn.x());
                QTest::mouseMove(w, at, 16);
            }
            QCOMPARE(strip->currentIds().mid(0, 4), (QStringList{"f0", "f2", "f3", "f1"}));
            // Rest in the right edge zone: the strip scrolls on its own.
            const qreal before = strip->contentX();
            // In the 440-pixel window this is x = 410. The strip ends at 420, so the pointer rests
            // 10 pixels inside its right edge.
            at.rx() = w->width() - 30;
            QTest::mouseMove(w, at, 16);
            // No mouse event is sent while this waits, so the movement of more than 40 pixels has
            // to come from the strip's own scrolling.
            QTRY_VERIFY(strip->contentX() > before + 40);
            QVERIFY(strip->autoScrolling());
            // Back out of the zone, so the picture shows the lifted pill whole.
            at.rx() = w->width() - 110;
            // At x = 330 the pointer is 90 pixels from the strip's edge, and the scrolling has to
            // stop although the button is still down.
            QTest::mouseMove(w, at, 16);
            QTRY_VERIFY(!strip->autoScrolling());
            grab(QStringLiteral("folders-strip-edit"));
            QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at, 30);
            // The pill counts as dragged for a while after the release, so the order is read once
            // the id has been cleared.
            QTRY_VERIFY(strip->draggingId().isEmpty());
            const QStringList order = strip->currentIds();
            // The strip scrolled under the held pill, so it must have passed more neighbours than
            // the two it was dragged over by hand.
            QVERIFY(order.indexOf("f1") > 3);
            w->setProperty("editing", false);
            // Read without waiting: the report has to be made while editing is being switched off.
            // One entry, after several changes of place, shows that the moves in between were not
            // reported.
            const QVariantList reported = w->property("reported").toList();
            QCOMPARE(reported.size(), 1);
            QCOMPARE(reported.first().toStringList(), order);
        }
    }

    void foldersSettings() {
        // These pictures need an account without folders, so this loop runs before the first call
        // to folder().
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show("FoldersSettingsView { anchors.fill: parent; chatService: folderChats }", {520, 560}));
            QTRY_VERIFY(item("foldersEmptyState") && item("foldersEmptyState")->isVisible());
            grab(QStringLiteral("folders-settings-empty"));
        }
        // The four folders differ in what a row has to show: with and without an icon, one switch,
        // both or none, and chats that are included, pinned or excluded. The team chat is both
        // included and pinned in "Work".
        folders << folder("Work", QStringLiteral("\U0001F4BC"), false, true, {teamChat, designChat}, {}, {teamChat});
        folders << folder("Family", QStringLiteral("\U0001F3E0"), true, false, {bobChat}, {}, {});
        folders << folder("Unread everywhere", QString(), true, true, {}, {newsChat}, {});
        folders << folder("Notes", QStringLiteral("\U0001F4DD"), false, false, {savedChat}, {}, {savedChat});
        for (const QString& lang : languages(true)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show("FoldersSettingsView { anchors.fill: parent; chatService: folderChats }", {520, 560}));
            QTRY_VERIFY(item("folderRow_" + folders.first().id));
            grab(QStringLiteral("folders-settings"));
        }
        // A click on a row opens its editor.
        QVERIFY(QmlScreen::clickWhenStill(item("folderRow_" + folders.at(1).id)));
        QTRY_VERIFY(item("folderTitleField"));
        QCOMPARE(item("folderTitleField")->property("text").toString(), QStringLiteral("Family"));

        // The picker for a list (its add row is below the sheet's fold) is titled
        // for it and ticked with its chats; done hands the choice back and
        // closes the picker.
        QQuickItem* editor = item("folderTitleField");
        // Climbs from the title field to the item that holds the editor's view model. An item
        // without a fitting "model" property yields null and the climb goes on; past the root the
        // pointer itself is null, which the next check catches.
        while (editor && !editor->property("model").value<FolderEditorViewModel*>())
            editor = editor->parentItem();
        QVERIFY(editor);
        auto* vm = editor->property("model").value<FolderEditorViewModel*>();
        const int included = FolderEditorViewModel::Included;
        // An untyped QML function takes its parameters as QVariant, so the argument has to be
        // declared as one. The enum value was copied to an int first, so the QML side receives a
        // plain number.
        QVERIFY(QMetaObject::invokeMethod(editor, "openPicker", Q_ARG(QVariant, included)));
        QTRY_VERIFY(item("chatPickerSearch") && item("chatPickerSearch")->isVisible());
        QQuickItem* picker = item("chatPickerSearch")->parentItem();
        QCOMPARE(picker->property("title").toString(), L10n::shared().localized(QStringLiteral("folder_included")));
        QCOMPARE(picker->property("initial").toStringList(), QStringList{bobChat});
        // The picker must get its disabled chats from the view model's rule for this same list.
        QCOMPARE(picker->property("disabledIds").toStringList(), vm->disabledIds(included));
        QTRY_VERIFY(item("pickerRow_" + teamChat));
        QVERIFY(QmlScreen::clickWhenStill(item("pickerRow_" + teamChat)));
        // Searched inside the picker, because the editor's sheet is still open beneath it and has
        // panel buttons of its own.
        QVERIFY(QmlScreen::clickWhenStill(QmlScreen::findItem(picker, "panelTrailing")));
        QTRY_VERIFY(!item("chatPickerSearch"));
        QStringList chosen = vm->currentIds(included);
        // Both lists are sorted before they are compared: the ids come from the server and the
        // order of the choice is not what is tested.
        chosen.sort();
        QStringList expected{bobChat, teamChat};
        expected.sort();
        QCOMPARE(chosen, expected);
        // Cancel in the editor closes its sheet.
        QVERIFY(QmlScreen::clickWhenStill(QmlScreen::findItem(editor, "panelLeading")));
        QTRY_VERIFY(!item("folderTitleField"));
    }

    void folderEditor() {
        // Reached when this slot is run by its name alone, or when foldersSettings stopped before
        // it created its folders.
        if (folders.isEmpty())
            QSKIP("needs the folders of foldersSettings");
        const QByteArray newBody = "FolderEditorView { anchors.centerIn: parent; chatService: folderChats }";
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show(newBody, {500, 720}));
            grab(QStringLiteral("folder-editor-new"));
        }
        // Created once, outside the loops, so the rounds below edit the same folder. It stays on
        // the server, but is not added to the folders member; later slots see it in the chat
        // service's list.
        const ChatFolder all = folder("Everything", QStringLiteral("\u2B50"), true, false, {bobChat, teamChat},
                                      {newsChat}, {savedChat, teamChat});
        const QByteArray editBody = "FolderEditorView { objectName: 'editor'; anchors.centerIn: parent; "
                                    "height: parent.height - 20; chatService: folderChats; folderId: '" +
                                    all.id.toUtf8() + "' }";
        for (const QString& lang : languages(true)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show(editBody, {500, 900}));
            grab(QStringLiteral("folder-editor-edit"));
        }
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show(editBody, {500, 900}));
            auto* vm = item("editor")->property("model").value<FolderEditorViewModel*>();
            QVERIFY(vm);
            vm->setTitle(QStringLiteral("Everything new"));
            // The refusal is set up before save() sends its request, and anew in each round. As
            // the save fails, the stored folder keeps its old title and the next language starts
            // from the same state.
            server.inject("PATCH", "/api/folders/" + all.id, {500});
            vm->save();
            QTRY_VERIFY(item("folderSaveFailed")->isVisible());
            // A failed save must keep what the user typed, so that it can be sent again.
            QCOMPARE(vm->title(), QStringLiteral("Everything new"));
            grab(QStringLiteral("folder-editor-failed"));
        }
    }

    void chatPicker() {
        // Two chats start out ticked and a third one is disabled, so the picture shows the three
        // kinds of row.
        const QByteArray body =
            "ChatPickerView { objectName: 'picker'; anchors.centerIn: parent; chatService: folderChats\n"
            "  title: L10n.localized('folder_included')\n"
            "  initial: ['" + teamChat.toUtf8() + "', '" + savedChat.toUtf8() + "']\n"
            "  disabledIds: ['" + designChat.toUtf8() + "'] }";
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show(body, {480, 640}));
            QQuickItem* search = item("chatPickerSearch");
            QVERIFY(search);
            search->setProperty("text", QStringLiteral("e"));
            // Setting the text from code doesn't emit textEdited, which Qt keeps for typing by the
            // user. It is invoked by hand so that the search reacts.
            QMetaObject::invokeMethod(search, "textEdited");
            // "Design crew" contains the letter and stays listed although it is disabled. "Bob
            // Harris" doesn't and has to go, even though his last message is full of it: the
            // search leaves the message text out.
            QTRY_VERIFY(item("pickerRow_" + designChat));
            QTRY_VERIFY(!item("pickerRow_" + bobChat));
            grab(QStringLiteral("chat-picker"));
        }
    }

    void folderPicker() {
        if (folders.isEmpty())
            QSKIP("needs the folders of foldersSettings");
        // The team chat was put into "Work" by foldersSettings, so the sheet shows a folder that
        // already holds the chat next to others that don't.
        const QByteArray body = "FolderPickerSheet { anchors.centerIn: parent; chatService: folderChats; chatId: '" +
                                teamChat.toUtf8() + "'; chatName: 'Product team' }";
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show(body, {480, 420}));
            QTRY_VERIFY(item("folderPickerRow_" + folders.first().id));
            grab(QStringLiteral("folder-picker"));
        }
    }

    // Three cards: an online peer with a picture and a long preview, a
    // group, and the saved-messages chat.
    void chatPreviewCards() {
        const QByteArray body =
            "Row { anchors.centerIn: parent; spacing: 20\n"
            "  ChatPreviewCard { objectName: 'peerCard'; chatService: folderChats; chatId: '" + bobChat.toUtf8() + "' }\n"
            "  ChatPreviewCard { chatService: folderChats; chatId: '" + designChat.toUtf8() + "' }\n"
            "  ChatPreviewCard { chatService: folderChats; chatId: '" + savedChat.toUtf8() + "' }\n"
            "}";
        for (const QString& lang : languages(false)) {
            L10n::shared().setLanguage(lang);
            QVERIFY(show(body, {1060, 320}));
            QQuickItem* card = item("peerCard");
            QVERIFY(card);
            QQuickItem* text = QmlScreen::findItem(card, "previewText");
            // Both checks are needed: four lines could also be a text that just fits, and
            // truncated alone wouldn't show where it was cut.
            QVERIFY(text->property("truncated").toBool());
            QCOMPARE(text->property("lineCount").toInt(), 4);
            QVERIFY(QmlScreen::findItem(card, "previewOnline")->isVisible());
            // The picture is loaded in the background. Without this wait the screenshot might be
            // taken before it has arrived.
            QTRY_VERIFY(QmlScreen::findItem(card, "previewAvatar")->property("ready").toBool());
            grab(QStringLiteral("chat-preview-card"));
        }
        // Five short lines, each ending in a line break: the fifth is cut.
        message(newsChat, carol, QStringLiteral("1\n2\n3\n4\n5"));
        // Brings the new message into the chat service, so that the card made next has it as its
        // preview.
        QCoro::waitFor(chat->fetchChats());
        QVERIFY(show("ChatPreviewCard { objectName: 'linesCard'; anchors.centerIn: parent; chatService: folderChats; "
                     "chatId: '" + newsChat.toUtf8() + "' }",
                     {360, 320}));
        QQuickItem* lines = QmlScreen::findItem(item("linesCard"), "previewText");
        // The text property still holds the five lines, so the cut is made by the layout. The
        // string itself is not shortened.
        QTRY_COMPARE(lines->property("text").toString(), QStringLiteral("1\n2\n3\n4\n5"));
        QTRY_COMPARE(lines->property("lineCount").toInt(), 4);
        QVERIFY(lines->property("truncated").toBool());
    }

    // Desktop input on the strip: the wheel scrolls it sideways, Left and
    // Right with focus pick the neighbouring tab, a right click asks for
    // edit mode at once.
    void stripWheelKeysAndRightClick() {
        // A picked tab is written back to chosen, to which selectedId is bound, so the next key
        // starts from the new tab. Requests for edit mode are just counted and editing stays off,
        // which leaves the strip usable for the rest of the test.
        const QByteArray body =
            "property string chosen: 'f0'\n"
            "property int editAsked: 0\n"
            "Rectangle { anchors.fill: parent; color: ThemeManager.background }\n"
            "FolderPillsBar { objectName: 'bar'; x: 20; y: 40; width: parent.width - 40; height: 36\n"
            "  items: ['All','Work','Family','Friends','Study','Travel','Music','Sports'].map((t, i) => ({ id: 'f' + i, title: t }))\n"
            "  selectedId: chosen\n"
            "  onSelectRequested: id => chosen = id\n"
            "  onEditModeRequested: editAsked++ }\n";
        QQuickWindow* w = showActive(body, {440, 116});
        QVERIFY(w);
        QQuickItem* bar = item("bar");
        auto* strip = bar->property("container").value<FolderPillsContainer*>();
        QTRY_VERIFY(strip->maxContentX() > 0);
        QCOMPARE(strip->contentX(), 0.0);

        const std::optional<QPoint> still = QmlScreen::pointWhenStill(bar);
        QVERIFY(still);
        const QPoint over = *still;
        // One notch of an ordinary wheel turned down: a vertical angle of -120 with no pixel
        // distance and no sideways part. The strip itself has to turn it into horizontal
        // scrolling.
        QWheelEvent wheel(over, w->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false, Qt::MouseEventNotSynthesized,
                          QPointingDevice::primaryPointingDevice());
        QGuiApplication::sendEvent(w, &wheel);
        QTRY_VERIFY(strip->contentX() > 20);
        // The flickable and the container each hold an offset. They must agree, or the tabs would
        // be drawn in one place and handled in another.
        QCOMPARE(item("folderStripFlick")->property("contentX").toReal(), strip->contentX());

        bar->forceActiveFocus();
        // Two presses go from f0 over f1 to f2. The second gets there only if the first selection
        // has come back through the binding.
        QTest::keyClick(w, Qt::Key_Right);
        QTest::keyClick(w, Qt::Key_Right);
        QTRY_COMPARE(w->property("chosen").toString(), QStringLiteral("f2"));
        QTest::keyClick(w, Qt::Key_Left);
        QTRY_COMPARE(w->property("chosen").toString(), QStringLiteral("f1"));

        // Aimed once the strip has scrolled the picked tab into view.
        QVERIFY(QmlScreen::clickWhenStill(item("folderSegment_f1"), Qt::RightButton));
        // Exactly one request and an unchanged selection: the right click must not count as a pick
        // as well.
        QCOMPARE(w->property("editAsked").toInt(), 1);
        QCOMPARE(w->property("chosen").toString(), QStringLiteral("f1"));
    }

    // The folders settings screen: F5 and Ctrl+R fetch the list again, and
    // the first row's handle dragged down with the mouse past the next row
    // sends the new order.
    void settingsKeysAndHandleDrag() {
        if (folders.size() < 2)
            QSKIP("needs the folders of foldersSettings");
        QQuickWindow* w =
            showActive("FoldersSettingsView { anchors.fill: parent; chatService: folderChats }", {520, 560});
        QVERIFY(w);
        QTRY_VERIFY(item("folderRow_" + folders.first().id));
        const QString list = QStringLiteral("/api/folders");
        QTRY_VERIFY(!server.journal("GET", list).isEmpty());
        // The server's journal runs on from slot to slot in this test, so requests are counted
        // from a starting value instead of from zero.
        const qsizetype fetched = server.journal("GET", list).size();
        QTest::keyClick(w, Qt::Key_F5);
        // The answer to F5 is awaited before Ctrl+R is pressed, so each key has to account for one
        // request of its own.
        QTRY_COMPARE(server.journal("GET", list).size(), fetched + 1);
        QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
        QTRY_COMPARE(server.journal("GET", list).size(), fetched + 2);

        QStringList before;
        // The order is taken from the service after the refresh, because it also holds the folder
        // that folderEditor added.
        for (const ChatFolder& f : chat->folders())
            before << f.id;
        QVERIFY(before.size() >= 2);
        const qsizetype reorders = server.journal("POST", "/api/folders/reorder").size();
        QQuickItem* handle = item("folderHandle_" + before.first());
        QVERIFY(handle);
        const std::optional<QPoint> grip = QmlScreen::pointWhenStill(handle);
        QVERIFY(grip);
        QPoint at = *grip;
        // Eighty pixels carry the row past its neighbour but not past the one after it, which is
        // why just the first two ids change places below. A change to the row height would need
        // another distance here.
        const QPoint target = at + QPoint(0, 80);
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
        while (at.y() < target.y()) {
            at.ry() = std::min(at.y() + 5, target.y());
            QTest::mouseMove(w, at, 16);
        }
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at, 30);
        // The drag takes 16 moves of 5 pixels, yet one request may go out, after the release.
        QTRY_COMPARE(server.journal("POST", "/api/folders/reorder").size(), reorders + 1);
        QStringList expected = before;
        expected.swapItemsAt(0, 1);
        // The request has to carry the complete list in its new order, not just the two rows that
        // changed places.
        QCOMPARE(lastBody("POST", "/api/folders/reorder").value("ids").toVariant().toStringList(), expected);
    }

    // The editor's keys: Escape cancels without a request; Return in the
    // title field, and then in the icon field, saves.
    void editorKeys() {
        const QByteArray body = "property int closings: 0\n"
                                "FolderEditorView { objectName: 'editor'; anchors.centerIn: parent; "
                                "chatService: folderChats; onClosed: closings++ }";
        const QString create = QStringLiteral("/api/folders");
        const qsizetype created = server.journal("POST", create).size();
        QQuickWindow* w = showActive(body, {500, 720});
        QVERIFY(w);
        // Nothing is clicked first, so this also shows that the title field has the focus when the
        // editor opens.
        typeText(w, "Trips");
        QTest::keyClick(w, Qt::Key_Escape);
        QTRY_COMPARE(w->property("closings").toInt(), 1);
        // A request that must not happen can't be waited for. The pause gives a wrong one time to
        // reach the journal before the count is compared.
        QTest::qWait(200);
        QCOMPARE(server.journal("POST", create).size(), created);

        // The new window starts with closings at 0 and an empty editor, so nothing is left of the
        // cancelled text.
        w = showActive(body, {500, 720});
        QVERIFY(w);
        typeText(w, "Trips");
        QTest::keyClick(w, Qt::Key_Return);
        QTRY_COMPARE(server.journal("POST", create).size(), created + 1);
        QCOMPARE(lastBody("POST", create).value("title").toString(), QStringLiteral("Trips"));
        QTRY_COMPARE(w->property("closings").toInt(), 1);

        w = showActive(body, {500, 720});
        QVERIFY(w);
        typeText(w, "Books");
        // Typing goes to the focused item, so the click moves it from the title to the icon.
        QVERIFY(QmlScreen::clickWhenStill(item("folderIconField")));
        typeText(w, "B");
        // Enter on the number pad has a key code of its own, different from Return, so this round
        // covers the second key along with the second field.
        QTest::keyClick(w, Qt::Key_Enter);
        QTRY_COMPARE(server.journal("POST", create).size(), created + 2);
        QCOMPARE(lastBody("POST", create).value("title").toString(), QStringLiteral("Books"));
        QCOMPARE(lastBody("POST", create).value("icon").toString(), QStringLiteral("B"));
        QTRY_COMPARE(w->property("closings").toInt(), 1);
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// below; without it the program doesn't link.
QTEST_MAIN(TestFolderScreens)
#include "tst_folderscreens.moc"
