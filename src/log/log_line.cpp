#include "log/log_line.hpp"

#include <cstring>

#include "platform/bounded_length.hpp"

namespace fernix::log {

bool FitsFixedDigits(const std::tm& local) {
    const int year = local.tm_year + 1900;
    // tm_sec may be 60 on a leap second; that still takes two digits.
    return year >= 0 && year <= 9999 && local.tm_mon >= 0 && local.tm_mon <= 11 && local.tm_mday >= 1 &&
           local.tm_mday <= 31 && local.tm_hour >= 0 && local.tm_hour <= 23 && local.tm_min >= 0 &&
           local.tm_min <= 59 && local.tm_sec >= 0 && local.tm_sec <= 60;
}

// Fills from the right, so 7 at width 2 gives "07"; leading digits beyond the width are dropped.
void PutDigits(char* out, int value, std::size_t width) {
    for (std::size_t i = width; i-- > 0; value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

std::size_t BuildLine(const std::tm& local, const char* tag, const char* text, char* line) {
    std::memset(line, ' ', kHeadLength);
    PutDigits(line, local.tm_year + 1900, 4);
    PutDigits(line + 4, local.tm_mon + 1, 2);
    PutDigits(line + 6, local.tm_mday, 2);
    PutDigits(line + 9, local.tm_hour, 2);
    line[11] = ':';
    PutDigits(line + 12, local.tm_min, 2);
    line[14] = ':';
    PutDigits(line + 15, local.tm_sec, 2);

    // memcpy from a null pointer is undefined even for zero bytes.
    if (tag != nullptr) std::memcpy(line + kTagOffset, tag, platform::BoundedLength(tag, kTagWidth));
    const std::size_t text_length = platform::BoundedLength(text, kMaxLogTextLength);
    if (text != nullptr) std::memcpy(line + kHeadLength, text, text_length);
    line[kHeadLength + text_length] = '\n';
    return kHeadLength + text_length + 1;
}

}  // namespace fernix::log
