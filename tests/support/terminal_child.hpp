// Runs a piece of a test in a child process whose controlling terminal is a
// new pseudo-terminal, and collects everything written to that terminal: a
// prompt that opens /dev/tty shows there, and a read from it blocks.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace fernix::test {

struct TerminalOutcome {
    bool exited = false;  // the body returned within the limit
    int code = -1;        // its value when it did
    std::string written;  // what reached the terminal
};

// Null where pseudo-terminals can be made; otherwise why not.
const char* TerminalUnavailable();

// Runs body in the child; one still running after limit is killed.
TerminalOutcome RunOnTerminal(const std::function<int()>& body, std::chrono::milliseconds limit);

}  // namespace fernix::test
