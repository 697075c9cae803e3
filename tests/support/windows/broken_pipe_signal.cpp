#include "support/broken_pipe_signal.hpp"

namespace fernix::test {

BrokenPipeSignal CurrentBrokenPipeSignal() { return {}; }

const char* BrokenPipeSignalUnavailable() {
    return "Windows has no SIGPIPE: a write to a closed connection fails as a call";
}

}  // namespace fernix::test
