#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/regular_open.hpp"

namespace fernix::platform {

namespace {

std::int64_t Ns(const struct timespec& t) {
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

ReadOpen OpenForReadingWhole(const char* path, WholeFile* file, OpenFailure* failure) {
    bool not_regular = false;
    const int fd = posix::OpenRegularAt(AT_FDCWD, path, O_RDONLY, 0, &not_regular);
    if (fd >= 0) {
        *file = fd;
        return ReadOpen::kOpened;
    }
    const int error = errno;
    if (failure != nullptr) *failure = {not_regular, not_regular ? 0 : error};
    if (not_regular) return ReadOpen::kUnreadable;
    // Only a missing entry is absence: EACCES, a dangling link, a loop or a
    // path through a non-directory all leave something that is there.
    struct stat st;
    return lstat(path, &st) != 0 && errno == ENOENT ? ReadOpen::kAbsent : ReadOpen::kUnreadable;
}

bool StampOf(WholeFile file, FileStamp* stamp) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0) return false;
    stamp->device = static_cast<std::uint64_t>(st.st_dev);
    stamp->inode = static_cast<std::uint64_t>(st.st_ino);
    stamp->size = static_cast<std::uint64_t>(st.st_size);
    stamp->modified_ns = Ns(st.st_mtim);
    // The change time moves even when a program sets the modification time back.
    stamp->changed_ns = Ns(st.st_ctim);
    return true;
}

bool SizeOf(WholeFile file, std::uint64_t* size) {
    struct stat st;
    if (fstat(static_cast<int>(file), &st) != 0 || st.st_size < 0) return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::ptrdiff_t ReadSome(WholeFile file, void* data, std::size_t size, int* system_error) {
    ssize_t got;
    do {
        got = read(static_cast<int>(file), data, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && system_error != nullptr) *system_error = errno;
    return got;
}

void CloseWholeFile(WholeFile file) { close(static_cast<int>(file)); }

std::int64_t WallClockNs() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now);
}

}  // namespace fernix::platform
