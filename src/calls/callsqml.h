#pragma once
#include <QtQml/qqmlregistration.h>

#include "calls/callservice.h"
#include "platform/platformqml.h"

// The call service as the singleton "CallService" of the QML module
// "Brelo.Calls"; the call screens' text helper declares itself.
struct CallServiceForeign {
    Q_GADGET
    QML_FOREIGN(CallService)
    QML_NAMED_ELEMENT(CallService)
    QML_SINGLETON
public:
    static CallService* create(QQmlEngine*, QJSEngine*) { return PlatformQml::keepOwned(&CallService::shared()); }
};
