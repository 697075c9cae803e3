#include "support/child_process.hpp"

#include <grp.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace fernix::test {
namespace {

bool DropFowner() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_FOWNER);
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

const char* ChildProcessUnavailable() { return nullptr; }

ChildOutcome RunInChild(const ChildOptions& options, const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.unprivileged) {
            const gid_t gid = kUnprivilegedId;
            if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) {
                _exit(120);
            }
        }
        if (options.without_fowner && !DropFowner()) _exit(121);
        if (options.kill_beyond != 0) {
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = options.kill_beyond;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        _exit(body() & 0x7f);
    }
    ChildOutcome outcome;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return outcome;
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
    return outcome;
}

}  // namespace fernix::test
