#pragma once
#include <QtQml/qqmlregistration.h>

#include "platform/platformqml.h"
#include "session/accountmanager.h"
#include "session/authservice.h"

// The session layer's services as singletons of the QML module
// "Brelo.Session": the signed-in session (`AuthService`, the application's
// own, handed over at start-up) and the saved accounts (`AccountManager`).
// The sign-in and account-switcher view models declare themselves.
namespace SessionQml {
// The session service every engine is given from now on.
void useAuthService(AuthService* service);
}  // namespace SessionQml

struct AuthServiceForeign {
    Q_GADGET
    QML_FOREIGN(AuthService)
    QML_NAMED_ELEMENT(AuthService)
    QML_SINGLETON
public:
    static AuthService* create(QQmlEngine*, QJSEngine*);
};

struct AccountManagerForeign {
    Q_GADGET
    QML_FOREIGN(AccountManager)
    QML_NAMED_ELEMENT(AccountManager)
    QML_SINGLETON
public:
    static AccountManager* create(QQmlEngine*, QJSEngine*) {
        return PlatformQml::keepOwned(&AccountManager::shared());
    }
};
