#pragma once
#include <QString>

// What the media process may do, narrowed once it has started: it runs no
// program, starts no process, reaches no network and looks into no other
// process (a system-call filter); a call it may not make fails with an
// error instead of ending the process. Address space, open files and core
// dumps are limited by the application as it starts it (MediaProcess).
namespace Sandbox {
// False (and why) when the filter could not be installed.
bool narrow(QString* why = nullptr);
}  // namespace Sandbox
