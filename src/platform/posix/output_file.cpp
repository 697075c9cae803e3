#include "platform/output_file.hpp"
#include "platform/output_file_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/posix/directory_sync.hpp"
#include "platform/secure_wipe.hpp"
#include "platform/temp_name.hpp"

namespace fernix::platform {

namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr int kTempAttempts = 16;

// The temporary file's pages go to the disk while the caller is still
// producing the rest, a piece at a time, so that the sync before the rename
// waits for the last piece only and not for the whole file.
constexpr off_t kWriteBackPiece = 1 << 20;

enum class Resolved { kExists, kAbsent, kDangling, kFailed };

// Follows symbolic links at the last part of `path` to a name that is not
// one, in `target`, with its lstat in *st. Links in the directory parts are
// left to the kernel: the target's directory stays the same directory.
Resolved ResolveLinks(const char* path, char (&target)[PATH_MAX], struct stat* st) {
    const std::size_t length = std::strlen(path);
    if (length >= sizeof target) return Resolved::kFailed;
    std::memcpy(target, path, length + 1);
    bool through_link = false;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        if (lstat(target, st) != 0) {
            if (errno != ENOENT) return Resolved::kFailed;
            return through_link ? Resolved::kDangling : Resolved::kAbsent;
        }
        if (!S_ISLNK(st->st_mode)) return Resolved::kExists;
        char link[PATH_MAX];
        const ssize_t n = readlink(target, link, sizeof link - 1);
        if (n <= 0) return Resolved::kFailed;
        link[n] = '\0';
        through_link = true;
        // A relative link is relative to the directory holding it.
        const char* slash = std::strrchr(target, '/');
        const std::size_t dir = (link[0] == '/' || slash == nullptr) ? 0 : static_cast<std::size_t>(slash - target) + 1;
        if (dir + static_cast<std::size_t>(n) >= sizeof target) return Resolved::kFailed;
        std::memcpy(target + dir, link, static_cast<std::size_t>(n) + 1);
    }
    return Resolved::kFailed;
}

// Why a temporary file could not be made that writing in place overcomes.
bool TempRefused(int error) { return error == EACCES || error == EPERM || error == ENAMETOOLONG; }

// A new named temporary file beside `target`, its name in `temp`; -1 with
// errno.
int CreateNamedTemp(const char* target, char* temp, std::size_t size, mode_t mode) {
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        if (!TempNameBeside(target, "/", temp, size)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd = posix::OpenRetrying(temp, O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Starts replacing: the temporary file for the output, in the target's
// directory, unnamed where the file system has such files and /proc can
// name them, so that a kill leaves nothing behind; else named
// ".NAME.XXXXXX.tmp" in s.temp. False with errno when none can be made.
bool ChooseReplace(OutputFile::State& s, mode_t mode) {
    int fd = posix::OpenUnnamedBeside(s.target, O_RDWR, mode);
    Temp kind = Temp::kUnnamed;
    if (fd >= 0 && !posix::UnnamedLinkable(fd)) {
        close(fd);
        fd = -1;
        errno = EOPNOTSUPP;
    }
    if (fd < 0) {
        // Anything else is what a named file would meet as well: no rights,
        // no room.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        fd = CreateNamedTemp(s.target, s.temp, sizeof s.temp, mode);
        if (fd < 0) return false;
        kind = Temp::kNamed;
    }
    s.strategy = Strategy::kReplace;
    s.temp_kind = kind;
    s.temp_fd = fd;
    return true;
}

// Whether a temporary name ".NAME.XXXXXX.tmp" fits the directory of `fd`'s
// file, for an unnamed file that must take one before its rename.
bool TempNameFits(const char* target, int fd) {
    const char* slash = std::strrchr(target, '/');
    const std::size_t base = std::strlen(slash != nullptr ? slash + 1 : target);
    const long limit = fpathconf(fd, _PC_NAME_MAX);
    return limit < 0 || base + kTempExtraLength <= static_cast<std::size_t>(limit);
}

// Ends the temporary file. A named one is emptied before its name goes, so
// that a removal the directory refuses (append-only) leaves no copy; a
// key's bytes are overwritten and synced first, as a truncation alone may
// leave them on the disk.
void DropTemp(OutputFile::State& s) {
    if (s.temp_kind == Temp::kNamed && s.temp_fd >= 0) {
        if (PolicyOf(s.kind).wiped_when_dropped) {
            static constexpr char kZeros[64] = {};
            bool zeroed = true;
            for (off_t at = 0; zeroed && at < s.size; at += static_cast<off_t>(sizeof kZeros)) {
                const std::size_t n = static_cast<std::size_t>(std::min<off_t>(s.size - at, sizeof kZeros));
                zeroed = pwrite(s.temp_fd, kZeros, n, at) == static_cast<ssize_t>(n);
            }
            (void)posix::SyncFile(s.temp_fd);
        }
        (void)ftruncate(s.temp_fd, 0);
        unlink(s.temp);
    }
    if (s.temp_fd >= 0) close(s.temp_fd);
    s.temp_fd = -1;
    s.temp_kind = Temp::kNone;
}

class Names {
public:
    // The extended attribute names of `fd`; false when they cannot be read.
    bool Read(int fd) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;  // a file system without any
        data_ = std::make_unique<char[]>(static_cast<std::size_t>(size) + 1);
        size_ = flistxattr(fd, data_.get(), static_cast<std::size_t>(size));
        return size_ >= 0;
    }
    template <typename F>
    bool Each(F f) const {
        for (ssize_t at = 0; at < size_; at += static_cast<ssize_t>(std::strlen(data_.get() + at)) + 1) {
            if (!f(data_.get() + at)) return false;
        }
        return true;
    }
    bool Has(std::string_view name) const {
        return !Each([&](const char* n) { return name != n; });
    }

private:
    std::unique_ptr<char[]> data_;
    ssize_t size_ = 0;
};

// Gives `to` the extended attributes of `from`, the ACL among them
// (system.posix_acl_access), and drops those it got from its directory (a
// default ACL) that `from` lacks.
bool CopyAttributes(int from, int to) {
    Names source, inherited;
    if (!source.Read(from) || !inherited.Read(to)) return false;
    const bool copied = source.Each([&](const char* name) {
        const ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0) return false;
        auto value = std::make_unique<char[]>(static_cast<std::size_t>(size) + 1);
        const ssize_t got = fgetxattr(from, name, value.get(), static_cast<std::size_t>(size));
        return got >= 0 && fsetxattr(to, name, value.get(), static_cast<std::size_t>(got), 0) == 0;
    });
    return copied && inherited.Each([&](const char* name) {
        return source.Has(name) || fremovexattr(to, name) == 0;
    });
}

// Owner and group first (a change of owner clears set-id bits), then the
// attributes (an ACL sets the group bits), then the mode.
bool KeepMetadata(int from, const struct stat& st, int to, OutputKind kind) {
    struct stat now;
    if (fstat(to, &now) != 0) return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(to, st.st_uid, st.st_gid) != 0) return false;
    return CopyAttributes(from, to) && fchmod(to, st.st_mode & PolicyOf(kind).kept_mode_bits) == 0;
}

// A file written in place or copied into keeps only the kind's mode bits;
// a process that does not own the file cannot change its mode, and its
// write has cleared set-user-ID and set-group-ID already.
void DropUnkeptModeBits(int fd, OutputKind kind) {
    const mode_t kept = PolicyOf(kind).kept_mode_bits;
    if ((07777 & ~kept) == 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~kept) != 0) (void)fchmod(fd, st.st_mode & kept);
}

bool Identify(int fd, FileId* id) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    id->volume = static_cast<std::uint64_t>(st.st_dev);
    id->index = static_cast<std::uint64_t>(st.st_ino);
    id->regular = S_ISREG(st.st_mode);
    return true;
}

ssize_t WriteTemp(void* cookie, const char* data, std::size_t size) {
    auto& s = *static_cast<OutputFile::State*>(cookie);
    if (!posix::WriteAll(s.temp_fd, data, size)) return 0;  // 0: an error, for the runtime
    s.size += static_cast<off_t>(size);
    if (s.size - s.queued >= kWriteBackPiece) {
        // Starts the write-back and returns; failures show in the final sync.
        (void)sync_file_range(s.temp_fd, s.queued, s.size - s.queued, SYNC_FILE_RANGE_WRITE);
        s.queued = s.size;
    }
    return static_cast<ssize_t>(size);
}

// The descriptor outlives the stream: the file is named through it (an
// unnamed one has no other handle) and emptied through it if it must go.
int CloseTemp(void*) { return 0; }

// A stream over the temporary file that starts its write-back as it goes.
bool AdoptTemp(OutputFile::State& s) {
    s.stream = fopencookie(&s, "wb", cookie_io_functions_t{nullptr, &WriteTemp, nullptr, &CloseTemp});
    if (s.stream == nullptr) {
        DropTemp(s);
        return false;
    }
    return true;
}

bool Adopt(OutputFile::State& s, int fd) {
    s.stream = fdopen(fd, "wb");  // never truncates: the descriptor's file as it is
    if (s.stream == nullptr) {
        close(fd);
        return false;
    }
    return true;
}

// Writing in place on an opened descriptor of the regular file: emptied for
// an output, as "wb" empties it; a key file is overwritten from offset 0.
bool InPlaceOn(OutputFile::State& s, int fd, bool created = false) {
    ChooseInPlace(s, created);
    if ((PolicyOf(s.kind).empties_in_place && ftruncate(fd, 0) != 0) || !Identify(fd, &s.written)) {
        close(fd);
        return false;
    }
    return Adopt(s, fd);
}

// A device, a FIFO, an output where no temporary file may be made: the
// plain "wb" open of the caller's path.
bool InPlaceAt(OutputFile::State& s, const char* path) {
    ChooseInPlace(s, false);
    s.stream = std::fopen(path, "wb");
    return s.stream != nullptr && Identify(fileno(s.stream), &s.written);
}

// An output created where no temporary file may be made.
bool CreateInPlace(OutputFile::State& s, const char* path) {
    if (!PolicyOf(s.kind).created_exclusively) return InPlaceAt(s, path);
    const int fd = posix::OpenRetrying(s.target, O_WRONLY | O_CREAT | O_EXCL, kOwnerOnly);
    if (fd < 0) return false;
    if (fchmod(fd, kOwnerOnly) != 0) {
        close(fd);
        unlink(s.target);
        return false;
    }
    return InPlaceOn(s, fd, true);
}

bool OpenNew(OutputFile::State& s, const char* path) {
    if (ForcedInPlace(s.kind)) return InPlaceAt(s, path);
    const KindPolicy& policy = PolicyOf(s.kind);
    s.absent = true;
    if (!ChooseReplace(s, policy.new_mode)) return TempRefused(errno) && CreateInPlace(s, path);
    // A key file is owner-only whatever the mask; an output keeps the
    // mask's (and a default ACL's) narrowing, as "wb" would.
    if (policy.new_mode_exact && fchmod(s.temp_fd, policy.new_mode) != 0) {
        DropTemp(s);
        return false;
    }
    return AdoptTemp(s);
}

// Replacing an existing regular file, opened as `existing` with its lstat
// in `st`: the temporary file takes its owner, attributes and mode, or
// where it cannot, the file is written in place.
bool OpenReplacing(OutputFile::State& s, int existing, const struct stat& st) {
    if (!ChooseReplace(s, kOwnerOnly)) {
        if (TempRefused(errno)) return InPlaceOn(s, existing);
        close(existing);
        return false;
    }
    if (s.temp_kind == Temp::kUnnamed && !TempNameFits(s.target, s.temp_fd)) {
        DropTemp(s);  // the rename needs a name beside the target
        return InPlaceOn(s, existing);
    }
    if (!KeepMetadata(existing, st, s.temp_fd, s.kind)) {
        const bool full = errno == ENOSPC || errno == EDQUOT;  // attributes take room too
        DropTemp(s);
        if (!full) return InPlaceOn(s, existing);
        close(existing);
        return false;
    }
    close(existing);
    return AdoptTemp(s);
}

// Copies the finished temporary file into the target itself, for a
// directory that refused the rename.
bool CopyIntoTarget(const OutputFile::State& s) {
    const int to = posix::OpenRetrying(s.target, O_WRONLY | (PolicyOf(s.kind).empties_in_place ? O_TRUNC : 0));
    if (to < 0) return false;
    char buffer[16 * 1024];
    off_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = pread(s.temp_fd, buffer, sizeof buffer, total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!posix::WriteAll(to, buffer, static_cast<std::size_t>(got))) {
            ok = false;
            break;
        }
        total += got;
    }
    SecureWipe(buffer, sizeof buffer);
    ok = ok && ftruncate(to, total) == 0 && posix::SyncFile(to);
    if (ok) DropUnkeptModeBits(to, s.kind);
    return close(to) == 0 && ok;
}

enum class Named { kAtTarget, kAtTemp, kFailed };

// Names the finished unnamed file: straight at the target when that was
// absent, which leaves no moment with a temporary name; else (or when a file
// appeared there meanwhile) at a new temporary name in s.temp, for the
// rename over the target.
Named NameUnnamed(OutputFile::State& s) {
    if (s.absent) {
        if (posix::LinkUnnamed(s.temp_fd, s.target)) return Named::kAtTarget;
        if (errno != EEXIST) return Named::kFailed;
    }
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        if (!TempNameBeside(s.target, "/", s.temp, sizeof s.temp)) break;
        if (posix::LinkUnnamed(s.temp_fd, s.temp)) {
            s.temp_kind = Temp::kNamed;
            return Named::kAtTemp;
        }
        if (errno != EEXIST) break;
    }
    return Named::kFailed;
}

// The output has its name; the temporary file's descriptor goes. The synced
// file makes the name hold the old bytes or the new after a crash too; a key
// file also gets its link or rename made durable.
bool Finished(OutputFile::State& s) {
    close(s.temp_fd);
    s.temp_fd = -1;
    s.temp_kind = Temp::kNone;
    if (PolicyOf(s.kind).name_synced) posix::SyncDirectoryOf(s.target);
    return true;
}

bool CommitInPlace(OutputFile::State& s, std::FILE* stream) {
    if (PolicyOf(s.kind).empties_in_place) {
        // The close writes the runtime's buffer: a full disk shows here.
        if (std::fclose(stream) == 0) return true;
        RemoveWritten(s);
        return false;
    }
    const int fd = fileno(stream);
    bool ok = std::fflush(stream) == 0;
    const off_t end = ftello(stream);
    ok = ok && end >= 0 && ftruncate(fd, end) == 0 && posix::SyncFile(fd);
    if (ok) DropUnkeptModeBits(fd, s.kind);
    ok = std::fclose(stream) == 0 && ok;
    if (!ok) RemoveWritten(s);
    return ok;
}

bool CommitReplace(OutputFile::State& s, std::FILE* stream) {
    const bool synced = std::fflush(stream) == 0 && posix::SyncFile(s.temp_fd);
    if (!(std::fclose(stream) == 0 && synced)) {
        DropTemp(s);
        return false;
    }
    if (s.temp_kind == Temp::kUnnamed) {
        switch (NameUnnamed(s)) {
            case Named::kAtTarget: return Finished(s);
            case Named::kFailed: DropTemp(s); return false;
            case Named::kAtTemp: break;
        }
    }
    if (rename(s.temp, s.target) == 0) return Finished(s);
    const bool refused = errno == EPERM || errno == EACCES;
    const bool copied = refused && CopyIntoTarget(s);
    DropTemp(s);
    return copied;
}

}  // namespace

void ForceOutputsInPlace(bool in_place) { g_outputs_in_place.store(in_place, std::memory_order_relaxed); }

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { Discard(); }

std::FILE* OutputFile::stream() const { return state_.stream; }

bool OutputFile::Open(const char* path, OutputKind kind) {
    State& s = state_;
    if (!StartOpen(s, path, kind)) return false;
    const KindPolicy& policy = PolicyOf(kind);
    struct stat st;
    switch (ResolveLinks(path, s.target, &st)) {
        case Resolved::kFailed: return false;
        case Resolved::kDangling: return policy.dangling_link_followed && OpenNew(s, path);
        case Resolved::kAbsent: return OpenNew(s, path);
        case Resolved::kExists: break;
    }
    if (!S_ISREG(st.st_mode)) {
        return policy.non_regular_written && !S_ISDIR(st.st_mode) && InPlaceAt(s, path);
    }
    // Opened for writing, not emptied: whatever "wb" could not write stays
    // refused, and the metadata come from the very file that is replaced.
    const int existing = posix::OpenRetrying(s.target, O_WRONLY | O_NONBLOCK);
    if (existing < 0) return false;
    if (fstat(existing, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(existing);
        return false;
    }
    if (ForcedInPlace(kind) || st.st_nlink > 1) return InPlaceOn(s, existing);
    return OpenReplacing(s, existing, st);
}

bool OutputFile::Commit() { return CommitOutput(state_, &CommitReplace, &CommitInPlace); }

void OutputFile::Discard() { DiscardOutput(state_, &DropTemp); }

}  // namespace fernix::platform
