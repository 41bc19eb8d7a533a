#pragma once
// The Qt Quick side of the application's wiring, shared by the application
// and the screen tests. Header only: the core library builds without Qt Quick.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <memory>

#include "app/brelotabcontainer.h"
#include "app/lockcurtain.h"
#include "app/maintabviewmodel.h"
#include "app/screenstack.h"
#include "app/shellqml.h"
#include "app/uikitnavigator.h"
#include "calls/callsqml.h"
#include "chat_service/chatqml.h"
#include "chat_service/chatservice.h"
#include "contacts/contactsqml.h"
#include "conversation/conversationattachments.h"
#include "conversation/conversationqml.h"
#include "media/mediaqml.h"
#include "platform/l10n.h"
#include "platform/platformqml.h"
#include "platform/qmlnetwork.h"
#include "session/accountswitcherviewmodel.h"
#include "session/authviewmodel.h"
#include "session/sessionqml.h"
#include "settings/settingsqml.h"
#include "style/iconprovider.h"
#include "style/styleqml.h"
#include "style/thememanager.h"

namespace QmlSetup {

// Hands the application's services to QML: the singletons of the modules
// (BreloApp, AppState, AuthService, ChatEngine, the conversation's chat
// engine) answer with `app`'s from now on. Before the first screen loads; the
// types themselves come with each module.
inline void useApp(BreloApp& app) {
    ShellQml::useApp(&app);
    PlatformQml::given<AppState>() = app.appState();
    SessionQml::useAuthService(app.authService());
    // Screens open chats of the application's chat engine.
    auto* chatService = qobject_cast<ChatService*>(app.chatService());
    ConversationQml::useChatService(chatService);
    // Its message lists take the theme's accent: the saved one now, then each change.
    ThemeManager* theme = app.themeManager();
    ConversationQml::shared().setAccent(theme->accent());
    QObject::connect(theme, &ThemeManager::accentChanged, &app,
                     [theme] { ConversationQml::shared().setAccent(theme->accent()); });
    // Forwards of one's own messages carry one's display name.
    ConversationAttachments::setAuthService(app.authService());
}

inline void prepareEngine(QQmlEngine& engine) {
    // Pictures loaded by QML trust the build's CA and follow the media-host
    // rewriting, like every other request of the client.
    static QmlNetworkFactory factory;
    engine.setNetworkAccessManagerFactory(&factory);
    // Qt's modules are looked up in Qt's folder before the application's own
    // resources: every lookup in the resources walks all of their trees, and
    // the engine tries several names per module.
    QStringList paths = engine.importPathList();
    paths.removeAll(QStringLiteral("qrc:/qt-project.org/imports"));
    paths.append(QStringLiteral("qrc:/"));
    engine.setImportPathList(paths);
    engine.addImageProvider(QStringLiteral("icons"), new IconProvider);
    ConversationQml::prepareEngine(engine);
    // qsTrId texts follow a language change without a reload.
    L10n::shared().retranslateOnChange(&engine);
}

// Where the module "Brelo" keeps its files.
inline QUrl qmlUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/Brelo/") + file); }

// The window `file` of the module "Brelo" declares, made by `engine`, or null
// (its errors printed) when it cannot be made. Qt.quit() and Qt.exit() end the
// application. A plain engine: Qt's application engine would also resolve
// every file through a file selector, which the screens do not use.
inline std::unique_ptr<QQuickWindow> loadWindow(QQmlEngine& engine, const QString& file) {
    QObject::connect(&engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&engine, &QQmlEngine::exit, QCoreApplication::instance(), &QCoreApplication::exit,
                     Qt::QueuedConnection);
    QQmlComponent component(&engine, qmlUrl(file));
    std::unique_ptr<QObject> root(component.create());
    const QList<QQmlError> errors = component.errors();
    for (const QQmlError& error : errors)
        qWarning().noquote() << error.toString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (!window)
        return nullptr;
    root.release();
    // Delegates and loaders made asynchronously are made between the
    // window's frames, as in a view.
    if (!engine.incubationController())
        engine.setIncubationController(window->incubationController());
    return std::unique_ptr<QQuickWindow>(window);
}

}  // namespace QmlSetup
