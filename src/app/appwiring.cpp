#include "app/appwiring.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <memory>

#include "app/breloapp.h"
#include "calls/callservice.h"
#include "contacts/contactsstore.h"
#include "app/notificationmanager.h"
#include "app/settingssync.h"
#include "app/shellchathooks.h"
#include "app/voippushmanager.h"
#include "chat_service/chatservice.h"
#include "platform/filedialogs.h"
#include "settings/privacyprefs.h"

namespace {
QCoro::Task<> readSettingsThenAskPermission() {
    co_await SettingsSync::shared().fetchAndApplySettings();
    co_await NotificationManager::shared().requestAuthorization();
}

QCoro::Task<> readSettings() { co_await SettingsSync::shared().fetchAndApplySettings(); }

QCoro::Task<> askPermission() { co_await NotificationManager::shared().requestAuthorization(); }
}  // namespace

namespace AppWiring {
void connect(BreloApp& app, ChatService& chatService) {
    chatService.setNotifier(&ShellChatHooks::notifier());
    chatService.setFeedback(&ShellChatHooks::feedback());
    LiveChatViewModel::setNotifications(&ShellChatHooks::conversationNotifications());

    // The sync must exist before any screen changes the theme.
    SettingsSync::shared();
    NotificationManager& notifications = NotificationManager::shared();
    notifications.setAppState(app.appState());
    // Whether notifications are allowed is asked once the window is on screen:
    // reaching the session bus waits for Qt's bus thread.
    if (app.wasShown())
        notifications.bootstrap();
    else
        QObject::connect(&app, &BreloApp::firstShown, &notifications, &NotificationManager::bootstrap);
    VoIPPushManager::shared();
    // Under the passcode lock notifications name neither sender nor text, nor
    // while it is not known yet whether the lock is on.
    const auto hideUnderLock = [&app, &notifications] {
        notifications.setHidesContent(app.lockOverlayVisible() || app.lockPending());
    };
    QObject::connect(&app, &BreloApp::lockedChanged, &notifications, hideUnderLock);
    hideUnderLock();
    // Nor is anything picked in a file dialog left open across the lock sent.
    FileDialogs::setLockedQuery([app = QPointer<BreloApp>(&app)] { return app && app->lockOverlayVisible(); });
    // A click on a message's notification opens its chat.
    QObject::connect(&notifications, &NotificationManager::openChatRequested, app.appState(),
                     &AppState::requestOpenChat);

    // Calls: the call service receives the socket's call events whenever the
    // main tabs are up, and a running call ends before its session does.
    CallService& calls = CallService::shared();
    QPointer<ChatService> chat(&chatService);
    auto tabsUp = std::make_shared<bool>(false);
    const auto attachCalls = [&app, &calls, chat, tabsUp](bool always) {
        const bool up = app.rootContent() == BreloApp::RootContent::MainTabs;
        const bool appeared = up && !*tabsUp;
        *tabsUp = up;
        if (chat && up && (appeared || always))
            calls.attach(chat);
    };
    QObject::connect(&app, &BreloApp::rootContentChanged, &calls, [attachCalls] { attachCalls(false); });
    QObject::connect(&app, &BreloApp::accountSwitched, &calls, [attachCalls] { attachCalls(true); });
    attachCalls(false);
    QObject::connect(&app, &BreloApp::sessionWillChange, &calls, [&calls] {
        if (calls.hasActiveCall())
            calls.endForSessionChange();
    });

    // Privacy choices an earlier run (or the account before a switch) could
    // not hand to the service go out as its session starts; the settings
    // read leaves them alone.
    QObject::connect(&app, &BreloApp::sessionStarted, &app, [] {
        PrivacyPrefs::shared().resumePending();
        readSettings();
        // Each session loads and syncs the account's contacts; the store
        // follows account switches and sign-outs by itself.
        ContactsStore& contacts = ContactsStore::shared();
        contacts.load();
        contacts.syncFromServer();
        askPermission();
    });
    QObject::connect(&app, &BreloApp::accountSwitched, &app, [] {
        PrivacyPrefs::shared().resumePending();
        readSettings();
    });
    QObject::connect(&app, &BreloApp::shownSignedIn, &app, [] { readSettingsThenAskPermission(); });
}

void endCallBeforeQuit(ChatService& chatService, int boundMs) {
    CallService& calls = CallService::shared();
    if (!calls.hasActiveCall())
        return;
    QElapsedTimer waited;
    waited.start();
    calls.performEnd(true);
    // The frame is in the chat socket's buffers: the socket closes behind it,
    // and once the service has answered the close it has read the frame.
    QPointer<QWebSocket> socket;
    for (QWebSocket* s : chatService.findChildren<QWebSocket*>(Qt::FindDirectChildrenOnly))
        if (s->state() == QAbstractSocket::ConnectedState)
            socket = s;
    if (!socket)
        return;
    QEventLoop loop;
    QObject::connect(socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::max<qint64>(0, boundMs - waited.elapsed()), &loop, &QEventLoop::quit);
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}
}  // namespace AppWiring
