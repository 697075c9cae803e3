/*
 * Caps the size of files the process writes for the object's lifetime, then restores the saved
 * limit and signal action.
 */
#include "support/file_size_limit.hpp"

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace fernix::test {

struct FileSizeLimit::Saved {
    struct rlimit limit;
    struct sigaction action;
};

const char* FileSizeLimit::Unavailable() { return nullptr; }

FileSizeLimit::FileSizeLimit(std::size_t bytes) : saved_(std::make_unique<Saved>()) {
    struct sigaction ignore {};
    // By default SIGXFSZ ends the process; ignored, the write fails with EFBIG.
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGXFSZ, &ignore, &saved_->action) != 0 ||
        getrlimit(RLIMIT_FSIZE, &saved_->limit) != 0) {
        throw std::runtime_error("cannot prepare the file size limit");
    }
    struct rlimit limit = saved_->limit;
    // The hard limit stays, so the destructor can raise this one without privilege.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        sigaction(SIGXFSZ, &saved_->action, nullptr);
        throw std::runtime_error("cannot set the file size limit");
    }
}

FileSizeLimit::~FileSizeLimit() {
    // Limit first, so SIGXFSZ stays ignored while it holds.
    setrlimit(RLIMIT_FSIZE, &saved_->limit);
    sigaction(SIGXFSZ, &saved_->action, nullptr);
}

}  // namespace fernix::test
