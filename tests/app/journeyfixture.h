#pragma once
// The whole window as a user meets it: the root scene of a signed-in account
// against the live test service, driven only by input events at the places
// where items are drawn (clicks, right clicks, wheel turns, keys). A journey
// never calls a view model; it looks at items and at what the service got.
//
// Use: a test class holds one Journey, calls start() in initTestCase, show()
// to put the root scene in a window, and QmlScreen::failOnQmlWarnings() in
// init(). Test programs named tst_journey_*.cpp get the shell and every QML
// module linked (tests/CMakeLists.txt).
#include <QElapsedTimer>
#include <QtTest>

#include <QCoroTask>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <memory>

#include "app/breloapp.h"
#include "app/brelotabcontainer.h"
#include "app/qmlsetup.h"
#include "app/windowfit.h"
#include "platform/userdefaults.h"
#include "session/accountmanager.h"
#include "session/apiclient.h"
#include "chat_service/chatservice.h"
#include "platform/clock.h"
#include "platform/l10n.h"
#include "session/authservice.h"
#include "settings/passcodemanager.h"
#include "support/qmlscreen.h"
#include "support/testenv.h"
#include "support/testserver.h"
#include "../chat_service/chatservicefixture.h"

#include "brelo_qmlplugins.h"

// A journey drives the whole window, whose screens compile and lay out as
// they first show: on a busy machine that takes far longer than Qt's 5 s.
// Here QTRY_VERIFY, QTRY_VERIFY2 and QTRY_COMPARE give up after 20 s instead;
// each still ends as soon as its condition holds. (A failed one waits three
// times that before it reports, as Qt's do.)
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, 20000)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, 20000)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, 20000)

class Journey {
public:
    TestEnv env;
    TestServer server;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<BreloApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QString me;  // the signed-in user's id

    // How long a journey waits for something it expects before it gives up.
    // Every wait ends as soon as its condition holds: this only decides when
    // a busy machine is taken for a broken one.
    static constexpr int kPatienceMs = 60000;

    ~Journey() {
        window.reset();
        engine.reset();
        app.reset();
        chat.reset();
    }

    // Starts the service and the app's services and signs `username` in through
    // the e-mail code, as the sign-in screen does. Timers run at `clockScale`.
    bool start(const QString& username = QStringLiteral("me_here"), double clockScale = 0.25) {
        if (!server.start())
            return false;
        Clock::setScale(clockScale);
        chat = std::make_unique<ChatService>(storePath());
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
        if (!QCoro::waitFor(signIn(username + QStringLiteral("@example.test"), username)))
            return false;
        if (!QTest::qWaitFor([this] { return app->authService()->isAuthenticated(); }, kPatienceMs))
            return false;
        me = app->authService()->currentUserId();
        return !me.isEmpty();
    }

    // A restored start: `username` signed in on an earlier run, which left its
    // tokens in the secret store and the chat list it last saw in the cache.
    // In turn: prepareRestored() makes the account and stores its tokens (the
    // test then builds the service's side), cacheChatList() runs the earlier
    // run's fetch of chats and folders into the cache, launch() makes the app,
    // whose session restore starts at once, and showScene() puts the root
    // scene on screen without waiting for anything.
    bool prepareRestored(const QString& username = QStringLiteral("me_here"), double clockScale = 0.25) {
        if (!server.start())
            return false;
        Clock::setScale(clockScale);
        const QJsonObject user = server.seedUser({{QStringLiteral("email"), username + QStringLiteral("@example.test")},
                                                  {QStringLiteral("username"), username}});
        me = ChatControls::idOf(user);
        if (me.isEmpty())
            return false;
        storeTokens(3600);
        UserDefaults::standard().setValue(QStringLiteral("brelo_active_account"), me);
        // It read the passcode's item and recorded that none is set.
        PasscodeManager::shared().setIsSet(false);
        if (std::optional<BreloUser> own = BreloUser::fromJson(user))
            AccountManager::shared().addOrUpdate(*own);
        return true;
    }
    // A start with nobody signed in: `username` has an account on the service
    // (with that user name) and no tokens on this machine. The test then
    // builds the service's side, calls launch() and showScene(), and signs in
    // on the sign-in screen itself.
    bool prepareSignIn(const QString& username = QStringLiteral("me_here"), double clockScale = 0.25) {
        if (!server.start())
            return false;
        Clock::setScale(clockScale);
        me = ChatControls::idOf(server.seedUser({{QStringLiteral("email"), username + QStringLiteral("@example.test")},
                                                 {QStringLiteral("username"), username}}));
        return !me.isEmpty();
    }
    // A new pair for the account in the secret store; a negative lifetime
    // leaves an access token that has already expired.
    void storeTokens(int accessTtl) {
        const QJsonObject pair = server.issueTokens(me, accessTtl);
        APIClient::saveTokens(pair[QStringLiteral("access_token")].toString(),
                              pair[QStringLiteral("refresh_token")].toString(), me);
    }
    bool cacheChatList() {
        ChatService earlier(storePath());
        earlier.connect(APIClient::loadAccessToken().value_or(QString()), me);
        QCoro::waitFor(earlier.fetchChats());
        QCoro::waitFor(earlier.fetchFolders());
        const bool cached = !earlier.store().chats(me).isEmpty();
        earlier.disconnect();
        return cached;
    }
    // prepareRestored() with `count` one-to-one chats (peer_0 …), each with
    // one message, already in the cache.
    bool prepareRestoredWithChats(int count) {
        if (!prepareRestored())
            return false;
        for (int i = 0; i < count; ++i) {
            const QString peer = seedPeer(QStringLiteral("peer_%1").arg(i), QStringLiteral("Peer %1").arg(i));
            post(directChat(peer), peer, QStringLiteral("Message %1").arg(i), false);
        }
        return cacheChatList();
    }
    void launch() {
        chat = std::make_unique<ChatService>(storePath());
        app = std::make_unique<BreloApp>(chat.get());
        QmlSetup::useApp(*app);
        engine = std::make_unique<QQmlEngine>();
        QmlSetup::prepareEngine(*engine);
    }
    // `beforeShown` may watch the window before its first frame.
    bool showScene(QSize size = {960, 680}, const std::function<void(QQuickWindow*)>& beforeShown = {}) {
        return QmlScreen::show(*engine, window, "RootScene { anchors.fill: parent }", size,
                               QStringLiteral("JourneyTest.qml"), beforeShown) != nullptr;
    }
    QString storePath() const { return env.path() + QStringLiteral("/chats.sqlite"); }

    // The root scene in a window of that size, with the main tabs shown.
    bool show(QSize size = {960, 680}) {
        if (!showScene(size))
            return false;
        return QTest::qWaitFor([this] { return item(QStringLiteral("mainTabView")) != nullptr; }, kPatienceMs);
    }

    // The application's own window (Main.qml), fitted to its screen and
    // shown as the executable does, with the main tabs in it.
    bool showMain() {
        window.reset();
        QQmlComponent component(engine.get(), QmlSetup::qmlUrl(QStringLiteral("Main.qml")));
        auto* created = qobject_cast<QQuickWindow*>(component.create());
        if (!created) {
            qWarning() << component.errors();
            return false;
        }
        window.reset(created);
        WindowFit::keepOnScreen(created);
        created->show();
        if (!QTest::qWaitForWindowExposed(created))
            return false;
        return QTest::qWaitFor([this] { return item(QStringLiteral("mainTabView")) != nullptr; }, kPatienceMs);
    }

    // The chat rows shown under the named item (the whole window when none
    // is given), top to bottom, by chat id.
    QStringList shownChatRows(const QString& within = {}) const {
        QList<QPair<qreal, QString>> rows;
        collectRows(within.isEmpty() ? (window ? window->contentItem() : nullptr) : item(within), rows);
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList ids;
        for (const auto& r : rows)
            ids << r.second;
        return ids;
    }

    // ---- The service's side -------------------------------------------------
    QString seedPeer(const QString& username, const QString& firstName, const QString& lastName = {}) {
        QJsonObject fields{{QStringLiteral("email"), username + QStringLiteral("@peer.test")},
                           {QStringLiteral("username"), username},
                           {QStringLiteral("first_name"), firstName}};
        if (!lastName.isEmpty())
            fields.insert(QStringLiteral("last_name"), lastName);
        return ChatControls::idOf(server.seedUser(fields));
    }
    QString directChat(const QString& peerId) {
        return ChatControls::idOf(ChatControls::createChat(server, QStringLiteral("private"), {me, peerId}));
    }
    QString groupChat(const QString& title, const QStringList& others) {
        return ChatControls::idOf(ChatControls::createChat(server, QStringLiteral("group"), QStringList{me} + others,
                                                           {{QStringLiteral("title"), title}}));
    }
    // A message stored by the service; with deliver, pushed to the members' sockets too.
    QString post(const QString& chatId, const QString& senderId, const QString& text, bool deliver = true,
                 const QJsonObject& extra = {}) {
        return ChatControls::idOf(ChatControls::postMessage(server, chatId, senderId, text, deliver, extra));
    }
    // A frame written to the signed-in user's sockets, as the service sends it.
    void pushFrame(const QJsonObject& frame) { ChatControls::push(server, me, frame); }
    // The chat as the service renders it for the signed-in user ({} when it
    // is not one of theirs any more): "archived_at", "muted_until", "pinned_at"...
    QJsonObject serviceChat(const QString& chatId) {
        const QJsonArray rows = server.control("POST", QStringLiteral("chats"), {{QStringLiteral("viewer"), me}})
                                    .value(QStringLiteral("chats"))
                                    .toArray();
        for (const QJsonValue& row : rows)
            if (row.toObject().value(QStringLiteral("id")).toString() == chatId)
                return row.toObject();
        return {};
    }
    // The signed-in user's contact list on the service, replaced.
    void setContacts(const QStringList& userIds) {
        QJsonArray list;
        for (const QString& id : userIds)
            list.append(QJsonObject{{QStringLiteral("user_id"), id}});
        server.control("POST", QStringLiteral("contacts"), {{QStringLiteral("user_id"), me}, {QStringLiteral("contacts"), list}});
    }
    // Another account signed in on this machine earlier: its tokens are
    // stored and it is listed in the account switcher. Returns its id.
    QString addSavedAccount(const QString& username, const QString& firstName) {
        const QJsonObject user = server.seedUser({{QStringLiteral("email"), username + QStringLiteral("@example.test")},
                                                  {QStringLiteral("username"), username},
                                                  {QStringLiteral("first_name"), firstName}});
        const QString id = ChatControls::idOf(user);
        const QJsonObject pair = server.issueTokens(id);
        APIClient::saveTokens(pair.value(QStringLiteral("access_token")).toString(),
                              pair.value(QStringLiteral("refresh_token")).toString(), id);
        if (const std::optional<BreloUser> record = BreloUser::fromJson(user))
            AccountManager::shared().addOrUpdate(*record);
        return id;
    }
    // Requests the service got, by method and exact path.
    int requests(const QByteArray& method, const QString& path) { return int(server.journal(method, path).size()); }

    // A file stored by the service (as an upload would leave it); its address
    // on the media host, as messages carry it.
    QString putFile(const QByteArray& bytes, const QString& mimeType) {
        const QJsonObject r = server.control("POST", QStringLiteral("put_file"),
                                             {{QStringLiteral("data_b64"), QString::fromLatin1(bytes.toBase64())},
                                              {QStringLiteral("mime_type"), mimeType}});
        return r.value(QStringLiteral("file_url")).toString();
    }

    // ---- The window ---------------------------------------------------------
    // The item of that name that is on screen (the same name can be a row of
    // several pages, or a pooled row), else the first of that name.
    QQuickItem* item(const QString& name) const {
        if (!window)
            return nullptr;
        // From the window's root: popups live in its overlay, beside the content.
        QQuickItem* root = window->contentItem();
        if (root->parentItem())
            root = root->parentItem();
        if (QQuickItem* shown = visibleIn(root, name))
            return shown;
        return QmlScreen::findItem(window.get(), name);
    }
    bool shown(const QString& name) const {
        QQuickItem* it = item(name);
        return it && it->isVisible() && it->opacity() > 0.01;
    }
    static QQuickItem* child(QQuickItem* root, const QString& name) {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem* c : root->childItems())
            if (QQuickItem* found = child(c, name))
                return found;
        return nullptr;
    }
    static QPoint centreOf(QQuickItem* target) {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    // The item's rectangle in the window.
    static QRectF sceneRect(QQuickItem* target) {
        return target ? target->mapRectToScene(QRectF(0, 0, target->width(), target->height())) : QRectF();
    }
    // Waits until the item has stayed where it is in the window for a few
    // frames' time, as a user sees it before aiming at it: a list that is
    // still positioning or a bar that is still sliding in moves its items.
    static bool waitStill(QQuickItem* target, int timeoutMs = kPatienceMs) {
        return QmlScreen::waitStill(target, timeoutMs);
    }
    // Where `local` of the item (its centre by default) is in the window once
    // the item is shown and still: where input aimed at it goes.
    static std::optional<QPoint> stillPoint(QQuickItem* target, std::optional<QPointF> local = {}) {
        return QmlScreen::pointWhenStill(target, local, kPatienceMs);
    }
    // The items drawn at a point of the window whose object name starts
    // with `prefix` (covered ones included: what lies under a bar or sheet).
    QList<QQuickItem*> itemsAt(QPoint at, const QString& prefix) const {
        QList<QQuickItem*> found;
        if (window)
            collectAt(window->contentItem(), at, prefix, found);
        return found;
    }
    // The items on screen whose object name starts with `prefix`.
    QList<QQuickItem*> shownItems(const QString& prefix) const {
        QList<QQuickItem*> found;
        if (window)
            collectShown(window->contentItem(), prefix, found);
        return found;
    }
    // The tab container's state: tabs, overlay stack.
    BreloTabContainer* tabs() const {
        QQuickItem* view = item(QStringLiteral("tabContainer"));
        return view ? view->property("container").value<BreloTabContainer*>() : nullptr;
    }
    int overlayCount() const {
        BreloTabContainer* t = tabs();
        return t ? t->overlayCount() : -1;
    }

    // Lets the window lay out and draw what changed, as it does before a user
    // can see it (and aim at it): positioners and layouts place their items
    // in the polish step before a frame.
    void drawFrame() { QmlScreen::drawFrame(window.get()); }
    // A click at a point of the window that belongs to no one item (an
    // empty spot, a place across items); an item is clicked with click().
    void clickAt(QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        drawFrame();
        QTest::mouseClick(window.get(), button, mods, at);
    }
    // A click at the centre of the item once it is shown and still, as a user
    // aims at it; false when the item is missing or never settles.
    bool click(QQuickItem* target, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return QmlScreen::clickWhenStill(target, button, mods, {}, kPatienceMs);
    }
    bool click(const QString& name, Qt::MouseButton button = Qt::LeftButton) { return click(item(name), button); }
    bool rightClick(QQuickItem* target) { return click(target, Qt::RightButton); }
    bool rightClick(const QString& name) { return click(item(name), Qt::RightButton); }
    void wheel(QPoint at, int angleDeltaY) {
        QWheelEvent e(QPointF(at), window->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, angleDeltaY), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        // Stamped on the clock of the test's mouse events, moved on by the
        // time since the last turn: a list reads the pace of the wheel from
        // its turns' times, as it does a user's (unstamped, a few turns in a
        // row stop moving it).
        static QElapsedTimer sinceLast;
        QTest::lastMouseTimestamp += sinceLast.isValid() ? int(std::max<qint64>(1, sinceLast.restart())) : 1;
        if (!sinceLast.isValid())
            sinceLast.start();
        e.setTimestamp(ulong(QTest::lastMouseTimestamp));
        QGuiApplication::sendEvent(window.get(), &e);
    }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(window.get(), Qt::Key(k), mods);
    }
    void type(const QString& text) {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::KeyAction::Click, window.get(), Qt::Key_unknown, c, Qt::NoModifier);
    }

    // The sign-in screen by keys alone: the address, Return, the code the
    // service sent, Return. False when a field did not come or take the keys.
    bool signInByKeys(const QString& email) {
        const auto focusedField = [this](const QString& name) {
            return shown(name) && window->activeFocusItem() && item(name)->isAncestorOf(window->activeFocusItem());
        };
        if (!QTest::qWaitFor([&] { return focusedField(QStringLiteral("emailField")); }, kPatienceMs))
            return false;
        type(email);
        key(Qt::Key_Return);
        if (!QTest::qWaitFor([&] { return focusedField(QStringLiteral("codeField")); }, kPatienceMs))
            return false;
        type(server.lastCode(email));
        key(Qt::Key_Return);
        return true;
    }

    // Saves <build>/screenshots/<name>-<language>.png once transitions settle.
    QImage grab(const QString& name, int settleMs = 600) {
        return QmlScreen::grab(window.get(), name + QLatin1Char('-') + L10n::shared().language(), settleMs);
    }

private:
    static void collectAt(QQuickItem* root, QPoint at, const QString& prefix, QList<QQuickItem*>& found) {
        if (!root || !root->isVisible())
            return;
        if (root->objectName().startsWith(prefix) && sceneRect(root).contains(at))
            found << root;
        for (QQuickItem* c : root->childItems())
            collectAt(c, at, prefix, found);
    }
    static void collectShown(QQuickItem* root, const QString& prefix, QList<QQuickItem*>& found) {
        if (!root || !root->isVisible() || root->opacity() <= 0.01)
            return;
        if (root->objectName().startsWith(prefix))
            found << root;
        for (QQuickItem* c : root->childItems())
            collectShown(c, prefix, found);
    }
    static void collectRows(QQuickItem* root, QList<QPair<qreal, QString>>& rows) {
        if (!root || !root->isVisible() || root->opacity() <= 0.01)
            return;
        static const QString prefix = QStringLiteral("chatRow_");
        if (root->objectName().startsWith(prefix)) {
            rows.append({root->mapToScene(QPointF(0, 0)).y(), root->objectName().mid(prefix.size())});
            return;
        }
        for (QQuickItem* c : root->childItems())
            collectRows(c, rows);
    }
    static QQuickItem* visibleIn(QQuickItem* root, const QString& name) {
        if (!root || !root->isVisible())
            return nullptr;
        if (root->objectName() == name)
            return root;
        for (QQuickItem* c : root->childItems())
            if (QQuickItem* found = visibleIn(c, name))
                return found;
        return nullptr;
    }
    QCoro::Task<bool> signIn(QString email, QString username) {
        AuthService* auth = app->authService();
        if (!(co_await auth->sendCode(email)).ok())
            co_return false;
        const auto verified = co_await auth->verifyCode(email, server.lastCode(email));
        if (!verified.ok())
            co_return false;
        if (verified.value())
            co_return (co_await auth->setUsername(username)).ok();
        co_return true;
    }
};
