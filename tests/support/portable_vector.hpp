// A plain C++ model of the vector instructions the GFNI kernels use, as a
// vector adapter of the kernels' shared body: the same body then runs on
// every machine, and the real adapters' primitives are checked against it
// where the CPU has them. Bytes are numbered as in memory and 32- and 64-bit
// lanes read little-endian, as x86 does, on any host.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "seed/seed_kernel_simd.hpp"

namespace fernix::test {

// Multiplication and inversion in AES's field (x^8+x^4+x^3+x+1), as
// GF2P8AFFINEINVQB inverts.
constexpr std::uint8_t AesFieldMultiply(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (b >> i & 1) r ^= a;
        a = static_cast<std::uint8_t>(a << 1 ^ (a & 0x80 ? 0x1B : 0));
    }
    return r;
}

// Through the powers of the generator 3: the inverse of 3^i is 3^(255 - i).
constexpr std::array<std::uint8_t, 256> AesFieldInverses() {
    std::array<std::uint8_t, 256> power{}, log{}, inv{};  // 0 maps to 0
    std::uint8_t p = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = p;
        log[p] = static_cast<std::uint8_t>(i);
        p = AesFieldMultiply(p, 3);
    }
    for (int a = 1; a < 256; ++a) inv[a] = power[(255 - log[a]) % 255];
    return inv;
}

inline constexpr std::array<std::uint8_t, 256> kAesFieldInverse = AesFieldInverses();

// GF2P8AFFINEQB on one byte: bit i is the parity of x and byte 7 - i of
// the lane's matrix word, plus bit i of the constant.
constexpr std::uint8_t AffineByte(std::uint8_t x, std::uint64_t matrix, std::uint8_t constant) {
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        const auto row = static_cast<std::uint8_t>(matrix >> (8 * (7 - i)));
        out |= static_cast<std::uint8_t>((std::popcount(static_cast<unsigned>(row & x)) & 1) << i);
    }
    return out ^ constant;
}

// kBytes wide (32 for the 256-bit kernel's shape, 64 for the 512-bit one's).
template <std::size_t kBytes, bool kTernary>
struct PortableVector {
    struct T {
        std::uint8_t b[kBytes];
    };
    using Sboxes = seed::GfniSboxes<PortableVector>;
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
    static Key MakeKey(std::uint32_t v) { return v; }
    static T UseKey(const Key& k) { return Set32(k); }
    static T Xor(const T& a, const T& c) {
        return Bytes([&](std::size_t i) { return static_cast<std::uint8_t>(a.b[i] ^ c.b[i]); });
    }
    static T And(const T& a, const T& c) {
        return Bytes([&](std::size_t i) { return static_cast<std::uint8_t>(a.b[i] & c.b[i]); });
    }
    static T XorAnd(const T& a, const T& b, const T& c) { return Xor(a, And(b, c)); }
    static T Add32(const T& a, const T& c) {
        T r;
        for (std::size_t i = 0; i < kBytes / 4; ++i) SetWord(r, i, Word(a, i) + Word(c, i));
        return r;
    }
    // PSHUFB: within each 16 bytes; an index with its top bit set gives 0.
    static T Lookup(const T& table, const T& index) {
        return Bytes([&](std::size_t i) {
            const std::uint8_t k = index.b[i];
            return k & 0x80 ? std::uint8_t{0} : table.b[i / 16 * 16 + (k & 15)];
        });
    }
    static T Affine(const T& x, const T& m) {
        return Bytes([&](std::size_t i) { return AffineByte(x.b[i], Quad(m, i / 8), 0); });
    }
    template <int kConst>
    static T AffineInv(const T& x, const T& m) {
        return Bytes([&](std::size_t i) {
            return AffineByte(kAesFieldInverse[x.b[i]], Quad(m, i / 8), static_cast<std::uint8_t>(kConst));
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

// The shapes of the two GFNI kernels.
using Portable256 = PortableVector<32, false>;
using Portable512 = PortableVector<64, true>;

}  // namespace fernix::test
