// This library's round function and the 16-round Feistel network.
#pragma once

#include <cstdint>

#include "seed/seed_gtables.hpp"

namespace fernix::seed {

// F on a half (C, D) with keys (K0, K1): P = C ^ K0, Q = D ^ K1,
// X1 = G(P ^ Q), X2 = G(Q + X1), X3 = G(X1 + X2), F = (X3, X2 + X3). Unlike
// RFC 4269, the second addition takes the key-mixed low word Q, and the
// output words come out the other way round.
//
// Sixteen rounds on one block (w0..w3); kStep = +2 walks the round keys
// forward (encryption), -2 backward (decryption), and the output is
// (R0, R1, L0, L1). A block alone, as in CBC encryption, waits on every
// round in turn, so each round hands the next its first G input ready-made:
// P ^ Q = C ^ D ^ K0 ^ K1 is folded as (the next input half's C ^ D and
// keys, known early) ^ X3 ^ (X2 + X3), two steps after X3 instead of four.
template <int kStep>
inline void Feistel(std::uint32_t& w0, std::uint32_t& w1, std::uint32_t& w2, std::uint32_t& w3,
                    const std::uint32_t* rk) {
    std::uint32_t half[2][2] = {{w0, w1}, {w2, w3}};  // L, R
    // Round i's keys; indexed, so that no pointer steps outside the array.
    auto keys = [rk](int i) { return rk + (kStep > 0 ? 2 * i : 30 - 2 * i); };
    std::uint32_t pq = half[1][0] ^ half[1][1] ^ keys(0)[0] ^ keys(0)[1];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t* in = half[(i + 1) % 2];  // R in odd rounds, L in even ones
        std::uint32_t* out = half[i % 2];
        const std::uint32_t q = in[1] ^ keys(i)[1];
        const std::uint32_t x1 = G(pq);
        const std::uint32_t x2 = G(q + x1);
        const std::uint32_t x3 = G(x1 + x2);
        const std::uint32_t lo = x2 + x3;
        if (i < 15) pq = ((out[0] ^ out[1] ^ keys(i + 1)[0] ^ keys(i + 1)[1]) ^ x3) ^ lo;
        out[0] ^= x3;  // F = (X3, X2 + X3)
        out[1] ^= lo;
    }
    w0 = half[1][0];
    w1 = half[1][1];
    w2 = half[0][0];
    w3 = half[0][1];
}

}  // namespace fernix::seed
