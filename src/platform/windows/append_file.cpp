#include "platform/append_file.hpp"

#include <windows.h>

#include <cstring>

namespace fernix::platform {

namespace {

HANDLE AsHandle(AppendFile file) { return reinterpret_cast<HANDLE>(file); }

bool IsReparsePoint(HANDLE h, bool* directory) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return true;  // unknown counts as refused
    *directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens the directory, creating it when absent, and keeps it from being
// renamed or deleted (no delete sharing) until the handle is closed, so the
// file opened by path below is the one inside it. A link at the directory is
// followed, as a link at "log" is on POSIX.
HANDLE HoldDirectory(const char* directory) {
    // No security attributes: the new directory inherits its parent's ACLs,
    // Windows' counterpart of the umask; nothing grants others more.
    CreateDirectoryA(directory, nullptr);
    const HANDLE h = CreateFileA(directory, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    bool is_directory = false;
    IsReparsePoint(h, &is_directory);
    if (!is_directory) {
        CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

}  // namespace

AppendFile OpenForAppending(const char* directory, const char* name) {
    char path[MAX_PATH];
    const std::size_t directory_length = std::strlen(directory);
    const std::size_t name_length = std::strlen(name);
    if (directory_length + 1 + name_length + 1 > sizeof path) return kNoAppendFile;
    std::memcpy(path, directory, directory_length);
    path[directory_length] = '\\';
    std::memcpy(path + directory_length + 1, name, name_length + 1);

    const HANDLE held = HoldDirectory(directory);
    if (held == INVALID_HANDLE_VALUE) return kNoAppendFile;
    // Append access without write access makes the system put every write
    // at the end in one step. FILE_FLAG_OPEN_REPARSE_POINT opens a link
    // planted at the day's file instead of its target, so it can be refused.
    // The new file inherits the directory's ACLs.
    const HANDLE h = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    CloseHandle(held);
    if (h == INVALID_HANDLE_VALUE) return kNoAppendFile;
    bool is_directory = false;
    if (IsReparsePoint(h, &is_directory) || is_directory) {
        CloseHandle(h);
        return kNoAppendFile;
    }
    return reinterpret_cast<AppendFile>(h);
}

bool LastByteDiffers(AppendFile file, unsigned char byte) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(AsHandle(file), &size) || size.QuadPart == 0) return false;
    const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart - 1);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    unsigned char last = 0;
    DWORD read = 0;
    return ReadFile(AsHandle(file), &last, 1, &read, &at) && read == 1 && last != byte;
}

std::size_t Append(AppendFile file, const void* data, std::size_t size) {
    DWORD written = 0;
    if (size > MAXDWORD || !WriteFile(AsHandle(file), data, static_cast<DWORD>(size), &written, nullptr)) return 0;
    return written;
}

void Close(AppendFile file) { CloseHandle(AsHandle(file)); }

}  // namespace fernix::platform
