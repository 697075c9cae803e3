// What the Windows file operations share.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdio>

namespace fernix::platform::windows {

inline bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Creates a new file that only the current user may open (a protected DACL
// with one entry), opened with `access`; INVALID_HANDLE_VALUE on failure.
HANDLE CreateOwnerOnly(const char* path, DWORD access);

// Gives `to` (opened with WRITE_DAC) the DACL of `from` (READ_CONTROL).
bool CopyRights(HANDLE from, HANDLE to);

// Whether the file's owner is the user this process runs as.
bool OwnedByCurrentUser(HANDLE file);

bool WriteAll(HANDLE h, const void* data, std::size_t size);

// A C runtime stream that owns `h` (closed on failure); `flags` are the
// _open_osfhandle flags besides _O_BINARY.
std::FILE* StreamOf(HANDLE h, int flags, const char* mode);

}  // namespace fernix::platform::windows
