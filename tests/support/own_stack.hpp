// Runs work on a thread whose whole stack is an area the test owns, so the
// test can read afterwards what the work left behind on its stack.
#pragma once

#include <cstddef>
#include <functional>

namespace fernix::test {

// Null where a thread can be given a stack of the caller's; otherwise why
// not, for the skip message of a test that needs it.
const char* OwnStackUnavailable();

// Page size to align the area and its size to.
std::size_t StackPageSize();

// Runs `work` to its end on a new thread whose stack is [area, area + size)
// (page-aligned, a whole number of pages). False when no such thread could
// be started.
bool RunOnOwnStack(unsigned char* area, std::size_t size, const std::function<void()>& work);

}  // namespace fernix::test
