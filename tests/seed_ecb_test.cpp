// ECB: each block transformed by itself through the block function, the
// last one completed with zero bytes.
#include <gtest/gtest.h>

#include "fernix.h"
#include "support/kernel_paths.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

// That each block is the block function of the zero-completed input, on
// every path, is seed_kernels_test's table.
using SeedEcb = OnEveryKernelPath;

TEST_P(SeedEcb, EqualBlocksGiveEqualCiphertextBlocks) {
    TestRandom random;
    const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
    const Bytes block = random.Take(16);
    Bytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    ASSERT_EQ(SeedEncrypt(data.data(), data.data(), 32, rk.data()), 32);
    EXPECT_EQ(Slice(data, 0, 16), Slice(data, 16, 32));
    EXPECT_NE(Slice(data, 0, 16), block);
}

INSTANTIATE_ON_KERNEL_PATHS(SeedEcb);

}  // namespace
}  // namespace fernix::test
