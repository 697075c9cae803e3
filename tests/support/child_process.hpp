// Runs a piece of a test in a child process: as an unprivileged user (the
// suite runs as root, which bypasses the rights under test), or under a file
// size limit whose signal kills the child in the middle of a write, which
// stands for a process killed at that moment.
#pragma once

#include <cstddef>
#include <functional>

namespace fernix::test {

// The user and group that a child drops to ("nobody" on Debian).
inline constexpr unsigned kUnprivilegedId = 65534;

struct ChildOptions {
    bool unprivileged = false;
    std::size_t kill_beyond = 0;    // when non-zero: SIGXFSZ kills a write past this size
    // The child's system calls refuse what some file systems lack (vfat,
    // some NFS and FUSE): unnamed files (O_TMPFILE: EOPNOTSUPP), the
    // no-replace rename (renameat2: EINVAL), hard links (EPERM).
    bool without_unnamed_files = false;
    bool without_noreplace_rename = false;
    bool without_links = false;
};

struct ChildOutcome {
    bool exited = false;  // the body returned
    int code = -1;        // its value when it did
    bool killed = false;  // the file size limit killed it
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
