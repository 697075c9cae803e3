// File-system operations beyond the C runtime's streams: all-or-nothing
// creation, opening for reading without devices, durable writes and file
// identity. Replacing a file is output_file.hpp's.
// Streams are C runtime streams opened in binary mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fernix::platform {

// Room for the longest path the platform takes, terminating zero included;
// each platform's files.cpp checks that its own limit fits.
inline constexpr std::size_t kMaxFilePath = 4096;

enum class CreateResult {
    kCreated,  // the file now exists at the path, holding exactly the bytes
    kExists,   // something already exists at the path (a dangling symbolic
               // link included); it was not touched
    kFailed,   // anything else; nothing was created
};

// Creates a new file at `path` holding exactly `size` bytes of `data`,
// readable and writable by its owner alone whatever the process's default
// mask, synced to the disk. The file appears at the path only once it is
// complete: a process killed meanwhile leaves no file there, an empty one
// least of all. Never opens, truncates or replaces anything at the path.
CreateResult CreateFileWithBytes(const char* path, const void* data, std::size_t size);

enum class ReadOpenResult {
    kOpened,     // *stream is open for binary reading
    kRefused,    // a character or block device or a socket is at the path
    kNotOpened,  // the open failed (nothing there, no permission, ...)
};

// Opens the file at `path` for reading ("rb"), refusing devices and sockets
// before and after the open. Regular files and FIFOs open as they would with
// fopen (a FIFO's open waits for a writer); symbolic links are followed.
ReadOpenResult OpenForReadingUnlessDevice(const char* path, std::FILE** stream);

// Flushes the stream's buffer and then the file's data to the disk.
bool FlushToDisk(std::FILE* stream);

bool RemoveFile(const char* path);

// Which file a path or stream names: equal ids mean the same file, whatever
// the names (links, relative or absolute paths).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool regular = false;  // a plain file, not a directory or device

    bool SameFile(const FileId& other) const {
        return volume == other.volume && index == other.index;
    }
};

// False when the file cannot be examined (for a path: also when nothing is
// there).
bool IdentifyFile(std::FILE* stream, FileId* id);
bool IdentifyPath(const char* path, FileId* id);

// Whether paths a and b name the same file, or would once it is created:
// the same existing file, or, when neither exists, the same name (by the
// platform's rule for names) in the same directory.
bool NameSameFile(const char* a, const char* b);

// fread and fwrite of a byte count, same results, for a stream that no
// other thread uses meanwhile: they skip the runtime's per-call stream lock,
// which on a 16-byte read costs more than encrypting the 16 bytes.
std::size_t ReadUnshared(void* data, std::size_t size, std::FILE* stream);
std::size_t WriteUnshared(const void* data, std::size_t size, std::FILE* stream);

}  // namespace fernix::platform
