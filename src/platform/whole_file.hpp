// Reading a small file whole (the client identity and the trust anchors),
// with what tells whether it can have changed since an earlier read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fernix::platform {

// An open file: a descriptor or a Windows handle, whichever the platform has.
using WholeFile = std::intptr_t;
inline constexpr WholeFile kNoWholeFile = -1;

enum class ReadOpen {
    kOpened,
    kAbsent,      // no directory entry at all at the path
    kUnreadable,  // something is there (a dangling symbolic link too) but
                  // cannot be opened: no right to read it, not a regular
                  // file, ...
};

// Why an open gave kUnreadable.
struct OpenFailure {
    bool not_regular = false;  // a directory, FIFO, device or socket is there
    int system_error = 0;      // otherwise errno or GetLastError(), as std::system_category() reads it
};

// Opens path for reading, following symbolic links. "Absent" is decided by
// the path's own entry (lstat's ENOENT; on Windows ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND), never by a failed open. On POSIX only a regular
// file is opened, without waiting: a FIFO, device, socket or directory is
// kUnreadable at once. failure, when given, receives the cause of
// kUnreadable.
ReadOpen OpenForReadingWhole(const char* path, WholeFile* file, OpenFailure* failure = nullptr);

// The version of an open file: device, inode, size, and modification and
// change times in nanoseconds. Two equal stamps of a file name the same
// bytes unless the file was written twice within one tick of the file
// system's clock, which a caller must rule out by the change time.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the open file. False where the platform has no change time
// to trust (Windows: a file's times can be set back by any writer), or
// when the file cannot be examined; such a file is read at every call.
bool StampOf(WholeFile file, FileStamp* stamp);

// The file's size now, or false.
bool SizeOf(WholeFile file, std::uint64_t* size);

// Reads up to size bytes: the count, 0 at the end, -1 on an error, whose
// system error code goes to system_error when given.
std::ptrdiff_t ReadSome(WholeFile file, void* data, std::size_t size, int* system_error = nullptr);

void CloseWholeFile(WholeFile file);

// The system's wall clock in nanoseconds since 1970, the clock of change
// times.
std::int64_t WallClockNs();

}  // namespace fernix::platform
