/*
 * Reports the case as unavailable on POSIX, so the object holds nothing.
 */
#include "support/held_open.hpp"

namespace fernix::test {

const char* HeldOpen::Unavailable() { return "POSIX lets a rename replace a file that others hold open"; }

HeldOpen::HeldOpen(const std::string&) {}
HeldOpen::~HeldOpen() = default;

}  // namespace fernix::test
