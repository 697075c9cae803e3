// What the four buffer operations share: lengths and results, the bytes
// they may touch, in place against separate buffers, round trips, and
// calls from many threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>

#include "fernix.h"
#include "seed/seed_kernels.hpp"
#include "support/kernel_paths.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

using BufferOp = std::int32_t(FERNIX_CALL*)(const unsigned char*, unsigned char*, std::int32_t,
                                           const std::uint32_t*, const unsigned char*);

// ECB takes no IV; the wrappers let one table hold both modes.
std::int32_t FERNIX_CALL Ecb(const unsigned char* s, unsigned char* d, std::int32_t n, const std::uint32_t* rk,
                             const unsigned char*) {
    return SeedEncrypt(s, d, n, rk);
}
std::int32_t FERNIX_CALL EcbInverse(const unsigned char* s, unsigned char* d, std::int32_t n,
                                    const std::uint32_t* rk, const unsigned char*) {
    return SeedDecrypt(s, d, n, rk);
}

struct Mode {
    const char* name;
    BufferOp encrypt;
    BufferOp decrypt;
};

constexpr Mode kModes[] = {{"ECB", Ecb, EcbInverse}, {"CBC", SeedCBCEncrypt, SeedCBCDecrypt}};

constexpr unsigned char kGuard = 0xC3;
constexpr std::size_t kGuardBytes = 32;

std::int32_t Padded(std::size_t n) { return static_cast<std::int32_t>((n + 15) / 16 * 16); }

struct Fixture {
    RoundKeys rk;
    Block iv;
};

Fixture MakeFixture(TestRandom& random) { return {MakeRoundKeys(random.TakeBlock()), random.TakeBlock()}; }

// Runs `op` from a separate source into a guarded destination; checks the
// result, that the source stayed as it was and that nothing past the
// rounded length was written. Returns the written bytes.
Bytes RunSeparate(BufferOp op, const Bytes& src, const Fixture& f) {
    const Bytes src_before = src;
    const Block iv_before = f.iv;
    const std::int32_t padded = Padded(src.size());
    Bytes dst(static_cast<std::size_t>(padded) + kGuardBytes, kGuard);
    EXPECT_EQ(op(src.data(), dst.data(), static_cast<std::int32_t>(src.size()), f.rk.data(), f.iv.data()), padded);
    EXPECT_EQ(src, src_before) << "source modified";
    EXPECT_EQ(f.iv, iv_before) << "IV modified";
    for (std::size_t i = static_cast<std::size_t>(padded); i < dst.size(); ++i) {
        if (dst[i] != kGuard) {
            ADD_FAILURE() << "byte " << i << " past the rounded length " << padded << " written";
            break;
        }
    }
    dst.resize(static_cast<std::size_t>(padded));
    return dst;
}

// The same operation in place, with a rounded buffer whose tail holds
// `tail` (what a separate destination would have held beyond the length).
Bytes RunInPlace(BufferOp op, const Bytes& src, const Bytes& tail, const Fixture& f) {
    Bytes buffer = tail;
    std::copy(src.begin(), src.end(), buffer.begin());
    EXPECT_EQ(op(buffer.data(), buffer.data(), static_cast<std::int32_t>(src.size()), f.rk.data(), f.iv.data()),
              Padded(src.size()));
    return buffer;
}

using SeedBufferOps = OnEveryKernelPath;

// Also the lengths whose rounded size the int32 result cannot hold: the
// buffers are far too small for them, so a call that went ahead would show.
TEST_P(SeedBufferOps, LengthWithoutAResultReturnsZeroAndTouchesNothing) {
    TestRandom random;
    const Fixture f = MakeFixture(random);
    const Bytes src = random.Take(64);
    for (const Mode& mode : kModes) {
        for (BufferOp op : {mode.encrypt, mode.decrypt}) {
            for (std::int32_t length : {0, -1, -15, -16, -17, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max() - 14,
                                        std::numeric_limits<std::int32_t>::max()}) {
                SCOPED_TRACE(std::string(mode.name) + " length " + std::to_string(length));
                Bytes dst(64, kGuard);
                EXPECT_EQ(op(src.data(), dst.data(), length, f.rk.data(), f.iv.data()), 0);
                EXPECT_EQ(dst, Bytes(64, kGuard));
                Bytes in_place = src;
                EXPECT_EQ(op(in_place.data(), in_place.data(), length, f.rk.data(), f.iv.data()), 0);
                EXPECT_EQ(in_place, src);
            }
        }
    }
}

TEST_P(SeedBufferOps, RoundTripRestoresDataAndZeroCompletion) {
    TestRandom random;
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        for (std::size_t n : TestLengths()) {
            SCOPED_TRACE("length " + std::to_string(n));
            const Fixture f = MakeFixture(random);
            const Bytes data = random.Take(n);
            const Bytes cipher = RunSeparate(mode.encrypt, data, f);
            ASSERT_EQ(RunSeparate(mode.decrypt, cipher, f), ZeroPadded(data));
            if (n >= 16) {
                ASSERT_NE(Slice(cipher, 0, 16), Slice(data, 0, 16));
            }
        }
    }
}

TEST_P(SeedBufferOps, InPlaceEqualsSeparateBuffers) {
    TestRandom random;
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        for (std::size_t n : TestLengths()) {
            SCOPED_TRACE("length " + std::to_string(n));
            const Fixture f = MakeFixture(random);
            const Bytes data = random.Take(n);
            // Encryption clears the tail itself, so any tail will do.
            const Bytes junk_tail = random.Take(static_cast<std::size_t>(Padded(n)));
            const Bytes cipher = RunSeparate(mode.encrypt, data, f);
            ASSERT_EQ(RunInPlace(mode.encrypt, data, junk_tail, f), cipher);
            // Decryption keeps the tail: give both the same (the guard bytes).
            const Bytes guard_tail(static_cast<std::size_t>(Padded(n)), kGuard);
            ASSERT_EQ(RunInPlace(mode.decrypt, data, guard_tail, f), RunSeparate(mode.decrypt, data, f));
        }
    }
}

// Source and destination overlapping by all but a few bytes, either way
// round: the result is the one of separate buffers. Whole blocks, so no
// tail rule applies; the long length runs past one kernel chunk.
TEST_P(SeedBufferOps, OverlappingBuffersEqualSeparateBuffers) {
    TestRandom random;
    for (const Mode& mode : kModes) {
        for (const bool decrypt : {false, true}) {
            const BufferOp op = decrypt ? mode.decrypt : mode.encrypt;
            for (const std::size_t n : {std::size_t{48}, 16 * (seed::kKernelChunkBlocks + 3)}) {
                const Fixture f = MakeFixture(random);
                const Bytes data = random.Take(n);
                const Bytes expected = RunSeparate(op, data, f);
                for (const std::ptrdiff_t shift : {-17, -16, -1, 1, 16, 17}) {
                    SCOPED_TRACE(testing::Message() << mode.name << (decrypt ? " decrypt" : " encrypt") << ", "
                                                    << n << " bytes, destination " << shift << " from the source");
                    Bytes buffer(n + 64);
                    unsigned char* src = buffer.data() + 32;
                    std::copy(data.begin(), data.end(), src);
                    ASSERT_EQ(op(src, src + shift, static_cast<std::int32_t>(n), f.rk.data(), f.iv.data()),
                              Padded(n));
                    ASSERT_EQ(Bytes(src + shift, src + shift + static_cast<std::ptrdiff_t>(n)), expected);
                }
            }
        }
    }
}

// Buffers side by side: the destination just past the source's last byte,
// or the source just past the destination's rounded end. They share no
// byte, so the kernels read the source themselves; the result is the one
// of separate buffers and the source stays as it was. Whole and partial
// lengths, the long one past a kernel chunk.
TEST_P(SeedBufferOps, BuffersSideBySideEqualSeparateBuffers) {
    TestRandom random;
    for (const Mode& mode : kModes) {
        for (const bool decrypt : {false, true}) {
            const BufferOp op = decrypt ? mode.decrypt : mode.encrypt;
            for (const std::size_t n : {std::size_t{40}, std::size_t{48}, 16 * (seed::kKernelChunkBlocks + 3) - 5}) {
                const Fixture f = MakeFixture(random);
                const Bytes data = random.Take(n);
                const Bytes expected = RunSeparate(op, data, f);
                const auto padded = static_cast<std::size_t>(Padded(n));
                for (const bool source_first : {true, false}) {
                    SCOPED_TRACE(testing::Message() << mode.name << (decrypt ? " decrypt" : " encrypt") << ", "
                                                    << n << " bytes, source " << (source_first ? "first" : "second"));
                    // What lies beyond the length in the destination is the
                    // guard, as in RunSeparate.
                    Bytes buffer(n + padded, kGuard);
                    unsigned char* src = buffer.data() + (source_first ? 0 : padded);
                    unsigned char* dst = buffer.data() + (source_first ? n : 0);
                    std::copy(data.begin(), data.end(), src);
                    ASSERT_EQ(op(src, dst, static_cast<std::int32_t>(n), f.rk.data(), f.iv.data()), Padded(n));
                    ASSERT_EQ(Bytes(dst, dst + padded), expected);
                    ASSERT_EQ(Bytes(src, src + n), data) << "source written";
                }
            }
        }
    }
}

// Three blocks, and 300 (whole batches of every kernel before the partial
// block).
TEST_P(SeedBufferOps, DecryptingAPartialLastBlockUsesTheDestinationsBytes) {
    TestRandom random;
    const Fixture f = MakeFixture(random);
    for (const std::size_t size : {std::size_t{48}, std::size_t{16 * 300}}) {
        const Bytes plain = random.Take(size);
        const std::size_t last = size - 16;
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(mode.name);
            const Bytes cipher = RunSeparate(mode.encrypt, plain, f);
            for (const std::size_t cut : {15, 8, 1}) {
                const std::int32_t length = static_cast<std::int32_t>(size - cut);
                // The destination already holds the ciphertext's last bytes:
                // the whole plaintext comes back.
                Bytes dst = cipher;
                EXPECT_EQ(mode.decrypt(cipher.data(), dst.data(), length, f.rk.data(), f.iv.data()),
                          static_cast<std::int32_t>(size));
                EXPECT_EQ(dst, plain) << "length " << length;
                // Other bytes there change the last block only.
                Bytes other(size, 0);
                EXPECT_EQ(mode.decrypt(cipher.data(), other.data(), length, f.rk.data(), f.iv.data()),
                          static_cast<std::int32_t>(size));
                EXPECT_EQ(Slice(other, 0, last), Slice(plain, 0, last)) << "length " << length;
                EXPECT_NE(Slice(other, last, last + 16), Slice(plain, last, last + 16)) << "length " << length;
            }
        }
    }
}

TEST_P(SeedBufferOps, ManyThreadsWithSharedRoundKeysAndIvMatchOneThread) {
    TestRandom random;
    const Fixture shared = MakeFixture(random);
    const std::vector<std::size_t> lengths = {1, 16, 17, 255, 4096, 20000};
    std::vector<Bytes> inputs;
    for (std::size_t n : lengths) inputs.push_back(random.Take(n));

    // Expected results from this thread: every op over every input.
    std::vector<Bytes> expected;
    for (const Mode& mode : kModes) {
        for (BufferOp op : {mode.encrypt, mode.decrypt}) {
            for (const Bytes& in : inputs) expected.push_back(RunSeparate(op, in, shared));
        }
    }

    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::size_t k = 0;
                for (const Mode& mode : kModes) {
                    for (BufferOp op : {mode.encrypt, mode.decrypt}) {
                        for (const Bytes& in : inputs) {
                            Bytes out(static_cast<std::size_t>(Padded(in.size())), 0);
                            // Decryption of a partial block reads out's tail: keep it
                            // equal to what RunSeparate's destination held.
                            std::fill(out.begin() + static_cast<std::ptrdiff_t>(in.size()), out.end(), kGuard);
                            op(in.data(), out.data(), static_cast<std::int32_t>(in.size()), shared.rk.data(),
                               shared.iv.data());
                            if (out != expected[k++]) ++mismatches[t];
                        }
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

INSTANTIATE_ON_KERNEL_PATHS(SeedBufferOps);

}  // namespace
}  // namespace fernix::test
