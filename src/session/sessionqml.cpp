/*
 * Keeps the session service in one slot that the QML singleton factory reads, so it must be set
 * first.
 */
#include "session/sessionqml.h"

void SessionQml::useAuthService(AuthService* service) { PlatformQml::given<AuthService>() = service; }

AuthService* AuthServiceForeign::create(QQmlEngine*, QJSEngine*) {
    return PlatformQml::keepOwned(PlatformQml::given<AuthService>().data());
}
