// What a file is beyond its bytes: which file a name holds, its owner, its
// extended attributes, links and special files. POSIX terms; where the
// platform has no such thing the Unavailable() reason says so.
#pragma once

#include <string>

namespace fernix::test {

// Null where the helpers below work; otherwise why not, for the skip message.
// IdentityOf works everywhere (on Windows without owner ids).
const char* FileMetadataUnavailable();

struct FileIdentity {
    unsigned long long device = 0, inode = 0;
    unsigned uid = 0, gid = 0;
    unsigned links = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Of the file the path leads to (links followed); all zero when absent.
FileIdentity IdentityOf(const std::string& path);

bool SetOwner(const std::string& path, unsigned uid, unsigned gid);

// An extended attribute's value; empty when absent.
std::string Attribute(const std::string& path, const std::string& name);
bool SetAttribute(const std::string& path, const std::string& name, const std::string& value);

// A POSIX access ACL (system.posix_acl_access) with the owner's, group's
// and others' entries from `mode` and one named-user entry: uid `user`
// with rights `user_rights` (0 to 7).
std::string AccessAcl(unsigned mode, unsigned user, unsigned user_rights);

enum class SpecialFile { kFifo, kCharDevice, kBlockDevice, kSocket };
bool MakeSpecialFile(const std::string& path, SpecialFile kind);

// Holds the FIFO at `path` open for reading from construction on, so that
// a writer's open does not wait and what it writes stays to be read.
class FifoTap {
public:
    explicit FifoTap(const std::string& path);
    ~FifoTap();
    FifoTap(const FifoTap&) = delete;
    FifoTap& operator=(const FifoTap&) = delete;
    bool held() const { return fd_ >= 0; }
    // What was written to the FIFO so far, read without waiting.
    std::string Taken();
    // Lets a reader that waits in its open go on: a writer opens and leaves.
    void ReleaseReader();

private:
    std::string path_;
    int fd_ = -1;
};

// Null where files in `directory` can be made unnamed (O_TMPFILE) and named
// through /proc later; otherwise why not.
const char* UnnamedFilesUnavailable(const std::string& directory);

// Makes `directory` append-only (chattr +a: entries may be added, none
// removed or renamed) for the object's lifetime. reason() is null when it
// is, else why not.
class AppendOnlyDirectory {
public:
    explicit AppendOnlyDirectory(const std::string& directory);
    ~AppendOnlyDirectory();
    AppendOnlyDirectory(const AppendOnlyDirectory&) = delete;
    AppendOnlyDirectory& operator=(const AppendOnlyDirectory&) = delete;
    const char* reason() const { return reason_; }

private:
    std::string directory_;
    const char* reason_ = nullptr;
};


}  // namespace fernix::test
