#include "platform/file_mode.hpp"

namespace fernix::platform {

// The C runtime's mode bits are made up from the read-only flag; who may
// read a file is in its ACL, which this does not judge.
OthersAccess OthersMayRead(const char*, unsigned* mode) {
    *mode = 0;
    return OthersAccess::kUnknown;
}

}  // namespace fernix::platform
