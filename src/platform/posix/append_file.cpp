#include "platform/append_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/regular_open.hpp"

namespace fernix::platform {

namespace {

// The log holds every request and reply in clear: owner and group only
// (operators, other hosts appending to the same file), narrowed further by
// the umask. Existing directories and files keep the modes they have.
constexpr mode_t kDirectoryMode = 0770;
constexpr mode_t kFileMode = 0660;

// A handle for lookups only, where the system has one: a "log" that may be
// searched but not listed still takes lines, as it did by path.
#ifdef O_PATH
constexpr int kLookupOnly = O_PATH;
#else
constexpr int kLookupOnly = O_RDONLY;
#endif

int OpenDirectory(const char* directory) {
    // No O_NOFOLLOW: a "log" that is a symbolic link to a directory
    // elsewhere is how deployments move the log.
    const int flags = kLookupOnly | O_DIRECTORY | O_CLOEXEC;
    const int fd = openat(AT_FDCWD, directory, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Another writer may create it first; either way it exists after this.
    if (mkdirat(AT_FDCWD, directory, kDirectoryMode) != 0 && errno != EEXIST) return -1;
    return openat(AT_FDCWD, directory, flags);
}

}  // namespace

AppendFile OpenForAppending(const char* directory, const char* name) {
    const int directory_fd = OpenDirectory(directory);
    if (directory_fd < 0) return kNoAppendFile;
    // "ab+": read and append, created when absent. O_APPEND moves to the
    // end and writes in one step. O_NOFOLLOW: a link planted at the day's
    // file must not send lines (or the creation) elsewhere. A FIFO or device
    // at the name is refused at once: the line is dropped rather than the
    // call held.
    bool not_regular = false;
    const int fd = posix::OpenRegularAt(directory_fd, name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, kFileMode,
                                        &not_regular);
    close(directory_fd);
    return fd >= 0 ? fd : kNoAppendFile;
}

bool LastByteDiffers(AppendFile file, unsigned char byte) {
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) {
        return false;
    }
    unsigned char last = 0;
    return pread(static_cast<int>(file), &last, 1, status.st_size - 1) == 1 && last != byte;
}

std::size_t Append(AppendFile file, const void* data, std::size_t size) {
    const ssize_t written = write(static_cast<int>(file), data, size);
    return written > 0 ? static_cast<std::size_t>(written) : 0;
}

void Close(AppendFile file) { close(static_cast<int>(file)); }

}  // namespace fernix::platform
