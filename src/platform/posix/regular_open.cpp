#include "platform/posix/regular_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fernix::platform::posix {

namespace {

int OpenRetrying(int directory, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = openat(directory, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

int OpenRegularAt(int directory, const char* name, int flags, mode_t mode, bool* not_regular) {
    *not_regular = false;
    // A look first, so that a device's driver is not even opened in the
    // common case; the fstat below settles a swap between look and open.
    struct stat st;
    const int look = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(directory, name, &st, look) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        *not_regular = true;
        return -1;
    }
    int fd = OpenRetrying(directory, name, flags | O_NONBLOCK, mode);
    if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A regular file under another host's lease: its open waits for a
        // bounded lease break, as the plain open did.
        fd = OpenRetrying(directory, name, flags, mode);
    }
    if (fd < 0) return -1;
    const bool examined = fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        const int error = errno;
        close(fd);
        *not_regular = examined;
        errno = error;
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || ((status & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace fernix::platform::posix
