/*
 * Makes the settings classes available to QML under one import URI, version 1.0. Three long-lived
 * objects go in as singletons that QML shares with C++, the models as types QML can instantiate,
 * and one class as a bare type name. The call has to come before QML that imports these names is
 * loaded.
 */
#include "settings/settingsqml.h"

#include <QtQml/qqml.h>

#include "session/authservice.h"
#include "settings/appearanceviewmodel.h"
#include "settings/blockedusersmodel.h"
#include "settings/colorspectrum.h"
#include "settings/fingerprintreader.h"
#include "settings/languagelistmodel.h"
#include "settings/passcodeentrymodel.h"
#include "settings/passcodemanager.h"
#include "settings/passcodesettingsmodel.h"
#include "settings/privacyprefs.h"
#include "settings/privacyviewmodel.h"

namespace SettingsQml {
void registerTypes() {
    constexpr const char* uri = "Brelo.Core";
    // Static because the registration keeps the address, so the object must outlive this function.
    static ColorSpectrum spectrum;
    qmlRegisterSingletonInstance(uri, 1, 0, "PasscodeManager", &PasscodeManager::shared());
    qmlRegisterSingletonInstance(uri, 1, 0, "ColorSpectrum", &spectrum);
    qmlRegisterSingletonInstance(uri, 1, 0, "PrivacyPrefs", &PrivacyPrefs::shared());
    qmlRegisterType<PasscodeEntryModel>(uri, 1, 0, "PasscodeEntryModel");
    qmlRegisterType<PasscodeSettingsModel>(uri, 1, 0, "PasscodeSettingsModel");
    qmlRegisterType<PrivacyViewModel>(uri, 1, 0, "PrivacyViewModel");
    qmlRegisterType<PrivacyOptionModel>(uri, 1, 0, "PrivacyOptionModel");
    qmlRegisterType<BlockedUsersModel>(uri, 1, 0, "BlockedUsersModel");
    qmlRegisterType<AppearanceViewModel>(uri, 1, 0, "AppearanceViewModel");
    qmlRegisterType<LanguageListModel>(uri, 1, 0, "LanguageListModel");
    // Naming the type lets QML use its enums and properties; creating one there fails with this
    // message.
    qmlRegisterUncreatableType<FingerprintReader>(uri, 1, 0, "FingerprintReader",
                                                  QStringLiteral("The passcode manager owns the reader"));
}
}  // namespace SettingsQml
