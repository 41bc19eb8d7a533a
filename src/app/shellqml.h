#pragma once
#include <QtQml/qqmlregistration.h>

#include "app/breloapp.h"
#include "platform/platformqml.h"

// The shell's service as a singleton of the QML module "Brelo": the
// application object (handed over at start-up, see QmlSetup::useApp). What
// the features need of it is handed to lower modules there: its state
// (`AppState`, Brelo.Platform) and its chat engine (`ChatEngine`, Brelo.Chat).
// The theme and the icon set are Brelo.Style's. The shell's other types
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
