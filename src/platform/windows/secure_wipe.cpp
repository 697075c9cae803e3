/*
 * Zeroes memory through SecureZeroMemory, which the compiler may not optimise away.
 */
#include "platform/secure_wipe.hpp"

#include <windows.h>

namespace fernix::platform {

void SecureWipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace fernix::platform
