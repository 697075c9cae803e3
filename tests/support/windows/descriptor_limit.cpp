/*
 * Refuses construction by throwing the reason that Unavailable() returns, so a test has to ask
 * Unavailable() before it creates the object.
 */
#include "support/descriptor_limit.hpp"

#include <stdexcept>

namespace fernix::test {

struct NoFreeDescriptors::Saved {};

const char* NoFreeDescriptors::Unavailable() {
    return "Windows has no per-process handle limit that a test can lower";
}

NoFreeDescriptors::NoFreeDescriptors() { throw std::runtime_error(Unavailable()); }

NoFreeDescriptors::~NoFreeDescriptors() = default;

}  // namespace fernix::test
