/*
 * The constructor blocks SIGPIPE for the calling thread; the destructor consumes a pending one
 * before unblocking, which would otherwise deliver it.
 */
#include "platform/broken_pipe_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace fernix::platform {

namespace {

sigset_t PipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

BrokenPipeGuard::BrokenPipeGuard() {
    const sigset_t pipe = PipeSet();
    sigset_t previous;
    // On failure blocked_here_ stays false, so the destructor changes nothing.
    if (pthread_sigmask(SIG_BLOCK, &pipe, &previous) != 0) return;
    // A host that blocks SIGPIPE itself keeps whatever becomes pending.
    blocked_here_ = sigismember(&previous, SIGPIPE) == 0;
}

BrokenPipeGuard::~BrokenPipeGuard() {
    if (!blocked_here_) return;
    const sigset_t pipe = PipeSet();
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        // Zero timeout: another thread may have taken a process-wide SIGPIPE since sigpending, and
        // waiting would hang.
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

}  // namespace fernix::platform
