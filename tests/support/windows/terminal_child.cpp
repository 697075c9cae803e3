/*
 * Starts no child: RunOnTerminal ignores both arguments and returns a value-initialised outcome at
 * once.
 */
#include "support/terminal_child.hpp"

namespace fernix::test {

const char* TerminalUnavailable() {
    return "Windows has no fork or pseudo-terminals here: OpenSSL's prompt is tested on Linux";
}

TerminalOutcome RunOnTerminal(const std::function<int()>&, std::chrono::milliseconds) { return {}; }

}  // namespace fernix::test
