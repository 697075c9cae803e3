#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace fernix::platform {

bool RandomBytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // getrandom may return fewer bytes than asked (large requests, signals).
        const ssize_t got = getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace fernix::platform
