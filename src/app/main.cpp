// The desktop application: one window per user. A start with a link while
// another instance runs hands the link over and ends.
#include <sys/prctl.h>

#include <QCommandLineParser>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

#include "app/appicon.h"
#include "app/appwiring.h"
#include "app/breloapp.h"
#include "app/fontsetup.h"
#include "platform/l10n.h"
#include "app/qmlsetup.h"
#include "app/singleinstance.h"
#include "app/windowfit.h"
#include "chat_service/chatservice.h"
#include "platform/log.h"
#include "platform/privatefiles.h"
#include "platform/scriptengine.h"

#include "brelo_qmlplugins.h"

namespace {
void showWindow(QQuickWindow* window) {
    if (window->visibility() == QWindow::Minimized || !window->isVisible())
        window->showNormal();
    window->raise();
    window->requestActivate();
}
}  // namespace

int main(int argc, char* argv[]) {
    // No other process of the user's may read or write this one's memory or
    // take its descriptors (/proc/<pid>/mem, ptrace, pidfd_getfd): the
    // media process, should a file take it over, least of all.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    QCoreApplication::setApplicationName(QStringLiteral("brelo"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brelo"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("brelo.app"));
    QGuiApplication::setDesktopFileName(QStringLiteral(BRELO_APP_ID));

    // Fonts first: Qt's font database reads fontconfig's configuration once.
    const QString fontDir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                            QStringLiteral("/brelo/fonts");
    FontSetup::configure(fontDir, L10n::initialLanguage(QLocale::system().uiLanguages()));

    // Modes left loose by earlier versions are tightened before anything is read.
    PrivateFiles::tightenAppFolders();

    QGuiApplication app(argc, argv);
    app.setApplicationDisplayName(QStringLiteral("Brelo"));
    AppIcon::applyToWindows();
    QFont font(FontSetup::uiFamily());
    font.setPixelSize(14);
    QGuiApplication::setFont(font);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brelo messenger"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("link"), QStringLiteral("A profile link to open (brelo-user://<id>)."),
                                 QStringLiteral("[link...]"));
    parser.process(app);
    const QStringList links = parser.positionalArguments();

    SingleInstance instance;
    if (instance.sendToRunning(links))
        return 0;
    instance.listen();
    ScriptEngine::configure();

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    ChatService chatService;
    BreloApp breloApp(&chatService);
    AppWiring::connect(breloApp, chatService);
    QmlSetup::useApp(breloApp);

    QQmlEngine engine;
    // Qt has read the script engine setting: the programs the app starts do not inherit it.
    ScriptEngine::engineMade();
    QmlSetup::prepareEngine(engine);
    const std::unique_ptr<QQuickWindow> shown = QmlSetup::loadWindow(engine, QStringLiteral("Main.qml"));
    if (!shown)
        return 1;
    QQuickWindow* window = shown.get();
    // Never larger than the screen it opens on, nor its minimum; shown then.
    WindowFit::keepOnScreen(window);
    window->show();

    // Minimised or hidden is the background; shown again is the foreground.
    QObject::connect(window, &QWindow::visibilityChanged, &breloApp,
                     [&breloApp](QWindow::Visibility v) { breloApp.windowVisibilityChanged(int(v)); });
    breloApp.windowVisibilityChanged(int(window->visibility()));

    QObject::connect(&instance, &SingleInstance::activationRequested, window, [window] { showWindow(window); });
    QObject::connect(&instance, &SingleInstance::linkReceived, &breloApp, [&breloApp](const QString& link) {
        if (!breloApp.openLink(link))
            Log::ui().error(QStringLiteral("SingleInstance: not a link, dropped"));
    });
    for (const QString& link : links)
        if (!breloApp.openLink(link))
            Log::ui().error(QStringLiteral("Start: not a link, ignored"));

    // Quitting (Ctrl+Q, the last window closed) ends a running call first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &chatService,
                     [&chatService] { AppWiring::endCallBeforeQuit(chatService); });
    return app.exec();
}
