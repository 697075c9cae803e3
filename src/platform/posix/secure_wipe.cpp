/*
 * Clears memory through explicit_bzero, which the compiler may not drop as a dead store.
 */
#include "platform/secure_wipe.hpp"

#include <string.h>

namespace fernix::platform {

void SecureWipe(void* data, std::size_t size) { explicit_bzero(data, size); }

}  // namespace fernix::platform
