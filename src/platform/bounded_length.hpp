// strnlen for every platform's runtime: the length of a text that may not
// end within its buffer.
#pragma once

#include <cstddef>

namespace fernix::platform {

// The bytes before text's terminating zero, looking at no more than
// at_most of them (at_most when none of those is zero). Null counts as
// empty. To tell whether a text is longer than a limit, ask for limit + 1.
constexpr std::size_t BoundedLength(const char* text, std::size_t at_most) {
    std::size_t length = 0;
    if (text == nullptr) return 0;
    while (length < at_most && text[length] != 0) ++length;
    return length;
}

}  // namespace fernix::platform
