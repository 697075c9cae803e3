// The AES-NI kernel built with -mavx -maes: the same code as
// seed_kernel_aesni.cpp in VEX encodings, whose three-operand forms spare
// the register copies that the two-operand SSE forms need before each
// destructive operation. For x86-64 CPUs with AVX (and an OS that saves
// the YMM state) but no VAES; its serial code likewise.
#include "seed/seed_serial_simd.hpp"
#include "seed/seed_vector_sse.hpp"

namespace fernix::seed {
namespace {

// As in the SSE build: six groups (24 blocks) for the sixteen XMM registers.
constexpr int kInFlight = 6;

}  // namespace

void AesNiAvxEncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                           const std::uint32_t* rk) {
    SimdBlocks<V128, kInFlight, false>(in, out, count, rk);
}

void AesNiAvxDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                           const std::uint32_t* rk) {
    SimdBlocks<V128, kInFlight, true>(in, out, count, rk);
}

void AesNiAvxCbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                              const std::uint32_t* rk, const unsigned char* head) {
    SimdCbcDecrypt<V128, kInFlight>(in, out, count, rk, head);
}

void AesNiAvxSerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<V128, false>(blocks, count, rk);
}

void AesNiAvxSerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<V128, true>(blocks, count, rk);
}

void AesNiAvxCbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk,
                        const unsigned char* iv) {
    SerialCbcEncrypt<V128>(blocks, count, rk, iv);
}

void AesNiAvxKeySchedule(std::uint32_t* round_keys, const unsigned char* user_key) {
    Schedule<V128>(round_keys, user_key);
}

void AesNiAvxG8(const std::uint32_t* in, std::uint32_t* out) { GProbe<V128>(in, out); }

}  // namespace fernix::seed
