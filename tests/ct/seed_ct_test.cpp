// Constant time, shown by valgrind's memcheck: the key, the round keys and
// the data are marked undefined, so any branch on them or address computed
// from them is reported. Every cipher export and the file functions' block
// calls run at the lengths that reach each code path, on each vector path
// the CPU valgrind emulates has (AES-NI in its SSE and AVX builds); the
// VAES, AVX-512 and GFNI paths, which valgrind cannot run, run as the
// kernels' shared body over the portable model of their instructions at
// their own group counts, in place and from a source apart. A
// deliberately table-indexed helper must be reported, and no report may
// come from anywhere else: the suite cannot pass when nothing is checked.
//
// Run by `make test-ct` (valgrind --tool=memcheck), not by `make test`.
#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fernix.h"
#include "keyfile/keyfile_internal.hpp"
#include "seed/seed_block.hpp"
#include "seed/seed_dispatch.hpp"
#include "seed/seed_kernels.hpp"
#include "seed/seed_sbox.hpp"
#include "support/kernel_paths.hpp"
#include "support/portable_vector.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

using seed::KernelPath;

void MarkSecret(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void MarkPublic(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

unsigned ErrorsSoFar() { return static_cast<unsigned>(VALGRIND_COUNT_ERRORS); }

// The reports the positive control made: the only ones the run may have.
unsigned g_control_reports = 0;

// memcheck's reports while work runs.
unsigned ReportsDuring(const std::function<void()>& work) {
    const unsigned before = ErrorsSoFar();
    work();
    return ErrorsSoFar() - before;
}

class ConstantTime : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RUNNING_ON_VALGRIND) << "runs under valgrind's memcheck: make test-ct"; }
};

// The positive control: a table indexed by secret bytes, as the scalar
// path's G is. Never inlined, so that the compiler cannot fold the table.
[[gnu::noinline]] unsigned char TableIndexed(const unsigned char* secret, std::size_t n) {
    static const std::uint8_t* const table = seed::kS1.data();
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc ^= table[secret[i]];
    return acc;
}

TEST_F(ConstantTime, ATableIndexedBySecretBytesIsReported) {
    unsigned char secret[16];
    for (int i = 0; i < 16; ++i) secret[i] = static_cast<unsigned char>(i * 37);
    const unsigned char expected = TableIndexed(secret, sizeof secret);
    MarkSecret(secret, sizeof secret);
    unsigned char got = 0;
    g_control_reports = ReportsDuring([&] { got = TableIndexed(secret, sizeof secret); });
    MarkPublic(&got, 1);
    EXPECT_EQ(got, expected);
    EXPECT_GT(g_control_reports, 0u) << "memcheck did not see a secret-indexed load";
}

// The reference: the same call on the scalar path, on defined data.
class OnScalarPath {
public:
    OnScalarPath() : previous_(seed::ActiveKernelPath()) { seed::ForceKernelPath(KernelPath::kScalar); }
    ~OnScalarPath() { seed::ForceKernelPath(previous_); }
    OnScalarPath(const OnScalarPath&) = delete;
    OnScalarPath& operator=(const OnScalarPath&) = delete;

private:
    KernelPath previous_;
};

// Block counts that reach every branch: one, two and three blocks; a tail
// of one and two blocks after each kernel's batch (aesni 24, or 12 on 32-bit
// x86; vaes 32; gfni256 and gfni512 128; the pieces callers hand over, 384);
// and a partial group after a batch.
constexpr std::size_t kBlockCounts[] = {1, 2, 3, 25, 26, 13, 14, 33, 34, 129, 130, 385, 386, 24 + 3};

using Op = std::int32_t (*)(const unsigned char*, unsigned char*, std::int32_t, const std::uint32_t*,
                            const unsigned char*);

struct Export {
    const char* name;
    Op op;
};

const Export kExports[] = {
    {"SeedEncrypt", [](auto s, auto d, auto n, auto rk, auto) { return SeedEncrypt(s, d, n, rk); }},
    {"SeedDecrypt", [](auto s, auto d, auto n, auto rk, auto) { return SeedDecrypt(s, d, n, rk); }},
    {"SeedCBCEncrypt", [](auto s, auto d, auto n, auto rk, auto iv) { return SeedCBCEncrypt(s, d, n, rk, iv); }},
    {"SeedCBCDecrypt", [](auto s, auto d, auto n, auto rk, auto iv) { return SeedCBCDecrypt(s, d, n, rk, iv); }},
};

TEST_F(ConstantTime, TheRealPathIsAVectorOne) {
    // valgrind's CPU has AES-NI: the vector path, not the scalar one, is measured.
    EXPECT_NE(seed::ActiveKernelPath(), KernelPath::kScalar);
}

// The vector paths this CPU (valgrind's) runs, each forced in turn.
std::vector<KernelPath> VectorPaths() {
    std::vector<KernelPath> paths = SupportedKernelPaths();
    std::erase(paths, KernelPath::kScalar);
    return paths;
}

class ConstantTimeOnPath : public ConstantTime, public testing::WithParamInterface<KernelPath> {
protected:
    ScopedKernelPath path_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(KernelPaths, ConstantTimeOnPath, testing::ValuesIn(VectorPaths()), KernelPathParamName);

TEST_P(ConstantTimeOnPath, KeySchedule) {
    TestRandom random(1);
    const Block key = random.TakeBlock();
    RoundKeys expected{}, got{};
    seed::ScalarKeySchedule(expected.data(), key.data());
    Block secret = key;
    MarkSecret(secret.data(), secret.size());
    EXPECT_EQ(ReportsDuring([&] { SeedEncRoundKey(got.data(), secret.data()); }), 0u);
    MarkPublic(got.data(), sizeof got);
    EXPECT_EQ(got, expected);
}

// Every export at every length, in place and apart, the length also one
// short of whole blocks.
TEST_P(ConstantTimeOnPath, BufferExports) {
    TestRandom random(2);
    const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
    const Bytes iv = random.Take(16);
    for (const Export& e : kExports) {
        for (const std::size_t blocks : kBlockCounts) {
            for (const std::size_t cut : {std::size_t{0}, std::size_t{5}}) {
                const std::size_t length = 16 * blocks - cut;
                const Bytes src = random.Take(length);
                for (const bool in_place : {false, true}) {
                    const std::string what = std::string(e.name) + " of " + std::to_string(length) + " bytes " +
                                             (in_place ? "in place" : "apart");
                    Bytes expected(16 * blocks, 0xA5), got = expected;
                    std::memcpy(expected.data(), src.data(), length);
                    {
                        OnScalarPath scalar;
                        e.op(in_place ? expected.data() : src.data(), expected.data(),
                             static_cast<std::int32_t>(length), rk.data(), iv.data());
                    }
                    Bytes source = src;
                    RoundKeys keys = rk;
                    Bytes chain = iv;
                    std::memcpy(got.data(), src.data(), length);
                    MarkSecret(source.data(), source.size());
                    MarkSecret(got.data(), got.size());
                    MarkSecret(keys.data(), sizeof keys);
                    MarkSecret(chain.data(), chain.size());
                    const unsigned reports = ReportsDuring([&] {
                        e.op(in_place ? got.data() : source.data(), got.data(), static_cast<std::int32_t>(length),
                             keys.data(), chain.data());
                    });
                    EXPECT_EQ(reports, 0u) << what;
                    MarkPublic(got.data(), got.size());
                    EXPECT_EQ(got, expected) << what;
                }
            }
        }
    }
}

// What the file functions and the word-form callers call: whole blocks in
// place, a full piece of a file's body and its tails.
TEST_P(ConstantTimeOnPath, BlockFunctions) {
    TestRandom random(3);
    const RoundKeys rk = MakeRoundKeys(random.TakeBlock());
    std::vector<std::size_t> counts(std::begin(kBlockCounts), std::end(kBlockCounts));
    counts.push_back(keyfile::kBodyPieceSize / 16);
    for (const bool decrypt : {false, true}) {
        const auto fn = decrypt ? static_cast<seed::BlocksFn>(seed::DecryptBlocks)
                                : static_cast<seed::BlocksFn>(seed::EncryptBlocks);
        for (const std::size_t count : counts) {
            const Bytes blocks = random.Take(16 * count);
            Bytes expected = blocks, got = blocks;
            RoundKeys keys = rk;
            {
                OnScalarPath scalar;
                fn(expected.data(), count, rk.data());
            }
            MarkSecret(got.data(), got.size());
            MarkSecret(keys.data(), sizeof keys);
            EXPECT_EQ(ReportsDuring([&] { fn(got.data(), count, keys.data()); }), 0u) << count << " blocks";
            MarkPublic(got.data(), got.size());
            EXPECT_EQ(got, expected) << count << " blocks";
        }
        std::uint32_t words[4] = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210}, expected[4];
        std::memcpy(expected, words, sizeof words);
        RoundKeys keys = rk;
        {
            OnScalarPath scalar;
            (decrypt ? SeedDecryptBlockWords : SeedEncryptBlockWords)(expected, rk.data());
        }
        MarkSecret(words, sizeof words);
        MarkSecret(keys.data(), sizeof keys);
        EXPECT_EQ(ReportsDuring([&] { (decrypt ? SeedDecryptBlockWords : SeedEncryptBlockWords)(words, keys.data()); }),
                  0u);
        MarkPublic(words, sizeof words);
        EXPECT_EQ(0, std::memcmp(words, expected, sizeof words));
    }
}

// The shared body over the model V at kInFlight groups: the multi-block
// entries both ways, the fused CBC decryption, the serial entries and the
// key schedule, each at the counts that reach its branches.
template <class V, int kInFlight>
void ExpectModelConstantTime(const char* shape) {
    constexpr std::size_t kBatch = kInFlight * seed::kGroupBlocks<V>;
    TestRandom random(static_cast<std::uint32_t>(kBatch));
    const Block key = random.TakeBlock();
    const RoundKeys rk = MakeRoundKeys(key);
    const Bytes iv = random.Take(16);
    using Run = std::function<void(const unsigned char*, Bytes&, const std::uint32_t*, const unsigned char*)>;
    // Apart, the source is a secret copy and out starts as other bytes.
    auto check = [&](const std::string& what, const Bytes& expected, const Bytes& data, bool apart, const Run& run) {
        RoundKeys keys = rk;
        Bytes chain = iv, source = data, out = apart ? Bytes(data.size(), 0xA5) : data;
        MarkSecret(source.data(), source.size());
        MarkSecret(out.data(), out.size());
        MarkSecret(keys.data(), sizeof keys);
        MarkSecret(chain.data(), chain.size());
        const std::string where = std::string(shape) + ": " + what + (apart ? " apart" : " in place");
        EXPECT_EQ(ReportsDuring([&] { run(apart ? source.data() : out.data(), out, keys.data(), chain.data()); }), 0u)
            << where;
        MarkPublic(out.data(), out.size());
        EXPECT_EQ(out, expected) << where;
    };
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kBatch + 1, kBatch + 2,
                                    kBatch + seed::kGroupBlocks<V> + 1}) {
        const Bytes blocks = random.Take(16 * count);
        for (const bool decrypt : {false, true}) {
            Bytes expected = blocks;
            (decrypt ? seed::ScalarDecryptBlocks : seed::ScalarEncryptBlocks)(expected.data(), count, rk.data());
            for (const bool apart : {false, true}) {
                check(std::to_string(count) + (decrypt ? " blocks decrypted" : " blocks encrypted"), expected, blocks,
                      apart, [&](const unsigned char* in, Bytes& b, const std::uint32_t* k, const unsigned char*) {
                          if (decrypt) {
                              seed::SimdBlocks<V, kInFlight, true>(in, b.data(), count, k);
                          } else {
                              seed::SimdBlocks<V, kInFlight, false>(in, b.data(), count, k);
                          }
                      });
            }
        }
        Bytes expected = blocks;
        seed::ScalarDecryptBlocks(expected.data(), count, rk.data());
        for (std::size_t i = 0; i < 16 * count; ++i) expected[i] ^= i < 16 ? iv[i] : blocks[i - 16];
        for (const bool apart : {false, true}) {
            check(std::to_string(count) + " blocks CBC-decrypted", expected, blocks, apart,
                  [&](const unsigned char* in, Bytes& b, const std::uint32_t* k, const unsigned char* head) {
                      seed::SimdCbcDecrypt<V, kInFlight>(in, b.data(), count, k, head);
                  });
        }
        Bytes chained = blocks;
        seed::ScalarCbcEncrypt(chained.data(), count, rk.data(), iv.data());
        check(std::to_string(count) + " blocks CBC-encrypted", chained, blocks, false,
              [&](const unsigned char*, Bytes& b, const std::uint32_t* k, const unsigned char* chain) {
                  seed::SerialCbcEncrypt<V>(b.data(), count, k, chain);
              });
    }
    for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
        const Bytes blocks = random.Take(16 * count);
        for (const bool decrypt : {false, true}) {
            Bytes expected = blocks;
            (decrypt ? seed::ScalarDecryptBlocks : seed::ScalarEncryptBlocks)(expected.data(), count, rk.data());
            check(std::to_string(count) + " blocks, serial entry", expected, blocks, false,
                  [&](const unsigned char*, Bytes& b, const std::uint32_t* k, const unsigned char*) {
                      if (decrypt) {
                          seed::SerialBlocks<V, true>(b.data(), count, k);
                      } else {
                          seed::SerialBlocks<V, false>(b.data(), count, k);
                      }
                  });
        }
    }
    Block secret = key;
    RoundKeys got{};
    MarkSecret(secret.data(), secret.size());
    EXPECT_EQ(ReportsDuring([&] { seed::Schedule<V>(got.data(), secret.data()); }), 0u) << shape << ": key schedule";
    MarkPublic(got.data(), sizeof got);
    EXPECT_EQ(got, rk) << shape << ": key schedule";
}

// Group counts as the real kernels have them.
TEST_F(ConstantTime, VaesModel) { ExpectModelConstantTime<PortableVaes, 4>("vaes"); }
TEST_F(ConstantTime, Gfni256Model) { ExpectModelConstantTime<Portable256, 16>("gfni256"); }
TEST_F(ConstantTime, Gfni512Model) { ExpectModelConstantTime<Portable512, 8>("gfni512"); }

// After every test: memcheck saw nothing but the control.
class NothingButTheControl : public testing::Environment {
public:
    void TearDown() override {
        if (RUNNING_ON_VALGRIND) {
            EXPECT_EQ(ErrorsSoFar(), g_control_reports) << "memcheck reported outside the cases (see its log)";
        }
    }
};

const auto* const kNothingButTheControl = testing::AddGlobalTestEnvironment(new NothingButTheControl);

}  // namespace
}  // namespace fernix::test
