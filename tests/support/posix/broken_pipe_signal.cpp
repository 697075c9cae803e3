/*
 * Reads and changes how SIGPIPE reaches the calling thread, and provokes one with a write to a
 * closed socket. The signal must be blocked, ignored or handled before WriteToClosedPeer, since
 * its default action ends the process. A blocked SIGPIPE stays pending until
 * DiscardPendingBrokenPipe takes it.
 */
#include "support/broken_pipe_signal.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

const int kBrokenPipeError = EPIPE;

int WriteToClosedPeer() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    ::close(pair[1]);
    const ssize_t written = ::write(pair[0], "x", 1);
    // Saved before the next close, which may change errno. The function also returns 0 when no
    // socket pair could be made.
    const int error = written < 0 ? errno : 0;
    ::close(pair[0]);
    return error;
}

namespace {

sigset_t PipeSet() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    return pipe;
}

}  // namespace

void BlockBrokenPipeOnThisThread() {
    const sigset_t pipe = PipeSet();
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void DiscardPendingBrokenPipe() {
    const sigset_t pipe = PipeSet();
    const timespec no_wait{0, 0};
    // The zero timeout makes this a poll: with nothing pending it returns at once instead of
    // waiting.
    sigtimedwait(&pipe, nullptr, &no_wait);
}

}  // namespace fernix::test
