// ECB: each block transformed by itself through the block function, the
// last one completed with zero bytes.
#include <gtest/gtest.h>

#include "fernix.h"
#include "seed/seed_block.hpp"
#include "support/kernel_paths.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

// The ECB result built one block at a time from the block functions.
Bytes BlockByBlock(Bytes data, const RoundKeys& rk, bool decrypt) {
    for (std::size_t i = 0; i < data.size(); i += 16) {
        (decrypt ? SeedDecryptBlock : SeedEncryptBlock)(data.data() + i, rk.data());
    }
    return data;
}

using SeedEcb = OnEveryKernelPath;

TEST_P(SeedEcb, EachBlockIsTheBlockFunctionOfTheZeroCompletedInput) {
    TestRandom random;
    for (std::size_t n : TestLengths()) {
        SCOPED_TRACE("length " + std::to_string(n));
        const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
        const Bytes data = random.Take(n);
        const Bytes padded = ZeroPadded(data);
        const auto length = static_cast<std::int32_t>(n);
        Bytes out(padded.size());
        ASSERT_EQ(SeedEncrypt(data.data(), out.data(), length, rk.data()), static_cast<std::int32_t>(padded.size()));
        ASSERT_EQ(out, BlockByBlock(padded, rk, false));
        // Decryption of arbitrary whole blocks, not only of ciphertexts.
        ASSERT_EQ(SeedDecrypt(padded.data(), out.data(), static_cast<std::int32_t>(padded.size()), rk.data()),
                  static_cast<std::int32_t>(padded.size()));
        ASSERT_EQ(out, BlockByBlock(padded, rk, true));
    }
}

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
