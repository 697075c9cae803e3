#include "support/library_cycle.hpp"

namespace fernix::test {

LibraryCycles CycleLibrary(const char*, std::uint16_t, int, const unsigned char*, std::size_t) {
    return {"not built for Windows", 0, false, false, 0};
}

const char* MemorySearchUnavailable() { return "the memory search is written for Linux's /proc"; }

int RunInForkedChild(int (*)(void*), void*) { return -1; }

const char* ForkUnavailable() { return "Windows has no fork"; }

}  // namespace fernix::test
