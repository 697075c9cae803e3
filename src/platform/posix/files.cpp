#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace fernix::platform {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

FileId IdOf(const struct stat& st) {
    FileId id;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index = static_cast<std::uint64_t>(st.st_ino);
    id.regular = S_ISREG(st.st_mode);
    return id;
}

// fsync of the directory makes a rename durable; some file systems refuse
// it, which does not undo the rename, so its result is not an error.
void SyncDirectoryOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    int fd;
    if (slash == nullptr) {
        fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        char dir[4096];
        const std::size_t length = (slash == path) ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= sizeof dir) return;
        std::memcpy(dir, path, length);
        dir[length] = '\0';
        fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

CreateResult CreateOwnerOnlyFile(const char* path, std::FILE** stream) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerOnly);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EEXIST ? CreateResult::kExists : CreateResult::kFailed;
    // The mask may have taken the owner's bits away; put exactly 0600 back.
    std::FILE* opened = nullptr;
    if (fchmod(fd, kOwnerOnly) == 0) opened = fdopen(fd, "wb");
    if (opened == nullptr) {
        close(fd);
        unlink(path);
        return CreateResult::kFailed;
    }
    *stream = opened;
    return CreateResult::kCreated;
}

bool FlushToDisk(std::FILE* stream) {
    if (std::fflush(stream) != 0) return false;
    int result;
    do {
        result = fsync(fileno(stream));
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

RightsResult CopyAccessRights(const char* from_path, std::FILE* to) {
    struct stat st;
    if (stat(from_path, &st) != 0) {
        return errno == ENOENT ? RightsResult::kNoSource : RightsResult::kFailed;
    }
    if (!S_ISREG(st.st_mode)) return RightsResult::kFailed;
    return fchmod(fileno(to), st.st_mode & 07777) == 0 ? RightsResult::kCopied
                                                       : RightsResult::kFailed;
}

bool ReplaceFile(const char* replacement, const char* target) {
    if (rename(replacement, target) != 0) return false;
    SyncDirectoryOf(target);
    return true;
}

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

std::size_t ReadUnshared(void* data, std::size_t size, std::FILE* stream) {
#if defined(__GLIBC__)
    // Takes the bytes from the read buffer as glibc's own getc_unlocked does,
    // through the fields its public header exposes for that; refills, the
    // end and errors are left to fread.
    if (stream->_IO_read_end - stream->_IO_read_ptr >= static_cast<std::ptrdiff_t>(size)) {
        // A cipher block's worth is the common size: copied inline, not
        // through a call to memcpy.
        if (size == 16) {
            std::memcpy(data, stream->_IO_read_ptr, 16);
        } else {
            std::memcpy(data, stream->_IO_read_ptr, size);
        }
        stream->_IO_read_ptr += size;
        return size;
    }
#endif
    return fread_unlocked(data, 1, size, stream);
}

std::size_t WriteUnshared(const void* data, std::size_t size, std::FILE* stream) {
    return fwrite_unlocked(data, 1, size, stream);
}

}  // namespace fernix::platform
