// Replaces the library's random source in a test program, so that a test can
// make it fail, deliver in pieces, or act between two steps of the library.
// Without a hook the operating system's source serves as usual.
#pragma once

#include <cstddef>
#include <functional>

namespace fernix::test {

// Called with the library's request; returns the number of bytes it put into
// the buffer, or -1 (with errno set) for a failure, like getrandom.
using RandomHook = std::function<long(void* buffer, std::size_t length)>;

// Defined with the platform's replacement of the source, so a program that
// uses a hook links the replacement in, and only such a program.
class ScopedRandomHook {
public:
    explicit ScopedRandomHook(RandomHook hook);
    ~ScopedRandomHook();
    ScopedRandomHook(const ScopedRandomHook&) = delete;
    ScopedRandomHook& operator=(const ScopedRandomHook&) = delete;
};

// Null where the system source may deliver fewer bytes than asked or be
// interrupted; otherwise why it cannot, for the skip message.
const char* PartialRandomUnavailable();

}  // namespace fernix::test
