// Makes the process look out of descriptors: for its lifetime no new file,
// socket or pipe can be opened ("too many open files"). Restored after.
#pragma once

#include <memory>

namespace fernix::test {

class NoFreeDescriptors {
public:
    // Null where this platform can do this; otherwise why not, for the skip
    // message of a test that needs it.
    static const char* Unavailable();

    NoFreeDescriptors();
    ~NoFreeDescriptors();
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

}  // namespace fernix::test
