/*
 * Computes the expected result of file encryption and decryption from the buffer functions: the
 * header is split off and copied unchanged, and the rest is ciphered under a key schedule made
 * afresh for each call.
 */
#include "support/file_cipher_expect.hpp"

#include <algorithm>

#include "fernix.h"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

// Reads 16 bytes from the key whatever its length, so a shorter string must not be passed.
RoundKeys KeysOf(const std::string& key) {
    RoundKeys round_keys{};
    SeedEncRoundKey(round_keys.data(), reinterpret_cast<const unsigned char*>(key.data()));
    return round_keys;
}

// A zero or negative header counts as none, and one longer than the file covers all of it, leaving
// an empty body.
std::size_t HeaderPart(const std::string& file, std::int32_t header) {
    return header <= 0 ? 0 : std::min(file.size(), static_cast<std::size_t>(header));
}

}  // namespace

std::string RandomText(std::size_t length, std::uint32_t seed) {
    const Bytes bytes = TestRandom(seed).Take(length);
    return std::string(bytes.begin(), bytes.end());
}

std::string EncryptedLikeBuffers(const std::string& plain, std::int32_t header, const std::string& key) {
    const std::size_t h = HeaderPart(plain, header);
    const std::string body = plain.substr(h);
    // Rounds up to whole blocks: a 17-byte body needs 32 bytes.
    std::string out((body.size() + 15) / 16 * 16, '\0');
    SeedEncrypt(reinterpret_cast<const unsigned char*>(body.data()), reinterpret_cast<unsigned char*>(out.data()),
                static_cast<int32_t>(body.size()), KeysOf(key).data());
    return plain.substr(0, h) + out;
}

std::string DecryptedLikeBuffers(const std::string& encrypted, std::int32_t header, const std::string& key) {
    const std::size_t h = HeaderPart(encrypted, header);
    // Rounds down, so 40 bytes after the header give 32 and the last 8 are dropped.
    const std::string body = encrypted.substr(h, (encrypted.size() - h) / 16 * 16);
    std::string out(body.size(), '\0');
    SeedDecrypt(reinterpret_cast<const unsigned char*>(body.data()), reinterpret_cast<unsigned char*>(out.data()),
                static_cast<int32_t>(body.size()), KeysOf(key).data());
    return encrypted.substr(0, h) + out;
}

}  // namespace fernix::test
