#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace fernix::platform {

bool RandomBytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    // BCryptGenRandom takes a ULONG count; larger requests go in pieces.
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 0x40000000));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        p += chunk;
        size -= chunk;
    }
    return true;
}

}  // namespace fernix::platform
