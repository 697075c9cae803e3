// The SIMD kernels' shared body, written once over a vector adapter V (128-bit
// SSE, 256-bit AVX2, 512-bit AVX-512, or the portable model the tests run)
// and included by one source file per adapter, each built with its own CPU
// flags.
//
// Everything here has internal linkage on purpose: an inline function shared
// between files built with different flags could be merged by the linker
// into the copy that needs the newer CPU. For the same reason this header
// includes only data headers, declarations, and seed_scrub.hpp, whose
// functions have internal linkage too.
//
// Layout: a group is four registers W0..W3; lane j of Wk holds word k of
// block j of the group (byte-swapped to native order on load). G runs on a
// whole register at once, with no table lookups, in two steps:
//   the S-box layer, the adapter's choice (V::Sboxes): four terms, each a
//     register of S-box outputs moved within its words, four masks and a
//     last move (Finish);
//   the mixing: G = (t0 & M0 ^ t1 & M1) ^ Finish(t2 & M2 ^ t3 & M3).
// AesSboxes computes S(x) = post(AESSubByte(pre(x))) (seed_sbox_maps.hpp):
// pre and post are nibble lookups done with PSHUFB, SubByte is AESENCLAST
// with a zero round key. AESENCLAST also applies ShiftRows, which moves byte
// r of each 32-bit lane r lanes along; the shuffles that spread each S-box
// output over its word put the bytes back. GfniSboxes computes both S-boxes
// with the Galois-field affine instructions (seed_sbox_gfni.hpp) and merges
// them into one register (S1 in bytes 0 and 2 of each word, S2 in 1 and 3),
// whose rotations within each word make the terms. GfniMaskedSboxes, the
// serial code's, folds the masks into the affine inverses' matrices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "seed/seed_gmasks.hpp"
#include "seed/seed_kernels.hpp"
#include "seed/seed_sbox_gfni.hpp"
#include "seed/seed_sbox_maps.hpp"
#include "seed/seed_scrub.hpp"

namespace fernix::seed {
namespace {

struct Pattern16 {
    std::uint8_t b[16];
};

// Where AESENCLAST leaves the S-box output of byte i of lane w.
constexpr std::uint8_t AfterShiftRows(int w, int i) {
    return static_cast<std::uint8_t>(4 * ((w - i) & 3) + i);
}

// Shuffle that copies S-box output i of each lane to all four bytes of it.
constexpr Pattern16 SpreadPattern(int i) {
    Pattern16 p{};
    for (int w = 0; w < 4; ++w) {
        for (int j = 0; j < 4; ++j) p.b[4 * w + j] = AfterShiftRows(w, i);
    }
    return p;
}

// G's byte j takes S-box output i through mask m[(i + j) mod 4].
constexpr Pattern16 MaskPattern(int i) {
    constexpr std::uint8_t m[4] = {kM0, kM1, kM2, kM3};
    Pattern16 p{};
    for (int w = 0; w < 4; ++w) {
        for (int j = 0; j < 4; ++j) p.b[4 * w + j] = m[(i + j) & 3];
    }
    return p;
}

// Rotated left by r bytes, a word has S-box output (j - r) mod 4 in byte j,
// which takes mask m[(2j - r) mod 4].
constexpr Pattern16 RotatedMaskPattern(int r) {
    constexpr std::uint8_t m[4] = {kM0, kM1, kM2, kM3};
    Pattern16 p{};
    for (int w = 0; w < 4; ++w) {
        for (int j = 0; j < 4; ++j) p.b[4 * w + j] = m[(2 * j - r) & 3];
    }
    return p;
}

constexpr Pattern16 kSpread[4] = {SpreadPattern(0), SpreadPattern(1), SpreadPattern(2),
                                  SpreadPattern(3)};

constexpr Pattern16 kMask[4] = {MaskPattern(0), MaskPattern(1), MaskPattern(2), MaskPattern(3)};
constexpr Pattern16 kRotatedMask[4] = {RotatedMaskPattern(0), RotatedMaskPattern(1),
                                       RotatedMaskPattern(2), RotatedMaskPattern(3)};

// p with every 32-bit lane rotated left by r bytes.
constexpr Pattern16 RotatePattern(const Pattern16& p, int r) {
    Pattern16 q{};
    for (int w = 0; w < 4; ++w) {
        for (int j = 0; j < 4; ++j) q.b[4 * w + j] = p.b[4 * w + ((j - r) & 3)];
    }
    return q;
}

// Rotates every 32-bit lane left by r bytes, as a byte shuffle.
constexpr Pattern16 RotatePattern(int r) {
    Pattern16 identity{};
    for (int i = 0; i < 16; ++i) identity.b[i] = static_cast<std::uint8_t>(i);
    return RotatePattern(identity, r);
}

// SEED reads words most significant byte first.
constexpr Pattern16 kByteSwap = {{3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12}};

// S-boxes with the AES round instruction; the term i is S-box output i
// spread over its word.
template <class V>
struct AesSboxes {
    using T = typename V::T;
    T nibble, pre_lo, pre_hi, s1_lo, s1_hi, s2_lo, s2_hi, zero;
    T spread[4], mask[4];

    AesSboxes()
        : nibble(V::Set8(0x0F)),
          pre_lo(V::Repeat16(kSboxPreLo)),
          pre_hi(V::Repeat16(kSboxPreHi)),
          s1_lo(V::Repeat16(kS1PostLo)),
          s1_hi(V::Repeat16(kS1PostHi)),
          s2_lo(V::Repeat16(kS2PostLo)),
          s2_hi(V::Repeat16(kS2PostHi)),
          zero(V::Zero()) {
        for (int i = 0; i < 4; ++i) {
            spread[i] = V::Repeat16(kSpread[i].b);
            mask[i] = V::Repeat16(kMask[i].b);
        }
    }

    void Terms(T x, T (&t)[4]) const {
        T lo = V::And(x, nibble);
        T hi = V::And(V::Shr4(x), nibble);
        const T y = V::AesLast(V::Xor(V::Lookup(pre_lo, lo), V::Lookup(pre_hi, hi)), zero);
        lo = V::And(y, nibble);
        hi = V::And(V::Shr4(y), nibble);
        // S1 serves bytes 0 and 2 of a word, S2 bytes 1 and 3; each is
        // computed for every byte and the spreading shuffles pick the right ones.
        const T s1 = V::Xor(V::Lookup(s1_lo, lo), V::Lookup(s1_hi, hi));
        const T s2 = V::Xor(V::Lookup(s2_lo, lo), V::Lookup(s2_hi, hi));
        t[0] = V::Lookup(s1, spread[0]);
        t[1] = V::Lookup(s2, spread[1]);
        t[2] = V::Lookup(s1, spread[2]);
        t[3] = V::Lookup(s2, spread[3]);
    }

    static T Finish(T b) { return b; }
};

// S-boxes with the Galois-field affine instructions. With the S-box outputs
// merged into Y, G is the sum over r of (Y rotated left by r bytes) & R_r.
// Pairing r with r + 2 leaves two rotates instead of three:
//   G = (Y & R0 ^ Y16 & R2) ^ rotl8(Y & rotr8(R1) ^ Y16 & rotr8(R3)),
// Y16 being Y rotated by two bytes. The terms are Y, Y16, Y, Y16.
template <class V>
struct GfniSboxes {
    using T = typename V::T;
    T to_aes, s1, s2;
    T mask[4];

    GfniSboxes() : to_aes(V::Set64(kGfniToAes)), s1(V::Set64(kGfniS1)), s2(V::Set64(kGfniS2)) {
        constexpr int kRotation[4] = {0, 2, 1, 3};
        for (int i = 0; i < 4; ++i) {
            const int r = kRotation[i];
            mask[i] = V::Repeat16(RotatePattern(kRotatedMask[r], i < 2 ? 0 : 3).b);
        }
    }

    void Terms(T x, T (&t)[4]) const {
        const T y = V::Affine(x, to_aes);
        const T s = V::template AffineInvOdd<kGfniS2Const>(V::template AffineInv<kGfniS1Const>(y, s1),
                                                            y, s2);
        t[0] = t[2] = s;
        t[1] = t[3] = V::template RotlBytes<2>(s);
    }

    static T Finish(T b) { return V::template RotlBytes<1>(b); }
};

// The GFNI S-boxes folded with G's masks, for the serial code's latency.
// Masking an S-box output is GF(2)-linear, so S_i(x) & M_k is one affine
// inverse whose matrix is M_k after S_i's; the matrix is per 64-bit half, so
// the serial code keeps its two blocks in lanes 0-1 and a copy in lanes 2-3,
// and each instruction gives one S-box under two masks, one per half. G's
// byte j then takes exactly one byte of each of the four results: four
// shuffles pick them (and keep the copy), the masked constants are one word,
// and G is the exclusive or of the five, with no AND on the path.
constexpr std::uint64_t MaskedMatrix(std::uint64_t matrix, std::uint8_t mask) {
    // Row 7 - b of the matrix makes output bit b.
    std::uint64_t rows = 0;
    for (int b = 0; b < 8; ++b) {
        if ((mask >> b) & 1) rows |= std::uint64_t{0xFF} << (8 * (7 - b));
    }
    return matrix & rows;
}

// Register r (S1 for r < 2, S2 otherwise) holds masks kMaskPair[r % 2][h]
// in half h. The pairs mix odd and even masks, so each output byte finds
// its term in exactly one of a register's halves.
constexpr int kMaskPair[2][2] = {{0, 1}, {2, 3}};

// Shuffle for register r: byte j of each lane takes S-box output i (of S1 or
// S2 by r) from the half whose mask is m[(i + j) mod 4].
constexpr Pattern16 MaskedGatherPattern(int r) {
    const int parity = r / 2;
    const int* pair = kMaskPair[r % 2];
    Pattern16 p{};
    for (int w = 0; w < 4; ++w) {
        for (int j = 0; j < 4; ++j) {
            for (int i = parity; i < 4; i += 2) {
                const int k = (i + j) & 3;
                for (int h = 0; h < 2; ++h) {
                    if (pair[h] == k) p.b[4 * w + j] = static_cast<std::uint8_t>(8 * h + 4 * (w & 1) + i);
                }
            }
        }
    }
    return p;
}

// The S-boxes' constants through G's masks: one word, the same for every x.
constexpr std::uint32_t MaskedConstants() {
    constexpr std::uint8_t m[4] = {kM0, kM1, kM2, kM3};
    std::uint32_t word = 0;
    for (int j = 0; j < 4; ++j) {
        std::uint8_t byte = 0;
        for (int i = 0; i < 4; ++i) byte ^= (i % 2 ? kGfniS2Const : kGfniS1Const) & m[(i + j) & 3];
        word |= std::uint32_t{byte} << (8 * j);
    }
    return word;
}

// Half h of register r: S1's (r < 2) or S2's matrix under mask
// kMaskPair[r % 2][h]; and register r's gathering shuffle.
struct MaskedSboxTables {
    std::uint64_t matrix[4][2];
    Pattern16 gather[4];
};

constexpr MaskedSboxTables MakeMaskedSboxTables() {
    constexpr std::uint8_t m[4] = {kM0, kM1, kM2, kM3};
    MaskedSboxTables t{};
    for (int r = 0; r < 4; ++r) {
        for (int h = 0; h < 2; ++h) t.matrix[r][h] = MaskedMatrix(r < 2 ? kGfniS1 : kGfniS2, m[kMaskPair[r % 2][h]]);
        t.gather[r] = MaskedGatherPattern(r);
    }
    return t;
}

inline constexpr MaskedSboxTables kMaskedSboxTables = MakeMaskedSboxTables();
inline constexpr std::uint32_t kMaskedConstants = MaskedConstants();

template <class V>
struct GfniMaskedSboxes {
    using T = typename V::T;
    T to_aes, constants;
    T matrix[4], gather[4];

    GfniMaskedSboxes() : to_aes(V::Set64(kGfniToAes)), constants(V::Set32(kMaskedConstants)) {
        const MaskedSboxTables& t = kMaskedSboxTables;
        for (int r = 0; r < 4; ++r) {
            matrix[r] = V::Set64x2(t.matrix[r][1], t.matrix[r][0]);
            gather[r] = V::Repeat16(t.gather[r].b);
        }
    }

    T G(T x) const {
        const T y = V::Affine(x, to_aes);
        T p[4];
        for (int r = 0; r < 4; ++r) p[r] = V::Lookup(V::template AffineInv<0>(y, matrix[r]), gather[r]);
        return V::Xor(V::Xor3(p[0], p[1], p[2]), V::Xor(p[3], constants));
    }
};

template <class V>
using GConstants = typename V::Sboxes;

// G on every 32-bit lane of x: the layer's own G where it has one (the
// masks folded in), else (t0 & M0 ^ t1 & M1) ^ Finish(t2 & M2 ^ t3 & M3).
template <class V>
inline typename V::T GLanes(typename V::T x, const GConstants<V>& c) {
    using T = typename V::T;
    if constexpr (requires { c.G(x); }) {
        return c.G(x);
    } else {
        T t[4];
        c.Terms(x, t);
        if constexpr (V::kTernaryLogic) {
            const T a = V::XorAnd(V::And(t[0], c.mask[0]), t[1], c.mask[1]);
            const T b = V::XorAnd(V::And(t[2], c.mask[2]), t[3], c.mask[3]);
            return V::Xor(a, c.Finish(b));
        } else {
            const T a = V::Xor(V::And(t[0], c.mask[0]), V::And(t[1], c.mask[1]));
            const T b = V::Xor(V::And(t[2], c.mask[2]), V::And(t[3], c.mask[3]));
            return V::Xor(a, c.Finish(b));
        }
    }
}

// 4x4 transpose of 32-bit words within each 128-bit lane; its own inverse.
template <class V>
inline void Transpose(typename V::T& a, typename V::T& b, typename V::T& c, typename V::T& d) {
    using T = typename V::T;
    const T t0 = V::UnpackLo32(a, b), t1 = V::UnpackLo32(c, d);
    const T t2 = V::UnpackHi32(a, b), t3 = V::UnpackHi32(c, d);
    a = V::UnpackLo64(t0, t1);
    b = V::UnpackHi64(t0, t1);
    c = V::UnpackLo64(t2, t3);
    d = V::UnpackHi64(t2, t3);
}

template <class V>
constexpr std::size_t kGroupBlocks = 4 * sizeof(typename V::T) / 16;

// The round keys in the order the rounds use them, each held as V::Key:
// a whole register where broadcasting costs extra instructions (SSE), the
// word itself where a broadcast load costs what a vector load does (AVX2),
// which keeps the copy to set up and wipe small.
template <class V>
struct OrderedKeys {
    typename V::Key k[32];
};

// One half round on every group: (a, b) ^= F(c, d).
template <class V, int kGroups>
inline void HalfRound(typename V::T (&a)[kGroups], typename V::T (&b)[kGroups],
                      const typename V::T (&c)[kGroups], const typename V::T (&d)[kGroups],
                      const typename V::Key* key, const GConstants<V>& gc) {
    using T = typename V::T;
    const T k0 = V::UseKey(key[0]), k1 = V::UseKey(key[1]);
    T q[kGroups], x1[kGroups], x2[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        q[g] = V::Xor(d[g], k1);
        x1[g] = V::Xor(V::Xor(c[g], k0), q[g]);
    }
    for (int g = 0; g < kGroups; ++g) x1[g] = GLanes<V>(x1[g], gc);
    for (int g = 0; g < kGroups; ++g) x2[g] = GLanes<V>(V::Add32(q[g], x1[g]), gc);
    for (int g = 0; g < kGroups; ++g) {
        const T x3 = GLanes<V>(V::Add32(x1[g], x2[g]), gc);
        a[g] = V::Xor(a[g], x3);
        b[g] = V::Xor(b[g], V::Add32(x2[g], x3));
    }
}

// Where a run has too few groups to fill the vector units, each group waits
// on the chain of its rounds, and every operation on it costs its full
// latency. Such a run hands each round its first G input ready-made, as the
// serial Feistel does: pq = C ^ D ^ K0 ^ K1 is folded as (the halves about
// to be updated, xored with the next keys, known early) ^ X3 ^ (X2 + X3),
// two steps after X3 instead of four. It costs two operations a round,
// which bulk runs, bound by issue rather than latency, do not spend; nor do
// adapters with three-input logic, whose compiler already joins the xors.
// On a Zen 5 it speeds up the 256-byte rows of `make bench`
// (fernix/SeedEncrypt/256/apart64/vaes and the other paths') and leaves the
// bulk rows as they were. 32-bit x86, with eight vector registers and three
// groups a batch, keeps the plain rounds (not measured there).
template <class V, int kGroups>
constexpr bool kFoldRounds = !V::kTernaryLogic && kGroups <= (sizeof(void*) == 8 ? 4 : 0);

// One half round as above, pq holding each group's first G input and
// receiving the next round's (next: its keys).
template <class V, int kGroups>
inline void FoldedHalfRound(typename V::T (&a)[kGroups], typename V::T (&b)[kGroups],
                            const typename V::T (&d)[kGroups], typename V::T (&pq)[kGroups],
                            const typename V::Key* key, const typename V::Key* next, const GConstants<V>& gc) {
    using T = typename V::T;
    const T k1 = V::UseKey(key[1]);
    const T next_keys = V::Xor(V::UseKey(next[0]), V::UseKey(next[1]));
    T q[kGroups], early[kGroups], x1[kGroups], x2[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        q[g] = V::Xor(d[g], k1);
        early[g] = V::Xor(V::Xor(a[g], b[g]), next_keys);
    }
    for (int g = 0; g < kGroups; ++g) x1[g] = GLanes<V>(pq[g], gc);
    for (int g = 0; g < kGroups; ++g) x2[g] = GLanes<V>(V::Add32(q[g], x1[g]), gc);
    for (int g = 0; g < kGroups; ++g) {
        const T x3 = GLanes<V>(V::Add32(x1[g], x2[g]), gc);
        const T lo = V::Add32(x2[g], x3);
        pq[g] = V::Xor(V::Xor(early[g], x3), lo);
        a[g] = V::Xor(a[g], x3);
        b[g] = V::Xor(b[g], lo);
    }
}

// kGroups whole groups from in to out (the same place, or apart). With
// kChain, each output block also takes the exclusive or with the input block
// before it (head's 16 bytes before the first) and the groups are stored
// last first, each register reading its chaining bytes just before it is
// stored: in place, no input is overwritten before it has been used.
template <class V, int kGroups, bool kChain = false>
void RunGroups(const unsigned char* in, unsigned char* out, const unsigned char* head,
               const OrderedKeys<V>& keys, const GConstants<V>& gc) {
    using T = typename V::T;
    constexpr std::size_t kReg = sizeof(T);
    const T swap = V::Repeat16(kByteSwap.b);
    T l0[kGroups], l1[kGroups], r0[kGroups], r1[kGroups];
    // The first register's chaining bytes: head, then the input it overlaps.
    unsigned char first[kChain ? kReg : 1];
    if constexpr (kChain) {
        std::memcpy(first, head, 16);
        std::memcpy(first + 16, in, kReg - 16);
    }
    for (int g = 0; g < kGroups; ++g) {
        const unsigned char* q = in + 4 * kReg * g;
        l0[g] = V::Lookup(V::LoadU(q), swap);
        l1[g] = V::Lookup(V::LoadU(q + kReg), swap);
        r0[g] = V::Lookup(V::LoadU(q + 2 * kReg), swap);
        r1[g] = V::Lookup(V::LoadU(q + 3 * kReg), swap);
        Transpose<V>(l0[g], l1[g], r0[g], r1[g]);
    }
    if constexpr (kFoldRounds<V, kGroups>) {
        T pq[kGroups];
        const T k01 = V::Xor(V::UseKey(keys.k[0]), V::UseKey(keys.k[1]));
        for (int g = 0; g < kGroups; ++g) pq[g] = V::Xor(V::Xor(r0[g], r1[g]), k01);
        for (int i = 0; i < 16; i += 2) {
            const typename V::Key* key = keys.k + 2 * i;
            // The last round's next input is not used: any keys will do.
            FoldedHalfRound<V, kGroups>(l0, l1, r1, pq, key, key + 2, gc);
            FoldedHalfRound<V, kGroups>(r0, r1, l1, pq, key + 2, i + 2 < 16 ? key + 4 : key, gc);
        }
    } else {
        for (int i = 0; i < 16; i += 2) {
            HalfRound<V, kGroups>(l0, l1, r0, r1, keys.k + 2 * i, gc);
            HalfRound<V, kGroups>(r0, r1, l0, l1, keys.k + 2 * i + 2, gc);
        }
    }
    for (int i = 0; i < kGroups; ++i) {
        const int g = kChain ? kGroups - 1 - i : i;
        Transpose<V>(r0[g], r1[g], l0[g], l1[g]);
        unsigned char* q = out + 4 * kReg * g;
        if constexpr (kChain) {
            const unsigned char* c = in + 4 * kReg * g;
            V::StoreU(q + 3 * kReg, V::Xor(V::Lookup(l1[g], swap), V::LoadU(c + 3 * kReg - 16)));
            V::StoreU(q + 2 * kReg, V::Xor(V::Lookup(l0[g], swap), V::LoadU(c + 2 * kReg - 16)));
            V::StoreU(q + kReg, V::Xor(V::Lookup(r1[g], swap), V::LoadU(c + kReg - 16)));
            V::StoreU(q, V::Xor(V::Lookup(r0[g], swap), V::LoadU(g == 0 ? first : c - 16)));
        } else {
            V::StoreU(q, V::Lookup(r0[g], swap));
            V::StoreU(q + kReg, V::Lookup(r1[g], swap));
            V::StoreU(q + 2 * kReg, V::Lookup(l0[g], swap));
            V::StoreU(q + 3 * kReg, V::Lookup(l1[g], swap));
        }
    }
}

// Chained groups in a function of their own: inlined into the CBC loop,
// GCC allocates their registers worse, and the CBC decryption rows of
// `make bench` (fernix/SeedCBCDecrypt/256/gfni256 most of all) run slower.
template <class V, int kGroups>
[[gnu::noinline]] void RunChainedGroups(const unsigned char* in, unsigned char* out, const unsigned char* head,
                                        const OrderedKeys<V>& keys, const GConstants<V>& gc) {
    RunGroups<V, kGroups, true>(in, out, head, keys, gc);
}

// groups (1..kMax) whole groups.
template <class V, int kMax, bool kChain = false>
void RunSomeGroups(int groups, const unsigned char* in, unsigned char* out, const unsigned char* head,
                   const OrderedKeys<V>& keys, const GConstants<V>& gc) {
    if constexpr (kMax > 1) {
        if (groups < kMax) return RunSomeGroups<V, kMax - 1, kChain>(groups, in, out, head, keys, gc);
    }
    if constexpr (kChain) {
        RunChainedGroups<V, kMax>(in, out, head, keys, gc);
    } else {
        RunGroups<V, kMax>(in, out, head, keys, gc);
    }
}

// Fewer blocks than this take the serial code (seed_serial_simd.hpp), which
// has less latency for them.
constexpr std::size_t kSerialBelow = 3;

template <class S, bool kDecrypt>
void SerialBlocksWork(unsigned char* blocks, std::size_t count, const std::uint32_t* rk);

template <std::size_t kBlocks>
struct TailBuffer {
    unsigned char bytes[16 * kBlocks];
};

// The round keys in the order the rounds take them.
template <class V, bool kDecrypt>
void OrderKeys(OrderedKeys<V>& keys, const std::uint32_t* rk) {
    for (int round = 0; round < 16; ++round) {
        const int from = kDecrypt ? 15 - round : round;
        keys.k[2 * round] = V::MakeKey(rk[2 * from]);
        keys.k[2 * round + 1] = V::MakeKey(rk[2 * from + 1]);
    }
}

// Blocks from in to out, the same place or apart. kInFlight groups go
// through the rounds together to hide the latency of each G. A tail of
// whole groups runs as a smaller batch; one that ends inside a group is
// copied out to run there. The ordered keys and the tail copy are left to
// the scrub that follows.
template <class V, int kInFlight, bool kDecrypt>
[[gnu::noinline]] void SimdBlocksWork(const unsigned char* in, unsigned char* out, std::size_t count,
                                      const std::uint32_t* rk) {
    const GConstants<V> gc;
    OrderedKeys<V> keys;
    OrderKeys<V, kDecrypt>(keys, rk);
    constexpr std::size_t kBatch = kInFlight * kGroupBlocks<V>;
    static_assert(kKernelChunkBlocks % kBatch == 0, "callers' pieces must be whole batches");
    for (; count >= kBatch; count -= kBatch, in += 16 * kBatch, out += 16 * kBatch) {
        RunGroups<V, kInFlight>(in, out, nullptr, keys, gc);
    }
    if (count == 0) return;
    if (count < kSerialBelow) {
        if (in != out) std::memcpy(out, in, 16 * count);
        return SerialBlocksWork<typename V::Serial, kDecrypt>(out, count, rk);
    }
    const int groups = static_cast<int>((count + kGroupBlocks<V> - 1) / kGroupBlocks<V>);
    if (count % kGroupBlocks<V> == 0) {
        RunSomeGroups<V, kInFlight>(groups, in, out, nullptr, keys, gc);
        return;
    }
    const std::size_t used = 16 * kGroupBlocks<V> * static_cast<std::size_t>(groups);
    TailBuffer<kBatch> tail;
    std::memcpy(tail.bytes, in, 16 * count);
    std::memset(tail.bytes + 16 * count, 0, used - 16 * count);
    RunSomeGroups<V, kInFlight>(groups, tail.bytes, tail.bytes, nullptr, keys, gc);
    std::memcpy(out, tail.bytes, 16 * count);
}

// CBC decryption of count blocks from in to out (the same place, or apart),
// head being the 16 bytes before in's first block. The exclusive or with
// the previous ciphertext block is done as each result is stored, so the
// bytes make one pass. Last blocks first: a tail that ends inside a group
// runs in a copy, then whole batches from the end, then the leftover
// groups at the front; in place, every block is still ciphertext when the
// block after it needs it.
template <class V, int kInFlight>
[[gnu::noinline]] void SimdCbcDecryptWork(const unsigned char* in, unsigned char* out, std::size_t count,
                                          const std::uint32_t* rk, const unsigned char* head) {
    const GConstants<V> gc;
    OrderedKeys<V> keys;
    OrderKeys<V, true>(keys, rk);
    constexpr std::size_t kGroup = kGroupBlocks<V>;
    std::size_t groups = count / kGroup;
    const std::size_t rest = count - groups * kGroup;
    if (rest != 0) {
        const std::size_t at = 16 * groups * kGroup;
        TailBuffer<kGroup> tail;
        TailBuffer<kGroup + 1> chained;  // the ciphertext before each tail block
        std::memcpy(chained.bytes, at == 0 ? head : in + at - 16, 16);
        std::memcpy(chained.bytes + 16, in + at, 16 * rest);
        std::memcpy(tail.bytes, in + at, 16 * rest);
        std::memset(tail.bytes + 16 * rest, 0, 16 * (kGroup - rest));
        RunGroups<V, 1>(tail.bytes, tail.bytes, nullptr, keys, gc);
        for (std::size_t i = 0; i < 16 * rest; ++i) out[at + i] = tail.bytes[i] ^ chained.bytes[i];
    }
    for (; groups >= static_cast<std::size_t>(kInFlight); groups -= kInFlight) {
        const std::size_t at = 16 * kGroup * (groups - kInFlight);
        RunChainedGroups<V, kInFlight>(in + at, out + at, at == 0 ? head : in + at - 16, keys, gc);
    }
    if (groups != 0) RunSomeGroups<V, kInFlight, true>(static_cast<int>(groups), in, out, head, keys, gc);
}

template <class V, int kInFlight>
void SimdCbcDecrypt(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk,
                    const unsigned char* head) {
    SimdCbcDecryptWork<V, kInFlight>(in, out, count, rk, head);
    V::ClearRegisters();
    BurnStack<V::kScrubBytes>();
}

// The kernel entry, from in to out (the same place, or apart): one or two
// blocks take the serial code, copied to out first; more run one call
// deeper. Either way the registers and the stack the work used are cleared
// before returning (seed_scrub.hpp).
template <class V, int kInFlight, bool kDecrypt>
void SimdBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    if (count < kSerialBelow) {
        if (in != out) std::memcpy(out, in, 16 * count);
        SerialBlocksWork<typename V::Serial, kDecrypt>(out, count, rk);
    } else {
        SimdBlocksWork<V, kInFlight, kDecrypt>(in, out, count, rk);
    }
    V::ClearRegisters();
    BurnStack<V::kScrubBytes>();
}

// G on kGProbeWords words; a register wider than that takes them padded.
template <class V>
void GProbe(const std::uint32_t* in, std::uint32_t* out) {
    const GConstants<V> gc;
    constexpr std::size_t kWords = sizeof(typename V::T) / 4;
    constexpr std::size_t kPadded = (kGProbeWords + kWords - 1) / kWords * kWords;
    std::uint32_t words[kPadded] = {};
    std::memcpy(words, in, 4 * kGProbeWords);
    for (std::size_t i = 0; i < kPadded; i += kWords) {
        V::StoreU(words + i, GLanes<V>(V::LoadU(words + i), gc));
    }
    std::memcpy(out, words, 4 * kGProbeWords);
}

// Every primitive the GFNI S-box layer and the round code use, applied to
// the registers at in (a, b, c and a register of matrices, each one V::T
// wide), the results stored one after another at out: a real adapter and
// the portable model must give the same bytes.
template <class V>
void ProbePrimitives(const unsigned char* in, unsigned char* out) {
    using T = typename V::T;
    constexpr std::size_t kReg = sizeof(T);
    const T a = V::LoadU(in), b = V::LoadU(in + kReg), c = V::LoadU(in + 2 * kReg);
    const T m = V::LoadU(in + 3 * kReg);
    const T results[kPrimitiveProbeResults] = {
        V::Affine(a, m),
        V::template AffineInv<kGfniS1Const>(a, m),
        V::template AffineInvOdd<kGfniS2Const>(b, a, m),
        V::template RotlBytes<1>(a),
        V::template RotlBytes<2>(a),
        V::template RotlBytes<3>(a),
        V::XorAnd(a, b, c),
        V::Add32(a, b),
        V::Lookup(a, b),
        V::UnpackLo32(a, b),
        V::UnpackHi32(a, b),
        V::UnpackLo64(a, b),
        V::UnpackHi64(a, b),
        V::Xor(V::And(a, b), V::Set64(0x0123456789ABCDEF)),
    };
    for (std::size_t i = 0; i < kPrimitiveProbeResults; ++i) V::StoreU(out + i * kReg, results[i]);
}

}  // namespace
}  // namespace fernix::seed
