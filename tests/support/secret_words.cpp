/*
 * Collects a key's round-key words and its own words in both byte orders into one set, which
 * merges duplicates.
 */
#include "support/secret_words.hpp"

#include <cstring>

#include "support/seed_test_util.hpp"

namespace fernix::test {

std::set<std::uint32_t> SecretWords(const Block& key) {
    std::set<std::uint32_t> words;
    const RoundKeys rk = MakeRoundKeys(key);
    words.insert(rk.begin(), rk.end());
    for (std::size_t i = 0; i < 16; i += 4) {
        // On a little-endian host, bytes 28 DB C3 BC give 0xBCC3DB28 here and 0x28DBC3BC below.
        std::uint32_t stored;
        std::memcpy(&stored, &key[i], 4);
        words.insert(stored);
        words.insert(std::uint32_t{key[i]} << 24 | std::uint32_t{key[i + 1]} << 16 |
                     std::uint32_t{key[i + 2]} << 8 | key[i + 3]);
    }
    words.erase(0);
    return words;
}

}  // namespace fernix::test
