// Runs a program as on a kernel that lacks a layer the media process
// narrows itself with: "filter" (no seccomp), "namespaces" (unshare
// refused, as where user namespaces are off), "landlock" (no Landlock).
// The refusal is itself a system-call filter, which every process the
// program starts inherits.
//   kernelwithout <layer>[,<layer>...] <program> [arguments...]
#include <errno.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <layer>[,<layer>...] <program> [arguments...]\n", argv[0]);
        return 2;
    }
    const std::string layers = std::string(",") + argv[1] + ",";
    auto without = [&layers](const char* layer) { return layers.find(std::string(",") + layer + ",") != std::string::npos; };
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    int rc = ctx ? 0 : -ENOMEM;
    if (without("filter")) {
        if (rc >= 0)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0);
        if (rc >= 0)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1,
                                  SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    }
    if (without("namespaces") && rc >= 0)
        rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 0);
    if (without("landlock"))
        for (int call : {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
            if (rc >= 0)
                rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    if (rc >= 0)
        rc = seccomp_load(ctx);
    if (rc < 0) {
        std::fprintf(stderr, "kernelwithout: %s\n", std::strerror(-rc));
        return 2;
    }
    seccomp_release(ctx);
    ::execv(argv[2], argv + 2);
    std::perror("kernelwithout: execv");
    return 2;
}
