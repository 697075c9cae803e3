// SeedEncRoundKey: RFC 4269's key schedule, unchanged.
#include <cstdint>

#include "fernix.h"
#include "seed/seed_bytes.hpp"
#include "seed/seed_gtables.hpp"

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

}  // namespace

extern "C" FERNIX_API uint32_t* SeedEncRoundKey(uint32_t* round_keys,
                                                const unsigned char* user_key) {
    using fernix::seed::G;
    std::uint32_t a = fernix::seed::LoadBe32(user_key);
    std::uint32_t b = fernix::seed::LoadBe32(user_key + 4);
    std::uint32_t c = fernix::seed::LoadBe32(user_key + 8);
    std::uint32_t d = fernix::seed::LoadBe32(user_key + 12);
    for (int i = 0; i < 16; ++i) {
        round_keys[2 * i] = G(a + c - kKc[i]);
        round_keys[2 * i + 1] = G(b - d + kKc[i]);
        std::uint32_t t;
        if (i % 2 == 0) {  // rounds 1, 3, ...: A||B right by 8
            t = a;
            a = (a >> 8) | (b << 24);
            b = (b >> 8) | (t << 24);
        } else {  // rounds 2, 4, ...: C||D left by 8
            t = c;
            c = (c << 8) | (d >> 24);
            d = (d << 8) | (t >> 24);
        }
    }
    // The working words held key material; don't leave them on the stack.
    volatile std::uint32_t* wipe[] = {&a, &b, &c, &d};
    for (auto* w : wipe) *w = 0;
    return round_keys;
}
