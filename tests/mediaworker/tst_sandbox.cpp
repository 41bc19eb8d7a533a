// What the media process may do once its filter is on: threads, files it is
// handed, the sound server's local socket; no program run, no process
// started, no network. Each case runs in a child of its own, so the filter
// never lands on the test itself.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <cerrno>
#include <thread>

#include "mediaworker/sandbox.h"

namespace {
// Runs `what` in a forked child under the filter; its exit status.
template <typename Fn>
int underFilter(Fn what) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!Sandbox::narrow())
            ::_exit(100);
        ::_exit(what());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}
}  // namespace

class TestSandbox : public QObject {
    Q_OBJECT
private slots:
    void whatTheMediaProcessMayDo_data() {
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("start a thread") << 0 << true;
        QTest::newRow("open a local socket (the sound server)") << 1 << true;
        QTest::newRow("open a file") << 2 << true;
        QTest::newRow("run a program") << 3 << false;
        QTest::newRow("start a process") << 4 << false;
        QTest::newRow("open an internet socket") << 5 << false;
        QTest::newRow("open an IPv6 socket") << 6 << false;
    }
    void whatTheMediaProcessMayDo() {
        QFETCH(int, call);
        QFETCH(bool, allowed);
        const int status = underFilter([call]() -> int {
            switch (call) {
            case 0: {
                bool ran = false;
                std::thread t([&ran] { ran = true; });
                t.join();
                return ran ? 0 : 1;
            }
            case 1: {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                return fd >= 0 ? 0 : 1;
            }
            case 2:
                return ::access("/proc/self/status", R_OK) == 0 ? 0 : 1;
            case 3: {
                char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
                ::execv("/bin/true", argv);
                return errno == EPERM ? 1 : 2;  // still here: refused
            }
            case 4: {
                const pid_t pid = ::fork();
                if (pid == 0)
                    ::_exit(0);
                return pid < 0 && errno == EPERM ? 1 : 0;
            }
            case 5:
                return ::socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : (errno == EPERM ? 1 : 2);
            default:
                return ::socket(AF_INET6, SOCK_DGRAM, 0) >= 0 ? 0 : (errno == EPERM ? 1 : 2);
            }
        });
        QCOMPARE(status, allowed ? 0 : 1);
    }
};

QTEST_APPLESS_MAIN(TestSandbox)
#include "tst_sandbox.moc"
