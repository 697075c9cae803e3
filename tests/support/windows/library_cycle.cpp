/*
 * Loads the library, makes one exchange through it and unloads it, over and over, recording failed
 * exchanges, heap growth and whether the key can be found in the process's memory. The memory
 * search runs twice, just before the last unload and after it, so the two results can be compared.
 * It walks the address space region by region and hands each chunk read to ChunkHolds.
 */
#include "support/library_cycle.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "fernix.h"
#include "support/exchange_fixture.hpp"

namespace fernix::test {

namespace {

// The export as the header declares it, calling convention included.
using Send = decltype(&FernixSend);

bool Readable(const MEMORY_BASIC_INFORMATION& region) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    // Protect combines an access value with modifier flags, so a guard page can look readable and
    // has to be excluded by itself.
    return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 && (region.Protect & PAGE_GUARD) == 0;
}

}  // namespace

// Every committed readable region, read through ReadProcessMemory so that
// no page that cannot be read faults the search.
bool MemoryHolds(const unsigned char* masked, std::size_t size, bool both_orders) {
    static std::vector<unsigned char> chunk(1 << 20);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const auto* at = static_cast<const unsigned char*>(system.lpMinimumApplicationAddress);
    const auto* const top = static_cast<const unsigned char*>(system.lpMaximumApplicationAddress);
    bool found = false;
    MEMORY_BASIC_INFORMATION region;
    while (!found && at < top && VirtualQuery(at, &region, sizeof region) == sizeof region) {
        const auto* const end = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
        // Without progress the walk would not end, so a region that does not reach past at stops
        // it.
        if (end <= at) break;
        while (!found && Readable(region) && at < end) {
            const std::size_t want = std::min<std::size_t>(chunk.size(), static_cast<std::size_t>(end - at));
            SIZE_T got = 0;
            // A failed read gives up the rest of this region; the walk goes on with the next one.
            if (!ReadProcessMemory(GetCurrentProcess(), at, chunk.data(), want, &got) || got == 0) break;
            // With 1048576 bytes read and a size of 16, the next chunk starts 1048561 bytes on and
            // sees 15 bytes again. A tail no longer than size is stepped over whole, which ends
            // the loop.
            found = ChunkHolds(chunk.data(), got, masked, size, both_orders);
            // Chunks overlap by the key's size, so a key across two is seen.
            at += got > size ? got - size + 1 : got;
            // The buffer is itself memory that the search passes over, so a key copy left in it
            // could be found later as a false hit.
            SecureZeroMemory(chunk.data(), chunk.size());
        }
        at = end;
    }
    return found;
}

LibraryCycles CycleLibrary(const char* path, std::uint16_t port, int cycles, const unsigned char* masked_key,
                           std::size_t key_size, bool both_orders) {
    LibraryCycles result;
    // Growth is counted from the end of the first cycle, so what the first load allocates once and
    // keeps is left out. At least one cycle is needed, or the baseline stays 0.
    long long after_first = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        HMODULE library = LoadLibraryA(path);
        if (library == nullptr) {
            result.error = "LoadLibrary failed: " + std::to_string(GetLastError());
            return result;
        }
        const auto send = reinterpret_cast<Send>(reinterpret_cast<void*>(GetProcAddress(library, "FernixSend")));
        if (send == nullptr) {
            result.error = "no FernixSend";
            FreeLibrary(library);
            return result;
        }
        char reply[257];
        // A failed exchange is counted and the cycles go on, while a load or unload error ends the
        // run.
        if (send("127.0.0.1", port, "cycle", reply) != 0) ++result.failed_exchanges;
        if (cycle == cycles - 1) result.key_seen_while_loaded = MemoryHolds(masked_key, key_size, both_orders);
        if (!FreeLibrary(library)) {
            result.error = "FreeLibrary failed: " + std::to_string(GetLastError());
            return result;
        }
        // Nothing else holds the DLL, so no module may contain its code now.
        HMODULE still = nullptr;
        // The lookup uses send purely as an address, which must not be called any more. The
        // unchanged-refcount flag keeps the check itself from holding the library.
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(send)), &still)) {
            result.error = "the library stayed loaded after FreeLibrary";
            return result;
        }
        if (cycle == 0) after_first = HeapBytesInUse();
    }
    result.heap_growth = HeapBytesInUse() - after_first;
    result.key_seen_after_unload = MemoryHolds(masked_key, key_size, both_orders);
    return result;
}

int RunInForkedChild(int (*)(void*), void*) { return -1; }

const char* ForkUnavailable() { return "Windows has no fork"; }

}  // namespace fernix::test
