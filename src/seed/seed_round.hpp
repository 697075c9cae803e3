// This library's round function and the 16-round Feistel network.
#pragma once

#include <cstdint>

#include "seed/seed_gtables.hpp"

namespace fernix::seed {

// F on the half (c, d): unlike RFC 4269, the second addition takes the
// key-mixed low word q, and the output words come out the other way round.
inline void RoundF(std::uint32_t c, std::uint32_t d, std::uint32_t k0, std::uint32_t k1,
                   std::uint32_t& out_hi, std::uint32_t& out_lo) {
    const std::uint32_t p = c ^ k0;
    const std::uint32_t q = d ^ k1;
    const std::uint32_t x1 = G(p ^ q);
    const std::uint32_t x2 = G(q + x1);
    const std::uint32_t x3 = G(x1 + x2);
    out_hi = x3;
    out_lo = x2 + x3;
}

// Sixteen rounds on (w0..w3). kStep = +2 walks the round keys forward
// (encryption), -2 backward (decryption). Two rounds per iteration keep
// the halves in place; the output is (R0, R1, L0, L1).
template <int kStep>
inline void Feistel(std::uint32_t& w0, std::uint32_t& w1, std::uint32_t& w2, std::uint32_t& w3,
                    const std::uint32_t* rk) {
    std::uint32_t l0 = w0, l1 = w1, r0 = w2, r1 = w3;
    const std::uint32_t* k = kStep > 0 ? rk : rk + 30;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t f0, f1;
        RoundF(r0, r1, k[0], k[1], f0, f1);
        l0 ^= f0;
        l1 ^= f1;
        k += kStep;
        RoundF(l0, l1, k[0], k[1], f0, f1);
        r0 ^= f0;
        r1 ^= f1;
        k += kStep;
    }
    w0 = r0;
    w1 = r1;
    w2 = l0;
    w3 = l1;
}

}  // namespace fernix::seed
