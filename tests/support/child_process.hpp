// Runs a piece of a test in a child process: as an unprivileged user (the
// suite runs as root, which bypasses the rights under test), or killed at a
// chosen moment: a file size limit whose signal kills it in the middle of a
// write, a system call that kills it when made, or a SIGKILL after a delay.
#pragma once

#include <cstddef>
#include <functional>

namespace fernix::test {

// The user and group that a child drops to ("nobody" on Debian).
inline constexpr unsigned kUnprivilegedId = 65534;

// A system call at which the child is killed, before the call takes effect.
enum class KillAtCall {
    kNone,
    kSync,    // fsync, fdatasync
    kLink,    // link, linkat
    kRename,  // rename, renameat, renameat2
};

struct ChildOptions {
    bool unprivileged = false;
    std::size_t kill_beyond = 0;    // when non-zero: SIGXFSZ kills a write past this size
    // The child's system calls refuse what some file systems lack (vfat,
    // some NFS and FUSE): unnamed files (O_TMPFILE: EOPNOTSUPP), the
    // no-replace rename (renameat2: EINVAL), hard links (EPERM).
    bool without_unnamed_files = false;
    bool without_noreplace_rename = false;
    bool without_links = false;
    // linkat of a descriptor itself (AT_EMPTY_PATH) refused with ENOENT, as
    // kernels before 6.10 refuse it to a process without
    // CAP_DAC_READ_SEARCH.
    bool without_descriptor_links = false;
    KillAtCall kill_at_call = KillAtCall::kNone;  // needs SyscallRefusalUnavailable() null
    unsigned kill_after_us = 0;                   // when non-zero: SIGKILL this long after the start
};

struct ChildOutcome {
    bool exited = false;  // the body returned
    int code = -1;        // its value when it did
    bool killed = false;  // one of the kill options killed it
};

// Null where children can be run; otherwise why not, for the skip message.
const char* ChildProcessUnavailable();

// Null where a child can drop to kUnprivilegedId (the suite runs as root);
// otherwise why not.
const char* UnprivilegedChildUnavailable();

// Null where the without_* options work; otherwise why not.
const char* SyscallRefusalUnavailable();

// Sets an environment variable of this process (for a child's body).
void SetEnvironment(const char* name, const char* value);

// Runs `body` in a child process with the options and waits for it.
ChildOutcome RunInChild(const ChildOptions& options, const std::function<int()>& body);

}  // namespace fernix::test
