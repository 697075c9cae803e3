// The kernel is chosen on first use. ctest runs each test in a process of
// its own, so the calls here are the process's first: many threads make them
// at once, which is where a choice that is not safely published would show
// (under ThreadSanitizer as a race, otherwise as threads on different paths).
// A kernel that fails its known-answer check is never chosen.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <latch>
#include <thread>
#include <vector>

#include "fernix.h"
#include "seed/seed_dispatch.hpp"
#include "support/kernel_paths.hpp"
#include "support/seed_test_util.hpp"

namespace {

TEST(SeedDispatchFirstUse, ThreadsRacingToTheFirstCallAllGetTheSameResult) {
    constexpr int kThreads = 8;
    std::array<std::uint32_t, 32> rk{};
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    fernix::seed::ScalarKeySchedule(rk.data(), key);  // makes no choice of path
    std::vector<unsigned char> plain(256);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);

    std::vector<std::vector<unsigned char>> out(kThreads, std::vector<unsigned char>(plain.size()));
    std::vector<fernix::seed::KernelPath> paths(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            SeedEncrypt(plain.data(), out[t].data(), static_cast<std::int32_t>(plain.size()), rk.data());
            paths[t] = fernix::seed::ActiveKernelPath();
        });
    }
    for (auto& thread : threads) thread.join();

    // Single blocks, after the choice is made: the reference.
    std::vector<unsigned char> expected(plain.size());
    for (std::size_t at = 0; at < plain.size(); at += 16) {
        SeedEncrypt(plain.data() + at, expected.data() + at, 16, rk.data());
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(out[t], expected) << "thread " << t;
        EXPECT_EQ(paths[t], paths[0]) << "thread " << t;
    }
}

// Calls that reached a candidate kernel of the test.
std::atomic<int> g_candidate_calls{0};

// The portable kernel, from a source apart or in place. With kFault, the
// result's block 20 has a bit flipped, as from a kernel that the CPU runs
// wrongly only past its first groups.
template <bool kDecrypt, bool kFault>
void Candidate(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk) {
    ++g_candidate_calls;
    if (in != out) std::memcpy(out, in, 16 * count);
    (kDecrypt ? fernix::seed::ScalarDecryptBlocks : fernix::seed::ScalarEncryptBlocks)(out, count, rk);
    if (kFault && count > 20) out[16 * 20 + 5] ^= 0x10;
}

template <bool kFault>
void CbcCandidate(const unsigned char* in, unsigned char* out, std::size_t count, const std::uint32_t* rk,
                  const unsigned char* head) {
    std::vector<unsigned char> chain(16 * (count + 1));
    std::memcpy(chain.data(), head, 16);
    std::memcpy(chain.data() + 16, in, 16 * count);
    Candidate<true, kFault>(in, out, count, rk);
    for (std::size_t i = 0; i < 16 * count; ++i) out[i] ^= chain[i];
}

// The portable serial code, CBC encryption and key schedule. With kFault,
// the serial code gets the second of two blocks wrong (a register's second
// lane), CBC encryption its last block, the schedule its last round key.
template <bool kDecrypt, bool kFault>
void SerialCandidate(unsigned char* blocks, std::size_t count, const std::uint32_t* rk) {
    ++g_candidate_calls;
    (kDecrypt ? fernix::seed::ScalarSerialDecrypt : fernix::seed::ScalarSerialEncrypt)(blocks, count, rk);
    if (kFault && count == 2) blocks[16 + 9] ^= 0x01;
}

template <bool kFault>
void CbcEncryptCandidate(unsigned char* blocks, std::size_t count, const std::uint32_t* rk, const unsigned char* iv) {
    ++g_candidate_calls;
    fernix::seed::ScalarCbcEncrypt(blocks, count, rk, iv);
    if (kFault && count > 0) blocks[16 * count - 1] ^= 0x80;
}

template <bool kFault>
void ScheduleCandidate(std::uint32_t* round_keys, const unsigned char* user_key) {
    ++g_candidate_calls;
    fernix::seed::ScalarKeySchedule(round_keys, user_key);
    if (kFault) round_keys[31] ^= 1u << 17;
}

// Which entry of the candidate is faulty.
enum Fault { kNone, kEncrypt, kDecrypt, kCbcDecrypt, kSerialEncrypt, kSerialDecrypt, kCbcEncrypt, kSchedule };

template <Fault kFault, bool kFused = true>
constexpr fernix::seed::TestKernel MakeCandidate() {
    return {fernix::seed::KernelPath::kGfni512,
            {Candidate<false, kFault == kEncrypt>, Candidate<true, kFault == kDecrypt>,
             kFused ? CbcCandidate<kFault == kCbcDecrypt> : nullptr, SerialCandidate<false, kFault == kSerialEncrypt>,
             SerialCandidate<true, kFault == kSerialDecrypt>, CbcEncryptCandidate<kFault == kCbcEncrypt>,
             ScheduleCandidate<kFault == kSchedule>}};
}

struct CandidateCase {
    const char* name;
    fernix::seed::TestKernel kernel;
    bool chosen;
};

using fernix::seed::KernelPath;
const CandidateCase kCandidates[] = {
    {"right", MakeCandidate<kNone>(), true},
    {"right, without CBC", MakeCandidate<kNone, false>(), true},
    {"encrypting wrongly", MakeCandidate<kEncrypt>(), false},
    {"decrypting wrongly", MakeCandidate<kDecrypt>(), false},
    {"CBC-decrypting wrongly", MakeCandidate<kCbcDecrypt>(), false},
    {"serial code encrypting wrongly", MakeCandidate<kSerialEncrypt>(), false},
    {"serial code decrypting wrongly", MakeCandidate<kSerialDecrypt>(), false},
    {"CBC-encrypting wrongly", MakeCandidate<kCbcEncrypt>(), false},
    {"scheduling wrongly", MakeCandidate<kSchedule>(), false},
};

// A candidate ahead of the CPU's own paths is taken only when it gives the
// check's bytes; otherwise the widest real path serves, with right bytes.
TEST(SeedDispatchCheck, TakesACandidateKernelOnlyWhenItGivesTheKnownAnswers) {
    using namespace fernix::test;
    TestRandom random(26);
    const Block key = random.TakeBlock();
    const RoundKeys rk = MakeRoundKeys(key);
    const Block iv = random.TakeBlock();
    const Bytes plain = random.Take(16 * 40);
    const auto length = static_cast<std::int32_t>(plain.size());
    Bytes ecb(plain.size()), cbc(plain.size());
    for (std::size_t at = 0; at < plain.size(); at += 16) {
        SeedEncrypt(plain.data() + at, ecb.data() + at, 16, rk.data());
        SeedCBCEncrypt(plain.data() + at, cbc.data() + at, 16, rk.data(), at == 0 ? iv.data() : cbc.data() + at - 16);
    }
    const KernelPath widest = SupportedKernelPaths().back();
    for (const CandidateCase& c : kCandidates) {
        SCOPED_TRACE(c.name);
        fernix::seed::ChooseKernelAgain(&c.kernel);
        const KernelPath chosen = fernix::seed::ActiveKernelPath();  // the choice, and its check
        g_candidate_calls = 0;
        Bytes out(plain.size());
        EXPECT_EQ(SeedEncrypt(plain.data(), out.data(), length, rk.data()), length);
        EXPECT_EQ(out, ecb);
        EXPECT_EQ(SeedDecrypt(ecb.data(), out.data(), length, rk.data()), length);
        EXPECT_EQ(out, plain);
        EXPECT_EQ(SeedCBCDecrypt(cbc.data(), out.data(), length, rk.data(), iv.data()), length);
        EXPECT_EQ(out, plain);
        EXPECT_EQ(SeedCBCEncrypt(plain.data(), out.data(), length, rk.data(), iv.data()), length);
        EXPECT_EQ(out, cbc);
        Bytes two(32);
        EXPECT_EQ(SeedEncrypt(plain.data(), two.data(), 32, rk.data()), 32);
        EXPECT_EQ(two, Bytes(ecb.begin(), ecb.begin() + 32));
        EXPECT_EQ(SeedDecrypt(ecb.data(), two.data(), 32, rk.data()), 32);
        EXPECT_EQ(two, Bytes(plain.begin(), plain.begin() + 32));
        RoundKeys scheduled{};
        SeedEncRoundKey(scheduled.data(), key.data());
        EXPECT_EQ(scheduled, rk);
        EXPECT_EQ(chosen, c.chosen ? c.kernel.claims : widest);
        EXPECT_EQ(g_candidate_calls > 0, c.chosen);
    }
    fernix::seed::ChooseKernelAgain(nullptr);
    EXPECT_EQ(fernix::seed::ActiveKernelPath(), widest);
}

}  // namespace
