// FernixSend against the development server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fernix.h"
#include "support/broken_pipe_signal.hpp"
#include "support/concurrent_append.hpp"
#include "support/descriptor_limit.hpp"
#include "support/exchange_fixture.hpp"
#include "support/full_backlog.hpp"
#include "support/interval_signals.hpp"
#include "support/seed_test_util.hpp"

namespace fernix::test {
namespace {

using devtools::Behaviour;
using devtools::ServerOptions;
using Bytes = std::vector<unsigned char>;

constexpr unsigned char kMarker = 0xA5;
constexpr std::size_t kReplySize = 257;
const char kLocal[] = "127.0.0.1";

struct Reply {
    std::array<char, kReplySize + 16> bytes;
    Reply() { bytes.fill(static_cast<char>(kMarker)); }
    char* data() { return bytes.data(); }
    // The bytes FernixSend wrote: everything before the first marker left.
    Bytes Written() const {
        std::size_t n = bytes.size();
        while (n > 0 && static_cast<unsigned char>(bytes[n - 1]) == kMarker) --n;
        return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
    }
};

// Built by appending: GCC 12 warns falsely on "literal" + std::string.
std::string Frame(const std::string& text) {
    std::string frame(1, '\x02');
    frame += text;
    frame += '\x03';
    return frame;
}

Bytes PaddedFrame(const std::string& text) {
    std::string frame = Frame(text);
    Bytes bytes(frame.begin(), frame.end());
    bytes.resize((bytes.size() + 15) / 16 * 16, 0);
    return bytes;
}

Bytes Concat(const std::string& text, std::size_t zeros) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(bytes.size() + zeros, 0);
    return bytes;
}

std::vector<LogLine> SuccessLines(const std::string& address, const std::string& enq, const std::string& request,
                                  const std::string& received) {
    return {Line("RUVO IP", address),          Line("FernixSend", "SSLOpenServer OK"),
            Line("ENQ : ", enq),               Line("SEND DATA", Frame(request)),
            Line("RECV DATA", received),       Line("FernixSend", "Close OK")};
}

using TransactionTest = ExchangeFixture;

// The request the server decrypted, the reply buffer and the log, for texts
// of every framing case. The server echoes the request text.
TEST_F(TransactionTest, EchoesRequestsOfEveryFramingCase) {
    StartServer();
    const std::vector<std::string> texts = {
        "", "ab", std::string(14, 'x'), std::string(15, 'y'), std::string(200, 'z'), "a\x02mid\x03" "end\x03"};
    for (const std::string& text : texts) {
        SCOPED_TRACE("text length " + std::to_string(text.size()));
        std::filesystem::remove_all("log");
        Reply reply;
        ASSERT_EQ(FernixSend(kLocal, port(), text.c_str(), reply.data()), 0);

        const auto records = server().Exchanges();
        ASSERT_FALSE(records.empty());
        const auto& record = records.back();
        EXPECT_EQ(record.request, PaddedFrame(text));
        EXPECT_TRUE(record.well_framed);
        EXPECT_EQ(record.request_text, text);

        // The decrypted reply less its first and last byte, then three zeros;
        // m + 1 bytes in all.
        const Bytes plain = PaddedFrame(text);
        Bytes expected(plain.begin() + 1, plain.end() - 1);
        expected.resize(plain.size() + 1, 0);
        Bytes written = reply.Written();
        written.resize(std::max(written.size(), expected.size()), 0);
        EXPECT_EQ(written, expected);
        EXPECT_EQ(static_cast<unsigned char>(reply.bytes[plain.size() + 1]), kMarker);

        EXPECT_EQ(ReadLogLines(), SuccessLines(kLocal, "\x05", text, Frame(text)));
    }
    EXPECT_EQ(server().Exchanges()[4].request.size(), 208u);  // 200 bytes of text
}

struct ReplyCase {
    const char* name;
    std::string reply_text;
    int raw_length;
    std::size_t written;  // bytes FernixSend puts in the reply buffer
};

// Reply buffers byte for byte: short frames, a frame that fills its block,
// and raw replies of 20 and 256 bytes.
TEST_F(TransactionTest, FillsTheReplyBufferByteForByte) {
    const std::vector<ReplyCase> cases = {
        {"two text bytes", "ab", 0, 17},
        {"fourteen text bytes", "ABCDEFGHIJKLMN", 0, 17},
        {"raw 20 bytes", "", 20, 33},
        {"raw 256 bytes", "", 256, 257},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartServer([&c](ServerOptions& o) {
            o.reply_text = c.reply_text;
            o.raw_reply_length = c.raw_length;
        });
        Reply reply;
        ASSERT_EQ(FernixSend(kLocal, port(), "request", reply.data()), 0);
        const auto records = server().Exchanges();
        ASSERT_FALSE(records.empty());
        const auto& record = records.back();

        Bytes expected;
        if (c.raw_length == 0) {
            expected = c.reply_text.size() == 14 ? Concat(c.reply_text, 3) : Concat(c.reply_text + "\x03", 14);
        } else {
            // The reply's blocks, a short last one completed with zero
            // bytes, decrypted by the reference cipher under the session key.
            ASSERT_EQ(record.reply.size(), static_cast<std::size_t>(c.raw_length));
            const RoundKeys rk = MakeRoundKeys(record.session_key);
            Bytes plain;
            for (std::size_t at = 0; at < record.reply.size(); at += 16) {
                Block block{};
                std::copy(record.reply.begin() + static_cast<long>(at),
                          record.reply.begin() + static_cast<long>(std::min(at + 16, record.reply.size())),
                          block.begin());
                const Block decrypted = VariantByStandard(block, rk, true);
                plain.insert(plain.end(), decrypted.begin(), decrypted.end());
            }
            expected.assign(plain.begin() + 1, plain.end() - 1);
            expected.resize(plain.size() + 1, 0);
            if (c.raw_length == 256) {
                const Bytes plain = devtools::RawReplyPlaintext(256);
                EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 254), Bytes(plain.begin() + 1, plain.end() - 1));
            }
        }
        ASSERT_EQ(expected.size(), c.written);
        EXPECT_EQ(Bytes(reply.bytes.begin(), reply.bytes.begin() + static_cast<long>(c.written)), expected);
        EXPECT_EQ(static_cast<unsigned char>(reply.bytes[c.written]), kMarker);
    }
}

// The ENQ message as logged: its first byte and the filler after the key.
std::string EnqLogged(int length) {
    std::string tail(1, '\x05');
    for (int i = 17; i < length; ++i) tail += static_cast<char>(devtools::EnqFillerByte(i));
    return tail;
}

// ENQ messages of 16 to 20000 bytes: the key the server used (bytes 1 to
// 15 and a zero for 16 bytes) must be the client's, or the request would not
// decrypt to a frame; the log shows the message without its key, as far as
// the one read of 256 bytes took it. What the ENQ message holds beyond that,
// in its record or in further records that arrived with it, is dropped, not
// taken for the reply.
TEST_F(TransactionTest, TakesTheSessionKeyFromTheEnqMessage) {
    const struct {
        int length;
        int piece;  // 0: one write; else pieces of this size, sent together
    } cases[] = {{16, 0}, {17, 0}, {256, 0}, {257, 0}, {300, 0}, {16384, 0}, {40, 20}, {20000, 20000}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ENQ of " + std::to_string(c.length) + " bytes in pieces of " + std::to_string(c.piece));
        std::filesystem::remove_all("log");
        StartServer([&c](ServerOptions& o) {
            o.enq_length = c.length;
            o.enq_piece_length = c.piece;
        });
        Reply reply;
        ASSERT_EQ(FernixSend(kLocal, port(), "hello", reply.data()), 0);
        const auto records = server().Exchanges();
        ASSERT_FALSE(records.empty());
        const auto& record = records.back();
        EXPECT_TRUE(record.well_framed);
        if (c.length == 16) {
            EXPECT_EQ(record.session_key[15], 0);
        }
        // The first read: its record, at most 256 bytes.
        const int first_record = std::min({c.length, c.piece > 0 ? c.piece : c.length, 16384});
        EXPECT_EQ(ReadLogLines(),
                  SuccessLines(kLocal, EnqLogged(std::min(first_record, 256)), "hello", Frame("hello")));
        EXPECT_STREQ(reply.data(), "hello\x03");

        const std::string log = ReadLogBytes();
        const std::string key(record.session_key.begin(), record.session_key.begin() + 15);
        EXPECT_EQ(log.find(key), std::string::npos) << "session key bytes in the log";
    }
}

struct FailureCase {
    const char* name;
    std::function<void(ServerOptions&)> server;  // null: no server at all
    std::function<void(TempDir&)> files;         // changes to the working directory
    std::string address;
    std::int32_t result;
    std::vector<LogLine> tail;  // the lines after "RUVO IP"
    bool reaches_server;        // whether a TCP connection is made
};

// Every failure path: its code and exactly its log lines, in order.
TEST_F(TransactionTest, ReportsEachFailureWithItsCodeAndLines) {
    const std::string long_address = "127.000.000.0010";  // 16 characters: passes the length test
    const std::string open_ok = "SSLOpenServer OK";
    auto behave = [](Behaviour b) { return [b](ServerOptions& o) { o.behaviour = b; }; };
    const std::vector<FailureCase> cases = {
        {"address of 16 characters, octal and decimal differ", [](ServerOptions&) {}, nullptr, long_address, -1,
         {Line("SSLOpenServer", "Unable to connect server.")}, false},
        {"no server2.pem", [](ServerOptions&) {}, [](TempDir& d) { std::filesystem::remove(d.File("server2.pem")); },
         kLocal, -1, {Line("InitializeCTX", "Unable to read certificate file.")}, false},
        {"server2.pem without key", [](ServerOptions&) {},
         [](TempDir& d) {
             // Removed first: MinGW's copy_file does not overwrite.
             std::filesystem::remove(d.File("server2.pem"));
             std::filesystem::copy_file(d.File("client-cert-only.pem"), d.File("server2.pem"));
         },
         kLocal, -1, {Line("InitializeCTX", "Unable to read key file.")}, false},
        {"nothing listening", nullptr, nullptr, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect server.")}, false},
        {"server certificate from another CA",
         [this](ServerOptions& o) { o.certificate_file = pki_.other_ca_server_cert; }, nullptr, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"server certificate without the address",
         [this](ServerOptions& o) { o.certificate_file = pki_.no_ip_server_cert; }, nullptr, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"subjectAltName of another address, the address only in the CN",
         [this](ServerOptions& o) { o.certificate_file = pki_.san_mismatch_server_cert; }, nullptr, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"CN of another address", [this](ServerOptions& o) { o.certificate_file = pki_.cn_other_address_server_cert; },
         nullptr, kLocal, -1, {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"CN of the address, a zero byte and more",
         [this](ServerOptions& o) { o.certificate_file = pki_.cn_zero_byte_server_cert; }, nullptr, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"CN of the address with leading zeros",
         [this](ServerOptions& o) { o.certificate_file = pki_.cn_leading_zeros_server_cert; }, nullptr, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"two CNs, the first the address", [this](ServerOptions& o) { o.certificate_file = pki_.two_cn_server_cert; },
         nullptr, kLocal, -1, {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"no ca.pem: the system's store knows no development CA", [](ServerOptions&) {},
         [](TempDir& d) { std::filesystem::remove(d.File("ca.pem")); }, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"a ca.pem that does not load", [](ServerOptions&) {}, [](TempDir& d) { d.Write("ca.pem", "not PEM\n"); },
         kLocal, -1, {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"plain bytes instead of TLS", behave(Behaviour::kPlainBytes), nullptr, kLocal, -1,
         {Line("SSLOpenServer", "Unable to connect SSL.")}, true},
        {"ENQ of 15 bytes", [](ServerOptions& o) { o.enq_length = 15; }, nullptr, kLocal, -3,
         {Line("FernixSend", open_ok), Line("FernixSend", "ENQ Recv error.")}, true},
        {"closed after the request", behave(Behaviour::kCloseAfterRequest), nullptr, kLocal, -3,
         {Line("FernixSend", open_ok), Line("ENQ : ", "\x05"), Line("SEND DATA", Frame("request")),
          Line("FernixSend", "SSLRead error")}, true},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("log");
        pki_ = devtools::WriteTestPki(dir_.path().string());
        std::uint16_t target = UnusedPort();
        if (c.server) target = StartServer(c.server).port();
        if (c.files) c.files(dir_);  // after the server has loaded its files

        Reply reply;
        EXPECT_EQ(FernixSend(c.address.c_str(), target, "request", reply.data()), c.result);
        std::vector<LogLine> expected = {Line("RUVO IP", c.address)};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(ReadLogLines(), expected);
        EXPECT_EQ(reply.Written(), Bytes{}) << "reply buffer touched";
        if (server_) {
            server_->Stop();
            EXPECT_EQ(server_->ConnectionCount(), c.reaches_server ? 1u : 0u);
        }
        server_.reset();
    }
}

// A reset right after the ENQ makes the request's write fail. The server
// resets the moment the ENQ is out, but a client scheduled first may still
// write in time and meet the reset at the reply (-3), and a slow one (under
// Wine) may meet it before the ENQ is read (-3 too); so a few attempts are
// allowed, and every one must end in one of these ways.
TEST_F(TransactionTest, FailsTheWriteWhenThePeerResetsAfterTheEnq) {
    StartServer([](ServerOptions& o) { o.behaviour = Behaviour::kResetAfterEnq; });
    std::vector<LogLine> lines = {Line("RUVO IP", kLocal), Line("FernixSend", "SSLOpenServer OK"),
                                  Line("ENQ : ", "\x05"), Line("SEND DATA", Frame("request"))};
    auto ending = [&lines](const char* last) {
        std::vector<LogLine> all = lines;
        all.push_back(Line("FernixSend", last));
        return all;
    };
    std::int32_t result = 0;
    for (int attempt = 0; attempt < 20 && result != -2; ++attempt) {
        std::filesystem::remove_all("log");
        Reply reply;
        result = FernixSend(kLocal, port(), "request", reply.data());
        ASSERT_TRUE(result == -2 || result == -3) << result;
        EXPECT_EQ(reply.Written(), Bytes{});
        const std::vector<LogLine> enq_lost = {lines[0], lines[1], Line("FernixSend", "ENQ Recv error.")};
        if (result == -3 && ReadLogLines() == enq_lost) continue;
        EXPECT_EQ(ReadLogLines(), ending(result == -2 ? "SSLWrite error" : "SSLRead error"));
    }
    EXPECT_EQ(result, -2);
}

// Limits and null arguments: -5 after the "RUVO IP" line, nothing connects.
TEST_F(TransactionTest, RejectsArgumentsBeyondTheLimits) {
    StartServer();
    const std::string address17 = "127.0.0.1.0000000";
    const std::string text201(201, 't');
    Reply buffer;
    struct Case {
        const char* name;
        const char* address;
        const char* text;
        char* reply;
    };
    const std::vector<Case> cases = {
        {"address of 17 characters", address17.c_str(), "x", buffer.data()},
        {"text of 201 bytes", kLocal, text201.c_str(), buffer.data()},
        {"null address", nullptr, "x", buffer.data()},
        {"null text", kLocal, nullptr, buffer.data()},
        {"null reply", kLocal, "x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("log");
        EXPECT_EQ(FernixSend(c.address, port(), c.text, c.reply), -5);
        EXPECT_EQ(ReadLogLines(), (std::vector<LogLine>{Line("RUVO IP", c.address ? c.address : ""),
                                                        Line("FernixSend", "Data Length Error.")}));
    }
    EXPECT_EQ(buffer.Written(), Bytes{});
    server().Stop();
    EXPECT_EQ(server().ConnectionCount(), 0u);
}

// Addresses that are not plainly one dotted IPv4 address are refused before
// any connection.
TEST_F(TransactionTest, RefusesAddressesThatAreNotDottedIPv4) {
    StartServer();
    for (const char* address : {"", "localhost", "127.1", "0x7f.0.0.1", "127.0.0.010", "127.0.0.09", "256.0.0.1",
                                " 127.0.0.1", "127.0.0.1\t", "127.0.0.1 10.0.9"}) {
        SCOPED_TRACE(address);
        std::filesystem::remove_all("log");
        Reply reply;
        EXPECT_EQ(FernixSend(address, port(), "x", reply.data()), -1);
        EXPECT_EQ(ReadLogLines(), (std::vector<LogLine>{Line("RUVO IP", address),
                                                        Line("SSLOpenServer", "Unable to connect server.")}));
    }
    server().Stop();
    EXPECT_EQ(server().ConnectionCount(), 0u);
}

// Addresses as hosts pass them (a blank-filled field, zero-padded parts)
// reach the server they plainly name, and the certificate is checked
// against that address: in its subjectAltName or, when it has none, as the
// lone CN. The log shows the address as passed.
TEST_F(TransactionTest, ConnectsToAddressesAsHostsWriteThem) {
    struct Case {
        const char* address;
        bool cn_only;
    };
    for (const Case& c : {Case{"127.0.0.1", false}, Case{"127.0.0.1       ", false}, Case{"127.000.000.001", false},
                          Case{"127.0.0.1", true}, Case{"127.000.000.01  ", true}}) {
        SCOPED_TRACE(std::string("[") + c.address + (c.cn_only ? "] CN only" : "] subjectAltName"));
        std::filesystem::remove_all("log");
        StartServer([this, &c](ServerOptions& o) {
            if (c.cn_only) o.certificate_file = pki_.cn_only_server_cert;
        });
        Reply reply;
        EXPECT_EQ(FernixSend(c.address, port(), "hello", reply.data()), 0);
        EXPECT_STREQ(reply.data(), "hello\x03");
        EXPECT_EQ(ReadLogLines(), SuccessLines(c.address, "\x05", "hello", Frame("hello")));
    }
}

// Only the low 16 bits of the port argument count.
TEST_F(TransactionTest, UsesTheLowSixteenBitsOfThePort) {
    StartServer();
    for (std::uint32_t high : {0x00010000u, 0x7FFF0000u, 0xFFFF0000u}) {
        Reply reply;
        EXPECT_EQ(FernixSend(kLocal, static_cast<std::int32_t>(high | port()), "p", reply.data()), 0) << high;
    }
}

// Each thread has its own connection: replies never cross over, and
// parallel openings resume sessions too, each with a ticket of its own.
TEST_F(TransactionTest, RunsExchangesOnSeveralThreadsAtOnce) {
    StartServer();
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = "thread " + std::to_string(t) + " call " + std::to_string(i);
                Reply reply;
                if (FernixSend(kLocal, port(), text.c_str(), reply.data()) != 0 ||
                    std::string(reply.data()) != text + '\x03')
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(server().Exchanges().size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_GE(server().ResumedCount(), static_cast<std::size_t>(kThreads * kEach / 2));
    const char* overlapping = ConcurrentAppendUnavailable();
    if (overlapping) GTEST_SKIP() << "log lines not counted: " << overlapping;
    EXPECT_EQ(ReadLogLines().size(), static_cast<std::size_t>(kThreads * kEach * 6));
}

// No socket, connection or context is left behind, whichever way a call ends.
TEST_F(TransactionTest, LeavesNoDescriptorBehindOverAThousandCalls) {
    Reply reply;
    StartServer();
    ASSERT_EQ(FernixSend(kLocal, port(), "warm-up", reply.data()), 0);
    server().Stop();  // counted without the server's own descriptors
    const int before = OpenFileDescriptorCount();

    StartServer();
    int failures = 0;
    for (int i = 0; i < 1000; ++i) failures += FernixSend(kLocal, port(), "again", reply.data()) != 0;
    EXPECT_EQ(failures, 0);
    const std::uint16_t refused = UnusedPort();
    for (int i = 0; i < 20; ++i) failures += FernixSend(kLocal, refused, "refused", reply.data()) != -1;
    EXPECT_EQ(failures, 0);
    server().Stop();
    EXPECT_EQ(OpenFileDescriptorCount(), before);
}

// A peer that resets or closes early neither kills the process with SIGPIPE
// nor changes the signal disposition or the thread's mask.
TEST_F(TransactionTest, LeavesSigpipeHandlingAlone) {
    if (const char* why = BrokenPipeSignalUnavailable()) GTEST_SKIP() << why;
    const BrokenPipeSignal before = CurrentBrokenPipeSignal();
    for (Behaviour b : {Behaviour::kResetAfterEnq, Behaviour::kCloseAfterRequest, Behaviour::kNormal}) {
        StartServer([b](ServerOptions& o) { o.behaviour = b; });
        for (int i = 0; i < 20; ++i) {
            Reply reply;
            FernixSend(kLocal, port(), "x", reply.data());
        }
    }
    const BrokenPipeSignal after = CurrentBrokenPipeSignal();
    EXPECT_EQ(after.handler, before.handler);
    EXPECT_TRUE(after.default_handler);
    EXPECT_EQ(after.blocked, before.blocked);
    EXPECT_FALSE(after.pending);
}

// A host with a 0.5 ms interval timer, its handler installed with and
// without SA_RESTART: the exchange's socket calls are interrupted again and
// again, and every exchange still succeeds.
TEST_F(TransactionTest, CompletesEveryExchangeUnderAFastIntervalTimer) {
    if (const char* why = IntervalSignalsUnavailable()) GTEST_SKIP() << why;
    StartServer();
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "SA_RESTART" : "no SA_RESTART");
        IntervalSignals signals(std::chrono::microseconds(500), restart);
        int failures = 0;
        for (int i = 0; i < 300; ++i) {
            const std::string text = "call " + std::to_string(i);
            Reply reply;
            if (FernixSend(kLocal, port(), text.c_str(), reply.data()) != 0 || std::string(reply.data()) != text + '\x03')
                ++failures;
        }
        EXPECT_EQ(failures, 0);
        EXPECT_GT(signals.Delivered(), 300u) << "the timer hardly interrupted anything";
    }
}

struct StepDeadlineCase {
    const char* name;
    std::optional<Behaviour> behaviour;  // none: a connect that is never answered
    std::int32_t result;
    std::vector<LogLine> tail;  // the lines after "RUVO IP"
};

void PrintTo(const StepDeadlineCase& c, std::ostream* out) { *out << c.name; }

// Every kind of step that waits for the server, each waited out.
const std::vector<StepDeadlineCase> kStepDeadlineCases = {
    {"Connect", std::nullopt, -1, {Line("SSLOpenServer", "Unable to connect server.")}},
    {"SilentServer", Behaviour::kSilentAfterAccept, -1, {Line("SSLOpenServer", "Unable to connect SSL.")}},
    {"Handshake", Behaviour::kTrickleHandshake, -1, {Line("SSLOpenServer", "Unable to connect SSL.")}},
    {"EnqRead", Behaviour::kTrickleEnq, -3, {Line("FernixSend", "SSLOpenServer OK"), Line("FernixSend", "ENQ Recv error.")}},
    {"ReplyRead",
     Behaviour::kTrickleReply,
     -3,
     {Line("FernixSend", "SSLOpenServer OK"), Line("ENQ : ", "\x05"), Line("SEND DATA", Frame("request")),
      Line("FernixSend", "SSLRead error")}},
};

std::vector<LogLine> StepDeadlineLines(const StepDeadlineCase& c) {
    std::vector<LogLine> lines = {Line("RUVO IP", kLocal)};
    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
    return lines;
}

// One case's server: none for the unanswered connect. With a trickle
// interval, the trickled messages are made long enough to outlast the
// short deadline many times over.
struct StepDeadlineServer {
    std::optional<FullBacklogListener> unanswered;
    std::unique_ptr<devtools::DevServer> server;
    std::uint16_t port = 0;

    StepDeadlineServer(const StepDeadlineCase& c, const devtools::TestPki& pki, int trickle_interval_ms) {
        if (!c.behaviour) {
            unanswered.emplace();
            port = unanswered->port();
            return;
        }
        ServerOptions options = devtools::OptionsFor(pki);
        options.behaviour = *c.behaviour;
        options.trickle_interval_ms = trickle_interval_ms;
        if (trickle_interval_ms != devtools::kTrickleIntervalMs) {
            if (options.behaviour == Behaviour::kTrickleEnq) options.enq_length = 1000;
            if (options.behaviour == Behaviour::kTrickleReply) options.raw_reply_length = 256;
        }
        server = std::make_unique<devtools::DevServer>(std::move(options));
        port = server->port();
    }
};

class StepDeadlineTest : public ExchangeFixture, public ::testing::WithParamInterface<StepDeadlineCase> {
protected:
    ShortStepDeadline short_deadline_;
};

// Each step gives up at its deadline, counted from the moment it began,
// whatever arrives one byte at a time meanwhile and however often a signal
// interrupts (where there are signals), with its own line and code. On the
// short deadline; EndsEveryKindOfStepFifteenSecondsAfterItBegan holds the
// real one.
TEST_P(StepDeadlineTest, EndsTheStepAtItsDeadline) {
    const StepDeadlineCase& c = GetParam();
    StepDeadlineServer target(c, pki_, kShortTrickleMs);
    std::optional<IntervalSignals> signals;
    if (IntervalSignalsUnavailable() == nullptr) signals.emplace(std::chrono::microseconds(500), false);

    Reply reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FernixSend(kLocal, target.port, "request", reply.data()), c.result);
    const auto waited = std::chrono::steady_clock::now() - start;
    signals.reset();
    EXPECT_GE(waited, kShortStepTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(waited, kShortStepTimeout + std::chrono::seconds(4));
    EXPECT_EQ(ReadLogLines(), StepDeadlineLines(c));
    EXPECT_EQ(reply.Written(), Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Steps, StepDeadlineTest, ::testing::ValuesIn(kStepDeadlineCases),
                         [](const ::testing::TestParamInfo<StepDeadlineCase>& info) {
                             return std::string(info.param.name);
                         });

// The real step deadline, 15 s, kept by every kind of step at once: each
// exchange on a thread of its own against a server of its own, trickled at
// the server's own pace.
TEST_F(TransactionTest, EndsEveryKindOfStepFifteenSecondsAfterItBegan) {
    std::vector<std::unique_ptr<StepDeadlineServer>> targets;
    for (const StepDeadlineCase& c : kStepDeadlineCases)
        targets.push_back(std::make_unique<StepDeadlineServer>(c, pki_, devtools::kTrickleIntervalMs));
    struct Outcome {
        std::int32_t result = 0;
        std::chrono::steady_clock::duration waited{};
        Bytes written;
    };
    std::vector<Outcome> outcomes(kStepDeadlineCases.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kStepDeadlineCases.size(); ++i) {
        threads.emplace_back([&outcomes, &targets, i] {
            Reply reply;
            const auto start = std::chrono::steady_clock::now();
            outcomes[i].result = FernixSend(kLocal, targets[i]->port, "request", reply.data());
            outcomes[i].waited = std::chrono::steady_clock::now() - start;
            outcomes[i].written = reply.Written();
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::vector<LogLine> expected;
    for (std::size_t i = 0; i < kStepDeadlineCases.size(); ++i) {
        const StepDeadlineCase& c = kStepDeadlineCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomes[i].result, c.result);
        EXPECT_GE(outcomes[i].waited, std::chrono::milliseconds(14900));
        EXPECT_LT(outcomes[i].waited, std::chrono::seconds(20));
        EXPECT_EQ(outcomes[i].written, Bytes{});
        const std::vector<LogLine> lines = StepDeadlineLines(c);
        expected.insert(expected.end(), lines.begin(), lines.end());
    }
    // The exchanges' lines interleave; each case's lines are all there.
    const auto order = [](const LogLine& a, const LogLine& b) { return std::tie(a.tag, a.text) < std::tie(b.tag, b.text); };
    std::vector<LogLine> logged = ReadLogLines();
    std::sort(logged.begin(), logged.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    EXPECT_EQ(logged, expected);
}

// The "RUVO IP" line of an address beyond a line's room is cut to 500 bytes.
TEST_F(TransactionTest, CutsTheLoggedAddressOfAnOverlongArgument) {
    const std::string address(5000, '1');
    Reply reply;
    EXPECT_EQ(FernixSend(address.c_str(), 1, "x", reply.data()), -5);
    EXPECT_EQ(ReadLogLines(), (std::vector<LogLine>{Line("RUVO IP", address.substr(0, 500)),
                                                    Line("FernixSend", "Data Length Error.")}));
}

// Out of descriptors, the exchange (and its log) fail cleanly, leave
// nothing behind, and the next exchange works.
TEST_F(TransactionTest, FailsCleanlyWithNoDescriptorLeft) {
    if (const char* why = NoFreeDescriptors::Unavailable()) GTEST_SKIP() << why;
    StartServer();
    Reply reply;
    ASSERT_EQ(FernixSend(kLocal, port(), "warm-up", reply.data()), 0);
    // Counted without the server's own descriptors; the call cannot reach it.
    server().Stop();
    const int before = OpenFileDescriptorCount();
    const std::size_t lines = ReadLogLines().size();
    {
        NoFreeDescriptors none;
        EXPECT_EQ(FernixSend(kLocal, port(), "x", reply.data()), -1);
    }
    EXPECT_EQ(OpenFileDescriptorCount(), before);
    EXPECT_EQ(ReadLogLines().size(), lines);
    StartServer();
    EXPECT_EQ(FernixSend(kLocal, port(), "again", reply.data()), 0);
}

}  // namespace
}  // namespace fernix::test
