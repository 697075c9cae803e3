// `fernix log`'s reading of a day's log, on logs that FernixSend wrote: one
// call of each ending, the lines of two calls interleaved in chosen orders,
// a cut last line and lines of other writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/log_report.hpp"
#include "fernix.h"
#include "support/exchange_fixture.hpp"

namespace fernix::test {
namespace {

using cli::logreport::RowState;
using cli::logreport::Summarise;
using cli::logreport::Summary;
using devtools::Behaviour;
using devtools::ServerOptions;

// Lines with their line feeds, as the library wrote them.
std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        const std::size_t stop = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(bytes.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line;
    return bytes;
}

Summary Read(const std::string& bytes) {
    std::istringstream in(bytes);
    return Summarise(in);
}

// The line with its time stamp replaced, to place calls minutes apart.
std::string Stamped(std::string line, const char* stamp) { return line.replace(0, 17, stamp); }

class LogReportTest : public ExchangeFixture {
protected:
    // The lines one FernixSend call wrote, and its result.
    std::vector<std::string> Call(const char* address, std::int32_t port, std::int32_t* result = nullptr) {
        std::filesystem::remove_all("log");
        char reply[257];
        const std::int32_t code = FernixSend(address, port, "PAY 1.00", reply);
        if (result != nullptr) *result = code;
        return SplitLines(ReadLogBytes());
    }
    std::vector<std::string> Succeeding() {
        if (!server_) StartServer();
        std::int32_t result = 1;
        std::vector<std::string> lines = Call("127.0.0.1", port(), &result);
        EXPECT_EQ(result, 0);
        return lines;
    }
};

// One call of each ending: the row's code is the one FernixSend returned and
// its last line the one the log ends with.
TEST_F(LogReportTest, GivesEachCallTheCodeFernixSendReturned) {
    struct Case {
        const char* name;
        std::function<void(ServerOptions&)> server;  // null: nothing listens
        const char* address;
        std::function<void()> files;
    };
    const std::vector<Case> cases = {
        {"reply", [](ServerOptions&) {}, "127.0.0.1", nullptr},
        {"address over 16 characters", nullptr, "127.000.000.00001", nullptr},
        {"nothing listening", nullptr, "127.0.0.1", nullptr},
        {"no server2.pem", [](ServerOptions&) {}, "127.0.0.1", [] { std::filesystem::remove("server2.pem"); }},
        {"ENQ of 15 bytes", [](ServerOptions& o) { o.enq_length = 15; }, "127.0.0.1", nullptr},
        {"reset after the ENQ", [](ServerOptions& o) { o.behaviour = Behaviour::kResetAfterEnq; }, "127.0.0.1", nullptr},
        {"closed after the request", [](ServerOptions& o) { o.behaviour = Behaviour::kCloseAfterRequest; },
         "127.0.0.1", nullptr},
    };
    std::vector<std::int32_t> codes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pki_ = devtools::WriteTestPki(dir_.path().string());
        std::uint16_t target = UnusedPort();
        if (c.server) target = StartServer(c.server).port();
        if (c.files) c.files();
        std::int32_t result = 1;
        const std::vector<std::string> lines = Call(c.address, target, &result);
        codes.push_back(result);
        ASSERT_FALSE(lines.empty());
        const Summary summary = Read(Join(lines));
        ASSERT_EQ(summary.rows.size(), 1u);
        const auto& row = summary.rows[0];
        EXPECT_EQ(row.state, result == 0 ? RowState::kOk : RowState::kFailed);
        EXPECT_EQ(row.code, result);
        EXPECT_EQ(row.address, c.address);
        EXPECT_EQ(row.line, 1u);
        const std::string& last = lines.back();
        EXPECT_EQ(row.last_text + "\n", last.substr(40));
        ASSERT_EQ(summary.outcomes.size(), 1u);
        EXPECT_EQ(summary.outcomes[0].count, 1u);
        EXPECT_EQ(summary.AnyFailed(), result != 0);
        EXPECT_TRUE(summary.unattributed.empty());
        EXPECT_EQ(summary.other_lines + summary.empty_lines + summary.unfinished, 0u);
        if (server_) server_->Stop();
        server_.reset();
    }
    EXPECT_EQ(codes[1], -5);
    EXPECT_EQ(codes[2], -1);
    EXPECT_EQ(codes[3], -1);
    EXPECT_EQ(codes[4], -3);
}

// Lines of two calls A and B in a chosen order: a line goes to a call only
// where no other call could have written it; the counts stay exact.
TEST_F(LogReportTest, AttributesInterleavedLinesOnlyWhereTheOrderAllowsOneReading) {
    const std::vector<std::string> ok = Succeeding();  // RUVO, open, ENQ, SEND, RECV, Close OK
    ASSERT_EQ(ok.size(), 6u);
    server_->Stop();
    server_.reset();
    StartServer([](ServerOptions& o) { o.behaviour = Behaviour::kCloseAfterRequest; });
    std::int32_t code = 0;
    const std::vector<std::string> lost = Call("127.0.0.1", port(), &code);  // RUVO, open, ENQ, SEND, SSLRead error
    ASSERT_EQ(code, -3);
    ASSERT_EQ(lost.size(), 5u);
    const std::vector<std::string> long_address = Call("127.000.000.00001", port());  // RUVO, Data Length Error.
    ASSERT_EQ(long_address.size(), 2u);

    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<RowState> states;  // by row
        std::size_t unattributed;
        std::size_t ok, failed;  // the counts
    };
    const std::vector<std::string>& a = ok;
    const std::vector<std::string>& b = lost;
    const std::vector<std::string>& c = long_address;
    const std::vector<Case> cases = {
        {"one after the other", {a[0], a[1], a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4]},
         {RowState::kOk, RowState::kFailed}, 0, 1, 1},
        // Both just started when "SSLOpenServer OK" comes: either may have written it.
        {"in step", {a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3], a[4], b[4], a[5]},
         {RowState::kUndetermined, RowState::kUndetermined}, 9, 1, 1},
        // B's start falls between A's lines, but only A has reached the step
        // each of its later lines follows.
        {"a start among another call's lines", {a[0], a[1], a[2], b[0], a[3], a[4], b[1], a[5], b[2], b[3], b[4]},
         {RowState::kOk, RowState::kFailed}, 0, 1, 1},
        {"a refused call inside another", {a[0], a[1], c[0], c[1], a[2], a[3], a[4], a[5]},
         {RowState::kOk, RowState::kFailed}, 0, 1, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Summary summary = Read(Join(test.lines));
        ASSERT_EQ(summary.rows.size(), test.states.size());
        for (std::size_t i = 0; i < test.states.size(); ++i) EXPECT_EQ(summary.rows[i].state, test.states[i]) << i;
        EXPECT_EQ(summary.unattributed.size(), test.unattributed);
        std::size_t ok_count = 0, failed_count = 0;
        for (const auto& outcome : summary.outcomes) (outcome.code == 0 ? ok_count : failed_count) += outcome.count;
        EXPECT_EQ(ok_count, test.ok);
        EXPECT_EQ(failed_count, test.failed);
        EXPECT_TRUE(summary.AnyFailed());
        EXPECT_EQ(summary.unfinished, 0u);
    }
    // Undetermined rows name each other.
    const Summary in_step = Read(Join({a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3], a[4], b[4], a[5]}));
    for (const auto& row : in_step.rows) {
        EXPECT_EQ(row.interleaved_calls, 2u);
        EXPECT_EQ(row.interleaved_first, 1u);
        EXPECT_EQ(row.interleaved_last, 2u);
    }
}

// What is not a whole line of the library's: a cut last line, lines of
// other writers, empty lines, lines whose call began before the file, and
// a call that went silent for longer than its deadlines allow.
TEST_F(LogReportTest, CountsWhatIsNotTheLibrarysAndNeverGuesses) {
    const std::vector<std::string> a = Succeeding();
    ASSERT_EQ(a.size(), 6u);
    std::string torn = a[5].substr(0, 45);  // "Close" of "Close OK", no line feed

    const Summary cut = Read(Join({a[0], a[1], a[2], a[3], a[4], torn}));
    ASSERT_EQ(cut.rows.size(), 1u);
    EXPECT_EQ(cut.rows[0].state, RowState::kUnfinished);
    EXPECT_EQ(cut.rows[0].step, "received");
    EXPECT_TRUE(cut.cut_last_line);
    ASSERT_EQ(cut.unattributed.size(), 1u);
    EXPECT_EQ(cut.unattributed[0].line, 6u);
    EXPECT_FALSE(cut.AnyFailed());

    const Summary cut_head = Read(Join({a[0], a[1], a[2], a[3], a[4], a[5], a[0].substr(0, 12)}));
    EXPECT_TRUE(cut_head.cut_last_line);
    EXPECT_EQ(cut_head.other_lines, 0u);
    ASSERT_EQ(cut_head.rows.size(), 1u);
    EXPECT_EQ(cut_head.rows[0].state, RowState::kOk);

    const Summary mixed = Read(Join({"another program's line\n", a[0], "\n", a[1], a[2], "20261225 10:00:00   OTHER TAG  x\n",
                                     a[3], a[4], a[5]}));
    ASSERT_EQ(mixed.rows.size(), 1u);
    EXPECT_EQ(mixed.rows[0].state, RowState::kOk);
    EXPECT_EQ(mixed.rows[0].line, 2u);
    EXPECT_EQ(mixed.other_lines, 2u);
    EXPECT_EQ(mixed.empty_lines, 1u);
    EXPECT_FALSE(mixed.cut_last_line);

    const Summary headless = Read(Join({a[3], a[4], a[5]}));
    EXPECT_TRUE(headless.rows.empty());
    EXPECT_EQ(headless.unattributed.size(), 3u);
    EXPECT_TRUE(headless.outcomes.empty());

    // A call cut off after its ENQ line, and a later one: within 120 s the
    // later call's lines from its ENQ on could still be the first call's,
    // three minutes later not.
    const std::vector<std::string> first = {Stamped(a[0], "20261225 10:00:00"), Stamped(a[1], "20261225 10:00:00"),
                                            Stamped(a[2], "20261225 10:00:01")};
    for (const char* later : {"20261225 10:01:00", "20261225 10:03:00"}) {
        std::vector<std::string> lines = first;
        for (const std::string& line : a) lines.push_back(Stamped(line, later));
        const Summary summary = Read(Join(lines));
        ASSERT_EQ(summary.rows.size(), 2u);
        const bool apart = std::string(later) == "20261225 10:03:00";
        SCOPED_TRACE(later);
        EXPECT_EQ(summary.rows[0].state, apart ? RowState::kUnfinished : RowState::kUndetermined);
        EXPECT_EQ(summary.rows[1].state, apart ? RowState::kOk : RowState::kUndetermined);
        EXPECT_EQ(summary.unfinished, 1u);
        ASSERT_EQ(summary.outcomes.size(), 1u);
        EXPECT_EQ(summary.outcomes[0].count, 1u);
    }
}

// A line as the library lays it out, at the stamp of `like`.
std::string LineLike(const std::string& like, const char* tag, const std::string& text) {
    std::string line = like.substr(0, 17);
    line.append("   ").append(tag).resize(40, ' ');
    return line.append(text).append("\n");
}

// A reply that does not decrypt to 0x02 ... 0x03 is its own outcome: the
// call returned 0, but the server encrypts with another key or cipher.
TEST_F(LogReportTest, CountsUnframedRepliesAsTheirOwnOutcome) {
    StartServer([](ServerOptions& o) { o.reply_under_other_key = true; });
    std::int32_t result = 1;
    const std::vector<std::string> real = Call("127.0.0.1", port(), &result);
    ASSERT_EQ(result, 0);
    const Summary wrong_key = Read(Join(real));
    ASSERT_EQ(wrong_key.rows.size(), 1u);
    EXPECT_EQ(wrong_key.rows[0].state, RowState::kUnframed);
    EXPECT_EQ(wrong_key.rows[0].code, 0);
    ASSERT_EQ(wrong_key.outcomes.size(), 1u);
    EXPECT_EQ(wrong_key.outcomes[0].kind, cli::logreport::OutcomeKind::kUnframed);
    EXPECT_TRUE(wrong_key.AnyFailed());

    // The "RECV DATA" text decides, joined with the lines a line feed in it began.
    server_->Stop();
    server_.reset();
    const std::vector<std::string> a = Succeeding();
    ASSERT_EQ(a.size(), 6u);
    const std::string recv = a[4];
    const std::string sixteen = "\x02" "ABCDEFGHIJKLMNO";  // no zero byte: logged whole
    struct Case {
        const char* name;
        std::vector<std::string> reply;  // the RECV DATA line and the lines its text went on to
        bool framed;
    };
    const std::vector<Case> cases = {
        {"0x02 text 0x03", {LineLike(recv, "RECV DATA", "\x02OK\x03")}, true},
        {"cut by a zero byte", {LineLike(recv, "RECV DATA", "\x02OK")}, true},
        {"a line feed inside", {LineLike(recv, "RECV DATA", "\x02O"), "K\x03\n"}, true},
        {"16 bytes without 0x03", {LineLike(recv, "RECV DATA", sixteen)}, false},
        {"16 bytes with 0x03 on a line of their own", {LineLike(recv, "RECV DATA", sixteen.substr(0, 14)), "\x03\n"},
         true},
        {"first byte not 0x02", {LineLike(recv, "RECV DATA", "OK\x03")}, false},
        {"empty", {LineLike(recv, "RECV DATA", "")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines(a.begin(), a.begin() + 4);
        lines.insert(lines.end(), c.reply.begin(), c.reply.end());
        lines.push_back(a[5]);
        const Summary summary = Read(Join(lines));
        ASSERT_EQ(summary.rows.size(), 1u);
        EXPECT_EQ(summary.rows[0].state, c.framed ? RowState::kOk : RowState::kUnframed);
        EXPECT_EQ(summary.AnyFailed(), !c.framed);
        EXPECT_EQ(summary.other_lines, c.reply.size() - 1);
    }
}

// Texts are logged unescaped, so a text can hold lines like the library's.
// Where one of them stands where no open call can take it, every call open
// then or ended within 120 s before it is undetermined and no outcome of
// theirs is counted; a call that ended earlier keeps its outcome.
TEST_F(LogReportTest, MakesCallsNearALineNoCallCouldWriteUndetermined) {
    const std::vector<std::string> a = Succeeding();
    ASSERT_EQ(a.size(), 6u);
    // An address holding a whole call's lines: FernixSend refuses it (-5)
    // after logging it, and the refusal is the line no call can take.
    std::string address = "10.0.0.1";
    for (std::size_t i = 1; i < a.size(); ++i) address.append("\n").append(a[i], 0, a[i].size() - 1);
    std::int32_t result = 0;
    const std::vector<std::string> forged_address = Call(address.c_str(), port(), &result);
    ASSERT_EQ(result, -5);
    // A request text holding a failure line for its own call: the real
    // reply lines that follow have no call left to take them.
    const std::string fake_failure = LineLike(a[0], "FernixSend", "SSLRead error");
    std::string text = "PAY 1.00\n";
    text.append(fake_failure, 0, fake_failure.size() - 1);
    std::filesystem::remove_all("log");
    char reply[257];
    ASSERT_EQ(FernixSend("127.0.0.1", port(), text.c_str(), reply), 0);
    const std::vector<std::string> forged_text = SplitLines(ReadLogBytes());
    ASSERT_EQ(forged_text.size(), 8u);  // the echoed reply holds the fake line too

    std::vector<std::string> early;  // an OK call three minutes before the forged one
    for (const std::string& line : a) early.push_back(Stamped(line, "20261225 09:57:00"));
    std::vector<std::string> late_forged;
    for (const std::string& line : forged_address) late_forged.push_back(Stamped(line, "20261225 10:00:00"));

    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<RowState> states;
        std::size_t undetermined, ok;
    };
    std::vector<std::string> early_then_forged = early;
    early_then_forged.insert(early_then_forged.end(), late_forged.begin(), late_forged.end());
    const std::vector<Case> cases = {
        {"an address of fake lines", forged_address, {RowState::kUndetermined}, 1, 0},
        {"a request with a fake failure", forged_text, {RowState::kUndetermined}, 1, 0},
        {"an OK call well before", early_then_forged, {RowState::kOk, RowState::kUndetermined}, 1, 1},
        {"an OK call just before", [&] {
             std::vector<std::string> lines = a;
             lines.insert(lines.end(), forged_address.begin(), forged_address.end());
             return lines;
         }(), {RowState::kUndetermined, RowState::kUndetermined}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Summary summary = Read(Join(c.lines));
        ASSERT_EQ(summary.rows.size(), c.states.size());
        for (std::size_t i = 0; i < c.states.size(); ++i) EXPECT_EQ(summary.rows[i].state, c.states[i]) << i;
        EXPECT_NE(summary.rows.back().suspect_line, 0u);
        EXPECT_EQ(summary.undetermined, c.undetermined);
        std::size_t ok = 0;
        for (const auto& outcome : summary.outcomes) ok += outcome.code == 0 ? outcome.count : 0;
        EXPECT_EQ(ok, c.ok);
        EXPECT_TRUE(summary.AnyFailed());
    }
}

// Fed in pieces of any size, the reader gives what one read of the whole
// log gives, rows in the order of their "RUVO IP" lines.
TEST_F(LogReportTest, ReadsTheSameInPiecesOfAnySize) {
    const std::vector<std::string> a = Succeeding();
    std::string log = Join(a);
    log.append(2000, 'x').append("\n").append(Join(a)).append(a[0], 0, 30);
    const Summary whole = Read(log);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{541}, std::size_t{4096}}) {
        SCOPED_TRACE(piece);
        std::vector<std::size_t> lines;
        cli::logreport::Reader reader([&](const cli::logreport::Row& row) { lines.push_back(row.line); });
        for (std::size_t at = 0; at < log.size(); at += piece) reader.Feed(log.data() + at, std::min(piece, log.size() - at));
        const Summary summary = reader.Finish();
        EXPECT_EQ(lines, (std::vector<std::size_t>{1, 8}));
        EXPECT_EQ(summary.exchanges, whole.exchanges);
        EXPECT_EQ(summary.other_lines, 1u);
        EXPECT_EQ(summary.library_lines, whole.library_lines);
        EXPECT_EQ(summary.bytes, log.size());
        EXPECT_TRUE(summary.cut_last_line);
        ASSERT_EQ(summary.outcomes.size(), 1u);
        EXPECT_EQ(summary.outcomes[0].count, 2u);
    }
}

}  // namespace
}  // namespace fernix::test
