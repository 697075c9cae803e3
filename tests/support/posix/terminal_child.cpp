/*
 * Runs a body in a child on a pseudo-terminal, gathers its output, and kills it at the time limit.
 */
#include "support/terminal_child.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace fernix::test {

const char* TerminalUnavailable() { return nullptr; }

TerminalOutcome RunOnTerminal(const std::function<int()>& body, std::chrono::milliseconds limit) {
    TerminalOutcome outcome;
    // Text still buffered here would be copied into the child and could be written twice.
    std::fflush(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return outcome;
    // Keeps 7 bits: 127 stays 127, 128 becomes 0.
    if (pid == 0) _exit(body() & 0x7f);

    // Reads what is there within wait_ms; false once nothing more came.
    const auto drain = [&](int wait_ms) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0 || !(p.revents & POLLIN)) return false;
        char bytes[256];
        const ssize_t got = ::read(master, bytes, sizeof bytes);  // EIO once the child's side is closed
        if (got <= 0) return false;
        outcome.written.append(bytes, static_cast<std::size_t>(got));
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // Reading while waiting keeps a full terminal buffer from blocking the child.
        drain(10);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (ended) {
        // Output may still wait in the terminal after the child has ended.
        while (drain(0)) {
        }
    } else {
        kill(pid, SIGKILL);
        // Collects the killed child, so no zombie remains.
        waitpid(pid, &status, 0);
    }
    ::close(master);
    outcome.exited = ended && WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace fernix::test
