// A thread whose whole stack is an area the test owns, so the test can read
// afterwards what the work left behind on its stack.
#pragma once

#include <cstddef>
#include <functional>

namespace fernix::test {

// Null where a thread can be given a stack of the caller's; otherwise why
// not, for the skip message of a test that needs it.
const char* OwnStackUnavailable();

// A zeroed, page-aligned area that serves as the stack of the threads it
// runs, and keeps what they left.
class StackArea {
public:
    explicit StackArea(std::size_t size);
    ~StackArea();
    StackArea(const StackArea&) = delete;
    StackArea& operator=(const StackArea&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Runs `work` to its end on a new thread whose stack is this area. False
    // when no such thread could be started.
    bool Run(const std::function<void()>& work);

private:
    unsigned char* data_;
    std::size_t size_;
};

}  // namespace fernix::test
