/*
 * Serves the icon from compiled-in resources, registered on first use.
 */
#include "app/appicon.h"

#include <QGuiApplication>

// Q_INIT_RESOURCE must not be used inside a namespace, hence this global function.
static void initAppIcon() { Q_INIT_RESOURCE(appicon); }

namespace AppIcon {
QString resourcePath() {
    static const bool registered = (initAppIcon(), true);
    Q_UNUSED(registered);
    return QStringLiteral(":/appicon/brelo.svg");
}

QIcon icon() { return QIcon(resourcePath()); }

void applyToWindows() { QGuiApplication::setWindowIcon(icon()); }
}  // namespace AppIcon
