#include "support/concurrent_append.hpp"

#include "support/windows/wine.hpp"

namespace fernix::test {

// Windows puts each write through an append-only handle at the end in one
// step; Wine finds the end and writes there in two.
const char* ConcurrentAppendUnavailable() {
    return UnderWine() ? "Wine appends by a separate seek and write, so concurrent appends may overlap" : nullptr;
}

}  // namespace fernix::test
