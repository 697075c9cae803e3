// CBC: the chain of block functions from the caller's IV, continued over
// calls, and what a damaged ciphertext block does to the plaintext.
#include <gtest/gtest.h>

#include "fernix.h"
#include "seed/seed_block.hpp"
#include "support/kernel_paths.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

// CBC built one block at a time from the byte-form block functions:
// C(n) = E(P(n) ^ C(n-1)), P(n) = D(C(n)) ^ C(n-1), C(-1) = IV.
Bytes Chain(Bytes data, const RoundKeys& rk, const Block& iv, bool decrypt) {
    // Holds C(n-1) for the block in hand; starting it at the IV spares the first block a special
    // case.
    Block prev = iv;
    // Steps by whole blocks, so data must be a multiple of 16 bytes long; a partial last block
    // would be accessed past its end.
    for (std::size_t i = 0; i < data.size(); i += 16) {
        unsigned char* b = data.data() + i;
        Block cipher;
        if (decrypt) {
            // Decryption overwrites b, yet the next block needs this ciphertext, so it is saved
            // first.
            std::copy_n(b, 16, cipher.begin());
            SeedDecryptBlock(b, rk.data());
            for (int j = 0; j < 16; ++j) b[j] ^= prev[j];
        } else {
            // Here the XOR comes before the cipher and the copy after it, the reverse of
            // decryption, because the chain value is the output of this step.
            for (int j = 0; j < 16; ++j) b[j] ^= prev[j];
            SeedEncryptBlock(b, rk.data());
            std::copy_n(b, 16, cipher.begin());
        }
        prev = cipher;
    }
    return data;
}

// Sizes the output to the rounded length, which the call must also return: 20 bytes of data give
// 32 of each.
Bytes CbcEncrypt(const Bytes& data, const RoundKeys& rk, const Block& iv) {
    Bytes out(ZeroPadded(data).size());
    EXPECT_EQ(SeedCBCEncrypt(data.data(), out.data(), static_cast<std::int32_t>(data.size()), rk.data(), iv.data()),
              static_cast<std::int32_t>(out.size()));
    return out;
}

// Expects whole blocks: the output is only as long as the input, while the call works on the
// length rounded up to 16.
Bytes CbcDecrypt(const Bytes& cipher, const RoundKeys& rk, const Block& iv) {
    Bytes out(cipher.size());
    EXPECT_EQ(SeedCBCDecrypt(cipher.data(), out.data(), static_cast<std::int32_t>(cipher.size()), rk.data(), iv.data()),
              static_cast<std::int32_t>(out.size()));
    return out;
}

using SeedCbc = OnEveryKernelPath;

TEST_P(SeedCbc, EqualsTheChainOfBlockFunctions) {
    TestRandom random;
    for (std::size_t n : TestLengths()) {
        SCOPED_TRACE("length " + std::to_string(n));
        const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
        const Block iv = random.TakeBlock();
        const Bytes data = random.Take(n);
        const Bytes padded = ZeroPadded(data);
        ASSERT_EQ(CbcEncrypt(data, rk, iv), Chain(padded, rk, iv, false));
        // Decryption of arbitrary whole blocks, not only of ciphertexts.
        ASSERT_EQ(CbcDecrypt(padded, rk, iv), Chain(padded, rk, iv, true));
    }
}

TEST_P(SeedCbc, TwoCallsChainedThroughTheLastBlockEqualOneCall) {
    TestRandom random;
    const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
    const Block iv = random.TakeBlock();
    const Bytes data = random.Take(1003);
    const Bytes whole_cipher = CbcEncrypt(data, rk, iv);
    // Each split is a multiple of 16, since a partial first part would be zero-filled in
    // mid-message and change the ciphertext. At 992 the second call gets just 11 bytes, which
    // become one block.
    for (std::size_t split : {16u, 48u, 256u, 992u}) {
        SCOPED_TRACE("split at " + std::to_string(split));
        Bytes cipher = CbcEncrypt(Slice(data, 0, split), rk, iv);
        Block next_iv;
        // The last ciphertext block of the first call takes the place of the IV; for a split at
        // 256 these are bytes 240 to 255.
        std::copy(cipher.end() - 16, cipher.end(), next_iv.begin());
        const Bytes tail_cipher = CbcEncrypt(Slice(data, split, data.size()), rk, next_iv);
        cipher.insert(cipher.end(), tail_cipher.begin(), tail_cipher.end());
        ASSERT_EQ(cipher, whole_cipher);

        Bytes plain = CbcDecrypt(Slice(whole_cipher, 0, split), rk, iv);
        // The same value continues decryption, because both directions chain on ciphertext.
        const Bytes plain_tail = CbcDecrypt(Slice(whole_cipher, split, whole_cipher.size()), rk, next_iv);
        plain.insert(plain.end(), plain_tail.begin(), plain_tail.end());
        // The 1003 bytes come back as 1008, with five zeros at the end.
        ASSERT_EQ(plain, ZeroPadded(data));
    }
}

TEST_P(SeedCbc, FlippedCiphertextBitGarblesItsBlockAndFlipsTheNext) {
    TestRandom random;
    const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
    const Block iv = random.TakeBlock();
    constexpr std::size_t kBlocks = 9;
    const Bytes data = random.Take(16 * kBlocks);
    const Bytes cipher = CbcEncrypt(data, rk, iv);
    // Includes the first block, whose chain value is the IV, and the last, which has no successor.
    for (std::size_t block : {0u, 4u, 7u, 8u}) {
        for (std::size_t bit : {0u, 61u, 127u}) {
            SCOPED_TRACE("block " + std::to_string(block) + " bit " + std::to_string(bit));
            Bytes damaged = cipher;
            // Bit 61 of block 4 is byte 64 + 7 = 71 with mask 0x20, so the flip should show up in
            // plaintext byte 87.
            const std::size_t byte = 16 * block + bit / 8;
            const auto mask = static_cast<unsigned char>(1u << (bit % 8));
            damaged[byte] ^= mask;
            Bytes expected = data;  // the next block differs by exactly the flipped bit
            // Follows from P(n+1) = D(C(n+1)) ^ C(n): the damaged block enters the next one only
            // through the XOR. For block 8 the index would lie past the 144 bytes, hence the
            // condition.
            if (block + 1 < kBlocks) expected[byte + 16] ^= mask;
            const Bytes plain = CbcDecrypt(damaged, rk, iv);
            for (std::size_t b = 0; b < kBlocks; ++b) {
                const Bytes got = Slice(plain, 16 * b, 16 * b + 16);
                if (b == block) {
                    // Under one key, different ciphertext blocks decrypt to different plaintext
                    // blocks, so this inequality is certain and not merely likely.
                    EXPECT_NE(got, Slice(data, 16 * b, 16 * b + 16)) << "damaged block came out clean";
                } else {
                    EXPECT_EQ(got, Slice(expected, 16 * b, 16 * b + 16)) << "block " << b;
                }
            }
        }
    }
}

// Without an instantiation none of the TEST_P cases above would run.
INSTANTIATE_ON_KERNEL_PATHS(SeedCbc);

}  // namespace
}  // namespace fernix::test
