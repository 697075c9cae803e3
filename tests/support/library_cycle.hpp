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

// Whether the size bytes of masked (a key XOR kKeyMask) appear unmasked in
// the got bytes of chunk: as they are, and when both_orders also reversed
// (a big-endian encoding against a little-endian number).
inline bool ChunkHolds(const unsigned char* chunk, std::size_t got, const unsigned char* masked, std::size_t size,
                       bool both_orders) {
    for (std::size_t i = 0; i + size <= got; ++i) {
        std::size_t k = 0;
        while (k < size && (chunk[i + k] ^ kKeyMask) == masked[k]) ++k;
        if (k == size) return true;
        if (!both_orders) continue;
        k = 0;
        while (k < size && (chunk[i + k] ^ kKeyMask) == masked[size - 1 - k]) ++k;
        if (k == size) return true;
    }
    return false;
}

// Whether any readable page of the process holds the key (see ChunkHolds).
bool MemoryHolds(const unsigned char* masked, std::size_t size, bool both_orders);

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
// and after it, in both byte orders when both_orders.
LibraryCycles CycleLibrary(const char* path, std::uint16_t port, int cycles, const unsigned char* masked_key,
                           std::size_t key_size, bool both_orders);

// Runs body in a child process made by fork and returns its exit status, or
// -1 when the child could not be made or did not exit normally. A child
// still running after 30 seconds (stuck on a lock held at the fork) is
// ended.
int RunInForkedChild(int (*body)(void*), void* argument);

// Null where processes can fork; otherwise why not, for the skip message.
const char* ForkUnavailable();

}  // namespace fernix::test
