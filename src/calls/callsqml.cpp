/*
 * Hands QML the shared call service and one text helper, static so that it outlives this call.
 */
#include "calls/callsqml.h"

#include <QtQml/qqml.h>

#include "calls/callservice.h"
#include "calls/calltext.h"

namespace CallsQml {
void registerTypes() {
    static CallTextHelper text;
    qmlRegisterSingletonInstance("Brelo.Core", 1, 0, "CallService", &CallService::shared());
    qmlRegisterSingletonInstance("Brelo.Core", 1, 0, "CallText", &text);
}
}  // namespace CallsQml
