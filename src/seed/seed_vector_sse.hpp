// The 128-bit operations of the AES-NI kernels (four blocks per register)
// and of every path's serial code (one or two blocks in one register,
// seed_serial_simd.hpp). Included by files built with at least SSE4.1 and
// AES-NI or GFNI, where it takes each file's encoding: legacy SSE (CPUs
// without AVX, the x86 DLL), or VEX and EVEX, whose three-operand forms
// spare the register copies that the destructive SSE forms need. Internal
// linkage, as seed_kernel_simd.hpp explains.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "seed/seed_kernel_simd.hpp"

namespace fernix::seed {
namespace {

struct SseVector {
    static constexpr bool kTernaryLogic = false;
    using T = __m128i;
    static T LoadU(const void* p) { return _mm_loadu_si128(static_cast<const T*>(p)); }
    static void StoreU(void* p, T v) { _mm_storeu_si128(static_cast<T*>(p), v); }
    static T Repeat16(const std::uint8_t* b) { return LoadU(b); }
    static T Set8(char v) { return _mm_set1_epi8(v); }
    static T Set32(std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static T Set64(std::uint64_t v) { return _mm_set1_epi64x(static_cast<long long>(v)); }
    using Key = T;
    static Key MakeKey(std::uint32_t v) { return Set32(v); }
    static T UseKey(const Key& k) { return k; }
    static T Zero() { return _mm_setzero_si128(); }
    static T Xor(T a, T b) { return _mm_xor_si128(a, b); }
    static T And(T a, T b) { return _mm_and_si128(a, b); }
    static T XorAnd(T a, T b, T c) { return Xor(a, And(b, c)); }
    static T Add32(T a, T b) { return _mm_add_epi32(a, b); }
    static T Shr4(T a) { return _mm_srli_epi16(a, 4); }
    static T Lookup(T table, T index) { return _mm_shuffle_epi8(table, index); }
    static T UnpackLo32(T a, T b) { return _mm_unpacklo_epi32(a, b); }
    static T UnpackHi32(T a, T b) { return _mm_unpackhi_epi32(a, b); }
    static T UnpackLo64(T a, T b) { return _mm_unpacklo_epi64(a, b); }
    static T UnpackHi64(T a, T b) { return _mm_unpackhi_epi64(a, b); }
    // A VEX build may have used the upper halves too (inlined copies).
    // 32-bit x86 has eight XMM registers, which ClearSseRegisters (written
    // for every build, SSE or not) leaves alone; code here has SSE2.
    static void ClearRegisters() {
#if defined(__AVX__)
        _mm256_zeroall();
#elif defined(__GNUC__) && defined(__i386__)
        __asm__ volatile(
            "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
            "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
            ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#else
        ClearSseRegisters();
#endif
    }
};

// S-boxes with the AES round instruction (AesSboxes).
struct SseAesVector : SseVector {
    using Sboxes = AesSboxes<SseAesVector>;
    static T AesLast(T a, T key) { return _mm_aesenclast_si128(a, key); }
};

// The AES-NI kernels' adapter, in both builds.
struct V128 : SseAesVector {
    using Serial = SseAesVector;
    // The kernel's frames reach about 1.9 KiB with GCC 12, 2.5 KiB with
    // clang 14 (x86-64).
    static constexpr std::size_t kScrubBytes = 3072;
};

}  // namespace
}  // namespace fernix::seed
