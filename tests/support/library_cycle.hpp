// Loading and unloading the shared library as a host does (dlopen and
// dlclose, LoadLibrary and FreeLibrary) with exchanges in between, and what
// stays in the process's memory afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fernix::test {

// The private key is handed over as its bytes XOR kKeyMask, so that the
// searching process holds no plain copy of its own.
inline constexpr unsigned char kKeyMask = 0x5A;

struct LibraryCycles {
    std::string error;  // empty when loading, finding FernixSend and unloading worked
    int failed_exchanges = 0;
    bool key_seen_while_loaded = false;  // before the last unload
    bool key_seen_after_unload = false;
    long long heap_growth = 0;  // bytes in use after the last cycle less after the first
};

// `cycles` times: loads the library at path, runs one FernixSend to
// 127.0.0.1:port from the current directory, and unloads it. The key is
// searched for in every readable page of the process before the last unload
// and after it.
LibraryCycles CycleLibrary(const char* path, std::uint16_t port, int cycles, const unsigned char* masked_key,
                           std::size_t key_size);

// Null where CycleLibrary searches the process's memory for the key (the
// key_seen fields stay false elsewhere); otherwise why not.
const char* MemorySearchUnavailable();

// Runs body in a child process made by fork and returns its exit status, or
// -1 when the child could not be made or did not exit normally. A child
// still running after 30 seconds (stuck on a lock held at the fork) is
// ended.
int RunInForkedChild(int (*body)(void*), void* argument);

// Null where processes can fork; otherwise why not, for the skip message.
const char* ForkUnavailable();

}  // namespace fernix::test
