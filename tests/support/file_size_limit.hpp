// Makes the disk look full: for its lifetime no file of this process may
// grow beyond `bytes`, and the SIGXFSZ that would kill the process is
// ignored, so writes fail with an error instead. Both are restored after.
#pragma once

#include <cstddef>
#include <memory>

namespace fernix::test {

class FileSizeLimit {
public:
    // Null where this platform can limit a file's size; otherwise why it
    // cannot, for the skip message of a test that needs it.
    static const char* Unavailable();

    explicit FileSizeLimit(std::size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace fernix::test
