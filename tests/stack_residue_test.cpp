// What the exports that handle keys leave on their caller's stack. Each call
// runs on a thread whose whole stack is an area of the test, zeroed before;
// afterwards the area must hold no round-key word and no word of the key,
// in any alignment. Every kernel path, every length class of the kernels
// (a single block, the scalar remainder, a partial group, whole batches).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fernix.h"
#include "support/exchange_fixture.hpp"
#include "support/kernel_paths.hpp"
#include "support/own_stack.hpp"
#include "support/residue_cases.hpp"
#include "support/secret_words.hpp"
#include "support/seed_test_util.hpp"
#include "support/temp_dir.hpp"

namespace fernix::test {
namespace {

using seed::KernelPath;
using residue::kKey;
using residue::kLengths;

// Room for a whole exchange, TLS handshake included.
constexpr std::size_t kStackSize = std::size_t{1} << 20;

// Runs work on a thread whose stack is a fresh zeroed area of the test.
std::unique_ptr<StackArea> RunOnZeroedStack(const std::function<void()>& work) {
    auto area = std::make_unique<StackArea>(kStackSize);
    EXPECT_TRUE(area->Run(work)) << "no thread on the test's stack";
    return area;
}

std::uint32_t Native32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Every place in the area holding one of the words, as "offset: word".
std::vector<std::string> Residue(const StackArea& area, const std::set<std::uint32_t>& words) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at + 4 <= area.size(); ++at) {
        const std::uint32_t v = Native32(area.data() + at);
        if (v != 0 && words.count(v) != 0) {
            char word[12];
            std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(v));
            found.push_back(std::to_string(area.size() - at) + " from the top: " + word);
        }
    }
    return found;
}

class StackResidueTest : public testing::Test {
protected:
    void SetUp() override {
        if (const char* why = OwnStackUnavailable()) GTEST_SKIP() << why;
    }

    // Runs work on a zeroed stack of the test and fails with the places
    // where it left a word of kKey's.
    void ExpectNoResidue(const std::string& what, const std::function<void()>& work) {
        const std::vector<std::string> found = Residue(*RunOnZeroedStack(work), SecretWords(kKey));
        EXPECT_TRUE(found.empty()) << what << " left key words on the stack at " << testing::PrintToString(found);
    }
};

// The cipher's exports, once per kernel path.
class StackResidue : public StackResidueTest, public testing::WithParamInterface<KernelPath> {
protected:
    ScopedKernelPath path_{GetParam()};
};

TEST_P(StackResidue, KeyScheduleLeavesNothing) {
    RoundKeys rk{};
    ExpectNoResidue("SeedEncRoundKey", [&] { SeedEncRoundKey(rk.data(), kKey.data()); });
    EXPECT_EQ(rk, MakeRoundKeys(kKey));
}

TEST_P(StackResidue, BufferOperationsLeaveNothing) {
    const RoundKeys rk = MakeRoundKeys(kKey);
    for (const residue::BufferExport& op : residue::kBufferExports) {
        for (const std::int32_t length : kLengths) {
            const Bytes src = TestRandom(static_cast<std::uint32_t>(length)).Take(static_cast<std::size_t>(length));
            Bytes dst(src.size() + 16);
            std::int32_t written = 0;
            ExpectNoResidue(std::string(op.name) + " of " + std::to_string(length) + " bytes",
                            [&] { written = op.run(src.data(), dst.data(), length, rk.data()); });
            EXPECT_EQ(written, (length + 15) / 16 * 16) << op.name;
        }
    }
}

TEST_P(StackResidue, FileOperationsLeaveNothing) {
    TempDir dir;
    dir.Write("userkey", std::string(kKey.begin(), kKey.end()));
    const Bytes body = TestRandom(3).Take(70000);
    dir.Write("plain", std::string(body.begin(), body.end()));
    const std::string key = dir.File("userkey"), plain = dir.File("plain");
    const std::string encrypted = dir.File("encrypted"), decrypted = dir.File("decrypted");
    std::int32_t results[2] = {};
    ExpectNoResidue("SeedEncryptFile",
                    [&] { results[0] = SeedEncryptFile(plain.c_str(), encrypted.c_str(), key.c_str(), 5); });
    ExpectNoResidue("SeedDecryptFile",
                    [&] { results[1] = SeedDecryptFile(encrypted.c_str(), decrypted.c_str(), key.c_str(), 5); });
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(dir.Read("decrypted").substr(0, body.size()), dir.Read("plain"));
}

INSTANTIATE_ON_KERNEL_PATHS(StackResidue);

TEST_F(StackResidueTest, KeyFileOperationsLeaveNothing) {
    TempDir dir;
    const std::string path = dir.File("userkey");
    Block read{};
    std::int32_t results[2] = {};
    ExpectNoResidue("SeedWriteUserKey", [&] { results[0] = SeedWriteUserKey(path.c_str(), kKey.data()); });
    ExpectNoResidue("SeedReadUserKey", [&] { results[1] = SeedReadUserKey(path.c_str(), read.data()); });
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(read, kKey);
}

// FernixSend's key is the session key of the server's ENQ message, which
// the development server records with the request.
class ExchangeStackResidue : public ExchangeFixture, public testing::WithParamInterface<KernelPath> {
protected:
    ScopedKernelPath path_{GetParam()};
};

TEST_P(ExchangeStackResidue, FernixSendLeavesNoSessionKeyWord) {
    if (const char* why = OwnStackUnavailable()) GTEST_SKIP() << why;
    StartServer();
    // 13 blocks each way: the request and the echoed reply both go through
    // the multi-block kernels.
    const std::string text(200, 'q');
    std::vector<char> reply(257 + 16);
    std::int32_t result = 1;
    const auto area = RunOnZeroedStack([&] { result = FernixSend("127.0.0.1", port(), text.c_str(), reply.data()); });
    ASSERT_EQ(result, 0);
    const std::vector<devtools::ExchangeRecord> records = server().Exchanges();
    ASSERT_EQ(records.size(), 1u);
    Block session_key;
    std::copy(records[0].session_key.begin(), records[0].session_key.end(), session_key.begin());
    const std::vector<std::string> found = Residue(*area, SecretWords(session_key));
    EXPECT_TRUE(found.empty()) << "session key words on the stack at " << testing::PrintToString(found);
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, ExchangeStackResidue, testing::ValuesIn(SupportedKernelPaths()),
                         KernelPathParamName);

}  // namespace
}  // namespace fernix::test
