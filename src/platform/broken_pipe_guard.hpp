// Writing to a connection the peer has closed raises SIGPIPE on POSIX, whose
// default action ends the process. The guard keeps it from the calling
// thread for its lifetime without touching the process's signal disposition.
#pragma once

namespace fernix::platform {

class BrokenPipeGuard {
public:
    BrokenPipeGuard();
    // Discards a SIGPIPE that became pending meanwhile, then restores the
    // thread's signal mask.
    ~BrokenPipeGuard();
    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

private:
    bool blocked_here_ = false;  // false when the thread blocked it already
};

}  // namespace fernix::platform
