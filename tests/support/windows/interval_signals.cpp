/*
 * Sends no signals and so reports zero delivered; a test learns from IntervalSignalsUnavailable
 * why there is nothing to retry.
 */
#include "support/interval_signals.hpp"

namespace fernix::test {

struct IntervalSignals::State {};

IntervalSignals::IntervalSignals(std::chrono::microseconds, bool) {}
IntervalSignals::~IntervalSignals() = default;
std::uint64_t IntervalSignals::Delivered() const { return 0; }

const char* IntervalSignalsUnavailable() {
    return "Windows has no signals that interrupt a socket call: nothing to retry there";
}

}  // namespace fernix::test
