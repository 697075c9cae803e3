#include "platform/filesystem.hpp"

#include <windows.h>

namespace fernix::platform {

static_assert(MAX_PATH <= kMaxPath, "kMaxPath must hold the longest path");

const char kPathSeparator = '\\';

std::size_t CurrentDirectory(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0 || size > MAXDWORD) return 0;
    // The result is the length without the zero, or the size needed
    // (zero included) when the buffer is too small.
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(size), buffer);
    if (length == 0 || length >= size) return 0;
    return length;
}

bool IsDirectory(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool MakeDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

}  // namespace fernix::platform
