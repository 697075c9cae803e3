#include "platform/clock.hpp"

#include <time.h>

namespace fernix::platform {

// A 32-bit time_t (x86 MinGW by default) ends in 2038; the 32-bit build asks
// for the 64-bit one.
static_assert(sizeof(std::time_t) == 8, "a 64-bit time_t is needed for dates after 2038");

bool LocalTime(std::time_t seconds, std::tm* out) {
    return out != nullptr && localtime_s(out, &seconds) == 0;
}

}  // namespace fernix::platform
