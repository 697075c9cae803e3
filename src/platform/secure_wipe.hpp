// Wiping secrets: a clear the compiler may not drop as a dead store.
#pragma once

#include <cstddef>

namespace fernix::platform {

void SecureWipe(void* data, std::size_t size);

// Wipes its object when it goes out of scope, on every path.
template <typename T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& object) : object_(object) {}
    ~WipeOnExit() { SecureWipe(&object_, sizeof object_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& object_;
};

}  // namespace fernix::platform
