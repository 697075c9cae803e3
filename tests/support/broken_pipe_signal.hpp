// The process's handling of the broken-pipe signal (SIGPIPE), to show that
// the library leaves it as it found it.
#pragma once

#include <cstdint>

namespace fernix::test {

struct BrokenPipeSignal {
    std::uintptr_t handler = 0;    // the disposition, as a number
    bool default_handler = false;  // the disposition is the default one
    bool blocked = false;          // in this thread's mask
    bool pending = false;
};

BrokenPipeSignal CurrentBrokenPipeSignal();

// Writes a byte to a socket whose peer has gone and returns the error
// (EPIPE), which raises the signal.
int WriteToClosedPeer();
extern const int kBrokenPipeError;

// A host's own handling: blocks the signal on the calling thread, and
// takes a pending one away again.
void BlockBrokenPipeOnThisThread();
void DiscardPendingBrokenPipe();

// Null where the platform has such a signal; otherwise why not, for the
// skip message.
const char* BrokenPipeSignalUnavailable();

}  // namespace fernix::test
