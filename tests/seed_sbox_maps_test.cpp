// The SIMD kernels compute G without tables: S-boxes through the AES
// instruction between two nibble maps, ShiftRows undone in the shuffles that
// spread each S-box output over its word. Checked here against G computed
// byte by byte from the S-boxes, on every input byte in every position.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "seed/seed_dispatch.hpp"
#include "support/kernel_paths.hpp"
#include "support/standard_seed.hpp"

namespace fernix::test {
namespace {

using seed::kGProbeWords;

std::vector<seed::KernelPath> SimdPaths() {
    std::vector<seed::KernelPath> paths;
    for (seed::KernelPath path : SupportedKernelPaths()) {
        if (path != seed::KernelPath::kScalar) paths.push_back(path);
    }
    return paths;
}

// Evaluates the probe on `in` and compares every word with StandardG.
void ExpectProbeMatches(seed::KernelPath path, const std::uint32_t (&in)[kGProbeWords]) {
    std::uint32_t out[kGProbeWords];
    seed::KernelGProbe(path)(in, out);
    for (std::size_t lane = 0; lane < kGProbeWords; ++lane) {
        ASSERT_EQ(out[lane], StandardG(in[lane]))
            << seed::KernelPathName(path) << " lane " << lane << " input " << std::hex << in[lane];
    }
}

TEST(SeedSboxMaps, EveryInputByteInEveryPositionOnEverySimdPath) {
    const auto paths = SimdPaths();
    if (paths.empty()) GTEST_SKIP() << "no SIMD kernel on this CPU";
    for (seed::KernelPath path : paths) {
        ASSERT_NE(seed::KernelGProbe(path), nullptr);
        // Position p takes S1 (p even) or S2 (p odd). Each lane holds a
        // different byte, so a byte left in another lane shows.
        for (int position = 0; position < 4; ++position) {
            for (std::uint32_t v = 0; v < 256; v += kGProbeWords) {
                std::uint32_t in[kGProbeWords];
                for (std::size_t lane = 0; lane < kGProbeWords; ++lane) {
                    in[lane] = (v + static_cast<std::uint32_t>(lane)) << (8 * position);
                }
                ExpectProbeMatches(path, in);
            }
        }
    }
}

TEST(SeedSboxMaps, RandomWordsOnEverySimdPath) {
    const auto paths = SimdPaths();
    if (paths.empty()) GTEST_SKIP() << "no SIMD kernel on this CPU";
    std::mt19937 random(7);
    for (seed::KernelPath path : paths) {
        for (int i = 0; i < 512; ++i) {
            std::uint32_t in[kGProbeWords];
            for (auto& w : in) w = static_cast<std::uint32_t>(random());
            ExpectProbeMatches(path, in);
        }
    }
}

}  // namespace
}  // namespace fernix::test
