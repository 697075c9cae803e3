// Small helpers shared by the cipher tests: random data from a fixed seed
// (failures reproduce), hex text, round keys for a key.
#pragma once

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "support/standard_seed.hpp"

namespace fernix::test {

using Bytes = std::vector<unsigned char>;

class TestRandom {
public:
    explicit TestRandom(std::uint32_t seed = 20240611) : engine_(seed) {}
    Bytes Take(std::size_t n);
    Block TakeBlock();
    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }

private:
    std::mt19937 engine_;
};

// Hex digits, spaces ignored; fails the current test on anything else.
Bytes FromHex(std::string_view hex);

// Bytes [from, to) of v.
Bytes Slice(const Bytes& v, std::size_t from, std::size_t to);

RoundKeys MakeRoundKeys(const Block& key);

// Lengths the buffer tests sweep: every length up to a few hundred bytes,
// then a few larger ones that are not whole blocks.
std::vector<std::size_t> TestLengths();

// The source padded with zero bytes to whole blocks, as the buffer
// operations encrypt it.
Bytes ZeroPadded(const Bytes& data);

}  // namespace fernix::test
