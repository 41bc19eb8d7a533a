#pragma once
#include <QtQml/qqmlregistration.h>

#include "app/appstate.h"
#include "app/breloapp.h"
#include "app/iconset.h"
#include "app/thememanager.h"
#include "platform/platformqml.h"

// The shell's services as singletons of the QML module "Brelo": the
// application object and its state (handed over at start-up, see
// QmlSetup::useApp), the theme and the icon set. The shell's other types
// (tab container, stacks, navigator, lock curtain, main tab view model)
// carry their QML declarations in their own headers.
namespace ShellQml {
// The application every engine is given from now on.
void useApp(BreloApp* app);
BreloApp* app();
}  // namespace ShellQml

struct BreloAppForeign {
    Q_GADGET
    QML_FOREIGN(BreloApp)
    QML_NAMED_ELEMENT(BreloApp)
    QML_SINGLETON
public:
    static BreloApp* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(ShellQml::app()); }
};

struct AppStateForeign {
    Q_GADGET
    QML_FOREIGN(AppState)
    QML_NAMED_ELEMENT(AppState)
    QML_SINGLETON
public:
    static AppState* create(QQmlEngine*, QJSEngine*) {
        return PlatformQml::keepOwned(ShellQml::app() ? ShellQml::app()->appState() : nullptr);
    }
};

struct ThemeManagerForeign {
    Q_GADGET
    QML_FOREIGN(ThemeManager)
    QML_NAMED_ELEMENT(ThemeManager)
    QML_SINGLETON
public:
    static ThemeManager* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&ThemeManager::shared()); }
};

struct IconsForeign {
    Q_GADGET
    QML_FOREIGN(IconSet)
    QML_NAMED_ELEMENT(Icons)
    QML_SINGLETON
public:
    static IconSet* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&IconSet::shared()); }
};
