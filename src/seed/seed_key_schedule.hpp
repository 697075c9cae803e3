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

// Round key j is G(in[j]). A||B and C||D as 64-bit words, so each turn by 8
// bits is one rotation; fully unrolled, the constants become immediates.
// Only additions and rotations: nothing here depends on the key's value.
inline void ScheduleInputs(const unsigned char* user_key, std::uint32_t (&in)[kScheduleWords]) {
    std::uint64_t ab = std::uint64_t{LoadBe32(user_key)} << 32 | LoadBe32(user_key + 4);
    std::uint64_t cd = std::uint64_t{LoadBe32(user_key + 8)} << 32 | LoadBe32(user_key + 12);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const auto a = static_cast<std::uint32_t>(ab >> 32), b = static_cast<std::uint32_t>(ab);
        const auto c = static_cast<std::uint32_t>(cd >> 32), d = static_cast<std::uint32_t>(cd);
        in[2 * i] = a + c - kKc[i];
        in[2 * i + 1] = b - d + kKc[i];
        if (i % 2 == 0) {  // after rounds 1, 3, ...: A||B right by 8
            ab = std::rotr(ab, 8);
        } else {  // after rounds 2, 4, ...: C||D left by 8
            cd = std::rotl(cd, 8);
        }
    }
}

}  // namespace
}  // namespace fernix::seed
