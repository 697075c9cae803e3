/*
 * Converts through localtime_r into the caller's tm; a null out yields false.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace fernix::platform {

bool LocalTime(std::time_t seconds, std::tm* out) {
    return out != nullptr && localtime_r(&seconds, out) != nullptr;
}

}  // namespace fernix::platform
