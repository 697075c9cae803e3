/*
 * Opens files as Win32 handles carried in an integer, which the size, read and close calls turn
 * back. A failed open is sorted by a second look at the name's attributes, so a file that exists
 * but cannot be opened is not taken for absent.
 */
#include "platform/whole_file.hpp"

#include <windows.h>

#include "platform/windows/windows_files.hpp"

namespace fernix::platform {

namespace {

HANDLE H(WholeFile file) { return reinterpret_cast<HANDLE>(file); }

// "Absent" by the name's own attributes, as the ANSI calls read the name.
bool Absent(const char* path) {
    wchar_t wide[MAX_PATH];
    // A name that does not convert or fit counts as present, so the failed open is reported as
    // kUnreadable.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) == 0) return false;
    return GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES && windows::Missing(GetLastError());
}

}  // namespace

ReadOpen OpenForReadingWhole(const char* path, WholeFile* file, OpenFailure* failure) {
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        *file = reinterpret_cast<WholeFile>(h);
        return ReadOpen::kOpened;
    }
    // Taken before Absent runs, since its own system calls can overwrite the thread's last error;
    // filled in for kAbsent too.
    if (failure != nullptr) *failure = {false, static_cast<int>(GetLastError())};
    return Absent(path) ? ReadOpen::kAbsent : ReadOpen::kUnreadable;
}

bool StampOf(WholeFile, FileStamp*) { return false; }

bool SizeOf(WholeFile file, std::uint64_t* size) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(H(file), &s) || s.QuadPart < 0) return false;
    *size = static_cast<std::uint64_t>(s.QuadPart);
    return true;
}

std::ptrdiff_t ReadSome(WholeFile file, void* data, std::size_t size, int* system_error) {
    // Capped at 1 GiB, so a larger request comes back short: 4 GiB cast straight to DWORD would be
    // 0 and look like the end.
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(H(file), data, want, &got, nullptr)) {
        if (system_error != nullptr) *system_error = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

void CloseWholeFile(WholeFile file) { CloseHandle(H(file)); }

std::int64_t WallClockNs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::int64_t ticks = (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // A count of 116444736000000001 gives 100, one tick into 1970.
    return (ticks - 116444736000000000LL) * 100;  // 100-ns ticks since 1601
}

}  // namespace fernix::platform
