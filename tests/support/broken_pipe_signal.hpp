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

// Null where the platform has such a signal; otherwise why not, for the
// skip message.
const char* BrokenPipeSignalUnavailable();

}  // namespace fernix::test
