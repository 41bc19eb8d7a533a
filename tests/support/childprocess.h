#pragma once
#include <QProcess>
#include <functional>

// Programs a test starts (the test service, a sound server, a bus, a peer)
// end with the test, however it ends: a failed check, a crash, or ctest's
// kill at its timeout, where no destructor runs. Call before start(); the
// process is killed when the thread that starts it ends, so start it from
// the test's main thread. Replaces a child modifier set earlier: `inChild`,
// if given, runs in the child after this one's work, before the program.
namespace ChildProcess {
void endWithTest(QProcess& process, std::function<void()> inChild = {});
}  // namespace ChildProcess
