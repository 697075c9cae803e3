// Opening what must be a regular file without waiting on anything else: a
// FIFO's open waits for its other end, and a device's may wait for the
// device. The client files and the day's log go through here.
#pragma once

#include <sys/types.h>

namespace fernix::platform::posix {

// openat(directory, name, flags | O_CLOEXEC, mode) for a regular file only.
// Something other than a regular file at the name (a FIFO, device, socket or
// directory) is refused at once, before the open where the name shows it and
// after it by fstat, and *not_regular is set. Otherwise the descriptor, in
// blocking mode, or -1 with errno from the open. Symbolic links are followed
// as flags allow (O_NOFOLLOW keeps its meaning); EINTR is retried.
int OpenRegularAt(int directory, const char* name, int flags, mode_t mode, bool* not_regular);

}  // namespace fernix::platform::posix
