/*
 * Sets an environment variable and later removes it; g_setHere tells engineMade() whether
 * configure() did so.
 */
#include "platform/scriptengine.h"

#include <QByteArray>
#include <QtGlobal>

namespace ScriptEngine {
namespace {
bool g_setHere = false;
}

void configure() {
    // A variable set to an empty value counts as set too.
    if (qEnvironmentVariableIsSet("QV4_FORCE_INTERPRETER") || qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        return;
    qputenv("QV4_FORCE_INTERPRETER", QByteArrayLiteral("1"));
    g_setHere = true;
}

void engineMade() {
    if (!g_setHere)
        return;
    qunsetenv("QV4_FORCE_INTERPRETER");
    g_setHere = false;
}
}  // namespace ScriptEngine
