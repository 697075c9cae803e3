// SeedEncRoundKey: RFC 4269's key schedule, unchanged.
#include <bit>
#include <cstdint>

#include "fernix.h"
#include "seed/seed_bytes.hpp"
#include "seed/seed_gtables.hpp"
#include "seed/seed_scrub.hpp"

namespace {

// KC1 = 0x9E3779B9, each next constant the one before rotated left by one.
constexpr std::array<std::uint32_t, 16> MakeKc() {
    std::array<std::uint32_t, 16> kc{};
    std::uint32_t v = 0x9E3779B9u;
    for (auto& k : kc) {
        k = v;
        v = (v << 1) | (v >> 31);
    }
    return kc;
}

constexpr std::array<std::uint32_t, 16> kKc = MakeKc();
static_assert(kKc[1] == 0x3C6EF373u);

// A||B and C||D as 64-bit words, so each turn by 8 bits is one rotation;
// fully unrolled, the constants become immediates. The state stays in
// registers as far as the compiler allows; the scrub after it clears what
// it spilled. The round keys written out are as secret as the key.
[[gnu::noinline]] void Schedule(uint32_t* round_keys, const unsigned char* user_key) {
    using fernix::seed::G;
    using fernix::seed::LoadBe32;
    std::uint64_t ab = std::uint64_t{LoadBe32(user_key)} << 32 | LoadBe32(user_key + 4);
    std::uint64_t cd = std::uint64_t{LoadBe32(user_key + 8)} << 32 | LoadBe32(user_key + 12);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const auto a = static_cast<std::uint32_t>(ab >> 32), b = static_cast<std::uint32_t>(ab);
        const auto c = static_cast<std::uint32_t>(cd >> 32), d = static_cast<std::uint32_t>(cd);
        round_keys[2 * i] = G(a + c - kKc[i]);
        round_keys[2 * i + 1] = G(b - d + kKc[i]);
        if (i % 2 == 0) {  // after rounds 1, 3, ...: A||B right by 8
            ab = std::rotr(ab, 8);
        } else {  // after rounds 2, 4, ...: C||D left by 8
            cd = std::rotl(cd, 8);
        }
    }
}

}  // namespace

extern "C" FERNIX_API uint32_t* FERNIX_CALL SeedEncRoundKey(uint32_t* round_keys,
                                                            const unsigned char* user_key) {
    Schedule(round_keys, user_key);
    fernix::seed::ScrubAfterScalarWork<fernix::seed::kBlockScrubBytes>();
    return round_keys;
}
