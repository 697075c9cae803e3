// The GFNI kernels' pieces on any machine: the S-box matrices on every
// input, the shared kernel body run over the portable model of the vector
// instructions against the scalar kernel, and, where the CPU has them, the
// real instructions against that model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "seed/seed_dispatch.hpp"
#include "seed/seed_sbox.hpp"
#include "support/portable_vector.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

TEST(SeedGfniMatrices, GiveBothSboxesOnEveryInput) {
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t in_aes = AffineByte(static_cast<std::uint8_t>(x), seed::kGfniToAes, 0);
        const std::uint8_t inverse = AesFieldInverse(in_aes);
        EXPECT_EQ(AffineByte(inverse, seed::kGfniS1, seed::kGfniS1Const), seed::kS1[x]) << "S1 at " << x;
        EXPECT_EQ(AffineByte(inverse, seed::kGfniS2, seed::kGfniS2Const), seed::kS2[x]) << "S2 at " << x;
    }
}

// The body over a portable shape, kInFlight groups per batch: every block
// count through two batches and a partial group beyond, each way, in place
// and from a source apart (which must stay as it was), against the scalar
// kernel on a fresh key and fresh blocks.
template <class V, int kInFlight>
void ExpectBodyMatchesScalar() {
    constexpr std::size_t kBatch = kInFlight * seed::kGroupBlocks<V>;
    TestRandom random(static_cast<std::uint32_t>(kBatch));
    for (std::size_t count = 0; count <= 2 * kBatch + seed::kGroupBlocks<V> + 3; ++count) {
        const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
        const Bytes blocks = random.Take(16 * count);
        for (const bool decrypt : {false, true}) {
            Bytes expected = blocks, in_place = blocks, apart(blocks.size());
            (decrypt ? seed::ScalarDecryptBlocks : seed::ScalarEncryptBlocks)(expected.data(), count, rk.data());
            const auto run = decrypt ? seed::SimdBlocks<V, kInFlight, true> : seed::SimdBlocks<V, kInFlight, false>;
            run(in_place.data(), in_place.data(), count, rk.data());
            const Bytes source = blocks;
            run(source.data(), apart.data(), count, rk.data());
            const std::string what = std::to_string(count) + " blocks, " + (decrypt ? "decrypting" : "encrypting") +
                                     ", " + std::to_string(sizeof(typename V::T)) + "-byte registers";
            ASSERT_EQ(in_place, expected) << what << ", in place";
            ASSERT_EQ(apart, expected) << what << ", apart";
            ASSERT_EQ(source, blocks) << what << ": source written";
        }
    }
}

TEST(SeedGfniPortableBody, MatchesTheScalarKernelInBothShapes) {
    ExpectBodyMatchesScalar<Portable256, 3>();
    ExpectBodyMatchesScalar<Portable512, 2>();
}

// The primitive probe of a real path against the portable model of its
// width, on random registers; the probe's results are compared one by one.
template <class V>
void ExpectPrimitivesMatch(const seed::PrimitiveProbe& probe) {
    constexpr std::size_t kReg = sizeof(typename V::T);
    ASSERT_EQ(probe.register_bytes, kReg);
    TestRandom random(5);
    for (int trial = 0; trial < 200; ++trial) {
        const Bytes in = random.Take(seed::kPrimitiveProbeInputs * kReg);
        Bytes real(seed::kPrimitiveProbeResults * kReg), model(real.size());
        probe.run(in.data(), real.data());
        seed::ProbePrimitives<V>(in.data(), model.data());
        for (std::size_t i = 0; i < seed::kPrimitiveProbeResults; ++i) {
            ASSERT_EQ(Slice(real, i * kReg, (i + 1) * kReg), Slice(model, i * kReg, (i + 1) * kReg))
                << "primitive " << i << " of the probe, trial " << trial;
        }
    }
}

struct RealPath {
    seed::KernelPath path;
    const char* lacking;  // why a CPU cannot run it
};

constexpr RealPath kGfniPaths[] = {
    {seed::KernelPath::kGfni256, "this CPU (or build) has no GFNI with AVX2"},
    {seed::KernelPath::kGfni512, "this CPU (or build) has no GFNI with AVX-512 F/BW/VL"},
};

void PrintTo(const RealPath& real, std::ostream* os) { *os << seed::KernelPathName(real.path); }

class SeedGfniPrimitives : public testing::TestWithParam<RealPath> {};

TEST_P(SeedGfniPrimitives, MatchThePortableModel) {
    const RealPath& real = GetParam();
    const seed::PrimitiveProbe probe = seed::KernelPrimitiveProbe(real.path);
    if (probe.run == nullptr) {
        std::printf("%s not run: %s\n", seed::KernelPathName(real.path), real.lacking);
        GTEST_SKIP() << real.lacking;
    }
    if (real.path == seed::KernelPath::kGfni256) {
        ExpectPrimitivesMatch<Portable256>(probe);
    } else {
        ExpectPrimitivesMatch<Portable512>(probe);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SeedGfniPrimitives, testing::ValuesIn(kGfniPaths),
                         [](const testing::TestParamInfo<RealPath>& info) {
                             return std::string(seed::KernelPathName(info.param.path));
                         });

}  // namespace
}  // namespace fernix::test
