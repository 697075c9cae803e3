// File-system operations beyond the C runtime's streams: owner-only creation,
// durable writes, atomic replacement, access rights and file identity.
// Streams are C runtime streams opened in binary mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fernix::platform {

enum class CreateResult {
    kCreated,  // *stream is open for binary writing
    kExists,   // something already exists at the path; it was not touched
    kFailed,   // anything else; nothing was created
};

// Creates a new file at `path`, readable and writable by its owner alone
// whatever the process's default mask, and opens it for writing. Never opens
// or truncates an existing file.
CreateResult CreateOwnerOnlyFile(const char* path, std::FILE** stream);

// Flushes the stream's buffer and then the file's data to the disk.
bool FlushToDisk(std::FILE* stream);

enum class RightsResult {
    kCopied,    // `to` now has the access rights of the file at `from_path`
    kNoSource,  // nothing exists at `from_path`; `to` is unchanged
    kFailed,    // the rights could not be read or applied, or `from_path`
                // is not a regular file (a directory, a device)
};

RightsResult CopyAccessRights(const char* from_path, std::FILE* to);

// Puts the closed file `replacement` in the place of `target` in one step:
// a reader sees either the old file or the new one. Both paths must be in
// the same directory. On failure `target` is unchanged.
bool ReplaceFile(const char* replacement, const char* target);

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

// fread and fwrite of a byte count, same results, for a stream that no
// other thread uses meanwhile: they skip the runtime's per-call stream lock,
// and a read that the stream's buffer already holds is a plain copy. A
// 16-byte read otherwise costs more than encrypting the 16 bytes.
std::size_t ReadUnshared(void* data, std::size_t size, std::FILE* stream);
std::size_t WriteUnshared(const void* data, std::size_t size, std::FILE* stream);

}  // namespace fernix::platform
