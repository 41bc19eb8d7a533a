#include "app/appwiring.h"

#include <QCoroTask>
#include <QPointer>

#include "app/breloapp.h"
#include "app/notificationmanager.h"
#include "app/settingssync.h"
#include "app/shellchathooks.h"
#include "app/voippushmanager.h"
#include "chat_service/chatservice.h"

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

    // The sync must exist before any screen changes the theme.
    SettingsSync::shared();
    NotificationManager& notifications = NotificationManager::shared();
    notifications.setAppState(app.appState());
    notifications.bootstrap();
    VoIPPushManager::shared();

    QObject::connect(&app, &BreloApp::sessionStarted, &app, [] {
        readSettings();
        askPermission();
    });
    QObject::connect(&app, &BreloApp::accountSwitched, &app, [] { readSettings(); });
    QObject::connect(&app, &BreloApp::shownSignedIn, &app, [] { readSettingsThenAskPermission(); });
}
}  // namespace AppWiring
