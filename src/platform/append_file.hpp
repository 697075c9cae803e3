// File calls of the daily log: one file in a directory of the current
// directory, opened for appending. Names are zero-terminated byte strings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fernix::platform {

// An open file: a descriptor or a Windows handle, whichever the platform has.
using AppendFile = std::intptr_t;
inline constexpr AppendFile kNoAppendFile = -1;

// Opens `name` inside the directory `directory` of the current directory,
// creating the directory and the file when absent. Both are reached from the
// current directory through one handle on the opened directory, so neither
// the length of the current directory's path nor a swap of the directory
// between its creation and the open can send the file elsewhere. A symbolic
// link at `directory` is followed, one at `name` is refused, as is anything
// but a regular file there (on POSIX at once: a FIFO never holds the call). On POSIX a new
// directory gets 0770 and a new file 0660, less the umask: nothing for
// others, since the log holds the exchanges in clear. On Windows both
// inherit the parent's ACLs. An existing directory or file keeps its rights.
// Each write through the result goes whole to the end of the file as it
// stands at that moment, however many other threads and processes append to
// it. kNoAppendFile when it cannot be opened.
AppendFile OpenForAppending(const char* directory, const char* name);

// True when the file is not empty and its last byte is not `byte`.
bool LastByteDiffers(AppendFile file, unsigned char byte);

// Appends the bytes in one write. Returns how many the system took, which
// is fewer than size when the disk or a file size limit runs out.
std::size_t Append(AppendFile file, const void* data, std::size_t size);

void Close(AppendFile file);

}  // namespace fernix::platform
