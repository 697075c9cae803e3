// The connection routines and the message cipher, below FernixSend.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "fernix.h"
#include "support/exchange_fixture.hpp"
#include "transaction/exchange_steps.hpp"
#include "transaction/message_cipher.hpp"
#include "transaction/ssl_connection.hpp"

namespace fernix::test {
namespace {

using devtools::Behaviour;
using devtools::ServerOptions;

using SslConnectionTest = ExchangeFixture;

TEST_F(SslConnectionTest, ReadAndWriteFailWithoutAConnection) {
    std::array<unsigned char, kTransferSize> buffer;
    buffer.fill(0xA5);
    EXPECT_EQ(ServerSSL, nullptr);
    EXPECT_EQ(SSLRead(buffer.data()), -1);
    EXPECT_EQ(SSLWrite(buffer.data(), 16), -1);
    SSLCloseServer(platform::kNoSocket);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xA5; }));
}

// The slot belongs to the thread that opened; a read on a connection the
// peer closed fails and leaves the buffer as it was.
TEST_F(SslConnectionTest, KeepsTheConnectionPerThreadAndSurvivesAPeerClose) {
    StartServer();
    const platform::SocketHandle socket = SSLOpenServer("127.0.0.1", port());
    ASSERT_GE(socket, 0);
    ASSERT_NE(ServerSSL, nullptr);
    void* elsewhere = &elsewhere;
    std::thread([&elsewhere] { elsewhere = ServerSSL; }).join();
    EXPECT_EQ(elsewhere, nullptr);

    std::array<unsigned char, kTransferSize> buffer{};
    ASSERT_EQ(SSLRead(buffer.data()), 17);
    EXPECT_EQ(buffer[0], 0x05);

    // Not a frame: the server closes without a reply.
    const std::array<unsigned char, 16> junk{};
    ASSERT_EQ(SSLWrite(junk.data(), static_cast<int>(junk.size())), 16);
    buffer.fill(0xA5);
    EXPECT_EQ(SSLRead(buffer.data()), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](unsigned char b) { return b == 0xA5; }));

    SSLCloseServer(socket);
    EXPECT_EQ(ServerSSL, nullptr);
    EXPECT_EQ(ReadLogLines(), std::vector<LogLine>{}) << "only a failed opening logs";
}

// Each report of the exchange steps, with how many requests the server had
// read at that moment.
class StepRecorder final : public ExchangeObserver {
public:
    explicit StepRecorder(const devtools::DevServer& server) : server_(server) {}
    void Line(const char* tag, const char* text) override {
        lines.push_back(test::Line(tag, text));
        requests_read.push_back(server_.Exchanges().size());
    }
    void EnqRead(int count, unsigned char first_byte) override {
        enq_count = count;
        enq_first_byte = first_byte;
    }
    void ReplyRead(int count) override { reply_count = count; }

    std::vector<LogLine> lines;
    std::vector<std::size_t> requests_read;
    int enq_count = 0;
    int enq_first_byte = -1;
    int reply_count = 0;

private:
    const devtools::DevServer& server_;
};

// The observer hears of each step while it happens (the request line before
// the request is out, the reply line after the server read it), sees the
// counts and the ENQ's first byte, never the key, and logs nothing itself.
// Without a text the steps end at the ENQ message and send nothing.
TEST_F(SslConnectionTest, ExchangeStepsReportEachStepAsItHappensAndNeverTheKey) {
    StartServer([](ServerOptions& o) { o.enq_length = 40; });
    const std::string enq_logged = "\x05" "abcdefghijklmnopqrstuvw";
    {
        const platform::SocketHandle socket = SSLOpenServer("127.0.0.1", port());
        ASSERT_GE(socket, 0);
        StepRecorder steps(server());
        char reply[kReplyBufferSize];
        std::fill(std::begin(reply), std::end(reply), '\xA5');
        EXPECT_EQ(RunExchange(ServerSSL, "hello", 5, reply, steps), 0);
        SSLCloseServer(socket);
        EXPECT_EQ(steps.lines, (std::vector<LogLine>{Line("ENQ : ", enq_logged), Line("SEND DATA", "\x02hello\x03"),
                                                     Line("RECV DATA", "\x02hello\x03")}));
        EXPECT_EQ(steps.requests_read, (std::vector<std::size_t>{0, 0, 1}));
        EXPECT_EQ(steps.enq_count, 40);
        EXPECT_EQ(steps.enq_first_byte, 0x05);
        EXPECT_EQ(steps.reply_count, 16);
        EXPECT_EQ(std::string(reply, 7), std::string("hello\x03\0", 7));

        const auto records = server().Exchanges();
        ASSERT_EQ(records.size(), 1u);
        const std::string key(records[0].session_key.begin(), records[0].session_key.end());
        for (const LogLine& line : steps.lines) EXPECT_EQ(line.text.find(key.substr(0, 8)), std::string::npos);
    }
    {
        const platform::SocketHandle socket = SSLOpenServer("127.0.0.1", port());
        ASSERT_GE(socket, 0);
        StepRecorder steps(server());
        EXPECT_EQ(RunExchange(ServerSSL, nullptr, 0, nullptr, steps), 0);
        SSLCloseServer(socket);
        EXPECT_EQ(steps.lines, std::vector<LogLine>{Line("ENQ : ", enq_logged)});
        EXPECT_EQ(steps.reply_count, 0) << "no reply read";
        server().Stop();
        EXPECT_EQ(server().Exchanges().size(), 1u) << "no second request";
    }
    EXPECT_EQ(ReadLogLines(), std::vector<LogLine>{});
}

// n = 16 * ceil(length / 16), a zero byte after it, and a short last block
// completed with zeros in both directions.
TEST(MessageCipherTest, CompletesTheLastBlockWithZerosBothWays) {
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint32_t round_keys[32];
    SeedEncRoundKey(round_keys, key);
    std::array<unsigned char, kMessageAreaSize> source;
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);

    for (int length : {1, 15, 16, 17, 202, 256}) {
        SCOPED_TRACE(length);
        const int padded = (length + 15) / 16 * 16;
        std::vector<unsigned char> cipher(kMessageAreaSize + 1, 0xEE);
        std::vector<unsigned char> plain(kMessageAreaSize + 1, 0xEE);
        ASSERT_EQ(EncryptMessage(round_keys, source.data(), cipher.data(), length), padded);
        EXPECT_EQ(cipher[padded], 0);
        ASSERT_EQ(DecryptMessage(round_keys, cipher.data(), plain.data(), padded), padded);
        EXPECT_EQ(plain[padded], 0);
        std::vector<unsigned char> expected(source.begin(), source.begin() + length);
        expected.resize(padded, 0);
        EXPECT_EQ(std::vector<unsigned char>(plain.begin(), plain.begin() + padded), expected);

        // Decrypting a cut ciphertext decrypts its last block zero-completed,
        // whatever lies behind the length in the source.
        std::vector<unsigned char> cut(cipher.begin(), cipher.begin() + padded);
        std::fill(cut.begin() + (padded - 16) + 4, cut.end(), 0);
        std::vector<unsigned char> dirty(cipher.begin(), cipher.begin() + padded);
        std::fill(dirty.begin() + (padded - 16) + 4, dirty.end(), 0x77);
        std::vector<unsigned char> from_cut(kMessageAreaSize + 1), from_dirty(kMessageAreaSize + 1);
        DecryptMessage(round_keys, cut.data(), from_cut.data(), padded);
        EXPECT_EQ(DecryptMessage(round_keys, dirty.data(), from_dirty.data(), padded - 12), padded);
        EXPECT_EQ(from_dirty, from_cut);
    }
}

}  // namespace
}  // namespace fernix::test
