#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/posix/directory_sync.hpp"
#include "platform/same_entry.hpp"
#include "platform/temp_name.hpp"

namespace fernix::platform {

static_assert(PATH_MAX <= kMaxFilePath, "kMaxFilePath must hold the longest path");

namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

FileId IdOf(const struct stat& st) {
    FileId id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.regular = S_ISREG(st.st_mode);
    return id;
}

bool IsDevice(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode); }

// The directory part of `path` ("." for a bare name) in `dir`.
bool DirectoryOf(const char* path, char (&dir)[PATH_MAX]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::memcpy(dir, ".", 2);
        return true;
    }
    const std::size_t length = (slash == path) ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof dir) return false;
    std::memcpy(dir, path, length);
    dir[length] = '\0';
    return true;
}

// Fills a file that nobody else can see yet: exactly the bytes, owner-only,
// on the disk. False leaves errno of the failing step.
bool FillPrivate(int fd, const void* data, std::size_t size) {
    // The mask may have taken the owner's bits away; put exactly 0600 back.
    return fchmod(fd, kOwnerOnly) == 0 && posix::WriteAll(fd, data, size) && posix::SyncFile(fd);
}

// Failures that mean the file system lacks unnamed files or hard links,
// not that creating files fails altogether.
bool Unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS || error == EPERM ||
           error == EXDEV || error == EMLINK;
}

enum class Step { kDone, kExists, kUnsupported, kFailed };

Step Outcome(bool ok, int error) {
    if (ok) return Step::kDone;
    if (error == EEXIST) return Step::kExists;
    return Unsupported(error) ? Step::kUnsupported : Step::kFailed;
}

// An unnamed file in the directory, linked in once complete; the link
// fails when a file (or a dangling link) appeared at the path meanwhile.
Step CreateUnnamed(const char* path, const void* data, std::size_t size) {
    const int fd = posix::OpenUnnamedBeside(path, O_WRONLY, kOwnerOnly);
    if (fd < 0) return Outcome(false, errno);
    const bool ok = FillPrivate(fd, data, size) && posix::LinkUnnamed(fd, path);
    const int error = errno;
    close(fd);
    // ENOENT from the link: no /proc to link through.
    return error == ENOENT && !ok ? Step::kUnsupported : Outcome(ok, error);
}

// A named temporary file moved into place without replacing anything:
// renameat2's no-replace flag, else a hard link and an unlink.
Step CreateNamed(const char* path, const void* data, std::size_t size) {
    char temp[PATH_MAX + kTempExtraLength];
    if (!TempNameBeside(path, "/", temp, sizeof temp)) return Step::kFailed;
    const int fd = posix::OpenRetrying(temp, O_WRONLY | O_CREAT | O_EXCL, kOwnerOnly);
    if (fd < 0) return Outcome(false, errno);
    bool ok = FillPrivate(fd, data, size);
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok) {
        ok = renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE) == 0;
        error = errno;
        if (!ok && error != EEXIST && Unsupported(error)) {
            ok = link(temp, path) == 0;
            error = errno;
        }
    }
    unlink(temp);
    return Outcome(ok, error);
}

// The last resort of file systems with neither: an exclusive create, which
// a kill before the write completes leaves empty or short.
Step CreateExclusive(const char* path, const void* data, std::size_t size) {
    const int fd = posix::OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL, kOwnerOnly);
    if (fd < 0) return Outcome(false, errno);
    const bool ok = FillPrivate(fd, data, size);
    if (close(fd) != 0 || !ok) {
        unlink(path);
        return Step::kFailed;
    }
    return Step::kDone;
}

}  // namespace

namespace posix {

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenUnnamedBeside(const char* path, int flags, mode_t mode) {
    char dir[PATH_MAX];
    if (!DirectoryOf(path, dir)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return OpenRetrying(dir, O_TMPFILE | flags, mode);
}

namespace {

struct SelfPath {
    explicit SelfPath(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

}  // namespace

bool UnnamedLinkable(int fd) {
    // /proc does not come and go under a running process: once it has shown
    // a descriptor it is taken as there. Should it vanish (a chroot), the
    // link fails and the write with it, leaving the old file.
    static std::atomic<bool> proc_shown{false};
    if (proc_shown.load(std::memory_order_relaxed)) return true;
    struct stat by_path, by_fd;
    const bool shown = stat(SelfPath(fd).text, &by_path) == 0 && fstat(fd, &by_fd) == 0 &&
                       by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
    if (shown) proc_shown.store(true, std::memory_order_relaxed);
    return shown;
}

bool LinkUnnamed(int fd, const char* path) {
    // By descriptor where the process may (the cheaper call), else through
    // /proc.
    if (linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return true;
    return errno != EEXIST && linkat(AT_FDCWD, SelfPath(fd).text, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

void SyncDirectoryOf(const char* path) {
    char dir[PATH_MAX];
    if (!DirectoryOf(path, dir)) return;
    const int fd = posix::OpenRetrying(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    (void)SyncFile(fd);
    close(fd);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, p, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SyncFile(int fd) {
    int result;
    do {
        result = fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace posix

CreateResult CreateFileWithBytes(const char* path, const void* data, std::size_t size) {
    if (*path == '\0') return CreateResult::kFailed;
    using Creation = Step (*)(const char*, const void*, std::size_t);
    static constexpr Creation kInOrder[] = {&CreateUnnamed, &CreateNamed, &CreateExclusive};
    for (Creation step : kInOrder) {
        switch (step(path, data, size)) {
            case Step::kDone:
                posix::SyncDirectoryOf(path);
                return CreateResult::kCreated;
            case Step::kExists: return CreateResult::kExists;
            case Step::kFailed: return CreateResult::kFailed;
            case Step::kUnsupported: break;
        }
    }
    return CreateResult::kFailed;
}

ReadOpenResult OpenForReadingUnlessDevice(const char* path, std::FILE** stream) {
    // Checked before the open, which alone may act on a device (a tape
    // rewinds), and on the opened file, in case the path changed between.
    struct stat st;
    if (stat(path, &st) == 0 && IsDevice(st.st_mode)) return ReadOpenResult::kRefused;
    std::FILE* opened = std::fopen(path, "rb");
    if (opened == nullptr) return ReadOpenResult::kNotOpened;
    if (fstat(fileno(opened), &st) != 0 || IsDevice(st.st_mode)) {
        std::fclose(opened);
        return ReadOpenResult::kRefused;
    }
    *stream = opened;
    return ReadOpenResult::kOpened;
}

bool FlushToDisk(std::FILE* stream) { return std::fflush(stream) == 0 && posix::SyncFile(fileno(stream)); }

bool RemoveFile(const char* path) { return unlink(path) == 0; }

bool IdentifyFile(std::FILE* stream, FileId* id) {
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return false;
    *id = IdOf(st);
    return true;
}

bool IdentifyPath(const char* path, FileId* id) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *id = IdOf(st);
    return true;
}

bool NameSameFile(const char* a, const char* b) {
    return NameSameFileWith(a, b, "/", [](const char* x, const char* y) { return std::strcmp(x, y) == 0; });
}

std::size_t ReadUnshared(void* data, std::size_t size, std::FILE* stream) {
    return fread_unlocked(data, 1, size, stream);
}

std::size_t WriteUnshared(const void* data, std::size_t size, std::FILE* stream) {
    return fwrite_unlocked(data, 1, size, stream);
}

}  // namespace fernix::platform
