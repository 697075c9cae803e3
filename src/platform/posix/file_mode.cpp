/*
 * Reads the mode with stat, so a symbolic link is judged by its target; *mode stays unwritten on
 * kUnknown.
 */
#include "platform/file_mode.hpp"

#include <sys/stat.h>

namespace fernix::platform {

OthersAccess OthersMayRead(const char* path, unsigned* mode) {
    struct stat status {};
    if (::stat(path, &status) != 0) return OthersAccess::kUnknown;
    *mode = static_cast<unsigned>(status.st_mode & 07777);
    return (status.st_mode & S_IROTH) != 0 ? OthersAccess::kReadable : OthersAccess::kNone;
}

}  // namespace fernix::platform
