// A plain C++ model of the vector instructions the SIMD kernels use, as a
// vector adapter of the kernels' shared body: the same body then runs on
// every machine, and the real adapters' primitives are checked against it
// where the CPU has them. Bytes are numbered as in memory and 32- and 64-bit
// lanes read little-endian, as x86 does, on any host.
//
// Every primitive computes without a load indexed by, or a branch on, its
// data (the field inverse by exponentiation, a byte shuffle by selecting
// among all sixteen bytes with masks): under valgrind's memcheck the model
// then shows whether the kernels' body itself keeps secrets out of
// addresses and branches, on paths valgrind cannot run.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "seed/seed_serial_simd.hpp"

namespace fernix::test {

// All ones where a equals b, else zero, with no branch.
constexpr std::uint8_t EqualMask(unsigned a, unsigned b) {
    return static_cast<std::uint8_t>(((a ^ b) - 1u) >> 8);
}

// All ones where bit i of v is set.
constexpr std::uint8_t BitMask(unsigned v, int i) { return static_cast<std::uint8_t>(-(v >> i & 1u)); }

// Multiplication in AES's field (x^8+x^4+x^3+x+1), as GF2P8AFFINEINVQB
// and the AES round compute.
constexpr std::uint8_t AesFieldMultiply(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r ^= a & BitMask(b, i);
        a = static_cast<std::uint8_t>(a << 1 ^ (0x1B & BitMask(a, 7)));
    }
    return r;
}

// x^254, the inverse of x (0 for 0).
constexpr std::uint8_t AesFieldInverse(std::uint8_t x) {
    std::uint8_t power = AesFieldMultiply(x, x);  // x^2, then x^4, ...
    std::uint8_t r = power;
    for (int i = 2; i < 8; ++i) {
        power = AesFieldMultiply(power, power);
        r = AesFieldMultiply(r, power);
    }
    return r;
}

static_assert(AesFieldInverse(0) == 0 && AesFieldInverse(1) == 1 && AesFieldMultiply(AesFieldInverse(0x53), 0x53) == 1);

// GF2P8AFFINEQB on one byte: bit i is the parity of x and byte 7 - i of
// the lane's matrix word, plus bit i of the constant.
constexpr std::uint8_t AffineByte(std::uint8_t x, std::uint64_t matrix, std::uint8_t constant) {
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned v = static_cast<std::uint8_t>(matrix >> (8 * (7 - i))) & x;
        v ^= v >> 4;
        v ^= v >> 2;
        v ^= v >> 1;
        out |= static_cast<std::uint8_t>((v & 1u) << i);
    }
    return out ^ constant;
}

// AES's SubBytes: the inverse, then this affine map.
inline constexpr std::uint64_t kAesAffine = 0xF1E3C78F1F3E7CF8;
inline constexpr std::uint8_t kAesAffineConst = 0x63;

// kBytes wide (32 for the 256-bit kernels' shape, 64 for the 512-bit one's,
// 16 for the serial code's), with either S-box layer.
// Serial is the serial code's shape, with the S-box layer its real
// adapter has.
template <std::size_t kBytes, bool kTernary, template <class> class kSboxes = seed::GfniSboxes,
          template <class> class kSerialSboxes = seed::GfniMaskedSboxes>
struct PortableVector {
    struct T {
        std::uint8_t b[kBytes];
    };
    using Sboxes = kSboxes<PortableVector>;
    using Serial = PortableVector<16, kTernary, kSerialSboxes, kSerialSboxes>;
    static constexpr bool kTernaryLogic = kTernary;
    using Key = std::uint32_t;
    static constexpr std::size_t kScrubBytes = 4096;

    static std::uint32_t Word(const T& v, std::size_t i) {
        return std::uint32_t{v.b[4 * i]} | std::uint32_t{v.b[4 * i + 1]} << 8 |
               std::uint32_t{v.b[4 * i + 2]} << 16 | std::uint32_t{v.b[4 * i + 3]} << 24;
    }
    static void SetWord(T& v, std::size_t i, std::uint32_t w) {
        for (int k = 0; k < 4; ++k) v.b[4 * i + k] = static_cast<std::uint8_t>(w >> (8 * k));
    }
    static std::uint64_t Quad(const T& v, std::size_t i) {
        return std::uint64_t{Word(v, 2 * i)} | std::uint64_t{Word(v, 2 * i + 1)} << 32;
    }
    template <class F>
    static T Bytes(F f) {
        T r;
        for (std::size_t i = 0; i < kBytes; ++i) r.b[i] = f(i);
        return r;
    }

    static T LoadU(const void* p) {
        T r;
        std::memcpy(r.b, p, kBytes);
        return r;
    }
    static void StoreU(void* p, const T& v) { std::memcpy(p, v.b, kBytes); }
    static T Repeat16(const std::uint8_t* b) {
        return Bytes([&](std::size_t i) { return b[i % 16]; });
    }
    static T Set32(std::uint32_t w) {
        T r;
        for (std::size_t i = 0; i < kBytes / 4; ++i) SetWord(r, i, w);
        return r;
    }
    static T Set64(std::uint64_t q) {
        return Bytes([&](std::size_t i) { return static_cast<std::uint8_t>(q >> (8 * (i % 8))); });
    }
    // Quad lo then hi in every 16 bytes.
    static T Set64x2(std::uint64_t hi, std::uint64_t lo) {
        return Bytes([&](std::size_t i) { return static_cast<std::uint8_t>((i % 16 < 8 ? lo : hi) >> (8 * (i % 8))); });
    }
    static T Set8(char v) {
        return Bytes([&](std::size_t) { return static_cast<std::uint8_t>(v); });
    }
    static T Zero() { return Set8(0); }
    static Key MakeKey(std::uint32_t v) { return v; }
    static T UseKey(const Key& k) { return Set32(k); }
    static T Xor(const T& a, const T& c) {
        return Bytes([&](std::size_t i) { return static_cast<std::uint8_t>(a.b[i] ^ c.b[i]); });
    }
    static T And(const T& a, const T& c) {
        return Bytes([&](std::size_t i) { return static_cast<std::uint8_t>(a.b[i] & c.b[i]); });
    }
    static T XorAnd(const T& a, const T& b, const T& c) { return Xor(a, And(b, c)); }
    static T Xor3(const T& a, const T& b, const T& c) { return Xor(Xor(a, b), c); }
    static T Add32(const T& a, const T& c) {
        T r;
        for (std::size_t i = 0; i < kBytes / 4; ++i) SetWord(r, i, Word(a, i) + Word(c, i));
        return r;
    }
    // Logical right shift of each 16-bit lane by four.
    static T Shr4(const T& a) {
        return Bytes([&](std::size_t i) {
            const unsigned lane = a.b[i & ~std::size_t{1}] | unsigned{a.b[i | 1]} << 8;
            return static_cast<std::uint8_t>((lane >> 4) >> (8 * (i & 1)));
        });
    }
    // PSHUFB: within each 16 bytes; an index with its top bit set gives 0.
    static T Lookup(const T& table, const T& index) {
        return Bytes([&](std::size_t i) {
            const std::uint8_t k = index.b[i];
            std::uint8_t r = 0;
            for (unsigned j = 0; j < 16; ++j) r |= table.b[i / 16 * 16 + j] & EqualMask(k & 15u, j);
            return static_cast<std::uint8_t>(r & ~BitMask(k, 7));
        });
    }
    static T Affine(const T& x, const T& m) {
        return Bytes([&](std::size_t i) { return AffineByte(x.b[i], Quad(m, i / 8), 0); });
    }
    template <int kConst>
    static T AffineInv(const T& x, const T& m) {
        return Bytes([&](std::size_t i) {
            return AffineByte(AesFieldInverse(x.b[i]), Quad(m, i / 8), static_cast<std::uint8_t>(kConst));
        });
    }
    // AESENCLAST on each 16 bytes: ShiftRows (byte 4c + r from column
    // c + r), SubBytes, then the round key.
    static T AesLast(const T& a, const T& key) {
        return Bytes([&](std::size_t i) {
            const std::size_t base = i / 16 * 16, c = i % 16 / 4, r = i % 4;
            const std::uint8_t x = a.b[base + 4 * ((c + r) % 4) + r];
            return static_cast<std::uint8_t>(AffineByte(AesFieldInverse(x), kAesAffine, kAesAffineConst) ^ key.b[i]);
        });
    }
    template <int kConst>
    static T AffineInvOdd(const T& even, const T& x, const T& m) {
        const T inv = AffineInv<kConst>(x, m);
        return Bytes([&](std::size_t i) { return i % 2 ? inv.b[i] : even.b[i]; });
    }
    template <int kRotate>
    static T RotlBytes(const T& a) {
        T r;
        for (std::size_t i = 0; i < kBytes / 4; ++i) {
            const std::uint32_t w = Word(a, i);
            SetWord(r, i, w << (8 * kRotate) | w >> (32 - 8 * kRotate));
        }
        return r;
    }
    // Interleaving within each 16 bytes: 32-bit lanes k, k+1 (or 64-bit lane
    // k) of a and of c.
    template <std::size_t kLane, std::size_t kFrom>
    static T Unpack(const T& a, const T& c) {
        return Bytes([&](std::size_t i) {
            const std::size_t base = i / 16 * 16, at = i % 16;
            const std::size_t element = at / kLane, within = at % kLane;
            const T& src = element % 2 ? c : a;
            return src.b[base + kFrom + element / 2 * kLane + within];
        });
    }
    static T UnpackLo32(const T& a, const T& c) { return Unpack<4, 0>(a, c); }
    static T UnpackHi32(const T& a, const T& c) { return Unpack<4, 8>(a, c); }
    static T UnpackLo64(const T& a, const T& c) { return Unpack<8, 0>(a, c); }
    static T UnpackHi64(const T& a, const T& c) { return Unpack<8, 8>(a, c); }
    static void ClearRegisters() {}
};

// The shapes of the two GFNI kernels and of the VAES kernel.
using Portable256 = PortableVector<32, false>;
using Portable512 = PortableVector<64, true>;
using PortableVaes = PortableVector<32, false, seed::AesSboxes, seed::AesSboxes>;

}  // namespace fernix::test
