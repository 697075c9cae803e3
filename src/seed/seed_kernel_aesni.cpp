// AES-NI kernel with 128-bit registers: four blocks per register, for CPUs
// without VAES. Built with -maes -mssse3 -msse4.1 only.
#include <immintrin.h>

#include "seed/seed_serial_simd.hpp"
#include "seed/seed_vector_sse.hpp"

namespace fernix::seed {
namespace {

struct V128 : SseAesVector {
    using Serial = SseAesVector;
    // The kernel's frames reach about 1.9 KiB (GCC 12, x86-64).
    static constexpr std::size_t kScrubBytes = 3072;
};

// Groups in flight: enough independent work to cover the latency of each
// G. Six (24 blocks) with the sixteen XMM registers of x86-64, measured best
// on a Zen 3 with the path forced. 32-bit x86 has eight: six groups spill so
// much that they only tie with the scalar kernel; three (12 blocks) measured
// best there, about 30% ahead of it (AMD EPYC, under Wine).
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

void AesNiSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<V128, false>(blocks, count, rk);
}

void AesNiSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<V128, true>(blocks, count, rk);
}

void AesNiCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    SerialCbcEncrypt<V128>(blocks, count, rk, iv);
}

void AesNiKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key) {
    Schedule<V128>(round_keys, user_key);
}

void AesNiG8(const std::uint32_t* in, std::uint32_t* out) { GProbe<V128>(in, out); }

}  // namespace fernix::seed
