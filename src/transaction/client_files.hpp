// The files of the current directory that every exchange's client context
// is made from, and how they are read, for the exchange and the diagnosis
// alike: whole, through the platform layer, into buffers sized from the
// file's own size.
#pragma once

#include <cstddef>

#include "platform/whole_file.hpp"
#include "transaction/secret_bytes.hpp"

namespace fernix {

inline constexpr const char* kIdentityFile = "server2.pem";  // client certificate, then its key
inline constexpr const char* kTrustAnchorFile = "ca.pem";    // no entry of that name: the system's store

// Larger files are refused whole: no certificate, key or CA bundle comes
// near it.
inline constexpr std::size_t kClientFileLimit = 16 * 1024 * 1024;

enum class FileRead {
    kRead,
    kAbsent,    // no directory entry at the path
    kUnusable,  // there, but it cannot be opened or read, or is too long
};

// One of the files, opened at construction and closed at destruction; its
// stamp is taken before anything is read.
class ClientFile {
public:
    explicit ClientFile(const char* path);
    ~ClientFile();
    ClientFile(const ClientFile&) = delete;
    ClientFile& operator=(const ClientFile&) = delete;

    platform::ReadOpen state() const { return state_; }
    // False when the file was not opened or gives no stamp to trust.
    bool stamped() const { return stamped_; }
    const platform::FileStamp& stamp() const { return stamp_; }

    // The whole file into bytes (which wipe what they held).
    FileRead Read(SecretBytes* bytes);

private:
    platform::WholeFile file_ = platform::kNoWholeFile;
    platform::ReadOpen state_;
    bool stamped_ = false;
    platform::FileStamp stamp_{};
};

// Opens and reads path whole.
FileRead ReadClientFile(const char* path, SecretBytes* bytes);

}  // namespace fernix
