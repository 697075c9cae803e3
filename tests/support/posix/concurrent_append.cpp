#include "support/concurrent_append.hpp"

namespace fernix::test {

// O_APPEND moves to the end and writes in one step.
const char* ConcurrentAppendUnavailable() { return nullptr; }

}  // namespace fernix::test
