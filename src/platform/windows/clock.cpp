#include "platform/clock.hpp"

#include <time.h>

namespace fernix::platform {

bool LocalTime(std::time_t seconds, std::tm* out) {
    return out != nullptr && localtime_s(out, &seconds) == 0;
}

}  // namespace fernix::platform
