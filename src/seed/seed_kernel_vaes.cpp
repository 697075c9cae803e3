// VAES kernel with 256-bit registers: eight blocks per register, eight
// groups (64 blocks) in flight. Built with -mavx2 -mvaes -maes only.
#include <immintrin.h>

#include "seed/seed_serial_simd.hpp"
#include "seed/seed_vector_avx2.hpp"
#include "seed/seed_vector_sse.hpp"

namespace fernix::seed {
namespace {

struct V256 : Avx2Vector {
    using Sboxes = AesSboxes<V256>;
    using Serial = SseAesVector;
    static constexpr bool kTernaryLogic = false;
    static T Set8(char v) { return _mm256_set1_epi8(v); }
    static T Zero() { return _mm256_setzero_si256(); }
    static T Shr4(T a) { return _mm256_srli_epi16(a, 4); }
    // AES rounds work per 128-bit half, as the shuffles do.
    static T AesLast(T a, T key) { return _mm256_aesenclast_epi128(a, key); }
    // The kernel's frames reach about 3.8 KiB with GCC 12, 6.3 KiB with
    // clang 14 (x86-64, eight groups).
    static constexpr std::size_t kScrubBytes = 7168;
};

// Groups in flight: eight (64 blocks), whose state no longer fits the
// sixteen YMM registers. Six ran bulk ECB ahead of four on a Zen 3; on a
// Zen 5, whose vector operations take two cycles each, eight run bulk ECB
// and CBC decryption ahead of six, and four behind (`make bench`, rows
// fernix/SeedEncrypt/16384/vaes and fernix/SeedCBCDecrypt/1048576/vaes
// against openssl/; docs/performance.md has the figures).
constexpr int kInFlight = 8;

}  // namespace

void VaesEncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V256, kInFlight, false>(in, out, count, rk);
}

void VaesDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V256, kInFlight, true>(in, out, count, rk);
}

void VaesCbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                          const std::uint32_t* rk, const unsigned char* head) {
    SimdCbcDecrypt<V256, kInFlight>(in, out, count, rk, head);
}

void VaesSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<V256, false>(blocks, count, rk);
}

void VaesSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<V256, true>(blocks, count, rk);
}

void VaesCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    SerialCbcEncrypt<V256>(blocks, count, rk, iv);
}

void VaesKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key) {
    Schedule<V256>(round_keys, user_key);
}

void VaesG8(const std::uint32_t* in, std::uint32_t* out) { GProbe<V256>(in, out); }

}  // namespace fernix::seed
