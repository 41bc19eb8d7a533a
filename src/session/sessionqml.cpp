#include "session/sessionqml.h"

#include <QPointer>

namespace {
QPointer<AuthService>& givenService() {
    static QPointer<AuthService> service;
    return service;
}
}  // namespace

void SessionQml::useAuthService(AuthService* service) { givenService() = service; }

AuthService* AuthServiceForeign::create(QQmlEngine*, QJSEngine*) {
    return PlatformQml::keepOwned(givenService().data());
}
