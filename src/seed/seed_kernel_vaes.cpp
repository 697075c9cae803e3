// VAES kernel with 256-bit registers: eight blocks per register, four
// groups (32 blocks) in flight. Built with -mavx2 -mvaes -maes only.
#include <immintrin.h>

#include "seed/seed_kernel_simd.hpp"

namespace fernix::seed {
namespace {

struct V256 {
    using Sboxes = AesSboxes<V256>;
    static constexpr bool kTernaryLogic = false;
    using T = __m256i;
    static T LoadU(const void* p) { return _mm256_loadu_si256(static_cast<const T*>(p)); }
    static void StoreU(void* p, T v) { _mm256_storeu_si256(static_cast<T*>(p), v); }
    // Byte shuffles and AES rounds work per 128-bit half: both get the table.
    static T Repeat16(const std::uint8_t* b) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    }
    static T Set8(char v) { return _mm256_set1_epi8(v); }
    static T Set32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    using Key = std::uint32_t;
    static Key MakeKey(std::uint32_t v) { return v; }
    static T UseKey(const Key& k) { return Set32(k); }
    static T Zero() { return _mm256_setzero_si256(); }
    static T Xor(T a, T b) { return _mm256_xor_si256(a, b); }
    static T And(T a, T b) { return _mm256_and_si256(a, b); }
    static T Add32(T a, T b) { return _mm256_add_epi32(a, b); }
    static T Shr4(T a) { return _mm256_srli_epi16(a, 4); }
    static T Lookup(T table, T index) { return _mm256_shuffle_epi8(table, index); }
    static T AesLast(T a, T key) { return _mm256_aesenclast_epi128(a, key); }
    static T UnpackLo32(T a, T b) { return _mm256_unpacklo_epi32(a, b); }
    static T UnpackHi32(T a, T b) { return _mm256_unpackhi_epi32(a, b); }
    static T UnpackLo64(T a, T b) { return _mm256_unpacklo_epi64(a, b); }
    static T UnpackHi64(T a, T b) { return _mm256_unpackhi_epi64(a, b); }
    // All sixteen registers, upper halves included.
    static void ClearRegisters() { _mm256_zeroall(); }
    // The kernel's frames reach about 2.3 KiB (GCC 12, x86-64).
    static constexpr std::size_t kScrubBytes = 3072;
};

constexpr int kInFlight = 4;

}  // namespace

void VaesEncryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V256, kInFlight, false>(blocks, count, rk);
}

void VaesDecryptBlocks(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V256, kInFlight, true>(blocks, count, rk);
}

void VaesG8(const std::uint32_t* in, std::uint32_t* out) { GProbe<V256>(in, out); }

}  // namespace fernix::seed
