// The 128-bit adapter of the AES-NI kernels: four blocks per register. One
// source builds it with legacy SSE encodings (CPUs without AVX, the x86
// DLL), another with -mavx, where every operation takes the VEX form with
// a destination of its own and the hot loop needs no register copies.
// Internal linkage, as seed_kernel_simd.hpp explains.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "seed/seed_kernel_simd.hpp"

namespace fernix::seed {
namespace {

struct V128 {
    using Sboxes = AesSboxes<V128>;
    static constexpr bool kTernaryLogic = false;
    using T = __m128i;
    static T LoadU(const void* p) { return _mm_loadu_si128(static_cast<const T*>(p)); }
    static void StoreU(void* p, T v) { _mm_storeu_si128(static_cast<T*>(p), v); }
    static T Repeat16(const std::uint8_t* b) { return LoadU(b); }
    static T Set8(char v) { return _mm_set1_epi8(v); }
    static T Set32(std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    using Key = T;
    static Key MakeKey(std::uint32_t v) { return Set32(v); }
    static T UseKey(const Key& k) { return k; }
    static T Zero() { return _mm_setzero_si128(); }
    static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T Add32(T a, T b) { return _mm_add_epi32(a, b); }
    static T Shr4(T a) { return _mm_srli_epi16(a, 4); }
    static T Lookup(T table, T index) { return _mm_shuffle_epi8(table, index); }
    static T AesLast(T a, T key) { return _mm_aesenclast_si128(a, key); }
    static T UnpackLo32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
    static T UnpackHi32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
    static T UnpackLo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
    static T UnpackHi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
    // The VEX build may have used the upper halves too (inlined copies).
#if defined(__AVX__)
    static void ClearRegisters() { _mm256_zeroall(); }
#else
    static void ClearRegisters() { ClearSseRegisters(); }
#endif
    // The kernel's frames reach about 1.9 KiB (GCC 12, x86-64).
    static constexpr std::size_t kScrubBytes = 3072;
};

}  // namespace
}  // namespace fernix::seed
