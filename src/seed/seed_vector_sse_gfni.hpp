// The 128-bit GFNI operations of the GFNI paths' serial code. Included only
// by files built with GFNI (and AVX2 or AVX-512); internal linkage, as
// seed_kernel_simd.hpp explains.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "seed/seed_vector_sse.hpp"

namespace fernix::seed {
namespace {

struct SseGfniVector : SseVector {
    using Sboxes = GfniMaskedSboxes<SseGfniVector>;
    static T Set64x2(std::uint64_t hi, std::uint64_t lo) {
        return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    }
    // One instruction where the file is built with AVX-512VL (gfni512).
    static T Xor3(T a, T b, T c) {
#if defined(__AVX512VL__)
        return _mm_ternarylogic_epi32(a, b, c, 0x96);
#else
        return Xor(Xor(a, b), c);
#endif
    }
    static T Affine(T x, T matrix) { return _mm_gf2p8affine_epi64_epi8(x, matrix, 0); }
    template <int kConst>
    static T AffineInv(T x, T matrix) {
        return _mm_gf2p8affineinv_epi64_epi8(x, matrix, kConst);
    }
    // Odd bytes from the affine inverse, even ones from `even`.
    template <int kConst>
    static T AffineInvOdd(T even, T x, T matrix) {
        return _mm_blendv_epi8(even, AffineInv<kConst>(x, matrix), _mm_set1_epi16(-256));
    }
    template <int kBytes>
    static T RotlBytes(T a) {
        return Lookup(a, LoadU(kRotate[kBytes].b));
    }
    static constexpr Pattern16 kRotate[4] = {RotatePattern(0), RotatePattern(1), RotatePattern(2),
                                             RotatePattern(3)};
};

}  // namespace
}  // namespace fernix::seed
