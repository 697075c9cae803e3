// Random bytes from the operating system's cryptographically secure source.
#pragma once

#include <cstddef>

namespace fernix::platform {

// Fills all `size` bytes or reports false; a partial fill is never reported
// as success.
bool RandomBytes(void* out, std::size_t size);

}  // namespace fernix::platform
