/*
 * Opens a file once, stamps it and reads it whole through the same handle, so stamp and bytes come
 * from one open file; failures come back as a FileRead value.
 */
#include "transaction/client_files.hpp"

#include <algorithm>

namespace fernix {

// Member order matters: file_ is declared before state_, so its default is set before the open
// fills it in, not after.
ClientFile::ClientFile(const char* path) : state_(platform::OpenForReadingWhole(path, &file_)) {
    if (state_ == platform::ReadOpen::kOpened) stamped_ = platform::StampOf(file_, &stamp_);
}

ClientFile::~ClientFile() {
    if (state_ == platform::ReadOpen::kOpened) platform::CloseWholeFile(file_);
}

FileRead ClientFile::Read(SecretBytes* bytes) {
    if (state_ == platform::ReadOpen::kAbsent) return FileRead::kAbsent;
    if (state_ != platform::ReadOpen::kOpened) return FileRead::kUnusable;
    std::uint64_t size = 0;
    // With no size known, an empty buffer first asks for one byte and then doubles.
    if (!platform::SizeOf(file_, &size)) size = 0;
    // One byte more than the size, so the end shows in the same read; a
    // file that grows meanwhile gets more room, its bytes wiped behind.
    std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(size, kClientFileLimit)) + 1;
    std::size_t held = 0;
    for (;;) {
        if (held == bytes->capacity() && !bytes->Reserve(held == 0 ? capacity : held * 2)) return FileRead::kUnusable;
        bytes->SetSize(held);
        const std::ptrdiff_t got = platform::ReadSome(file_, bytes->data() + held, bytes->capacity() - held);
        if (got < 0) return FileRead::kUnusable;
        if (got == 0) break;
        held += static_cast<std::size_t>(got);
        bytes->SetSize(held);
        // Judged by bytes read, not the reported size: exactly the limit passes, one more fails
        // and leaves the partial content in bytes.
        if (held > kClientFileLimit) return FileRead::kUnusable;
    }
    return FileRead::kRead;
}

FileRead ReadClientFile(const char* path, SecretBytes* bytes) { return ClientFile(path).Read(bytes); }

}  // namespace fernix
