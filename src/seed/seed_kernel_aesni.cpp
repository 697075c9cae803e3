// AES-NI kernel with 128-bit registers, legacy SSE encodings: for CPUs
// without AVX, and the x86 DLL. Built with -maes -mssse3 -msse4.1 only.
#include "seed/seed_serial_simd.hpp"
#include "seed/seed_vector_sse.hpp"

namespace fernix::seed {
namespace {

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

void AesNiEncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V128, kInFlight, false>(in, out, count, rk);
}

void AesNiDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<V128, kInFlight, true>(in, out, count, rk);
}

void AesNiCbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                           const std::uint32_t* rk, const unsigned char* head) {
    SimdCbcDecrypt<V128, kInFlight>(in, out, count, rk, head);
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
