#include "support/own_stack.hpp"

namespace fernix::test {

const char* OwnStackUnavailable() {
    return "Windows (and Wine) give a thread only a stack of the system's own allocation, "
           "never an area of the caller's, so the test cannot see what is left on it";
}

std::size_t StackPageSize() { return 4096; }

bool RunOnOwnStack(unsigned char*, std::size_t, const std::function<void()>&) { return false; }

}  // namespace fernix::test
