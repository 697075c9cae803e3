#include "support/library_cycle.hpp"

#include <windows.h>

#include "fernix.h"
#include "support/exchange_fixture.hpp"

namespace fernix::test {

LibraryCycles CycleLibrary(const char* path, std::uint16_t port, int cycles, const unsigned char*, std::size_t) {
    // The export as the header declares it, calling convention included.
    using Send = decltype(&FernixSend);
    LibraryCycles result;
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
        if (send("127.0.0.1", port, "cycle", reply) != 0) ++result.failed_exchanges;
        if (!FreeLibrary(library)) {
            result.error = "FreeLibrary failed: " + std::to_string(GetLastError());
            return result;
        }
        if (cycle == 0) after_first = HeapBytesInUse();
    }
    result.heap_growth = HeapBytesInUse() - after_first;
    return result;
}

// OpenSSL, linked into fernix.dll, pins the DLL at its first use, so
// FreeLibrary never unloads it: what it holds stays until the process ends.
const char* MemorySearchUnavailable() { return "OpenSSL keeps fernix.dll loaded after FreeLibrary"; }

int RunInForkedChild(int (*)(void*), void*) { return -1; }

const char* ForkUnavailable() { return "Windows has no fork"; }

}  // namespace fernix::test
