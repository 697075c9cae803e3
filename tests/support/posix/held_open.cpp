#include "support/held_open.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace fernix::test {

const char* HeldOpen::Unavailable(Sharing sharing) {
    return sharing == Sharing::kReadWrite ? "POSIX lets a rename replace a file that others hold open" : nullptr;
}

HeldOpen::HeldOpen(const std::string& path, Sharing) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    held_ = fd_ >= 0;
}

HeldOpen::~HeldOpen() {
    if (fd_ >= 0) close(fd_);
}

std::string HeldOpen::ReadAll() const {
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd_, buffer, sizeof buffer, at);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

}  // namespace fernix::test
