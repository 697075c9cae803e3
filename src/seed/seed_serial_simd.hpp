// Every vector path's serial code, written once over a 128-bit vector
// adapter S (V::Serial of the kernel's adapter V): one or two blocks, CBC
// encryption, and the key schedule (over V itself). G runs through the same
// S-box layer as the kernels (seed_kernel_simd.hpp), so no table is indexed
// by a key, round key or data byte, and no branch depends on one.
//
// Layout: as a kernel's group in one register each, W0..W3 holding word k
// of the first block in lane 0 and of the second in lane 1; lanes 2 and 3
// hold a copy of lanes 0 and 1. Two blocks thus cost one block's latency. The blocks stay in
// registers through all sixteen rounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "seed/seed_kernel_simd.hpp"
#include "seed/seed_key_schedule.hpp"
#include "seed/seed_scrub.hpp"

namespace fernix::seed {
namespace {

// The serial code's frames (GCC 12, x86-64) reach about 650 bytes below
// the entry's, its red zone included.
inline constexpr std::size_t kSerialScrubBytes = 1024;

// Sixteen rounds on (l0, l1, r0, r1); the result is left as (r0, r1, l0, l1)
// in the same variables' roles: output word order R0, R1, L0, L1. As in the
// table code (seed_round.hpp), each round hands the next its first G input
// folded early: C ^ D ^ K0 ^ K1 of the next input half is known before X3.
template <class S, bool kDecrypt>
inline void SerialRounds(typename S::T (&half)[2][2], const std::uint32_t* rk, const GConstants<S>& gc) {
    using T = typename S::T;
    auto key = [rk](int round, int j) { return S::Set32(rk[2 * (kDecrypt ? 15 - round : round) + j]); };
    T pq = S::Xor(S::Xor(half[1][0], half[1][1]), S::Xor(key(0, 0), key(0, 1)));
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        const T* in = half[(i + 1) % 2];  // R in even rounds, L in odd ones
        T* out = half[i % 2];
        const T q = S::Xor(in[1], key(i, 1));
        const T x1 = GLanes<S>(pq, gc);
        const T x2 = GLanes<S>(S::Add32(q, x1), gc);
        const T x3 = GLanes<S>(S::Add32(x1, x2), gc);
        const T lo = S::Add32(x2, x3);
        if (i < 15) {
            const T early = S::Xor(S::Xor(out[0], out[1]), S::Xor(key(i + 1, 0), key(i + 1, 1)));
            pq = S::Xor(S::Xor(early, x3), lo);
        }
        out[0] = S::Xor(out[0], x3);  // F = (X3, X2 + X3)
        out[1] = S::Xor(out[1], lo);
    }
}

// Block a (and b) as native words in, the transformed blocks out.
template <class S, bool kDecrypt>
inline void SerialTransform(typename S::T& a, typename S::T& b, const std::uint32_t* rk, const GConstants<S>& gc) {
    using T = typename S::T;
    T half[2][2];
    // Lanes 2 and 3 carry a copy of the two blocks, which the masked GFNI
    // S-boxes use (GfniMaskedSboxes); it costs the others nothing.
    T c = a, d = b;
    Transpose<S>(a, b, c, d);
    half[0][0] = a;
    half[0][1] = b;
    half[1][0] = c;
    half[1][1] = d;
    SerialRounds<S, kDecrypt>(half, rk, gc);
    a = half[1][0];
    b = half[1][1];
    c = half[0][0];
    d = half[0][1];
    Transpose<S>(a, b, c, d);
}

// Up to two blocks in place. The count is public (a length), the only
// thing a branch here depends on.
template <class S, bool kDecrypt>
[[gnu::noinline]] void SerialBlocksWork(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    using T = typename S::T;
    if (count == 0) return;
    const GConstants<S> gc;
    const T swap = S::Repeat16(kByteSwap.b);
    T a = S::Lookup(S::LoadU(blocks), swap);
    T b = count > 1 ? S::Lookup(S::LoadU(blocks + 16), swap) : S::Zero();
    SerialTransform<S, kDecrypt>(a, b, rk, gc);
    S::StoreU(blocks, S::Lookup(a, swap));
    if (count > 1) S::StoreU(blocks + 16, S::Lookup(b, swap));
}

// CBC encryption of count blocks in place: the chaining value stays in a
// register from one block to the next.
template <class S>
[[gnu::noinline]] void SerialCbcEncryptWork(unsigned char* blocks, std::size_t count, const std::uint32_t* rk,
                                            const unsigned char* iv) {
    using T = typename S::T;
    const GConstants<S> gc;
    const T swap = S::Repeat16(kByteSwap.b);
    T chain = S::Lookup(S::LoadU(iv), swap);
    for (unsigned char* p = blocks; p != blocks + 16 * count; p += 16) {
        chain = S::Xor(chain, S::Lookup(S::LoadU(p), swap));
        T spare = S::Zero();
        SerialTransform<S, false>(chain, spare, rk, gc);
        S::StoreU(p, S::Lookup(chain, swap));
    }
}

// The 32 G evaluations of the key schedule, a whole register of them at a
// time over the kernel's own adapter V, their inputs made from the key in
// registers (seed_key_schedule.hpp).
template <class V>
[[gnu::noinline]] void ScheduleWork(std::uint32_t* round_keys, const unsigned char* user_key) {
    using T = typename V::T;
    const GConstants<V> gc;
    constexpr int kWords = static_cast<int>(sizeof(T) / 4);
    static_assert(kScheduleWords % kWords == 0);
    const ScheduleShuffles& s = kScheduleShuffles;
    const T key = V::Repeat16(user_key);
#pragma GCC unroll 8
    for (int j = 0; j < kScheduleWords; j += kWords) {
        const T x = V::Lookup(key, V::LoadU(s.x + 4 * j));
        const T y = V::Xor(V::Lookup(key, V::LoadU(s.y + 4 * j)), V::LoadU(s.negate + j));
        const T in = V::Add32(V::Add32(x, y), V::LoadU(s.constant + j));
        V::StoreU(round_keys + j, GLanes<V>(in, gc));
    }
}

// The entries: the work one call deeper, then the registers and the stack
// it used cleared, as after the kernels (seed_scrub.hpp). V's clearing
// covers the serial adapter's registers too.
template <class V, bool kDecrypt>
void SerialBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocksWork<typename V::Serial, kDecrypt>(blocks, count, rk);
    V::ClearRegisters();
    BurnStack<kSerialScrubBytes>();
}

template <class V>
void SerialCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    SerialCbcEncryptWork<typename V::Serial>(blocks, count, rk, iv);
    V::ClearRegisters();
    BurnStack<kSerialScrubBytes>();
}

template <class V>
void Schedule(std::uint32_t* round_keys, const unsigned char* user_key) {
    ScheduleWork<V>(round_keys, user_key);
    V::ClearRegisters();
    BurnStack<kSerialScrubBytes>();
}

}  // namespace
}  // namespace fernix::seed
