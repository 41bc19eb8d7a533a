/*
 * Stores the application where BreloAppForeign::create() fetches it for QML.
 */
#include "app/shellqml.h"

void ShellQml::useApp(BreloApp* app) { PlatformQml::given<BreloApp>() = app; }
BreloApp* ShellQml::app() { return PlatformQml::given<BreloApp>().data(); }
