#include "platform/scriptengine.h"

#include <QByteArray>
#include <QtGlobal>

namespace ScriptEngine {
void configure() {
    if (qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER") || qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        return;
    qputenv("QV4_FORCE_INTERPRETER", QByteArrayLiteral("1"));
}
}  // namespace ScriptEngine
