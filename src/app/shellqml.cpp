#include "app/shellqml.h"

#include <QPointer>

namespace {
QPointer<BreloApp>& givenApp() {
    static QPointer<BreloApp> app;
    return app;
}
}  // namespace

void ShellQml::useApp(BreloApp* app) { givenApp() = app; }
BreloApp* ShellQml::app() { return givenApp().data(); }
