// A host that runs an interval timer: a signal at a fixed short interval,
// aimed at the calling thread only, with a handler that only counts it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace fernix::test {

class IntervalSignals {
public:
    // Installs the handler (with SA_RESTART when restart is true) and starts
    // the timer. Fails the current test when either cannot be done.
    IntervalSignals(std::chrono::microseconds interval, bool restart);
    // Stops the timer and restores the earlier handler.
    ~IntervalSignals();
    IntervalSignals(const IntervalSignals&) = delete;
    IntervalSignals& operator=(const IntervalSignals&) = delete;

    // Signals handled so far.
    std::uint64_t Delivered() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Null where the platform has such signals; otherwise why not, for the
// skip message.
const char* IntervalSignalsUnavailable();

}  // namespace fernix::test
