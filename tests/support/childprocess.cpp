#include "support/childprocess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ChildProcess {
void endWithTest(QProcess& process, std::function<void()> inChild) {
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test, inChild = std::move(inChild)] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have ended between the fork and the line above.
        if (::getppid() != test)
            ::_exit(127);
        if (inChild)
            inChild();
    });
}
}  // namespace ChildProcess
