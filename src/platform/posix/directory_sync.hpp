// What the POSIX file operations share.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace fernix::platform::posix {

// open, retried after a signal; never inherited by a child process nor
// made the controlling terminal.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// fsync of the directory holding `path` makes a rename or link of it
// durable; some file systems refuse it, which does not undo the rename, so
// there is no result.
void SyncDirectoryOf(const char* path);

// Writes all `size` bytes to `fd`, retrying short and interrupted writes.
bool WriteAll(int fd, const void* data, std::size_t size);

// fsync, retried after a signal.
bool SyncFile(int fd);

// A new unnamed file (O_TMPFILE) in the directory holding `path`, opened
// with `flags` besides; -1 with errno. Linux file systems without them give
// EOPNOTSUPP, EISDIR or EINVAL.
int OpenUnnamedBeside(const char* path, int flags, mode_t mode);

// True when the unnamed file `fd` can be given a name: /proc shows it.
bool UnnamedLinkable(int fd);

// Gives the unnamed file `fd` the name `path`, which must not exist
// (EEXIST). Linking the descriptor itself needs CAP_DAC_READ_SEARCH;
// linking through /proc needs none. False with errno, ENOENT where neither
// can be done.
bool LinkUnnamed(int fd, const char* path);

}  // namespace fernix::platform::posix
