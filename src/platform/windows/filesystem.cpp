#include "platform/filesystem.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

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

std::FILE* OpenForAppending(const char* path) {
    // The C runtime's "a" mode seeks to the end before each write, a race
    // between writers. A handle with append access but no write access makes
    // the system put every write at the end in one step.
    const HANDLE h = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab+");
    if (file == nullptr) _close(fd);
    return file;
}

bool MakeDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

}  // namespace fernix::platform
