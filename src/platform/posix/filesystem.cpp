#include "platform/filesystem.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fernix::platform {

static_assert(PATH_MAX <= kMaxPath, "kMaxPath must hold the longest path");

const char kPathSeparator = '/';

std::size_t CurrentDirectory(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0 || getcwd(buffer, size) == nullptr) return 0;
    std::size_t length = 0;
    while (buffer[length] != '\0') ++length;
    return length;
}

bool IsDirectory(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// O_APPEND moves to the end and writes in one step.
std::FILE* OpenForAppending(const char* path) { return std::fopen(path, "ab+"); }

bool MakeDirectory(const char* path) {
    // 0777 is narrowed by the process's umask, as any default-created directory is.
    return mkdir(path, 0777) == 0;
}

}  // namespace fernix::platform
