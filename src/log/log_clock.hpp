// The log's one clock reading per line, replaceable by tests so that dates,
// day changes and failing clocks can be produced on demand.
#pragma once

#include <ctime>

namespace fernix::log {

using ClockFunction = std::time_t (*)();

// The current time, or (time_t)-1 when the clock cannot be read.
std::time_t ReadClock();

// Replaces the clock for every thread; nullptr restores the system clock.
void SetClockForTesting(ClockFunction clock);

}  // namespace fernix::log
