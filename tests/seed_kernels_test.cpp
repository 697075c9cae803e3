// Every kernel path against the single-block reference: random keys and
// buffers of every short length, block counts that cover full batches of
// the widest kernel and every tail beyond them, for ECB both ways and CBC
// decryption.
#include <gtest/gtest.h>

#include <cstdint>

#include "fernix.h"
#include "seed/seed_cpuid.hpp"
#include "seed/seed_kernels.hpp"
#include "support/kernel_paths.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

// Every block count up to a CBC piece and well beyond: each kernel's whole
// batches (at most 128 blocks) followed by every possible tail.
std::vector<std::size_t> BatchLengths(TestRandom& random) {
    std::vector<std::size_t> lengths;
    for (std::size_t blocks = 0; blocks <= seed::kKernelChunkBlocks + 40; ++blocks) {
        lengths.push_back(16 * blocks);
        if (blocks > 0) lengths.push_back(16 * blocks - 1 - random.Below(15));
    }
    for (int i = 0; i < 8; ++i) lengths.push_back(random.Below(1100));
    return lengths;
}

// One block at a time through the scalar path's table code, whichever path
// is active: the single blocks of the vector paths are vector code too.
Bytes ReferenceEcb(Bytes data, const RoundKeys& rk, bool decrypt) {
    for (std::size_t at = 0; at < data.size(); at += 16) {
        (decrypt ? seed::ScalarSerialDecrypt : seed::ScalarSerialEncrypt)(data.data() + at, 1, rk.data());
    }
    return data;
}

Bytes ReferenceCbcDecrypt(const Bytes& data, const RoundKeys& rk, const Block& iv) {
    Bytes out = ReferenceEcb(data, rk, true);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] ^= i < 16 ? iv[i] : data[i - 16];
    return out;
}

// One buffer operation on the first n bytes of src, in place or into a
// separate buffer.
template <typename Op, typename... Iv>
Bytes RunOp(Op op, const Bytes& src, std::size_t n, bool in_place, const RoundKeys& rk, Iv... iv) {
    Bytes dst((n + 15) / 16 * 16, 0xA5);
    const unsigned char* from = src.data();
    if (in_place) {
        std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst.begin());
        from = dst.data();
    }
    op(from, dst.data(), static_cast<std::int32_t>(n), rk.data(), iv...);
    return dst;
}

enum class Placement { kApart, kInPlace, kTakingTurns };

struct LengthRow {
    const char* what;
    std::vector<std::size_t> lengths;
    Placement placement;
    bool repeated_block;  // the data is one random block over and over
};

using SeedKernels = OnEveryKernelPath;

// The one check that ECB (both ways) and CBC decryption give what the block
// functions give one block at a time, the last block completed with zero
// bytes, on each path the dispatch lists.
TEST_P(SeedKernels, BufferOperationsMatchTheSingleBlockReference) {
    TestRandom random(static_cast<std::uint32_t>(GetParam()) + 11);
    const LengthRow rows[] = {
        {"every length up to a few hundred bytes", TestLengths(), Placement::kApart, false},
        {"every batch and tail of the kernels", BatchLengths(random), Placement::kTakingTurns, false},
        {"one block 67 times: full lanes and a tail", {67 * 16}, Placement::kInPlace, true},
    };
    for (const LengthRow& row : rows) {
        bool in_place = row.placement == Placement::kInPlace;
        for (std::size_t length : row.lengths) {
            SCOPED_TRACE(testing::Message() << row.what << ": length " << length << (in_place ? " in place" : ""));
            const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
            const Block iv = random.TakeBlock();
            Bytes padded = ZeroPadded(random.Take(length));
            if (row.repeated_block) {
                for (std::size_t at = 16; at < padded.size(); ++at) padded[at] = padded[at % 16];
            }
            ASSERT_EQ(RunOp(SeedEncrypt, padded, length, in_place, rk), ReferenceEcb(padded, rk, false));
            // Decryption of arbitrary whole blocks, not only of ciphertexts.
            ASSERT_EQ(RunOp(SeedDecrypt, padded, padded.size(), in_place, rk), ReferenceEcb(padded, rk, true));
            ASSERT_EQ(RunOp(SeedCBCDecrypt, padded, padded.size(), in_place, rk, iv.data()),
                      ReferenceCbcDecrypt(padded, rk, iv));
            if (row.placement == Placement::kTakingTurns) in_place = !in_place;
        }
    }
}

INSTANTIATE_ON_KERNEL_PATHS(SeedKernels);

// The dispatch's decoding of the CPUID words against the compiler's own
// names for their bits (cpuid.h: the same on g++ and clang), and the default
// is the widest path the CPU has (the list runs narrowest first).
TEST(SeedKernelDispatch, FollowsTheCpu) {
    EXPECT_TRUE(seed::KernelPathSupported(seed::KernelPath::kScalar));
#if defined(__x86_64__) && defined(__GNUC__)
    const unsigned max_leaf = seed::Cpuid(0).eax;
    const seed::CpuidWords one = seed::Cpuid(1);
    const seed::CpuidWords seven = max_leaf >= 7 ? seed::Cpuid(7) : seed::CpuidWords{};
    const auto has = [](unsigned word, unsigned bits) { return (word & bits) == bits; };
    const unsigned state = has(one.ecx, bit_OSXSAVE) ? seed::SavedRegisterState() : 0;
    const bool ymm = has(one.ecx, bit_AVX) && has(state, 0x06);
    const bool zmm = has(state, 0xE6);
    const bool avx2 = ymm && has(seven.ebx, bit_AVX2);
    const bool aesni = has(one.ecx, bit_AES | bit_SSSE3 | bit_SSE4_1);
    EXPECT_EQ(seed::KernelPathSupported(seed::KernelPath::kAesNi), aesni);
    EXPECT_EQ(seed::KernelPathSupported(seed::KernelPath::kAesNiAvx), aesni && ymm);
    EXPECT_EQ(seed::KernelPathSupported(seed::KernelPath::kVaes), aesni && avx2 && has(seven.ecx, bit_VAES));
    const bool gfni256 = avx2 && has(seven.ecx, bit_GFNI);
    const bool gfni512 = gfni256 && zmm && has(seven.ebx, bit_AVX512F | bit_AVX512BW | bit_AVX512VL);
    EXPECT_EQ(seed::KernelPathSupported(seed::KernelPath::kGfni256), gfni256);
    EXPECT_EQ(seed::KernelPathSupported(seed::KernelPath::kGfni512), gfni512);
#endif
    seed::KernelPath widest = seed::KernelPath::kScalar;
    for (seed::KernelPath path : SupportedKernelPaths()) widest = path;
    EXPECT_EQ(seed::ActiveKernelPath(), widest);
    for (seed::KernelPath path : seed::kAllKernelPaths) {
        EXPECT_EQ(seed::KernelGProbe(path) != nullptr, seed::KernelPathSupported(path));
        EXPECT_EQ(seed::KernelPathPassesCheck(path), seed::KernelPathSupported(path)) << seed::KernelPathName(path);
    }
}

}  // namespace
}  // namespace fernix::test
