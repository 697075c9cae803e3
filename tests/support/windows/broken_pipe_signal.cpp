#include "support/broken_pipe_signal.hpp"

namespace fernix::test {

BrokenPipeSignal CurrentBrokenPipeSignal() { return {}; }

const char* BrokenPipeSignalUnavailable() {
    return "Windows has no SIGPIPE: a write to a closed connection fails as a call";
}

// Nothing here is reached: the tests that would call these skip first.
const int kBrokenPipeError = 0;
int WriteToClosedPeer() { return 0; }
void BlockBrokenPipeOnThisThread() {}
void DiscardPendingBrokenPipe() {}

}  // namespace fernix::test
