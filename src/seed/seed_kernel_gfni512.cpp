// GFNI kernel with 512-bit registers: sixteen blocks per register, for CPUs
// with AVX-512 F, BW, VL and GFNI. Rotates and three-input logic shorten G's
// mixing. Built with -mavx512f -mavx512bw -mavx512vl -mgfni only.
// GCC 12's AVX-512 intrinsics start from _mm512_undefined_epi32(), which its
// own -Wuninitialized reports inside the header.
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wuninitialized"
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic pop
#endif

#include "seed/seed_serial_simd.hpp"
#include "seed/seed_vector_sse_gfni.hpp"

namespace fernix::seed {
namespace {

struct VGfni512 {
    using Sboxes = GfniSboxes<VGfni512>;
    using Serial = SseGfniVector;
    static constexpr bool kTernaryLogic = true;
    using T = __m512i;
    static T LoadU(const void* p) { return _mm512_loadu_si512(p); }
    static void StoreU(void* p, T v) { _mm512_storeu_si512(p, v); }
    static T Repeat16(const std::uint8_t* b) {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    }
    static T Set32(std::uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    static T Set64(std::uint64_t v) { return _mm512_set1_epi64(static_cast<long long>(v)); }
    using Key = std::uint32_t;
    static Key MakeKey(std::uint32_t v) { return v; }
    static T UseKey(const Key& k) { return Set32(k); }
    static T Xor(T a, T b) { return _mm512_xor_si512(a, b); }
    static T And(T a, T b) { return _mm512_and_si512(a, b); }
    static T XorAnd(T a, T b, T c) { return _mm512_ternarylogic_epi32(a, b, c, 0x78); }
    static T Add32(T a, T b) { return _mm512_add_epi32(a, b); }
    static T Lookup(T table, T index) { return _mm512_shuffle_epi8(table, index); }
    static T Affine(T x, T matrix) { return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0); }
    template <int kConst>
    static T AffineInv(T x, T matrix) {
        return _mm512_gf2p8affineinv_epi64_epi8(x, matrix, kConst);
    }
    // Odd bytes from the affine inverse, even ones from `even`. The mask is a
    // constant: the k registers never hold anything derived from a key.
    template <int kConst>
    static T AffineInvOdd(T even, T x, T matrix) {
        return _mm512_mask_gf2p8affineinv_epi64_epi8(even, 0xAAAAAAAAAAAAAAAAull, x, matrix, kConst);
    }
    template <int kBytes>
    static T RotlBytes(T a) {
        return _mm512_rol_epi32(a, 8 * kBytes);
    }
    static T UnpackLo32(T a, T b) { return _mm512_unpacklo_epi32(a, b); }
    static T UnpackHi32(T a, T b) { return _mm512_unpackhi_epi32(a, b); }
    static T UnpackLo64(T a, T b) { return _mm512_unpacklo_epi64(a, b); }
    static T UnpackHi64(T a, T b) { return _mm512_unpackhi_epi64(a, b); }
    // vzeroall clears zmm0-15 whole but leaves zmm16-31, which only EVEX
    // code reaches: those first.
    static void ClearRegisters() {
#if defined(__GNUC__)
        __asm__ volatile(
            "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
            "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
            "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
            "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
            "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
            "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
            "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
            "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
                : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24",
                  "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
#endif
        _mm256_zeroall();
    }
    // The kernel's frames reach about 5.6 KiB with GCC 12, 7.2 KiB with
    // clang 14 (x86-64).
    static constexpr std::size_t kScrubBytes = 8192;
};

// Groups in flight: of 4, 6, 8 and 12, eight tie with twelve on bulk ECB and
// run 256-byte calls fastest (`make bench`, rows fernix/SeedEncrypt/1048576/gfni512
// and fernix/SeedEncrypt/256/gfni512). Eight groups (128 blocks) hold 32 ZMM
// registers of state, so some of it lives on the stack.
constexpr int kInFlight = 8;

}  // namespace

void Gfni512EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<VGfni512, kInFlight, false>(in, out, count, rk);
}

void Gfni512DecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    SimdBlocks<VGfni512, kInFlight, true>(in, out, count, rk);
}

void Gfni512CbcDecryptBlocks(const unsigned char* in, unsigned char* out, std::size_t count,
                             const std::uint32_t* rk, const unsigned char* head) {
    SimdCbcDecrypt<VGfni512, kInFlight>(in, out, count, rk, head);
}

void Gfni512SerialEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<VGfni512, false>(blocks, count, rk);
}

void Gfni512SerialDecrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    SerialBlocks<VGfni512, true>(blocks, count, rk);
}

void Gfni512CbcEncrypt(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    SerialCbcEncrypt<VGfni512>(blocks, count, rk, iv);
}

void Gfni512KeySchedule(std::uint32_t* round_keys, const unsigned char* user_key) {
    Schedule<VGfni512>(round_keys, user_key);
}

void Gfni512G8(const std::uint32_t* in, std::uint32_t* out) { GProbe<VGfni512>(in, out); }

void Gfni512Primitives(const unsigned char* in, unsigned char* out) { ProbePrimitives<VGfni512>(in, out); }

}  // namespace fernix::seed
