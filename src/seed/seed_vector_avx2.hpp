// The 256-bit operations the AVX2 kernels (VAES and GFNI) share, for their
// vector adapters to build on. Included only by files built with AVX2;
// internal linkage, as seed_kernel_simd.hpp explains.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace fernix::seed {
namespace {

struct Avx2Vector {
    using T = __m256i;
    static T LoadU(const void* p) { return _mm256_loadu_si256(static_cast<const T*>(p)); }
    static void StoreU(void* p, T v) { _mm256_storeu_si256(static_cast<T*>(p), v); }
    // Byte shuffles work per 128-bit half: both get the table.
    static T Repeat16(const std::uint8_t* b) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    }
    static T Set32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    // The round keys as words: a broadcast load costs what a vector load does.
    using Key = std::uint32_t;
    static Key MakeKey(std::uint32_t v) { return v; }
    static T UseKey(const Key& k) { return Set32(k); }
    static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
    static T And(T a, T b) { return _mm256_and_si256(a, b); }
    static T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
    static T Lookup(T table, T index) { return _mm256_shuffle_epi8(table, index); }
    static T UnpackLo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
    static T UnpackHi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
    static T UnpackLo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
    static T UnpackHi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
    // All sixteen registers, upper halves included.
    static void ClearRegisters() { _mm256_zeroall(); }
};

}  // namespace
}  // namespace fernix::seed
