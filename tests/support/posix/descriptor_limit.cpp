/*
 * Leaves the process without a free descriptor number for the object's lifetime by lowering the
 * soft RLIMIT_NOFILE, and restores the saved limit at the end.
 */
#include "support/descriptor_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace fernix::test {

struct NoFreeDescriptors::Saved {
    struct rlimit limit;
};

const char* NoFreeDescriptors::Unavailable() { return nullptr; }

NoFreeDescriptors::NoFreeDescriptors() : saved_(std::make_unique<Saved>()) {
    if (getrlimit(RLIMIT_NOFILE, &saved_->limit) != 0) throw std::runtime_error("cannot read the descriptor limit");
    // A new descriptor takes the lowest free number; a limit at that number
    // leaves none.
    const int lowest_free = dup(0);
    if (lowest_free < 0) throw std::runtime_error("cannot find the lowest free descriptor");
    close(lowest_free);
    struct rlimit limit = saved_->limit;
    // With 0, 1, 2 and 5 open, the limit becomes 3: the next open fails with EMFILE while 5 stays
    // usable. The hard limit is untouched, so the destructor may raise the soft one again.
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("cannot set the descriptor limit");
}

NoFreeDescriptors::~NoFreeDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_->limit); }

}  // namespace fernix::test
