#pragma once
#include <QtQml/qqmlregistration.h>

#include "platform/platformqml.h"
#include "settings/passcodemanager.h"
#include "settings/privacyprefs.h"

// The settings subsystem's shared services as singletons of the QML module
// "Brelo.Settings": the passcode lock and the privacy preferences. The
// module's view models and the colour arithmetic carry their QML
// declarations in their own headers.

struct PasscodeManagerForeign {
    Q_GADGET
    QML_FOREIGN(PasscodeManager)
    QML_NAMED_ELEMENT(PasscodeManager)
    QML_SINGLETON
public:
    static PasscodeManager* create(QQmlEngine*, QJSEngine*) {
        return PlatformQml::keepOwned(&PasscodeManager::shared());
    }
};

struct PrivacyPrefsForeign {
    Q_GADGET
    QML_FOREIGN(PrivacyPrefs)
    QML_NAMED_ELEMENT(PrivacyPrefs)
    QML_SINGLETON
public:
    static PrivacyPrefs* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&PrivacyPrefs::shared()); }
};
