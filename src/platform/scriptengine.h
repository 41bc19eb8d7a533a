#pragma once

// How the application's QML script engines run its scripts.
//
// The screens' scripts are bindings and small handlers; each runs a few times
// as rows and screens are made. Qt's engine compiles a function to machine
// code from its fourth call, and each compilation switches the protection of
// its code pages twice, which every thread of the process feels. On a start
// that compiled a few hundred functions the first frame came later, and a
// chat opened no faster for it: the engine interprets them all here.
//
// Qt takes the choice from its variable "QV4_FORCE_INTERPRETER" once, when
// the process's first script engine is made, for every engine after it. The
// variable is set only for that moment: the programs the application starts
// (a file's viewer, the browser) never inherit it.
namespace ScriptEngine {
// Before the first QML engine is made. Leaves the engine as the user set it
// through Qt's own variables ("QV4_FORCE_INTERPRETER",
// "QV4_JIT_CALL_THRESHOLD").
void configure();
// Right after the first QML engine has been made: what configure() put in
// the environment leaves it again (a variable the user set stays).
void engineMade();
}  // namespace ScriptEngine
