// Makes the disk look full: for its lifetime no file of this process may
// grow beyond `bytes`, and the SIGXFSZ that would kill the process is
// ignored, so writes fail with an error instead. Both are restored after.
#pragma once

#include <csignal>
#include <cstddef>

#include <sys/resource.h>

namespace fernix::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit previous_limit_;
    struct sigaction previous_action_;
};

}  // namespace fernix::test
