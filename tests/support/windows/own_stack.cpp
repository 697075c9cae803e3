/*
 * Allocates a zero-filled area but runs nothing on it: Run returns false without calling its
 * function, and OwnStackUnavailable gives the reason as text.
 */
#include "support/own_stack.hpp"

namespace fernix::test {

const char* OwnStackUnavailable() {
    return "Windows (and Wine) give a thread only a stack of the system's own allocation, "
           "never an area of the caller's, so the test cannot see what is left on it";
}

StackArea::StackArea(std::size_t size) : data_(new unsigned char[size]()), size_(size) {}

StackArea::~StackArea() { delete[] data_; }

bool StackArea::Run(const std::function<void()>&) { return false; }

}  // namespace fernix::test
