// Conversion of a clock reading to the system's local time.
#pragma once

#include <ctime>

namespace fernix::platform {

// Thread-safe form of localtime: fills *out and returns true, or returns
// false when the reading is outside what the conversion covers.
bool LocalTime(std::time_t seconds, std::tm* out);

}  // namespace fernix::platform
