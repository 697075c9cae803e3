// What file encryption must write, computed with the buffer operations
// instead of the file ones, for the tests of both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fernix::test {

// `length` random bytes from a fixed seed, as text.
std::string RandomText(std::size_t length, std::uint32_t seed = 7);

// The header as it is, the body through SeedEncrypt under `key`.
std::string EncryptedLikeBuffers(const std::string& plain, std::int32_t header, const std::string& key);

// The header as it is, the whole blocks of the body through SeedDecrypt.
std::string DecryptedLikeBuffers(const std::string& encrypted, std::int32_t header, const std::string& key);

}  // namespace fernix::test
