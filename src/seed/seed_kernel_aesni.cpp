// AES-NI kernel with 128-bit registers: four blocks per register, for CPUs
// without VAES. Built with -maes -mssse3 -msse4.1 only.
#include <immintrin.h>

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
    static void ClearRegisters() { ClearSseRegisters(); }
    // The kernel's frames reach about 1.9 KiB (GCC 12, x86-64).
    static constexpr std::size_t kScrubBytes = 3072;
};

// Groups in flight: enough independent work to cover the latency of each
// G. Six (24 blocks) with the sixteen XMM registers of x86-64, the fastest
// count there (`make bench`, row fernix/SeedEncrypt/1048576/aesni). 32-bit
// x86 has eight: six groups spill so much that they only tie with the
// scalar kernel; three (12 blocks) run fastest there, ahead of it (`make
// bench-windows`, the x86 rows).
#if defined(__x86_64__) || defined(_M_X64)
constexpr int kInFlight = 6;
#else
constexpr int kInFlight = 3;
#endif

}  // namespace

void AesNiEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V128, kInFlight, false>(blocks, count, rk);
}

void AesNiDecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V128, kInFlight, true>(blocks, count, rk);
}

void AesNiG8(const std::uint32_t* in, std::uint32_t* out) { GProbe<V128>(in, out); }

}  // namespace fernix::seed
