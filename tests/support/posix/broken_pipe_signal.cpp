#include "support/broken_pipe_signal.hpp"

#include <pthread.h>
#include <signal.h>

namespace fernix::test {

BrokenPipeSignal CurrentBrokenPipeSignal() {
    BrokenPipeSignal state;
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    state.handler = reinterpret_cast<std::uintptr_t>(action.sa_handler);
    state.default_handler = action.sa_handler == SIG_DFL;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    state.blocked = sigismember(&mask, SIGPIPE) == 1;
    sigset_t pending;
    sigpending(&pending);
    state.pending = sigismember(&pending, SIGPIPE) == 1;
    return state;
}

const char* BrokenPipeSignalUnavailable() { return nullptr; }

}  // namespace fernix::test
