// Directory calls of the daily log: reading the current directory, testing for
// and creating a directory. Paths are zero-terminated byte strings.
#pragma once

#include <cstddef>
#include <cstdio>

namespace fernix::platform {

// Room for the longest path the platform hands out, terminating zero
// included. Each platform file checks at compile time that its own limit
// (PATH_MAX, MAX_PATH) fits, so fixed areas of this size never truncate.
inline constexpr std::size_t kMaxPath = 4096;

// '/' or '\\'.
extern const char kPathSeparator;

// Writes the process's current directory and a terminating zero into
// buffer. Returns its length, or 0 when it cannot be read or does not fit.
std::size_t CurrentDirectory(char* buffer, std::size_t size);

// True when path names an existing directory. Leaves the current directory
// alone, so other threads resolving relative paths are never disturbed.
bool IsDirectory(const char* path);

// Opens the file at path for appending and update as a binary stream
// ("ab+"), creating it when absent, such that every write goes whole to the
// end of the file as it stands at that moment, however many other threads
// and processes append to it. Null when it cannot be opened.
std::FILE* OpenForAppending(const char* path);

// Creates one directory with the platform's default permissions. Named so
// that it cannot collide with the CreateDirectory macro of windows.h.
bool MakeDirectory(const char* path);

}  // namespace fernix::platform
