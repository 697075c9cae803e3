/*
 * Builds the inputs of the cipher tests; TestRandom draws from one engine, so the order of calls
 * decides which bytes a test gets.
 */
#include "support/seed_test_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fernix.h"

namespace fernix::test {

Bytes TestRandom::Take(std::size_t n) {
    // The standard does not allow this distribution for character types, so an int is drawn and
    // narrowed.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(n);
    for (auto& b : out) b = static_cast<unsigned char>(byte(engine_));
    return out;
}

Block TestRandom::TakeBlock() {
    Block out;
    const Bytes b = Take(out.size());
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

Bytes FromHex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    // -1 means no first digit is waiting; 4 and then f give 4 << 4 | 15 = 79.
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        const int d = digit(c);
        if (d < 0) {
            ADD_FAILURE() << "not a hex digit: '" << c << "' in " << hex;
            return {};
        }
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | d));
            high = -1;
        }
    }
    // The unpaired digit is left out of the result.
    if (high >= 0) ADD_FAILURE() << "odd number of hex digits in " << hex;
    return out;
}

// Needs from <= to <= v.size(); equal ends give an empty result.
Bytes Slice(const Bytes& v, std::size_t from, std::size_t to) {
    return Bytes(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to));
}

RoundKeys MakeRoundKeys(const Block& key) {
    RoundKeys rk{};
    SeedEncRoundKey(rk.data(), key.data());
    return rk;
}

std::vector<std::size_t> TestLengths() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    // 65536 is 4096 whole 16-byte blocks, and 65537 is one byte over.
    for (std::size_t n : {1000u, 4099u, 65536u, 65537u}) lengths.push_back(n);
    return lengths;
}

Bytes ZeroPadded(const Bytes& data) {
    Bytes out = data;
    // 17 bytes round up to 32; 16 and 0 stay as they are.
    out.resize((data.size() + 15) / 16 * 16, 0);
    return out;
}

}  // namespace fernix::test
