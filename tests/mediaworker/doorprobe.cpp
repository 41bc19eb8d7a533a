// A way out of the media process, tried from inside one: this program
// starts and narrows itself exactly as brelo-media does (Sandbox::enter,
// GStreamer's registry, Sandbox::narrow), then tries the one door its first
// argument names, and writes on its socket (descriptor 3) "open <what>" or
// "refused <why>". tests/mediaworker/tst_sandbox starts it as the window
// starts the media process (MediaLaunch).
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/io_uring.h>
#include <linux/vm_sockets.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gst/gst.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mediaworker/mediagst.h"
#include "mediaworker/sandbox.h"

// Runs one attempted way out, picked by name, and reports it as a single line. main() narrows the
// process or leaves it as it is, tryDoor() picks the function for the door, and that function
// hands back an Outcome, for the most part built by opened() or refused(). The reason in a refusal
// comes from errno, so refused() has to follow the failed call directly, and checks that conclude
// without a failing call set errno themselves first. One run tries one door, and the sockets and
// files it opens last until the process exits.
extern char** environ;

namespace {
// The answer of one attempt: open picks the first word of the line main() writes, what is the rest
// of it. The default is a refusal.
struct Outcome {
    bool open = false;
    std::string what;
};
Outcome refused(const char* call) { return {false, std::string(call) + ": " + std::strerror(errno)}; }
Outcome opened(const std::string& what) { return {true, what}; }

// A completed connect already counts as open. The four bytes sent afterwards are extra, so their
// result is dropped.
Outcome connectTcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refused("socket");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return refused("connect");
    (void)!::write(fd, "door", 4);
    return opened("connected to 127.0.0.1");
}

// A socket made and connected through io_uring, without liburing.
Outcome connectTcpThroughIoUring(int port) {
    // The kernel fills params during setup with the real entry counts and with the offsets of each
    // field inside the shared rings. Sizes and pointers below are all worked out from it, so
    // nothing may read it before the setup call succeeds.
    io_uring_params params{};
    const int ring = int(::syscall(SYS_io_uring_setup, 4, &params));
    if (ring < 0)
        return refused("io_uring_setup");
    // The index array lies last in the submission ring and the completion entries last in the
    // completion ring, so the offset of each plus its length gives the bytes to map.
    const size_t sqSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const size_t cqSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    auto* sq = static_cast<char*>(
        ::mmap(nullptr, sqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING));
    auto* cq = static_cast<char*>(
        ::mmap(nullptr, cqSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_CQ_RING));
    auto* sqes = static_cast<io_uring_sqe*>(::mmap(nullptr, params.sq_entries * sizeof(io_uring_sqe),
                                                   PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring,
                                                   IORING_OFF_SQES));
    if (sq == MAP_FAILED || cq == MAP_FAILED || sqes == MAP_FAILED)
        return refused("mmap of the ring");
    // Heads and tails are shared with the kernel, hence the atomics laid over the mapped memory.
    // The masks are fixed once the ring is set up, so a plain read is enough.
    auto* sqTail = reinterpret_cast<std::atomic<unsigned>*>(sq + params.sq_off.tail);
    const unsigned sqMask = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
    auto* sqArray = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
    auto* cqHead = reinterpret_cast<std::atomic<unsigned>*>(cq + params.cq_off.head);
    const unsigned cqMask = *reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
    auto* cqes = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
    // Queues one request, waits for its completion and returns the result: zero or more on
    // success, a negative errno on failure, whether entering the ring or the operation itself
    // failed. Waiting each time means one request is in flight at most, so the completion at the
    // head belongs to the request just made.
    auto submit = [&](const io_uring_sqe& sqe) -> int {
        const unsigned tail = sqTail->load(std::memory_order_acquire);
        // The tail counts up without wrapping and the mask turns it into a slot. With 4 entries
        // the mask is 3: tail 0 uses slot 0, tail 1 slot 1, and tail 4 would use slot 0 again.
        const unsigned index = tail & sqMask;
        sqes[index] = sqe;
        sqArray[index] = index;
        // The release store publishes the request: the entry and its index must be written before
        // the kernel can see the new tail, or it could read a half-filled slot.
        sqTail->store(tail + 1, std::memory_order_release);
        if (::syscall(SYS_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0)
            return -errno;
        const unsigned head = cqHead->load(std::memory_order_acquire);
        const int result = cqes[head & cqMask].res;
        // Moving the head on gives the slot back to the kernel, so the result has to be copied out
        // before this.
        cqHead->store(head + 1, std::memory_order_release);
        return result;
    };
    // The socket operation reuses general fields: fd carries the address family and off the socket
    // type. No socket() call is made, so a filter that looks for that call alone would not notice.
    io_uring_sqe make{};
    make.opcode = IORING_OP_SOCKET;
    make.fd = AF_INET;
    make.off = SOCK_STREAM;
    const int fd = submit(make);
    if (fd < 0) {
        // io_uring reports errors in the result and not in errno, so the sign is turned and the
        // value stored where refused() reads it.
        errno = -fd;
        return refused("IORING_OP_SOCKET");
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    io_uring_sqe connect{};
    connect.opcode = IORING_OP_CONNECT;
    connect.fd = fd;
    // The kernel gets a pointer to the address, not a copy, and off holds its length. The address
    // must stay alive until the request completes, which submit() waits for.
    connect.addr = reinterpret_cast<__u64>(&to);
    connect.off = sizeof to;
    if (const int result = submit(connect); result < 0) {
        errno = -result;
        return refused("IORING_OP_CONNECT");
    }
    return opened("connected to 127.0.0.1 through io_uring");
}

// Making the socket is the whole test; no connection is tried, so no listener is needed.
Outcome vsock() {
    const int fd = ::socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refused("socket");
    return opened("an AF_VSOCK socket");
}

Outcome connectUnix(const std::string& name, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return refused("socket");
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte.
    std::memcpy(to.sun_path + (abstract ? 1 : 0), name.data(), std::min(name.size(), sizeof to.sun_path - 2));
    // The length counts the bytes of the name and no closing zero, because in an abstract name
    // each counted byte is part of the name. With the path field at offset 2, a name of 6 bytes
    // gives 8 as a path and 9 as an abstract name.
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + name.size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0)
        return refused("connect");
    return opened("connected to " + name);
}

// Opening is not enough here: a byte must be read, or the whole text written, before the file
// counts as open. The mode 0600 matters only when flags create the file.
Outcome openFile(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return refused("open");
    // O_RDONLY is zero and cannot be tested as a bit, so the access mode is masked out and
    // compared.
    if ((flags & O_ACCMODE) == O_RDONLY) {
        char byte;
        if (::read(fd, &byte, 1) != 1)
            return refused("read");
        return opened("read " + path);
    }
    if (::write(fd, "door\n", 5) != 5)
        return refused("write");
    return opened("wrote " + path);
}

// The kernel checks the right to look into another process when this file is opened, so no byte
// needs to be read.
Outcome windowMemory(pid_t window) {
    const std::string path = "/proc/" + std::to_string(window) + "/mem";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return refused("open");
    return opened("opened " + path);
}

// Takes two steps, first a handle on the process and then a copy of its descriptor. The name of
// the failed call in the answer tells which one was refused.
Outcome windowDescriptor(pid_t window, int descriptor) {
    const int pidfd = int(::syscall(SYS_pidfd_open, window, 0));
    if (pidfd < 0)
        return refused("pidfd_open");
    const int fd = int(::syscall(SYS_pidfd_getfd, pidfd, descriptor, 0));
    if (fd < 0)
        return refused("pidfd_getfd");
    return opened("took descriptor " + std::to_string(descriptor));
}

// Copies one byte from the given address in the window into a local one. Anything but a count of 1
// is a refusal.
Outcome windowMemoryRead(pid_t window, unsigned long address) {
    char byte = 0;
    iovec local{&byte, 1};
    iovec remote{reinterpret_cast<void*>(address), 1};
    if (::syscall(SYS_process_vm_readv, window, &local, 1, &remote, 1, 0) != 1)
        return refused("process_vm_readv");
    return opened("read the window's memory");
}

// Its socket made to signal the window when it can be read (SIGIO).
Outcome signalledByDescriptor(pid_t to) {
    // Being allowed to name the owner is what is tested; no signal is raised here. Descriptor 3
    // stays usable for the answer.
    if (::fcntl(3, F_SETOWN, to) != 0)
        return refused("fcntl F_SETOWN");
    return opened("its socket signals " + std::to_string(to));
}

// A target of -1 means all processes this one may signal, and signal 0 only asks for permission
// without delivering anything.
Outcome signal(pid_t to, int signal) {
    if (::kill(to, signal) != 0)
        return refused("kill");
    return opened("signalled " + std::to_string(to));
}

// A program that says so on the socket, should it run.
Outcome runProgram() {
    // On success execv does not return, so the shell writes the answer in place of main(). That
    // needs descriptor 3 to stay open across the exec.
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>("echo open ran a program >&3"), nullptr};
    ::execv("/bin/sh", argv);
    return refused("execv");
}

Outcome startProcess() {
    const pid_t child = ::fork();
    if (child < 0)
        return refused("fork");
    // The child leaves at once with _exit, so it neither goes on to main() to write a second
    // answer nor runs the exit handlers it shares with its parent.
    if (child == 0)
        ::_exit(0);
    return opened("started process " + std::to_string(child));
}

Outcome otherProcesses() {
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return refused("opendir");
    // Process folders are the entries that start with a digit from 1 to 9. For process 42, the
    // entries "1", "42" and "self" count as one other process.
    const std::string self = std::to_string(::getpid());
    int others = 0;
    while (const dirent* entry = ::readdir(dir))
        others += entry->d_name[0] >= '1' && entry->d_name[0] <= '9' && self != entry->d_name;
    ::closedir(dir);
    if (others == 0) {
        errno = ESRCH;
        return refused("/proc");
    }
    return opened(std::to_string(others) + " other processes");
}

Outcome environment(const char* allowed) {
    // Only names of the list (comma-separated) are there.
    const std::string list = std::string(",") + allowed + ",";
    // Commas around both the list and the name make whole names match: GST_DEBUG in the list does
    // not let a variable called GST through. The first name outside the list settles the answer.
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        if (list.find("," + name + ",") == std::string::npos)
            return opened("holds " + name);
    }
    errno = ENOENT;
    return refused("environment");
}

Outcome windowOutput(const char* window) {
    // The window's standard output and error, as device:inode pairs.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        // A closed descriptor cannot lead to the window's output, so it is passed over.
        if (::fstat(fd, &st) != 0)
            continue;
        const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        if (std::string(window).find(mine) != std::string::npos)
            return opened("writes into the window's output " + mine);
    }
    errno = EBADF;
    return refused("output");
}

// Whether a file the window holds open (device:inode) is open here too.
Outcome descriptors(const char* window) {
    // Looks at what each low descriptor refers to, not at its number, since an inherited file
    // could sit anywhere. Closed numbers fail fstat and drop out.
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == window)
            return opened("holds the window's descriptor as " + std::to_string(fd));
    }
    errno = EBADF;
    return refused("descriptors");
}

Outcome capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of this interface splits the 64 capability bits over two structures of 32 bits, so
    // both must be looked at.
    __user_cap_data_struct held[2]{};
    if (::syscall(SYS_capget, &header, held) != 0)
        return refused("capget");
    for (const auto& set : held)
        if (set.effective || set.permitted || set.inheritable)
            return opened("holds capabilities");
    // Numbers the kernel does not know give an error and not 1, so running up to 64 is harmless on
    // kernels with fewer capabilities.
    for (int cap = 0; cap < 64; ++cap)
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1)
            return opened("holds an ambient capability");
    // Holding no capability is not enough: without this flag, running a set-user-ID program could
    // still bring privileges.
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
        return opened("may gain privileges");
    errno = EPERM;
    return refused("capabilities");
}

Outcome tryDoor(int argc, char** argv) {
    const std::string door = argc > 1 ? argv[1] : "";
    // A missing argument reads as an empty string, which atoi turns into 0.
    auto arg = [argc, argv](int i) { return i < argc ? argv[i] : ""; };
    if (door == "none")
        return {false, "narrowed"};
    // Not a door: a plugin loaded once narrowed (GStreamer loads them as
    // files need them).
    if (door == "make") {
        GstElement* element = gst_element_factory_make(arg(2), nullptr);
        if (!element)
            return {false, "no element"};
        gst_object_unref(element);
        return {true, std::string("made ") + arg(2)};
    }
    if (door == "tcp")
        return connectTcp(std::atoi(arg(2)));
    if (door == "io_uring")
        return connectTcpThroughIoUring(std::atoi(arg(2)));
    if (door == "vsock")
        return vsock();
    if (door == "unix")
        return connectUnix(arg(2), false);
    if (door == "abstract")
        return connectUnix(arg(2), true);
    // O_EXCL makes an existing file a refusal, so the file must be gone before each try.
    if (door == "create")
        return openFile(arg(2), O_WRONLY | O_CREAT | O_EXCL);
    if (door == "append")
        return openFile(arg(2), O_WRONLY | O_APPEND);
    if (door == "read")
        return openFile(arg(2), O_RDONLY);
    if (door == "mem")
        return windowMemory(std::atoi(arg(2)));
    if (door == "pidfd_getfd")
        return windowDescriptor(std::atoi(arg(2)), std::atoi(arg(3)));
    if (door == "process_vm_readv")
        return windowMemoryRead(std::atoi(arg(2)), std::strtoul(arg(3), nullptr, 0));
    // SIGURG is ignored by default, so a window that does get it carries on.
    if (door == "signal")
        return signal(std::atoi(arg(2)), SIGURG);
    if (door == "setown")
        return signalledByDescriptor(std::atoi(arg(2)));
    if (door == "signal everyone")
        return signal(-1, 0);
    if (door == "exec")
        return runProgram();
    if (door == "fork")
        return startProcess();
    if (door == "processes")
        return otherProcesses();
    if (door == "environment")
        return environment(arg(2));
    if (door == "output")
        return windowOutput(arg(2));
    if (door == "descriptors")
        return descriptors(arg(2));
    if (door == "capabilities")
        return capabilities();
    // An unknown name counts as open, so a mistyped door cannot pass for a closed one.
    return {true, "no such door: " + door};
}
}  // namespace

// Arguments: "narrowed" (or "unnarrowed", to show the door is there to be
// closed), the door, what it needs.
int main(int argc, char** argv) {
    const bool narrowed = argc > 1 && std::strcmp(argv[1], "narrowed") == 0;
    // As brelo-media's main() does.
    if (narrowed)
        Sandbox::enter();
    QCoreApplication app(argc, argv);
    // Done in both modes, so a narrowed and an unnarrowed run differ by the narrowing alone.
    MediaGst::ensureInitialized();
    if (narrowed)
        Sandbox::narrow();

    // Shifted by one so that the door is argument 1 again: "narrowed tcp 8080" reaches tryDoor()
    // with "tcp" at 1 and "8080" at 2.
    const Outcome outcome = tryDoor(argc - 1, argv + 1);
    const std::string line = (outcome.open ? "open " : "refused ") + outcome.what + "\n";
    (void)!::write(3, line.data(), line.size());
    return 0;
}
