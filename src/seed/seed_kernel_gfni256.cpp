// GFNI kernel with 256-bit registers: eight blocks per register, for CPUs
// with GFNI and AVX2 but no AVX-512. The affine instructions take their VEX
// form. Built with -mavx2 -mgfni only.
#include <immintrin.h>

#include "seed/seed_serial_simd.hpp"
#include "seed/seed_vector_avx2.hpp"
#include "seed/seed_vector_sse_gfni.hpp"

namespace fernix::seed {
namespace {

struct VGfni256 : Avx2Vector {
    using Sboxes = GfniSboxes<VGfni256>;
    using Serial = SseGfniVector;
    static constexpr bool kTernaryLogic = false;
    static T Set64(std::uint64_t v) { return _mm256_set1_epi64x(static_cast<long long>(v)); }
    static T XorAnd(T a, T b, T c) { return Xor(a, And(b, c)); }
    static T Affine(T x, T matrix) { return _mm256_gf2p8affine_epi64_epi8(x, matrix, 0); }
    template <int kConst>
    static T AffineInv(T x, T matrix) {
        return _mm256_gf2p8affineinv_epi64_epi8(x, matrix, kConst);
    }
    // Odd bytes from the affine inverse, even ones from `even`.
    template <int kConst>
    static T AffineInvOdd(T even, T x, T matrix) {
        return _mm256_blendv_epi8(even, AffineInv<kConst>(x, matrix), _mm256_set1_epi16(-256));
    }
    template <int kBytes>
    static T RotlBytes(T a) {
        return Lookup(a, Repeat16(kRotate[kBytes].b));
    }
    // The kernel's frames reach about 7.1 KiB with GCC 12, 9.5 KiB with
    // clang 14 (x86-64).
    static constexpr std::size_t kScrubBytes = 11264;

    static constexpr Pattern16 kRotate[4] = {RotatePattern(0), RotatePattern(1), RotatePattern(2),
                                             RotatePattern(3)};
};

// Groups in flight: the count that ran fastest of 2, 4, 8, 12 and 16, in ECB
// and CBC decryption alike (`make bench`, rows fernix/SeedEncrypt/1048576/gfni256
// and fernix/SeedCBCDecrypt/1048576/gfni256 against openssl/). Sixteen (128
// blocks) spill most of the state to the stack yet still hide more of G's
// latency than fewer do.
constexpr int kInFlight = 16;

}  // namespace

void Gfni256EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<VGfni256, kInFlight, false>(in, out, count, rk);
}

void Gfni256DecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<VGfni256, kInFlight, true>(in, out, count, rk);
}

void Gfni256CbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                             const std::uint32_t* rk, const unsigned char* head) {
    SimdCbcDecrypt<VGfni256, kInFlight>(in, out, count, rk, head);
}

void Gfni256SerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<VGfni256, false>(blocks, count, rk);
}

void Gfni256SerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<VGfni256, true>(blocks, count, rk);
}

void Gfni256CbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    SerialCbcEncrypt<VGfni256>(blocks, count, rk, iv);
}

void Gfni256KeySchedule(std::uint32_t* round_keys, const unsigned char* user_key) {
    Schedule<VGfni256>(round_keys, user_key);
}

void Gfni256G8(const std::uint32_t* in, std::uint32_t* out) { GProbe<VGfni256>(in, out); }

void Gfni256Primitives(const unsigned char* in, unsigned char* out) { ProbePrimitives<VGfni256>(in, out); }

}  // namespace fernix::seed
