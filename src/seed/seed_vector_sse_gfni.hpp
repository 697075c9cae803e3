// The 128-bit GFNI operations of the GFNI paths' serial code. Included only
// by files built with GFNI (and AVX2 or AVX-512); internal linkage, as
// seed_kernel_simd.hpp explains.
#pragma once

#include <immintrin.h>

#include "seed/seed_vector_sse.hpp"

namespace fernix::seed {
namespace {

struct SseGfniVector : SseVector {
    using Sboxes = GfniSpreadSboxes<SseGfniVector>;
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
