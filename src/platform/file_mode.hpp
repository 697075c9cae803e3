// Whether a file's permission bits let every user read it, for a warning
// about a private key's file.
#pragma once

namespace fernix::platform {

enum class OthersAccess {
    kNone,      // only its owner and group may read it
    kReadable,  // any user may read it; *mode holds the permission bits
    kUnknown,   // cannot be told: no such file, or rights kept in ACLs (Windows)
};

OthersAccess OthersMayRead(const char* path, unsigned* mode);

}  // namespace fernix::platform
