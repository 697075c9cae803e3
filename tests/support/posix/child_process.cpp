/*
 * Forks a child, applies the restrictions in ChildOptions to it and runs a body there, so that the
 * test process keeps its own rights, limits and system calls. Setup has a fixed order: account,
 * file size limit, then the seccomp filter built by RefuseCalls. The parent waits and turns the
 * child's status into a ChildOutcome; exit codes 120, 122 and 123 stand for a setup step that
 * failed.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fernix::test {
namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#endif

// A seccomp filter that makes the chosen calls fail with the errors of a
// file system that lacks them; everything else passes.
bool RefuseCalls(const ChildOptions& options) {
#if defined(__x86_64__)
    constexpr unsigned kTmpFileFlag = 020000000;  // __O_TMPFILE
    const auto refuse = [](unsigned error) { return SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA); };
    std::vector<sock_filter> f;
    auto load = [&](unsigned offset) { f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); };
    auto ret = [&](unsigned value) { f.push_back(BPF_STMT(BPF_RET | BPF_K, value)); };
    // Jumps to the next instruction when equal, else over the `skip` after it.
    auto unless_equal_skip = [&](unsigned value, unsigned char skip) {
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip));
    };
    // System call numbers differ between architectures, so a call made through another one is
    // allowed without looking at its number. On a match, the jump of 1 steps over that return.
    load(offsetof(seccomp_data, arch));
    unless_equal_skip(kArch, 1);
    f.push_back(BPF_STMT(BPF_JMP | BPF_JA, 1));
    ret(SECCOMP_RET_ALLOW);
    load(offsetof(seccomp_data, nr));
    // The skip of 4 must equal the number of instructions that follow it in this block. Other
    // calls keep their number in the accumulator for the tests below; openat has it overwritten by
    // the load, so it must end here with a return.
    if (options.without_unnamed_files) {
        // openat(dirfd, path, flags, mode) with __O_TMPFILE in flags.
        unless_equal_skip(__NR_openat, 4);
        // args holds 64-bit values, and this loads the low 32 bits of args[2], which come first on
        // little-endian x86-64.
        load(offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFileFlag, 0, 1));
        ret(refuse(EOPNOTSUPP));
        ret(SECCOMP_RET_ALLOW);
    }
    if (options.without_descriptor_links) {
        // linkat(olddirfd, oldpath, newdirfd, newpath, flags) with AT_EMPTY_PATH.
        unless_equal_skip(__NR_linkat, 4);
        load(offsetof(seccomp_data, args) + 4 * sizeof(std::uint64_t));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_EMPTY_PATH, 0, 1));
        ret(refuse(ENOENT));
        ret(SECCOMP_RET_ALLOW);
    }
    if (options.without_noreplace_rename) {
        unless_equal_skip(__NR_renameat2, 1);
        ret(refuse(EINVAL));
    }
    if (options.without_links) {
        for (unsigned nr : {unsigned{__NR_link}, unsigned{__NR_linkat}}) {
            unless_equal_skip(nr, 1);
            ret(refuse(EPERM));
        }
    }
    std::vector<unsigned> fatal;
    switch (options.kill_at_call) {
        case KillAtCall::kNone: break;
        case KillAtCall::kSync: fatal = {__NR_fsync, __NR_fdatasync}; break;
        case KillAtCall::kLink: fatal = {__NR_link, __NR_linkat}; break;
        case KillAtCall::kRename: fatal = {__NR_rename, __NR_renameat, __NR_renameat2}; break;
    }
    for (unsigned nr : fatal) {
        unless_equal_skip(nr, 1);
        ret(SECCOMP_RET_KILL_PROCESS);
    }
    ret(SECCOMP_RET_ALLOW);
    sock_fprog program{static_cast<unsigned short>(f.size()), f.data()};
    // Without no_new_privs the kernel takes a filter only from a process with CAP_SYS_ADMIN, which
    // an unprivileged child lacks.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    (void)options;
    return false;
#endif
}

}  // namespace

const char* ChildProcessUnavailable() { return nullptr; }

const char* UnprivilegedChildUnavailable() {
    return geteuid() == 0 ? nullptr : "only root can drop a child to another account";
}

const char* SyscallRefusalUnavailable() {
#if defined(__x86_64__)
    return nullptr;
#else
    return "the test's seccomp filter is written for x86-64";
#endif
}

void SetEnvironment(const char* name, const char* value) { setenv(name, value, 1); }

ChildOutcome RunInChild(const ChildOptions& options, const std::function<int()>& body) {
    // Empties the stdio buffers first, or the child would inherit a copy of unwritten output that
    // could appear twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.unprivileged) {
            const gid_t gid = kUnprivilegedId;
            // The user ID changes last: once it is no longer root's, the process may not change
            // its groups. setgroups also drops the groups inherited from root.
            if (setgroups(1, &gid) != 0 || setresgid(gid, gid, gid) != 0 ||
                setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) {
                _exit(120);
            }
        }
        if (options.kill_beyond != 0) {
            // An ignored SIGXFSZ would survive the fork and make the write fail with EFBIG instead
            // of ending the child.
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = options.kill_beyond;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        if ((options.without_unnamed_files || options.without_noreplace_rename || options.without_links ||
             options.without_descriptor_links || options.kill_at_call != KillAtCall::kNone) &&
            !RefuseCalls(options)) {
            _exit(123);
        }
        // Keeps 7 bits, so a body that returns 300 exits with 44.
        _exit(body() & 0x7f);
    }
    ChildOutcome outcome;
    if (pid < 0) return outcome;
    if (options.kill_after_us != 0) {
        usleep(options.kill_after_us);
        kill(pid, SIGKILL);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return outcome;
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // SIGXFSZ comes from the size limit, SIGSYS from the filter and SIGKILL from the timed kill. A
    // crash such as SIGSEGV leaves killed false, with code -1.
    outcome.killed = signal == SIGXFSZ || signal == SIGSYS || signal == SIGKILL;
    return outcome;
}

}  // namespace fernix::test
