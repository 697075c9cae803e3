#include "log/log_clock.hpp"

#include <atomic>

namespace fernix::log {

namespace {

std::time_t SystemClock() { return std::time(nullptr); }

// Atomic because tests swap it while other threads may be logging.
std::atomic<ClockFunction> current_clock{&SystemClock};

}  // namespace

std::time_t ReadClock() { return current_clock.load(std::memory_order_acquire)(); }

void SetClockForTesting(ClockFunction clock) {
    current_clock.store(clock != nullptr ? clock : &SystemClock, std::memory_order_release);
}

}  // namespace fernix::log
