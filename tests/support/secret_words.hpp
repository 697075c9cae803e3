// The four-byte values a key leaves wherever code held it, for the tests of
// what the cipher leaves behind on the stack and in registers.
#pragma once

#include <cstdint>
#include <set>

#include "support/standard_seed.hpp"

namespace fernix::test {

// The 32 round-key words, the key's words as read (most significant byte
// first) and as stored; never zero, which cannot be told from cleared state.
std::set<std::uint32_t> SecretWords(const Block& key);

}  // namespace fernix::test
