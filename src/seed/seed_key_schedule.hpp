// The key schedule's G inputs: RFC 4269's schedule, unchanged, up to the 32
// G evaluations, which are independent of one another. Each path then runs
// them through its own S-box layer. Internal linkage, as seed_kernel_simd.hpp
// explains: included by files built with different CPU flags.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "seed/seed_bytes.hpp"

namespace fernix::seed {
namespace {

inline constexpr int kScheduleWords = 32;

// KC1 = 0x9E3779B9, each next constant the one before rotated left by one.
constexpr std::array<std::uint32_t, 16> MakeKc() {
    std::array<std::uint32_t, 16> kc{};
    std::uint32_t v = 0x9E3779B9u;
    for (auto& k : kc) {
        k = v;
        v = std::rotl(v, 1);
    }
    return kc;
}

inline constexpr std::array<std::uint32_t, 16> kKc = MakeKc();
static_assert(kKc[1] == 0x3C6EF373u);

// Hands f(j, x) the input x of round key j = G(x), j = 0..31 in order. A||B
// and C||D as 64-bit words, so each turn by 8 bits is one rotation; fully
// unrolled, the constants become immediates and the inputs stay in
// registers. Only additions and rotations: nothing depends on the key's
// value.
template <class F>
inline void ForEachScheduleInput(const unsigned char* user_key, F&& f) {
    std::uint64_t ab = std::uint64_t{LoadBe32(user_key)} << 32 | LoadBe32(user_key + 4);
    std::uint64_t cd = std::uint64_t{LoadBe32(user_key + 8)} << 32 | LoadBe32(user_key + 12);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const auto a = static_cast<std::uint32_t>(ab >> 32), b = static_cast<std::uint32_t>(ab);
        const auto c = static_cast<std::uint32_t>(cd >> 32), d = static_cast<std::uint32_t>(cd);
        f(2 * i, a + c - kKc[i]);
        f(2 * i + 1, b - d + kKc[i]);
        if (i % 2 == 0) {  // after rounds 1, 3, ...: A||B right by 8
            ab = std::rotr(ab, 8);
        } else {  // after rounds 2, 4, ...: C||D left by 8
            cd = std::rotl(cd, 8);
        }
    }
}

// The same inputs as byte shuffles of the key, for vector code: every
// rotation of A||B and C||D is a fixed permutation of the key's bytes. Word
// j of the inputs is X_j + (Y_j ^ N_j) + K_j, with X_j = A or B and Y_j = C
// or D of its round (j / 2) as shuffles of the 16 key bytes (kScheduleX,
// kScheduleY: byte 4j + q of the result, least significant first, takes key
// byte X[4j + q]), N_j all ones for odd j (so that B - D = B + ~D + 1) and
// K_j = -KC or KC + 1. The shuffles index within 16 bytes, as PSHUFB does.
struct ScheduleShuffles {
    std::uint8_t x[4 * kScheduleWords], y[4 * kScheduleWords];
    std::uint32_t negate[kScheduleWords], constant[kScheduleWords];
};

constexpr ScheduleShuffles MakeScheduleShuffles() {
    ScheduleShuffles s{};
    for (int j = 0; j < kScheduleWords; ++j) {
        const int round = j / 2, odd = j % 2;
        const int ab_right = (round + 1) / 2, cd_left = round / 2;  // bytes turned so far
        for (int q = 0; q < 4; ++q) {
            const int be = 4 * odd + 3 - q;  // the byte's place in A||B (or C||D), most significant first
            s.x[4 * j + q] = static_cast<std::uint8_t>((be - ab_right + 8) % 8);
            s.y[4 * j + q] = static_cast<std::uint8_t>(8 + (be + cd_left) % 8);
        }
        s.negate[j] = odd ? 0xFFFFFFFFu : 0u;
        s.constant[j] = odd ? kKc[round] + 1 : 0u - kKc[round];
    }
    return s;
}

inline constexpr ScheduleShuffles kScheduleShuffles = MakeScheduleShuffles();

}  // namespace
}  // namespace fernix::seed
