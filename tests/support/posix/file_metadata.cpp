/*
 * Reads and sets, through Linux calls, what a file carries besides its bytes: identity, owner,
 * extended attributes, ACL and special type. Most functions work by path and report failure as
 * false or an empty value; the probes return null or the reason to skip a test.
 * AppendOnlyDirectory and FifoTap keep state between calls, a directory flag to undo and a
 * descriptor to close.
 */
#include "support/file_metadata.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace fernix::test {

const char* FileMetadataUnavailable() { return nullptr; }

// Follows symbolic links, so a link reports its target. A path that cannot be examined yields the
// value-initialized identity, not an error.
FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), st.st_uid,
            st.st_gid, static_cast<unsigned>(st.st_nlink)};
}

bool SetOwner(const std::string& path, unsigned uid, unsigned gid) { return chown(path.c_str(), uid, gid) == 0; }

// A missing attribute, an empty one and one over 4096 bytes all come back as an empty string, the
// last because getxattr then fails.
std::string Attribute(const std::string& path, const std::string& name) {
    char value[4096];
    const ssize_t size = getxattr(path.c_str(), name.c_str(), value, sizeof value);
    return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}

bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
    return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

// Mode 0640 gives owner 6, group 4, mask 4 and others 0 in 44 bytes: a 4-byte version and five
// 8-byte entries. A named user given 6 then effectively has 4, as the mask limits it.
std::string AccessAcl(unsigned mode, unsigned user, unsigned user_rights) {
    // The kernel's little-endian form: a version, then (tag, rights, id).
    std::string acl;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto entry = [&](std::uint16_t tag, unsigned rights, std::uint32_t id) {
        acl += static_cast<char>(tag & 0xff);
        acl += static_cast<char>(tag >> 8);
        acl += static_cast<char>(rights & 7);
        acl += '\0';
        put32(id);
    };
    constexpr std::uint32_t kUndefined = 0xffffffff;
    put32(2);
    // The kernel accepts the entries only in this tag order.
    entry(0x01, (mode >> 6) & 7, kUndefined);  // owner
    entry(0x02, user_rights, user);            // named user
    entry(0x04, (mode >> 3) & 7, kUndefined);  // owning group
    entry(0x10, (mode >> 3) & 7, kUndefined);  // mask
    entry(0x20, mode & 7, kUndefined);         // others
    return acl;
}

bool MakeSpecialFile(const std::string& path, SpecialFile kind) {
    switch (kind) {
        case SpecialFile::kFifo: return mkfifo(path.c_str(), 0600) == 0;
        case SpecialFile::kCharDevice: return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;  // zero
        case SpecialFile::kBlockDevice: return mknod(path.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;  // loop0
        case SpecialFile::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path) return false;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            // The socket's name stays in the file system after the descriptor closes.
            if (fd >= 0) close(fd);
            return bound;
        }
    }
    return false;
}

const char* UnnamedFilesUnavailable(const std::string& directory) {
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return "the file system of the test directory has no unnamed files (O_TMPFILE)";
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    struct stat st {};
    const bool named = stat(self, &st) == 0;
    close(fd);
    return named ? nullptr : "no /proc to name an unnamed file through";
}

namespace {

// FS_IOC_GETFLAGS and FS_IOC_SETFLAGS take an int, whatever their encoding says.
bool ChangeAppendOnly(const std::string& directory, bool on, const char** reason) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    // Decided before close, which could overwrite errno.
    if (!ok && reason != nullptr) {
        *reason = errno == EPERM ? "setting the append-only flag needs CAP_LINUX_IMMUTABLE"
                                 : "the file system of the test directory has no append-only flag (chattr +a)";
    }
    if (fd >= 0) close(fd);
    return ok;
}

}  // namespace

AppendOnlyDirectory::AppendOnlyDirectory(const std::string& directory) : directory_(directory) {
    ChangeAppendOnly(directory_, true, &reason_);
}

AppendOnlyDirectory::~AppendOnlyDirectory() {
    // Clears the flag only where setting it succeeded; while it is set, entries cannot be removed
    // from the directory.
    if (reason_ == nullptr) ChangeAppendOnly(directory_, false, nullptr);
}

FifoTap::FifoTap(const std::string& path) : path_(path), fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

FifoTap::~FifoTap() {
    if (fd_ >= 0) close(fd_);
}

// Drains what is buffered now without waiting: read gives 0 when there is no writer and -1 on an
// empty pipe that still has one.
std::string FifoTap::Taken() {
    std::string bytes;
    char chunk[4096];
    ssize_t got;
    while (fd_ >= 0 && (got = read(fd_, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<std::size_t>(got));
    return bytes;
}

// A reader blocked in open waits for a writer; opening and closing the write end lets it go on.
// With no reader the nonblocking open fails at once.
void FifoTap::ReleaseReader() {
    const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
}

}  // namespace fernix::test
