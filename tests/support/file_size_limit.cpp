/*
 * Ignores SIGXFSZ before lowering the limit and restores them in reverse order, so the signal
 * stays ignored while the limit is low.
 */
#include "support/file_size_limit.hpp"

#include <stdexcept>

namespace fernix::test {

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGXFSZ, &ignore, &previous_action_) != 0 ||
        getrlimit(RLIMIT_FSIZE, &previous_limit_) != 0) {
        throw std::runtime_error("cannot prepare the file size limit");
    }
    struct rlimit limit = previous_limit_;
    // Only the soft limit changes, which lets the destructor raise it again without privileges.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        // A throwing constructor gets no destructor call.
        sigaction(SIGXFSZ, &previous_action_, nullptr);
        throw std::runtime_error("cannot set the file size limit");
    }
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_limit_);
    sigaction(SIGXFSZ, &previous_action_, nullptr);
}

}  // namespace fernix::test
