#pragma once
// The Qt Quick side of the application's wiring, shared by the application
// and the screen tests. Header only: the core library builds without Qt Quick.
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqml.h>

#include "app/appstate.h"
#include "app/breloapp.h"
#include "app/brelotabcontainer.h"
#include "app/iconprovider.h"
#include "app/iconset.h"
#include "app/lockcurtain.h"
#include "platform/filedialogs.h"
#include "platform/qmlnetwork.h"
#include "platform/l10n.h"
#include "app/maintabviewmodel.h"
#include "app/screenstack.h"
#include "app/thememanager.h"
#include "app/uikitnavigator.h"
#include "chat_service/chatservice.h"
#include "conversation/conversationattachments.h"
#include "conversation/conversationqml.h"
#include "media/mediaqml.h"
#include "chat_list/chatlistqml.h"
#include "calls/callsqml.h"
#include "contacts/contactsqml.h"
#include "folders/foldersqml.h"
#include "profiles/profilesqml.h"
#include "session/accountmanager.h"
#include "session/accountswitcherviewmodel.h"
#include "session/authservice.h"
#include "session/authviewmodel.h"
#include "settings/settingsqml.h"

namespace QmlSetup {

inline constexpr const char* kCoreUri = "Brelo.Core";

// The services of `app` and the view-model types as the QML module
// "Brelo.Core". Once per process, before the first screen loads.
inline void registerTypes(BreloApp& app) {
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "BreloApp", &app);
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "AuthService", app.authService());
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "AccountManager", app.accountManager());
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "ThemeManager", app.themeManager());
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "L10n", app.l10n());
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "AppState", app.appState());
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "Icons", &IconSet::shared());
    qmlRegisterSingletonInstance(kCoreUri, 1, 0, "FileDialogs", &FileDialogs::shared());
    qmlRegisterType<AuthViewModel>(kCoreUri, 1, 0, "AuthViewModel");
    qmlRegisterType<AccountSwitcherViewModel>(kCoreUri, 1, 0, "AccountSwitcherViewModel");
    qmlRegisterType<MainTabViewModel>(kCoreUri, 1, 0, "MainTabViewModel");
    qmlRegisterType<BreloTabContainer>(kCoreUri, 1, 0, "BreloTabContainer");
    qmlRegisterType<UIKitNavigator>(kCoreUri, 1, 0, "UIKitNavigator");
    qmlRegisterType<LockCurtain>(kCoreUri, 1, 0, "LockCurtain");
    qmlRegisterUncreatableType<ScreenStack>(kCoreUri, 1, 0, "ScreenStack",
                                            QStringLiteral("Stacks belong to the tab container"));
    qmlRegisterUncreatableType<StackedScreen>(kCoreUri, 1, 0, "StackedScreen",
                                              QStringLiteral("Screens are pushed through a navigator"));
    MediaQml::registerTypes();
    SettingsQml::registerTypes();
    ChatListQml::registerTypes();
    FoldersQml::registerTypes();
    CallsQml::registerTypes();
    // The conversation screen opens chats of the application's chat engine.
    ConversationQml::registerTypes(qobject_cast<ChatService*>(app.chatService()));
    // Forwards of one's own messages carry one's display name.
    ConversationAttachments::setAuthService(app.authService());
    ContactsQml::registerTypes();
    ProfilesQml::registerTypes();
}

inline void prepareEngine(QQmlEngine& engine) {
    // Pictures loaded by QML trust the build's CA and follow the media-host
    // rewriting, like every other request of the client.
    static QmlNetworkFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.addImageProvider(QStringLiteral("icons"), new IconProvider);
    // Screens inside the main tabs find their navigator under this name in
    // their context; everywhere else it is null.
    engine.rootContext()->setContextProperty(QStringLiteral("uikitNavigator"), static_cast<QObject*>(nullptr));
    ConversationQml::prepareEngine(engine);
    // qsTrId texts follow a language change without a reload.
    L10n::shared().retranslateOnChange(&engine);
}

// Where the module "Brelo" keeps its files.
inline QUrl qmlUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/Brelo/") + file); }

}  // namespace QmlSetup
