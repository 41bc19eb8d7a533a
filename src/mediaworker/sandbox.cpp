#include "mediaworker/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Said on standard error (the window's log) for a layer the kernel refused.
void say(const std::string& layer, const std::string& why) {
    const std::string line = "brelo-media: runs without " + layer + " (" + why + ")\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

std::string failed(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

int writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const bool whole = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int error = whole ? 0 : errno;
    ::close(fd);
    return error;
}

// Whether the process is in a mount namespace of its own, owned by a user
// namespace in which it may mount (or privileged): its root is made anew.
bool g_ownMounts = false;

void closeDescriptorsAboveSocket() {
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) == 0)
        return;
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 4; fd < (most > 0 ? most : 1024); ++fd)
        ::close(int(fd));
}

// The process outside the pid namespace: waits for the media process and
// ends as it ended, so the window tells a crash from running out of memory
// as before. It holds nothing of the work: not even the socket.
[[noreturn]] void endAsItEnds(pid_t worker) {
    ::close(3);
    int status = 0;
    while (::waitpid(worker, &status, 0) < 0) {
        if (errno != EINTR)
            ::_exit(1);
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        ::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

void enterNamespaces() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    int flags = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC;
    if (::unshare(flags) != 0) {
        const int error = errno;
        // Privileged where user namespaces are off: the others still.
        flags &= ~CLONE_NEWUSER;
        if (::unshare(flags) != 0) {
            say("namespaces of its own", failed("unshare", error));
            return;
        }
        say("a user namespace of its own", failed("unshare", error));
    } else {
        // The same user inside as outside: files keep their owners.
        (void)writeFile("/proc/self/setgroups", "deny");
        int error = writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        if (error == 0)
            error = writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
        if (error != 0)
            say("its user mapped in its user namespace", failed("uid_map", error));
    }
    g_ownMounts = true;

    // Only a child enters the new pid namespace (as its first process).
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) {
        say("a pid namespace of its own", failed("pipe", errno));
        return;
    }
    const pid_t worker = ::fork();
    if (worker < 0) {
        say("a pid namespace of its own", failed("fork", errno));
        ::close(alive[0]);
        ::close(alive[1]);
        return;
    }
    if (worker > 0) {
        ::close(alive[0]);
        endAsItEnds(worker);
    }
    ::close(alive[1]);
    // Ends with the process outside, which ends with the window; gone
    // already if that one ended before this was set.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd parent{alive[0], POLLIN, 0};
    if (::poll(&parent, 1, 0) != 0)
        ::_exit(1);
    ::close(alive[0]);
}

// What the media process reads once it works: the libraries and GStreamer's
// plugins (loaded as files need them), and the loader's cache.
std::vector<std::string> readablePaths() {
    std::vector<std::string> paths = {"/usr/lib", "/usr/lib64", "/usr/lib32", "/usr/libx32", "/usr/local/lib",
                                      "/lib",     "/lib64",     "/lib32",     "/libx32",     "/etc/ld.so.cache",
                                      // Debian's choices between libraries (BLAS, say) are links there.
                                      "/etc/alternatives"};
    for (const char* variable :
         {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"}) {
        const char* value = std::getenv(variable);
        for (std::string rest = value ? value : ""; !rest.empty();) {
            const size_t colon = rest.find(':');
            const std::string path = rest.substr(0, colon);
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
            if (path.size() > 1 && path[0] == '/')
                paths.push_back(path);
        }
    }
    // Only the outermost of nested paths.
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        bool within = false;
        for (const std::string& other : paths)
            within = within || (other != path && path.compare(0, other.size(), other) == 0 &&
                                 path.size() > other.size() && path[other.size()] == '/');
        bool twice = false;
        for (const std::string& kept : out)
            twice = twice || kept == path;
        if (!within && !twice)
            out.push_back(path);
    }
    return out;
}

int makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return errno;
    return 0;
}

// A root of its own: an empty, read-only file system holding only
// readablePaths(), each bound read-only from the real one. The user's files,
// other processes (no /proc), devices and every socket on the file system
// (the session bus, the display, the sound server) are not there.
bool ownRoot(std::string* why) {
    auto fail = [why](const char* call) {
        *why = failed(call, errno);
        return false;
    };
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("mount");
    struct Entry {
        std::string path;
        int tree = -1;
        std::string link;
        bool file = false;
    };
    std::vector<Entry> entries;
    struct Closer {
        std::vector<Entry>& entries;
        ~Closer() {
            for (const Entry& e : entries)
                if (e.tree >= 0)
                    ::close(e.tree);
        }
    } closer{entries};
    // Copies of the trees are taken before anything is mounted over them.
    for (const std::string& path : readablePaths()) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        Entry entry{path, -1, {}, false};
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            if (n <= 0 || size_t(n) >= sizeof target)
                continue;
            entry.link.assign(target, size_t(n));
        } else {
            entry.file = !S_ISDIR(st.st_mode);
            entry.tree = ::open_tree(AT_FDCWD, path.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
            if (entry.tree < 0)
                return fail("open_tree");
            mount_attr readOnly{};
            readOnly.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
            if (::mount_setattr(entry.tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &readOnly, sizeof readOnly) != 0) {
                ::close(entry.tree);
                return fail("mount_setattr");
            }
        }
        entries.push_back(std::move(entry));
    }
    // The new root is built where /tmp was, in this namespace only.
    const std::string base = "/tmp";
    if (::mount("tmpfs", base.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755,size=64k,nr_inodes=256") != 0)
        return fail("mount tmpfs");
    for (const Entry& entry : entries) {
        const std::string target = base + entry.path;
        if (const int error = makeParents(target); error != 0) {
            errno = error;
            return fail("mkdir");
        }
        if (!entry.link.empty()) {
            if (::symlink(entry.link.c_str(), target.c_str()) != 0)
                return fail("symlink");
            continue;
        }
        if (entry.file) {
            const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0)
                return fail("open");
            ::close(fd);
        } else if (::mkdir(target.c_str(), 0755) != 0) {
            return fail("mkdir");
        }
        if (::move_mount(entry.tree, "", AT_FDCWD, target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
            return fail("move_mount");
    }
    const std::string old = base + "/.old";
    if (::mkdir(old.c_str(), 0700) != 0)
        return fail("mkdir");
    if (::syscall(SYS_pivot_root, base.c_str(), old.c_str()) != 0)
        return fail("pivot_root");
    if (::chdir("/") != 0)
        return fail("chdir");
    if (::umount2("/.old", MNT_DETACH) != 0)
        return fail("umount");
    ::rmdir("/.old");
    mount_attr readOnly{};
    readOnly.attr_set = MOUNT_ATTR_RDONLY;
    if (::mount_setattr(AT_FDCWD, "/", 0, &readOnly, sizeof readOnly) != 0)
        return fail("mount_setattr");
    return true;
}

int threadCount() {
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

// Every capability, also those of a process started by root: none held,
// none to be had again (the bounding set, the ambient set), and root's
// special treatment switched off and locked.
bool dropCapabilities(std::string* why) {
    (void)::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                         SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED |
                                         SECBIT_NO_CAP_AMBIENT_RAISE | SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED);
    // Without the capability to drop them (an ordinary user outside a user
    // namespace) the bounding set stays: it bounds only what a program run
    // could gain, and none is run.
    for (int cap = 0; cap < 64 && ::prctl(PR_CAPBSET_READ, cap) >= 0; ++cap)
        (void)::prctl(PR_CAPBSET_DROP, cap);
    (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (::syscall(SYS_capset, &header, none) != 0) {
        *why = failed("capset", errno);
        return false;
    }
    __user_cap_data_struct held[2]{};
    if (::syscall(SYS_capget, &header, held) != 0 || held[0].effective || held[0].permitted || held[0].inheritable ||
        held[1].effective || held[1].permitted || held[1].inheritable) {
        *why = "capabilities still held";
        return false;
    }
    return true;
}

// Landlock, as far as the running kernel has it (its ABI version): the
// rights a version knows are all handled, and only reading is granted,
// beneath readablePaths(). The flags of later versions than this system's
// headers know are spelled here.
constexpr uint64_t kFsVersion1 = (1ULL << 13) - 1;  // executing, writing, reading, making and removing
constexpr uint64_t kFsRefer = 1ULL << 13;            // version 2
constexpr uint64_t kFsTruncate = 1ULL << 14;         // version 3
constexpr uint64_t kFsIoctlDev = 1ULL << 15;         // version 5
constexpr uint64_t kNetBindTcp = 1ULL << 0;          // version 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // version 6
constexpr uint64_t kScopeSignal = 1ULL << 1;
struct RulesetAttr {
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0;
    uint64_t scoped = 0;
};

void landlock(int threads) {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        say("Landlock", failed("landlock_create_ruleset", errno));
        return;
    }
    RulesetAttr attr;
    attr.handledAccessFs = kFsVersion1 | (abi >= 2 ? kFsRefer : 0) | (abi >= 3 ? kFsTruncate : 0) |
                           (abi >= 5 ? kFsIoctlDev : 0);
    if (abi >= 4)
        attr.handledAccessNet = kNetBindTcp | kNetConnectTcp;
    if (abi >= 6)
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
    const size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0U));
    if (ruleset < 0) {
        say("Landlock", failed("landlock_create_ruleset", errno));
        return;
    }
    for (const std::string& path : readablePaths()) {
        const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        landlock_path_beneath_attr beneath{};
        beneath.parent_fd = fd;
        beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
            beneath.allowed_access |= LANDLOCK_ACCESS_FS_READ_DIR;
        (void)::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0U);
        ::close(fd);
    }
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0;
    const int error = errno;
    ::close(ruleset);
    if (!restricted) {
        say("Landlock", failed("landlock_restrict_self", error));
        return;
    }
    const std::string version = "its Landlock is version " + std::to_string(abi);
    if (abi < 4)
        say("Landlock's network rules", version);
    if (abi < 6)
        say("Landlock's scoping of signals and abstract sockets", version);
    // Landlock holds for the thread that asks and the threads it starts
    // later: none may run already.
    if (threads != 1)
        say("Landlock on every thread", std::to_string(threads) + " threads ran before it");
}

// The system-call filter: what decoding needs, nothing else. A call not
// named fails with ENOSYS (probes fall back as on an older kernel); the
// ways out named below fail with EPERM.
bool filter(std::string* why) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ERRNO(ENOSYS));
    if (!ctx) {
        *why = "seccomp_init failed";
        return false;
    }
    int rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);  // every thread, not only this one
    auto allow = [&](const char* name) {
        const int call = seccomp_syscall_resolve_name(name);
        if (rc >= 0 && call != __NR_SCMP_ERROR)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    };
    for (const char* name : {
             // Files: the file system confines them (nothing writable,
             // nothing readable but libraries); descriptors it holds.
             "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "preadv2", "pwritev", "pwritev2",
             "lseek", "close", "close_range", "open", "openat", "stat", "fstat", "lstat", "newfstatat", "statx",
             "statfs", "fstatfs", "access", "faccessat", "faccessat2", "readlink", "readlinkat", "getdents",
             "getdents64", "getcwd", "chdir", "fchdir", "umask", "dup", "dup2", "dup3", "pipe", "pipe2",
             "eventfd", "eventfd2", "fadvise64",
             // Waiting.
             "poll", "ppoll", "select", "pselect6", "epoll_create", "epoll_create1", "epoll_ctl", "epoll_wait",
             "epoll_pwait", "epoll_pwait2", "timerfd_create", "timerfd_settime", "timerfd_gettime",
             // Its socket to the window (and the pairs GStreamer makes for itself).
             "recvmsg", "sendmsg", "recvfrom", "sendto", "recvmmsg", "sendmmsg", "shutdown", "getsockopt",
             "getsockname", "getpeername",
             // Memory.
             "brk", "mmap", "munmap", "mprotect", "mremap", "madvise", "msync", "mincore", "membarrier", "mlock",
             "mlock2", "munlock",
             // Threads.
             "futex", "futex_waitv", "set_robust_list", "rseq", "set_tid_address", "sched_yield",
             "sched_getaffinity", "sched_get_priority_max", "sched_get_priority_min", "sched_getparam",
             "sched_getscheduler", "getpriority",
             // Signals to itself.
             "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigpending", "rt_sigtimedwait", "rt_sigsuspend",
             "sigaltstack", "restart_syscall",
             // Time.
             "clock_gettime", "clock_getres", "gettimeofday", "time", "clock_nanosleep", "nanosleep", "times",
             "getitimer", "setitimer", "alarm", "getrusage",
             // About itself.
             "getpid", "gettid", "getppid", "getuid", "geteuid", "getgid", "getegid", "getresuid", "getresgid",
             "getgroups", "getpgrp", "getpgid", "getsid", "uname", "sysinfo", "getrlimit", "getcpu", "getrandom",
             "capget", "exit", "exit_group"})
        allow(name);

    const auto deny = SCMP_ACT_ERRNO(EPERM);
    auto add = [&](uint32_t action, int call, unsigned count, scmp_arg_cmp a = {}, scmp_arg_cmp b = {}) {
        if (rc < 0)
            return;
        if (count == 0)
            rc = seccomp_rule_add(ctx, action, call, 0);
        else if (count == 1)
            rc = seccomp_rule_add(ctx, action, call, 1, a);
        else
            rc = seccomp_rule_add(ctx, action, call, 2, a, b);
    };
    const scmp_datum_t self = scmp_datum_t(::getpid());
    // Threads, not processes. clone3 says it does not exist, so the C
    // library falls back to clone, whose flags can be looked at.
    add(SCMP_ACT_ALLOW, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
    add(deny, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    // Signals and limits: its own process only.
    for (int call : {SCMP_SYS(kill), SCMP_SYS(tgkill), SCMP_SYS(rt_sigqueueinfo), SCMP_SYS(rt_tgsigqueueinfo)}) {
        add(SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, self));
        add(deny, call, 1, SCMP_A0(SCMP_CMP_NE, self));
    }
    add(SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_EQ, 0));
    add(deny, SCMP_SYS(prlimit64), 1, SCMP_A0(SCMP_CMP_NE, 0));
    // Descriptors' flags, locks and seals; not whom a descriptor signals
    // (F_SETOWN would have the kernel signal another process for it).
    for (int command : {F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD, F_GETFL, F_SETFL, F_GETLK, F_SETLK, F_SETLKW,
                        F_OFD_GETLK, F_OFD_SETLK, F_OFD_SETLKW, F_GET_SEALS, F_ADD_SEALS, F_GETPIPE_SZ})
        add(SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)));
    for (int command : {F_SETOWN, F_SETOWN_EX, F_SETSIG, F_SETLEASE, F_NOTIFY})
        add(deny, SCMP_SYS(fcntl), 1, SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(command)));
    // GStreamer's own wake-ups are pairs of local sockets connected to each
    // other; no socket that reaches anything is made.
    add(SCMP_ACT_ALLOW, SCMP_SYS(socketpair), 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX));
    add(deny, SCMP_SYS(socketpair), 1, SCMP_A0(SCMP_CMP_NE, AF_UNIX));
    // Naming its threads, and questions about itself.
    for (int option : {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_GET_NO_NEW_PRIVS, PR_CAPBSET_READ,
                       PR_GET_SECUREBITS, PR_GET_KEEPCAPS, 0x53564d41 /* PR_SET_VMA */})
        add(SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(option)));
    // Asking whether a descriptor is a terminal, how much it holds, making
    // it non-blocking; nothing that acts on a device.
    for (unsigned long request : {(unsigned long)TCGETS, (unsigned long)TIOCGWINSZ, (unsigned long)FIONREAD,
                                  (unsigned long)FIONBIO, (unsigned long)FIOCLEX, (unsigned long)FIONCLEX})
        add(SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffUL, request));
    // The ways out, refused by name: sockets of any family (also through
    // io_uring), programs, processes, other processes' memory and
    // descriptors, namespaces and mounts, the kernel's own interfaces.
    for (const char* name :
         {"socket", "connect", "bind", "listen", "accept", "accept4", "io_uring_setup", "io_uring_enter",
          "io_uring_register", "execve", "execveat", "fork", "vfork", "ptrace", "process_vm_readv",
          "process_vm_writev", "process_madvise", "pidfd_open", "pidfd_getfd", "pidfd_send_signal", "tkill", "kcmp",
          "unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "open_tree", "move_mount", "fsopen",
          "fsmount", "mount_setattr", "bpf", "perf_event_open", "userfaultfd", "keyctl", "add_key", "request_key",
          "name_to_handle_at", "open_by_handle_at", "setsockopt", "init_module", "finit_module", "kexec_load"}) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR)
            add(deny, call, 0);
    }
    if (rc >= 0)
        rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc < 0) {
        *why = failed("seccomp", -rc);
        return false;
    }
    return true;
}
}  // namespace

namespace Sandbox {
void enter() {
    closeDescriptorsAboveSocket();
    // Its standard error may be closed by the window: a write there fails
    // instead of ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    // Out of the window's session and process group: no terminal to reach.
    ::setsid();
    enterNamespaces();
}

void narrow() {
    const int threads = threadCount();
    std::string why;
    if (g_ownMounts && !ownRoot(&why))
        say("a root of its own", why);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        say("no_new_privs", failed("prctl", errno));
    if (!dropCapabilities(&why))
        say("dropping its capabilities", why);
    landlock(threads);
    if (!filter(&why))
        say("its system-call filter", why);
}
}  // namespace Sandbox
