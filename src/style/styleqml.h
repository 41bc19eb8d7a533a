#pragma once
#include <QtQml/qqmlregistration.h>

#include "platform/platformqml.h"
#include "style/iconset.h"
#include "style/thememanager.h"

// The style layer's services as singletons of the QML module "Brelo.Style",
// beside its QML styles and controls: the user's colours (`ThemeManager`)
// and the icon set (`Icons`).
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
