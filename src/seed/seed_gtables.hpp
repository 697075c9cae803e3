// The four G tables, derived at compile time from S1, S2 and SEED's masks.
// G(X) = T0[X0] ^ T1[X1] ^ T2[X2] ^ T3[X3], X0 the least significant byte.
#pragma once

#include <array>
#include <cstdint>

#include "seed/seed_gmasks.hpp"
#include "seed/seed_sbox.hpp"

namespace fernix::seed {

using GTable = std::array<std::uint32_t, 256>;

// One table entry: the S-box output masked four ways, masks given from the
// most significant byte down.
constexpr GTable MakeGTable(const std::array<std::uint8_t, 256>& sbox, std::uint8_t b3,
                            std::uint8_t b2, std::uint8_t b1, std::uint8_t b0) {
    GTable t{};
    for (unsigned x = 0; x < 256; ++x) {
        const std::uint32_t s = sbox[x];
        t[x] = ((s & b3) << 24) | ((s & b2) << 16) | ((s & b1) << 8) | (s & b0);
    }
    return t;
}

// The four tables in one object: every lookup is an offset from a single
// base register, which leaves the round's words in registers.
struct alignas(64) GTables {
    GTable t[4];
};
inline constexpr GTables kGTables = {{
    MakeGTable(kS1, kM3, kM2, kM1, kM0),
    MakeGTable(kS2, kM0, kM3, kM2, kM1),
    MakeGTable(kS1, kM1, kM0, kM3, kM2),
    MakeGTable(kS2, kM2, kM1, kM0, kM3),
}};
inline constexpr const GTable& kG0 = kGTables.t[0];
inline constexpr const GTable& kG1 = kGTables.t[1];
inline constexpr const GTable& kG2 = kGTables.t[2];
inline constexpr const GTable& kG3 = kGTables.t[3];

static_assert(kG0[0] == 0x2989A1A8 && kG0[1] == 0x05858184 && kG0[2] == 0x16C6D2D4);

inline std::uint32_t G(std::uint32_t x) {
    const GTable* t = kGTables.t;
    return t[0][x & 0xFF] ^ t[1][(x >> 8) & 0xFF] ^ t[2][(x >> 16) & 0xFF] ^ t[3][x >> 24];
}

}  // namespace fernix::seed
